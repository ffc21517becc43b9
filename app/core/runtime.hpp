#pragma once
// The core's asynchronous runtime: one io_context on one core thread runs
// every command body and connection task as a C++20 coroutine. Because all
// of them run on that one thread, the shared state needs no locks: a task
// sees the state change only where it waits (co_await).
#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

namespace vesk::app {

namespace net = boost::asio;
template <class T = void>
using Task = net::awaitable<T>;
using Executor = net::any_io_executor;
using Millis = std::chrono::milliseconds;

// A running task that can be stopped. Aborting ends the task at its current
// wait; aborting a finished task does nothing. Call on the core thread.
class TaskHandle {
public:
    TaskHandle() = default;
    void abort();
    bool finished() const;

private:
    friend TaskHandle spawn_task(Executor executor, Task<> task);
    struct Control;
    std::shared_ptr<Control> control_;
};

// Starts `task` on `executor`; a failure inside it ends only that task.
TaskHandle spawn_task(Executor executor, Task<> task);

// Waits `delay` (no wait for zero or less).
Task<> sleep_for(Millis delay);

// Every time limit of the connection code, in one place so tests can run the
// same code on a faster clock (`scaled`).
struct ConnectionTimes {
    Millis open_attempt{8000};      // per scheme: resolve, TCP, TLS, upgrade
    Millis auth_send{8000};
    Millis auth_reply{8000};
    Millis write{30000};            // one message written and flushed
    Millis private_reply{60000};    // the one reply on a private connection
    Millis race_step{300};          // between candidates of a race
    Millis tunnel_head_start{500};  // direct candidates after tunnel ones
    Millis fallback_delay{8000};    // candidates beyond the preferred counts
    Millis race_limit{45000};
    Millis redirect_failure_window{60000};
    Millis ping_interval{15000};
    Millis stale_after{30000};
    Millis probe_poll{50};
    Millis reply_wait{30000};       // new_session: the daemon's answer
    Millis kill_wait{15000};        // kill_session: the daemon's answer, per attempt
    Millis kill_owner_pause{150};   // before asking again while the session's owner is not known
    Millis attachment_wait{60000};  // a session file stored by the daemon
    Millis project_wait{15000};     // create/update/delete_project: the daemon's confirmation
    Millis chunk_wait{60000};       // one chunk of a download

    // Every limit divided by `factor` (at least 1 ms each).
    ConnectionTimes scaled(int factor) const;
};

// Milliseconds since the Unix epoch by the wall clock (0 before it).
std::uint64_t wall_clock_ms();

}  // namespace vesk::app
