#include "daemon/projects/paths.hpp"
#include "daemon/tasks/tasks.hpp"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "daemon/tasks/cron.hpp"
#include "daemon/sessions/session_info.hpp"
#include "daemon/sessions/sessions.hpp"
#include "daemon/store/store.hpp"
#include "daemon/sessions/utf8.hpp"
#include "platform/processes.hpp"
#include "platform/run.hpp"
#include "util/log.hpp"
#include "util/threads.hpp"

extern char** environ;

namespace vesk::daemon {
namespace {

namespace fs = std::filesystem;
namespace rq = wire::req;
using Clock = std::chrono::system_clock;
using wire::TaskRunStatus;
using wire::TaskStatus;

constexpr const char* fallback_shell = "/bin/sh";
// Set in every run's environment to the run's id: what the run leaves
// outside its session is found by it and ended with the run.
constexpr const char* run_variable = "VESK_TASK_RUN_ID";
constexpr auto leftover_poll_interval = std::chrono::milliseconds(20);

// Ends what a run left running outside its session (a `setsid` child, and
// what runs below it): TERM, then KILL for what is still there after `grace`.
void end_leftovers(const Uuid& run_id, std::chrono::milliseconds grace) {
    auto id = run_id.to_string();
    auto left = platform::processes_marked(run_variable, id);
    if (left.empty()) return;
    for (int pid : left) ::kill(pid, SIGTERM);
    auto give_up = std::chrono::steady_clock::now() + grace;
    while (!left.empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(leftover_poll_interval);
        left = platform::processes_marked(run_variable, id);
    }
    for (int pid : left) ::kill(pid, SIGKILL);
}

std::shared_ptr<spdlog::logger> logger() {
    static auto l = log::get("veskd::tasks");
    return l;
}

Clock::time_point to_time(const wire::Timestamp& t) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(t.seconds) +
                                                                          std::chrono::nanoseconds(t.nanos)));
}

std::string task_label(const wire::Task& task) {
    if (task.name && !task.name->empty()) return *task.name;
    return task.id.to_string().substr(0, 8);
}

const std::string& command_of(const wire::Task& task) {
    return std::get<wire::task_executor::Shell>(task.executor).command_line;
}

Status check_command(const wire::TaskExecutor& executor) {
    if (std::get<wire::task_executor::Shell>(executor).command_line.empty()) return fail("a task needs a command");
    return {};
}

// The folder a task names must be an existing directory, given whole.
Status check_working_dir(const std::string& dir) { return daemon::check_working_dir(dir, "task"); }

Status check_schedule(const wire::TaskSchedule& schedule) {
    if (auto* every = std::get_if<wire::task_schedule::Interval>(&schedule); every && every->seconds == 0) {
        return fail("an interval needs at least 1 second");
    }
    if (auto* cron = std::get_if<wire::task_schedule::Cron>(&schedule)) {
        if (auto parsed = CronSchedule::parse(cron->expression); !parsed) {
            return fail(fmt::format("invalid cron expression `{}`: {}", cron->expression, parsed.error().message()));
        }
    }
    return {};
}

// Names the shell can take: no `=`, no NUL; values without NUL.
Status check_env(const std::map<std::string, std::string>& env) {
    for (const auto& [name, value] : env) {
        if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
            return fail(fmt::format("invalid environment variable name `{}`", name));
        }
        if (value.find('\0') != std::string::npos) {
            return fail(fmt::format("the value of {} holds a NUL byte", name));
        }
    }
    return {};
}

// The first slot strictly after `now` (none for a one-shot task, or a cron
// expression that never matches). An interval keeps its cadence from
// `slot`: the slots missed meanwhile are skipped, not run.
std::optional<Clock::time_point> next_slot(const wire::TaskSchedule& schedule, Clock::time_point now,
                                           std::optional<Clock::time_point> slot) {
    if (auto* every = std::get_if<wire::task_schedule::Interval>(&schedule)) {
        auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(every->seconds));
        if (!slot || *slot > now + step) return now + step;
        auto behind = now - *slot;
        return *slot + (behind / step + 1) * step;
    }
    if (auto* cron = std::get_if<wire::task_schedule::Cron>(&schedule)) {
        auto parsed = CronSchedule::parse(cron->expression);
        if (!parsed) return std::nullopt;
        auto next = parsed->next_after(Clock::to_time_t(now));
        if (!next) return std::nullopt;
        return Clock::from_time_t(*next);
    }
    return std::nullopt;
}

