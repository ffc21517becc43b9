#pragma once
// ServerMessage kinds of group B with short answers and notices: the
// leader change, session-file and node file-system acknowledgements, and
// the project-files-changed notice. Tables in wire/messages/b_acks.cpp.
//
// `node_id` of the fs_ answers is free text (the requests name the node by a
// UUID); a client matches them to its request by node and path, or by
// `request_id`.

#include <cstdint>
#include <optional>
#include <string>

#include "wire/server_message.hpp"
#include "wire/types.hpp"

namespace vesk::wire::msg {

// `leader_changed`: the cluster has a new leader. The required `term` comes
// last, so the array form needs all three elements.
struct LeaderChanged {
    static constexpr ServerKind kind = ServerKind::LeaderChanged;
    std::optional<Uuid> leader_id;
    std::optional<std::string> leader_address;
    std::uint64_t term = 0;
    bool operator==(const LeaderChanged&) const = default;
};

// `session_file_saved`: the answer to `save_session_file` when the file was stored.
struct SessionFileSaved {
    static constexpr ServerKind kind = ServerKind::SessionFileSaved;
    Uuid session_id;
    std::string request_id;
    std::string path;  // where the daemon stored the file
    bool operator==(const SessionFileSaved&) const = default;
};

// `session_file_error`: the answer to `save_session_file` when storing failed.
struct SessionFileError {
    static constexpr ServerKind kind = ServerKind::SessionFileError;
    Uuid session_id;
    std::string request_id;
    std::string message;
    bool operator==(const SessionFileError&) const = default;
};

// `fs_error`: a request about one path of a node's file system failed.
struct FsError {
    static constexpr ServerKind kind = ServerKind::FsError;
    std::string node_id;
    std::string path;
    std::string message;
    bool operator==(const FsError&) const = default;
};

// `fs_saved`: the answer to `fs_write_text` when the file was written.
struct FsSaved {
    static constexpr ServerKind kind = ServerKind::FsSaved;
    std::string node_id;
    std::string path;
    std::string sha256;  // of the file as stored
    bool operator==(const FsSaved&) const = default;
};

// `fs_write_conflict`: `fs_write_text` was refused; the file changed meanwhile.
struct FsWriteConflict {
    static constexpr ServerKind kind = ServerKind::FsWriteConflict;
    std::string node_id;
    std::string path;
    std::string current_sha256;
    bool operator==(const FsWriteConflict&) const = default;
};

// `fs_action_result`: a file action (create, move, copy, delete, upload) succeeded.
struct FsActionResult {
    static constexpr ServerKind kind = ServerKind::FsActionResult;
    std::string node_id;
    std::string request_id;
    std::string path;
    bool operator==(const FsActionResult&) const = default;
};

// `fs_action_error`: a file action failed.
struct FsActionError {
    static constexpr ServerKind kind = ServerKind::FsActionError;
    std::string node_id;
    std::string request_id;
    std::string message;
    bool operator==(const FsActionError&) const = default;
};

// `project_files_changed`: files of a watched project changed.
struct ProjectFilesChanged {
    static constexpr ServerKind kind = ServerKind::ProjectFilesChanged;
    Uuid project_id;
    bool operator==(const ProjectFilesChanged&) const = default;
};

}  // namespace vesk::wire::msg
