#pragma once
// A bounded queue between tasks of one executor (no locks: every call runs
// on that executor's one thread). It closes for receiving when its last
// sender is gone and for sending when its receiver is gone.
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>

namespace vesk::tunnel {

// Wakes every task waiting on it. One timer serves every wait, made with the
// first: a timer made and destroyed per wait cost a service look-up, an
// allocation and the reactor's lock each time, on every hop of a message.
class Wakeup {
public:
    boost::asio::awaitable<void> wait() {
        if (!timer_) timer_.emplace(co_await boost::asio::this_coro::executor, boost::asio::steady_timer::time_point::max());
        co_await timer_->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    void notify() {
        if (timer_) timer_->cancel();
    }

private:
    std::optional<boost::asio::steady_timer> timer_;
};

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
