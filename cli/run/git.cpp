#include "cli/run/git.hpp"

#include <fmt/format.h>

#include "cli/exchange.hpp"
#include "wire/messages/a_git.hpp"
#include "wire/requests/projects.hpp"

namespace vesk::cli {

namespace {

namespace msg = wire::msg;
namespace req = wire::req;
namespace g = cmd::git;
using exchange::ask_any;
using exchange::body_of;
using exchange::name_of;
using exchange::print_err;
using exchange::print_out;

// Git failures reported by the daemon, told apart from its other errors.
Status git_failure(const wire::ServerMessage& reply) {
    if (const auto* error = reply.get<msg::GitError>()) return fail("git error: " + error->message);
    if (const auto* error = reply.get<msg::GitActionError>()) return fail("git error: " + error->message);
    return {};
}

std::string change_line(const wire::GitChange& change) {
    if (change.old_path) return fmt::format("  {} {} -> {}\n", change.status, *change.old_path, change.path);
    return fmt::format("  {} {}\n", change.status, change.path);
}

std::string status_text(const msg::GitStatusResult& status) {
    if (!status.is_repo) return "Not a git repository.\n";
    std::string out;
    if (status.branch) {
        out += status.upstream ? fmt::format("On branch {} (upstream: {}, +{} -{})\n", *status.branch,
                                             *status.upstream, status.ahead, status.behind)
                               : fmt::format("On branch {} (no upstream)\n", *status.branch);
    }
    if (status.staged.empty() && status.unstaged.empty() && status.untracked.empty()) {
        return out + "Nothing to commit, working tree clean.\n";
    }
    auto section = [&](std::string_view title, const std::vector<wire::GitChange>& changes) {
        if (changes.empty()) return;
        out += fmt::format("\n{}\n", title);
        for (const auto& change : changes) out += change_line(change);
    };
    section("Staged changes:", status.staged);
    section("Unstaged changes:", status.unstaged);
    if (!status.untracked.empty()) {
        out += "\nUntracked files:\n";
        for (const auto& path : status.untracked) out += fmt::format("  ? {}\n", path);
    }
    return out;
}

Status run(const g::Status& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto reply, ask_any(connection, req::GitStatus{c.project_id},
                                 {name_of<msg::GitStatusResult>(), name_of<msg::GitError>()}));
    VESK_TRY_STATUS(git_failure(reply));
    VESK_TRY(auto status, body_of<msg::GitStatusResult>(reply));
    print_out(status_text(status));
    return {};
}

Status run(const g::Diff& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto reply, ask_any(connection, req::GitDiff{.project_id = c.project_id, .path = c.path, .staged = c.cached},
                                 {name_of<msg::GitDiffResult>(), name_of<msg::GitError>()}));
    VESK_TRY_STATUS(git_failure(reply));
    VESK_TRY(auto diff, body_of<msg::GitDiffResult>(reply));
    print_out(diff.patch.empty() ? std::string("(no diff)\n") : diff.patch);
    return {};
}

// The actions share their replies; `to_stderr` for the index changes.
Status run_action(connect::DaemonConnection& connection, const wire::ClientMessage& request, bool to_stderr) {
    VESK_TRY(auto reply, ask_any(connection, request,
                                 {name_of<msg::GitActionResult>(), name_of<msg::GitError>(),
                                  name_of<msg::GitActionError>()}));
    VESK_TRY_STATUS(git_failure(reply));
    VESK_TRY(auto result, body_of<msg::GitActionResult>(reply));
    std::string line = result.message + "\n";
    if (to_stderr) {
        print_err(line);
    } else {
        print_out(line);
    }
    return {};
}

Status run(const g::Stage& c, connect::DaemonConnection& connection) {
    return run_action(connection, req::GitStage{.project_id = c.project_id, .paths = c.paths}, true);
}
Status run(const g::Unstage& c, connect::DaemonConnection& connection) {
    return run_action(connection, req::GitUnstage{.project_id = c.project_id, .paths = c.paths}, true);
}
Status run(const g::Commit& c, connect::DaemonConnection& connection) {
    return run_action(connection, req::GitCommit{.project_id = c.project_id, .message = c.message}, false);
}
Status run(const g::Pull& c, connect::DaemonConnection& connection) {
    return run_action(connection, req::GitPull{c.project_id}, false);
}
Status run(const g::Push& c, connect::DaemonConnection& connection) {
    return run_action(connection, req::GitPush{c.project_id}, false);
}

}  // namespace

Status run_git_command(const GitCommands& command, connect::DaemonConnection& connection) {
    return std::visit([&](const auto& c) { return run(c, connection); }, command);
}

}  // namespace vesk::cli
