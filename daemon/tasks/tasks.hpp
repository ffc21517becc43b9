#pragma once
// The task scheduler: scheduled shell commands (once, every few seconds or on
// a cron expression), each run recorded with its output and exit status, and
// the notifications that runs leave when they end.
//
// Tasks and runs live in the store; the scheduler keeps the tasks in memory
// too and writes every change through. A schedule that fell due while the
// daemon was down runs once at start (the slots it missed are skipped), and
// a run the daemon did not see end is marked interrupted.
//
// One run at a time per task. A run is `<shell> -c <command line>` (the
// project's shell when it has one, else /bin/sh), in the task's folder, with
// the task's variables over the daemon's own minus our credentials, in a
// process group of its own: a time limit or a cancel ends all of it, TERM
// first and KILL after a grace period.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/run.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"
#include "wire/records/notification_record.hpp"
#include "wire/records/task.hpp"
#include "wire/requests/tasks.hpp"

namespace vesk::daemon {

class Store;

// The scheduler's clock: the system clock, or (for tests) one that runs
// ahead of it and faster.
class TaskClock {
public:
    explicit TaskClock(std::chrono::seconds offset = {}, std::uint64_t rate = 1);
    std::chrono::system_clock::time_point now() const;
    // The real time that `span` of this clock lasts.
    std::chrono::nanoseconds real(std::chrono::system_clock::duration span) const;

private:
    std::chrono::system_clock::time_point origin_;
    std::chrono::seconds offset_;
    std::uint64_t rate_;
};

// Who hears of changes the scheduler makes by itself (runs starting and
// ending); called in the order of the changes.
class TaskEvents {
public:
    virtual ~TaskEvents() = default;
    virtual void task_changed(const wire::Task& task) = 0;
    virtual void task_run_changed(const wire::TaskRun& run) = 0;
};

inline constexpr std::size_t task_output_max_bytes = 64 * 1024;  // kept of a run's output
inline constexpr std::size_t task_runs_kept = 50;                // per task, newest first
inline constexpr std::size_t notifications_kept = 200;
inline constexpr std::chrono::milliseconds task_kill_grace = std::chrono::seconds(3);
// The longest the scheduler sleeps, so that a change of the wall clock is
// noticed soon.
inline constexpr std::chrono::milliseconds scheduler_max_sleep = std::chrono::seconds(1);
// Runs the scheduler starts or records in a row before requests waiting
// for its lock go first.
inline constexpr std::size_t scheduler_slice_runs = 16;

// Threads for the runs, kept for the next runs: a run takes an idle one, or
// a new one when none is idle, up to `run_threads_max` (past it a run waits
// for a thread). Beyond a few, a thread left idle for `run_thread_linger`
// ends. A thousand short runs a second then start no thousand threads.
class RunThreads {
public:
    RunThreads() = default;
    ~RunThreads() { join(); }
    RunThreads(const RunThreads&) = delete;
    RunThreads& operator=(const RunThreads&) = delete;

    // An error (and the job dropped) only when no thread could be made and
    // none runs to take it later.
    Status run(std::function<void()> job);
    // Waits for every job given, and for the threads to end.
    void join();

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable work_, ended_;
    std::deque<std::function<void()>> jobs_;
    std::size_t threads_ = 0;  // running serve()
    std::size_t idle_ = 0;     // of them, waiting for a job
    bool ending_ = false;
};

inline constexpr std::size_t run_threads_kept_idle = 8;
// Runs under way at once; the others wait for a thread.
inline constexpr std::size_t run_threads_max = 64;
// Longer time limits and retry delays are taken as this (a century): the
// clock's nanoseconds hold it, and no run waits that long anyway.
inline constexpr std::uint64_t task_longest_wait_seconds = 100ull * 365 * 24 * 3600;
inline constexpr std::chrono::milliseconds run_thread_linger = std::chrono::seconds(10);

struct TaskSchedulerOptions {
    TaskClock clock;
    std::optional<Uuid> node_id;  // what tasks name as their node
    std::size_t max_output_bytes = task_output_max_bytes;
    std::size_t runs_kept = task_runs_kept;
    std::chrono::milliseconds kill_grace = task_kill_grace;
};

class TaskScheduler {
public:
    // Called under the scheduler's lock with the task as the request left
    // it, before any later change of it is told: the requester's answer.
    using Announce = std::function<void(const wire::Task&)>;

