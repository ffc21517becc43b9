#include "daemon/teams/team_service.hpp"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "daemon/daemon.hpp"
#include "daemon/projects/git.hpp"
#include "daemon/projects/projects.hpp"
#include "daemon/sessions/session_info.hpp"
#include "daemon/store/store.hpp"
#include "daemon/teams/agent_launch.hpp"
#include "daemon/teams/team_merge.hpp"
#include "util/log.hpp"
#include "wire/json.hpp"
#include "wire/messages/a_sessions.hpp"
#include "wire/messages/a_teams.hpp"
#include "wire/messages/cluster.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
namespace ta = wire::team_agent;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Mode = wire::TeamPermissionMode;

auto logger() { return log::get("vesk::daemon::teams"); }

wire::Timestamp now_stamp() { return to_timestamp(std::chrono::system_clock::now()); }

std::string key_of(const Uuid& id) { return id.to_string(); }

// What a request that names no folder of its own sends as its working directory.
constexpr std::string_view current_folder = ".";

Error team_not_found(const Uuid& id) { return Error(fmt::format("team {} not found", id.to_string())); }

Error not_a_worker(const Uuid& session, const Uuid& team) {
    return Error(fmt::format("session {} is not a worker of team {}", session.to_string(), team.to_string()));
}

Error not_a_member(const Uuid& session, const Uuid& team) {
    return Error(fmt::format("session {} is not a member of team {}", session.to_string(), team.to_string()));
}

// How far a mode restricts the agent: a worker's own mode may only narrow
// the team's.
int narrowness(Mode mode) {
    switch (mode) {
        case Mode::Bypass: return 0;
        case Mode::AcceptEdits: return 1;
        case Mode::Plan: return 2;
    }
    return 0;
}

Mode narrower(Mode team, std::optional<Mode> own) {
    if (!own || narrowness(*own) < narrowness(team)) return team;
    return *own;
}

bool is_worker(const wire::Team& t, const Uuid& session) {
    return std::find(t.worker_session_ids.begin(), t.worker_session_ids.end(), session) != t.worker_session_ids.end();
}

// A worker's folder that is the team's own repository: none, "." (the
// command line's default) or the team's root itself.
bool in_team_folder(const wire::Team& t, const std::optional<std::string>& dir) {
    return !dir || dir->empty() || *dir == current_folder || (t.root_dir && *dir == *t.root_dir);
}

bool is_member(const wire::Team& t, const Uuid& session) { return t.leader_session_id == session || is_worker(t, session); }

std::vector<Uuid> members_of(const wire::Team& t) {
    std::vector<Uuid> out{t.leader_session_id};
    out.insert(out.end(), t.worker_session_ids.begin(), t.worker_session_ids.end());
    return out;
}

std::string with_standing_orders(const std::optional<std::string>& orders, const std::string& prompt) {
    if (!orders || orders->empty()) return prompt;
    return fmt::format("Standing orders for this team:\n{}\n\n{}", *orders, prompt);
}

std::optional<std::string> model_of(const wire::TeamAgent& agent) {
    return std::visit(
        [](const auto& a) -> std::optional<std::string> {
            if constexpr (requires { a.model; }) return a.model;
            return std::nullopt;
        },
        agent);
}

// Terminal control sequences out of a program's output.
std::string plain_text(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\x1b' && i + 1 < text.size()) {
            char kind = text[++i];
            if (kind == '[') {
                while (i + 1 < text.size() && !(text[i + 1] >= '@' && text[i + 1] <= '~')) ++i;
                ++i;
            } else if (kind == ']') {
                while (i + 1 < text.size() && text[i + 1] != '\a' && text[i + 1] != '\x1b') ++i;
                ++i;
            }
            continue;
        }
        if (c == '\r') continue;
        out += c;
    }
    return out;
}

// The answer a stream-JSON record carries: the `result` of a closing record,
// the text of an OpenCode text part.
std::optional<std::string> record_answer(const json::Value& record) {
    if (const auto* result = json::find_member(record, "result"); result && result->get<std::string>()) {
        return *result->get<std::string>();
    }
    const auto* type = json::find_member(record, "type");
    const auto* part = json::find_member(record, "part");
    const auto* text = part ? json::find_member(*part, "text") : nullptr;
    if (type && type->get<std::string>() && *type->get<std::string>() == "text" && text && text->get<std::string>()) {
        return *text->get<std::string>();
    }
    return std::nullopt;
}

// The end of `text` within `limit` bytes, from the first line that starts
// inside it; a single line longer than that from its first whole character.
std::string last_part(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    auto cut = text.size() - limit;
    if (auto line = text.find('\n', cut - 1); line != std::string::npos && line + 1 < text.size()) return text.substr(line + 1);
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    return text.substr(cut);
}

// What a worker that ended without reporting leaves as its result: what it
// printed as plain text after its last answer record, else that record's
// answer. The other records of its stream (and the daemon's own) are no
// result.
std::string salvaged_result(const std::string& output) {
    auto text = plain_text(output);
    std::string plain;
    std::optional<std::string> answer;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        std::optional<json::Value> record;
        if (line.starts_with('{')) {
            if (auto parsed = json::parse(line)) record = std::move(*parsed);
        }
        if (!record || !record->get<json::Object>()) {
            plain.append(line);
            plain += '\n';
        } else if (auto found = record_answer(*record)) {
            answer = std::move(found);
            plain.clear();
        }
    }
    while (!plain.empty() && (plain.back() == '\n' || plain.back() == ' ')) plain.pop_back();
    if (plain.empty() && answer) return *answer;
    return last_part(plain, max_salvaged_result_bytes);
}

// The last line the member's program wrote to standard error, as the daemon
// recorded it in the session's output.
std::optional<std::string> last_stderr(const std::string& output) {
    std::optional<std::string> last;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string_view line(output.data() + start, end - start);
        start = end + 1;
        if (!line.starts_with('{')) continue;
        auto record = json::parse(line);
        if (!record) continue;
        const auto* type = json::find_member(*record, "type");
        const auto* data = json::find_member(*record, "data");
        if (type && type->get<std::string>() && *type->get<std::string>() == "stderr" && data && data->get<std::string>()) {
            last = *data->get<std::string>();
        }
    }
    return last;
}

