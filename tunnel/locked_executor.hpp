#pragma once
// An executor that runs every function it is given under one mutex, on the
// executor it wraps (one thread's). Another thread that takes the same mutex
// may then call into what runs there: the daemon's answer to a tunnel
// request is written from the handler's thread, not handed over to the
// tunnel's thread (a wake-up there, 30 µs on a virtual machine).
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

namespace vesk::tunnel {

// Recursive: a function run inline by a dispatch from one already under it
// takes it again.
using ExecutorLock = std::recursive_mutex;

template <class Inner>
class LockedExecutor {
public:
    LockedExecutor(Inner inner, std::shared_ptr<ExecutorLock> lock) : inner_(std::move(inner)), lock_(std::move(lock)) {}

    const std::shared_ptr<ExecutorLock>& lock() const { return lock_; }
    const Inner& inner() const { return inner_; }

    template <class F>
    void execute(F&& f) const {
        inner_.execute([lock = lock_, f = std::forward<F>(f)]() mutable {
            std::lock_guard guard(*lock);
            std::move(f)();
        });
    }

    template <class Property>
    auto query(const Property& p) const -> decltype(boost::asio::query(std::declval<const Inner&>(), p)) {
        return boost::asio::query(inner_, p);
    }
    template <class Property>
    auto require(const Property& p) const
        -> LockedExecutor<std::decay_t<decltype(boost::asio::require(std::declval<const Inner&>(), p))>> {
        return {boost::asio::require(inner_, p), lock_};
    }
    template <class Property>
    auto prefer(const Property& p) const
        -> LockedExecutor<std::decay_t<decltype(boost::asio::prefer(std::declval<const Inner&>(), p))>> {
        return {boost::asio::prefer(inner_, p), lock_};
    }

    friend bool operator==(const LockedExecutor& a, const LockedExecutor& b) noexcept {
        return a.inner_ == b.inner_ && a.lock_ == b.lock_;
    }
    friend bool operator!=(const LockedExecutor& a, const LockedExecutor& b) noexcept { return !(a == b); }

private:
    Inner inner_;
    std::shared_ptr<ExecutorLock> lock_;
};

template <class Inner>
LockedExecutor(Inner, std::shared_ptr<ExecutorLock>) -> LockedExecutor<Inner>;

}  // namespace vesk::tunnel