// When a new (or newly scheduled) task runs first: a one-shot one now.
std::optional<Clock::time_point> first_slot(const wire::TaskSchedule& schedule, Clock::time_point now) {
    if (std::holds_alternative<wire::task_schedule::OneShot>(schedule)) return now;
    return next_slot(schedule, now, std::nullopt);
}

std::optional<wire::Timestamp> stamp(std::optional<Clock::time_point> t) {
    if (!t) return std::nullopt;
    return to_timestamp(*t);
}


// The run's output as text a client can show: valid UTF-8, and a mark when
// the program printed more than was kept.
std::optional<std::string> output_text(const platform::RunOutcome& outcome, std::size_t cap) {
    std::string text;
    Utf8Carry carry;
    carry.feed(outcome.out, text);
    carry.finish(text);
    if (outcome.truncated) text += fmt::format("\n[output truncated: only the first {} bytes were kept]\n", cap);
    if (text.empty()) return std::nullopt;
    return text;
}

// When a failed run's retry comes: its delay after the run's end.
Clock::time_point retry_time(const wire::Task& task, const wire::TaskRun& failed) {
    auto delay = std::chrono::seconds(std::min<std::uint64_t>(task.retry_delay_seconds, task_longest_wait_seconds));
    return to_time(*failed.finished_at) + std::chrono::duration_cast<Clock::duration>(delay);
}

// The attempt a stored task waits for when its next run is the retry of its
// last run, which failed: the store keeps no count of attempts, but a retry
// lies exactly its delay after that run's end.
std::optional<std::uint32_t> waiting_retry(const wire::Task& task, const std::vector<wire::TaskRun>& newest_first) {
    if (task.status != TaskStatus::Pending || !task.next_run_at || newest_first.empty()) return std::nullopt;
    const auto& last = newest_first.front();
    bool failed = last.status == TaskRunStatus::Failed || last.status == TaskRunStatus::TimedOut;
    if (!failed || !last.finished_at || last.attempt > task.max_retries) return std::nullopt;
    if (to_time(*task.next_run_at) != retry_time(task, last)) return std::nullopt;
    return last.attempt + 1;
}

// Whether `attempt`, a retry, is one of those the task allows.
bool retry_allowed(const wire::Task& task, std::uint32_t attempt) {
    return attempt <= std::uint64_t(task.max_retries) + 1;
}

// A task whose run the daemon did not see end.
TaskStatus status_after_interruption(const wire::Task& task) {
    return task.next_run_at ? TaskStatus::Pending : TaskStatus::Failed;
}

}  // namespace

TaskClock::TaskClock(std::chrono::seconds offset, std::uint64_t rate)
    : origin_(Clock::now()), offset_(offset), rate_(std::max<std::uint64_t>(rate, 1)) {}

Clock::time_point TaskClock::now() const {
    auto real = Clock::now();
    return origin_ + offset_ + (real - origin_) * static_cast<Clock::rep>(rate_);
}

std::chrono::nanoseconds TaskClock::real(Clock::duration span) const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(span) / static_cast<std::int64_t>(rate_);
}

TaskScheduler::TaskScheduler(Store& store, TaskSchedulerOptions options, TaskEvents* events)
    : store_(store), options_(std::move(options)), events_(events) {}

TaskScheduler::~TaskScheduler() { stop(); }

