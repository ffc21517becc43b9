#pragma once
// Threads for requests that block (file reads and writes, git): they must
// not hold up the connections' network thread. Each connection's blocking
// requests run one after another, in the order they came, so one connection
// holds at most one thread of the pool.

#include <chrono>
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
    // How long stop() waits for the jobs under way before it leaves them.
    static constexpr auto stop_deadline = std::chrono::seconds(5);

    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    void post(std::function<void()> job);
    // Runs what is queued, then joins; threads still busy past the deadline
    // are left to end with the process (a stop never hangs on a job).
    void stop();

private:
    // Shared with the threads, so that one left behind never touches a
    // pool that is gone.
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::condition_variable exited;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
        std::size_t running = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::vector<std::thread> threads_;
};

// One connection's queue on the pool.
class SerialLane : public std::enable_shared_from_this<SerialLane> {
public:
    explicit SerialLane(WorkerPool& pool) : pool_(pool) {}
    void post(std::function<void()> job);
    // Nothing queued or running: what the connection does now, elsewhere,
    // comes after everything it posted before.
    bool idle();

private:
    void drain();
    WorkerPool& pool_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
};

}  // namespace vesk::daemon
