#pragma once
// ServerMessage kinds of group A: listings and contents of a node's own
// file system, outside any project. Tables in wire/messages/a_fs.cpp.
//
// Chunks are read as they come: `offset`, `total_size` and the length of
// `data` are not compared here. A download must check them itself.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/records/fs_entry.hpp"
#include "wire/records/fs_tree_file.hpp"
#include "wire/server_message.hpp"
#include "wire/types.hpp"

namespace vesk::wire::msg {

// `fs_list_result`: the answer to `fs_list`.
struct FsListResult {
    static constexpr ServerKind kind = ServerKind::FsListResult;
    std::string node_id;  // free text; the request's node
    std::string path;
    std::optional<std::string> parent;
    std::vector<FsEntry> entries;
    bool truncated = false;
    bool operator==(const FsListResult&) const = default;
};

// `fs_tree_result`: every file under one directory of a node.
struct FsTreeResult {
    static constexpr ServerKind kind = ServerKind::FsTreeResult;
    std::string node_id;
    std::string path;
    std::vector<FsTreeFile> files;
    bool truncated = false;
    bool operator==(const FsTreeResult&) const = default;
};

// `fs_text_content`: the answer to `fs_read_text`.
struct FsTextContent {
    static constexpr ServerKind kind = ServerKind::FsTextContent;
    std::string node_id;
    std::string path;
    std::string content;
    std::string sha256;
    bool operator==(const FsTextContent&) const = default;
};

// `fs_binary_content`: the answer to `fs_read_binary`.
struct FsBinaryContent {
    static constexpr ServerKind kind = ServerKind::FsBinaryContent;
    std::string node_id;
    std::string path;
    Bytes data;
    std::string mime;
    std::string sha256;
    bool operator==(const FsBinaryContent&) const = default;
};

// `fs_chunk`: one chunk of an `fs_read_chunk` download.
struct FsChunk {
    static constexpr ServerKind kind = ServerKind::FsChunk;
    std::string request_id;
    std::string node_id;
    Bytes data;
    std::uint64_t offset = 0;
    std::uint64_t total_size = 0;
    bool eof = false;
    bool operator==(const FsChunk&) const = default;
};

// `fs_chunk_error`: an `fs_read_chunk` that failed.
struct FsChunkError {
    static constexpr ServerKind kind = ServerKind::FsChunkError;
    std::string request_id;
    std::string node_id;
    std::string message;
    bool operator==(const FsChunkError&) const = default;
};

}  // namespace vesk::wire::msg
