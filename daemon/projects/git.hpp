#pragma once
// The `git` program as the daemon runs it: an argument list (no shell),
// literal pathspecs, no prompts, a time limit. And the readers of what it
// prints (`status --porcelain=v2 -z`, `worktree list --porcelain -z`).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "wire/records/git_change.hpp"

namespace vesk::daemon::git {

// Local commands; those that reach a remote get longer.
inline constexpr std::chrono::seconds local_time_limit{60};
inline constexpr std::chrono::seconds remote_time_limit{300};

struct Output {
    int exit_code = 0;
    std::string out;
    std::string err;
};

// Runs `git <args>` in `dir`. Fails when git could not run, ran out of
// time, or exited non-zero: the error is git's own message.
Result<Output> run(const std::filesystem::path& dir, const std::vector<std::string>& args,
                   std::chrono::seconds time_limit = local_time_limit);

// The same, also when git exits non-zero (its status is in the output).
Result<Output> run_any_status(const std::filesystem::path& dir, const std::vector<std::string>& args,
                              std::chrono::seconds time_limit = local_time_limit);

// `run` for a command that reaches a remote (push, pull, fetch): the
// longer time limit, and ssh that asks for nothing (`batch_ssh_command`)
// unless the user named an ssh command of their own.
Result<Output> run_remote(const std::filesystem::path& dir, const std::vector<std::string>& args);
inline constexpr const char* batch_ssh_command = "ssh -o BatchMode=yes";

// Ends every git run under way (its whole process group) and each one
// started after: the daemon is stopping, and a remote that never answers
// must neither hold the stop up to the time limit nor outlive the daemon.
void end_all_runs();

struct Status {
    std::optional<std::string> branch;  // none when detached
    std::optional<std::string> upstream;
    std::uint32_t ahead = 0, behind = 0;
    std::vector<wire::GitChange> staged, unstaged;
    std::vector<std::string> untracked;
};

// Reads `git status --porcelain=v2 -z --branch`.
Result<Status> parse_status(std::string_view text);

// Where `dir` lies in its repository: "" at the top, else "sub/dir/".
Result<std::string> folder_prefix(const std::filesystem::path& dir);

// Git prints status paths from the repository's top; clients name files
// from the project's folder, which may lie deeper. Makes every path of `s`
// relative to the folder at `prefix` (one outside it gets "../").
void relative_to_folder(Status& s, std::string_view prefix);

// One path from the repository's top made relative to the folder at
// `prefix` (as `relative_to_folder` makes them).
std::string from_folder(std::string path, std::string_view prefix);

// The paths of `s` (changes, their former paths, untracked files) that read
// as `shown` once made text (as the JSON writer writes a name that is not
// UTF-8): the file a client names by the path a status showed it. Several
// when their names differ only in invalid bytes.
std::vector<std::string> paths_shown_as(const Status& s, std::string_view shown);

struct Worktree {
    std::filesystem::path path;
    std::string head;
    std::optional<std::string> branch;  // short name; none when detached
    bool bare = false;
};

// Reads `git worktree list --porcelain -z`; the main worktree comes first.
std::vector<Worktree> parse_worktrees(std::string_view text);

// Git config keys of a worktree branch that this daemon made.
inline constexpr const char* base_key = "vesk-base";
inline constexpr const char* created_key = "vesk-created";

struct AddedWorktree {
    std::filesystem::path path;
    std::string branch;
    std::string base_sha;
};

// A new worktree of the repository holding `dir`, beside it in
// "<name>.worktrees/<slug>" on a new branch "vesk/<slug>" (the slug from
// `description` and a random suffix), starting at `base_ref`. The base
// commit and the creation time are kept in the branch's git config.
Result<AddedWorktree> add_worktree(const std::filesystem::path& dir, const std::string& description,
                                   const std::string& base_ref);

// Whether git's message says the folder is not in a repository.
bool not_a_repository(const std::string& message);

}  // namespace vesk::daemon::git
