// The git requests of a project's repository (status, diff, stage,
// unstage, commit, push, pull) and its worktrees, through the `git`
// program (daemon/projects/git.hpp). A failing git command answers with git's own
// message; the connection carries on.

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "daemon/server/exchange.hpp"
#include "daemon/projects/git.hpp"
#include "daemon/projects/paths.hpp"
#include "daemon/projects/projects.hpp"
#include "daemon/sessions/session_info.hpp"
#include "wire/messages/a_git.hpp"
#include "wire/requests/projects.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
namespace fs = std::filesystem;

using git::base_key;
using git::created_key;

std::string first_line(const std::string& s) {
    auto line = s.substr(0, s.find('\n'));
    return line;
}

// What U+FFFD looks like in UTF-8: a status shows it for a byte of a name
// that is not text.
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The status of the project's folder, with its paths relative to that
// folder, as git printed them (bytes).
Result<git::Status> folder_status(const wire::Project& project) {
    // Only the project's folder: the repository may hold it deeper down.
    VESK_TRY(auto out, git::run(project.working_dir,
                                        {"status", "--porcelain=v2", "-z", "--branch", "--untracked-files=all", "--", "."}));
    VESK_TRY(auto parsed, git::parse_status(out.out));
    VESK_TRY(auto prefix, git::folder_prefix(project.working_dir));
    git::relative_to_folder(parsed, prefix);
    return parsed;
}

void status(Exchange& x, const rq::GitStatus& r) {
    auto project = find_project(x.context(), r.project_id);
    if (!project) return x.reply(m::GitError{r.project_id, project.error().message()});
    auto raw = folder_status(*project);
    if (!raw) {
        if (git::not_a_repository(raw.error().message())) return x.reply(m::GitStatusResult{.project_id = r.project_id});
        return x.reply(m::GitError{r.project_id, raw.error().message()});
    }
    // Names that are not UTF-8 go out as the JSON writer writes every text,
    // U+FFFD for each bad sequence (file_named takes such a name back).
    x.reply(m::GitStatusResult{.project_id = r.project_id,
                               .is_repo = true,
                               .branch = std::move(raw->branch),
                               .upstream = std::move(raw->upstream),
                               .ahead = raw->ahead,
                               .behind = raw->behind,
                               .staged = std::move(raw->staged),
                               .unstaged = std::move(raw->unstaged),
                               .untracked = std::move(raw->untracked)});
}

// The file that `path` names: a path with U+FFFD in it may be one a status
// showed for a name that is not text, and stands for that file.
Result<std::string> file_named(const wire::Project& project, const std::string& path) {
    if (path.find(replacement_character) == std::string::npos) return path;
    VESK_TRY(auto raw, folder_status(project));
    auto files = git::paths_shown_as(raw, path);
    if (files.size() > 1) {
        return fail(fmt::format("{} files are shown as {}: their names differ only in bytes that are not text; "
                                "rename them apart to work on each",
                                files.size(), path));
    }
    return files.empty() ? path : files.front();
}

// The paths as git takes them: each inside the project, relative to it.
// None is the whole project folder, which may lie deeper in its
// repository: git alone would take the whole repository.
Result<std::vector<std::string>> pathspecs(const wire::Project& project, const std::vector<std::string>& paths) {
    if (paths.empty()) return std::vector<std::string>{"."};
    std::vector<std::string> out;
    for (const auto& p : paths) {
        VESK_TRY(auto file, file_named(project, p));
        VESK_TRY(auto resolved, confine(project.working_dir, file, LastLink::keep));
        auto rel = relative_to(project.working_dir, resolved);
        out.push_back(rel.empty() ? "." : rel);
    }
    return out;
}

void diff(Exchange& x, const rq::GitDiff& r) {
    auto patch = [&]() -> Result<std::string> {
        VESK_TRY(auto project, find_project(x.context(), r.project_id));
        std::vector<std::string> args{"diff", "--no-ext-diff", "--no-textconv", "--no-color"};
        if (r.staged) args.push_back("--cached");
        args.push_back("--");
        VESK_TRY(auto specs, pathspecs(project, r.path.empty() ? std::vector<std::string>{} : std::vector{r.path}));
        args.insert(args.end(), specs.begin(), specs.end());
        VESK_TRY(auto out, git::run(project.working_dir, args));
        return std::move(out.out);
    }();
    if (!patch) return x.reply(m::GitError{r.project_id, patch.error().message()});
    x.reply(m::GitDiffResult{.project_id = r.project_id, .path = r.path, .staged = r.staged, .patch = std::move(*patch)});
}

