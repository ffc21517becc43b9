#pragma once
// Directory, project, project file, git and worktree requests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/requests/common.hpp"

namespace vesk::wire::req {

// `list_directory`
struct ListDirectory {
    static constexpr RequestKind kind = RequestKind::ListDirectory;
    std::string path;
    bool operator==(const ListDirectory&) const = default;
};

// `create_directory`
struct CreateDirectory {
    static constexpr RequestKind kind = RequestKind::CreateDirectory;
    std::string path;
    bool operator==(const CreateDirectory&) const = default;
};

// `create_project`
struct CreateProject {
    static constexpr RequestKind kind = RequestKind::CreateProject;
    std::string name;
    std::optional<std::string> description;
    std::string working_dir;
    std::optional<std::string> node_id;
    std::map<std::string, std::string> run_as_users;
    std::optional<std::string> default_shell;
    bool operator==(const CreateProject&) const = default;
};

// `list_projects`
struct ListProjects {
    static constexpr RequestKind kind = RequestKind::ListProjects;
    bool operator==(const ListProjects&) const = default;
};

// `update_project`
struct UpdateProject {
    static constexpr RequestKind kind = RequestKind::UpdateProject;
    Uuid project_id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> working_dir;
    std::optional<std::string> node_id;
    std::optional<std::map<std::string, std::string>> run_as_users;
    std::optional<std::string> default_shell;
    bool operator==(const UpdateProject&) const = default;
};

// `delete_project`
struct DeleteProject {
    static constexpr RequestKind kind = RequestKind::DeleteProject;
    Uuid project_id;
    bool operator==(const DeleteProject&) const = default;
};

// `list_project_files`
struct ListProjectFiles {
    static constexpr RequestKind kind = RequestKind::ListProjectFiles;
    Uuid project_id;
    std::optional<std::string> path;
    bool operator==(const ListProjectFiles&) const = default;
};

// `read_project_file`
struct ReadProjectFile {
    static constexpr RequestKind kind = RequestKind::ReadProjectFile;
    Uuid project_id;
    std::string path;
    bool operator==(const ReadProjectFile&) const = default;
};

// `read_project_file_binary`
struct ReadProjectFileBinary {
    static constexpr RequestKind kind = RequestKind::ReadProjectFileBinary;
    Uuid project_id;
    std::string path;
    bool operator==(const ReadProjectFileBinary&) const = default;
};

// `read_project_file_chunk`
struct ReadProjectFileChunk {
    static constexpr RequestKind kind = RequestKind::ReadProjectFileChunk;
    std::string request_id;
    Uuid project_id;
    std::string path;
    std::uint64_t offset{};
    std::uint32_t len{};
    bool operator==(const ReadProjectFileChunk&) const = default;
};

// `git_status`
struct GitStatus {
    static constexpr RequestKind kind = RequestKind::GitStatus;
    Uuid project_id;
    bool operator==(const GitStatus&) const = default;
};

// `git_diff`
struct GitDiff {
    static constexpr RequestKind kind = RequestKind::GitDiff;
    Uuid project_id;
    std::string path;
    bool staged{};
    bool operator==(const GitDiff&) const = default;
};

// `git_commit`
struct GitCommit {
    static constexpr RequestKind kind = RequestKind::GitCommit;
    Uuid project_id;
    std::string message;
    bool operator==(const GitCommit&) const = default;
};

// `git_push`
struct GitPush {
    static constexpr RequestKind kind = RequestKind::GitPush;
    Uuid project_id;
    bool operator==(const GitPush&) const = default;
};

// `git_pull`
struct GitPull {
    static constexpr RequestKind kind = RequestKind::GitPull;
    Uuid project_id;
    bool operator==(const GitPull&) const = default;
};

// `git_stage`
struct GitStage {
    static constexpr RequestKind kind = RequestKind::GitStage;
    Uuid project_id;
    std::vector<std::string> paths;
    bool operator==(const GitStage&) const = default;
};

// `git_unstage`
struct GitUnstage {
    static constexpr RequestKind kind = RequestKind::GitUnstage;
    Uuid project_id;
    std::vector<std::string> paths;
    bool operator==(const GitUnstage&) const = default;
};

// `write_project_file`
struct WriteProjectFile {
    static constexpr RequestKind kind = RequestKind::WriteProjectFile;
    Uuid project_id;
    std::string path;
    std::string content;
    std::optional<std::string> base_sha256;  // left out when absent
    bool operator==(const WriteProjectFile&) const = default;
};

// `create_project_file`
struct CreateProjectFile {
    static constexpr RequestKind kind = RequestKind::CreateProjectFile;
    Uuid project_id;
    std::string path;
    std::string request_id;
    bool operator==(const CreateProjectFile&) const = default;
};

// `create_project_directory`
struct CreateProjectDirectory {
    static constexpr RequestKind kind = RequestKind::CreateProjectDirectory;
    Uuid project_id;
    std::string path;
    std::string request_id;
    bool operator==(const CreateProjectDirectory&) const = default;
};

// `move_project_entry`
struct MoveProjectEntry {
    static constexpr RequestKind kind = RequestKind::MoveProjectEntry;
    Uuid project_id;
    std::string from;
    std::string to;
    std::string request_id;
    bool operator==(const MoveProjectEntry&) const = default;
};

// `copy_project_entry`
struct CopyProjectEntry {
    static constexpr RequestKind kind = RequestKind::CopyProjectEntry;
    Uuid project_id;
    std::string from;
    std::string to;
    std::string request_id;
    bool operator==(const CopyProjectEntry&) const = default;
};

// `delete_project_entry`
struct DeleteProjectEntry {
    static constexpr RequestKind kind = RequestKind::DeleteProjectEntry;
    Uuid project_id;
    std::string path;
    std::string request_id;
    bool operator==(const DeleteProjectEntry&) const = default;
};

// `upload_project_file`
struct UploadProjectFile {
    static constexpr RequestKind kind = RequestKind::UploadProjectFile;
    Uuid project_id;
    std::string path;
    Bytes data;
    std::string request_id;
    bool operator==(const UploadProjectFile&) const = default;
};

// `watch_project_files`
struct WatchProjectFiles {
    static constexpr RequestKind kind = RequestKind::WatchProjectFiles;
    Uuid project_id;
    bool operator==(const WatchProjectFiles&) const = default;
};

// `unwatch_project_files`
struct UnwatchProjectFiles {
    static constexpr RequestKind kind = RequestKind::UnwatchProjectFiles;
    Uuid project_id;
    bool operator==(const UnwatchProjectFiles&) const = default;
};

// `create_worktree`
struct CreateWorktree {
    static constexpr RequestKind kind = RequestKind::CreateWorktree;
    Uuid project_id;
    std::string short_desc;
    std::optional<std::string> base_ref;  // left out when absent
    bool operator==(const CreateWorktree&) const = default;
};

// `list_worktrees`
struct ListWorktrees {
    static constexpr RequestKind kind = RequestKind::ListWorktrees;
    Uuid project_id;
    bool operator==(const ListWorktrees&) const = default;
};

// `remove_worktree`
struct RemoveWorktree {
    static constexpr RequestKind kind = RequestKind::RemoveWorktree;
    Uuid project_id;
    std::string path;
    bool force{};
    bool operator==(const RemoveWorktree&) const = default;
};

}  // namespace vesk::wire::req
