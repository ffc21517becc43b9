#include "cli/mcp/catalogue.hpp"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vesk::mcp {
namespace {

using json::Value;

Value strings(std::initializer_list<const char*> items) {
    json::Array array;
    for (const char* item : items) array.emplace_back(item);
    return array;
}

struct Property {
    const char* name;
    Value schema;
};

Value property(const char* type, const char* description) {
    return json::Object{{"description", description}, {"type", type}};
}

Value enum_property(std::initializer_list<const char*> values, const char* description) {
    return json::Object{{"description", description}, {"enum", strings(values)}, {"type", "string"}};
}

Value string_list_property(const char* description) {
    return json::Object{{"description", description}, {"items", json::Object{{"type", "string"}}}, {"type", "array"}};
}

// `required` is left out entirely when empty.
Value tool(const char* name, const char* description, std::vector<Property> properties,
           std::initializer_list<const char*> required = {}) {
    json::Object props;
    for (auto& p : properties) props.emplace_back(p.name, std::move(p.schema));
    json::Object schema{{"properties", std::move(props)}, {"type", "object"}};
    if (required.size() > 0) schema.emplace_back("required", strings(required));
    return json::Object{{"description", description}, {"inputSchema", std::move(schema)}, {"name", name}};
}

constexpr std::initializer_list<const char*> worker_agents = {"claude", "codex", "opencode", "openrouter"};
constexpr std::initializer_list<const char*> tiers = {"fast", "balanced", "deep"};
constexpr std::initializer_list<const char*> permission_modes = {"bypass", "accept_edits", "plan"};

}  // namespace