Status TaskScheduler::start() {
    VESK_TRY(auto tasks, store_.tasks());
    VESK_TRY(auto unfinished, store_.unfinished_task_runs());
    std::lock_guard lock(mutex_);
    for (auto& run : unfinished) {
        run.status = TaskRunStatus::Interrupted;
        save(run);
    }
    for (auto& task : tasks) {
        if (task.status == TaskStatus::Running) {
            task.status = status_after_interruption(task);
            save(task);
        }
        std::optional<std::uint32_t> retry;
        if (task.max_retries > 0) {
            auto runs = store_.task_runs(task.id);
            if (runs) retry = waiting_retry(task, *runs);
            else logger()->error("reading the runs of task {}: {}", task.id.to_string(), runs.error().report());
        }
        entries_.push_back(Entry{.task = std::move(task), .active = std::nullopt, .retry_attempt = retry});
    }
    if (!unfinished.empty()) logger()->info("{} task runs were interrupted by the last stop", unfinished.size());
    started_ = true;
    thread_ = std::thread([this] {
        run_to_end([this] { loop(); },
                   [](std::string_view what) { logger()->error("the task scheduler caught: {}", what); });
    });
    return {};
}

void TaskScheduler::stop() {
    {
        auto lock = request_lock();
        if (!started_ || stopping_) return;
        stopping_ = true;
        for (auto& e : entries_) {
            if (!e.active) continue;
            e.active->ending = TaskRunStatus::Interrupted;
            e.active->stop.request_stop();
        }
    }
    wake();
    if (thread_.joinable()) thread_.join();
    // The runs end on their threads; what they left is recorded here.
    run_threads_.join();
    std::unique_lock lock(mutex_);
    record_finished_runs(lock);
}

Status RunThreads::run(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size() || threads_ >= run_threads_max) {
        lock.unlock();
        work_.notify_one();
        return {};
    }
    ++threads_;
    try {
        std::thread([this] { serve(); }).detach();
    } catch (const std::system_error& e) {
        // Out of threads (a limit on processes): a running thread takes the
        // job when it is done; with none, the run fails.
        --threads_;
        if (threads_ > 0) return {};
        jobs_.pop_back();
        return fail(fmt::format("no thread could be started for the run: {}", e.what()));
    }
    return {};
}

void RunThreads::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            if (auto what = caught(job)) logger()->error("a task run's thread caught: {}", *what);
            job = nullptr;
            lock.lock();
            continue;
        }
        if (ending_) break;
        // Beyond the few kept, a thread ends once no run came for a while:
        // one ending at every lull would mean a thread (its stack mapped
        // and unmapped) per run when runs come steadily.
        bool kept = idle_ < run_threads_kept_idle;
        ++idle_;
        auto woken = [&] { return !jobs_.empty() || ending_; };
        bool got = true;
        if (kept) work_.wait(lock, woken);
        else got = work_.wait_for(lock, run_thread_linger, woken);
        --idle_;
        if (!got) break;
    }
    // The last touch of this object: join() may destroy it once it holds
    // the lock again.
    --threads_;
    ended_.notify_all();
}

void RunThreads::join() {
    std::unique_lock lock(mutex_);
    ending_ = true;
    work_.notify_all();
    ended_.wait(lock, [&] { return threads_ == 0; });
}

TaskScheduler::Entry* TaskScheduler::find(const Uuid& id) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.task.id == id; });
    return it == entries_.end() ? nullptr : &*it;
}

const TaskScheduler::Entry* TaskScheduler::find(const Uuid& id) const {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.task.id == id; });
    return it == entries_.end() ? nullptr : &*it;
}

void TaskScheduler::save(const wire::Task& task) {
    if (auto ok = store_.put_task(task); !ok) logger()->error("storing task {}: {}", task.id.to_string(), ok.error().report());
}

void TaskScheduler::save(const wire::TaskRun& run) {
    if (auto ok = store_.put_task_run(run, options_.runs_kept); !ok) {
        logger()->error("storing a run of task {}: {}", run.task_id.to_string(), ok.error().report());
    }
}

std::unique_lock<std::mutex> TaskScheduler::request_lock() const {
    requests_waiting_.fetch_add(1);
    std::unique_lock lock(mutex_);
    requests_waiting_.fetch_sub(1);
    requests_waiting_.notify_all();
    return lock;
}