// What a worker that ended without reporting leaves: its last output as an
// unverified result, or, when it ended in failure before it said anything,
// a failed one that tells why.
wire::WorkerResult unreported_result(const std::string& output, std::optional<int> exit_code) {
    auto text = salvaged_result(output);
    wire::WorkerResult r{.result = text, .reported_at = now_stamp(), .reported_via = wire::WorkerReportSource::StopHookFallback};
    if (text.empty() && exit_code && *exit_code != 0) {
        r.success = false;
        auto reason = last_stderr(output);
        r.result = reason ? fmt::format("The worker's agent ended with exit code {} before it answered: {}", *exit_code, *reason)
                          : fmt::format("The worker's agent ended with exit code {} before it answered", *exit_code);
    }
    return r;
}

// The newest messages whose text fits in `limit` bytes, oldest first; the
// newest one whatever its size.
std::vector<wire::TeamChatMessage> newest_within(std::vector<wire::TeamChatMessage> all, std::size_t limit) {
    std::size_t first = all.size();
    std::size_t payload = 0;
    while (first > 0 && (first == all.size() || payload + all[first - 1].payload.size() <= limit)) {
        payload += all[--first].payload.size();
    }
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(first));
    return all;
}

struct WorkerAsk {
    std::optional<std::string> name;
    std::optional<std::string> role;
    std::optional<std::string> prompt;
    std::optional<std::string> working_dir;
    std::optional<wire::TeamAgent> agent;
    std::optional<wire::ModelTier> tier;
    std::optional<Mode> permission_mode;
    std::vector<std::string> args;
};

// What `handoff` and `assign` ask of a new worker.
template <class R>
WorkerAsk ask_of(const R& r) {
    return WorkerAsk{.name = r.worker_name,
                     .role = r.role,
                     .prompt = r.prompt,
                     .working_dir = r.working_dir,
                     .agent = r.agent,
                     .tier = r.tier,
                     .permission_mode = r.permission_mode};
}

struct Waiter {
    Uuid team_id;
    std::vector<Uuid> sessions;
    bool handoff = false;  // answers handoff_result, else team_wait_result
    std::optional<Uuid> wait_id;
    TeamPeers::Send send;
};

struct WaitSet {
    Uuid team_id;
    std::vector<Uuid> sessions;
};

// A timed-out wait is kept in the store as well, so that its `wait_id`
// resumes it after the daemon starts again.
constexpr std::string_view wait_record_kind = "team_wait";

std::string wait_record(const Uuid& wait_id, const WaitSet& w) {
    return wire::to_json(wire::TeamWaitRecord{.wait_id = wait_id, .team_id = w.team_id, .sessions = w.sessions});
}

std::optional<std::pair<Uuid, WaitSet>> read_wait_record(std::string_view body) {
    auto read = wire::read_json<wire::TeamWaitRecord>(body);
    if (!read) return std::nullopt;
    return std::pair{read->wait_id, WaitSet{read->team_id, std::move(read->sessions)}};
}

// Sends to make once the teams' lock is released.
using Sends = std::vector<std::function<void()>>;

void run_all(Sends& sends) {
    for (auto& s : sends) s();
    sends.clear();
}

}  // namespace

struct TeamService::Impl {
    DaemonContext* context = nullptr;
    TeamPeers::Send everyone = [](const wire::ServerMessage&) {};

    // The teams: every read-change-store of a team holds it.
    std::mutex mutex;
    std::map<Uuid, Waiter> waiters;    // by an id of the wait's own
    std::map<Uuid, WaitSet> wait_sets;  // what a timed-out wait's `wait_id` resumes
    // Leaders to start again once their session has ended, with the carryover.
    std::map<Uuid, std::optional<std::string>> pending_refresh;

    // The service's thread: tasks to run now or at a time.
    std::mutex task_mutex;
    std::condition_variable task_ready;
    std::multimap<Clock::time_point, std::function<void()>> tasks;
    bool stopping = false;
    std::thread thread;

    Impl() : thread([this] { run_tasks(); }) {}

    void post(std::function<void()> task, Clock::time_point at = Clock::now()) {
        {
            std::lock_guard lock(task_mutex);
            if (stopping) return;
            tasks.emplace(at, std::move(task));
        }
        task_ready.notify_one();
    }

    void run_tasks() {
        std::unique_lock lock(task_mutex);
        while (!stopping) {
            if (tasks.empty()) {
                task_ready.wait(lock);
                continue;
            }
            auto first = tasks.begin();
            if (first->first > Clock::now()) {
                // A copy: the wait reads the time again after it wakes, and
                // stop() may have dropped the task (and its key) meanwhile.
                auto at = first->first;
                task_ready.wait_until(lock, at);
                continue;
            }
            auto task = std::move(first->second);
            tasks.erase(first);
            lock.unlock();
            task();
            lock.lock();
        }
    }

    void stop() {
        {
            std::lock_guard lock(task_mutex);
            if (stopping && !thread.joinable()) return;
            stopping = true;
            tasks.clear();
        }
        task_ready.notify_all();
        if (thread.joinable()) thread.join();
    }

    Store& store() { return context->store; }

    void keep_wait(const Uuid& wait_id, WaitSet set) {
        if (auto kept = store().put_record(wait_record_kind, key_of(wait_id), wait_record(wait_id, set)); !kept) {
            logger()->warn("keeping wait {}: {}", key_of(wait_id), kept.error().report());
        }
        wait_sets[wait_id] = std::move(set);
    }

    // The wait `wait_id` resumes: one that timed out in this run, else one
    // kept from an earlier run.
    std::optional<WaitSet> kept_wait(const Uuid& wait_id) {
        if (auto set = wait_sets.find(wait_id); set != wait_sets.end()) return set->second;
        auto body = store().record(wait_record_kind, key_of(wait_id));
        if (!body || !*body) return std::nullopt;
        auto read = read_wait_record(**body);
        if (!read || read->first != wait_id) return std::nullopt;
        wait_sets[wait_id] = read->second;
        return read->second;
    }

