// The root of `vesk`: its six connection options and the 30 top-level
// subcommands in the order of the help listing; the groups' members come
// from their own files. Then the reading of the matches into `Cli`.

#include <fmt/format.h>

#include "cli/tree/tree.hpp"
#include "util/version.hpp"

namespace vesk::cli {

namespace {

Arg session_arg() { return pos("session").uuid().required().help("Session ID (UUID)"); }

std::vector<Arg> update_options() {
    return {
        opt("from").help(fmt::format("Remote manifest base URL. Defaults to the local node's configured "
                                     "`[update].manifest_url`, falling back to {}",
                                     default_manifest_base_url)),
        opt("channel").help("Release channel to follow: `semi-stable` or `unstable`. Defaults to the channel the "
                            "local node tracks (`[update].channel`)"),
        opt("remote_token")
            .env("TORMIL_UPDATE_TOKEN")
            .hide_env_value()
            .help("Bearer token for the remote URL. Defaults to `$TORMIL_UPDATE_TOKEN`, then the local node's "
                  "configured `[update].token`"),
    };
}

Arg lines_arg(std::string default_lines, std::string help) {
    return opt("lines").u32().default_to(std::move(default_lines)).help(std::move(help));
}

std::vector<Arg> update_self_options() {
    auto args = update_options();
    args.push_back(flag("allow_downgrade").help("Install the manifest's build even when it is older than this one"));
    return args;
}

std::vector<Arg> update_node_options() {
    auto args = update_options();
    args.push_back(flag("refresh_artifacts").help(
        "Additionally refresh the other bundled artifacts. The CLI for this node is always refreshed even when "
        "this flag is omitted"));
    return args;
}

// A group word: no arguments of its own; given alone, its help as a usage error.
Command group(std::string name, std::string about, std::vector<Command> members,
              std::optional<std::string> long_about = std::nullopt) {
    return Command{.name = std::move(name),
                   .about = std::move(about),
                   .long_about = std::move(long_about),
                   .subcommand_required = true,
                   .help_when_empty = true,
                   .subcommands = std::move(members)};
}

// A group of its own file: its members are built when it is reached.
Command group(std::string name, std::string about, std::vector<Command> (*members)(),
              std::optional<std::string> long_about = std::nullopt) {
    Command lazy = group(std::move(name), std::move(about), std::vector<Command>{}, std::move(long_about));
    lazy.members = members;
    return lazy;
}

std::vector<Command> top_level_subcommands() {
    return args::list_of<Command>(
        Command{.name = "new",
                .about = "Create a new Claude session",
                .args = {opt("dir").letter('d').default_to(".").help("Working directory for the session"),
                         opt("name").help("Optional session name")}},
        Command{.name = "ls", .about = "List all sessions"},
        Command{.name = "send",
                .about = "Send a prompt to a session and stream the response",
                .args = {session_arg(), pos("prompt").required().help("The prompt to send"),
                         flag("detach").help("Inject the prompt and return immediately without streaming the "
                                             "reply. Use when orchestrating: brief a session, then collect its "
                                             "bounded result later instead of ingesting its full transcript")}},
        Command{.name = "attach", .about = "Attach to a session and stream its output", .args = {session_arg()}},
        Command{.name = "kill", .about = "Kill a session", .args = {session_arg()}},
        Command{.name = "cluster-status", .about = "Show cluster status information"},
        Command{.name = "adopt",
                .about = "Adopt an already-running Claude Code process into the daemon",
                .long_about = "Adopt an already-running Claude Code process into the daemon.\n\nIf --pid is not "
                              "provided, running Claude processes are discovered automatically and the user is "
                              "prompted to choose one.",
                .args = {opt("pid").letter('p').u32().help(
                             "OS process ID of the running Claude process to adopt. If omitted, Claude processes "
                             "are discovered and listed for selection"),
                         opt("name").help("Optional human-readable name for the adopted session"),
                         opt("dir").letter('d').help(
                             "Working directory to record (informational). Defaults to current directory")}},
        Command{.name = "guide",
                .about = "Print the Vesk orchestration guide for AI assistants",
                .long_about = "Print the Vesk orchestration guide for AI assistants.\n\nThe canonical manual for "
                              "driving Vesk as a team leader: the token-efficiency rules, the headless vs "
                              "delegated leader shapes, and the command reference. Pipe it into an assistant's "
                              "context or read it yourself."},
        Command{.name = "ps", .about = "List running Claude processes on this machine"},
        Command{.name = "version", .about = "Show version information for this CLI and the locally installed daemon"},
        Command{.name = "install",
                .about = "Install and configure the veskd daemon on this machine",
                .long_about = "Install and configure the veskd daemon on this machine.\n\nThe daemon binary is "
                              "bundled inside this client executable and extracted during installation. A config "
                              "wizard guides you through port, auth token, display name, and optional cluster "
                              "settings.",
                .args = {flag("non_interactive").help("Skip interactive prompts and use all defaults"),
                         opt("name").help("Node display name (overrides the interactive prompt)"),
                         flag("json").help("Output installation result as JSON (suppresses human-readable "
                                           "output). Used by the desktop app to parse the result automatically"),
                         opt("port").u16().help("Daemon listen port (default 9178). Used instead of prompting"),
                         opt("bind").help("Bind address (default 0.0.0.0). Used instead of prompting"),
                         opt("user_secret").help("User secret to set in the daemon config")}},
        Command{.name = "rename-node",
                .about = "Rename a cluster node (change persists permanently to config)",
                .args = {pos("node_id").required().help("Node ID (UUID) of the node to rename"),
                         pos("name").required().help("New display name for the node")}},
        Command{.name = "update",
                .about = "Pull a fresh `vesk` CLI binary and replace this binary in place",
                .long_about = fmt::format(
                    "Pull a fresh `vesk` CLI binary and replace this binary in place.\n\nDownload a fresh `vesk` "
                    "CLI binary from the update server and replace this binary in place. By default fetches from "
                    "{}; pass `--from <url>` to use an alternative manifest URL.",
                    default_update_host),
                .args = update_self_options()},
        Command{.name = "update-node",
                .aliases = {"update-daemon"},
                .about = "Ask a node to self-update from a remote manifest URL",
                .long_about = "Ask a node to self-update from a remote manifest URL.\n\nWith no arguments this "
                              "updates the local node, following the same `[update]` channel and manifest URL the "
                              "node already tracks. The daemon fetches the manifest, downloads the daemon and CLI "
                              "binaries for its own platform, verifies both, installs or updates the CLI, and "
                              "restarts. With `--refresh-artifacts`, the daemon additionally downloads the "
                              "remaining artifacts in the manifest into its local staging trees.",
                .args = update_node_options()},
        Command{.name = "discover", .about = "Discover Vesk nodes on the Tailscale network"},
        group("daemon", "Manage the local veskd daemon (read config, check status)",
              {Command{.name = "get-token", .about = "Print the auth token from the daemon config"},
               Command{.name = "get-config", .about = "Print the full daemon config as TOML"},
               Command{.name = "status", .about = "Show daemon status: installed, version, running"}}),
        Command{.name = "cert",
                .about = "Provision a TLS certificate so the HTTPS web client can reach this node",
                .long_about =
                    "Provision a TLS certificate so the HTTPS web client can reach this node.\n\nA browser served "
                    "over HTTPS cannot open a plain `ws://` socket to a remote host, so the web client only "
                    "connects to nodes that serve TLS (`wss://`). This issues a browser-trusted Tailscale "
                    "certificate for the node's MagicDNS name (`<node>.<tailnet>.ts.net`) via `tailscale cert`, "
                    "then sets `tls_cert`/`tls_key` in the local daemon config. Restart the daemon afterwards (or "
                    "pass `--restart` on systemd hosts).",
                .args = {opt("name").help("Domain to issue the cert for. Defaults to this machine's Tailscale "
                                          "MagicDNS name (detected via `tailscale status`)"),
                         flag("restart").help("Restart veskd after writing the config (systemd hosts only)"),
                         opt("config").path().help(
                             "Path to the daemon config to update. Defaults to the per-user config dir; pass this "
                             "when veskd runs with `--config <path>` (e.g. a system install at "
                             "/etc/vesk/config.toml) so the cert lands in the right file")}},
        Command{.name = "open",
                .about = "Open a new interactive shell terminal on the daemon",
                .long_about = "Open a new interactive shell terminal on the daemon.\n\nSends OpenTerminal to the "
                              "daemon, then attaches to receive output. Use Ctrl+C to detach.",
                .args = {opt("dir").letter('d').default_to(".").help("Working directory for the terminal"),
                         opt("shell").letter('s').help("Shell or command to launch (e.g. bash, powershell, cmd, "
                                                       "zsh). Defaults to $SHELL on Unix or powershell.exe on "
                                                       "Windows"),
                         opt("name").help("Optional name for this terminal")}},
        Command{.name = "tag",
                .about = "Set tags on a session (replaces all existing tags)",
                .long_about = "Set tags on a session (replaces all existing tags).\n\nPass no tags to clear all "
                              "tags on the session.",
                .args = {session_arg(),
                         pos("tags").shown_as("TAG").repeated().help("Tags to set. Pass none to clear all tags")}},
        group("team", "Manage agent teams (list, inspect, delete)", team_subcommands),
        group("chat", "Chat-side tooling. Currently only the agent-facing context MCP server",
              {Command{.name = "mcp",
                       .about = "Serve chat controls and attached cross-node context over MCP (stdio). Spawned by "
                                "the daemon for native chats; not for interactive use"}}),
        Command{.name = "export",
                .about = "Export a session's full output transcript with metadata",
                .args = {session_arg(),
                         opt("format").one_of({"text", "json"}).default_to("text").help(
                             "Output format: \"text\" (default) prints the transcript as-is; \"json\" prints the "
                             "raw ServerMessage::SessionExport JSON")}},
        Command{.name = "logs",
                .about = "Fetch diagnostic logs from the daemon, or from a connected Vesk app",
                .long_about = "Fetch diagnostic logs from the daemon, or from a connected Vesk app.\n\n`vesk logs "
                              "daemon` returns the daemon's own log; with `--node <id>` it forwards the request to "
                              "a specific cluster peer. `vesk logs app` and `vesk logs frontend` ask a specific "
                              "app client (returned by `vesk clients ls`) for its native-side log or Vue "
                              "diagnostics buffer.",
                .subcommand_required = true,
                .help_when_empty = true,
                .subcommands =
                    {Command{.name = "daemon",
                             .about = "Fetch the daemon's own log (`veskd.log`)",
                             .args = {lines_arg("500", "Maximum lines to return (default: 500)"),
                                      opt("node").help("Optional node UUID. When set and different from the "
                                                       "connected node, the request is forwarded across the "
                                                       "cluster")}},
                     Command{.name = "app",
                             .about = "Fetch the native-side app log of a connected Vesk app client",
                             .args = {opt("client").required().help(
                                          "Target app's `connection_id` (see `vesk clients ls`)"),
                                      lines_arg("500", "Maximum lines to return (default: 500)")}},
                     Command{.name = "frontend",
                             .about = "Fetch the Vue/WebView diagnostics ring buffer of a connected Vesk app client",
                             .args = {opt("client").required(),
                                      lines_arg("1500", "Maximum lines to return. Defaults to the app's full ring "
                                                        "so the short-lived attach/history evidence is not cut "
                                                        "off")}}}},
        Command{.name = "clients",
                .about = "List clients currently connected to the daemon and known cluster nodes",
                .long_about = "List clients currently connected to the daemon and known cluster nodes.\n\nOnly "
                              "clients that self-identify via `Auth.client_kind` (currently the Vesk "
                              "desktop/mobile app and `vesk` CLI binary) are reported. The `connection_id` shown "
                              "here is what you pass as `--client` to `vesk logs app|frontend`. The node table "
                              "shows node UUIDs for `vesk logs daemon --node <node-id>`.",
                .subcommand_required = true,
                .help_when_empty = true,
                .subcommands = {Command{.name = "ls", .about = "List connected clients and cluster nodes"}}},
        group("internal",
              "Internal hooks. Used by the team-autopilot skill's Claude `Stop` hook; not intended for direct "
              "invocation",
              internal_subcommands),
        group("project", "Manage projects (working directories tracked by the cluster)", project_subcommands),
        group("task", "Manage scheduled tasks", task_subcommands),
        group("file", "Manage files inside a project's working directory", file_subcommands),
        group("git", "Run git operations on a project's repository", git_subcommands),
        group("profile", "Manage saved connection profiles", profile_subcommands,
              "Manage saved connection profiles.\n\nProfiles store host/port/token/tls settings under a name so you "
        "don't have to pass --host/--token on every command. The active profile is chosen by --profile <name> or "
        "VESK_PROFILE env var; if neither is set, the profile marked as default is used automatically.\n\n"
        "Example workflow: vesk profile add office --host office --port 9178 --token xqz --tls vesk profile use "
        "office      # set as default vesk ls                      # connects to office with no extra flags")
    );
}

args::Read<DaemonCommand> read_daemon_command(args::Matches& matches) {
    return args::read_subcommand<DaemonCommand>(matches, {
        {"get-token", [](args::Reader&) -> DaemonCommand { return cmd::daemon::GetToken{}; }},
        {"get-config", [](args::Reader&) -> DaemonCommand { return cmd::daemon::GetConfig{}; }},
        {"status", [](args::Reader&) -> DaemonCommand { return cmd::daemon::Status{}; }},
    });
}

args::Read<LogsCommand> read_logs_command(args::Matches& matches) {
    return args::read_subcommand<LogsCommand>(matches, {
        {"daemon", [](args::Reader& r) -> LogsCommand {
             return cmd::logs::Daemon{.lines = r.need<std::uint32_t>("lines"),
                                      .node = r.maybe<std::string>("node")};
         }},
        {"app", [](args::Reader& r) -> LogsCommand {
             return cmd::logs::App{.client = r.need<std::string>("client"),
                                   .lines = r.need<std::uint32_t>("lines")};
         }},
        {"frontend", [](args::Reader& r) -> LogsCommand {
             return cmd::logs::Frontend{.client = r.need<std::string>("client"),
                                        .lines = r.need<std::uint32_t>("lines")};
         }},
    });
}

args::Read<ClientsCommand> read_clients_command(args::Matches& matches) {
    return args::read_subcommand<ClientsCommand>(matches, {
        {"ls", [](args::Reader&) -> ClientsCommand { return cmd::clients::Ls{}; }},
    });
}

args::Read<ChatCommands> read_chat_commands(args::Matches& matches) {
    return args::read_subcommand<ChatCommands>(matches, {
        {"mcp", [](args::Reader&) -> ChatCommands { return cmd::chat::Mcp{}; }},
    });
}

cmd::Update read_update(args::Reader& r) {
    return {.from = r.maybe<std::string>("from"),
            .channel = r.maybe<std::string>("channel"),
            .remote_token = r.maybe<std::string>("remote_token")};
}

args::Read<Commands> read_commands(args::Matches& matches) {
    using R = args::Reader;
    return args::read_subcommand<Commands>(matches, {
        {"new", [](R& r) -> Commands {
             return cmd::New{.dir = r.need<std::string>("dir"), .name = r.maybe<std::string>("name")};
         }},
        {"ls", [](R&) -> Commands { return cmd::Ls{}; }},
        {"send", [](R& r) -> Commands {
             return cmd::Send{.session = r.need<Uuid>("session"),
                              .prompt = r.need<std::string>("prompt"),
                              .detach = r.flag("detach")};
         }},
        {"attach", [](R& r) -> Commands { return cmd::Attach{.session = r.need<Uuid>("session")}; }},
        {"kill", [](R& r) -> Commands { return cmd::Kill{.session = r.need<Uuid>("session")}; }},
        {"cluster-status", [](R&) -> Commands { return cmd::ClusterStatus{}; }},
        {"adopt", [](R& r) -> Commands {
             return cmd::Adopt{.pid = r.maybe<std::uint32_t>("pid"),
                               .name = r.maybe<std::string>("name"),
                               .dir = r.maybe<std::string>("dir")};
         }},
        {"guide", [](R&) -> Commands { return cmd::Guide{}; }},
        {"ps", [](R&) -> Commands { return cmd::Ps{}; }},
        {"version", [](R&) -> Commands { return cmd::Version{}; }},
        {"install", [](R& r) -> Commands {
             return cmd::Install{.non_interactive = r.flag("non_interactive"),
                                 .name = r.maybe<std::string>("name"),
                                 .json = r.flag("json"),
                                 .port = r.maybe<std::uint16_t>("port"),
                                 .bind = r.maybe<std::string>("bind"),
                                 .user_secret = r.maybe<std::string>("user_secret")};
         }},
        {"rename-node", [](R& r) -> Commands {
             return cmd::RenameNode{.node_id = r.need<std::string>("node_id"), .name = r.need<std::string>("name")};
         }},
        {"update", [](R& r) -> Commands {
             cmd::Update update = read_update(r);
             update.allow_downgrade = r.flag("allow_downgrade");
             return update;
         }},
        {"update-node", [](R& r) -> Commands {
             cmd::UpdateNode update{read_update(r)};
             update.refresh_artifacts = r.flag("refresh_artifacts");
             return update;
         }},
        {"discover", [](R&) -> Commands { return cmd::Discover{}; }},
        {"daemon", [](R& r) -> Commands { return cmd::Daemon{r.group(read_daemon_command)}; }},
        {"cert", [](R& r) -> Commands {
             return cmd::Cert{.name = r.maybe<std::string>("name"),
                              .restart = r.flag("restart"),
                              .config = r.maybe<std::filesystem::path>("config")};
         }},
        {"open", [](R& r) -> Commands {
             return cmd::Open{.dir = r.need<std::string>("dir"),
                              .shell = r.maybe<std::string>("shell"),
                              .name = r.maybe<std::string>("name")};
         }},
        {"tag", [](R& r) -> Commands {
             return cmd::Tag{.session = r.need<Uuid>("session"), .tags = r.list<std::string>("tags")};
         }},
        {"team", [](R& r) -> Commands { return cmd::Team{r.group(read_team_commands)}; }},
        {"chat", [](R& r) -> Commands { return cmd::Chat{r.group(read_chat_commands)}; }},
        {"export", [](R& r) -> Commands {
             return cmd::Export{.session = r.need<Uuid>("session"), .format = r.need<std::string>("format")};
         }},
        {"logs", [](R& r) -> Commands { return cmd::Logs{r.group(read_logs_command)}; }},
        {"clients", [](R& r) -> Commands { return cmd::Clients{r.group(read_clients_command)}; }},
        {"internal", [](R& r) -> Commands { return cmd::Internal{r.group(read_internal_command)}; }},
        {"project", [](R& r) -> Commands { return cmd::Project{r.group(read_project_commands)}; }},
        {"task", [](R& r) -> Commands { return cmd::Task{r.group(read_task_commands)}; }},
        {"file", [](R& r) -> Commands { return cmd::File{r.group(read_file_commands)}; }},
        {"git", [](R& r) -> Commands { return cmd::Git{r.group(read_git_commands)}; }},
        {"profile", [](R& r) -> Commands { return cmd::Profile{r.group(read_profile_commands)}; }},
    });
}

args::Read<Cli> read_cli(args::Matches& matches) {
    args::Reader r(matches);
    Cli cli{.host = r.maybe<std::string>("host"),
            .port = r.maybe<std::uint16_t>("port"),
            .token = r.maybe<std::string>("token"),
            .nodes = r.maybe_list<std::string>("nodes"),
            .tls = r.flag("tls"),
            .profile = r.maybe<std::string>("profile")};
    auto command = r.group(read_commands);
    auto done = r.finish(std::move(cli));
    if (done) done->command = std::move(command);
    return done;
}

}  // namespace

Command build_cli_command() {
    return Command{
        .name = "vesk",
        .about = "Vesk CLI client",
        .version = version,
        .subcommand_required = true,
        .help_when_empty = true,
        .args = {opt("host").env("TORMIL_HOST").help("Daemon host address. Overrides the active profile"),
                 opt("port").u16().env("TORMIL_PORT").help("Daemon port. Overrides the active profile"),
                 opt("token").env("TORMIL_TOKEN").hide_env_value().help(
                     "Auth token. Reads TORMIL_TOKEN, then VESK_TOKEN, if not provided. Not required for "
                     "`install` or `ps`. Overrides the active profile. `hide_env_values` keeps `--help` from "
                     "printing the live token"),
                 opt("nodes").repeated().split(',').env("TORMIL_NODES").help(
                     "Comma-separated list of cluster node addresses (host:port). When set, the client tries each "
                     "node until one succeeds. Overrides --host/--port and the active profile"),
                 flag("tls").env("TORMIL_TLS").help("Use TLS (wss://) when connecting to the daemon"),
                 opt("profile").env("TORMIL_PROFILE").help(
                     "Named connection profile from ~/.config/vesk/profiles.toml. Supplies host/port/token/tls "
                     "defaults; explicit flags override it. Run `vesk profile list` to see saved profiles")},
        .subcommands = top_level_subcommands(),
    };
}

std::variant<Cli, args::Exit> parse_cli(std::span<const std::string> words, const args::EnvFn& env) {
    const Command root = build_cli_command();
    auto matches = args::parse(root, words, env);
    if (!matches) return std::move(matches.error());
    auto cli = read_cli(*matches);
    if (!cli) return args::usage_error(build_cli_command(), cli.error());
    return std::move(*cli);
}

}  // namespace vesk::cli
