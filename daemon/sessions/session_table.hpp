#pragma once
// The inside of SessionManager, shared by its files: sessions.cpp (the
// table and the requests), session_io.cpp (terminal output and input, the
// program's exit, completion and retention), session_fanout.cpp (followers
// served from the ring), session_stop.cpp (process trees: kill, stop,
// orphans) and session_keep.cpp (sessions kept across a restart). Nothing
// outside them includes this.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "daemon/sessions/journal.hpp"
#include "daemon/sessions/screen.hpp"
#include "daemon/sessions/sessions.hpp"
#include "daemon/sessions/utf8.hpp"

namespace vesk::daemon {

namespace asio = boost::asio;

// One follower of a session's output: served from the ring at its own pace.
struct Follower {
    std::shared_ptr<OutputSubscriber> subscriber;
    std::uint64_t sent = 0;  // the last seq it took
    bool waiting = false;    // refused a frame; resumes from the ring when its client is ready
    std::chrono::steady_clock::time_point progressed = std::chrono::steady_clock::now();  // took a frame

    // The last sign of reading: a frame taken, or output its client took.
    std::chrono::steady_clock::time_point last_read() const {
        auto taken = subscriber->output_taken_at();
        return taken ? std::max(progressed, *taken) : progressed;
    }
};

struct Session : std::enable_shared_from_this<Session> {
    Session(asio::io_context& io, int master, int exit_watch, std::size_t ring_bytes)
        : stream(io), exit_watch(io), timer(io), stall_timer(io), ring(ring_bytes) {
        // A session that ended while no daemon ran comes back without either.
        if (master >= 0) stream.assign(master);
        if (exit_watch >= 0) this->exit_watch.assign(exit_watch);
    }

    // Touched on the manager's thread only.
    asio::posix::stream_descriptor stream;      // the terminal's master side
    asio::posix::stream_descriptor exit_watch;  // readable once the program ended
    asio::steady_timer timer;                   // exit polling, or the output drain after the exit
    Utf8Carry carry;
    std::string writing_now;
    std::optional<int> exit_code;  // the program was reaped
    bool output_closed = false;    // no writer holds the terminal any more
    bool completed = false;
    // Reading the terminal waits for a follower a ring behind; the timer
    // cuts off followers that stopped taking output meanwhile.
    bool reading_paused = false;
    asio::steady_timer stall_timer;
    // The link to the holder that keeps the terminal beyond the daemon
    // (daemon/sessions/holder.hpp), while there is one.
    std::optional<asio::posix::stream_descriptor> holder;
    bool holder_started = false;  // the holder said it runs (or answered a take)
    // A kept session's output on disk as it comes, for the daemon after a kill.
    std::shared_ptr<OutputJournal> journal;
    bool restored = false;  // taken back after a restart: the program is not our child
    bool frozen = false;    // kept for the next daemon: nothing more is read or watched

    // Everything below is guarded by `mutex`.
    mutable std::mutex mutex;
    SessionRecord record;
    std::set<ConnectionId> attached;
    OutputRing ring;
    std::unique_ptr<Screen> screen;  // the rendered terminal, for history pages
    std::vector<Follower> subscribers;
    int master_fd = -1;  // -1 once closed
    bool ended = false;  // killed, or the program is gone
    std::string pending_input;
    bool writing = false;
    std::shared_ptr<SessionDriver> driver;  // set for a driven session
};

// A session's processes to end: its program (0 once reaped) and whatever
// carries its id.
struct TreeRoot {
    Uuid id;
    int program = 0;
};

struct Retained {
    std::shared_ptr<Session> session;
    std::optional<int> exit_code;
    std::chrono::steady_clock::time_point ended_at;
};

struct SessionManager::Impl {
    SessionManagerOptions options;
    SessionEvents* events;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
    std::optional<asio::posix::stream_descriptor> child_signals;  // SIGCHLD, when it is ours to take
    asio::steady_timer sweep_timer{io};
    // Sweeps started by child exits (the manager's thread only).
    bool sweep_armed = false;
    std::chrono::steady_clock::time_point last_sweep{};

