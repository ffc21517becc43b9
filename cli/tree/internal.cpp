// `vesk internal`: hooks that agent sessions call. The environment fallbacks
// their help texts promise are applied by the handler, not declared here.

#include "cli/tree/tree.hpp"

namespace vesk::cli {

std::vector<Command> internal_subcommands() {
    return args::list_of<Command>(
        Command{.name = "name-session",
                .about = "Rename the current Vesk session from an in-session agent helper",
                .args = {opt("name").required().help("New human-readable session name"),
                         opt("session_id").uuid().help("Vesk session id. Falls back to `$VESK_SESSION_ID`")}},
        Command{.name = "stop",
                .about = "Called by the `Stop` hook. Reports a worker's exit to the daemon",
                .args = {opt("team_id").uuid().help("Team ID. Falls back to `VESK_TEAM_ID` env var"),
                         opt("session_id").uuid().help(
                             "Session ID of the reporting worker. Falls back to `VESK_SESSION_ID`"),
                         opt("transcript").path().help("Path to Claude's transcript JSONL. Used to extract the "
                                                       "final assistant message as the worker's `result` payload"),
                         flag("failure").help("Mark the worker as failed instead of successful")}},
        Command{.name = "notify-state",
                .about = "Report whether the agent in this session is waiting for the user's answer, driving the "
                         "\"?\" marker in Vesk. Tool-agnostic: call it from any CLI's notification/idle hooks, not "
                         "just Claude Code. Reads the Vesk session id from `--session-id` or `$VESK_SESSION_ID`, "
                         "and (when waiting) a copyable prompt from `--prompt` or the hook payload on stdin",
                .args = {flag("waiting").help("The agent is blocked asking the user (permission prompt or question)"),
                         flag("idle").conflicts_with("waiting").help(
                             "The agent resumed or finished its turn; clears the waiting marker"),
                         opt("reason").help("Why it is waiting: e.g. \"permission\" or \"question\""),
                         opt("prompt").help("Copyable prompt to surface to the user. Falls back to the last "
                                            "assistant message in the hook payload's transcript when omitted"),
                         opt("session_id").uuid().help("Vesk session id. Falls back to `$VESK_SESSION_ID`")}}
    );
}

args::Read<InternalCommand> read_internal_command(args::Matches& matches) {
    using R = args::Reader;
    namespace i = cmd::internal;
    return args::read_subcommand<InternalCommand>(matches, {
        {"name-session", [](R& r) -> InternalCommand {
             return i::NameSession{.name = r.need<std::string>("name"), .session_id = r.maybe<Uuid>("session_id")};
         }},
        {"stop", [](R& r) -> InternalCommand {
             return i::Stop{.team_id = r.maybe<Uuid>("team_id"),
                            .session_id = r.maybe<Uuid>("session_id"),
                            .transcript = r.maybe<std::filesystem::path>("transcript"),
                            .failure = r.flag("failure")};
         }},
        {"notify-state", [](R& r) -> InternalCommand {
             return i::NotifyState{.waiting = r.flag("waiting"),
                                   .idle = r.flag("idle"),
                                   .reason = r.maybe<std::string>("reason"),
                                   .prompt = r.maybe<std::string>("prompt"),
                                   .session_id = r.maybe<Uuid>("session_id")};
         }},
    });
}

}  // namespace vesk::cli