    TaskScheduler(Store& store, TaskSchedulerOptions options, TaskEvents* events);
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    // Loads the stored tasks, marks the runs that never ended, and starts
    // scheduling.
    Status start();
    // Ends the running runs (recorded as interrupted) and stops scheduling.
    void stop();

    Result<wire::Task> create(const wire::req::CreateTask& request, const Announce& announce);
    // The readers answer through `answer`, called under the scheduler's lock
    // like Announce: a change made later is told after the answer, never
    // before it (the requester would take the older answer for the newer).
    void list(const std::function<void(const std::vector<wire::Task>&)>& answer) const;
    // None when there is no such task.
    void get(const Uuid& id, const std::function<void(const std::optional<wire::Task>&)>& answer) const;
    Result<wire::Task> update(const wire::req::UpdateTask& request, const Announce& announce);
    // Ends a running run first.
    Status remove(const Uuid& id, const std::function<void()>& announce);
    // Ends the running run (recorded as cancelled), or cancels a pending
    // task: neither its waiting retry nor its next slot runs.
    Result<wire::Task> cancel(const Uuid& id, const Announce& announce);
    // Runs the task now.
    Result<wire::Task> trigger(const Uuid& id, const Announce& announce);
    // Newest first.
    Status runs(const Uuid& id, const std::function<void(const std::vector<wire::TaskRun>&)>& answer) const;
    // Keeps a running run; `announce` gets the runs left.
    Status clear_runs(const Uuid& id, const std::function<void(const std::vector<wire::TaskRun>&)>& announce);

    // A task leaving for another node: taken out of the schedule and the
    // store with its runs (refused while it runs), given back whole.
    Result<std::pair<wire::Task, std::vector<wire::TaskRun>>> hand_over(const Uuid& id);
    // A task coming from another node (or back after a failed move): kept
    // with its runs and scheduled here. `working_dir` and `project_id` as
    // the move names them.
    Result<wire::Task> take_over(wire::Task task, const std::vector<wire::TaskRun>& runs, const Announce& announce);

    // Those made after `since_ms` (milliseconds since the epoch), oldest first.
    std::vector<wire::NotificationRecord> notifications(std::int64_t since_ms) const;

private:
    struct ActiveRun {
        wire::TaskRun run;
        std::stop_source stop;
        std::optional<wire::TaskRunStatus> ending;  // set by a cancel or the daemon's stop
    };
    struct Entry {
        wire::Task task;
        std::optional<ActiveRun> active;
        std::optional<std::uint32_t> retry_attempt;  // the attempt next_run_at is for
    };

    // A run's thread has ended its program; the scheduler records it.
    struct FinishedRun {
        Uuid task_id;
        Uuid run_id;
        Result<platform::RunOutcome> outcome;
    };

    Entry* find(const Uuid& id);
    const Entry* find(const Uuid& id) const;
    // The lock for a request: it goes before the scheduler's own work.
    std::unique_lock<std::mutex> request_lock() const;
    // Between slices of the scheduler's work: lets waiting requests in.
    void give_way(std::unique_lock<std::mutex>& lock);
    void wake();
    void loop();
    void record_finished_runs(std::unique_lock<std::mutex>& lock);
    std::optional<std::chrono::system_clock::time_point> fire_due(std::chrono::system_clock::time_point now,
                                                                  std::unique_lock<std::mutex>& lock);
    void start_run(Entry& entry, std::uint32_t attempt, std::chrono::system_clock::time_point now);
    void finish_run(FinishedRun finished);  // on the run's thread
    void record_finished(const FinishedRun& finished);
    void end_run(Entry& entry, wire::TaskRun run);
    void drop_retry(Entry& entry);
    void notify(const wire::Task& task, const wire::TaskRun& run);
    void save(const wire::Task& task);
    void save(const wire::TaskRun& run);
    std::optional<std::string> project_shell(const wire::Task& task);

    Store& store_;
    TaskSchedulerOptions options_;
    TaskEvents* events_;

    mutable std::mutex mutex_;
    mutable std::atomic<int> requests_waiting_{0};  // for `mutex_`
    bool started_ = false, stopping_ = false;
    std::vector<Entry> entries_;  // creation order
    std::uint64_t removals_ = 0;  // entries taken out of `entries_` so far
    std::deque<wire::NotificationRecord> notifications_;
    std::thread thread_;

    // The scheduler's inbox: runs that ended, and the wake-up for any change.
    std::mutex inbox_mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    std::deque<FinishedRun> finished_runs_;

    // Last: ended first, before the inbox its runs write to.
    RunThreads run_threads_;
};

}  // namespace vesk::daemon
