#pragma once
// The command value of one run of `vesk`: the root's six connection options
// and the one chosen subcommand. `parse_cli` builds it from the words of the
// command line; a runner dispatches on `Cli::command` with std::visit.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/args/parse.hpp"
#include "cli/tree/file.hpp"
#include "cli/tree/git.hpp"
#include "cli/tree/internal.hpp"
#include "cli/tree/profile.hpp"
#include "cli/tree/project.hpp"
#include "cli/tree/task.hpp"
#include "cli/tree/team.hpp"
#include "util/uuid.hpp"

namespace vesk::cli {

// Named in the help of `update` and `--from`; the self-update uses the same endpoint.
inline constexpr const char* default_update_host = "updates.vesk.dev";
inline constexpr const char* default_manifest_base_url = "https://updates.vesk.dev/";

namespace cmd::daemon {
struct GetToken {
    bool operator==(const GetToken&) const = default;
};
struct GetConfig {
    bool operator==(const GetConfig&) const = default;
};
struct Status {
    bool operator==(const Status&) const = default;
};
}  // namespace cmd::daemon
using DaemonCommand = std::variant<cmd::daemon::GetToken, cmd::daemon::GetConfig, cmd::daemon::Status>;

namespace cmd::logs {
struct Daemon {
    std::uint32_t lines = 500;
    std::optional<std::string> node;  // text, not checked as a UUID
    bool operator==(const Daemon&) const = default;
};
struct App {
    std::string client;
    std::uint32_t lines = 500;
    bool operator==(const App&) const = default;
};
struct Frontend {
    std::string client;
    std::uint32_t lines = 1500;
    bool operator==(const Frontend&) const = default;
};
}  // namespace cmd::logs
using LogsCommand = std::variant<cmd::logs::Daemon, cmd::logs::App, cmd::logs::Frontend>;

namespace cmd::clients {
struct Ls {
    bool operator==(const Ls&) const = default;
};
}  // namespace cmd::clients
using ClientsCommand = std::variant<cmd::clients::Ls>;

namespace cmd::chat {
struct Mcp {
    bool operator==(const Mcp&) const = default;
};
}  // namespace cmd::chat
using ChatCommands = std::variant<cmd::chat::Mcp>;

// One struct per top-level subcommand, in the order of the help listing.
namespace cmd {
struct New {
    std::string dir;  // "." unless given
    std::optional<std::string> name;
    bool operator==(const New&) const = default;
};
struct Ls {
    bool operator==(const Ls&) const = default;
};
struct Send {
    Uuid session;
    std::string prompt;
    bool detach = false;
    bool operator==(const Send&) const = default;
};
struct Attach {
    Uuid session;
    bool operator==(const Attach&) const = default;
};
struct Kill {
    Uuid session;
    bool operator==(const Kill&) const = default;
};
struct ClusterStatus {
    bool operator==(const ClusterStatus&) const = default;
};
struct Adopt {
    std::optional<std::uint32_t> pid;  // absent: discover and offer a choice
    std::optional<std::string> name;
    std::optional<std::string> dir;  // absent: the current directory
    bool operator==(const Adopt&) const = default;
};
struct Guide {
    bool operator==(const Guide&) const = default;
};
struct Ps {
    bool operator==(const Ps&) const = default;
};
struct Version {
    bool operator==(const Version&) const = default;
};
struct Install {
    bool non_interactive = false;
    std::optional<std::string> name;
    bool json = false;
    std::optional<std::uint16_t> port;  // the installer's default 9178 applies when absent
    std::optional<std::string> bind;    // the installer's default 0.0.0.0 applies when absent
    std::optional<std::string> user_secret;
    bool operator==(const Install&) const = default;
};
struct RenameNode {
    std::string node_id;  // text, not checked as a UUID
    std::string name;
    bool operator==(const RenameNode&) const = default;
};
struct Update {
    std::optional<std::string> from;
    std::optional<std::string> channel;
    std::optional<std::string> remote_token;  // or TORMIL_UPDATE_TOKEN
    bool allow_downgrade = false;             // `update` only
    bool operator==(const Update&) const = default;
};
// The fields of Update, then whether to refresh the other artifacts too.
struct UpdateNode : Update {
    bool refresh_artifacts = false;
    bool operator==(const UpdateNode&) const = default;
};
struct Discover {
    bool operator==(const Discover&) const = default;
};
struct Daemon {
    DaemonCommand command;
    bool operator==(const Daemon&) const = default;
};
struct Cert {
    std::optional<std::string> name;
    bool restart = false;
    std::optional<std::filesystem::path> config;
    bool operator==(const Cert&) const = default;
};
struct Open {
    std::string dir;  // "." unless given
    std::optional<std::string> shell;
    std::optional<std::string> name;
    bool operator==(const Open&) const = default;
};
struct Tag {
    Uuid session;
    std::vector<std::string> tags;  // empty clears every tag
    bool operator==(const Tag&) const = default;
};
struct Team {
    TeamCommands command;
    bool operator==(const Team&) const = default;
};
struct Chat {
    ChatCommands command;
    bool operator==(const Chat&) const = default;
};
struct Export {
    Uuid session;
    std::string format;  // "text" (default) or "json"
    bool operator==(const Export&) const = default;
};
struct Logs {
    LogsCommand command;
    bool operator==(const Logs&) const = default;
};
struct Clients {
    ClientsCommand command;
    bool operator==(const Clients&) const = default;
};
struct Internal {
    InternalCommand command;
    bool operator==(const Internal&) const = default;
};
struct Project {
    ProjectCommands command;
    bool operator==(const Project&) const = default;
};
struct Task {
    TaskCommands command;
    bool operator==(const Task&) const = default;
};
struct File {
    FileCommands command;
    bool operator==(const File&) const = default;
};
struct Git {
    GitCommands command;
    bool operator==(const Git&) const = default;
};
struct Profile {
    ProfileCommands command;
    bool operator==(const Profile&) const = default;
};
}  // namespace cmd

using Commands =
    std::variant<cmd::New, cmd::Ls, cmd::Send, cmd::Attach, cmd::Kill, cmd::ClusterStatus, cmd::Adopt, cmd::Guide,
                 cmd::Ps, cmd::Version, cmd::Install, cmd::RenameNode, cmd::Update, cmd::UpdateNode, cmd::Discover,
                 cmd::Daemon, cmd::Cert, cmd::Open, cmd::Tag, cmd::Team, cmd::Chat, cmd::Export, cmd::Logs,
                 cmd::Clients, cmd::Internal, cmd::Project, cmd::Task, cmd::File, cmd::Git, cmd::Profile>;

struct Cli {
    std::optional<std::string> host;     // or TORMIL_HOST
    std::optional<std::uint16_t> port;   // or TORMIL_PORT
    std::optional<std::string> token;    // or TORMIL_TOKEN; VESK_TOKEN is the runner's
    std::optional<std::vector<std::string>> nodes;  // or TORMIL_NODES; every value split at ','
    bool tls = false;                    // or TORMIL_TLS ("true"/"false")
    std::optional<std::string> profile;  // or TORMIL_PROFILE
    Commands command;
    bool operator==(const Cli&) const = default;
};

// The whole declared tree, built afresh.
args::Command build_cli_command();

// `words` are the arguments after the program name. Either the command value,
// or how the run ends: usage errors (status 2, standard error), help and
// version (status 0, standard output).
std::variant<Cli, args::Exit> parse_cli(std::span<const std::string> words, const args::EnvFn& env);

}  // namespace vesk::cli
