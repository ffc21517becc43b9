// Field tables of the notes vault, notes sync and model-provider settings requests.

#include "wire/requests/notes.hpp"

#include "wire/requests/groups.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE_VARIANT(req::ListNotes, "ClientMessage", "ListNotes", "list_notes",
                           field<&req::ListNotes::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ReadNote, "ClientMessage", "ReadNote", "read_note",
                           field<&req::ReadNote::path>("path"),
                           field<&req::ReadNote::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ReadNoteBinary, "ClientMessage", "ReadNoteBinary", "read_note_binary",
                           field<&req::ReadNoteBinary::path>("path"),
                           field<&req::ReadNoteBinary::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::WriteNote, "ClientMessage", "WriteNote", "write_note",
                           field<&req::WriteNote::path>("path"),
                           field<&req::WriteNote::content>("content"),
                           field<&req::WriteNote::base_sha256>("base_sha256", optional, flag::omit_when_absent),
                           field<&req::WriteNote::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::CreateNote, "ClientMessage", "CreateNote", "create_note",
                           field<&req::CreateNote::path>("path"),
                           field<&req::CreateNote::request_id>("request_id"),
                           field<&req::CreateNote::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::UploadNote, "ClientMessage", "UploadNote", "upload_note",
                           field<&req::UploadNote::path>("path"),
                           field<&req::UploadNote::data>("data"),
                           field<&req::UploadNote::request_id>("request_id"),
                           field<&req::UploadNote::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::DeleteNote, "ClientMessage", "DeleteNote", "delete_note",
                           field<&req::DeleteNote::path>("path"),
                           field<&req::DeleteNote::request_id>("request_id"),
                           field<&req::DeleteNote::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::RenameNote, "ClientMessage", "RenameNote", "rename_note",
                           field<&req::RenameNote::from>("from"),
                           field<&req::RenameNote::to>("to"),
                           field<&req::RenameNote::request_id>("request_id"),
                           field<&req::RenameNote::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::CopyNote, "ClientMessage", "CopyNote", "copy_note",
                           field<&req::CopyNote::from>("from"),
                           field<&req::CopyNote::to>("to"),
                           field<&req::CopyNote::request_id>("request_id"),
                           field<&req::CopyNote::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::CreateFolder, "ClientMessage", "CreateFolder", "create_folder",
                           field<&req::CreateFolder::path>("path"),
                           field<&req::CreateFolder::request_id>("request_id"),
                           field<&req::CreateFolder::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::SearchNotes, "ClientMessage", "SearchNotes", "search_notes",
                           field<&req::SearchNotes::query>("query"),
                           field<&req::SearchNotes::request_id>("request_id"),
                           field<&req::SearchNotes::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::GetNotesSettings, "ClientMessage", "GetNotesSettings", "get_notes_settings",
                           field<&req::GetNotesSettings::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::SetNotesSettings, "ClientMessage", "SetNotesSettings", "set_notes_settings",
                           field<&req::SetNotesSettings::enabled>("enabled"),
                           field<&req::SetNotesSettings::local_dir>("local_dir"),
                           field<&req::SetNotesSettings::user>("user"),
                           field<&req::SetNotesSettings::bucket>("bucket"),
                           field<&req::SetNotesSettings::endpoint>("endpoint"),
                           field<&req::SetNotesSettings::region>("region"),
                           field<&req::SetNotesSettings::access_key>("access_key", optional),
                           field<&req::SetNotesSettings::secret_key>("secret_key", optional),
                           field<&req::SetNotesSettings::sync_interval_secs>("sync_interval_secs"),
                           field<&req::SetNotesSettings::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::GetOpenRouterSettings, "ClientMessage", "GetOpenRouterSettings", "get_open_router_settings");
VESK_WIRE_DESCRIBE_VARIANT(req::SetOpenRouterSettings, "ClientMessage", "SetOpenRouterSettings", "set_open_router_settings",
                           field<&req::SetOpenRouterSettings::api_key>("api_key", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::SyncNotes, "ClientMessage", "SyncNotes", "sync_notes",
                           field<&req::SyncNotes::direction>("direction"),
                           field<&req::SyncNotes::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::TestNotesS3, "ClientMessage", "TestNotesS3", "test_notes_s3",
                           field<&req::TestNotesS3::node_id>("node_id", optional));

namespace vesk::wire::requests {

void add_notes(BodyTable<RequestKind>& t) {
    t.add<req::ListNotes>();
    t.add<req::ReadNote>();
    t.add<req::ReadNoteBinary>();
    t.add<req::WriteNote>();
    t.add<req::CreateNote>();
    t.add<req::UploadNote>();
    t.add<req::DeleteNote>();
    t.add<req::RenameNote>();
    t.add<req::CopyNote>();
    t.add<req::CreateFolder>();
    t.add<req::SearchNotes>();
    t.add<req::GetNotesSettings>();
    t.add<req::SetNotesSettings>();
    t.add<req::GetOpenRouterSettings>();
    t.add<req::SetOpenRouterSettings>();
    t.add<req::SyncNotes>();
    t.add<req::TestNotesS3>();
}

}  // namespace vesk::wire::requests
