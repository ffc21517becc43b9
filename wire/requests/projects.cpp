// Field tables of the directory, project, project file, git and worktree requests.

#include "wire/requests/projects.hpp"

#include "wire/requests/groups.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE_VARIANT(req::ListDirectory, "ClientMessage", "ListDirectory", "list_directory",
                           field<&req::ListDirectory::path>("path"));
VESK_WIRE_DESCRIBE_VARIANT(req::CreateDirectory, "ClientMessage", "CreateDirectory", "create_directory",
                           field<&req::CreateDirectory::path>("path"));
VESK_WIRE_DESCRIBE_VARIANT(req::CreateProject, "ClientMessage", "CreateProject", "create_project",
                           field<&req::CreateProject::name>("name"),
                           field<&req::CreateProject::description>("description", optional),
                           field<&req::CreateProject::working_dir>("working_dir"),
                           field<&req::CreateProject::node_id>("node_id", optional),
                           field<&req::CreateProject::run_as_users>("run_as_users"),
                           field<&req::CreateProject::default_shell>("default_shell", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ListProjects, "ClientMessage", "ListProjects", "list_projects");
VESK_WIRE_DESCRIBE_VARIANT(req::UpdateProject, "ClientMessage", "UpdateProject", "update_project",
                           field<&req::UpdateProject::project_id>("project_id"),
                           field<&req::UpdateProject::name>("name", optional),
                           field<&req::UpdateProject::description>("description", optional),
                           field<&req::UpdateProject::working_dir>("working_dir", optional),
                           field<&req::UpdateProject::node_id>("node_id", optional),
                           field<&req::UpdateProject::run_as_users>("run_as_users", optional),
                           field<&req::UpdateProject::default_shell>("default_shell", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::DeleteProject, "ClientMessage", "DeleteProject", "delete_project",
                           field<&req::DeleteProject::project_id>("project_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::ListProjectFiles, "ClientMessage", "ListProjectFiles", "list_project_files",
                           field<&req::ListProjectFiles::project_id>("project_id"),
                           field<&req::ListProjectFiles::path>("path", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ReadProjectFile, "ClientMessage", "ReadProjectFile", "read_project_file",
                           field<&req::ReadProjectFile::project_id>("project_id"),
                           field<&req::ReadProjectFile::path>("path"));
VESK_WIRE_DESCRIBE_VARIANT(req::ReadProjectFileBinary, "ClientMessage", "ReadProjectFileBinary", "read_project_file_binary",
                           field<&req::ReadProjectFileBinary::project_id>("project_id"),
                           field<&req::ReadProjectFileBinary::path>("path"));
VESK_WIRE_DESCRIBE_VARIANT(req::ReadProjectFileChunk, "ClientMessage", "ReadProjectFileChunk", "read_project_file_chunk",
                           field<&req::ReadProjectFileChunk::request_id>("request_id"),
                           field<&req::ReadProjectFileChunk::project_id>("project_id"),
                           field<&req::ReadProjectFileChunk::path>("path"),
                           field<&req::ReadProjectFileChunk::offset>("offset"),
                           field<&req::ReadProjectFileChunk::len>("len"));
VESK_WIRE_DESCRIBE_VARIANT(req::GitStatus, "ClientMessage", "GitStatus", "git_status",
                           field<&req::GitStatus::project_id>("project_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::GitDiff, "ClientMessage", "GitDiff", "git_diff",
                           field<&req::GitDiff::project_id>("project_id"),
                           field<&req::GitDiff::path>("path"),
                           field<&req::GitDiff::staged>("staged"));
VESK_WIRE_DESCRIBE_VARIANT(req::GitCommit, "ClientMessage", "GitCommit", "git_commit",
                           field<&req::GitCommit::project_id>("project_id"),
                           field<&req::GitCommit::message>("message"));
VESK_WIRE_DESCRIBE_VARIANT(req::GitPush, "ClientMessage", "GitPush", "git_push",
                           field<&req::GitPush::project_id>("project_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::GitPull, "ClientMessage", "GitPull", "git_pull",
                           field<&req::GitPull::project_id>("project_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::GitStage, "ClientMessage", "GitStage", "git_stage",
                           field<&req::GitStage::project_id>("project_id"),
                           field<&req::GitStage::paths>("paths"));
VESK_WIRE_DESCRIBE_VARIANT(req::GitUnstage, "ClientMessage", "GitUnstage", "git_unstage",
                           field<&req::GitUnstage::project_id>("project_id"),
                           field<&req::GitUnstage::paths>("paths"));
VESK_WIRE_DESCRIBE_VARIANT(req::WriteProjectFile, "ClientMessage", "WriteProjectFile", "write_project_file",
                           field<&req::WriteProjectFile::project_id>("project_id"),
                           field<&req::WriteProjectFile::path>("path"),
                           field<&req::WriteProjectFile::content>("content"),
                           field<&req::WriteProjectFile::base_sha256>("base_sha256", optional, flag::omit_when_absent));
VESK_WIRE_DESCRIBE_VARIANT(req::CreateProjectFile, "ClientMessage", "CreateProjectFile", "create_project_file",
                           field<&req::CreateProjectFile::project_id>("project_id"),
                           field<&req::CreateProjectFile::path>("path"),
                           field<&req::CreateProjectFile::request_id>("request_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::CreateProjectDirectory, "ClientMessage", "CreateProjectDirectory", "create_project_directory",
                           field<&req::CreateProjectDirectory::project_id>("project_id"),
                           field<&req::CreateProjectDirectory::path>("path"),
                           field<&req::CreateProjectDirectory::request_id>("request_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::MoveProjectEntry, "ClientMessage", "MoveProjectEntry", "move_project_entry",
                           field<&req::MoveProjectEntry::project_id>("project_id"),
                           field<&req::MoveProjectEntry::from>("from"),
                           field<&req::MoveProjectEntry::to>("to"),
                           field<&req::MoveProjectEntry::request_id>("request_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::CopyProjectEntry, "ClientMessage", "CopyProjectEntry", "copy_project_entry",
                           field<&req::CopyProjectEntry::project_id>("project_id"),
                           field<&req::CopyProjectEntry::from>("from"),
                           field<&req::CopyProjectEntry::to>("to"),
                           field<&req::CopyProjectEntry::request_id>("request_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::DeleteProjectEntry, "ClientMessage", "DeleteProjectEntry", "delete_project_entry",
                           field<&req::DeleteProjectEntry::project_id>("project_id"),
                           field<&req::DeleteProjectEntry::path>("path"),
                           field<&req::DeleteProjectEntry::request_id>("request_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::UploadProjectFile, "ClientMessage", "UploadProjectFile", "upload_project_file",
                           field<&req::UploadProjectFile::project_id>("project_id"),
                           field<&req::UploadProjectFile::path>("path"),
                           field<&req::UploadProjectFile::data>("data"),
                           field<&req::UploadProjectFile::request_id>("request_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::WatchProjectFiles, "ClientMessage", "WatchProjectFiles", "watch_project_files",
                           field<&req::WatchProjectFiles::project_id>("project_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::UnwatchProjectFiles, "ClientMessage", "UnwatchProjectFiles", "unwatch_project_files",
                           field<&req::UnwatchProjectFiles::project_id>("project_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::CreateWorktree, "ClientMessage", "CreateWorktree", "create_worktree",
                           field<&req::CreateWorktree::project_id>("project_id"),
                           field<&req::CreateWorktree::short_desc>("short_desc"),
                           field<&req::CreateWorktree::base_ref>("base_ref", optional, flag::omit_when_absent));
VESK_WIRE_DESCRIBE_VARIANT(req::ListWorktrees, "ClientMessage", "ListWorktrees", "list_worktrees",
                           field<&req::ListWorktrees::project_id>("project_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::RemoveWorktree, "ClientMessage", "RemoveWorktree", "remove_worktree",
                           field<&req::RemoveWorktree::project_id>("project_id"),
                           field<&req::RemoveWorktree::path>("path"),
                           field<&req::RemoveWorktree::force>("force"));

namespace vesk::wire::requests {

void add_projects(BodyTable<RequestKind>& t) {
    t.add<req::ListDirectory>();
    t.add<req::CreateDirectory>();
    t.add<req::CreateProject>();
    t.add<req::ListProjects>();
    t.add<req::UpdateProject>();
    t.add<req::DeleteProject>();
    t.add<req::ListProjectFiles>();
    t.add<req::ReadProjectFile>();
    t.add<req::ReadProjectFileBinary>();
    t.add<req::ReadProjectFileChunk>();
    t.add<req::GitStatus>();
    t.add<req::GitDiff>();
    t.add<req::GitCommit>();
    t.add<req::GitPush>();
    t.add<req::GitPull>();
    t.add<req::GitStage>();
    t.add<req::GitUnstage>();
    t.add<req::WriteProjectFile>();
    t.add<req::CreateProjectFile>();
    t.add<req::CreateProjectDirectory>();
    t.add<req::MoveProjectEntry>();
    t.add<req::CopyProjectEntry>();
    t.add<req::DeleteProjectEntry>();
    t.add<req::UploadProjectFile>();
    t.add<req::WatchProjectFiles>();
    t.add<req::UnwatchProjectFiles>();
    t.add<req::CreateWorktree>();
    t.add<req::ListWorktrees>();
    t.add<req::RemoveWorktree>();
}

}  // namespace vesk::wire::requests
