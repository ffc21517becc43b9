// The command line as a table: words and environment in, the command value
// or the way the run ends (status, what standard output and error say) out.

#include <map>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tree/cli.hpp"

namespace vesk::cli {
namespace {

const std::string id_text = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string id2_text = "a1a2a3a4-b1b2-c1c2-d1d2-d3d4d5d6d7d8";
const std::string id3_text = "00000000-0000-0000-0000-00000000000c";
const Uuid id = *Uuid::parse(id_text);
const Uuid id2 = *Uuid::parse(id2_text);
const Uuid id3 = *Uuid::parse(id3_text);

// How a run ends inside the parse.
struct Ends {
    int status;
    std::string err_has;          // empty: standard error stays empty
    std::string out_has;          // empty: standard output stays empty
    std::string out_lacks = {};   // a text that must not be on standard output
};

Ends usage(std::string reason) { return {2, std::move(reason), ""}; }
Ends prints(std::string text, std::string lacks = {}) { return {0, "", std::move(text), std::move(lacks)}; }
Ends help_as_error(std::string text) { return {2, std::move(text), ""}; }

Cli value(Commands command) { return Cli{.command = std::move(command)}; }

struct Case {
    std::string name;
    std::vector<std::string> words;
    std::map<std::string, std::string> env;
    std::variant<Cli, Ends> expect;
};

// Test names in CTest show the case's own name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

args::EnvFn env_of(const std::map<std::string, std::string>& vars) {
    return [vars](const std::string& name) -> std::optional<std::string> {
        auto found = vars.find(name);
        if (found == vars.end()) return std::nullopt;
        return found->second;
    };
}

const cmd::team::Create team_create_defaults{.name = "alpha", .working_dir = ".", .agent = AgentChoice::Claude};

std::vector<Case> cases() {
    using namespace cmd;
    return {
        // Root and connection options.
        {"ls alone", {"ls"}, {}, value(Ls{})},
        {"root option before the word", {"--host", "h", "ls"}, {}, Cli{.host = "h", .command = Ls{}}},
        {"root option after the word", {"ls", "--host", "h"}, {}, usage("unexpected argument '--host' found")},
        {"equals form", {"--host=h", "--port=80", "ls"}, {}, Cli{.host = "h", .port = 80, .command = Ls{}}},
        {"host from the environment", {"ls"}, {{"TORMIL_HOST", "envhost"}}, Cli{.host = "envhost", .command = Ls{}}},
        {"command line wins over environment", {"--host", "h", "ls"}, {{"TORMIL_HOST", "envhost"}},
         Cli{.host = "h", .command = Ls{}}},
        {"port from the environment", {"ls"}, {{"TORMIL_PORT", "9000"}}, Cli{.port = 9000, .command = Ls{}}},
        {"port option wins", {"--port", "9001", "ls"}, {{"TORMIL_PORT", "9000"}}, Cli{.port = 9001, .command = Ls{}}},
        {"bad port from the environment", {"ls"}, {{"TORMIL_PORT", "abc"}},
         usage("invalid value 'abc' for '--port <PORT>': invalid digit found in string")},
        {"port 65535", {"--port", "65535", "ls"}, {}, Cli{.port = 65535, .command = Ls{}}},
        {"port 0", {"--port", "0", "ls"}, {}, Cli{.port = 0, .command = Ls{}}},
        {"port 65536", {"--port", "65536", "ls"}, {},
         usage("invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535")},
        {"port -1", {"--port", "-1", "ls"}, {}, usage("-1 is not in 0..=65535")},
        {"port =-1", {"--port=-1", "ls"}, {}, usage("-1 is not in 0..=65535")},
        {"port +80", {"--port", "+80", "ls"}, {}, Cli{.port = 80, .command = Ls{}}},
        {"port 0x50", {"--port", "0x50", "ls"}, {}, usage("invalid digit found in string")},
        {"port with a space", {"--port", " 80", "ls"}, {}, usage("invalid digit found in string")},
        {"port empty", {"--port=", "ls"}, {}, usage("cannot parse integer from empty string")},
        {"port past i64", {"--port", "99999999999999999999", "ls"}, {},
         usage("number too large to fit in target type")},
        {"port below i64", {"--port=-99999999999999999999", "ls"}, {},
         usage("number too small to fit in target type")},
        {"nodes repeated and split", {"--nodes", "a:1,b:2", "--nodes", "c:3", "ls"}, {},
         Cli{.nodes = std::vector<std::string>{"a:1", "b:2", "c:3"}, .command = Ls{}}},
        {"nodes from the environment", {"ls"}, {{"TORMIL_NODES", "a:1,b:2"}},
         Cli{.nodes = std::vector<std::string>{"a:1", "b:2"}, .command = Ls{}}},
        {"tls true from the environment", {"ls"}, {{"TORMIL_TLS", "true"}}, Cli{.tls = true, .command = Ls{}}},
        {"tls false from the environment", {"ls"}, {{"TORMIL_TLS", "false"}}, value(Ls{})},
        {"tls 1 from the environment", {"ls"}, {{"TORMIL_TLS", "1"}},
         usage("invalid value '1' for '--tls'\n  [possible values: true, false]")},
        {"tls flag", {"--tls", "ls"}, {}, Cli{.tls = true, .command = Ls{}}},
        {"tls with a value", {"--tls=yes", "ls"}, {}, usage("unexpected value 'yes' for '--tls' found")},
        {"tls twice", {"--tls", "--tls", "ls"}, {}, usage("the argument '--tls' cannot be used multiple times")},
        {"host twice", {"--host", "a", "--host", "b", "ls"}, {},
         usage("the argument '--host <HOST>' cannot be used multiple times")},
        {"token and profile", {"--token", "t", "--profile", "work", "ls"}, {},
         Cli{.token = "t", .profile = "work", .command = Ls{}}},
        {"option without its value", {"--host"}, {},
         usage("a value is required for '--host <HOST>' but none was supplied")},
        {"options but no subcommand", {"--host", "h"}, {}, usage("a subcommand is required but one was not provided")},
        {"no words at all", {}, {{"TORMIL_HOST", "h"}}, help_as_error("Usage: vesk [OPTIONS] <COMMAND>")},
        {"version", {"--version"}, {}, prints("vesk 1.14.2\n")},
        {"version short", {"-V"}, {}, prints("vesk 1.14.2\n")},
        {"version after a subcommand", {"ls", "--version"}, {}, usage("unexpected argument '--version' found")},
        {"version subcommand has no version option", {"version", "--version"}, {},
         usage("unexpected argument '--version' found")},
        {"unknown word", {"lss"}, {}, usage("unrecognized subcommand 'lss'\n\n  tip: a similar subcommand exists: 'ls'")},

        // Help.
        {"short help", {"adopt", "-h"}, {},
         prints("Adopt an already-running Claude Code process into the daemon\n", "If --pid is not provided")},
        {"long help", {"adopt", "--help"}, {},
         prints("Adopt an already-running Claude Code process into the daemon.\n\nIf --pid is not provided")},
        {"help subcommand", {"help", "send"}, {}, prints("Usage: vesk send [OPTIONS] <SESSION> <PROMPT>")},
        {"help of a nested subcommand", {"help", "team", "create"}, {}, prints("Human-readable team name")},
        {"help inside a group", {"team", "help", "create"}, {}, prints("Human-readable team name")},
        {"help alone", {"help"}, {}, prints("Vesk CLI client\n\nUsage: vesk [OPTIONS] <COMMAND>")},
        {"help through a hidden alias", {"profile", "help", "rm"}, {}, prints("Profile name to remove")},
        {"help of an unknown word", {"help", "nosuch"}, {}, usage("unrecognized subcommand 'nosuch'")},
        {"help lists no hidden alias", {"profile", "--help"}, {}, prints("  list ", "  ls ")},
        {"help never shows a hidden variable value", {"--help"}, {{"TORMIL_TOKEN", "secret-token"}},
         prints("[env: TORMIL_TOKEN]", "secret-token")},
        {"help shows a plain variable value", {"--help"}, {{"TORMIL_HOST", "box"}}, prints("[env: TORMIL_HOST=box]")},
        {"update help hides the update token", {"update", "--help"}, {{"TORMIL_UPDATE_TOKEN", "secret-token"}},
         prints("[env: TORMIL_UPDATE_TOKEN]", "secret-token")},
        {"group alone: team", {"team"}, {}, help_as_error("Usage: vesk team <COMMAND>")},
        {"group alone: daemon", {"daemon"}, {}, help_as_error("Usage: vesk daemon <COMMAND>")},
        {"group alone: chat", {"chat"}, {}, help_as_error("  mcp ")},
        {"group alone: logs", {"logs"}, {}, help_as_error("Usage: vesk logs <COMMAND>")},
        {"group alone: clients", {"clients"}, {}, help_as_error("Usage: vesk clients <COMMAND>")},
        {"group alone: internal", {"internal"}, {}, help_as_error("  notify-state ")},
        {"group alone: project", {"project"}, {}, help_as_error("Usage: vesk project <COMMAND>")},
        {"group alone: task", {"task"}, {}, help_as_error("  move-abort ")},
        {"group alone: file", {"file"}, {}, help_as_error("Usage: vesk file <COMMAND>")},
        {"group alone: git", {"git"}, {}, help_as_error("Usage: vesk git <COMMAND>")},
        {"group alone: profile", {"profile"}, {}, help_as_error("Usage: vesk profile <COMMAND>")},

        // Session and process subcommands.
        {"new defaults", {"new"}, {}, value(New{.dir = "."})},
        {"new with options", {"new", "-d", "/tmp", "--name", "build"}, {}, value(New{.dir = "/tmp", .name = "build"})},
        {"new with attached short value", {"new", "-d/tmp"}, {}, value(New{.dir = "/tmp"})},
        {"send one prompt", {"send", id_text, "hello world"}, {}, value(Send{.session = id, .prompt = "hello world"})},
        {"send two words", {"send", id_text, "hello", "world"}, {}, usage("unexpected argument 'world' found")},
        {"send flag first", {"send", "--detach", id_text, "hi"}, {},
         value(Send{.session = id, .prompt = "hi", .detach = true})},
        {"send flag last", {"send", id_text, "hi", "--detach"}, {},
         value(Send{.session = id, .prompt = "hi", .detach = true})},
        {"send prompt after --", {"send", id_text, "--", "-x"}, {}, value(Send{.session = id, .prompt = "-x"})},
        {"send prompt like an option", {"send", id_text, "--verbose"}, {},
         usage("unexpected argument '--verbose' found")},
        {"attach braced", {"attach", "{" + id_text + "}"}, {}, value(Attach{.session = id})},
        {"attach urn", {"attach", "urn:uuid:" + id_text}, {}, value(Attach{.session = id})},
        {"attach simple upper case", {"attach", "67E5504410B1426F9247BB680E5FE0C8"}, {}, value(Attach{.session = id})},
        {"attach urn prefix upper case", {"attach", "URN:UUID:" + id_text}, {}, usage("invalid value 'URN:UUID:")},
        {"attach 35 characters", {"attach", id_text.substr(0, 35)}, {},
         usage("for '<SESSION>': invalid group length in group 4: expected 12, found 11")},
        {"attach bad character", {"attach", "zz"}, {},
         usage("invalid value 'zz' for '<SESSION>': invalid character: expected an optional prefix of `urn:uuid:` "
               "followed by [0-9a-fA-F-], found `z` at 1")},
        {"attach not UTF-8", {"attach", "\xff"}, {}, usage("invalid UTF-8 was detected in one or more arguments")},
        {"attach group count", {"attach", "a-b-c"}, {}, usage("invalid group count: expected 5, found 3")},
        {"attach short", {"attach", "0123"}, {}, usage("invalid length: expected length 32 for simple format, found 4")},
        {"kill without session", {"kill"}, {},
         usage("the following required arguments were not provided:\n  <SESSION>")},
        {"adopt alone", {"adopt"}, {}, value(Adopt{})},
        {"adopt pid 0", {"adopt", "-p", "0"}, {}, value(Adopt{.pid = 0u})},
        {"adopt largest pid", {"adopt", "--pid", "4294967295"}, {}, value(Adopt{.pid = 4294967295u})},
        {"adopt pid too large", {"adopt", "-p", "4294967296"}, {}, usage("4294967296 is not in 0..=4294967295")},
        {"adopt pid twice", {"adopt", "-p", "1", "--pid", "2"}, {}, usage("cannot be used multiple times")},
        {"install alone", {"install"}, {}, value(Install{})},
        {"install for the desktop app", {"install", "--non-interactive", "--json"}, {},
         value(Install{.non_interactive = true, .json = true})},
        {"install port and bind", {"install", "--port", "9179", "--bind", "127.0.0.1"}, {},
         value(Install{.port = 9179, .bind = "127.0.0.1"})},
        {"install port too large", {"install", "--port", "70000"}, {}, usage("70000 is not in 0..=65535")},
        {"install secret without value", {"install", "--user-secret"}, {},
         usage("a value is required for '--user-secret <USER_SECRET>' but none was supplied")},
        {"install positional", {"install", "x"}, {}, usage("unexpected argument 'x' found")},

        // Node, update and daemon subcommands.
        {"rename-node keeps text", {"rename-node", "node-7", "lab"}, {},
         value(RenameNode{.node_id = "node-7", .name = "lab"})},
        {"rename-node one word", {"rename-node", "node-7"}, {},
         usage("the following required arguments were not provided:\n  <NAME>")},
        {"update any channel", {"update", "--channel", "nightly"}, {}, value(Update{.channel = "nightly"})},
        {"update token from the environment", {"update"}, {{"TORMIL_UPDATE_TOKEN", "tok"}},
         value(Update{.remote_token = "tok"})},
        {"update token option wins", {"update", "--remote-token", "cli"}, {{"TORMIL_UPDATE_TOKEN", "tok"}},
         value(Update{.remote_token = "cli"})},
        {"update-node alone", {"update-node"}, {}, value(UpdateNode{})},
        {"hidden alias update-daemon", {"update-daemon", "--refresh-artifacts"}, {},
         value(UpdateNode{{}, true})},
        {"daemon status", {"daemon", "status"}, {}, value(Daemon{cmd::daemon::Status{}})},
        {"daemon get-token", {"daemon", "get-token"}, {}, value(Daemon{cmd::daemon::GetToken{}})},
        {"cert restart", {"cert", "--restart"}, {}, value(Cert{.restart = true})},
        {"cert config path", {"cert", "--config", "/etc/vesk/config.toml"}, {},
         value(Cert{.config = std::filesystem::path("/etc/vesk/config.toml")})},

        // Terminal, tag, export, logs, clients, chat.
        {"open defaults", {"open"}, {}, value(Open{.dir = "."})},
        {"open short forms", {"open", "-d", "w", "-s", "zsh"}, {}, value(Open{.dir = "w", .shell = "zsh"})},
        {"tag clears", {"tag", id_text}, {}, value(Tag{.session = id})},
        {"tag in order", {"tag", id_text, "a", "b", "c"}, {}, value(Tag{.session = id, .tags = {"a", "b", "c"}})},
        {"export default format", {"export", id_text}, {}, value(Export{.session = id, .format = "text"})},
        {"export json", {"export", id_text, "--format", "json"}, {}, value(Export{.session = id, .format = "json"})},
        {"export xml", {"export", id_text, "--format", "xml"}, {},
         usage("invalid value 'xml' for '--format <FORMAT>'\n  [possible values: text, json]")},
        {"export JSON suggests json", {"export", id_text, "--format", "jso"}, {},
         usage("tip: a similar value exists: 'json'")},
        {"export upper case", {"export", id_text, "--format", "JSON"}, {}, usage("invalid value 'JSON'")},
        {"logs daemon default", {"logs", "daemon"}, {}, value(Logs{cmd::logs::Daemon{.lines = 500}})},
        {"logs daemon node text", {"logs", "daemon", "--node", "any", "--lines", "0"}, {},
         value(Logs{cmd::logs::Daemon{.lines = 0, .node = "any"}})},
        {"logs app default", {"logs", "app", "--client", "c"}, {},
         value(Logs{cmd::logs::App{.client = "c", .lines = 500}})},
        {"logs frontend default", {"logs", "frontend", "--client", "c"}, {},
         value(Logs{cmd::logs::Frontend{.client = "c", .lines = 1500}})},
        {"logs app without client", {"logs", "app"}, {},
         usage("the following required arguments were not provided:\n  --client <CLIENT>")},
        {"logs lines -1", {"logs", "daemon", "--lines", "-1"}, {}, usage("-1 is not in 0..=4294967295")},
        {"logs lines too large", {"logs", "daemon", "--lines", "4294967296"}, {},
         usage("4294967296 is not in 0..=4294967295")},
        {"clients ls", {"clients", "ls"}, {}, value(Clients{cmd::clients::Ls{}})},
        {"chat mcp", {"chat", "mcp"}, {}, value(Chat{cmd::chat::Mcp{}})},
        {"chat other", {"chat", "serve"}, {}, usage("unrecognized subcommand 'serve'")},

        // Internal hooks.
        {"internal stop alone", {"internal", "stop"}, {{"VESK_SESSION_ID", id_text}},
         value(Internal{cmd::internal::Stop{}})},
        {"internal stop full", {"internal", "stop", "--team-id", id_text, "--session-id", id2_text, "--transcript", "t.jsonl", "--failure"}, {},
         value(Internal{cmd::internal::Stop{.team_id = id, .session_id = id2, .transcript = std::filesystem::path("t.jsonl"), .failure = true}})},
        {"internal transcript path need not be UTF-8", {"internal", "stop", "--transcript", "\xff.jsonl"}, {},
         value(Internal{cmd::internal::Stop{.transcript = std::filesystem::path("\xff.jsonl")}})},
        {"internal waiting and idle", {"internal", "notify-state", "--waiting", "--idle"}, {},
         usage("the argument '--waiting' cannot be used with '--idle'")},
        {"internal idle and waiting", {"internal", "notify-state", "--idle", "--waiting"}, {},
         usage("the argument '--idle' cannot be used with '--waiting'")},
        {"internal notify-state alone", {"internal", "notify-state"}, {}, value(Internal{cmd::internal::NotifyState{}})},
        {"internal empty name", {"internal", "name-session", "--name", ""}, {},
         value(Internal{cmd::internal::NameSession{.name = ""}})},
        {"internal name missing", {"internal", "name-session"}, {}, usage("  --name <NAME>")},
        {"internal flag with value", {"internal", "stop", "--failure=yes"}, {},
         usage("unexpected value 'yes' for '--failure' found")},
        {"internal empty transcript", {"internal", "stop", "--transcript", ""}, {},
         usage("a value is required for '--transcript <TRANSCRIPT>' but none was supplied")},
        {"internal bad session id", {"internal", "stop", "--session-id", "nope"}, {},
         usage("invalid value 'nope' for '--session-id <SESSION_ID>'")},

        // Profiles.
        {"profile hidden alias ls", {"profile", "ls"}, {}, value(Profile{cmd::profile::List{}})},
        {"profile hidden alias rm", {"profile", "rm", "work"}, {}, value(Profile{cmd::profile::Remove{.name = "work"}})},
        {"profile show alone", {"profile", "show"}, {}, value(Profile{cmd::profile::Show{}})},
        {"profile add ignores root variables", {"profile", "add", "office"}, {{"TORMIL_HOST", "x"}, {"TORMIL_TLS", "true"}},
         Cli{.host = "x", .tls = true, .command = Profile{cmd::profile::Add{.name = "office"}}}},
        {"profile add root host stays root", {"--host", "h", "profile", "add", "office"}, {},
         Cli{.host = "h", .command = Profile{cmd::profile::Add{.name = "office"}}}},
        {"profile add full", {"profile", "add", "o", "--host", "a", "--port", "1", "--token", "t", "--tls", "--nodes", "a:1,b:2", "--nodes", "c:3"}, {},
         value(Profile{cmd::profile::Add{.name = "o", .host = "a", .port = 1, .token = "t", .tls = true,
                                         .nodes = std::vector<std::string>{"a:1", "b:2", "c:3"}}})},
        {"profile add tls value", {"profile", "add", "o", "--tls=true"}, {}, usage("unexpected value 'true'")},
        {"profile add without name", {"profile", "add"}, {}, usage("  <NAME>")},
        {"profile add name option", {"profile", "add", "--name", "x"}, {}, usage("unexpected argument '--name' found")},
        {"profile use without name", {"profile", "use"}, {}, usage("  <NAME>")},

        // Team.
        {"team ls", {"team", "ls"}, {}, value(Team{cmd::team::Ls{}})},
        {"team ls json", {"team", "ls", "--json"}, {}, value(Team{cmd::team::Ls{.json = true}})},
        {"team ls json value", {"team", "ls", "--json=true"}, {}, usage("unexpected value 'true' for '--json' found")},
        {"team get", {"team", "get", id_text}, {}, value(Team{cmd::team::Get{.team_id = id}})},
        {"team get braced", {"team", "get", "{" + id_text + "}"}, {}, value(Team{cmd::team::Get{.team_id = id}})},
        {"team get without id", {"team", "get"}, {{"VESK_TEAM_ID", id_text}}, usage("  <TEAM_ID>")},
        {"team get bad id", {"team", "get", "not-a-uuid"}, {}, usage("invalid value 'not-a-uuid' for '<TEAM_ID>'")},
        {"team create defaults", {"team", "create", "-n", "alpha"}, {}, value(Team{team_create_defaults})},
        {"team create without name", {"team", "create"}, {}, usage("  --name <NAME>")},
        {"team create custom without command", {"team", "create", "-n", "alpha", "--agent", "custom"}, {},
         usage("the following required arguments were not provided:\n  --custom-cmd <CUSTOM_CMD>")},
        {"team create custom with command", {"team", "create", "-n", "alpha", "--agent", "custom", "--custom-cmd", "/opt/bin/agent"}, {},
         value(Team{cmd::team::Create{.name = "alpha", .working_dir = ".", .agent = AgentChoice::Custom, .custom_cmd = "/opt/bin/agent"}})},
        {"team create command without custom", {"team", "create", "-n", "alpha", "--custom-cmd", "/opt/bin/agent"}, {},
         value(Team{cmd::team::Create{.name = "alpha", .working_dir = ".", .custom_cmd = "/opt/bin/agent"}})},
        {"team create args in order", {"team", "create", "-n", "alpha", "--arg", "one", "--arg", "two"}, {},
         value(Team{cmd::team::Create{.name = "alpha", .working_dir = ".", .args = {"one", "two"}}})},
        {"team create arg like an option", {"team", "create", "-n", "alpha", "--arg", "--verbose"}, {},
         usage("a value is required for '--arg <ARG>' but none was supplied")},
        {"team create arg with equals", {"team", "create", "-n", "alpha", "--arg=--verbose"}, {},
         value(Team{cmd::team::Create{.name = "alpha", .working_dir = ".", .args = {"--verbose"}}})},
        {"team create permission mode", {"team", "create", "-n", "alpha", "--permission-mode", "plan"}, {},
         value(Team{cmd::team::Create{.name = "alpha", .working_dir = ".", .permission_mode = "plan"}})},
        {"team create permission mode case", {"team", "create", "-n", "alpha", "--permission-mode", "Plan"}, {},
         usage("[possible values: bypass, accept_edits, plan]")},
        {"team create headless excludes nothing", {"team", "create", "-n", "a", "--headless", "--agent", "codex", "--working-dir", "/srv/work"}, {},
         value(Team{cmd::team::Create{.name = "a", .working_dir = "/srv/work", .agent = AgentChoice::Codex, .headless = true}})},
        {"team create node", {"team", "create", "-n", "a", "--node", id_text, "--project-id", id2_text}, {},
         value(Team{cmd::team::Create{.name = "a", .working_dir = ".", .project_id = id2, .node_id = id}})},
        {"team create node-id refused", {"team", "create", "-n", "a", "--node-id", id_text}, {},
         usage("unexpected argument '--node-id' found")},
        {"team agent opencode", {"team", "spawn-worker", id_text, "--agent", "opencode"}, {},
         value(Team{cmd::team::SpawnWorker{.team_id = id, .working_dir = ".", .agent = AgentChoice::OpenCode}})},
        {"team agent case", {"team", "spawn-worker", id_text, "--agent", "Claude"}, {},
         usage("invalid value 'Claude' for '--agent <AGENT>'\n  [possible values: claude, codex, opencode, openrouter, copilot, llama, custom]")},
        {"team agent wire word", {"team", "spawn-worker", id_text, "--agent", "open_code"}, {}, usage("invalid value 'open_code'")},
        {"team agent empty", {"team", "spawn-worker", id_text, "--agent", ""}, {}, usage("invalid value '' for '--agent <AGENT>'")},
        {"team spawn-worker no short name", {"team", "spawn-worker", id_text, "-n", "x"}, {}, usage("unexpected argument '-n' found")},
        {"team delete extra", {"team", "delete", id_text, "extra"}, {}, usage("unexpected argument 'extra' found")},
        {"team handoff", {"team", "handoff", id_text, "--prompt", "build", "--timeout", "1000"}, {},
         value(Team{cmd::team::Handoff{{.team_id = id, .prompt = "build"}, 1000u}})},
        {"team handoff defaults", {"team", "handoff", id_text, "--prompt", "build"}, {},
         value(Team{cmd::team::Handoff{{.team_id = id, .prompt = "build", .agent = AgentChoice::Claude}, std::nullopt}})},
        {"team handoff without prompt", {"team", "handoff", id_text}, {}, usage("  --prompt <PROMPT>")},
        {"team handoff timeout negative", {"team", "handoff", id_text, "--prompt", "b", "--timeout", "-5"}, {},
         usage("invalid value '-5' for '--timeout <TIMEOUT>': invalid digit found in string")},
        {"team handoff timeout fraction", {"team", "handoff", id_text, "--prompt", "b", "--timeout", "1.5"}, {},
         usage("invalid digit found in string")},
        {"team handoff has no arg", {"team", "handoff", id_text, "--prompt", "b", "--arg", "x"}, {},
         usage("unexpected argument '--arg' found")},
        {"team assign custom", {"team", "assign", id_text, "--prompt", "p", "--agent", "custom"}, {},
         usage("  --custom-cmd <CUSTOM_CMD>")},
        {"team assign other agent keeps command", {"team", "assign", id_text, "--prompt", "p", "--agent", "codex", "--custom-cmd", "c"}, {},
         value(Team{cmd::team::Assign{.team_id = id, .prompt = "p", .agent = AgentChoice::Codex, .custom_cmd = "c"}})},
        {"team send defaults", {"team", "send", id_text, "--message", "m"}, {},
         value(Team{cmd::team::Send{.team_id = id, .message = "m"}})},
        {"team send to and broadcast", {"team", "send", id_text, "--message", "m", "--to", id2_text, "--broadcast"}, {},
         usage("the argument '--to <TO>' cannot be used with '--broadcast'")},
        {"team inbox largest since", {"team", "inbox", id_text, "--since", "18446744073709551615"}, {},
         value(Team{cmd::team::Inbox{.team_id = id, .since = 18446744073709551615u}})},
        {"team inbox since too large", {"team", "inbox", id_text, "--since", "18446744073709551616"}, {},
         usage("number too large to fit in target type")},
        {"team inbox since negative", {"team", "inbox", id_text, "--since", "-1"}, {}, usage("invalid digit found in string")},
        {"team merge no workers", {"team", "merge", id_text}, {}, value(Team{cmd::team::Merge{.team_id = id}})},
        {"team merge workers in order", {"team", "merge", id_text, "--worker", id2_text, "--worker", id3_text}, {},
         value(Team{cmd::team::Merge{.team_id = id, .workers = {id2, id3}}})},
        {"team merge joined workers", {"team", "merge", id_text, "--worker", id2_text + "," + id3_text}, {},
         usage("for '--worker <SESSION_ID>'")},
        {"team wait lists", {"team", "wait", id_text, "--for", id2_text + "," + id3_text, "--for", id_text}, {},
         value(Team{cmd::team::Wait{.team_id = id, .for_workers = std::vector<Uuid>{id2, id3, id}}})},
        {"team wait absent list", {"team", "wait", id_text, "--timeout", "301"}, {},
         value(Team{cmd::team::Wait{.team_id = id, .timeout = 301u}})},
        {"team report both", {"team", "report", id_text, "--success", "--failure"}, {},
         usage("the argument '--success' cannot be used with '--failure'")},
        {"team report neither", {"team", "report", id_text}, {}, value(Team{cmd::team::Report{.team_id = id}})},
        {"team models positional", {"team", "models", "claude"}, {}, usage("unexpected argument 'claude' found")},
        {"team status", {"team", "status"}, {}, value(Team{cmd::team::Status{}})},
        {"team mcp", {"team", "mcp"}, {}, value(Team{cmd::team::Mcp{}})},

        // File, git, task, project.
        {"file ls root", {"file", "ls", id_text}, {}, value(File{cmd::file::Ls{.project_id = id, .path = ""}})},
        {"file ls path", {"file", "ls", id_text, "src"}, {}, value(File{cmd::file::Ls{.project_id = id, .path = "src"}})},
        {"file write force first", {"file", "write", "--force", id_text, "a"}, {},
         value(File{cmd::file::Write{.project_id = id, .path = "a", .force = true}})},
        {"file write force between", {"file", "write", id_text, "--force", "a"}, {},
         value(File{cmd::file::Write{.project_id = id, .path = "a", .force = true}})},
        {"file mv one path", {"file", "mv", id_text, "a"}, {}, usage("  <TO>")},
        {"file rm no recursion flag", {"file", "rm", id_text, "d", "-r"}, {}, usage("unexpected argument '-r' found")},
        {"git stage paths", {"git", "stage", id_text, "a.txt", "docs/b.txt"}, {},
         value(Git{cmd::git::Stage{.project_id = id, .paths = {"a.txt", "docs/b.txt"}}})},
        {"git stage no path", {"git", "stage", id_text}, {}, usage("  <PATH>...")},
        {"git commit short", {"git", "commit", id_text, "-m", ""}, {},
         value(Git{cmd::git::Commit{.project_id = id, .message = ""}})},
        {"git commit message positional", {"git", "commit", id_text, "msg"}, {}, usage("unexpected argument 'msg' found")},
        {"git diff cached", {"git", "diff", id_text, "notes.txt", "--cached"}, {},
         value(Git{cmd::git::Diff{.project_id = id, .path = "notes.txt", .cached = true}})},
        {"git diff no short cached", {"git", "diff", id_text, "x", "-c"}, {}, usage("unexpected argument '-c' found")},
        {"git push extra", {"git", "push", id_text, "x"}, {}, usage("unexpected argument 'x' found")},
        {"task new defaults", {"task", "new", "--cmd", "echo hi"}, {},
         value(Task{cmd::task::New{.cmd = "echo hi", .dir = ".", .schedule = "once"}})},
        {"task new cron kept", {"task", "new", "-c", "x", "-s", "cron:0_*_*_*_*"}, {},
         value(Task{cmd::task::New{.cmd = "x", .dir = ".", .schedule = "cron:0_*_*_*_*"}})},
        {"task move-abort partial", {"task", "move-abort", "--operation-id", id_text}, {},
         usage("  --from-node <NODE_ID>\n  --to-node <NODE_ID>")},
        {"task move", {"task", "move", id_text, "--from-node", id2_text, "--to-node", id3_text, "--working-dir", "/w"}, {},
         value(Task{cmd::task::Move{.task_id = id, .from_node = id2, .to_node = id3, .working_dir = "/w"}})},
        {"task get bad id", {"task", "get", "abc"}, {}, usage("for '<TASK_ID>'")},
        {"task no -n", {"task", "ls", "-n", id_text}, {}, usage("unexpected argument '-n' found")},
        {"project new", {"project", "new", "-n", "api", "-d", "src"}, {},
         value(Project{cmd::project::New{.name = "api", .dir = "src"}})},
        {"project new without dir", {"project", "new", "--name", "x"}, {}, usage("  --dir <DIR>")},
        {"project new name twice", {"project", "new", "-n", "a", "-n", "b", "-d", "x"}, {},
         usage("the argument '--name <NAME>' cannot be used multiple times")},
        {"project update empty clears", {"project", "update", id_text, "--description", "", "--node", ""}, {},
         value(Project{cmd::project::Update{.project_id = id, .description = "", .node = ""}})},
        {"project update no -n", {"project", "update", id_text, "-n", "x"}, {}, usage("unexpected argument '-n' found")},
        {"project get simple form", {"project", "get", "67e5504410b1426f9247bb680e5fe0c8"}, {},
         value(Project{cmd::project::Get{.project_id = id}})},
    };
}

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, ParsesToTheExpectedOutcome) {
    const Case& c = GetParam();
    auto outcome = parse_cli(c.words, env_of(c.env));
    if (const auto* want = std::get_if<Cli>(&c.expect)) {
        const auto* exit = std::get_if<args::Exit>(&outcome);
        ASSERT_EQ(exit, nullptr) << "status " << exit->status << "\n" << exit->err << exit->out;
        EXPECT_TRUE(std::get<Cli>(outcome) == *want);
        return;
    }
    const auto& want = std::get<Ends>(c.expect);
    const auto* exit = std::get_if<args::Exit>(&outcome);
    ASSERT_NE(exit, nullptr) << "parsed, but should have ended the run";
    EXPECT_EQ(exit->status, want.status) << exit->err;
    if (want.err_has.empty()) {
        EXPECT_EQ(exit->err, "");
    } else {
        EXPECT_NE(exit->err.find(want.err_has), std::string::npos) << exit->err;
    }
    if (want.out_has.empty()) {
        EXPECT_EQ(exit->out, "");
    } else {
        EXPECT_NE(exit->out.find(want.out_has), std::string::npos) << exit->out;
    }
    if (!want.out_lacks.empty()) {
        EXPECT_EQ(exit->out.find(want.out_lacks), std::string::npos) << exit->out;
    }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine, ::testing::ValuesIn(cases()), case_name);

TEST(CommandLineErrors, UsageErrorsShowTheUsageLineOfTheirCommand) {
    auto outcome = parse_cli(std::vector<std::string>{"team", "get"}, env_of({}));
    const auto& exit = std::get<args::Exit>(outcome);
    EXPECT_EQ(exit.err,
              "error: the following required arguments were not provided:\n  <TEAM_ID>\n\n"
              "Usage: vesk team get [OPTIONS] <TEAM_ID>\n\nFor more information, try '--help'.\n");
}

}  // namespace
}  // namespace vesk::cli