// An action answers git_action_result with git's first line of output (or
// a summary), or git_action_error with git's message.
template <class Run>
void action(Exchange& x, const Uuid& project_id, wire::GitActionKind kind, Run&& run) {
    auto result = [&]() -> Result<std::string> {
        VESK_TRY(auto project, find_project(x.context(), project_id));
        return run(project);
    }();
    if (!result) return x.reply(m::GitActionError{project_id, kind, result.error().message()});
    x.reply(m::GitActionResult{project_id, kind, *result});
}

void stage(Exchange& x, const rq::GitStage& r) {
    action(x, r.project_id, wire::GitActionKind::Stage, [&](const wire::Project& p) -> Result<std::string> {
        VESK_TRY(auto specs, pathspecs(p, r.paths));
        std::vector<std::string> args{"add", "-A", "--"};
        args.insert(args.end(), specs.begin(), specs.end());
        VESK_TRY_STATUS(git::run(p.working_dir, args));
        return r.paths.empty() ? std::string("staged all changes") : fmt::format("staged {} path(s)", r.paths.size());
    });
}

// A staged rename is one change, listed under its new path: unstaging that
// path takes back its old one too, or the old file's deletion would stay
// staged on its own.
Status add_renamed_from(const wire::Project& p, std::vector<std::string>& specs) {
    if (std::find(specs.begin(), specs.end(), ".") != specs.end()) return {};
    VESK_TRY(auto raw, folder_status(p));
    for (const auto& change : raw.staged) {
        if (!change.old_path || std::find(specs.begin(), specs.end(), change.path) == specs.end()) continue;
        if (std::find(specs.begin(), specs.end(), *change.old_path) == specs.end()) specs.push_back(*change.old_path);
    }
    return {};
}

void unstage(Exchange& x, const rq::GitUnstage& r) {
    action(x, r.project_id, wire::GitActionKind::Unstage, [&](const wire::Project& p) -> Result<std::string> {
        VESK_TRY(auto specs, pathspecs(p, r.paths));
        VESK_TRY_STATUS(add_renamed_from(p, specs));
        // Before the first commit, reset takes the index back to nothing;
        // `rm --cached` would refuse a file edited since it was staged.
        std::vector<std::string> args{"reset", "-q", "--"};
        args.insert(args.end(), specs.begin(), specs.end());
        VESK_TRY_STATUS(git::run(p.working_dir, args));
        return r.paths.empty() ? std::string("unstaged all changes") : fmt::format("unstaged {} path(s)", r.paths.size());
    });
}

// Most names of files staged outside the project's folder that a refused
// commit lists.
constexpr std::size_t max_names_listed = 5;

// A commit takes the repository's whole index, but the project sees only
// its own folder: what is staged outside it was never shown, and is not
// committed unasked.
Status nothing_staged_elsewhere(const wire::Project& p) {
    VESK_TRY(auto prefix, git::folder_prefix(p.working_dir));
    if (prefix.empty()) return {};
    VESK_TRY(auto out, git::run(p.working_dir, {"diff", "--cached", "--name-only", "--no-relative", "--no-renames", "-z"}));
    std::vector<std::string> elsewhere;
    std::size_t count = 0;
    for (std::size_t at = 0; at < out.out.size();) {
        auto end = std::min(out.out.find('\0', at), out.out.size());
        auto name = out.out.substr(at, end - at);
        at = end + 1;
        if (name.starts_with(prefix)) continue;
        if (++count <= max_names_listed) elsewhere.push_back(git::from_folder(std::move(name), prefix));
    }
    if (count == 0) return {};
    auto names = fmt::format("{}", fmt::join(elsewhere, ", "));
    if (count > elsewhere.size()) names += fmt::format(" and {} more", count - elsewhere.size());
    return fail(fmt::format("{} file(s) staged outside the project's folder would go into this commit too ({}); "
                            "unstage them, or commit from the repository's own folder",
                            count, names));
}

void commit(Exchange& x, const rq::GitCommit& r) {
    action(x, r.project_id, wire::GitActionKind::Commit, [&](const wire::Project& p) -> Result<std::string> {
        if (r.message.find_first_not_of(" \t\r\n") == std::string::npos) return fail("a commit needs a message");
        VESK_TRY_STATUS(nothing_staged_elsewhere(p));
        VESK_TRY(auto out, git::run(p.working_dir, {"commit", "--quiet", "--no-edit", "--message", r.message}));
        VESK_TRY(auto head, git::run(p.working_dir, {"log", "-1", "--format=%h %s"}));
        return first_line(head.out);
    });
}

void push(Exchange& x, const rq::GitPush& r) {
    action(x, r.project_id, wire::GitActionKind::Push, [&](const wire::Project& p) -> Result<std::string> {
        VESK_TRY(auto out, git::run_remote(p.working_dir, {"push"}));
        auto text = out.err.empty() ? out.out : out.err;
        return text.empty() ? std::string("pushed") : text.substr(0, text.find_last_not_of('\n') + 1);
    });
}

