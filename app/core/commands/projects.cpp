// The project commands. list_projects and list_os_users queue one request
// and answer null (the list comes as vesk:project-list / vesk:os-user-list);
// create, update and delete wait for the daemon's confirmation (15 s) and
// follow one redirect to the cluster leader.
#include <map>

#include "app/core/commands.hpp"
#include "app/core/commands/ids.hpp"
#include "app/core/commands/connection.hpp"
#include "app/core/state.hpp"
#include "util/log.hpp"
#include "wire/requests/projects.hpp"
#include "wire/requests/cluster.hpp"

namespace vesk::app {

namespace {

namespace req = wire::req;
using Users = std::map<std::string, std::string>;

auto logger() { return log::get("vesk_app_lib::commands::projects"); }

// A given node id that does not parse is dropped: the daemon then picks.
std::optional<std::string> normalised_node(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto id = Uuid::parse(*text);
    if (!id) return std::nullopt;
    return id->to_string();
}

Task<CommandAnswer> list_projects(AppState& state, const Args&) {
    wire::ClientMessage request = req::ListProjects{};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> list_os_users(AppState& state, const Args& args) {
    VESK_ARG(auto node, args.optional<std::string>("nodeId"));
    wire::ClientMessage request = req::ListOsUsers{std::move(node)};
    co_return co_await queue_request(state, std::move(request));
}

using Slot = std::optional<Reply<Unit>> AppState::*;

// Sends `message` and waits for its confirmation through `slot`; at most
// one redirect is followed, so the request goes out at most twice.
Task<CommandAnswer> confirmed(AppState& state, wire::ClientMessage message, Slot slot, const char* command,
                              const char* kind_word) {
    for (int attempt = 0;; ++attempt) {
        // The latest command of a kind holds the slot; an older one sees its
        // reply channel closed.
        if (state.*slot) (state.*slot)->close();
        Reply<Unit> reply(state.executor);
        state.*slot = reply;
        auto writer = state.writer();
        if (!writer) co_return answer_error(writer.error().message());
        auto held = *writer;
        auto sent = co_await held->send_message(message);
        if (!sent) co_return answer_error(sent.error().message());
        auto outcome = co_await reply.wait(state.times.project_wait);
        if (!outcome) {
            if (outcome.error() == ReplyEnd::closed) co_return answer_error("internal error: channel closed");
            co_return answer_error(std::string("timed out waiting for project ") + kind_word);
        }
        if (*outcome) co_return answer_null();
        const std::string& error = outcome->error();
        if (attempt == 0 && error.starts_with("redirect:")) {
            logger()->info("{}: following redirect to leader leader={}", command, error.substr(9));
            auto reconnected = co_await reconnect_inner(state, error.substr(9));
            if (!reconnected) co_return answer_error(reconnected.error());
            continue;
        }
        co_return answer_error(error);
    }
}

Task<CommandAnswer> create_project(AppState& state, const Args& args) {
    VESK_ARG(auto name, args.required<std::string>("name"));
    VESK_ARG(auto working_dir, args.required<std::string>("workingDir"));
    VESK_ARG(auto description, args.optional<std::string>("description"));
    VESK_ARG(auto node, args.optional<std::string>("nodeId"));
    VESK_ARG(auto users, args.optional<Users>("runAsUsers"));
    VESK_ARG(auto shell, args.optional<std::string>("defaultShell"));
    logger()->info("create_project name={} working_dir={}", name, working_dir);
    wire::ClientMessage request = req::CreateProject{.name = std::move(name),
                                                     .description = std::move(description),
                                                     .working_dir = std::move(working_dir),
                                                     .node_id = normalised_node(node),
                                                     .run_as_users = users.value_or(Users{}),
                                                     .default_shell = std::move(shell)};
    co_return co_await confirmed(state, std::move(request), &AppState::create_project_waiter, "create_project", "creation");
}

Task<CommandAnswer> update_project(AppState& state, const Args& args) {
    VESK_ARG(auto id_text, args.required<std::string>("projectId"));
    VESK_ARG(auto name, args.optional<std::string>("name"));
    VESK_ARG(auto working_dir, args.optional<std::string>("workingDir"));
    VESK_ARG(auto description, args.optional<std::string>("description"));
    VESK_ARG(auto node, args.optional<std::string>("nodeId"));
    VESK_ARG(auto shell, args.optional<std::string>("defaultShell"));
    VESK_ARG(auto users, args.optional<Users>("runAsUsers"));
    VESK_CHECK(Uuid id, parse_id(id_text));
    logger()->info("update_project project_id={}", id.to_string());
    wire::ClientMessage request = req::UpdateProject{.project_id = id,
                                                     .name = std::move(name),
                                                     .description = std::move(description),
                                                     .working_dir = std::move(working_dir),
                                                     .node_id = normalised_node(node),
                                                     .run_as_users = std::move(users),
                                                     .default_shell = std::move(shell)};
    co_return co_await confirmed(state, std::move(request), &AppState::update_project_waiter, "update_project", "update");
}

Task<CommandAnswer> delete_project(AppState& state, const Args& args) {
    VESK_ARG(auto id_text, args.required<std::string>("projectId"));
    VESK_CHECK(Uuid id, parse_id(id_text));
    logger()->info("delete_project project_id={}", id.to_string());
    wire::ClientMessage request = req::DeleteProject{id};
    co_return co_await confirmed(state, std::move(request), &AppState::delete_project_waiter, "delete_project", "deletion");
}

constexpr CommandRow rows[] = {
    {"list_projects", list_projects},
    {"list_os_users", list_os_users},
    {"create_project", create_project},
    {"update_project", update_project},
    {"delete_project", delete_project},
};

}  // namespace

std::span<const CommandRow> project_commands() { return rows; }

}  // namespace vesk::app
