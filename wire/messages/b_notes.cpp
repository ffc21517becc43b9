// Tables of the notes, notes settings and model-provider settings kinds.

#include "wire/messages/b_notes.hpp"

#include "wire/engine.hpp"
#include "wire/messages/groups.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::field;
using vesk::wire::optional;
using vesk::wire::optional_defaulted;

VESK_WIRE_DESCRIBE_VARIANT(m::NoteList, "ServerMessage", "NoteList", "note_list",
                           field<&m::NoteList::node_id>("node_id", optional),
                           field<&m::NoteList::vault_dir>("vault_dir"),
                           field<&m::NoteList::entries>("entries"),
                           field<&m::NoteList::last_sync_unix>("last_sync_unix", optional_defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::NoteContent, "ServerMessage", "NoteContent", "note_content",
                           field<&m::NoteContent::node_id>("node_id", optional),
                           field<&m::NoteContent::path>("path"), field<&m::NoteContent::content>("content"),
                           field<&m::NoteContent::sha256>("sha256"));
VESK_WIRE_DESCRIBE_VARIANT(m::NoteBinary, "ServerMessage", "NoteBinary", "note_binary",
                           field<&m::NoteBinary::node_id>("node_id", optional),
                           field<&m::NoteBinary::path>("path"), field<&m::NoteBinary::data>("data"),
                           field<&m::NoteBinary::mime>("mime"), field<&m::NoteBinary::sha256>("sha256"));
VESK_WIRE_DESCRIBE_VARIANT(m::NoteSaved, "ServerMessage", "NoteSaved", "note_saved",
                           field<&m::NoteSaved::node_id>("node_id", optional),
                           field<&m::NoteSaved::path>("path"), field<&m::NoteSaved::sha256>("sha256"));
VESK_WIRE_DESCRIBE_VARIANT(m::NoteWriteConflict, "ServerMessage", "NoteWriteConflict", "note_write_conflict",
                           field<&m::NoteWriteConflict::node_id>("node_id", optional),
                           field<&m::NoteWriteConflict::path>("path"),
                           field<&m::NoteWriteConflict::current_sha256>("current_sha256"));
VESK_WIRE_DESCRIBE_VARIANT(m::NoteActionResult, "ServerMessage", "NoteActionResult", "note_action_result",
                           field<&m::NoteActionResult::node_id>("node_id", optional),
                           field<&m::NoteActionResult::request_id>("request_id"),
                           field<&m::NoteActionResult::path>("path"));
VESK_WIRE_DESCRIBE_VARIANT(m::NoteSearchResults, "ServerMessage", "NoteSearchResults", "note_search_results",
                           field<&m::NoteSearchResults::node_id>("node_id", optional),
                           field<&m::NoteSearchResults::request_id>("request_id"),
                           field<&m::NoteSearchResults::hits>("hits"));
VESK_WIRE_DESCRIBE_VARIANT(m::NoteError, "ServerMessage", "NoteError", "note_error",
                           field<&m::NoteError::node_id>("node_id", optional),
                           field<&m::NoteError::path>("path", optional_defaulted),
                           field<&m::NoteError::request_id>("request_id", optional_defaulted),
                           field<&m::NoteError::message>("message"));
VESK_WIRE_DESCRIBE_VARIANT(m::NotesSettings, "ServerMessage", "NotesSettings", "notes_settings",
                           field<&m::NotesSettings::node_id>("node_id", optional),
                           field<&m::NotesSettings::settings>("settings"));
VESK_WIRE_DESCRIBE_VARIANT(m::NotesSettingsError, "ServerMessage", "NotesSettingsError", "notes_settings_error",
                           field<&m::NotesSettingsError::node_id>("node_id", optional),
                           field<&m::NotesSettingsError::message>("message"));
VESK_WIRE_DESCRIBE_VARIANT(m::OpenRouterSettings, "ServerMessage", "OpenRouterSettings", "open_router_settings",
                           field<&m::OpenRouterSettings::settings>("settings"));
VESK_WIRE_DESCRIBE_VARIANT(m::NotesSyncResult, "ServerMessage", "NotesSyncResult", "notes_sync_result",
                           field<&m::NotesSyncResult::node_id>("node_id", optional),
                           field<&m::NotesSyncResult::direction>("direction"),
                           field<&m::NotesSyncResult::pulled>("pulled"),
                           field<&m::NotesSyncResult::pushed>("pushed"),
                           field<&m::NotesSyncResult::last_sync_unix>("last_sync_unix", optional_defaulted),
                           field<&m::NotesSyncResult::error>("error", optional_defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::NotesS3TestResult, "ServerMessage", "NotesS3TestResult", "notes_s3_test_result",
                           field<&m::NotesS3TestResult::node_id>("node_id", optional),
                           field<&m::NotesS3TestResult::ok>("ok"),
                           field<&m::NotesS3TestResult::message>("message"));

namespace vesk::wire::messages {

void add_group_b_notes(BodyTable<ServerKind>& t) {
    t.add<msg::NoteList>();
    t.add<msg::NoteContent>();
    t.add<msg::NoteBinary>();
    t.add<msg::NoteSaved>();
    t.add<msg::NoteWriteConflict>();
    t.add<msg::NoteActionResult>();
    t.add<msg::NoteSearchResults>();
    t.add<msg::NoteError>();
    t.add<msg::NotesSettings>();
    t.add<msg::NotesSettingsError>();
    t.add<msg::OpenRouterSettings>();
    t.add<msg::NotesSyncResult>();
    t.add<msg::NotesS3TestResult>();
}

}  // namespace vesk::wire::messages