// The scheduler's own work (a thousand runs falling due at once) comes in
// slices, so that a request never waits for all of it.
void TaskScheduler::give_way(std::unique_lock<std::mutex>& lock) {
    if (requests_waiting_.load() == 0) return;
    lock.unlock();
    for (int waiting = requests_waiting_.load(); waiting > 0; waiting = requests_waiting_.load()) {
        requests_waiting_.wait(waiting);
    }
    lock.lock();
}

void TaskScheduler::wake() {
    {
        std::lock_guard inbox(inbox_mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

void TaskScheduler::loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        record_finished_runs(lock);
        if (stopping_) break;
        auto now = options_.clock.now();
        auto earliest = fire_due(now, lock);
        if (stopping_) break;
        auto sleep = std::chrono::duration_cast<std::chrono::nanoseconds>(scheduler_max_sleep);
        if (earliest) sleep = std::clamp(options_.clock.real(*earliest - now), std::chrono::nanoseconds(0), sleep);
        lock.unlock();
        {
            std::unique_lock inbox(inbox_mutex_);
            wake_.wait_for(inbox, sleep, [&] { return woken_; });
        }
        lock.lock();
    }
}

// Records the runs whose programs ended, in the order they ended. Caller
// holds `lock`.
void TaskScheduler::record_finished_runs(std::unique_lock<std::mutex>& lock) {
    std::deque<FinishedRun> finished;
    {
        std::lock_guard inbox(inbox_mutex_);
        finished.swap(finished_runs_);
        woken_ = false;
    }
    std::size_t recorded = 0;
    for (const auto& f : finished) {
        if (++recorded % scheduler_slice_runs == 0) give_way(lock);
        record_finished(f);
    }
}

// Starts every task that is due and not running; the earliest next slot.
// Caller holds `lock`, which waiting requests get between slices.
std::optional<Clock::time_point> TaskScheduler::fire_due(Clock::time_point now, std::unique_lock<std::mutex>& lock) {
    std::optional<Clock::time_point> earliest;
    std::size_t started = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (started == scheduler_slice_runs) {
            started = 0;
            auto removals = removals_;
            give_way(lock);
            if (stopping_) return std::nullopt;
            // A task taken out meanwhile moved the others: look at all again
            // (those started since are running now).
            if (removals != removals_) {
                i = 0;
                earliest.reset();
            }
            if (i >= entries_.size()) break;
        }
        auto& e = entries_[i];
        if (!e.task.next_run_at) continue;
        auto due = to_time(*e.task.next_run_at);
        if (due <= now && !e.active) {
            ++started;
            auto attempt = e.retry_attempt.value_or(1);
            auto next = e.retry_attempt ? next_slot(e.task.schedule, now, std::nullopt) : next_slot(e.task.schedule, now, due);
            e.retry_attempt.reset();
            e.task.next_run_at = stamp(next);
            start_run(e, attempt, now);
        } else if (due <= now) {
            // Still running at its next slot: that slot is skipped.
            ++started;
            e.task.next_run_at = stamp(next_slot(e.task.schedule, now, due));
            save(e.task);
            events_->task_changed(e.task);
        }
        if (e.task.next_run_at && !e.active) {
            auto t = to_time(*e.task.next_run_at);
            if (!earliest || t < *earliest) earliest = t;
        }
    }
    return earliest;
}

std::optional<std::string> TaskScheduler::project_shell(const wire::Task& task) {
    if (!task.project_id) return std::nullopt;
    auto project = store_.project(*task.project_id);
    if (!project || !*project || !(*project)->default_shell || (*project)->default_shell->empty()) return std::nullopt;
    return (*project)->default_shell;
}

