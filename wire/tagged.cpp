// Field tables of the tagged wire enumerations.

#include "wire/tagged.hpp"

#include "wire/engine.hpp"

namespace vesk::wire {

// One line per variant: its name, enumeration, wire name and members.
#define VESK_WIRE_VARIANT(Type, Owner, Name, Wire, ...)            \
    template <>                                                    \
    struct Describe<Type> {                                        \
        static constexpr std::string_view name = Name;             \
        static constexpr std::string_view owner = Owner;           \
        static constexpr std::string_view wire = Wire;             \
        static constexpr auto fields = std::tuple{__VA_ARGS__};    \
    }

#define VESK_WIRE_TAGGED(Type, Tag, Name)                     \
    template <>                                               \
    struct Tagged<Type> {                                     \
        static constexpr std::string_view tag = Tag;          \
        static constexpr std::string_view name = Name;        \
    }

namespace sa = ssh_auth;
VESK_WIRE_TAGGED(SshAuthMethod, "method", "SshAuthMethod");
VESK_WIRE_VARIANT(sa::Agent, "SshAuthMethod", "Agent", "agent");
VESK_WIRE_VARIANT(sa::KeyFile, "SshAuthMethod", "KeyFile", "key_file", field<&sa::KeyFile::key_path>("key_path"),
                  field<&sa::KeyFile::passphrase_set>("passphrase_set", defaulted));
VESK_WIRE_VARIANT(sa::KeyStored, "SshAuthMethod", "KeyStored", "key_stored",
                  field<&sa::KeyStored::key_set>("key_set", defaulted),
                  field<&sa::KeyStored::passphrase_set>("passphrase_set", defaulted));
VESK_WIRE_VARIANT(sa::Password, "SshAuthMethod", "Password", "password",
                  field<&sa::Password::password_set>("password_set", defaulted));
VESK_WIRE_VARIANT(sa::SavedKey, "SshAuthMethod", "SavedKey", "saved_key",
                  field<&sa::SavedKey::credential_id>("credential_id"));
VESK_WIRE_VARIANT(sa::SavedPassword, "SshAuthMethod", "SavedPassword", "saved_password",
                  field<&sa::SavedPassword::credential_id>("credential_id"));

VESK_WIRE_TAGGED(TaskExecutor, "kind", "TaskExecutor");
VESK_WIRE_VARIANT(task_executor::Shell, "TaskExecutor", "Shell", "shell",
                  field<&task_executor::Shell::command_line>("command_line"));

namespace ts = task_schedule;
VESK_WIRE_TAGGED(TaskSchedule, "type", "TaskSchedule");
VESK_WIRE_VARIANT(ts::OneShot, "TaskSchedule", "OneShot", "one_shot");
VESK_WIRE_VARIANT(ts::Cron, "TaskSchedule", "Cron", "cron", field<&ts::Cron::expression>("expression"));
VESK_WIRE_VARIANT(ts::Interval, "TaskSchedule", "Interval", "interval", field<&ts::Interval::seconds>("seconds"));

namespace ta = team_agent;
VESK_WIRE_TAGGED(TeamAgent, "kind", "TeamAgent");
#define VESK_WIRE_TEAM_AGENT(Type, Wire)                                                   \
    VESK_WIRE_VARIANT(ta::Type, "TeamAgent", #Type, Wire,                                  \
                      field<&ta::Type::args>("args", optional_defaulted),                  \
                      field<&ta::Type::model>("model", optional_defaulted))
VESK_WIRE_TEAM_AGENT(Claude, "claude");
VESK_WIRE_TEAM_AGENT(Codex, "codex");
VESK_WIRE_TEAM_AGENT(OpenCode, "open_code");
VESK_WIRE_TEAM_AGENT(OpenRouter, "open_router");
VESK_WIRE_TEAM_AGENT(Copilot, "copilot");
VESK_WIRE_TEAM_AGENT(Llama, "llama");
#undef VESK_WIRE_TEAM_AGENT
VESK_WIRE_VARIANT(ta::Custom, "TeamAgent", "Custom", "custom", field<&ta::Custom::command>("command"),
                  field<&ta::Custom::args>("args", optional_defaulted));

namespace tk = terminal_kind;
VESK_WIRE_TAGGED(TerminalKind, "type", "TerminalKind");
VESK_WIRE_VARIANT(tk::Claude, "TerminalKind", "Claude", "claude");
VESK_WIRE_VARIANT(tk::Shell, "TerminalKind", "Shell", "shell", field<&tk::Shell::command>("command"),
                  field<&tk::Shell::args>("args", optional_defaulted));

namespace ck = client_kind;
VESK_WIRE_TAGGED(ClientKind, "kind", "ClientKind");
VESK_WIRE_VARIANT(ck::App, "ClientKind", "App", "app", field<&ck::App::platform>("platform", optional_defaulted),
                  field<&ck::App::app_version>("app_version", optional_defaulted));
VESK_WIRE_VARIANT(ck::Cli, "ClientKind", "Cli", "cli", field<&ck::Cli::platform>("platform", optional_defaulted));

namespace ds = agent_doc_scope;
VESK_WIRE_TAGGED(AgentDocScope, "kind", "AgentDocScope");
VESK_WIRE_VARIANT(ds::User, "AgentDocScope", "User", "user");
VESK_WIRE_VARIANT(ds::Project, "AgentDocScope", "Project", "project", field<&ds::Project::project_id>("project_id"));

}  // namespace vesk::wire

VESK_WIRE_DEFINE(vesk::wire::SshAuthMethod);
VESK_WIRE_DEFINE(vesk::wire::TaskExecutor);
VESK_WIRE_DEFINE(vesk::wire::TaskSchedule);
VESK_WIRE_DEFINE(vesk::wire::TeamAgent);
VESK_WIRE_DEFINE(vesk::wire::TerminalKind);
VESK_WIRE_DEFINE(vesk::wire::ClientKind);
VESK_WIRE_DEFINE(vesk::wire::AgentDocScope);
