#pragma once
// Threads for requests that block (file reads and writes, git): they must
// not hold up the connections' network thread. Each connection's blocking
// requests run one after another, in the order they came.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::daemon {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    // Runs what is queued, then joins.
    ~WorkerPool();
    void post(std::function<void()> job);
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// One connection's queue on the pool.
class SerialLane : public std::enable_shared_from_this<SerialLane> {
public:
    explicit SerialLane(WorkerPool& pool) : pool_(pool) {}
    void post(std::function<void()> job);

private:
    void drain();
    WorkerPool& pool_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
};

}  // namespace vesk::daemon