void TaskScheduler::start_run(Entry& entry, std::uint32_t attempt, Clock::time_point now) {
    auto& task = entry.task;
    wire::TaskRun run{.id = Uuid::random_v4(),
                      .task_id = task.id,
                      .session_id = std::nullopt,
                      .attempt = attempt,
                      .status = TaskRunStatus::Running,
                      .started_at = to_timestamp(now),
                      .finished_at = std::nullopt,
                      .exit_code = std::nullopt,
                      .output = std::nullopt};
    task.status = TaskStatus::Running;
    task.last_run_at = run.started_at;
    entry.active = ActiveRun{.run = run, .stop = {}, .ending = std::nullopt};
    save(run);
    save(task);
    events_->task_run_changed(run);
    events_->task_changed(task);

    platform::RunOptions options;
    options.argv = {project_shell(task).value_or(fallback_shell), "-c", command_of(task)};
    options.working_dir = task.working_dir;
    options.env = task.env;
    options.env[run_variable] = run.id.to_string();
    options.unset_env = credential_variables();
    if (task.timeout_seconds && *task.timeout_seconds > 0) {
        auto secs = std::min<std::uint64_t>(*task.timeout_seconds, task_longest_wait_seconds);
        options.time_limit = std::chrono::seconds(secs);
    }
    options.kill_grace = options_.kill_grace;
    options.max_output_bytes = options_.max_output_bytes;
    options.merge_stderr = true;
    // A thousand runs a second then do not slow the daemon's own threads.
    options.own_session = true;
    options.stop = entry.active->stop.get_token();
    auto task_id = task.id, run_id = run.id;
    auto started = run_threads_.run([this, options = std::move(options), task_id, run_id] {
        // Cancelled, deleted or stopped while it waited for a thread.
        if (options.stop.stop_requested()) return finish_run({task_id, run_id, fail("the run was stopped before it started")});
        auto outcome = platform::run_program(options);
        // The run ends with everything it started, as a session does.
        end_leftovers(run_id, options.kill_grace);
        finish_run({task_id, run_id, std::move(outcome)});
    });
    if (!started) finish_run({task_id, run_id, std::unexpected(started.error())});
}

// The run's thread hands its outcome to the scheduler's thread, which
// records it: a thousand runs ending together do not queue for the lock.
void TaskScheduler::finish_run(FinishedRun finished) {
    {
        std::lock_guard inbox(inbox_mutex_);
        finished_runs_.push_back(std::move(finished));
        woken_ = true;
    }
    wake_.notify_all();
}

// Caller holds `mutex_`.
void TaskScheduler::record_finished(const FinishedRun& finished) {
    const auto& outcome = finished.outcome;
    auto* entry = find(finished.task_id);
    if (!entry || !entry->active || entry->active->run.id != finished.run_id) return;  // the task was deleted
    auto run = entry->active->run;
    auto ending = entry->active->ending;
    run.finished_at = to_timestamp(options_.clock.now());
    if (!outcome) {
        run.status = ending.value_or(TaskRunStatus::Failed);
        run.output = outcome.error().report();
    } else {
        run.exit_code = outcome->exit_code;
        run.output = output_text(*outcome, options_.max_output_bytes);
        if (ending) run.status = *ending;
        else if (outcome->timed_out) run.status = TaskRunStatus::TimedOut;
        else if (outcome->succeeded()) run.status = TaskRunStatus::Completed;
        else run.status = TaskRunStatus::Failed;
    }
    end_run(*entry, std::move(run));
}

void TaskScheduler::end_run(Entry& entry, wire::TaskRun run) {
    auto& task = entry.task;
    entry.active.reset();
    if (run.status == TaskRunStatus::Interrupted) {
        run.finished_at.reset();  // no outcome was recorded
        run.exit_code.reset();
        task.status = status_after_interruption(task);
        save(run);
        save(task);
        events_->task_run_changed(run);
        events_->task_changed(task);
        return;
    }
    task.last_exit_code = run.exit_code;
    bool failed = run.status == TaskRunStatus::Failed || run.status == TaskRunStatus::TimedOut;
    if (failed && retry_allowed(task, run.attempt + 1) && !stopping_) {
        // A retry: silent, and in place of the next slot. Timed from the
        // run's end, so that a restart can tell it from a slot.
        entry.retry_attempt = run.attempt + 1;
        task.next_run_at = to_timestamp(retry_time(task, run));
        task.status = TaskStatus::Pending;
    } else {
        task.status = run.status == TaskRunStatus::Completed   ? TaskStatus::Completed
                      : run.status == TaskRunStatus::Cancelled ? TaskStatus::Cancelled
                                                               : TaskStatus::Failed;
        notify(task, run);
    }
    save(run);
    save(task);
    events_->task_run_changed(run);
    events_->task_changed(task);
}

