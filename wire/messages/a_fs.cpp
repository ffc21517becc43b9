// Tables of the node file-system kinds.

#include "wire/messages/a_fs.hpp"

#include "wire/messages/a_parts.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::defaulted;
using vesk::wire::field;
using vesk::wire::optional_defaulted;

VESK_WIRE_DESCRIBE_VARIANT(m::FsListResult, "ServerMessage", "FsListResult", "fs_list_result",
                           field<&m::FsListResult::node_id>("node_id"), field<&m::FsListResult::path>("path"),
                           field<&m::FsListResult::parent>("parent", optional_defaulted),
                           field<&m::FsListResult::entries>("entries"),
                           field<&m::FsListResult::truncated>("truncated", defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::FsTreeResult, "ServerMessage", "FsTreeResult", "fs_tree_result",
                           field<&m::FsTreeResult::node_id>("node_id"), field<&m::FsTreeResult::path>("path"),
                           field<&m::FsTreeResult::files>("files"),
                           field<&m::FsTreeResult::truncated>("truncated", defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::FsTextContent, "ServerMessage", "FsTextContent", "fs_text_content",
                           field<&m::FsTextContent::node_id>("node_id"), field<&m::FsTextContent::path>("path"),
                           field<&m::FsTextContent::content>("content"), field<&m::FsTextContent::sha256>("sha256"));
VESK_WIRE_DESCRIBE_VARIANT(m::FsBinaryContent, "ServerMessage", "FsBinaryContent", "fs_binary_content",
                           field<&m::FsBinaryContent::node_id>("node_id"), field<&m::FsBinaryContent::path>("path"),
                           field<&m::FsBinaryContent::data>("data"), field<&m::FsBinaryContent::mime>("mime"),
                           field<&m::FsBinaryContent::sha256>("sha256"));
VESK_WIRE_DESCRIBE_VARIANT(m::FsChunk, "ServerMessage", "FsChunk", "fs_chunk",
                           field<&m::FsChunk::request_id>("request_id"), field<&m::FsChunk::node_id>("node_id"),
                           field<&m::FsChunk::data>("data"), field<&m::FsChunk::offset>("offset"),
                           field<&m::FsChunk::total_size>("total_size"), field<&m::FsChunk::eof>("eof"));
VESK_WIRE_DESCRIBE_VARIANT(m::FsChunkError, "ServerMessage", "FsChunkError", "fs_chunk_error",
                           field<&m::FsChunkError::request_id>("request_id"),
                           field<&m::FsChunkError::node_id>("node_id"),
                           field<&m::FsChunkError::message>("message"));

namespace vesk::wire::messages {

void add_group_a_fs(BodyTable<ServerKind>& t) {
    t.add<msg::FsListResult>();
    t.add<msg::FsTreeResult>();
    t.add<msg::FsTextContent>();
    t.add<msg::FsBinaryContent>();
    t.add<msg::FsChunk>();
    t.add<msg::FsChunkError>();
}

}  // namespace vesk::wire::messages
