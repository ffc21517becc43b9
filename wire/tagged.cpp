// Field tables of the tagged wire enumerations.

#include "wire/tagged.hpp"

#include "wire/engine.hpp"

namespace sa = vesk::wire::ssh_auth;
namespace ta = vesk::wire::team_agent;
namespace ts = vesk::wire::task_schedule;
namespace tk = vesk::wire::terminal_kind;
namespace ck = vesk::wire::client_kind;
namespace ds = vesk::wire::agent_doc_scope;
namespace te = vesk::wire::task_executor;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE_TAGGED(SshAuthMethod, "method", "SshAuthMethod");
VESK_WIRE_DESCRIBE_VARIANT(sa::Agent, "SshAuthMethod", "Agent", "agent");
VESK_WIRE_DESCRIBE_VARIANT(sa::KeyFile, "SshAuthMethod", "KeyFile", "key_file", field<&sa::KeyFile::key_path>("key_path"),
                  field<&sa::KeyFile::passphrase_set>("passphrase_set", defaulted));
VESK_WIRE_DESCRIBE_VARIANT(sa::KeyStored, "SshAuthMethod", "KeyStored", "key_stored",
                  field<&sa::KeyStored::key_set>("key_set", defaulted),
                  field<&sa::KeyStored::passphrase_set>("passphrase_set", defaulted));
VESK_WIRE_DESCRIBE_VARIANT(sa::Password, "SshAuthMethod", "Password", "password",
                  field<&sa::Password::password_set>("password_set", defaulted));
VESK_WIRE_DESCRIBE_VARIANT(sa::SavedKey, "SshAuthMethod", "SavedKey", "saved_key",
                  field<&sa::SavedKey::credential_id>("credential_id"));
VESK_WIRE_DESCRIBE_VARIANT(sa::SavedPassword, "SshAuthMethod", "SavedPassword", "saved_password",
                  field<&sa::SavedPassword::credential_id>("credential_id"));

VESK_WIRE_DESCRIBE_TAGGED(TaskExecutor, "kind", "TaskExecutor");
VESK_WIRE_DESCRIBE_VARIANT(te::Shell, "TaskExecutor", "Shell", "shell",
                  field<&te::Shell::command_line>("command_line"));

VESK_WIRE_DESCRIBE_TAGGED(TaskSchedule, "type", "TaskSchedule");
VESK_WIRE_DESCRIBE_VARIANT(ts::OneShot, "TaskSchedule", "OneShot", "one_shot");
VESK_WIRE_DESCRIBE_VARIANT(ts::Cron, "TaskSchedule", "Cron", "cron", field<&ts::Cron::expression>("expression"));
VESK_WIRE_DESCRIBE_VARIANT(ts::Interval, "TaskSchedule", "Interval", "interval", field<&ts::Interval::seconds>("seconds"));

VESK_WIRE_DESCRIBE_TAGGED(TeamAgent, "kind", "TeamAgent");
#define VESK_WIRE_TEAM_AGENT(Type, Wire)                                                   \
    VESK_WIRE_DESCRIBE_VARIANT(ta::Type, "TeamAgent", #Type, Wire,                                  \
                      field<&ta::Type::args>("args", optional_defaulted),                  \
                      field<&ta::Type::model>("model", optional_defaulted))
VESK_WIRE_TEAM_AGENT(Claude, "claude");
VESK_WIRE_TEAM_AGENT(Codex, "codex");
VESK_WIRE_TEAM_AGENT(OpenCode, "open_code");
VESK_WIRE_TEAM_AGENT(OpenRouter, "open_router");
VESK_WIRE_TEAM_AGENT(Copilot, "copilot");
VESK_WIRE_TEAM_AGENT(Llama, "llama");
#undef VESK_WIRE_TEAM_AGENT
VESK_WIRE_DESCRIBE_VARIANT(ta::Custom, "TeamAgent", "Custom", "custom", field<&ta::Custom::command>("command"),
                  field<&ta::Custom::args>("args", optional_defaulted));

VESK_WIRE_DESCRIBE_TAGGED(TerminalKind, "type", "TerminalKind");
VESK_WIRE_DESCRIBE_VARIANT(tk::Claude, "TerminalKind", "Claude", "claude");
VESK_WIRE_DESCRIBE_VARIANT(tk::Shell, "TerminalKind", "Shell", "shell", field<&tk::Shell::command>("command"),
                  field<&tk::Shell::args>("args", optional_defaulted));

VESK_WIRE_DESCRIBE_TAGGED(ClientKind, "kind", "ClientKind");
VESK_WIRE_DESCRIBE_VARIANT(ck::App, "ClientKind", "App", "app", field<&ck::App::platform>("platform", optional_defaulted),
                  field<&ck::App::app_version>("app_version", optional_defaulted));
VESK_WIRE_DESCRIBE_VARIANT(ck::Cli, "ClientKind", "Cli", "cli", field<&ck::Cli::platform>("platform", optional_defaulted));

VESK_WIRE_DESCRIBE_TAGGED(AgentDocScope, "kind", "AgentDocScope");
VESK_WIRE_DESCRIBE_VARIANT(ds::User, "AgentDocScope", "User", "user");
VESK_WIRE_DESCRIBE_VARIANT(ds::Project, "AgentDocScope", "Project", "project", field<&ds::Project::project_id>("project_id"));

VESK_WIRE_DEFINE(vesk::wire::SshAuthMethod);
VESK_WIRE_DEFINE(vesk::wire::TaskExecutor);
VESK_WIRE_DEFINE(vesk::wire::TaskSchedule);
VESK_WIRE_DEFINE(vesk::wire::TeamAgent);
VESK_WIRE_DEFINE(vesk::wire::TerminalKind);
VESK_WIRE_DEFINE(vesk::wire::ClientKind);
VESK_WIRE_DEFINE(vesk::wire::AgentDocScope);
