// The git commands of a project's repository: each queues one request and
// answers null; the daemon's answer is vesk:git-status, vesk:git-diff,
// vesk:git-action-result, vesk:git-action-error or vesk:git-error. The
// daemon runs git with an argument list; nothing here is checked or trimmed.
#include "app/core/commands.hpp"
#include "app/core/commands/ids.hpp"
#include "util/log.hpp"
#include "wire/requests/projects.hpp"

namespace vesk::app {
namespace {

namespace req = wire::req;

auto logger() { return log::get("vesk_app_lib::commands::git"); }

// git_status, git_pull, git_push.
template <class Request>
Task<CommandAnswer> project_only(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("projectId"));
    VESK_CHECK(Uuid id, parse_id(text));
    wire::ClientMessage request = Request{id};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> git_diff(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("projectId"));
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_ARG(bool staged, args.required<bool>("staged"));
    VESK_CHECK(Uuid id, parse_id(text));
    wire::ClientMessage request = req::GitDiff{id, std::move(path), staged};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> git_commit(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("projectId"));
    VESK_ARG(auto message, args.required<std::string>("message"));
    VESK_CHECK(Uuid id, parse_id(text));
    logger()->info("git_commit project_id={}", id.to_string());
    wire::ClientMessage request = req::GitCommit{id, std::move(message)};
    co_return co_await queue_request(state, std::move(request));
}

// git_stage and git_unstage.
template <class Request>
Task<CommandAnswer> with_paths(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("projectId"));
    VESK_ARG(auto paths, args.required<std::vector<std::string>>("paths"));
    VESK_CHECK(Uuid id, parse_id(text));
    wire::ClientMessage request = Request{id, std::move(paths)};
    co_return co_await queue_request(state, std::move(request));
}

constexpr CommandRow rows[] = {
    {"git_status", project_only<req::GitStatus>},
    {"git_diff", git_diff},
    {"git_commit", git_commit},
    {"git_stage", with_paths<req::GitStage>},
    {"git_unstage", with_paths<req::GitUnstage>},
    {"git_pull", project_only<req::GitPull>},
    {"git_push", project_only<req::GitPush>},
};

}  // namespace

std::span<const CommandRow> git_commands() { return rows; }

}  // namespace vesk::app