json::Value team_tool_catalogue() {
    json::Array tools;
    tools.push_back(tool(
        "team_status",
        "Show this team's roster: every member's name, role, agent/model, live state (working = mid-turn, idle = "
        "waiting for a message, exited = process gone), git branch, worktree, last activity, and reported result. "
        "Also lists assignments queued behind the worker cap. Call this first to orient yourself, and again whenever "
        "you need to tell a thinking worker from a dead one.",
        {}));
    tools.push_back(tool("team_send",
                         "Send a direct message to one teammate. It is delivered into their conversation as a user "
                         "turn; a busy teammate sees it after finishing the current step.",
                         {{"to", property("string", "Recipient session id (UUID, from team_status)")},
                          {"message", property("string", "The message text")}},
                         {"to", "message"}));
    tools.push_back(tool("team_broadcast", "Broadcast a message to every other team member.",
                         {{"message", property("string", "The message text sent to all teammates")}}, {"message"}));
    tools.push_back(tool(
        "team_assign",
        "Leader only: spawn a new headless worker in an isolated git worktree and hand it a task prompt. Returns "
        "immediately with the worker's session id; collect the result later with team_wait. Past the 5-worker cap "
        "the assignment is QUEUED (the reply says so) and starts automatically when a slot frees - hand over the "
        "whole backlog in one round instead of batching by hand. Pick the worker's CLI with `agent` and its "
        "capability class with `tier` - a team is expected to mix providers and model sizes by job.",
        {{"prompt", property("string", "The worker's task brief. Tell it to write large outputs to files and report "
                                       "a short summary.")},
         {"name", property("string", "Optional worker name shown in listings")},
         {"agent", enum_property(worker_agents, "Agent provider the worker uses. Default: claude.")},
         {"model", property("string", "Exact model id for the worker. Prefer `tier` unless you need a specific "
                                      "model; call team_models to see what this node offers.")},
         {"tier", enum_property(tiers, "Capability class: fast for mechanical work, balanced for normal "
                                       "implementation, deep for planning/architecture/hard debugging. Resolved to a "
                                       "concrete model for the chosen agent.")},
         {"role", property("string", "Free-form role label recorded on the roster (e.g. reviewer, tester, explorer)")},
         {"permission_mode",
          enum_property(permission_modes, "Permission posture for this worker alone. Can only narrow the team's mode, "
                                          "never widen it. Use plan for a reviewer that should not write, "
                                          "accept_edits for ordinary work.")}},
        {"prompt"}));
    tools.push_back(tool(
        "team_handoff",
        "Leader only: spawn a headless worker with a task prompt and block until it reports its result (or the "
        "timeout elapses). Use for one synchronous delegation; use team_assign + team_wait for parallel fan-out. "
        "Same agent/model/tier/role selection as team_assign.",
        {{"prompt", property("string", "The worker's task brief")},
         {"name", property("string", "Optional worker name")},
         {"agent", enum_property(worker_agents, "Agent provider the worker uses. Default: claude.")},
         {"model", property("string", "Exact model id for the worker")},
         {"tier", enum_property(tiers, "Capability class resolved to a model for the chosen agent")},
         {"role", property("string", "Free-form role label recorded on the roster")},
         {"permission_mode",
          enum_property(permission_modes, "Permission posture for this worker alone; can only narrow the team's mode")},
         {"timeout_seconds", property("number", "Max seconds to block (default 60, max 3600)")}},
        {"prompt"}));
    tools.push_back(tool(
        "team_wait",
        "Leader only: block until pending workers report their results (or the timeout elapses). Returns "
        "completed/pending worker ids plus each result and how it was reported. A result with "
        "reported_via='stop_hook_fallback' was NOT self-reported: the worker's process ended and the daemon salvaged "
        "its last message, so success is unknown - verify the branch before trusting it. On timeout, call again to "
        "keep waiting without losing completions.",
        {{"worker_session_ids", string_list_property("Worker session ids to wait for; omit for all pending workers")},
         {"timeout_seconds", property("number", "Max seconds to block (default 60, max 3600). Worker tasks routinely "
                                                "run tens of minutes - use a real budget rather than polling.")}}));
    tools.push_back(tool("team_report_result",
                         "Worker only: report your task result to the team and mark yourself done. Keep the result "
                         "short (under 4 KB); put large outputs in files and reference the paths.",
                         {{"success", property("boolean", "Whether the task succeeded")},
                          {"result", property("string", "Short result summary or failure reason")}},
                         {"success"}));
    tools.push_back(tool("team_summary",
                         "Leader only: publish a short summary of where the team's work stands. A team is a "
                         "persistent workspace - this records progress and does NOT end the team or its workers.",
                         {{"result", property("string", "Progress summary")}}));
    tools.push_back(tool(
        "team_models",
        "List the models this node can give a worker, per agent CLI, with each model's capability tier and which one "
        "is recommended for that tier. Call before assigning work when you want to match model size to the job.",
        {{"provider", enum_property({"claude", "codex", "opencode", "openrouter", "copilot", "llama"},
                                    "Limit to one agent provider; omit for all")},
         {"refresh", property("boolean", "Re-probe the providers instead of serving the cached list")}}));
    tools.push_back(tool(
        "team_instructions",
        "Leader only: set standing instructions injected into every worker (and optionally into yourself) on their "
        "next message. This is the team's preflight: environment quirks, build workarounds, house rules - discovered "
        "once by you instead of five times by five workers. Pass an empty string to clear.",
        {{"worker_instructions",
          property("string", "Standing orders for every worker. Keep short; it rides on every message.")},
         {"leader_instructions", property("string", "Standing orders for the leader role")}}));
    tools.push_back(tool(
        "team_merge",
        "Leader only: preview or perform merges of workers' branches into the repository's current branch. The "
        "default is a dry run reporting, per worker, how many commits are ahead, which files change, and exactly which "
        "paths conflict. Set dry_run=false to merge cleanly-applying branches in order (a conflicting merge is "
        "aborted, never left half-applied). Do NOT merge a worker whose result came from the Stop-hook fallback "
        "without checking it first.",
        {{"worker_session_ids", string_list_property("Workers to merge; omit for every worker that has reported")},
         {"target_branch", property("string", "Branch to merge into; omit to use whatever the repo has checked out")},
         {"dry_run", property("boolean", "Preview only (default true)")}}));
    tools.push_back(tool(
        "team_refresh_context",
        "Leader only: discard your own conversation and start a fresh one, keeping the same session, team, workers, "
        "branches and standing orders. Use it when team_status shows your context_pct climbing past ~75%: everything "
        "you have read this round is being re-sent on every turn, so a long-running leader pays for its whole history "
        "over and over. Write the state that matters to disk (plan.md, notes) and publish team_summary FIRST - "
        "`carryover` is the only thing your fresh self remembers beyond the team's standing orders. The restart "
        "happens a few seconds after this returns, so finish your turn immediately after calling it and say nothing "
        "you need an answer to.",
        {{"carryover", property("string", "Short handoff note to your fresh self: where the work stands, which "
                                          "workers are running, what to do next, and the paths of the files holding "
                                          "the detail. Keep it under a page.")}},
        {"carryover"}));
    tools.push_back(tool("team_inbox",
                         "Replay team messages persisted for this session (catch-up after a restart). Normally "
                         "unnecessary: messages are delivered to you live as user turns.",
                         {{"since_seq", property("number", "Resume cursor from a previous call's next_seq")}}));
    return tools;
}

json::Value chat_tool_catalogue() {
    json::Value title = json::Object{{"description", "The concise display title"},
                                     {"maxLength", std::uint64_t{64}},
                                     {"type", "string"}};
    json::Array tools;
    tools.push_back(tool("vesk_set_chat_title",
                         "Set this chat's display title. Use this once at the start when Vesk asks you to name an "
                         "untitled chat. Choose a concise 3 to 7 word title describing the user's request, with at "
                         "most 64 characters.",
                         {{"title", std::move(title)}}, {"title"}));
    tools.push_back(tool("vesk_list_context",
                         "List every file and folder the user attached to this chat, with the node each lives on and "
                         "whether that node is currently reachable. Folders show their file tree. Call this before "
                         "reading, and again if a read reports a node as offline.",
                         {}));
    tools.push_back(tool(
        "vesk_read_context_file",
        "Read one attached file that lives on another machine. Only paths inside this chat's attachments are readable. "
        "Files on this machine are not served here - read those with your own file tools. If the owning node is "
        "offline the last cached copy is returned and marked STALE with its timestamp; say so rather than presenting "
        "it as current.",
        {{"path", property("string", "Absolute path on the owning node, exactly as vesk_list_context reported it")},
         {"node_id", property("string", "Owning node id (UUID). Optional when the path is unambiguous.")}},
        {"path"}));
    return tools;
}

}  // namespace vesk::mcp
