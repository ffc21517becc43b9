// Tables of the project file kinds.

#include "wire/messages/a_project_files.hpp"

#include "wire/messages/a_parts.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::field;

VESK_WIRE_DESCRIBE_VARIANT(m::ProjectFileList, "ServerMessage", "ProjectFileList", "project_file_list",
                           field<&m::ProjectFileList::project_id>("project_id"),
                           field<&m::ProjectFileList::path>("path"), field<&m::ProjectFileList::entries>("entries"));
VESK_WIRE_DESCRIBE_VARIANT(m::ProjectFileContent, "ServerMessage", "ProjectFileContent", "project_file_content",
                           field<&m::ProjectFileContent::project_id>("project_id"),
                           field<&m::ProjectFileContent::path>("path"),
                           field<&m::ProjectFileContent::content>("content"),
                           field<&m::ProjectFileContent::sha256>("sha256"));
VESK_WIRE_DESCRIBE_VARIANT(m::ProjectFileBinary, "ServerMessage", "ProjectFileBinary", "project_file_binary",
                           field<&m::ProjectFileBinary::project_id>("project_id"),
                           field<&m::ProjectFileBinary::path>("path"), field<&m::ProjectFileBinary::data>("data"),
                           field<&m::ProjectFileBinary::mime>("mime"), field<&m::ProjectFileBinary::sha256>("sha256"));
VESK_WIRE_DESCRIBE_VARIANT(m::ProjectFileChunk, "ServerMessage", "ProjectFileChunk", "project_file_chunk",
                           field<&m::ProjectFileChunk::request_id>("request_id"),
                           field<&m::ProjectFileChunk::data>("data"), field<&m::ProjectFileChunk::offset>("offset"),
                           field<&m::ProjectFileChunk::total_size>("total_size"),
                           field<&m::ProjectFileChunk::eof>("eof"));
VESK_WIRE_DESCRIBE_VARIANT(m::ProjectFileChunkError, "ServerMessage", "ProjectFileChunkError",
                           "project_file_chunk_error", field<&m::ProjectFileChunkError::request_id>("request_id"),
                           field<&m::ProjectFileChunkError::message>("message"));
VESK_WIRE_DESCRIBE_VARIANT(m::ProjectFileError, "ServerMessage", "ProjectFileError", "project_file_error",
                           field<&m::ProjectFileError::project_id>("project_id"),
                           field<&m::ProjectFileError::path>("path"), field<&m::ProjectFileError::message>("message"));
VESK_WIRE_DESCRIBE_VARIANT(m::ProjectFileSaved, "ServerMessage", "ProjectFileSaved", "project_file_saved",
                           field<&m::ProjectFileSaved::project_id>("project_id"),
                           field<&m::ProjectFileSaved::path>("path"), field<&m::ProjectFileSaved::sha256>("sha256"));
VESK_WIRE_DESCRIBE_VARIANT(m::ProjectFileWriteConflict, "ServerMessage", "ProjectFileWriteConflict",
                           "project_file_write_conflict",
                           field<&m::ProjectFileWriteConflict::project_id>("project_id"),
                           field<&m::ProjectFileWriteConflict::path>("path"),
                           field<&m::ProjectFileWriteConflict::current_sha256>("current_sha256"));
VESK_WIRE_DESCRIBE_VARIANT(m::ProjectFsActionResult, "ServerMessage", "ProjectFsActionResult",
                           "project_fs_action_result", field<&m::ProjectFsActionResult::project_id>("project_id"),
                           field<&m::ProjectFsActionResult::request_id>("request_id"),
                           field<&m::ProjectFsActionResult::path>("path"));
VESK_WIRE_DESCRIBE_VARIANT(m::ProjectFsActionError, "ServerMessage", "ProjectFsActionError", "project_fs_action_error",
                           field<&m::ProjectFsActionError::project_id>("project_id"),
                           field<&m::ProjectFsActionError::request_id>("request_id"),
                           field<&m::ProjectFsActionError::message>("message"));

namespace vesk::wire::messages {

void add_group_a_project_files(BodyTable<ServerKind>& t) {
    t.add<msg::ProjectFileList>();
    t.add<msg::ProjectFileContent>();
    t.add<msg::ProjectFileBinary>();
    t.add<msg::ProjectFileChunk>();
    t.add<msg::ProjectFileChunkError>();
    t.add<msg::ProjectFileError>();
    t.add<msg::ProjectFileSaved>();
    t.add<msg::ProjectFileWriteConflict>();
    t.add<msg::ProjectFsActionResult>();
    t.add<msg::ProjectFsActionError>();
}

}  // namespace vesk::wire::messages
