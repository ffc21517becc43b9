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

struct ListDirectory {
    static constexpr RequestKind kind = RequestKind::ListDirectory;
    std::string path;
    bool operator==(const ListDirectory&) const = default;
};

struct CreateDirectory {
    static constexpr RequestKind kind = RequestKind::CreateDirectory;
    std::string path;
    bool operator==(const CreateDirectory&) const = default;
};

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

struct ListProjects {
    static constexpr RequestKind kind = RequestKind::ListProjects;
    bool operator==(const ListProjects&) const = default;
};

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

struct DeleteProject {
    static constexpr RequestKind kind = RequestKind::DeleteProject;
    Uuid project_id;
    bool operator==(const DeleteProject&) const = default;
};

struct ListProjectFiles {
    static constexpr RequestKind kind = RequestKind::ListProjectFiles;
    Uuid project_id;
    std::optional<std::string> path;
    bool operator==(const ListProjectFiles&) const = default;
};

struct ReadProjectFile {
    static constexpr RequestKind kind = RequestKind::ReadProjectFile;
    Uuid project_id;
    std::string path;
    bool operator==(const ReadProjectFile&) const = default;
};

struct ReadProjectFileBinary {
    static constexpr RequestKind kind = RequestKind::ReadProjectFileBinary;
    Uuid project_id;
    std::string path;
    bool operator==(const ReadProjectFileBinary&) const = default;
};

struct ReadProjectFileChunk {
    static constexpr RequestKind kind = RequestKind::ReadProjectFileChunk;
    std::string request_id;
    Uuid project_id;
    std::string path;
    std::uint64_t offset{};
    std::uint32_t len{};
    bool operator==(const ReadProjectFileChunk&) const = default;
};

struct GitStatus {
    static constexpr RequestKind kind = RequestKind::GitStatus;
    Uuid project_id;
    bool operator==(const GitStatus&) const = default;
};

struct GitDiff {
    static constexpr RequestKind kind = RequestKind::GitDiff;
    Uuid project_id;
    std::string path;
    bool staged{};
    bool operator==(const GitDiff&) const = default;
};

struct GitCommit {
    static constexpr RequestKind kind = RequestKind::GitCommit;
    Uuid project_id;
    std::string message;
    bool operator==(const GitCommit&) const = default;
};

struct GitPush {
    static constexpr RequestKind kind = RequestKind::GitPush;
    Uuid project_id;
    bool operator==(const GitPush&) const = default;
};

struct GitPull {
    static constexpr RequestKind kind = RequestKind::GitPull;
    Uuid project_id;
    bool operator==(const GitPull&) const = default;
};

struct GitStage {
    static constexpr RequestKind kind = RequestKind::GitStage;
    Uuid project_id;
    std::vector<std::string> paths;
    bool operator==(const GitStage&) const = default;
};

struct GitUnstage {
    static constexpr RequestKind kind = RequestKind::GitUnstage;
    Uuid project_id;
    std::vector<std::string> paths;
    bool operator==(const GitUnstage&) const = default;
};

struct WriteProjectFile {
    static constexpr RequestKind kind = RequestKind::WriteProjectFile;
    Uuid project_id;
    std::string path;
    std::string content;
    std::optional<std::string> base_sha256;
    bool operator==(const WriteProjectFile&) const = default;
};

struct CreateProjectFile {
    static constexpr RequestKind kind = RequestKind::CreateProjectFile;
    Uuid project_id;
    std::string path;
    std::string request_id;
    bool operator==(const CreateProjectFile&) const = default;
};

struct CreateProjectDirectory {
    static constexpr RequestKind kind = RequestKind::CreateProjectDirectory;
    Uuid project_id;
    std::string path;
    std::string request_id;
    bool operator==(const CreateProjectDirectory&) const = default;
};

struct MoveProjectEntry {
    static constexpr RequestKind kind = RequestKind::MoveProjectEntry;
    Uuid project_id;
    std::string from;
    std::string to;
    std::string request_id;
    bool operator==(const MoveProjectEntry&) const = default;
};

struct CopyProjectEntry {
    static constexpr RequestKind kind = RequestKind::CopyProjectEntry;
    Uuid project_id;
    std::string from;
    std::string to;
    std::string request_id;
    bool operator==(const CopyProjectEntry&) const = default;
};

struct DeleteProjectEntry {
    static constexpr RequestKind kind = RequestKind::DeleteProjectEntry;
    Uuid project_id;
    std::string path;
    std::string request_id;
    bool operator==(const DeleteProjectEntry&) const = default;
};

struct UploadProjectFile {
    static constexpr RequestKind kind = RequestKind::UploadProjectFile;
    Uuid project_id;
    std::string path;
    Bytes data;
    std::string request_id;
    bool operator==(const UploadProjectFile&) const = default;
};

struct WatchProjectFiles {
    static constexpr RequestKind kind = RequestKind::WatchProjectFiles;
    Uuid project_id;
    bool operator==(const WatchProjectFiles&) const = default;
};

struct UnwatchProjectFiles {
    static constexpr RequestKind kind = RequestKind::UnwatchProjectFiles;
    Uuid project_id;
    bool operator==(const UnwatchProjectFiles&) const = default;
};

struct CreateWorktree {
    static constexpr RequestKind kind = RequestKind::CreateWorktree;
    Uuid project_id;
    std::string short_desc;
    std::optional<std::string> base_ref;
    bool operator==(const CreateWorktree&) const = default;
};

struct ListWorktrees {
    static constexpr RequestKind kind = RequestKind::ListWorktrees;
    Uuid project_id;
    bool operator==(const ListWorktrees&) const = default;
};

struct RemoveWorktree {
    static constexpr RequestKind kind = RequestKind::RemoveWorktree;
    Uuid project_id;
    std::string path;
    bool force{};
    bool operator==(const RemoveWorktree&) const = default;
};

}  // namespace vesk::wire::req
