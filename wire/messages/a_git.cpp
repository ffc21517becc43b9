// Tables of the git and worktree kinds.

#include "wire/messages/a_git.hpp"

#include "wire/messages/a_parts.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::defaulted;
using vesk::wire::field;
using vesk::wire::optional_defaulted;

VESK_WIRE_DESCRIBE_VARIANT(m::GitStatusResult, "ServerMessage", "GitStatusResult", "git_status_result",
                           field<&m::GitStatusResult::project_id>("project_id"),
                           field<&m::GitStatusResult::is_repo>("is_repo"),
                           field<&m::GitStatusResult::branch>("branch", optional_defaulted),
                           field<&m::GitStatusResult::upstream>("upstream", optional_defaulted),
                           field<&m::GitStatusResult::ahead>("ahead", defaulted),
                           field<&m::GitStatusResult::behind>("behind", defaulted),
                           field<&m::GitStatusResult::staged>("staged"),
                           field<&m::GitStatusResult::unstaged>("unstaged"),
                           field<&m::GitStatusResult::untracked>("untracked"));
VESK_WIRE_DESCRIBE_VARIANT(m::GitDiffResult, "ServerMessage", "GitDiffResult", "git_diff_result",
                           field<&m::GitDiffResult::project_id>("project_id"), field<&m::GitDiffResult::path>("path"),
                           field<&m::GitDiffResult::staged>("staged"), field<&m::GitDiffResult::patch>("patch"));
VESK_WIRE_DESCRIBE_VARIANT(m::GitError, "ServerMessage", "GitError", "git_error",
                           field<&m::GitError::project_id>("project_id"), field<&m::GitError::message>("message"));
VESK_WIRE_DESCRIBE_VARIANT(m::GitActionResult, "ServerMessage", "GitActionResult", "git_action_result",
                           field<&m::GitActionResult::project_id>("project_id"),
                           field<&m::GitActionResult::action>("action"),
                           field<&m::GitActionResult::message>("message"));
VESK_WIRE_DESCRIBE_VARIANT(m::GitActionError, "ServerMessage", "GitActionError", "git_action_error",
                           field<&m::GitActionError::project_id>("project_id"),
                           field<&m::GitActionError::action>("action"), field<&m::GitActionError::message>("message"));
VESK_WIRE_DESCRIBE_VARIANT(m::WorktreeCreated, "ServerMessage", "WorktreeCreated", "worktree_created",
                           field<&m::WorktreeCreated::worktree>("worktree"));
VESK_WIRE_DESCRIBE_VARIANT(m::WorktreeList, "ServerMessage", "WorktreeList", "worktree_list",
                           field<&m::WorktreeList::project_id>("project_id"),
                           field<&m::WorktreeList::worktrees>("worktrees"));
VESK_WIRE_DESCRIBE_VARIANT(m::WorktreeRemoved, "ServerMessage", "WorktreeRemoved", "worktree_removed",
                           field<&m::WorktreeRemoved::project_id>("project_id"),
                           field<&m::WorktreeRemoved::path>("path"));
VESK_WIRE_DESCRIBE_VARIANT(m::WorktreeError, "ServerMessage", "WorktreeError", "worktree_error",
                           field<&m::WorktreeError::project_id>("project_id"),
                           field<&m::WorktreeError::message>("message"));

namespace vesk::wire::messages {

void add_group_a_git(BodyTable<ServerKind>& t) {
    t.add<msg::GitStatusResult>();
    t.add<msg::GitDiffResult>();
    t.add<msg::GitError>();
    t.add<msg::GitActionResult>();
    t.add<msg::GitActionError>();
    t.add<msg::WorktreeCreated>();
    t.add<msg::WorktreeList>();
    t.add<msg::WorktreeRemoved>();
    t.add<msg::WorktreeError>();
}

}  // namespace vesk::wire::messages