    void forget_wait(const Uuid& wait_id) {
        wait_sets.erase(wait_id);
        if (auto gone = store().delete_record(wait_record_kind, key_of(wait_id)); !gone) {
            logger()->warn("forgetting wait {}: {}", key_of(wait_id), gone.error().report());
        }
    }

    void forget_team_waits(const Uuid& team_id) {
        std::erase_if(wait_sets, [&](const auto& entry) { return entry.second.team_id == team_id; });
        auto all = store().records(wait_record_kind);
        if (!all) return;
        for (const auto& body : *all) {
            if (auto read = read_wait_record(body); read && read->second.team_id == team_id) forget_wait(read->first);
        }
    }

    Result<wire::Team> load(const Uuid& id) {
        VESK_TRY(auto found, store().team(id));
        if (!found) return std::unexpected(team_not_found(id));
        return std::move(*found);
    }

    Status save(wire::Team& t) {
        t.updated_at = t.last_active = now_stamp();
        return store().put_team(t);
    }

    bool alive(const Uuid& session) const { return context->sessions.find(session).has_value(); }

    std::size_t running_workers(const wire::Team& t) const {
        std::size_t n = 0;
        for (const auto& w : t.worker_session_ids) {
            if (!t.worker_results.contains(key_of(w)) && alive(w)) ++n;
        }
        return n;
    }

    wire::SessionInfo info(const SessionRecord& record) const { return session_info(record, *context); }

    void remove_worktree(const fs::path& repo, const fs::path& path) {
        auto removed = git::run(repo, {"worktree", "remove", "--force", path.string()});
        if (!removed) logger()->warn("removing worktree {}: {}", path.string(), removed.error().report());
        (void)git::run(repo, {"worktree", "prune"});
    }

    // What a worker left in its worktree and branch that the repository's
    // HEAD does not hold: uncommitted changes or commits not merged. Empty
    // when both may go.
    static std::string unmerged_work(const fs::path& repo, const fs::path& path, const std::string& branch) {
        std::error_code ec;
        if (fs::exists(path, ec)) {
            auto changes = git::run(path, {"status", "--porcelain"});
            if (!changes) return "its worktree could not be read";
            if (!changes->out.empty()) return "uncommitted changes";
        }
        auto merged = git::run_any_status(repo, {"merge-base", "--is-ancestor", "--end-of-options", branch, "HEAD"});
        if (!merged) return "its branch could not be read";
        return merged->exit_code == 0 ? "" : "commits not merged";
    }

    // Removes each worker's worktree and branch that hold nothing unmerged,
    // then the worktrees folder once it is empty; what stays is logged.
    void remove_worker_trees(const wire::Team& t) {
        std::set<fs::path> folders;
        for (const auto& w : t.worker_session_ids) {
            auto meta = t.worker_meta.find(key_of(w));
            if (meta == t.worker_meta.end() || !meta->second.working_dir) continue;
            fs::path path = *meta->second.working_dir;
            fs::path repo = t.root_dir ? fs::path(*t.root_dir) : path.parent_path();
            folders.insert(path.parent_path());
            auto branch = meta->second.branch.value_or("");
            auto left = branch.empty() ? std::string() : unmerged_work(repo, path, branch);
            if (!left.empty()) {
                logger()->warn("team {}: kept worktree {} and branch {}: {}", key_of(t.id), path.string(), branch, left);
                continue;
            }
            remove_worktree(repo, path);
            if (!branch.empty()) {
                auto deleted = git::run(repo, {"branch", "-D", "--end-of-options", branch});
                if (!deleted) logger()->warn("deleting branch {}: {}", branch, deleted.error().report());
            }
        }
        for (const auto& folder : folders) {
            std::error_code ec;
            if (fs::is_empty(folder, ec)) fs::remove(folder, ec);
        }
    }

    // Starts a worker in a new worktree of the team's repository and records
    // it in `t` (stored).
    Result<SessionRecord> start_worker(wire::Team& t, const WorkerAsk& ask) {
        bool own = in_team_folder(t, ask.working_dir);
        if (own && !t.root_dir) return fail(fmt::format("team {} has no working directory", key_of(t.id)));
        fs::path repo = own ? fs::path(*t.root_dir) : fs::path(*ask.working_dir);
        if (!repo.is_absolute()) {
            return fail(fmt::format("the worker's working directory must be an absolute folder: {}", repo.string()));
        }
        auto index = static_cast<std::uint32_t>(t.worker_session_ids.size() + 1);
        auto name = ask.name && !ask.name->empty() ? *ask.name : fmt::format("worker-{}", index);
        VESK_TRY(auto added, with_context(git::add_worktree(repo, name, "HEAD"), [&] {
                     return fmt::format("creating the worker's git worktree of {}", repo.string());
                 }));
        wire::TeamAgent agent = ask.agent.value_or(ta::Claude{});
        auto model = model_of(agent);
        if (!model && ask.tier) model = tier_model(agent, *ask.tier);
        auto mode = narrower(t.permission_mode, ask.permission_mode);
        AgentLaunch launch{.team_id = t.id,
                           .session_id = Uuid::random_v4(),
                           .role = ask.role.value_or("worker"),
                           .agent = agent,
                           .model = model,
                           .prompt = ask.prompt ? std::optional(with_standing_orders(t.worker_instructions, *ask.prompt))
                                                : std::nullopt,
                           .extra_args = ask.args,
                           .permission_mode = mode,
                           .working_dir = added.path,
                           .name = fmt::format("{} · {}", t.name, name)};
        auto made = launch_team_agent(*context, launch);
        if (!made) {
            remove_worktree(repo, added.path);
            (void)git::run(repo, {"branch", "-D", added.branch});
            return std::unexpected(std::move(made.error()).wrap("starting the worker's agent"));
        }
        auto key = key_of(made->id);
        t.worker_session_ids.push_back(made->id);
        t.worker_agents[key] = agent;
        if (ask.role) t.worker_roles[key] = *ask.role;
        t.worker_meta[key] = wire::WorkerMeta{.name = name,
                                              .branch = added.branch,
                                              .working_dir = added.path.string(),
                                              .started_at = now_stamp(),
                                              .index = index,
                                              .permission_mode = mode};
        VESK_TRY_STATUS(save(t));
        return made;
    }