    mutable std::mutex table_mutex;
    std::map<std::uint64_t, std::shared_ptr<Session>> table;  // by creation order
    std::unordered_map<Uuid, std::uint64_t> order_of;          // id -> key in `table`
    std::uint64_t next_order = 0;
    // The orphan sweep holds `reap_mutex` throughout, so no program of ours
    // is forked while it looks at our ended children.
    mutable std::mutex reap_mutex;
    std::set<int> programs;  // pids of session programs not reaped yet
    int spawning = 0;        // programs being started, not yet in `programs`
    std::set<ConnectionId> open_connections;
    std::deque<Retained> retained;  // oldest first
    // Killed driven sessions until their driver finishes them.
    std::unordered_map<Uuid, std::shared_ptr<Session>> driven_ending;
    bool stopping = false;
    std::filesystem::path holders;  // the holders' folder, when sessions are kept or were
    JournalWriter journal_writer;   // kept sessions' output to disk
    // Asks again for saved sessions whose holder ran but did not answer.
    std::jthread unreached_retry;

    Impl(SessionManagerOptions o, SessionEvents* e);
    ~Impl();

    // The table.
    std::shared_ptr<Session> lookup(const Uuid& id) const;
    bool is_open(const ConnectionId& connection) const;
    void insert(std::shared_ptr<Session> session);
    bool remove(const Uuid& id);  // false when it had left already
    std::shared_ptr<Session> lookup_retained(const Uuid& id) const;
    std::shared_ptr<Session> lookup_driven_ending(const Uuid& id);
    std::optional<int> retained_exit_code(const Uuid& id) const;

    // Terminal I/O and the program's end (session_io.cpp).
    void start(std::shared_ptr<Session> s);
    void start_reading(std::shared_ptr<Session> s);
    struct ReadOutcome {
        std::size_t bytes = 0;
        bool open = true;      // the terminal has not closed
        bool drained = false;  // it held no more for now
    };
    void read_turn(std::shared_ptr<Session> s);
    ReadOutcome read_frame(Session& s);
    bool read_ready(Session& s);
    void publish(Session& s, std::string_view bytes, bool final_chunk = false);
    void push_frame(Session& s, std::string frame);
    void serve_followers(Session& s);
    void watch_exit(std::shared_ptr<Session> s);
    void exited(std::shared_ptr<Session> s);
    void output_closed(std::shared_ptr<Session> s);
    void complete(std::shared_ptr<Session> s);
    void retain(std::shared_ptr<Session> s);
    void prune_retained(std::chrono::steady_clock::time_point now);
    void flush_input(std::shared_ptr<Session> s);

    // Output fan-out (session_fanout.cpp): followers served from the ring.
    bool serve_locked(Session& s, Follower& f, bool past_budget = false);
    void drop_lost_locked(Session& s, std::vector<Follower>& lost);
    bool hold_back_locked(const Session& s) const;
    void tell_lost(Session& s, std::vector<Follower>& lost);
    void catch_up(const std::shared_ptr<Session>& s, const OutputSubscriber* subscriber);
    void pause_reading(std::shared_ptr<Session> s);
    void resume_if_clear(std::shared_ptr<Session> s);
    // From any thread, after followers left.
    void followers_left(std::shared_ptr<Session> s);

    // Process trees (session_stop.cpp).
    void watch_child_signals();
    void wait_for_child_signal();
    void reap_orphans();
    void sweep_soon();  // reap_orphans, at most once per spacing
    void stop_tree(std::shared_ptr<Session> s, std::function<void()> gone);
    void hang_up_leftovers(const Session& s);
    void stop_all();
    void end_trees(const std::vector<TreeRoot>& roots);

    // Sessions that outlive the daemon (session_keep.cpp).
    void keep(Session& s);  // at the start: a holder and a saved record
    void watch_holder(std::shared_ptr<Session> s);
    void holder_gone(std::shared_ptr<Session> s);
    void await_holders(const std::vector<std::shared_ptr<Session>>& kept);
    void let_go(Session& s);  // the session ended: its holder and saved record go
    void forget_saved(Session& s);    // its saved record and journal go
    std::vector<std::shared_ptr<Session>> freeze();
    void save(const std::vector<std::shared_ptr<Session>>& kept);
    void restore_all();
    enum class Restored { running, ended, unreached };
    // The session saved at `path`; `again` when it was unreached before.
    Restored restore(const std::filesystem::path& path, bool again);
    void ask_unreached_again(std::stop_token stop, std::vector<std::filesystem::path> unreached);
};

}  // namespace vesk::daemon
