#pragma once
// The front-end command table: one row per command, its body beside it in
// the file of its group, commands/<group>.cpp. The dispatcher (core.cpp)
// looks names up here.
#include <span>
#include <string>
#include <string_view>

#include "app/core/app_core.hpp"
#include "app/core/args.hpp"
#include "app/core/runtime.hpp"
#include "wire/client_message.hpp"
#include "wire/json.hpp"

namespace vesk::app {

struct AppState;

using CommandBody = Task<CommandAnswer> (*)(AppState& state, const Args& args);

struct CommandRow {
    std::string_view name;
    CommandBody body;
};

std::span<const CommandRow> connection_commands();
std::span<const CommandRow> profile_commands();
std::span<const CommandRow> session_commands();
std::span<const CommandRow> task_commands();
std::span<const CommandRow> team_commands();
std::span<const CommandRow> chat_commands();
std::span<const CommandRow> diagnostics_commands();
std::span<const CommandRow> update_commands();
std::span<const CommandRow> fs_commands();
std::span<const CommandRow> notification_commands();  // commands/notifications.cpp
std::span<const CommandRow> note_commands();  // commands/notes.cpp
// app/core/commands/<group>.cpp
std::span<const CommandRow> project_commands();
std::span<const CommandRow> file_commands();
std::span<const CommandRow> project_data_commands();
std::span<const CommandRow> git_commands();
std::span<const CommandRow> ssh_commands();
std::span<const CommandRow> agent_doc_commands();
std::span<const CommandRow> agent_asset_commands();
std::span<const CommandRow> openrouter_commands();
std::span<const CommandRow> install_commands();        // the local daemon's service and its installation
std::span<const CommandRow> local_config_commands();   // the local daemon's config.toml
std::span<const CommandRow> app_log_commands();        // the app's own log
std::span<const CommandRow> remote_update_commands();  // manifests, update settings, update relays
std::span<const CommandRow> client_update_commands();  // the app's own update
std::span<const CommandRow> cluster_commands();             // commands/cluster.cpp
std::span<const CommandRow> cluster_preference_commands();  // commands/cluster_preferences.cpp
std::span<const CommandRow> account_commands();  // commands/account.cpp: the account service, the sync passphrase

// Reads the account configuration again and emits
// `vesk:account-session-changed` when whether a session exists changed
// since the last read; true when one exists.
bool refresh_account_status(AppState& state);

// Queues one request on the active connection's normal queue and answers
// null (the daemon's answer comes as an event).
Task<CommandAnswer> queue_request(AppState& state, wire::ClientMessage request);

// The body of a command for `name`, or null.
CommandBody find_command(std::string_view name);

// Answers: a JSON value (compact, objects with their members in the order
// built: a record's in its declaration order), null, an error.
CommandAnswer answer_value(const json::Value& value);
CommandAnswer answer_null();
CommandAnswer answer_error(std::string text);

// Reads an argument or returns its error text from the command body.
#define VESK_ARG(decl, expr)                                                          \
    auto VESK_CONCAT(vesk_arg_, __LINE__) = (expr);                                   \
    if (!VESK_CONCAT(vesk_arg_, __LINE__)) co_return answer_error(std::move(VESK_CONCAT(vesk_arg_, __LINE__)).error()); \
    decl = std::move(*VESK_CONCAT(vesk_arg_, __LINE__))

// Runs a check (an expected value or an error text) or returns its text
// from the command body.
#define VESK_CHECK(decl, expr)                                                                        \
    auto VESK_CONCAT(vesk_check_, __LINE__) = (expr);                                                 \
    if (!VESK_CONCAT(vesk_check_, __LINE__)) co_return answer_error(VESK_CONCAT(vesk_check_, __LINE__).error()); \
    decl = std::move(*VESK_CONCAT(vesk_check_, __LINE__))

// Runs a check that yields nothing (or an error text) and returns its
// text from the command body.
#define VESK_REQUIRE(expr)                                                                   \
    auto VESK_CONCAT(vesk_require_, __LINE__) = (expr);                                      \
    if (!VESK_CONCAT(vesk_require_, __LINE__)) co_return answer_error(VESK_CONCAT(vesk_require_, __LINE__).error())

}  // namespace vesk::app