// The retry a task waits for is no longer allowed (fewer retries now): its
// failed run was the last attempt. The task fails as that run left it (and
// notifies as a last attempt does), and waits for its next slot, if any.
void TaskScheduler::drop_retry(Entry& entry) {
    auto& task = entry.task;
    entry.retry_attempt.reset();
    task.status = TaskStatus::Failed;
    task.next_run_at = stamp(next_slot(task.schedule, options_.clock.now(), std::nullopt));
    auto runs = store_.task_runs(task.id);
    if (!runs) logger()->error("reading the runs of task {}: {}", task.id.to_string(), runs.error().report());
    else if (!runs->empty()) notify(task, runs->front());
}

void TaskScheduler::notify(const wire::Task& task, const wire::TaskRun& run) {
    bool succeeded = run.status == TaskRunStatus::Completed;
    bool failed = run.status == TaskRunStatus::Failed || run.status == TaskRunStatus::TimedOut;
    if (!(succeeded && task.notify_on_success) && !(failed && task.notify_on_failure)) return;
    std::string body;
    if (run.status == TaskRunStatus::TimedOut) {
        body = fmt::format("Timed out after {} s: {}", task.timeout_seconds.value_or(0), command_of(task));
    } else if (run.exit_code) {
        body = fmt::format("Exit code {}: {}", *run.exit_code, command_of(task));
    } else {
        body = fmt::format("Ended without an exit code: {}", command_of(task));
    }
    auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    notifications_.push_back(wire::NotificationRecord{
        .id = Uuid::random_v4().to_string(),
        .created_at_ms = now_ms,
        .kind = succeeded ? "task_succeeded" : "task_failed",
        .session_id = std::nullopt,
        .node_id = options_.node_id ? std::optional(options_.node_id->to_string()) : std::nullopt,
        .title = fmt::format("Task {} {}", task_label(task), succeeded ? "succeeded" : "failed"),
        .body = std::move(body)});
    while (notifications_.size() > notifications_kept) notifications_.pop_front();
}

Result<wire::Task> TaskScheduler::create(const rq::CreateTask& r, const Announce& announce) {
    VESK_TRY_STATUS(check_command(r.executor));
    VESK_TRY_STATUS(check_working_dir(r.working_dir));
    VESK_TRY_STATUS(check_schedule(r.schedule));
    VESK_TRY_STATUS(check_env(r.env));
    if (r.project_id) {
        VESK_TRY(auto project, store_.project(*r.project_id));
        if (!project) return fail(fmt::format("project {} not found", r.project_id->to_string()));
    }
    auto lock = request_lock();
    if (stopping_) return fail("the daemon is stopping");
    auto now = options_.clock.now();
    wire::Task task{.id = Uuid::random_v4(),
                    .project_id = r.project_id,
                    .node_id = options_.node_id,
                    .name = r.name && !r.name->empty() ? r.name : std::nullopt,
                    .executor = r.executor,
                    .working_dir = r.working_dir,
                    .schedule = r.schedule,
                    .status = TaskStatus::Pending,
                    .created_at = to_timestamp(now),
                    .last_run_at = std::nullopt,
                    .next_run_at = stamp(first_slot(r.schedule, now)),
                    .session_id = std::nullopt,
                    .last_exit_code = std::nullopt,
                    .env = r.env,
                    .timeout_seconds = r.timeout_seconds,
                    .max_retries = r.max_retries,
                    .retry_delay_seconds = r.retry_delay_seconds,
                    .notify_on_success = r.notify_on_success,
                    .notify_on_failure = r.notify_on_failure};
    VESK_TRY_STATUS(store_.put_task(task));
    entries_.push_back(Entry{.task = task, .active = std::nullopt, .retry_attempt = std::nullopt});
    announce(task);
    wake();
    return task;
}

void TaskScheduler::list(const std::function<void(const std::vector<wire::Task>&)>& answer) const {
    auto lock = request_lock();
    std::vector<wire::Task> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.task);
    answer(out);
}

