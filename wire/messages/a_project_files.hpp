#pragma once
// ServerMessage kinds of group A: project file listings, contents, chunked
// downloads and the acknowledgements of file changes. Tables in
// wire/messages/a_project_files.cpp.
//
// Chunks are read as they come: `offset`, `total_size` and the length of
// `data` are not compared here. A download must check them itself.

#include <cstdint>
#include <string>
#include <vector>

#include "wire/records/fs_entry.hpp"
#include "wire/server_message.hpp"
#include "wire/types.hpp"

namespace vesk::wire::msg {

// `project_file_list`: the answer to `list_project_files`.
struct ProjectFileList {
    static constexpr ServerKind kind = ServerKind::ProjectFileList;
    Uuid project_id;
    std::string path;  // empty: the project's root
    std::vector<FsEntry> entries;
    bool operator==(const ProjectFileList&) const = default;
};

// `project_file_content`: the answer to `read_project_file`.
struct ProjectFileContent {
    static constexpr ServerKind kind = ServerKind::ProjectFileContent;
    Uuid project_id;
    std::string path;
    std::string content;
    std::string sha256;
    bool operator==(const ProjectFileContent&) const = default;
};

// `project_file_binary`: the answer to `read_project_file_binary`.
struct ProjectFileBinary {
    static constexpr ServerKind kind = ServerKind::ProjectFileBinary;
    Uuid project_id;
    std::string path;
    Bytes data;
    std::string mime;
    std::string sha256;
    bool operator==(const ProjectFileBinary&) const = default;
};

// `project_file_chunk`: one chunk, matched to its request by `request_id`.
struct ProjectFileChunk {
    static constexpr ServerKind kind = ServerKind::ProjectFileChunk;
    std::string request_id;  // free text, echoed from the request
    Bytes data;
    std::uint64_t offset = 0;
    std::uint64_t total_size = 0;
    bool eof = false;
    bool operator==(const ProjectFileChunk&) const = default;
};

// `project_file_chunk_error`: a chunk request that failed.
struct ProjectFileChunkError {
    static constexpr ServerKind kind = ServerKind::ProjectFileChunkError;
    std::string request_id;
    std::string message;
    bool operator==(const ProjectFileChunkError&) const = default;
};

// `project_file_error`: a listing or read that failed.
struct ProjectFileError {
    static constexpr ServerKind kind = ServerKind::ProjectFileError;
    Uuid project_id;
    std::string path;
    std::string message;
    bool operator==(const ProjectFileError&) const = default;
};

// `project_file_saved`: `write_project_file` succeeded.
struct ProjectFileSaved {
    static constexpr ServerKind kind = ServerKind::ProjectFileSaved;
    Uuid project_id;
    std::string path;
    std::string sha256;  // the base digest of the next save
    bool operator==(const ProjectFileSaved&) const = default;
};

// `project_file_write_conflict`: the file changed since the client read it.
struct ProjectFileWriteConflict {
    static constexpr ServerKind kind = ServerKind::ProjectFileWriteConflict;
    Uuid project_id;
    std::string path;
    std::string current_sha256;
    bool operator==(const ProjectFileWriteConflict&) const = default;
};

// `project_fs_action_result`: a file-tree action succeeded.
struct ProjectFsActionResult {
    static constexpr ServerKind kind = ServerKind::ProjectFsActionResult;
    Uuid project_id;
    std::string request_id;
    std::string path;  // what the action produced or removed
    bool operator==(const ProjectFsActionResult&) const = default;
};

// `project_fs_action_error`: a file-tree action failed.
struct ProjectFsActionError {
    static constexpr ServerKind kind = ServerKind::ProjectFsActionError;
    Uuid project_id;
    std::string request_id;
    std::string message;
    bool operator==(const ProjectFsActionError&) const = default;
};

}  // namespace vesk::wire::msg
