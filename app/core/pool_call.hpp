#pragma once
// run_on_pool: a blocking function run on a worker pool, awaited from a core
// task. Stopping the task resumes it at once (operation_aborted, as any other
// wait); the function runs on to its end and its value is dropped, so the pool
// never again touches the task, its executor or the io_context behind it,
// which may be gone by then. A value reaches the task only while it waits.
//
// No coroutine runs on the pool: a co_spawn there would take the task's
// cancellation with it, and a cancelled coroutine that awaits once more on
// its way out throws where nothing catches it.
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "app/core/runtime.hpp"

namespace vesk::app {

namespace pool_call_detail {

// The waiting task's handler and the work that keeps its io_context running;
// whichever side takes it first (the pool with a value, or the cancellation)
// completes the task, the other finds it empty.
template <class Handler, class WorkExecutor>
struct Waiter {
    std::mutex mutex;
    std::optional<Handler> handler;
    std::optional<net::executor_work_guard<WorkExecutor>> work;

    std::optional<std::pair<Handler, net::executor_work_guard<WorkExecutor>>> take() {
        std::lock_guard lock(mutex);
        if (!handler) return std::nullopt;
        std::pair<Handler, net::executor_work_guard<WorkExecutor>> taken(std::move(*handler), std::move(*work));
        handler.reset();
        work.reset();
        return taken;
    }
};

template <class T>
struct Initiation {
    net::thread_pool* pool;

    template <class Handler>
    void operator()(Handler handler, std::function<T()> body) const {
        auto executor = net::get_associated_executor(handler);
        using WorkExecutor = decltype(executor);
        auto slot = net::get_associated_cancellation_slot(handler);
        auto waiter = std::make_shared<Waiter<Handler, WorkExecutor>>();
        waiter->work.emplace(executor);
        waiter->handler.emplace(std::move(handler));

        // Emitted on the task's own thread; the task resumes from its queue.
        if (slot.is_connected()) {
            slot.assign([waiter, executor](net::cancellation_type) {
                auto taken = waiter->take();
                if (!taken) return;
                auto aborted = std::make_exception_ptr(boost::system::system_error(net::error::operation_aborted));
                net::post(executor, [taken = std::move(*taken), aborted]() mutable {
                    std::move(taken.first)(aborted, T{});
                });
            });
        }
        net::post(*pool, [waiter, executor, slot, body = std::move(body)]() mutable {
            std::exception_ptr failure;
            T value{};
            try {
                value = body();
            } catch (...) {
                failure = std::current_exception();
            }
            auto taken = waiter->take();
            if (!taken) return;  // the task was stopped; nobody waits for the value
            // The work is held here until the post has returned: a post signals
            // the io_context's thread after queueing, and that thread may run
            // the handler and end meanwhile. The io_context must outlive the
            // whole post, not only the handler.
            auto work = std::move(taken->second);
            net::post(executor, [handler = std::move(taken->first), slot, failure, value = std::move(value)]() mutable {
                slot.clear();
                std::move(handler)(failure, std::move(value));
            });
        });
    }
};

}  // namespace pool_call_detail

// `T` is default-constructible: a stopped task is handed an empty one beside
// the exception it throws.
template <class T>
Task<T> run_on_pool(net::thread_pool& pool, std::function<T()> body) {
    pool_call_detail::Initiation<T> initiation{&pool};
    // Named before it is awaited: g++ 12 destroys an awaited temporary twice.
    auto call = net::async_initiate<const net::use_awaitable_t<>&, void(std::exception_ptr, T)>(
        initiation, net::use_awaitable, std::move(body));
    T value = co_await std::move(call);
    co_return value;
}

}  // namespace vesk::app
