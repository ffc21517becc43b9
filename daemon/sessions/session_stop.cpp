// Ending sessions' process trees: kill, the manager's stop, the hang-up of
// what a finished program left running, and reaping the orphans we adopt
// as a child subreaper.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <unordered_map>

#include "daemon/sessions/session_table.hpp"
#include "platform/processes.hpp"
#include "util/log.hpp"

namespace vesk::daemon {
namespace {

using namespace std::chrono_literals;

constexpr auto tree_poll_interval = 20ms;
// After KILL, how long a tree may take to vanish (a process in
// uninterruptible sleep) before we stop waiting for it.
constexpr auto kill_wait = 5s;
// A sweep for orphans put off while a program is being started.
constexpr auto sweep_retry = 100ms;
// Child exits start a sweep at most this often: a burst of them (a thousand
// task runs a second) makes one sweep, not one each, on the thread that
// also reads the terminals.
constexpr auto sweep_spacing = 100ms;
constexpr const char* session_variable = "VESK_SESSION_ID";

const auto& logger() {
    static auto l = log::get("veskd::sessions");
    return l;
}

// The running processes of each session: its program, everything below it,
// the members of the program's terminal session, and processes that left
// both (a setsid child whose parent ended) found by the session id their
// environment carries, with everything below them.
std::unordered_map<Uuid, std::vector<int>> session_trees(const std::vector<TreeRoot>& sessions,
                                                          const std::vector<platform::ProcessLink>& table) {
    std::unordered_map<std::string, std::size_t> by_text;
    std::vector<std::vector<int>> roots(sessions.size());
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        by_text[sessions[i].id.to_string()] = i;
        if (sessions[i].program > 0) roots[i].push_back(sessions[i].program);
    }
    auto uid = static_cast<std::uint32_t>(::getuid());
    int self = static_cast<int>(::getpid());
    for (const auto& p : table) {
        if (p.pid == self || (uid != 0 && p.uid != uid)) continue;
        auto value = platform::environment_value(p.pid, session_variable);
        if (!value) continue;
        if (auto it = by_text.find(*value); it != by_text.end()) roots[it->second].push_back(p.pid);
    }
    std::unordered_map<Uuid, std::vector<int>> out;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        auto tree = platform::process_tree(table, roots[i]);
        if (!tree.empty()) out[sessions[i].id] = std::move(tree);
    }
    return out;
}

std::vector<int> all_of(const std::unordered_map<Uuid, std::vector<int>>& trees) {
    std::vector<int> out;
    for (const auto& [id, pids] : trees) out.insert(out.end(), pids.begin(), pids.end());
    return out;
}

void signal_all(const std::vector<int>& pids, std::initializer_list<int> signals) {
    for (int signal_number : signals) {
        for (int pid : pids) ::kill(pid, signal_number);
    }
}

// The hang-up a closing terminal gives (interactive shells end on it and
// ignore TERM), then TERM.
constexpr std::initializer_list<int> polite_stop = {SIGHUP, SIGTERM};

// A kill in progress: polite first, KILL after the grace period.
struct TreeStop {
    TreeStop(asio::io_context& io, std::shared_ptr<Session> s, std::function<void()> gone)
        : session(std::move(s)), gone(std::move(gone)), timer(io) {}
    std::shared_ptr<Session> session;
    std::function<void()> gone;
    asio::steady_timer timer;
    std::vector<int> known;
    std::chrono::steady_clock::time_point deadline;
    std::optional<std::chrono::steady_clock::time_point> give_up;
};

}  // namespace

void SessionManager::Impl::watch_child_signals() {
    // SIGCHLD is ours to take only when every thread blocks it (the daemon
    // does); otherwise orphans are swept after each completion only.
    sigset_t current;
    if (::pthread_sigmask(SIG_SETMASK, nullptr, &current) != 0 || !sigismember(&current, SIGCHLD)) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) return;
    child_signals.emplace(io, fd);
    wait_for_child_signal();
}

void SessionManager::Impl::wait_for_child_signal() {
    child_signals->async_wait(asio::posix::stream_descriptor::wait_read, [this](boost::system::error_code ec) {
        if (ec) return;
        signalfd_siginfo info;
        while (::read(child_signals->native_handle(), &info, sizeof info) == sizeof info) {
        }
        sweep_soon();
        wait_for_child_signal();
    });
}

void SessionManager::Impl::sweep_soon() {
    if (sweep_armed) return;
    auto now = std::chrono::steady_clock::now();
    if (now >= last_sweep + sweep_spacing) {
        last_sweep = now;
        return reap_orphans();
    }
    sweep_armed = true;
    sweep_timer.expires_at(last_sweep + sweep_spacing);
    sweep_timer.async_wait([this](boost::system::error_code ec) {
        sweep_armed = false;
        if (ec) return;
        last_sweep = std::chrono::steady_clock::now();
        reap_orphans();
    });
}