    // The same, told to the requester and the other connections.
    Result<SessionRecord> start_announced(wire::Team& t, const WorkerAsk& ask, const TeamPeers& peers) {
        VESK_TRY(auto record, start_worker(t, ask));
        m::WorkerSpawned spawned{t, info(record)};
        peers.reply(spawned);
        peers.others(spawned);
        return record;
    }

    Result<SessionRecord> launch_leader(const wire::Team& t, std::optional<std::string> prompt,
                                        std::vector<std::string> args) {
        if (prompt) prompt = with_standing_orders(t.leader_instructions, *prompt);
        return launch_team_agent(*context, AgentLaunch{.team_id = t.id,
                                                       .session_id = t.leader_session_id,
                                                       .role = "leader",
                                                       .agent = t.leader_agent,
                                                       .model = std::nullopt,
                                                       .prompt = std::move(prompt),
                                                       .interactive = true,
                                                       .extra_args = std::move(args),
                                                       .permission_mode = t.permission_mode,
                                                       .working_dir = t.root_dir.value_or("/"),
                                                       .name = fmt::format("{} · leader", t.name)});
    }

    void relaunch_leader(const Uuid& team_id, const std::optional<std::string>& carryover, Sends& sends) {
        auto team = load(team_id);
        if (!team) return;
        auto started = launch_leader(*team, carryover.value_or("Your context was refreshed."), {});
        if (!started) {
            logger()->warn("team {}: restarting the leader: {}", key_of(team_id), started.error().report());
            set_status(*team, wire::TeamStatus::Inactive, sends);
            return;
        }
        set_status(*team, wire::TeamStatus::Active, sends);
    }

    // A led team is active while its leader runs (or is about to run again).
    void set_status(wire::Team& t, wire::TeamStatus status, Sends& sends) {
        if (t.status == status) return;
        t.status = status;
        if (auto saved = save(t); !saved) {
            logger()->warn("team {}: {}", key_of(t.id), saved.error().report());
            return;
        }
        sends.push_back([this, updated = m::TeamUpdated{t}] { everyone(updated); });
    }

    bool leader_gone(const wire::Team& t) const {
        return !t.headless && !alive(t.leader_session_id) && !pending_refresh.contains(t.leader_session_id);
    }

    // Teams as stored, with the status of a led team whose leader ended
    // while nobody watched (a restart ends every agent session) set right.
    Result<std::vector<wire::Team>> current_teams(Sends& sends) {
        VESK_TRY(auto all, store().teams());
        for (auto& t : all) {
            if (t.status == wire::TeamStatus::Active && leader_gone(t)) set_status(t, wire::TeamStatus::Inactive, sends);
        }
        return all;
    }

    // Queued assignments start while the team has room.
    void start_queued(wire::Team& t, Sends& sends) {
        while (!t.queued_assignments.empty() && running_workers(t) < team_worker_cap) {
            auto q = t.queued_assignments.front();
            t.queued_assignments.erase(t.queued_assignments.begin());
            auto started = start_worker(t, WorkerAsk{.name = q.name,
                                                     .role = q.role,
                                                     .prompt = q.prompt,
                                                     .agent = q.agent,
                                                     .tier = q.tier,
                                                     .permission_mode = q.permission_mode});
            if (!started) {
                auto why = started.error().report();
                logger()->warn("team {}: queued assignment {} could not start: {}", key_of(t.id), key_of(q.id), why);
                (void)save(t);
                // The leader asked for it and waits on nothing it could see.
                (void)store().add_inbox_entry(
                    t.id, t.leader_session_id,
                    wire::InboxEntry{.payload = fmt::format("Queued assignment {} could not start: {}", key_of(q.id), why),
                                     .delivered_at = now_stamp()});
                sends.push_back([this, updated = m::TeamUpdated{t}] { everyone(updated); });
                continue;
            }
            sends.push_back([this, spawned = m::WorkerSpawned{t, info(*started)}] { everyone(spawned); });
        }
    }

    m::TeamWaitResult wait_answer(const Waiter& w, const wire::Team& t, bool timed_out) {
        m::TeamWaitResult out{.team_id = w.team_id, .timed_out = timed_out};
        for (const auto& s : w.sessions) {
            (t.worker_results.contains(key_of(s)) ? out.completed_workers : out.pending_workers).push_back(s);
        }
        return out;
    }

    bool complete(const Waiter& w, const wire::Team& t) const {
        return std::all_of(w.sessions.begin(), w.sessions.end(),
                           [&](const Uuid& s) { return t.worker_results.contains(key_of(s)); });
    }

    // Answers the waits on `t` whose workers have all reported.
    void settle_waits(const wire::Team& t, Sends& sends) {
        for (auto it = waiters.begin(); it != waiters.end();) {
            auto& w = it->second;
            if (w.team_id != t.id || !complete(w, t)) {
                ++it;
                continue;
            }
            if (w.wait_id) forget_wait(*w.wait_id);
            if (w.handoff) {
                const auto& r = t.worker_results.at(key_of(w.sessions.front()));
                m::HandoffResult answer{.team_id = t.id,
                                        .worker_session_id = w.sessions.front(),
                                        .success = r.success,
                                        .result = r.result,
                                        .reported_via = r.reported_via,
                                        .completed = true};
                sends.push_back([send = w.send, answer] { send(answer); });
            } else {
                sends.push_back([send = w.send, answer = wait_answer(w, t, false)] { send(answer); });
            }
            it = waiters.erase(it);
        }
    }

