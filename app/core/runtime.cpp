#include "app/core/runtime.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "util/log.hpp"

namespace vesk::app {
namespace {

auto logger() { return log::get("vesk_app_lib::tasks"); }

// A stopped task ends with operation_aborted (or the "co_await" form of it,
// thrown when it awaits again after being stopped): that is quiet. Anything
// else ended a task early and is logged.
void note_task_end(const std::exception_ptr& failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
        if (e.code() == net::error::operation_aborted) return;
        logger()->error("task ended by an error: {}", e.what());
    } catch (const std::exception& e) {
        logger()->error("task ended by an exception: {}", e.what());
    } catch (...) {
        logger()->error("task ended by an unknown exception");
    }
}

}  // namespace

struct TaskHandle::Control {
    net::cancellation_signal signal;
    bool finished = false;
};

void TaskHandle::abort() {
    if (control_ && !control_->finished) control_->signal.emit(net::cancellation_type::terminal);
}

bool TaskHandle::finished() const { return !control_ || control_->finished; }

TaskHandle spawn_task(Executor executor, Task<> task) {
    TaskHandle handle;
    handle.control_ = std::make_shared<TaskHandle::Control>();
    auto control = handle.control_;
    net::co_spawn(executor, std::move(task),
                  net::bind_cancellation_slot(control->signal.slot(),
                                              [control](std::exception_ptr failure) {
                                                  control->finished = true;
                                                  note_task_end(failure);
                                              }));
    return handle;
}

Task<> sleep_for(Millis delay) {
    if (delay.count() <= 0) co_return;
    auto ex = co_await net::this_coro::executor;
    net::steady_timer timer(ex, delay);
    co_await timer.async_wait(net::use_awaitable);
}

ConnectionTimes ConnectionTimes::scaled(int factor) const {
    auto s = [factor](Millis m) { return std::max(Millis(1), m / factor); };
    ConnectionTimes t = *this;
    for (Millis* m : {&t.open_attempt, &t.auth_send, &t.auth_reply, &t.write, &t.private_reply, &t.race_step,
                      &t.tunnel_head_start, &t.fallback_delay, &t.race_limit, &t.redirect_failure_window,
                      &t.ping_interval, &t.stale_after, &t.probe_poll, &t.reply_wait, &t.kill_wait, &t.kill_owner_pause,
                      &t.attachment_wait, &t.project_wait, &t.chunk_wait}) {
        *m = s(*m);
    }
    return t;
}

std::uint64_t wall_clock_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<Millis>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace vesk::app
