// Every help text is part of the interface: each must appear word for word
// in the --help output of its command.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tree/cli.hpp"

namespace vesk::cli {
namespace {

struct HelpText {
    std::vector<std::string> path;  // words before --help
    std::string text;
};

std::vector<HelpText> texts() {
    return {
        // Root and connection options.
        {{}, "Vesk CLI client"},
        {{}, "Daemon host address. Overrides the active profile"},
        {{}, "Daemon port. Overrides the active profile"},
        {{}, "Auth token. Reads TORMIL_TOKEN, then VESK_TOKEN, if not provided. Not required for `install` or `ps`. "
             "Overrides the active profile. `hide_env_values` keeps `--help` from printing the live token"},
        {{}, "Comma-separated list of cluster node addresses (host:port). When set, the client tries each node until "
             "one succeeds. Overrides --host/--port and the active profile"},
        {{}, "Use TLS (wss://) when connecting to the daemon"},
        {{}, "Named connection profile from ~/.config/vesk/profiles.toml. Supplies host/port/token/tls defaults; "
             "explicit flags override it. Run `vesk profile list` to see saved profiles"},
        {{}, "Internal hooks. Used by the team-autopilot skill's Claude `Stop` hook; not intended for direct invocation"},
        {{}, "Chat-side tooling. Currently only the agent-facing context MCP server"},
        // Session and process subcommands.
        {{"new"}, "Create a new Claude session"},
        {{"new"}, "Working directory for the session"},
        {{"new"}, "Optional session name"},
        {{"ls"}, "List all sessions"},
        {{"send"}, "Send a prompt to a session and stream the response"},
        {{"send"}, "Session ID (UUID)"},
        {{"send"}, "The prompt to send"},
        {{"send"}, "Inject the prompt and return immediately without streaming the reply. Use when orchestrating: "
                   "brief a session, then collect its bounded result later instead of ingesting its full transcript"},
        {{"attach"}, "Attach to a session and stream its output"},
        {{"kill"}, "Kill a session"},
        {{"cluster-status"}, "Show cluster status information"},
        {{"adopt"}, "Adopt an already-running Claude Code process into the daemon.\n\nIf --pid is not provided, running "
                    "Claude processes are discovered automatically and the user is prompted to choose one."},
        {{"adopt"}, "OS process ID of the running Claude process to adopt. If omitted, Claude processes are discovered "
                    "and listed for selection"},
        {{"adopt"}, "Optional human-readable name for the adopted session"},
        {{"adopt"}, "Working directory to record (informational). Defaults to current directory"},
        {{"guide"}, "Print the Vesk orchestration guide for AI assistants.\n\nThe canonical manual for driving Vesk as a "
                    "team leader: the token-efficiency rules, the headless vs delegated leader shapes, and the command "
                    "reference. Pipe it into an assistant's context or read it yourself."},
        {{"ps"}, "List running Claude processes on this machine"},
        {{"version"}, "Show version information for this CLI and the locally installed daemon"},
        // Install.
        {{"install"}, "Install and configure the veskd daemon on this machine.\n\nThe daemon binary is bundled inside "
                      "this client executable and extracted during installation. A config wizard guides you through "
                      "port, auth token, display name, and optional cluster settings."},
        {{"install"}, "Skip interactive prompts and use all defaults"},
        {{"install"}, "Node display name (overrides the interactive prompt)"},
        {{"install"}, "Output installation result as JSON (suppresses human-readable output). Used by the desktop app "
                      "to parse the result automatically"},
        {{"install"}, "Daemon listen port (default 9178). Used instead of prompting"},
        {{"install"}, "Bind address (default 0.0.0.0). Used instead of prompting"},
        {{"install"}, "User secret to set in the daemon config"},
        // Node, update, daemon, cert.
        {{"rename-node"}, "Rename a cluster node (change persists permanently to config)"},
        {{"rename-node"}, "Node ID (UUID) of the node to rename"},
        {{"rename-node"}, "New display name for the node"},
        {{"update"}, "Pull a fresh `vesk` CLI binary and replace this binary in place.\n\nDownload a fresh `vesk` CLI "
                     "binary from the update server and replace this binary in place. By default fetches from "},
        {{"update"}, "; pass `--from <url>` to use an alternative manifest URL."},
        {{"update"}, "Remote manifest base URL. Defaults to the local node's configured `[update].manifest_url`, "
                     "falling back to https://"},
        {{"update"}, "Release channel to follow: `semi-stable` or `unstable`. Defaults to the channel the local node "
                     "tracks (`[update].channel`)"},
        {{"update-node"}, "Bearer token for the remote URL. Defaults to `$TORMIL_UPDATE_TOKEN`, then the local node's "
                          "configured `[update].token`"},
        {{"update-node"}, "Ask a node to self-update from a remote manifest URL.\n\nWith no arguments this updates the "
                          "local node, following the same `[update]` channel and manifest URL the node already tracks. "
                          "The daemon fetches the manifest, downloads the daemon and CLI binaries for its own platform, "
                          "verifies both, installs or updates the CLI, and restarts. With `--refresh-artifacts`, the "
                          "daemon additionally downloads the remaining artifacts in the manifest into its local staging "
                          "trees."},
        {{"update-node"}, "Additionally refresh the other bundled artifacts. The CLI for this node is always refreshed "
                          "even when this flag is omitted"},
        {{"discover"}, "Discover Vesk nodes on the Tailscale network"},
        {{"daemon"}, "Manage the local veskd daemon (read config, check status)"},
        {{"daemon"}, "Print the auth token from the daemon config"},
        {{"daemon"}, "Print the full daemon config as TOML"},
        {{"daemon"}, "Show daemon status: installed, version, running"},
        {{"cert"}, "Provision a TLS certificate so the HTTPS web client can reach this node.\n\nA browser served over "
                   "HTTPS cannot open a plain `ws://` socket to a remote host, so the web client only connects to nodes "
                   "that serve TLS (`wss://`). This issues a browser-trusted Tailscale certificate for the node's "
                   "MagicDNS name ("},
        {{"cert"}, ") via `tailscale cert`, then sets `tls_cert`/`tls_key` in the local daemon config. Restart the "
                   "daemon afterwards (or pass `--restart` on systemd hosts)."},
        {{"cert"}, "Domain to issue the cert for. Defaults to this machine's Tailscale MagicDNS name (detected via "
                   "`tailscale status`)"},
        {{"cert"}, "Restart veskd after writing the config (systemd hosts only)"},
        {{"cert"}, "Path to the daemon config to update. Defaults to the per-user config dir; pass this when veskd runs "
                   "with `--config <path>` (e.g. a system install at /etc/vesk/config.toml) so the cert lands in the "
                   "right file"},
        // Terminal, tag, export, logs, clients.
        {{"open"}, "Open a new interactive shell terminal on the daemon.\n\nSends OpenTerminal to the daemon, then "
                   "attaches to receive output. Use Ctrl+C to detach."},
        {{"open"}, "Working directory for the terminal"},
        {{"open"}, "Shell or command to launch (e.g. bash, powershell, cmd, zsh). Defaults to $SHELL on Unix or "
                   "powershell.exe on Windows"},
        {{"open"}, "Optional name for this terminal"},
        {{"tag"}, "Set tags on a session (replaces all existing tags).\n\nPass no tags to clear all tags on the session."},
        {{"tag"}, "Tags to set. Pass none to clear all tags"},
        {{"export"}, "Export a session's full output transcript with metadata"},
        {{"export"}, "Output format: \"text\" (default) prints the transcript as-is; \"json\" prints the raw "
                     "ServerMessage::SessionExport JSON"},
        {{"export"}, "[default: text] [possible values: text, json]"},
        {{"logs"}, "Fetch diagnostic logs from the daemon, or from a connected Vesk app.\n\n`vesk logs daemon` returns "
                   "the daemon's own log; with `--node <id>` it forwards the request to a specific cluster peer. `vesk "
                   "logs app` and `vesk logs frontend` ask a specific app client (returned by `vesk clients ls`) for "
                   "its "},
        {{"logs"}, "-side log or Vue diagnostics buffer."},
        {{"logs"}, "Fetch the daemon's own log (`veskd.log`)"},
        {{"logs"}, "Fetch the Vue/WebView diagnostics ring buffer of a connected Vesk app client"},
        {{"logs", "daemon"}, "Maximum lines to return (default: 500)"},
        {{"logs", "daemon"}, "Optional node UUID. When set and different from the connected node, the request is "
                             "forwarded across the cluster"},
        {{"logs", "app"}, "-side app log of a connected Vesk app client"},
        {{"logs", "app"}, "Target app's `connection_id` (see `vesk clients ls`)"},
        {{"logs", "frontend"}, "Maximum lines to return. Defaults to the app's full ring so the short-lived "
                               "attach/history evidence is not cut off [default: 1500]"},
        {{"clients"}, "List clients currently connected to the daemon and known cluster nodes.\n\nOnly clients that "
                      "self-identify via `Auth.client_kind` (currently the Vesk desktop/mobile app and `vesk` CLI "
                      "binary) are reported. The `connection_id` shown here is what you pass as `--client` to `vesk "
                      "logs app|frontend`. The node table shows node UUIDs for `vesk logs daemon --node <node-id>`."},
        {{"clients"}, "List connected clients and cluster nodes"},
        // Groups.
        {{"chat"}, "Serve chat controls and attached cross-node context over MCP (stdio). Spawned by the daemon for "
                   "native chats; not for interactive use"},
        {{"project"}, "Manage projects (working directories tracked by the cluster)"},
        {{"task"}, "Manage scheduled tasks"},
        {{"file"}, "Manage files inside a project's working directory"},
        {{"git"}, "Run git operations on a project's repository"},
        {{"profile"}, "Manage saved connection profiles.\n\nProfiles store host/port/token/tls settings under a name so "
                      "you don't have to pass --host/--token on every command. The active profile is chosen by "
                      "--profile <name> or VESK_PROFILE env var; if neither is set, the profile marked as default is "
                      "used automatically.\n\nExample workflow: vesk profile add office --host office --port 9178 "
                      "--token xqz --tls vesk profile use office      # set as default vesk ls                      # "
                      "connects to office with no extra flags"},
        // Profile subcommands.
        {{"profile"}, "Add or update a named connection profile"},
        {{"profile"}, "List saved profiles"},
        {{"profile"}, "Remove a saved profile"},
        {{"profile"}, "Set the default profile (used when --profile is not specified)"},
        {{"profile"}, "Show a profile's settings (token is masked)"},
        {{"profile", "add"}, "Profile name (e.g. \"office\", \"home\", \"work\")"},
        {{"profile", "add"}, "Daemon host address"},
        {{"profile", "add"}, "Daemon port (default 9178)"},
        {{"profile", "add"}, "Auth token for this daemon"},
        {{"profile", "add"}, "Use TLS (wss://) for this profile"},
        {{"profile", "add"}, "Comma-separated cluster node addresses (host:port) for multi-node mode"},
        {{"profile", "remove"}, "Profile name to remove"},
        {{"profile", "use"}, "Profile name to use as default"},
        {{"profile", "show"}, "Profile name. Omit to show the active/default profile"},
        // Internal hooks.
        {{"internal"}, "Rename the current Vesk session from an in-session agent helper"},
        {{"internal"}, "Called by the `Stop` hook. Reports a worker's exit to the daemon"},
        {{"internal", "name-session"}, "New human-readable session name"},
        {{"internal", "name-session"}, "Vesk session id. Falls back to `$VESK_SESSION_ID`"},
        {{"internal", "stop"}, "Team ID. Falls back to `VESK_TEAM_ID` env var"},
        {{"internal", "stop"}, "Session ID of the reporting worker. Falls back to `VESK_SESSION_ID`"},
        {{"internal", "stop"}, "Path to Claude's transcript JSONL. Used to extract the final assistant message as the "
                               "worker's `result` payload"},
        {{"internal", "stop"}, "Mark the worker as failed instead of successful"},
        {{"internal", "notify-state"}, "Report whether the agent in this session is waiting for the user's answer, "
                                       "driving the \"?\" marker in Vesk. Tool-agnostic: call it from any CLI's "
                                       "notification/idle hooks, not just Claude Code. Reads the Vesk session id from "
                                       "`--session-id` or `$VESK_SESSION_ID`, and (when waiting) a copyable prompt "
                                       "from `--prompt` or the hook payload on stdin"},
        {{"internal", "notify-state"}, "The agent is blocked asking the user (permission prompt or question)"},
        {{"internal", "notify-state"}, "The agent resumed or finished its turn; clears the waiting marker"},
        {{"internal", "notify-state"}, "Why it is waiting: e.g. \"permission\" or \"question\""},
        {{"internal", "notify-state"}, "Copyable prompt to surface to the user. Falls back to the last assistant "
                                       "message in the hook payload's transcript when omitted"},
        // Team, first six.
        {{"team"}, "Manage agent teams (list, inspect, delete)"},
        {{"team"}, "List all active teams"},
        {{"team", "ls"}, "Print the raw team JSON instead of the human-readable table"},
        {{"team", "get"}, "Get details of a specific team"},
        {{"team", "get"}, "Team ID (UUID)"},
        {{"team", "get"}, "Print the raw team JSON (including `final_result` and per-worker `worker_results`) instead "
                          "of the human-readable summary"},
        {{"team", "create"}, "Create a new team with a leader session running the chosen AI provider"},
        {{"team", "create"}, "Human-readable team name"},
        {{"team", "create"}, "Working directory for the leader session. `.` resolves to the daemon's default"},
        {{"team", "create"}, "AI provider for the leader. The daemon's `[agents]` table supplies the actual binary path"},
        {{"team", "create"}, "[default: claude] [possible values: claude, codex, opencode, openrouter, copilot, llama, "
                             "custom]"},
        {{"team", "create"}, "Optional model identifier (only honoured by `claude` and `llama`)"},
        {{"team", "create"}, "For `--agent custom`: the binary to spawn (absolute path or PATH lookup)"},
        {{"team", "create"}, "Extra arguments appended after the daemon-configured defaults"},
        {{"team", "create"}, "Optional project ID to associate this team with"},
        {{"team", "create"}, "Create the team without a leader session. The caller acts as the leader and drives "
                             "workers directly. `working_dir` becomes the worker-worktree root"},
        {{"team", "create"}, "Permission posture for the team's headless agents: bypass (default, full autonomy), "
                             "accept_edits, or plan [possible values: bypass, accept_edits, plan]"},
        {{"team", "create"}, "Cluster node that should run the team. Defaults to the connected node; set it when "
                             "`working_dir` lives on another machine"},
        {{"team", "spawn-worker"}, "Spawn a worker session under an existing team. Workers can run a different provider "
                                   "from the leader"},
        {{"team", "spawn-worker"}, "Working directory for the worker session"},
        {{"team", "spawn-worker"}, "Optional worker name shown in listings"},
        {{"team", "spawn-worker"}, "AI provider for the worker"},
        {{"team", "spawn-worker"}, "Optional model identifier passed to the agent CLI's `--model`"},
        {{"team", "spawn-worker"}, "Free-form role label recorded for the worker (`reviewer`, `tester`)"},
        {{"team", "spawn-worker"}, "Capability class (`fast`, `balanced`, `deep`). Resolved to a model of the worker's "
                                   "provider when `--model` is not given"},
        {{"team", "spawn-worker"}, "For `--agent custom`: the binary to spawn"},
        {{"team", "delete"}, "Delete a team and kill all its sessions"},
        {{"team", "handoff"}, "Autopilot - spawn a worker and block until it reports"},
        {{"team", "handoff"}, "Worker name (shown in listings; defaults to `worker`)"},
        {{"team", "handoff"}, "Initial task brief delivered to the worker as its first `__STATUS__:` message"},
        {{"team", "handoff"}, "Working dir for the worker. Defaults to a fresh worktree under the leader's cwd"},
        {{"team", "handoff"}, "Block timeout in seconds (max 300). Default 60"},
        // Team, the rest.
        {{"team", "assign"}, "Autopilot - spawn a worker and return immediately"},
        {{"team", "assign"}, "Free-form role label recorded for the worker (`reviewer`, `tester`)"},
        {{"team", "send"}, "Send a message: DM a worker (`--to`) or broadcast to the team"},
        {{"team", "send"}, "Direct recipient session ID; omit (or pass with `--broadcast`) to fan out to every other "
                           "team member"},
        {{"team", "send"}, "Broadcast to every team member except the sender"},
        {{"team", "send"}, "Message payload (free-form JSON or plain text)"},
        {{"team", "send"}, "Sender session ID. Defaults to `VESK_SESSION_ID` env var"},
        {{"team", "inbox"}, "Replay relayed messages for a session"},
        {{"team", "inbox"}, "Session to fetch inbox for. Defaults to `VESK_SESSION_ID`"},
        {{"team", "inbox"}, "Resume cursor - pass the previous call's `next_seq`"},
        {{"team", "inbox"}, "Long-poll for new entries every second"},
        {{"team", "workers"}, "List the team's roster and per-worker status"},
        {{"team", "workers"}, "Print the raw roster JSON instead of the human-readable table"},
        {{"team", "roster"}, "Show the live roster: every member's state, branch, worktree and result provenance, plus "
                             "any queued assignments"},
        {{"team", "merge"}, "Preview (or perform) merges of workers' branches into the repository's current branch"},
        {{"team", "merge"}, "Workers to merge; repeat the flag. Defaults to every worker that has reported a result"},
        {{"team", "merge"}, "Branch to merge into. Defaults to whatever the repo has checked out"},
        {{"team", "merge"}, "Actually merge instead of previewing"},
        {{"team", "report"}, "Report this worker's result back to the team"},
        {{"team", "report"}, "Mark success"},
        {{"team", "report"}, "Mark failure"},
        {{"team", "report"}, "Free-form result string (≤4 KB recommended)"},
        {{"team", "report"}, "Reporting session id. Defaults to `VESK_SESSION_ID`"},
        {{"team", "summary"}, "Publish a progress summary for a team. Teams are persistent - this records where the work "
                              "stands, it does not end the team"},
        {{"team", "refresh-context"}, "Restart the team leader's conversation with an empty context, seeded by a "
                                      "carryover note. Session, workers, branches and standing orders are untouched - "
                                      "only the leader's own history is discarded"},
        {{"team", "refresh-context"}, "Handoff note delivered as the fresh conversation's first prompt. Without one the "
                                      "leader wakes up knowing only its standing orders"},
        {{"team", "models"}, "List the models this node can offer for an agent provider"},
        {{"team", "models"}, "Agent provider to list (`claude`, `codex`, `opencode`, `openrouter`, `copilot`, `llama`). "
                             "Omit for all"},
        {{"team", "models"}, "Re-probe the providers instead of serving the cached list"},
        {{"team", "models"}, "Print raw JSON instead of a table"},
        {{"team", "wait"}, "Block on pending workers in a team"},
        {{"team", "wait"}, "Comma-separated list of worker session ids to wait on. Defaults to all pending workers"},
        {{"team", "wait"}, "Timeout in seconds (max 300). Default 60"},
        {{"team", "wait"}, "Resume token from a prior `TeamWaitResult { timed_out: true }`"},
        {{"team", "status"}, "Print this session's team identity (env-derived) and the team summary"},
        {{"team", "mcp"}, "Serve team coordination tools over MCP (stdio). Spawned by the daemon via `--mcp-config` for "
                          "headless team agents; not intended for direct interactive use"},
        // File.
        {{"file", "ls"}, "List files in a project directory"},
        {{"file", "ls"}, "Project ID (UUID)"},
        {{"file", "ls"}, "Subdirectory path relative to project root (default: root)"},
        {{"file", "read"}, "Print a file's contents to stdout"},
        {{"file", "read"}, "File path relative to project root"},
        {{"file", "write"}, "Write stdin to a file in the project (overwrites).\n\nReads content from stdin. Use shell "
                            "redirection: echo \"hello\" | vesk file write <project-id> "},
        {{"file", "write"}, "Skip optimistic-concurrency check and force overwrite"},
        {{"file", "touch"}, "Create an empty file"},
        {{"file", "mkdir"}, "Create a directory"},
        {{"file", "mkdir"}, "Directory path relative to project root"},
        {{"file", "mv"}, "Move or rename a file/directory"},
        {{"file", "mv"}, "Source path (project-relative)"},
        {{"file", "cp"}, "Destination path (project-relative)"},
        {{"file", "cp"}, "Copy a file/directory"},
        {{"file", "rm"}, "Delete a file or directory (directories are removed recursively)"},
        {{"file", "rm"}, "Path to delete (project-relative)"},
        // Git.
        {{"git", "status"}, "Show working-tree status for a project"},
        {{"git", "diff"}, "Show the unified diff for a file in a project"},
        {{"git", "diff"}, "Show index-vs-HEAD diff (staged) instead of worktree-vs-index"},
        {{"git", "stage"}, "Stage a file"},
        {{"git", "stage"}, "File paths relative to project root. Pass \".\" to stage everything"},
        {{"git", "unstage"}, "Unstage a file"},
        {{"git", "unstage"}, "File paths relative to project root. Pass \".\" to unstage everything"},
        {{"git", "commit"}, "Commit staged changes"},
        {{"git", "commit"}, "Commit message"},
        {{"git", "pull"}, "Pull from the configured upstream"},
        {{"git", "push"}, "Push to the configured upstream"},
        // Task.
        {{"task", "ls"}, "List all tasks"},
        {{"task", "ls"}, "Only show tasks owned by this node UUID"},
        {{"task", "new"}, "Create a new task.\n\nSchedule formats: once            - run once immediately cron:EXPR     "
                          "  - cron expression (e.g. cron:0_*_*_*_*) interval:N      - repeat every N seconds\n"},
        {{"task", "new"}, "Shell command to run"},
        {{"task", "new"}, "Working directory"},
        {{"task", "new"}, "Schedule: \"once\", \"cron:<expr>\", or \"interval:<secs>\""},
        {{"task", "new"}, "Optional task name"},
        {{"task", "new"}, "Associate with a project ID"},
        {{"task", "new"}, "Node UUID that should own and run the task"},
        {{"task", "get"}, "Get details of a specific task"},
        {{"task", "get"}, "Task ID (UUID)"},
        {{"task", "get"}, "Node UUID that owns the task"},
        {{"task", "update"}, "Update an existing task"},
        {{"task", "update"}, "New shell command"},
        {{"task", "update"}, "New working directory"},
        {{"task", "update"}, "New schedule (same format as `new --schedule`)"},
        {{"task", "update"}, "New name"},
        {{"task", "move"}, "Move a task and its run history to another node"},
        {{"task", "move"}, "Node UUID that currently owns the task"},
        {{"task", "move"}, "Destination node UUID"},
        {{"task", "move"}, "Working directory to use on the destination node"},
        {{"task", "move"}, "Project ID to associate with the task on the destination node"},
        {{"task", "move"}, "Reuse a previous move operation ID when recovering or retrying"},
        {{"task", "move-abort"}, "Abort and clean up a recoverable task move"},
        {{"task", "move-abort"}, "Move operation ID reported by `task move`"},
        {{"task", "move-abort"}, "Source node UUID used for the move"},
        {{"task", "move-abort"}, "Destination node UUID used for the move"},
        {{"task", "rm"}, "Delete a task"},
        {{"task", "cancel"}, "Cancel a running or pending task"},
        {{"task", "trigger"}, "Trigger a task immediately, regardless of its schedule"},
        // Project.
        {{"project", "ls"}, "List all projects"},
        {{"project", "new"}, "Create a new project"},
        {{"project", "new"}, "Project name"},
        {{"project", "new"}, "Working directory for the project"},
        {{"project", "new"}, "Optional description"},
        {{"project", "new"}, "Pin to a specific node UUID"},
        {{"project", "get"}, "Get details of a specific project"},
        {{"project", "update"}, "Update an existing project"},
        {{"project", "update"}, "New name"},
        {{"project", "update"}, "New working directory"},
        {{"project", "update"}, "New description (pass empty string to clear)"},
        {{"project", "update"}, "Pin to a node UUID (pass empty string to clear)"},
        {{"project", "rm"}, "Delete a project"},
    };
}

std::string help_of(const std::vector<std::string>& path, const std::string& flag) {
    auto words = path;
    words.push_back(flag);
    auto outcome = parse_cli(words, [](const std::string&) { return std::optional<std::string>(); });
    const auto* exit = std::get_if<args::Exit>(&outcome);
    if (exit == nullptr || exit->status != 0) return "";
    return exit->out;
}

// Each word starts a row of the command list, in the given order.
void expect_listed_in_order(const std::string& help, const std::vector<std::string>& words, const std::string& where) {
    std::size_t at = 0;
    for (const auto& word : words) {
        const auto found = help.find("\n  " + word + " ", at);
        ASSERT_NE(found, std::string::npos) << where << ": " << word << " missing or out of order";
        at = found + 1;
    }
}

TEST(HelpTexts, EachTextAppearsVerbatimInItsCommandsHelp) {
    for (const auto& entry : texts()) {
        const auto help = help_of(entry.path, "--help");
        EXPECT_NE(help.find(entry.text), std::string::npos)
            << "vesk " << ::testing::PrintToString(entry.path) << " --help lacks:\n" << entry.text << "\n---\n" << help;
    }
}

TEST(HelpTexts, ShortHelpShowsTheAboutAndLongHelpTheLongAbout) {
    EXPECT_TRUE(help_of({"install"}, "-h").starts_with("Install and configure the veskd daemon on this machine\n\nUsage:"));
    EXPECT_TRUE(help_of({"install"}, "--help").starts_with("Install and configure the veskd daemon on this machine.\n\n"));
}

TEST(HelpTexts, RootListsTheThirtySubcommandsInOrder) {
    const auto help = help_of({}, "--help");
    const std::vector<std::string> order = {
        "new", "ls", "send", "attach", "kill", "cluster-status", "adopt", "guide", "ps", "version",
        "install", "rename-node", "update", "update-node", "discover", "daemon", "cert", "open", "tag", "team",
        "chat", "export", "logs", "clients", "internal", "project", "task", "file", "git", "profile", "help"};
    expect_listed_in_order(help, order, "vesk");
    EXPECT_EQ(help.find("update-daemon"), std::string::npos);
}

TEST(HelpTexts, GroupsListTheirSubcommandsInOrder) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
        {"team", {"ls", "get", "create", "spawn-worker", "delete", "handoff", "assign", "send", "inbox", "workers",
                  "roster", "merge", "report", "summary", "refresh-context", "models", "wait", "status", "mcp"}},
        {"task", {"ls", "new", "get", "update", "move", "move-abort", "rm", "cancel", "trigger"}},
        {"file", {"ls", "read", "write", "touch", "mkdir", "mv", "cp", "rm"}},
        {"git", {"status", "diff", "stage", "unstage", "commit", "pull", "push"}},
        {"project", {"ls", "new", "get", "update", "rm"}},
        {"profile", {"add", "list", "remove", "use", "show"}},
        {"internal", {"name-session", "stop", "notify-state"}},
        {"logs", {"daemon", "app", "frontend"}},
        {"daemon", {"get-token", "get-config", "status"}},
    };
    for (const auto& [group, order] : groups) {
        expect_listed_in_order(help_of({group}, "--help"), order, group);
    }
}

}  // namespace
}  // namespace vesk::cli
