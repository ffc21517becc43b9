#pragma once
// `vesk team ...`: one value per subcommand, fields in declaration order,
// each named after the argument id that fills it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/uuid.hpp"

namespace vesk::cli {

// The provider words of `--agent`, by index: "claude", "codex", "opencode",
// "openrouter", "copilot", "llama", "custom". The runner turns it into the
// wire `TeamAgent` (OpenCode -> open_code, OpenRouter -> open_router), with
// `model` and `args` attached, or `custom_cmd` as the command for Custom.
enum class AgentChoice : std::uint8_t { Claude, Codex, OpenCode, OpenRouter, Copilot, Llama, Custom };
inline constexpr std::array<std::string_view, 7> agent_choice_words = {"claude",  "codex", "opencode", "openrouter",
                                                                       "copilot", "llama", "custom"};

namespace cmd::team {

struct Ls {
    bool json = false;
    bool operator==(const Ls&) const = default;
};
struct Get {
    Uuid team_id;
    bool json = false;
    bool operator==(const Get&) const = default;
};
struct Create {
    std::string name;
    std::string working_dir;  // "." (the daemon's default) unless given
    AgentChoice agent = AgentChoice::Claude;
    std::optional<std::string> model;
    std::optional<std::string> custom_cmd;
    std::vector<std::string> args;
    std::optional<Uuid> project_id;
    bool headless = false;
    std::optional<std::string> permission_mode;  // "bypass", "accept_edits" or "plan"
    std::optional<Uuid> node_id;
    bool operator==(const Create&) const = default;
};
struct SpawnWorker {
    Uuid team_id;
    std::string working_dir;  // "." unless given
    std::optional<std::string> name;
    AgentChoice agent = AgentChoice::Claude;
    std::optional<std::string> model;
    std::optional<std::string> role;
    std::optional<std::string> tier;
    std::optional<std::string> custom_cmd;
    std::vector<std::string> args;
    bool operator==(const SpawnWorker&) const = default;
};
struct Delete {
    Uuid team_id;
    bool operator==(const Delete&) const = default;
};
struct Assign {
    Uuid team_id;
    std::optional<std::string> name;
    std::string prompt;
    std::optional<std::string> working_dir;
    AgentChoice agent = AgentChoice::Claude;
    std::optional<std::string> model;
    std::optional<std::string> role;
    std::optional<std::string> tier;
    std::optional<std::string> custom_cmd;
    bool operator==(const Assign&) const = default;
};
// The fields of Assign, then how long to block for the worker's report.
struct Handoff : Assign {
    std::optional<std::uint64_t> timeout;  // seconds; no bound applied here
    bool operator==(const Handoff&) const = default;
};
struct Send {
    Uuid team_id;
    std::optional<Uuid> to;
    bool broadcast = false;
    std::string message;
    std::optional<Uuid> from;  // the runner falls back to VESK_SESSION_ID
    bool operator==(const Send&) const = default;
};
struct Inbox {
    Uuid team_id;
    std::optional<Uuid> session;  // the runner falls back to VESK_SESSION_ID
    std::optional<std::uint64_t> since;
    bool watch = false;
    bool operator==(const Inbox&) const = default;
};
struct Workers {
    Uuid team_id;
    bool json = false;
    bool operator==(const Workers&) const = default;
};
struct Roster {
    Uuid team_id;
    bool json = false;
    bool operator==(const Roster&) const = default;
};
struct Merge {
    Uuid team_id;
    std::vector<Uuid> workers;  // empty: every worker that has reported
    std::optional<std::string> target_branch;
    bool apply = false;
    bool operator==(const Merge&) const = default;
};
struct Report {
    Uuid team_id;
    bool success = false;
    bool failure = false;
    std::optional<std::string> result;
    std::optional<Uuid> session;  // the runner falls back to VESK_SESSION_ID
    bool operator==(const Report&) const = default;
};
struct Summary {
    Uuid team_id;
    std::optional<std::string> result;
    bool operator==(const Summary&) const = default;
};
struct RefreshContext {
    Uuid team_id;
    std::optional<std::string> carryover;
    bool operator==(const RefreshContext&) const = default;
};
struct Models {
    std::optional<std::string> provider;
    bool refresh = false;
    bool json = false;
    bool operator==(const Models&) const = default;
};
struct Wait {
    Uuid team_id;
    std::optional<std::vector<Uuid>> for_workers;  // absent differs from empty
    std::optional<std::uint64_t> timeout;          // seconds; no bound applied here
    std::optional<Uuid> wait_id;
    bool operator==(const Wait&) const = default;
};
struct Status {
    bool operator==(const Status&) const = default;
};
struct Mcp {
    bool operator==(const Mcp&) const = default;
};

}  // namespace cmd::team

using TeamCommands =
    std::variant<cmd::team::Ls, cmd::team::Get, cmd::team::Create, cmd::team::SpawnWorker, cmd::team::Delete,
                 cmd::team::Handoff, cmd::team::Assign, cmd::team::Send, cmd::team::Inbox, cmd::team::Workers,
                 cmd::team::Roster, cmd::team::Merge, cmd::team::Report, cmd::team::Summary,
                 cmd::team::RefreshContext, cmd::team::Models, cmd::team::Wait, cmd::team::Status, cmd::team::Mcp>;

}  // namespace vesk::cli