    void time_out(const Uuid& waiter_id) {
        Sends sends;
        {
            std::lock_guard lock(mutex);
            auto it = waiters.find(waiter_id);
            if (it == waiters.end()) return;
            auto w = std::move(it->second);
            waiters.erase(it);
            auto t = load(w.team_id);
            if (!t) return;
            // A timed-out wait can be resumed by its id.
            auto wait_id = w.wait_id.value_or(Uuid::random_v4());
            keep_wait(wait_id, WaitSet{w.team_id, w.sessions});
            if (w.handoff) {
                m::HandoffResult answer{.team_id = w.team_id,
                                        .worker_session_id = w.sessions.front(),
                                        .completed = false,
                                        .wait_id = wait_id};
                sends.push_back([send = w.send, answer] { send(answer); });
            } else {
                auto answer = wait_answer(w, *t, true);
                answer.wait_id = wait_id;
                sends.push_back([send = w.send, answer] { send(answer); });
            }
        }
        run_all(sends);
    }

    void add_waiter(Waiter w, std::optional<std::uint64_t> timeout_ms, const wire::Team& t, Sends& sends) {
        auto limit = std::min<std::uint64_t>(timeout_ms.value_or(default_team_wait.count()), max_team_wait.count());
        auto id = Uuid::random_v4();
        waiters.emplace(id, std::move(w));
        settle_waits(t, sends);
        if (waiters.contains(id)) post([this, id] { time_out(id); }, Clock::now() + std::chrono::milliseconds(limit));
    }

    // A worker's outcome, told to everyone; the waits on it are answered and
    // queued work starts in the slot it freed.
    Status record_result(wire::Team& t, const Uuid& worker, wire::WorkerResult result, Sends& sends,
                         const TeamPeers* peers) {
        t.worker_results[key_of(worker)] = result;
        VESK_TRY_STATUS(save(t));
        std::uint64_t reported = 0;
        for (const auto& w : t.worker_session_ids) reported += t.worker_results.contains(key_of(w)) ? 1 : 0;
        m::WorkerResultReceived received{.team_id = t.id,
                                         .worker_session_id = worker,
                                         .success = result.success,
                                         .result = result.result,
                                         .reported_via = result.reported_via,
                                         .reported_count = reported,
                                         .total_workers = t.worker_session_ids.size()};
        m::TeamUpdated updated{t};
        if (peers) {
            peers->reply(updated);
            peers->others(updated);
            peers->others(received);
            peers->reply(received);
        } else {
            sends.push_back([this, updated, received] {
                everyone(updated);
                everyone(received);
            });
        }
        settle_waits(t, sends);
        start_queued(t, sends);
        return {};
    }

    Result<wire::Team> team_of_worker(const Uuid& session) {
        VESK_TRY(auto all, store().teams());
        for (auto& t : all) {
            if (is_worker(t, session)) return std::move(t);
        }
        return fail("no team");
    }

    // An agent member takes a message as its next prompt (after the turn it
    // may be in); the inbox keeps it for the team tools as well.
    void wake(const wire::Team& t, const Uuid& member, const Uuid& from, const std::string& payload) {
        auto record = context->sessions.find(member);
        if (!record || !record->agent) return;
        std::string prompt = payload;
        if (from != Uuid{}) {
            std::string sender = from == t.leader_session_id ? "the leader" : "a worker";
            if (auto meta = t.worker_meta.find(key_of(from)); meta != t.worker_meta.end() && meta->second.name) {
                sender = "worker " + *meta->second.name;
            }
            prompt = fmt::format("Team message from {} ({}):\n\n{}", sender, key_of(from), payload);
        }
        if (auto sent = context->sessions.write_input(member, prompt); !sent) {
            logger()->info("team {}: waking {}: {}", key_of(t.id), key_of(member), sent.error().report());
        }
    }

    Result<std::optional<wire::Team>> team_of_member(const Uuid& session) {
        VESK_TRY(auto all, store().teams());
        for (auto& t : all) {
            if (is_member(t, session)) return std::optional<wire::Team>(std::move(t));
        }
        return std::optional<wire::Team>();
    }

    void ended(const SessionRecord& last, std::optional<int> exit_code) {
        Sends sends;
        {
            std::lock_guard lock(mutex);
            auto found = team_of_member(last.id);
            if (!found || !*found) return;
            auto& t = **found;
            // Its tool server configuration holds the token: gone with the
            // session (a refreshed leader has a new one under the same id).
            if (!alive(last.id)) {
                std::error_code ec;
                fs::remove(team_agent_dir(*context, t.id) / (key_of(last.id) + ".mcp.json"), ec);
            }
            if (auto refresh = pending_refresh.find(last.id); refresh != pending_refresh.end()) {
                auto carryover = std::move(refresh->second);
                pending_refresh.erase(refresh);
                relaunch_leader(t.id, carryover, sends);
            } else if (last.id == t.leader_session_id) {
                if (leader_gone(t)) set_status(t, wire::TeamStatus::Inactive, sends);
            } else if (is_worker(t, last.id) && !t.worker_results.contains(key_of(last.id))) {
                std::string output;
                if (auto h = context->sessions.history(last.id)) output = h->text;
                auto recorded = record_result(t, last.id, unreported_result(output, exit_code), sends, nullptr);
                if (!recorded) logger()->warn("team {}: {}", key_of(t.id), recorded.error().report());
            } else {
                start_queued(t, sends);
            }
        }
        run_all(sends);
    }

    // Workers whose sessions did not outlive the daemon's last run never tell
    // their end: each gets its unreported result now, so that no wait waits
    // on a worker that is gone and none is shown as still pending; the work
    // queued behind them starts in the slots they freed.
    void settle_departed_workers() {
        Sends sends;
        {
            std::lock_guard lock(mutex);
            settle_departed_workers(sends);
        }
        run_all(sends);
    }

    void settle_departed_workers(Sends& sends) {
        auto all = store().teams();
        if (!all) {
            logger()->warn("reading the teams: {}", all.error().report());
            return;
        }
        for (auto& t : *all) {
            bool settled = false;
            for (const auto& w : t.worker_session_ids) {
                if (t.worker_results.contains(key_of(w)) || alive(w)) continue;
                std::string output;
                if (auto h = context->sessions.history(w)) output = h->text;
                auto result = unreported_result(output, std::nullopt);
                if (!result.result || result.result->empty()) {
                    result.result = "The worker's agent ended with the daemon's last run before it reported";
                }
                t.worker_results[key_of(w)] = std::move(result);
                settled = true;
            }
            if (settled) {
                if (auto saved = save(t); !saved) logger()->warn("team {}: {}", key_of(t.id), saved.error().report());
            }
            start_queued(t, sends);
        }
    }

