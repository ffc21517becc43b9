// Tables of the leader change, session-file and file-system acknowledgement kinds.

#include "wire/messages/b_acks.hpp"

#include "wire/engine.hpp"
#include "wire/messages/groups.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::field;
using vesk::wire::optional_defaulted;

VESK_WIRE_DESCRIBE_VARIANT(m::LeaderChanged, "ServerMessage", "LeaderChanged", "leader_changed",
                           field<&m::LeaderChanged::leader_id>("leader_id", optional_defaulted),
                           field<&m::LeaderChanged::leader_address>("leader_address", optional_defaulted),
                           field<&m::LeaderChanged::term>("term"));
VESK_WIRE_DESCRIBE_VARIANT(m::SessionFileSaved, "ServerMessage", "SessionFileSaved", "session_file_saved",
                           field<&m::SessionFileSaved::session_id>("session_id"),
                           field<&m::SessionFileSaved::request_id>("request_id"),
                           field<&m::SessionFileSaved::path>("path"));
VESK_WIRE_DESCRIBE_VARIANT(m::SessionFileError, "ServerMessage", "SessionFileError", "session_file_error",
                           field<&m::SessionFileError::session_id>("session_id"),
                           field<&m::SessionFileError::request_id>("request_id"),
                           field<&m::SessionFileError::message>("message"));
VESK_WIRE_DESCRIBE_VARIANT(m::FsError, "ServerMessage", "FsError", "fs_error",
                           field<&m::FsError::node_id>("node_id"), field<&m::FsError::path>("path"),
                           field<&m::FsError::message>("message"));
VESK_WIRE_DESCRIBE_VARIANT(m::FsSaved, "ServerMessage", "FsSaved", "fs_saved",
                           field<&m::FsSaved::node_id>("node_id"), field<&m::FsSaved::path>("path"),
                           field<&m::FsSaved::sha256>("sha256"));
VESK_WIRE_DESCRIBE_VARIANT(m::FsWriteConflict, "ServerMessage", "FsWriteConflict", "fs_write_conflict",
                           field<&m::FsWriteConflict::node_id>("node_id"), field<&m::FsWriteConflict::path>("path"),
                           field<&m::FsWriteConflict::current_sha256>("current_sha256"));
VESK_WIRE_DESCRIBE_VARIANT(m::FsActionResult, "ServerMessage", "FsActionResult", "fs_action_result",
                           field<&m::FsActionResult::node_id>("node_id"),
                           field<&m::FsActionResult::request_id>("request_id"),
                           field<&m::FsActionResult::path>("path"));
VESK_WIRE_DESCRIBE_VARIANT(m::FsActionError, "ServerMessage", "FsActionError", "fs_action_error",
                           field<&m::FsActionError::node_id>("node_id"),
                           field<&m::FsActionError::request_id>("request_id"),
                           field<&m::FsActionError::message>("message"));
VESK_WIRE_DESCRIBE_VARIANT(m::ProjectFilesChanged, "ServerMessage", "ProjectFilesChanged", "project_files_changed",
                           field<&m::ProjectFilesChanged::project_id>("project_id"));

namespace vesk::wire::messages {

void add_group_b_acks(BodyTable<ServerKind>& t) {
    t.add<msg::LeaderChanged>();
    t.add<msg::SessionFileSaved>();
    t.add<msg::SessionFileError>();
    t.add<msg::FsError>();
    t.add<msg::FsSaved>();
    t.add<msg::FsWriteConflict>();
    t.add<msg::FsActionResult>();
    t.add<msg::FsActionError>();
    t.add<msg::ProjectFilesChanged>();
}

}  // namespace vesk::wire::messages
