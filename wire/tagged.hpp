#pragma once
// The tagged wire enumerations: each value is an object whose tag member
// (`method`, `kind` or `type`) names the variant, beside the variant's own
// members. In C++ each is a std::variant of one struct per variant, in
// declaration order; the field tables are in wire/tagged.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wire/codec.hpp"

namespace vesk::wire {

namespace ssh_auth {
struct Agent {
    bool operator==(const Agent&) const = default;
};
struct KeyFile {
    std::string key_path;
    bool passphrase_set = false;
    bool operator==(const KeyFile&) const = default;
};
struct KeyStored {
    bool key_set = false;
    bool passphrase_set = false;
    bool operator==(const KeyStored&) const = default;
};
struct Password {
    bool password_set = false;
    bool operator==(const Password&) const = default;
};
struct SavedKey {
    Uuid credential_id;
    bool operator==(const SavedKey&) const = default;
};
struct SavedPassword {
    Uuid credential_id;
    bool operator==(const SavedPassword&) const = default;
};
}  // namespace ssh_auth
// Tag `method`.
using SshAuthMethod = std::variant<ssh_auth::Agent, ssh_auth::KeyFile, ssh_auth::KeyStored, ssh_auth::Password,
                                   ssh_auth::SavedKey, ssh_auth::SavedPassword>;

namespace task_executor {
struct Shell {
    std::string command_line;
    bool operator==(const Shell&) const = default;
};
}  // namespace task_executor
// Tag `kind`.
using TaskExecutor = std::variant<task_executor::Shell>;

namespace task_schedule {
struct OneShot {
    bool operator==(const OneShot&) const = default;
};
struct Cron {
    std::string expression;
    bool operator==(const Cron&) const = default;
};
struct Interval {
    std::uint64_t seconds = 0;
    bool operator==(const Interval&) const = default;
};
}  // namespace task_schedule
// Tag `type`.
using TaskSchedule = std::variant<task_schedule::OneShot, task_schedule::Cron, task_schedule::Interval>;

namespace team_agent {
// The built-in agents share their two members.
#define VESK_WIRE_TEAM_AGENT(Name)                         \
    struct Name {                                          \
        std::optional<std::vector<std::string>> args;      \
        std::optional<std::string> model;                  \
        bool operator==(const Name&) const = default;      \
    }
VESK_WIRE_TEAM_AGENT(Claude);
VESK_WIRE_TEAM_AGENT(Codex);
VESK_WIRE_TEAM_AGENT(OpenCode);
VESK_WIRE_TEAM_AGENT(OpenRouter);
VESK_WIRE_TEAM_AGENT(Copilot);
VESK_WIRE_TEAM_AGENT(Llama);
#undef VESK_WIRE_TEAM_AGENT
struct Custom {
    std::string command;
    std::optional<std::vector<std::string>> args;
    bool operator==(const Custom&) const = default;
};
}  // namespace team_agent
// Tag `kind`.
using TeamAgent = std::variant<team_agent::Claude, team_agent::Codex, team_agent::OpenCode, team_agent::OpenRouter,
                               team_agent::Copilot, team_agent::Llama, team_agent::Custom>;

namespace terminal_kind {
struct Claude {
    bool operator==(const Claude&) const = default;
};
struct Shell {
    std::string command;
    std::optional<std::vector<std::string>> args;
    bool operator==(const Shell&) const = default;
};
}  // namespace terminal_kind
// Tag `type`.
using TerminalKind = std::variant<terminal_kind::Claude, terminal_kind::Shell>;

namespace client_kind {
struct App {
    std::optional<std::string> platform;
    std::optional<std::string> app_version;
    bool operator==(const App&) const = default;
};
struct Cli {
    std::optional<std::string> platform;
    bool operator==(const Cli&) const = default;
};
}  // namespace client_kind
// Tag `kind`.
using ClientKind = std::variant<client_kind::App, client_kind::Cli>;

namespace agent_doc_scope {
struct User {
    bool operator==(const User&) const = default;
};
struct Project {
    Uuid project_id;
    bool operator==(const Project&) const = default;
};
}  // namespace agent_doc_scope
// Tag `kind`.
using AgentDocScope = std::variant<agent_doc_scope::User, agent_doc_scope::Project>;

// The platform this program names in its client kind.
inline constexpr std::string_view client_platform = "linux-x64";

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::SshAuthMethod);
VESK_WIRE_DECLARE(vesk::wire::TaskExecutor);
VESK_WIRE_DECLARE(vesk::wire::TaskSchedule);
VESK_WIRE_DECLARE(vesk::wire::TeamAgent);
VESK_WIRE_DECLARE(vesk::wire::TerminalKind);
VESK_WIRE_DECLARE(vesk::wire::ClientKind);
VESK_WIRE_DECLARE(vesk::wire::AgentDocScope);