void SessionManager::Impl::reap_orphans() {
    std::lock_guard lock(reap_mutex);
    if (spawning > 0) {
        // A program just forked is not in `programs` yet: its exit is its
        // session's, not an orphan's.
        sweep_timer.expires_after(sweep_retry);
        sweep_timer.async_wait([this](boost::system::error_code ec) {
            if (!ec) reap_orphans();
        });
        return;
    }
    platform::reap_orphaned_children([&](int pid) { return programs.count(pid) > 0; });
}

void SessionManager::Impl::stop_tree(std::shared_ptr<Session> s, std::function<void()> gone) {
    auto stop = std::make_shared<TreeStop>(io, s, std::move(gone));
    int program = s->exit_code ? 0 : static_cast<int>(s->record.pid);
    auto table = platform::process_links();
    auto trees = session_trees({{s->record.id, program}}, table);
    stop->known = all_of(trees);
    if (program > 0) stop->known.push_back(program);
    signal_all(stop->known, polite_stop);
    stop->deadline = std::chrono::steady_clock::now() + options.stop_grace;

    auto step = std::make_shared<std::function<void()>>();
    *step = [this, stop, step] {
        auto now = std::chrono::steady_clock::now();
        auto table = platform::process_links();
        auto running = platform::process_tree(table, stop->known);
        if (running.empty()) {
            if (stop->gone) stop->gone();
            *step = nullptr;  // ends the cycle through `step`
            return;
        }
        if (!stop->give_up && now >= stop->deadline) {
            // Whatever it started since the first look counts too.
            int program = stop->session->exit_code ? 0 : static_cast<int>(stop->session->record.pid);
            auto again = all_of(session_trees({{stop->session->record.id, program}}, table));
            running.insert(running.end(), again.begin(), again.end());
            logger()->info("session {}: {} processes did not stop in time; killing", stop->session->record.id.to_string(),
                           running.size());
            signal_all(running, {SIGKILL});
            stop->give_up = now + kill_wait;
        } else if (stop->give_up && now >= *stop->give_up) {
            logger()->warn("session {}: {} processes survive KILL", stop->session->record.id.to_string(), running.size());
            if (stop->gone) stop->gone();
            *step = nullptr;
            return;
        }
        stop->known = std::move(running);
        stop->timer.expires_after(tree_poll_interval);
        stop->timer.async_wait([step](boost::system::error_code ec) {
            if (!ec && *step) (*step)();
        });
    };
    (*step)();
}

void SessionManager::Impl::hang_up_leftovers(const Session& s) {
    auto table = platform::process_links();
    // The reaped program's pid still names its terminal session.
    auto trees = session_trees({{s.record.id, static_cast<int>(s.record.pid)}}, table);
    auto pids = all_of(trees);
    std::erase(pids, static_cast<int>(s.record.pid));
    signal_all(pids, {SIGHUP});
}

void SessionManager::Impl::stop_all() {
    {
        std::lock_guard lock(table_mutex);
        if (stopping) return;
        stopping = true;
    }
    // Nothing is taken back any more: what was not is left for the next start.
    if (unreached_retry.joinable()) {
        unreached_retry.request_stop();
        unreached_retry.join();
    }
    // Kept sessions run on; the others end as without keeping.
    std::vector<std::shared_ptr<Session>> kept;
    if (options.keep_sessions) kept = freeze();
    std::set<int> unreaped;
    {
        std::lock_guard lock(reap_mutex);
        unreaped = programs;
    }
    std::vector<TreeRoot> roots;
    {
        std::lock_guard lock(table_mutex);
        for (const auto& [order, s] : table) {
            if (std::find(kept.begin(), kept.end(), s) != kept.end()) continue;
            int pid = static_cast<int>(s->record.pid);
            roots.push_back({s->record.id, unreaped.count(pid) ? pid : 0});
        }
        // Ended sessions may have left processes behind.
        for (const auto& r : retained) roots.push_back({r.session->record.id, 0});
    }
    if (!kept.empty()) save(kept);
    end_trees(roots);
}

void SessionManager::Impl::end_trees(const std::vector<TreeRoot>& roots) {
    if (roots.empty()) return;
    auto known = all_of(session_trees(roots, platform::process_links()));
    if (known.empty()) return;
    logger()->info("stopping {} session processes", known.size());
    signal_all(known, polite_stop);
    auto deadline = std::chrono::steady_clock::now() + options.stop_grace;
    std::optional<std::chrono::steady_clock::time_point> give_up;
    for (;;) {
        std::this_thread::sleep_for(tree_poll_interval);
        auto table = platform::process_links();
        auto running = platform::process_tree(table, known);
        if (running.empty()) return;
        auto now = std::chrono::steady_clock::now();
        if (!give_up && now >= deadline) {
            auto again = all_of(session_trees(roots, table));
            running.insert(running.end(), again.begin(), again.end());
            logger()->info("{} session processes did not stop in time; killing", running.size());
            signal_all(running, {SIGKILL});
            give_up = now + kill_wait;
        } else if (give_up && now >= *give_up) {
            logger()->warn("{} session processes survive KILL", running.size());
            return;
        }
        known = std::move(running);
    }
}

}  // namespace vesk::daemon
