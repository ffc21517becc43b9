// `vesk team`: nineteen subcommands in the order of the group's help. These
// texts are also read by AI agents to learn the team workflow.

#include "cli/tree/tree.hpp"

namespace vesk::cli {

namespace {

Arg team_id(std::string help = {}) { return pos("team_id").uuid().required().help(std::move(help)); }
Arg agent(std::string help = {}) {
    return opt("agent")
        .choice({agent_choice_words.begin(), agent_choice_words.end()})
        .default_to("claude")
        .help(std::move(help));
}
Arg custom_cmd(std::string help = {}) {
    return opt("custom_cmd").required_if_eq("agent", "custom").help(std::move(help));
}
Arg extra_args() {
    return opt("args").named("arg").shown_as("ARG").repeated().help(
        "Extra arguments appended after the daemon-configured defaults");
}
Arg json(std::string help) { return flag("json").help(std::move(help)); }

constexpr const char* role_help = "Free-form role label recorded for the worker (`reviewer`, `tester`)";
constexpr const char* tier_help =
    "Capability class (`fast`, `balanced`, `deep`). Resolved to a model of the worker's provider when `--model` is "
    "not given";
constexpr const char* worker_model_help = "Optional model identifier passed to the agent CLI's `--model`";
constexpr const char* roster_json_help = "Print the raw roster JSON instead of the human-readable table";

AgentChoice agent_of(args::Reader& r) {
    return static_cast<AgentChoice>(r.need<args::ChoiceIndex>("agent").index);
}

cmd::team::Assign read_assign(args::Reader& r) {
    return {.team_id = r.need<Uuid>("team_id"),
            .name = r.maybe<std::string>("name"),
            .prompt = r.need<std::string>("prompt"),
            .working_dir = r.maybe<std::string>("working_dir"),
            .agent = agent_of(r),
            .model = r.maybe<std::string>("model"),
            .role = r.maybe<std::string>("role"),
            .tier = r.maybe<std::string>("tier"),
            .custom_cmd = r.maybe<std::string>("custom_cmd")};
}

}  // namespace

std::vector<Command> team_subcommands() {
    return args::list_of<Command>(
        Command{.name = "ls",
                .about = "List all active teams",
                .args = {json("Print the raw team JSON instead of the human-readable table")}},
        Command{.name = "get",
                .about = "Get details of a specific team",
                .args = {team_id("Team ID (UUID)"),
                         json("Print the raw team JSON (including `final_result` and per-worker `worker_results`) "
                              "instead of the human-readable summary")}},
        Command{.name = "create",
                .about = "Create a new team with a leader session running the chosen AI provider",
                .args = {opt("name").letter('n').required().help("Human-readable team name"),
                         opt("working_dir").default_to(".").help(
                             "Working directory for the leader session. `.` resolves to the daemon's default"),
                         agent("AI provider for the leader. The daemon's `[agents]` table supplies the actual "
                               "binary path"),
                         opt("model").help("Optional model identifier (only honoured by `claude` and `llama`)"),
                         custom_cmd("For `--agent custom`: the binary to spawn (absolute path or PATH lookup)"),
                         extra_args(),
                         opt("project_id").uuid().help("Optional project ID to associate this team with"),
                         flag("headless").help("Create the team without a leader session. The caller acts as the "
                                               "leader and drives workers directly. `working_dir` becomes the "
                                               "worker-worktree root"),
                         opt("permission_mode").one_of({"bypass", "accept_edits", "plan"}).help(
                             "Permission posture for the team's headless agents: bypass (default, full autonomy), "
                             "accept_edits, or plan"),
                         opt("node_id").named("node").uuid().help(
                             "Cluster node that should run the team. Defaults to the connected node; set it when "
                             "`working_dir` lives on another machine")}},
        Command{.name = "spawn-worker",
                .about = "Spawn a worker session under an existing team. Workers can run a different provider "
                         "from the leader",
                .args = {team_id("Team ID (UUID)"),
                         opt("working_dir").default_to(".").help("Working directory for the worker session"),
                         opt("name").help("Optional worker name shown in listings"),
                         agent("AI provider for the worker"),
                         opt("model").help(worker_model_help),
                         opt("role").help(role_help),
                         opt("tier").help(tier_help),
                         custom_cmd("For `--agent custom`: the binary to spawn"),
                         extra_args()}},
        Command{.name = "delete",
                .about = "Delete a team and kill all its sessions",
                .args = {team_id("Team ID (UUID)")}},
        Command{.name = "handoff",
                .about = "Autopilot - spawn a worker and block until it reports",
                .args = {team_id("Team ID (UUID)"),
                         opt("name").help("Worker name (shown in listings; defaults to `worker`)"),
                         opt("prompt").required().help(
                             "Initial task brief delivered to the worker as its first `__STATUS__:` message"),
                         opt("working_dir").help(
                             "Working dir for the worker. Defaults to a fresh worktree under the leader's cwd"),
                         agent("AI provider for the worker"),
                         opt("model").help(worker_model_help),
                         opt("role").help(role_help),
                         opt("tier").help(tier_help),
                         custom_cmd("For `--agent custom`: the binary to spawn"),
                         opt("timeout").u64().help("Block timeout in seconds (max 300). Default 60")}},
        Command{.name = "assign",
                .about = "Autopilot - spawn a worker and return immediately",
                .args = {team_id(), opt("name"), opt("prompt").required(), opt("working_dir"), agent(),
                         opt("model"), opt("role").help(role_help), opt("tier").help(tier_help), custom_cmd()}},
        Command{.name = "send",
                .about = "Send a message: DM a worker (`--to`) or broadcast to the team",
                .args = {team_id(),
                         opt("to").uuid().conflicts_with("broadcast").help(
                             "Direct recipient session ID; omit (or pass with `--broadcast`) to fan out to every "
                             "other team member"),
                         flag("broadcast").help("Broadcast to every team member except the sender"),
                         opt("message").required().help("Message payload (free-form JSON or plain text)"),
                         opt("from").uuid().help("Sender session ID. Defaults to `VESK_SESSION_ID` env var")}},
        Command{.name = "inbox",
                .about = "Replay relayed messages for a session",
                .args = {team_id(),
                         opt("session").uuid().help("Session to fetch inbox for. Defaults to `VESK_SESSION_ID`"),
                         opt("since").u64().help("Resume cursor - pass the previous call's `next_seq`"),
                         flag("watch").help("Long-poll for new entries every second")}},
        Command{.name = "workers",
                .about = "List the team's roster and per-worker status",
                .args = {team_id(), json(roster_json_help)}},
        Command{.name = "roster",
                .about = "Show the live roster: every member's state, branch, worktree and result provenance, plus "
                         "any queued assignments",
                .args = {team_id(), json(roster_json_help)}},
        Command{.name = "merge",
                .about = "Preview (or perform) merges of workers' branches into the repository's current branch",
                .args = {team_id(),
                         opt("workers").named("worker").shown_as("SESSION_ID").uuid().repeated().help(
                             "Workers to merge; repeat the flag. Defaults to every worker that has reported a "
                             "result"),
                         opt("target_branch").help("Branch to merge into. Defaults to whatever the repo has checked out"),
                         flag("apply").help("Actually merge instead of previewing")}},
        Command{.name = "report",
                .about = "Report this worker's result back to the team",
                .args = {team_id(), flag("success").conflicts_with("failure").help("Mark success"),
                         flag("failure").conflicts_with("success").help("Mark failure"),
                         opt("result").help("Free-form result string (≤4 KB recommended)"),
                         opt("session").uuid().help("Reporting session id. Defaults to `VESK_SESSION_ID`")}},
        Command{.name = "summary",
                .about = "Publish a progress summary for a team. Teams are persistent - this records where the work "
                         "stands, it does not end the team",
                .args = {team_id(), opt("result")}},
        Command{.name = "refresh-context",
                .about = "Restart the team leader's conversation with an empty context, seeded by a carryover note. "
                         "Session, workers, branches and standing orders are untouched - only the leader's own "
                         "history is discarded",
                .args = {team_id(),
                         opt("carryover").help("Handoff note delivered as the fresh conversation's first prompt. "
                                               "Without one the leader wakes up knowing only its standing orders")}},
        Command{.name = "models",
                .about = "List the models this node can offer for an agent provider",
                .args = {opt("provider").help("Agent provider to list (`claude`, `codex`, `opencode`, `openrouter`, "
                                              "`copilot`, `llama`). Omit for all"),
                         flag("refresh").help("Re-probe the providers instead of serving the cached list"),
                         flag("json").help("Print raw JSON instead of a table")}},
        Command{.name = "wait",
                .about = "Block on pending workers in a team",
                .args = {team_id(),
                         opt("for_workers").named("for").uuid().repeated().split(',').help(
                             "Comma-separated list of worker session ids to wait on. Defaults to all pending "
                             "workers"),
                         opt("timeout").u64().help("Timeout in seconds (max 300). Default 60"),
                         opt("wait_id").uuid().help("Resume token from a prior `TeamWaitResult { timed_out: true }`")}},
        Command{.name = "status", .about = "Print this session's team identity (env-derived) and the team summary"},
        Command{.name = "mcp",
                .about = "Serve team coordination tools over MCP (stdio). Spawned by the daemon via `--mcp-config` "
                         "for headless team agents; not intended for direct interactive use"}
    );
}

args::Read<TeamCommands> read_team_commands(args::Matches& matches) {
    using R = args::Reader;
    namespace t = cmd::team;
    return args::read_subcommand<TeamCommands>(matches, {
        {"ls", [](R& r) -> TeamCommands { return t::Ls{.json = r.flag("json")}; }},
        {"get", [](R& r) -> TeamCommands { return t::Get{.team_id = r.need<Uuid>("team_id"), .json = r.flag("json")}; }},
        {"create", [](R& r) -> TeamCommands {
             return t::Create{.name = r.need<std::string>("name"),
                              .working_dir = r.need<std::string>("working_dir"),
                              .agent = agent_of(r),
                              .model = r.maybe<std::string>("model"),
                              .custom_cmd = r.maybe<std::string>("custom_cmd"),
                              .args = r.list<std::string>("args"),
                              .project_id = r.maybe<Uuid>("project_id"),
                              .headless = r.flag("headless"),
                              .permission_mode = r.maybe<std::string>("permission_mode"),
                              .node_id = r.maybe<Uuid>("node_id")};
         }},
        {"spawn-worker", [](R& r) -> TeamCommands {
             return t::SpawnWorker{.team_id = r.need<Uuid>("team_id"),
                                   .working_dir = r.need<std::string>("working_dir"),
                                   .name = r.maybe<std::string>("name"),
                                   .agent = agent_of(r),
                                   .model = r.maybe<std::string>("model"),
                                   .role = r.maybe<std::string>("role"),
                                   .tier = r.maybe<std::string>("tier"),
                                   .custom_cmd = r.maybe<std::string>("custom_cmd"),
                                   .args = r.list<std::string>("args")};
         }},
        {"delete", [](R& r) -> TeamCommands { return t::Delete{.team_id = r.need<Uuid>("team_id")}; }},
        {"handoff", [](R& r) -> TeamCommands {
             t::Handoff handoff{read_assign(r)};
             handoff.timeout = r.maybe<std::uint64_t>("timeout");
             return handoff;
         }},
        {"assign", [](R& r) -> TeamCommands { return read_assign(r); }},
        {"send", [](R& r) -> TeamCommands {
             return t::Send{.team_id = r.need<Uuid>("team_id"),
                            .to = r.maybe<Uuid>("to"),
                            .broadcast = r.flag("broadcast"),
                            .message = r.need<std::string>("message"),
                            .from = r.maybe<Uuid>("from")};
         }},
        {"inbox", [](R& r) -> TeamCommands {
             return t::Inbox{.team_id = r.need<Uuid>("team_id"),
                             .session = r.maybe<Uuid>("session"),
                             .since = r.maybe<std::uint64_t>("since"),
                             .watch = r.flag("watch")};
         }},
        {"workers", [](R& r) -> TeamCommands {
             return t::Workers{.team_id = r.need<Uuid>("team_id"), .json = r.flag("json")};
         }},
        {"roster", [](R& r) -> TeamCommands {
             return t::Roster{.team_id = r.need<Uuid>("team_id"), .json = r.flag("json")};
         }},
        {"merge", [](R& r) -> TeamCommands {
             return t::Merge{.team_id = r.need<Uuid>("team_id"),
                             .workers = r.list<Uuid>("workers"),
                             .target_branch = r.maybe<std::string>("target_branch"),
                             .apply = r.flag("apply")};
         }},
        {"report", [](R& r) -> TeamCommands {
             return t::Report{.team_id = r.need<Uuid>("team_id"),
                              .success = r.flag("success"),
                              .failure = r.flag("failure"),
                              .result = r.maybe<std::string>("result"),
                              .session = r.maybe<Uuid>("session")};
         }},
        {"summary", [](R& r) -> TeamCommands {
             return t::Summary{.team_id = r.need<Uuid>("team_id"), .result = r.maybe<std::string>("result")};
         }},
        {"refresh-context", [](R& r) -> TeamCommands {
             return t::RefreshContext{.team_id = r.need<Uuid>("team_id"),
                                      .carryover = r.maybe<std::string>("carryover")};
         }},
        {"models", [](R& r) -> TeamCommands {
             return t::Models{.provider = r.maybe<std::string>("provider"),
                              .refresh = r.flag("refresh"),
                              .json = r.flag("json")};
         }},
        {"wait", [](R& r) -> TeamCommands {
             return t::Wait{.team_id = r.need<Uuid>("team_id"),
                            .for_workers = r.maybe_list<Uuid>("for_workers"),
                            .timeout = r.maybe<std::uint64_t>("timeout"),
                            .wait_id = r.maybe<Uuid>("wait_id")};
         }},
        {"status", [](R&) -> TeamCommands { return t::Status{}; }},
        {"mcp", [](R&) -> TeamCommands { return t::Mcp{}; }},
    });
}

}  // namespace vesk::cli