    wire::TeamMember member_row(const wire::Team& t, const Uuid& session, bool leader) const {
        auto key = key_of(session);
        auto record = context->sessions.find(session);
        wire::TeamMember row{.session_id = session, .is_leader = leader};
        bool reported = t.worker_results.contains(key);
        row.state = !record ? wire::TeamMemberState::Exited
                    : reported ? wire::TeamMemberState::Idle
                               : wire::TeamMemberState::Working;
        if (record) row.last_activity = to_timestamp(record->last_active);
        if (leader) {
            row.name = "leader";
            row.role = "leader";
            row.agent = t.leader_agent;
            row.working_dir = t.root_dir;
            row.started_at = t.created_at;
            row.permission_mode = t.permission_mode;
        } else {
            auto agent = t.worker_agents.find(key);
            row.agent = agent != t.worker_agents.end() ? agent->second : wire::TeamAgent(ta::Claude{});
            if (auto role = t.worker_roles.find(key); role != t.worker_roles.end()) row.role = role->second;
            if (auto meta = t.worker_meta.find(key); meta != t.worker_meta.end()) {
                row.name = meta->second.name;
                row.branch = meta->second.branch;
                row.working_dir = meta->second.working_dir;
                row.started_at = meta->second.started_at;
                row.permission_mode = meta->second.permission_mode;
            }
            if (reported) row.result = t.worker_results.at(key);
        }
        row.model = model_of(row.agent);
        return row;
    }
};

TeamService::TeamService() : impl_(std::make_unique<Impl>()) {}

TeamService::~TeamService() { impl_->stop(); }

void TeamService::attach(DaemonContext& context, TeamPeers::Send everyone) {
    impl_->context = &context;
    impl_->everyone = std::move(everyone);
    impl_->settle_departed_workers();
}

void TeamService::stop() { impl_->stop(); }

Status TeamService::create(const rq::CreateTeam& r, const TeamPeers& peers) {
    auto& d = *impl_;
    if (r.name.empty()) return fail("a team needs a name");
    std::string dir = r.working_dir == current_folder ? std::string() : r.working_dir;
    if (dir.empty() && r.project_id) {
        VESK_TRY(auto project, find_project(*d.context, *r.project_id));
        dir = project.working_dir;
    }
    if (dir.empty()) dir = default_working_dir(d.context->config).string();
    std::error_code ec;
    if (dir.empty() || !fs::path(dir).is_absolute() || !fs::is_directory(dir, ec)) {
        return fail(fmt::format("the team's working directory must be an existing absolute folder: {}", dir));
    }
    auto now = now_stamp();
    wire::Team t{.id = Uuid::random_v4(),
                 .name = r.name,
                 // A headless team has no leader session: the nil id says so.
                 .leader_session_id = r.headless ? Uuid{} : Uuid::random_v4(),
                 .status = wire::TeamStatus::Active,
                 .created_at = now,
                 .last_active = now,
                 .updated_at = now,
                 .project_id = r.project_id,
                 .leader_agent = r.agent.value_or(ta::Claude{}),
                 .headless = r.headless,
                 .root_dir = dir,
                 .permission_mode = r.permission_mode.value_or(Mode::Bypass)};
    std::lock_guard lock(d.mutex);
    std::optional<wire::SessionInfo> leader;
    if (!t.headless) {
        auto record = d.launch_leader(t, std::nullopt, r.arguments.value_or(std::vector<std::string>{}));
        if (!record) {
            // Nothing of a team that never was stays behind.
            std::error_code ec;
            fs::remove_all(team_agent_dir(*d.context, t.id), ec);
            return std::unexpected(std::move(record.error()).wrap("starting the team's leader"));
        }
        leader = d.info(*record);
    }
    if (auto saved = d.save(t); !saved) {
        if (leader) d.context->sessions.kill(t.leader_session_id);
        return saved;
    }
    m::TeamCreated created{t, leader};
    peers.reply(created);
    peers.others(created);
    return {};
}

Status TeamService::spawn_worker(const rq::SpawnWorker& r, const TeamPeers& peers) {
    auto& d = *impl_;
    std::lock_guard lock(d.mutex);
    VESK_TRY(auto t, d.load(r.team_id));
    if (d.running_workers(t) >= team_worker_cap) {
        return fail(fmt::format("team {} is at its worker cap ({} running)", key_of(t.id), team_worker_cap));
    }
    VESK_TRY_STATUS(d.start_announced(t,
                                      WorkerAsk{.name = r.name,
                                                .role = r.role,
                                                .working_dir = r.working_dir,
                                                .agent = r.agent,
                                                .tier = r.tier,
                                                .permission_mode = r.permission_mode,
                                                .args = r.arguments.value_or(std::vector<std::string>{})},
                                      peers));
    return {};
}

Status TeamService::update(const rq::UpdateTeam& r, const TeamPeers& peers) {
    auto& d = *impl_;
    std::lock_guard lock(d.mutex);
    VESK_TRY(auto t, d.load(r.team_id));
    auto cleared = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
    if (r.name) {
        if (r.name->empty()) return fail("a team needs a name");
        t.name = *r.name;
    }
    if (r.leader_instructions) t.leader_instructions = cleared(*r.leader_instructions);
    if (r.worker_instructions) t.worker_instructions = cleared(*r.worker_instructions);
    if (r.permission_mode) t.permission_mode = *r.permission_mode;
    if (r.summary) t.final_result = cleared(*r.summary);
    VESK_TRY_STATUS(d.save(t));
    m::TeamUpdated updated{t};
    peers.reply(updated);
    peers.others(updated);
    return {};
}