void pull(Exchange& x, const rq::GitPull& r) {
    action(x, r.project_id, wire::GitActionKind::Pull, [&](const wire::Project& p) -> Result<std::string> {
        VESK_TRY(auto out, git::run_remote(p.working_dir, {"pull", "--no-edit"}));
        auto text = out.out.empty() ? out.err : out.out;
        return text.empty() ? std::string("pulled") : text.substr(0, text.find_last_not_of('\n') + 1);
    });
}

Result<wire::WorktreeInfo> describe(const wire::Project& p, const git::Worktree& w) {
    wire::WorktreeInfo info{.path = w.path.string(), .project_id = p.id, .branch = w.branch.value_or(""), .head_sha = w.head};
    info.base_sha = w.head;
    struct stat st{};
    if (::stat(w.path.c_str(), &st) == 0) info.created_at = wire::Timestamp{st.st_mtim.tv_sec, 0};
    if (w.branch) {
        if (auto base = git::run(p.working_dir, {"config", "--get", fmt::format("branch.{}.{}", *w.branch, base_key)})) {
            info.base_sha = first_line(base->out);
        }
        if (auto at = git::run(p.working_dir, {"config", "--get", fmt::format("branch.{}.{}", *w.branch, created_key)})) {
            info.created_at = wire::Timestamp{std::atoll(at->out.c_str()), 0};
        }
    }
    auto dirty = git::run(w.path, {"status", "--porcelain", "-z"});
    info.dirty = dirty && !dirty->out.empty();
    return info;
}

Result<std::vector<git::Worktree>> linked_worktrees(const wire::Project& p) {
    VESK_TRY(auto out, git::run(p.working_dir, {"worktree", "list", "--porcelain", "-z"}));
    auto all = git::parse_worktrees(out.out);
    // The first is the repository's own working tree.
    if (!all.empty()) all.erase(all.begin());
    return all;
}

void create_worktree(Exchange& x, const rq::CreateWorktree& r) {
    auto made = [&]() -> Result<wire::WorktreeInfo> {
        VESK_TRY(auto p, find_project(x.context(), r.project_id));
        VESK_TRY(auto added, git::add_worktree(p.working_dir, r.short_desc, r.base_ref.value_or("HEAD")));
        return describe(p, {.path = added.path, .head = added.base_sha, .branch = added.branch});
    }();
    if (!made) return x.reply(m::WorktreeError{r.project_id, made.error().message()});
    x.reply(m::WorktreeCreated{std::move(*made)});
}

void list_worktrees(Exchange& x, const rq::ListWorktrees& r) {
    auto listed = [&]() -> Result<std::vector<wire::WorktreeInfo>> {
        VESK_TRY(auto p, find_project(x.context(), r.project_id));
        VESK_TRY(auto all, linked_worktrees(p));
        std::vector<wire::WorktreeInfo> out;
        for (const auto& w : all) {
            if (w.bare) continue;
            VESK_TRY(auto info, describe(p, w));
            out.push_back(std::move(info));
        }
        return out;
    }();
    if (!listed) return x.reply(m::WorktreeError{r.project_id, listed.error().message()});
    x.reply(m::WorktreeList{r.project_id, std::move(*listed)});
}

// Only a worktree of the project's repository can be removed this way.
void remove_worktree(Exchange& x, const rq::RemoveWorktree& r) {
    auto removed = [&]() -> Status {
        VESK_TRY(auto p, find_project(x.context(), r.project_id));
        VESK_TRY(auto all, linked_worktrees(p));
        std::error_code ec;
        auto wanted = fs::weakly_canonical(r.path, ec);
        for (const auto& w : all) {
            if (fs::weakly_canonical(w.path, ec) != wanted) continue;
            std::vector<std::string> args{"worktree", "remove"};
            if (r.force) args.push_back("--force");
            args.push_back(w.path.string());
            VESK_TRY_STATUS(git::run(p.working_dir, args));
            return {};
        }
        return fail(fmt::format("{} is not a worktree of this project", r.path));
    }();
    if (!removed) return x.reply(m::WorktreeError{r.project_id, removed.error().message()});
    x.reply(m::WorktreeRemoved{r.project_id, r.path});
}

}  // namespace

std::vector<Route> git_routes() {
    return {
        on_worker<rq::GitStatus, status>(),
        on_worker<rq::GitDiff, diff>(),
        on_worker<rq::GitStage, stage>(),
        on_worker<rq::GitUnstage, unstage>(),
        on_worker<rq::GitCommit, commit>(),
        on_worker<rq::GitPush, push>(),
        on_worker<rq::GitPull, pull>(),
        on_worker<rq::CreateWorktree, create_worktree>(),
        on_worker<rq::ListWorktrees, list_worktrees>(),
        on_worker<rq::RemoveWorktree, remove_worktree>(),
    };
}

}  // namespace vesk::daemon