void TaskScheduler::get(const Uuid& id, const std::function<void(const std::optional<wire::Task>&)>& answer) const {
    auto lock = request_lock();
    auto* e = find(id);
    answer(e ? std::optional(e->task) : std::nullopt);
}

// A member left out or null stays as it is, but for the two that can be
// cleared (`project_id`, `timeout_seconds`): null clears them.
Result<wire::Task> TaskScheduler::update(const rq::UpdateTask& r, const Announce& announce) {
    if (r.executor) VESK_TRY_STATUS(check_command(*r.executor));
    if (r.working_dir) VESK_TRY_STATUS(check_working_dir(*r.working_dir));
    if (r.schedule) VESK_TRY_STATUS(check_schedule(*r.schedule));
    if (r.env) VESK_TRY_STATUS(check_env(*r.env));
    if (r.project_id && *r.project_id) {
        VESK_TRY(auto project, store_.project(**r.project_id));
        if (!project) return fail(fmt::format("project {} not found", (*r.project_id)->to_string()));
    }
    auto lock = request_lock();
    auto* e = find(r.task_id);
    if (!e) return fail(fmt::format("task {} not found", r.task_id.to_string()));
    auto& task = e->task;
    if (r.name) task.name = r.name->empty() ? std::nullopt : r.name;
    if (r.executor) task.executor = *r.executor;
    if (r.working_dir) task.working_dir = *r.working_dir;
    if (r.project_id) task.project_id = *r.project_id;
    if (r.env) task.env = *r.env;
    if (r.timeout_seconds) task.timeout_seconds = *r.timeout_seconds;
    if (r.max_retries) task.max_retries = *r.max_retries;
    if (r.retry_delay_seconds) task.retry_delay_seconds = *r.retry_delay_seconds;
    if (r.notify_on_success) task.notify_on_success = *r.notify_on_success;
    if (r.notify_on_failure) task.notify_on_failure = *r.notify_on_failure;
    // Only a new schedule moves the next run (a one-shot one runs again).
    if (r.schedule && *r.schedule != task.schedule) {
        task.schedule = *r.schedule;
        task.next_run_at = stamp(first_slot(task.schedule, options_.clock.now()));
        e->retry_attempt.reset();
        if (!e->active) task.status = TaskStatus::Pending;
    }
    if (e->retry_attempt && !retry_allowed(task, *e->retry_attempt)) drop_retry(*e);
    VESK_TRY_STATUS(store_.put_task(task));
    announce(task);
    wake();
    return task;
}

Status TaskScheduler::remove(const Uuid& id, const std::function<void()>& announce) {
    auto lock = request_lock();
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.task.id == id; });
    if (it == entries_.end()) return fail(fmt::format("task {} not found", id.to_string()));
    VESK_TRY(bool existed, store_.delete_task(id));
    (void)existed;
    if (it->active) it->active->stop.request_stop();  // its run finds no task and records nothing
    entries_.erase(it);
    ++removals_;
    announce();
    return {};
}

Result<std::pair<wire::Task, std::vector<wire::TaskRun>>> TaskScheduler::hand_over(const Uuid& id) {
    auto lock = request_lock();
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.task.id == id; });
    if (it == entries_.end()) return fail(fmt::format("task {} not found", id.to_string()));
    if (it->active) return fail(fmt::format("task {} is running; move it once its run has ended", id.to_string()));
    VESK_TRY(auto runs, store_.task_runs(id));
    auto task = it->task;
    VESK_TRY(bool existed, store_.delete_task(id));
    (void)existed;
    entries_.erase(it);
    ++removals_;
    return std::make_pair(std::move(task), std::move(runs));
}