Status TeamService::relay(const rq::RelayTeamMessage& r, const TeamPeers& peers) {
    auto& d = *impl_;
    std::lock_guard lock(d.mutex);
    VESK_TRY(auto t, d.load(r.team_id));
    // The nil id is the user, who may write to any member.
    bool from_user = r.from_session_id == Uuid{};
    if (!from_user && !is_member(t, r.from_session_id)) return std::unexpected(not_a_member(r.from_session_id, t.id));
    std::vector<Uuid> to;
    if (r.to_session_id) {
        if (!is_member(t, *r.to_session_id)) return std::unexpected(not_a_member(*r.to_session_id, t.id));
        to.push_back(*r.to_session_id);
    } else {
        for (const auto& s : members_of(t)) {
            if (s != r.from_session_id) to.push_back(s);
        }
    }
    wire::TeamChatMessage message{.id = Uuid::random_v4(),
                                  .from_session_id = r.from_session_id,
                                  .to_session_id = r.to_session_id,
                                  .payload = r.payload,
                                  .sent_at = now_stamp()};
    VESK_TRY_STATUS(d.store().add_team_message(t.id, message));
    m::TeamMessageDelivery delivery{.team_id = t.id, .message_id = message.id};
    for (const auto& s : to) {
        VESK_TRY_STATUS(d.store().add_inbox_entry(
            t.id, s, wire::InboxEntry{.from_session_id = r.from_session_id, .payload = r.payload, .delivered_at = message.sent_at}));
        // A headless team's leader is whoever reads its inbox.
        bool here = d.alive(s) || (t.headless && s == t.leader_session_id);
        (here ? delivery.delivered : delivery.undelivered).push_back(s);
        if (here) d.wake(t, s, r.from_session_id, r.payload);
    }
    VESK_TRY_STATUS(d.save(t));
    // The watchers first: once the sender has its answer, they have theirs.
    m::TeamMessage relayed{t.id, message};
    peers.team_watchers(t.id, relayed);
    peers.reply(relayed);
    peers.reply(delivery);
    return {};
}

Status TeamService::list(const TeamPeers& peers) {
    auto& d = *impl_;
    Sends sends;
    std::vector<wire::Team> teams;
    {
        std::lock_guard lock(d.mutex);
        VESK_TRY(teams, d.current_teams(sends));
    }
    peers.reply(m::TeamList{std::move(teams)});
    run_all(sends);
    return {};
}

Status TeamService::get(const rq::GetTeam& r, const TeamPeers& peers) {
    auto& d = *impl_;
    Sends sends;
    m::TeamList list;
    {
        std::lock_guard lock(d.mutex);
        VESK_TRY(auto all, d.current_teams(sends));
        for (auto& t : all) {
            if (t.id == r.team_id) list.teams.push_back(std::move(t));
        }
    }
    peers.reply(list);
    run_all(sends);
    return {};
}

Status TeamService::roster(const rq::GetTeamRoster& r, const TeamPeers& peers) {
    auto& d = *impl_;
    VESK_TRY(auto t, d.load(r.team_id));
    m::TeamRoster out{.team_id = t.id, .queued_assignments = t.queued_assignments};
    if (!t.headless) out.members.push_back(d.member_row(t, t.leader_session_id, true));
    for (const auto& w : t.worker_session_ids) out.members.push_back(d.member_row(t, w, false));
    peers.reply(out);
    return {};
}

Status TeamService::messages(const rq::GetTeamMessages& r, const TeamPeers& peers) {
    auto& d = *impl_;
    VESK_TRY(auto t, d.load(r.team_id));
    VESK_TRY(auto history, d.store().team_messages(t.id));
    peers.reply(m::TeamMessageHistory{t.id, newest_within(std::move(history), history_reply_payload_bytes)});
    return {};
}

Status TeamService::remove(const rq::DeleteTeam& r, const TeamPeers& peers) {
    auto& d = *impl_;
    Sends sends;
    {
        std::lock_guard lock(d.mutex);
        VESK_TRY(auto t, d.load(r.team_id));
        for (auto it = d.waiters.begin(); it != d.waiters.end();) {
            if (it->second.team_id != t.id) {
                ++it;
                continue;
            }
            sends.push_back([send = it->second.send, id = t.id] {
                send(m::Error{fmt::format("team {} was deleted", id.to_string())});
            });
            it = d.waiters.erase(it);
        }
        d.forget_team_waits(t.id);
        for (const auto& s : members_of(t)) d.context->sessions.kill(s);
        d.remove_worker_trees(t);
        std::error_code ec;
        fs::remove_all(team_agent_dir(*d.context, t.id), ec);
        VESK_TRY_STATUS(d.store().delete_team(t.id));
    }
    run_all(sends);
    m::TeamDeleted deleted{r.team_id};
    peers.reply(deleted);
    peers.others(deleted);
    return {};
}

Status TeamService::report(const rq::ReportWorkerResult& r, const TeamPeers& peers) {
    auto& d = *impl_;
    Sends sends;
    {
        std::lock_guard lock(d.mutex);
        VESK_TRY(auto t, d.load(r.team_id));
        if (!is_worker(t, r.worker_session_id)) return std::unexpected(not_a_worker(r.worker_session_id, t.id));
        VESK_TRY_STATUS(d.record_result(t, r.worker_session_id,
                                        wire::WorkerResult{.success = r.success,
                                                           .result = r.result,
                                                           .reported_at = now_stamp(),
                                                           .reported_via = r.reported_via},
                                        sends, &peers));
    }
    run_all(sends);
    return {};
}

Status TeamService::handoff(const rq::Handoff& r, const TeamPeers& peers) {
    auto& d = *impl_;
    Sends sends;
    {
        std::lock_guard lock(d.mutex);
        VESK_TRY(auto t, d.load(r.team_id));
        if (d.running_workers(t) >= team_worker_cap) {
            return fail(fmt::format("team {} is at its worker cap ({} running); assign queues work behind it",
                                    key_of(t.id), team_worker_cap));
        }
        VESK_TRY(auto record, d.start_announced(t, ask_of(r), peers));
        d.add_waiter(Waiter{.team_id = t.id, .sessions = {record.id}, .handoff = true, .send = peers.reply},
                     r.timeout_ms, t, sends);
    }
    run_all(sends);
    return {};
}

