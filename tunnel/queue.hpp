#pragma once
// A bounded queue between tasks of one executor (no locks: every call runs
// on that executor's one thread). It closes for receiving when its last
// sender is gone and for sending when its receiver is gone.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vesk::tunnel {

class Wakeup;

// The Wakeups of one execution context that hold waiting tasks: the
// context's shutdown destroys those tasks, as it destroys the ones its own
// operations hold (a task kept past it would keep what it holds alive).
class WakeupRegistry : public boost::asio::execution_context::service {
public:
    using key_type = WakeupRegistry;
    static inline boost::asio::execution_context::id id;
    explicit WakeupRegistry(boost::asio::execution_context& context) : service(context) {}
    void add(Wakeup* w) {
        std::lock_guard guard(mutex_);
        wakeups_.insert(w);
    }
    void remove(Wakeup* w) {
        std::lock_guard guard(mutex_);
        wakeups_.erase(w);
    }

private:
    void shutdown() override;
    std::mutex mutex_;
    std::set<Wakeup*> wakeups_;
};

// Wakes every task waiting on it. A wait is its task's completion handler,
// kept until the next notify: a timer per queue, cancelled to wake, took the
// reactor's lock and a turn of the event loop for each of its waits.
class Wakeup {
public:
    Wakeup() = default;
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    // As a timer's cancel did: a task still waiting is resumed, not dropped.
    ~Wakeup() {
        notify();
        if (registry_) registry_->remove(this);
    }

    boost::asio::awaitable<void> wait() {
        auto ex = co_await boost::asio::this_coro::executor;
        if (!registry_) {
            registry_ = &boost::asio::use_service<WakeupRegistry>(boost::asio::query(ex, boost::asio::execution::context));
            registry_->add(this);
        }
        // Named, not made in the co_await's expression (g++ 12 destroys such
        // a temporary twice).
        Park park{this, ex};
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(park, boost::asio::use_awaitable);
    }
    // The waiters run later, each from its executor's queue.
    void notify() {
        for (auto& w : take()) boost::asio::post(w.executor, std::move(w.resume));
    }
    // The waiters run before this returns when their executor is this
    // thread's, else as notify. For a caller that holds no state a waiter
    // may change (never from inside a library's callback): it spares each
    // waiter a turn of the event loop.
    void notify_now() {
        for (auto& w : take()) boost::asio::dispatch(w.executor, std::move(w.resume));
    }

private:
    friend class WakeupRegistry;
    struct Waiter {
        boost::asio::any_io_executor executor;
        std::move_only_function<void()> resume;
    };
    struct Park {
        Wakeup* owner;
        boost::asio::any_io_executor executor;
        template <class Handler>
        void operator()(Handler&& handler) const {
            owner->waiters_.push_back(
                {executor, [h = std::forward<Handler>(handler)]() mutable { std::move(h)(); }});
        }
    };
    std::vector<Waiter> take() {
        std::vector<Waiter> out;
        out.swap(waiters_);
        return out;
    }
    std::vector<Waiter> waiters_;
    WakeupRegistry* registry_ = nullptr;
};

// Destroying a task may destroy other Wakeups, which leave the set first.
inline void WakeupRegistry::shutdown() {
    for (;;) {
        Wakeup* w = nullptr;
        {
            std::lock_guard guard(mutex_);
            if (wakeups_.empty()) return;
            w = *wakeups_.begin();
            wakeups_.erase(wakeups_.begin());
        }
        w->registry_ = nullptr;
        auto dropped = w->take();
    }
}

template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

    void add_sender() { ++senders_; }
    void drop_sender() {
        if (senders_ > 0 && --senders_ == 0) changed_.notify();
    }
    void drop_receiver() {
        receiver_ = false;
        items_.clear();
        changed_.notify();
    }
    bool receiver_alive() const { return receiver_; }
    bool closed_for_receiving() const { return senders_ == 0; }

    // Waits for a free slot and holds it; false when the receiver is gone.
    boost::asio::awaitable<bool> reserve() {
        while (receiver_ && items_.size() + reserved_ >= capacity_) co_await changed_.wait();
        if (!receiver_) co_return false;
        ++reserved_;
        co_return true;
    }
    // Fills a held slot; always accepted (lost unread when the receiver is gone).
    void put_reserved(T item) {
        --reserved_;
        if (receiver_) items_.push_back(std::move(item));
        changed_.notify();
    }
    // As put_reserved, the receiver waiting resumed before this returns
    // (Wakeup::notify_now).
    void put_reserved_now(T item) {
        --reserved_;
        if (receiver_) items_.push_back(std::move(item));
        changed_.notify_now();
    }
    void release_reserved() {
        --reserved_;
        changed_.notify();
    }

    // Waits for room; false (item dropped) when the receiver is gone. Takes
    // `item` by reference and moves from it: a by-value coroutine parameter
    // is destroyed twice by g++ 12.
    boost::asio::awaitable<bool> push(T& item) {
        bool held = co_await reserve();
        if (!held) co_return false;
        put_reserved(std::move(item));
        co_return true;
    }

    // The next item; none once every sender is gone and nothing is left.
    boost::asio::awaitable<std::optional<T>> pop() {
        while (items_.empty() && senders_ > 0) co_await changed_.wait();
        if (items_.empty()) co_return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        changed_.notify();
        co_return item;
    }

    std::size_t size() const { return items_.size(); }

private:
    std::size_t capacity_;
    std::deque<T> items_;
    std::size_t reserved_ = 0;
    std::size_t senders_ = 0;
    bool receiver_ = true;
    Wakeup changed_;
};

}  // namespace vesk::tunnel
