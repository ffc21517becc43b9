#pragma once
// ServerMessage kinds of group A: git status, diffs and actions of a
// project's repository, and its worktrees. Tables in wire/messages/a_git.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/enums.hpp"
#include "wire/records/git_change.hpp"
#include "wire/records/worktree_info.hpp"
#include "wire/server_message.hpp"
#include "wire/types.hpp"

namespace vesk::wire::msg {

// `git_status_result`: the answer to `git_status`.
struct GitStatusResult {
    static constexpr ServerKind kind = ServerKind::GitStatusResult;
    Uuid project_id;
    bool is_repo = false;
    std::optional<std::string> branch;
    std::optional<std::string> upstream;
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    std::vector<GitChange> staged;
    std::vector<GitChange> unstaged;
    std::vector<std::string> untracked;  // plain paths
    bool operator==(const GitStatusResult&) const = default;
};

// `git_diff_result`: the answer to `git_diff`.
struct GitDiffResult {
    static constexpr ServerKind kind = ServerKind::GitDiffResult;
    Uuid project_id;
    std::string path;
    bool staged = false;  // true: index against HEAD; false: working tree against index
    std::string patch;    // unified diff; empty when nothing differs
    bool operator==(const GitDiffResult&) const = default;
};

// `git_error`: a git request that failed.
struct GitError {
    static constexpr ServerKind kind = ServerKind::GitError;
    Uuid project_id;
    std::string message;
    bool operator==(const GitError&) const = default;
};

// `git_action_result`: the answer to `git_commit` ... `git_unstage`.
struct GitActionResult {
    static constexpr ServerKind kind = ServerKind::GitActionResult;
    Uuid project_id;
    GitActionKind action{};
    std::string message;
    bool operator==(const GitActionResult&) const = default;
};

// `git_action_error`: a git action that failed.
struct GitActionError {
    static constexpr ServerKind kind = ServerKind::GitActionError;
    Uuid project_id;
    GitActionKind action{};
    std::string message;
    bool operator==(const GitActionError&) const = default;
};

// `worktree_created`
struct WorktreeCreated {
    static constexpr ServerKind kind = ServerKind::WorktreeCreated;
    WorktreeInfo worktree;
    bool operator==(const WorktreeCreated&) const = default;
};

// `worktree_list`
struct WorktreeList {
    static constexpr ServerKind kind = ServerKind::WorktreeList;
    Uuid project_id;
    std::vector<WorktreeInfo> worktrees;
    bool operator==(const WorktreeList&) const = default;
};

// `worktree_removed`
struct WorktreeRemoved {
    static constexpr ServerKind kind = ServerKind::WorktreeRemoved;
    Uuid project_id;
    std::string path;
    bool operator==(const WorktreeRemoved&) const = default;
};

// `worktree_error`
struct WorktreeError {
    static constexpr ServerKind kind = ServerKind::WorktreeError;
    Uuid project_id;
    std::string message;
    bool operator==(const WorktreeError&) const = default;
};

}  // namespace vesk::wire::msg