Status TeamService::assign(const rq::Assign& r, const TeamPeers& peers) {
    auto& d = *impl_;
    std::lock_guard lock(d.mutex);
    VESK_TRY(auto t, d.load(r.team_id));
    if (d.running_workers(t) >= team_worker_cap) {
        // A queued assignment starts in the team's repository: one asked for
        // elsewhere would run where it was not asked to.
        if (!in_team_folder(t, r.working_dir)) {
            return fail(fmt::format("team {} is at its worker cap ({} running), and an assignment in {} cannot wait in "
                                    "its queue: queued work starts in the team's repository",
                                    key_of(t.id), team_worker_cap, *r.working_dir));
        }
        wire::QueuedAssignment q{.id = Uuid::random_v4(),
                                 .prompt = r.prompt,
                                 .name = r.worker_name,
                                 .role = r.role,
                                 .agent = r.agent,
                                 .tier = r.tier,
                                 .permission_mode = r.permission_mode,
                                 .queued_at = now_stamp()};
        t.queued_assignments.push_back(q);
        VESK_TRY_STATUS(d.save(t));
        peers.reply(m::WorkerAssigned{.team_id = t.id,
                                      .queued = true,
                                      .queue_position = t.queued_assignments.size(),
                                      .assignment_id = q.id});
        peers.others(m::TeamUpdated{t});
        return {};
    }
    VESK_TRY(auto record, d.start_announced(t, ask_of(r), peers));
    peers.reply(m::WorkerAssigned{.team_id = t.id, .worker_session_id = record.id});
    return {};
}

Status TeamService::merge(const rq::TeamMerge& r, const TeamPeers& peers) {
    auto& d = *impl_;
    std::lock_guard lock(d.mutex);
    VESK_TRY(auto t, d.load(r.team_id));
    if (!t.root_dir) return fail(fmt::format("team {} has no working directory", key_of(t.id)));
    std::vector<Uuid> chosen;
    if (r.worker_session_ids) {
        for (const auto& s : *r.worker_session_ids) {
            if (!is_worker(t, s)) return std::unexpected(not_a_worker(s, t.id));
            chosen.push_back(s);
        }
    } else {
        for (const auto& w : t.worker_session_ids) {
            if (t.worker_results.contains(key_of(w))) chosen.push_back(w);
        }
    }
    std::vector<MergeCandidate> candidates;
    for (const auto& s : chosen) {
        MergeCandidate c{.worker_session_id = s};
        if (auto meta = t.worker_meta.find(key_of(s)); meta != t.worker_meta.end()) {
            c.name = meta->second.name;
            c.branch = meta->second.branch.value_or("");
        }
        candidates.push_back(std::move(c));
    }
    VESK_TRY(auto outcome, merge_worker_branches(*t.root_dir, r.target_branch, candidates, r.dry_run));
    peers.reply(m::TeamMergeResult{.team_id = t.id,
                                   .target_branch = outcome.target_branch,
                                   .dry_run = r.dry_run,
                                   .entries = std::move(outcome.entries)});
    return {};
}

Status TeamService::wait(const rq::TeamWait& r, const TeamPeers& peers) {
    auto& d = *impl_;
    Sends sends;
    {
        std::lock_guard lock(d.mutex);
        VESK_TRY(auto t, d.load(r.team_id));
        Waiter w{.team_id = t.id, .wait_id = r.wait_id, .send = peers.reply};
        if (r.wait_id) {
            auto set = d.kept_wait(*r.wait_id);
            if (!set || set->team_id != t.id) {
                return fail(fmt::format("unknown wait_id {} for team {}", r.wait_id->to_string(), key_of(t.id)));
            }
            w.sessions = set->sessions;
        } else if (r.for_session_ids) {
            for (const auto& s : *r.for_session_ids) {
                if (!is_worker(t, s)) return std::unexpected(not_a_worker(s, t.id));
                w.sessions.push_back(s);
            }
        } else {
            w.sessions = t.worker_session_ids;
        }
        d.add_waiter(std::move(w), r.timeout_ms, t, sends);
    }
    run_all(sends);
    return {};
}

Status TeamService::refresh_leader(const rq::RefreshTeamLeader& r, const TeamPeers& peers) {
    auto& d = *impl_;
    std::lock_guard lock(d.mutex);
    VESK_TRY(auto t, d.load(r.team_id));
    if (t.headless) return fail(fmt::format("team {} has no leader session to refresh", key_of(t.id)));
    // The old session must be out of the table before its id is taken
    // again: a running leader restarts when its end is seen.
    d.post(
        [&d, team_id = t.id, leader = t.leader_session_id, carryover = r.carryover] {
            Sends sends;
            bool running = false;
            {
                std::lock_guard again(d.mutex);
                running = d.alive(leader);
                if (running) d.pending_refresh[leader] = carryover;
                else d.relaunch_leader(team_id, carryover, sends);
            }
            run_all(sends);
            if (running) d.context->sessions.kill(leader);
        },
        Clock::now() + leader_refresh_delay);
    peers.reply(m::TeamLeaderRefreshScheduled{t.id, t.leader_session_id,
                                               static_cast<std::uint64_t>(leader_refresh_delay.count())});
    return {};
}

Status TeamService::inbox(const rq::GetTeamInbox& r, const TeamPeers& peers) {
    auto& d = *impl_;
    VESK_TRY(auto t, d.load(r.team_id));
    if (!is_member(t, r.session_id)) return std::unexpected(not_a_member(r.session_id, t.id));
    auto since = r.since_seq.value_or(0);
    VESK_TRY(auto entries, d.store().inbox(t.id, r.session_id, since));
    std::size_t kept = 0;
    std::size_t payload = 0;
    while (kept < entries.size() && (kept == 0 || payload + entries[kept].payload.size() <= inbox_reply_payload_bytes)) {
        payload += entries[kept++].payload.size();
    }
    entries.resize(kept);
    auto next = entries.empty() ? since : entries.back().seq;
    peers.reply(m::TeamInbox{t.id, r.session_id, std::move(entries), next});
    return {};
}

void TeamService::session_ended(const SessionRecord& last, std::optional<int> exit_code) {
    impl_->post([this, last, exit_code] { impl_->ended(last, exit_code); });
}

}  // namespace vesk::daemon
