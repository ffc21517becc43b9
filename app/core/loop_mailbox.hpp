#pragma once
// LoopMailbox: how a worker thread (a blocking download, the downloads
// worker, the host) hands work to the core's loop. A worker may run on after
// the core has ended, when the loop is gone; once the core closes the box, what
// a worker hands in is dropped instead of posted into freed memory. A post
// holds the box's lock until it has returned, so the loop outlives every post
// that began before the close.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/post.hpp>

#include "app/core/runtime.hpp"

namespace vesk::app {

class LoopMailbox {
public:
    explicit LoopMailbox(Executor executor) : executor_(std::move(executor)) {}

    // From any thread; false once the box is closed (`work` is dropped).
    template <class Work>
    bool post(Work&& work) {
        std::lock_guard lock(mutex_);
        if (!executor_) return false;
        net::post(*executor_, std::forward<Work>(work));
        return true;
    }

    void close() {
        std::lock_guard lock(mutex_);
        executor_.reset();
    }

private:
    std::mutex mutex_;
    std::optional<Executor> executor_;
};

// The state's own box: shared with the workers, closed when the state ends,
// which is before its loop goes.
class OwnedMailbox {
public:
    explicit OwnedMailbox(Executor executor) : box_(std::make_shared<LoopMailbox>(std::move(executor))) {}
    ~OwnedMailbox() { box_->close(); }
    OwnedMailbox(const OwnedMailbox&) = delete;
    OwnedMailbox& operator=(const OwnedMailbox&) = delete;

    const std::shared_ptr<LoopMailbox>& get() const { return box_; }

private:
    std::shared_ptr<LoopMailbox> box_;
};

}  // namespace vesk::app