Result<wire::Task> TaskScheduler::take_over(wire::Task task, const std::vector<wire::TaskRun>& runs,
                                            const Announce& announce) {
    VESK_TRY_STATUS(check_working_dir(task.working_dir));
    VESK_TRY_STATUS(check_schedule(task.schedule));
    auto lock = request_lock();
    if (stopping_) return fail("the daemon is stopping");
    if (find(task.id)) return fail(fmt::format("task {} is already on this node", task.id.to_string()));
    task.node_id = options_.node_id;
    task.session_id.reset();
    if (task.status == TaskStatus::Running) task.status = TaskStatus::Pending;
    auto now = options_.clock.now();
    // A task cancelled while it waited (it waits for nothing now) stays so
    // wherever it goes: only a trigger or a new schedule starts it again.
    bool held = task.status == TaskStatus::Cancelled && !task.next_run_at;
    if (!held && (!task.next_run_at || to_time(*task.next_run_at) < now)) {
        if (!std::holds_alternative<wire::task_schedule::OneShot>(task.schedule) || !task.last_run_at) {
            task.next_run_at = stamp(first_slot(task.schedule, now));
        }
    }
    VESK_TRY_STATUS(store_.put_task(task));
    // Oldest first, so that the store keeps the newest when it trims.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) VESK_TRY_STATUS(store_.put_task_run(*it, options_.runs_kept));
    entries_.push_back(Entry{.task = task, .active = std::nullopt, .retry_attempt = std::nullopt});
    announce(task);
    wake();
    return task;
}

Result<wire::Task> TaskScheduler::cancel(const Uuid& id, const Announce& announce) {
    auto lock = request_lock();
    auto* e = find(id);
    if (!e) return fail(fmt::format("task {} not found", id.to_string()));
    if (e->active) {
        e->active->ending = TaskRunStatus::Cancelled;
        e->active->stop.request_stop();
    } else if (e->task.status == TaskStatus::Pending) {
        // What it waits for, a retry or its next slot, does not come; a
        // trigger or a new schedule starts it again.
        e->retry_attempt.reset();
        e->task.next_run_at.reset();
        e->task.status = TaskStatus::Cancelled;
        VESK_TRY_STATUS(store_.put_task(e->task));
    } else {
        return fail(fmt::format("task {} is not running", id.to_string()));
    }
    announce(e->task);
    return e->task;
}

Result<wire::Task> TaskScheduler::trigger(const Uuid& id, const Announce& announce) {
    auto lock = request_lock();
    if (stopping_) return fail("the daemon is stopping");
    auto* e = find(id);
    if (!e) return fail(fmt::format("task {} not found", id.to_string()));
    if (e->active) return fail(fmt::format("task {} is already running", id.to_string()));
    auto now = options_.clock.now();
    // A one-shot task waiting for its run has it now; a waiting retry gives
    // way to the schedule, and a cancelled schedule goes on.
    if (std::holds_alternative<wire::task_schedule::OneShot>(e->task.schedule)) e->task.next_run_at.reset();
    else if (e->retry_attempt || !e->task.next_run_at) e->task.next_run_at = stamp(next_slot(e->task.schedule, now, std::nullopt));
    e->retry_attempt.reset();
    start_run(*e, 1, now);
    announce(e->task);
    return e->task;
}

Status TaskScheduler::runs(const Uuid& id,
                           const std::function<void(const std::vector<wire::TaskRun>&)>& answer) const {
    auto lock = request_lock();
    if (!find(id)) return fail(fmt::format("task {} not found", id.to_string()));
    // Read under the lock: a run that ends meanwhile is stored and told
    // after this answer.
    VESK_TRY(auto list, store_.task_runs(id));
    answer(list);
    return {};
}

Status TaskScheduler::clear_runs(const Uuid& id,
                                 const std::function<void(const std::vector<wire::TaskRun>&)>& announce) {
    auto lock = request_lock();
    auto* e = find(id);
    if (!e) return fail(fmt::format("task {} not found", id.to_string()));
    VESK_TRY_STATUS(store_.clear_task_runs(id));
    std::vector<wire::TaskRun> left;
    if (e->active) {
        save(e->active->run);
        left.push_back(e->active->run);
    }
    announce(left);
    return {};
}

std::vector<wire::NotificationRecord> TaskScheduler::notifications(std::int64_t since_ms) const {
    auto lock = request_lock();
    std::vector<wire::NotificationRecord> out;
    for (const auto& n : notifications_) {
        if (n.created_at_ms > since_ms) out.push_back(n);
    }
    return out;
}

}  // namespace vesk::daemon
