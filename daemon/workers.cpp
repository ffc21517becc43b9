#include "daemon/workers.hpp"
#include "util/threads.hpp"

namespace vesk::daemon {

WorkerPool::WorkerPool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) {
        ++state_->running;
        threads_.emplace_back([state = state_] {
            while (true) {
                std::function<void()> job;
                {
                    std::unique_lock lock(state->mutex);
                    state->ready.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
                    if (state->jobs.empty()) {
                        --state->running;
                        state->exited.notify_all();
                        return;
                    }
                    job = std::move(state->jobs.front());
                    state->jobs.pop_front();
                }
                // The job's own failure; the thread serves the next one.
                (void)caught(job);
            }
        });
    }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
    bool all_done = false;
    {
        std::unique_lock lock(state_->mutex);
        state_->stopping = true;
        state_->ready.notify_all();
        all_done = state_->exited.wait_for(lock, stop_deadline, [&] { return state_->running == 0; });
    }
    for (auto& t : threads_) {
        if (!t.joinable()) continue;
        if (all_done) t.join();
        else t.detach();
    }
    threads_.clear();
}

void WorkerPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping && threads_.empty()) return;
        state_->jobs.push_back(std::move(job));
    }
    state_->ready.notify_one();
}

void SerialLane::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (running_) return;
    running_ = true;
    pool_.post([self = shared_from_this()] { self->drain(); });
}

bool SerialLane::idle() {
    std::lock_guard lock(mutex_);
    return !running_ && jobs_.empty();
}

void SerialLane::drain() {
    while (true) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                running_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        (void)caught(job);
    }
}

}  // namespace vesk::daemon
