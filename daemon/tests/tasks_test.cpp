// Scheduled tasks, their runs and notifications against a real veskd in a
// private folder; schedules of minutes and hours run on the daemon's
// sped-up or advanced task clock.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/tasks/tasks.hpp"
#include "daemon/testing/vesk_cli.hpp"
#include "daemon/tests/client.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/core.hpp"
#include "wire/requests/tasks.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using K = wire::ServerKind;
using testing::Client;
using wire::TaskRunStatus;
using wire::TaskStatus;

constexpr const char* token = "tasks-test-token";
constexpr auto run_wait = 60s;  // a run's end on a loaded machine

rq::CreateTask shell_task(std::string command, const fs::path& dir, wire::TaskSchedule schedule = wire::task_schedule::OneShot{}) {
    return rq::CreateTask{.executor = wire::task_executor::Shell{std::move(command)},
                          .working_dir = dir.string(),
                          .schedule = std::move(schedule)};
}

std::int64_t seconds_of(const wire::Timestamp& t) { return t.seconds; }

class TasksTest : public ::testing::Test {
protected:
    explicit TasksTest(std::string extra_config = "", std::optional<std::string> tz = std::nullopt)
        : veskd(token, std::move(extra_config), {{"VESK_TEST_API_KEY", "hush-hush"}, {"TZ", std::move(tz)}}) {}

    testing::Veskd veskd;
    vesk::testing::TempDir work;

    fs::path dir() const { return fs::canonical(work.path()); }

    std::unique_ptr<Client> client() {
        auto c = std::make_unique<Client>(veskd.port());
        auto result = c->authenticate(token);
        EXPECT_TRUE(result && result->success);
        return c;
    }

    wire::Task create(Client& c, const rq::CreateTask& r) {
        c.send(r);
        return c.expect<m::TaskCreated>().task;
    }

    std::string error_of(Client& c, const wire::ClientMessage& r) {
        c.send(r);
        return c.expect<m::Error>(K::Error).message;
    }

    // The next run of `task` that ends, skipping the other pushes.
    wire::TaskRun ended_run(Client& c, const Uuid& task) {
        auto deadline = std::chrono::steady_clock::now() + run_wait;
        while (std::chrono::steady_clock::now() < deadline) {
            auto frame = c.next(std::chrono::duration_cast<std::chrono::milliseconds>(run_wait));
            if (!frame) break;
            auto message = frame->message();
            if (!message) continue;
            auto* update = message->get<m::TaskRunUpdated>();
            if (update && update->run.task_id == task && update->run.status != TaskRunStatus::Running) return update->run;
        }
        ADD_FAILURE() << "no run of " << task.to_string() << " ended";
        return {};
    }

    // The next run of `task` that starts.
    wire::TaskRun started_run(Client& c, const Uuid& task) {
        while (true) {
            auto update = c.await_body<m::TaskRunUpdated>(run_wait);
            if (!update) {
                ADD_FAILURE() << "no run of " << task.to_string() << " started";
                return {};
            }
            if (update->run.task_id == task && update->run.status == TaskRunStatus::Running) return update->run;
        }
    }

    std::vector<wire::TaskRun> runs(Client& c, const Uuid& task) {
        c.send(rq::ListTaskRuns{.task_id = task, .node_id = std::nullopt});
        return c.expect<m::TaskRunList>().runs;
    }

    std::vector<wire::Task> tasks(Client& c) {
        c.send(rq::ListTasks{});
        return c.expect<m::TaskList>().tasks;
    }

    wire::Task task(Client& c, const Uuid& id) {
        c.send(rq::GetTask{.task_id = id, .node_id = std::nullopt});
        auto list = c.expect<m::TaskList>().tasks;
        EXPECT_EQ(list.size(), 1u);
        return list.empty() ? wire::Task{} : list.front();
    }
};

TEST_F(TasksTest, CreateListGetUpdateAndDeleteReachEveryConnection) {
    auto c = client();
    auto other = client();
    auto r = shell_task("echo hi", dir(), wire::task_schedule::Interval{3600});
    r.name = "hourly";
    r.env = {{"B", "2"}, {"A", "1"}};
    r.timeout_seconds = 30;
    auto t = create(*c, r);
    EXPECT_EQ(t.name, "hourly");
    EXPECT_EQ(t.status, TaskStatus::Pending);
    EXPECT_TRUE(t.node_id.has_value());
    ASSERT_TRUE(t.next_run_at);
    EXPECT_EQ(seconds_of(*t.next_run_at) - seconds_of(t.created_at), 3600);
    EXPECT_EQ(other->expect<m::TaskCreated>().task, t);

    EXPECT_EQ(tasks(*c), std::vector<wire::Task>{t});
    EXPECT_EQ(task(*c, t.id), t);
    c->send(rq::GetTask{.task_id = Uuid::random_v4(), .node_id = std::nullopt});
    EXPECT_TRUE(c->expect<m::TaskList>().tasks.empty());

    // Left out keeps, a value sets.
    c->send(rq::UpdateTask{.task_id = t.id, .name = "renamed", .timeout_seconds = std::optional<std::uint64_t>(5)});
    auto updated = c->expect<m::TaskUpdated>().task;
    EXPECT_EQ(updated.name, "renamed");
    EXPECT_EQ(updated.timeout_seconds, 5u);
    EXPECT_EQ(updated.env, t.env);
    EXPECT_EQ(updated.next_run_at, t.next_run_at);  // the schedule did not change
    EXPECT_EQ(other->expect<m::TaskUpdated>().task, updated);
    // Null clears the time limit; the rest stays.
    c->send_raw(fmt::format(R"({{"type":"update_task","task_id":"{}","timeout_seconds":null}})", t.id.to_string()));
    auto cleared = c->expect<m::TaskUpdated>().task;
    EXPECT_EQ(cleared.timeout_seconds, std::nullopt);
    EXPECT_EQ(cleared.name, "renamed");

    c->send(rq::DeleteTask{.task_id = t.id, .node_id = std::nullopt});
    EXPECT_EQ(c->expect<m::TaskDeleted>().task_id, t.id);
    EXPECT_EQ(other->expect<m::TaskDeleted>().task_id, t.id);
    EXPECT_TRUE(tasks(*c).empty());
    EXPECT_EQ(error_of(*c, rq::DeleteTask{.task_id = t.id, .node_id = std::nullopt}),
              fmt::format("task {} not found", t.id.to_string()));
}

TEST_F(TasksTest, BadRequestsAreRefusedWithTheirReason) {
    auto c = client();
    auto missing = dir() / "missing";
    auto project = Uuid::random_v4();
    auto with_project = shell_task("true", dir());
    with_project.project_id = project;
    auto elsewhere = shell_task("true", dir());
    elsewhere.node_id = Uuid::random_v4().to_string();
    auto bad_env = shell_task("true", dir());
    bad_env.env = {{"A=B", "1"}};
    struct Case {
        wire::ClientMessage request;
        std::string error;
    };
    std::vector<Case> cases = {
        {shell_task("", dir()), "a task needs a command"},
        {shell_task("true", "relative/dir"), "the working directory must be an absolute path: relative/dir"},
        {shell_task("true", missing), fmt::format("not a directory: {}", missing.string())},
        {shell_task("true", dir(), wire::task_schedule::Interval{0}), "an interval needs at least 1 second"},
        {with_project, fmt::format("project {} not found", project.to_string())},
        {bad_env, "invalid environment variable name `A=B`"},
        {rq::CancelTask{.task_id = project, .node_id = std::nullopt}, fmt::format("task {} not found", project.to_string())},
        {rq::TriggerTask{.task_id = project, .node_id = std::nullopt}, fmt::format("task {} not found", project.to_string())},
        {rq::ListTaskRuns{.task_id = project, .node_id = std::nullopt}, fmt::format("task {} not found", project.to_string())},
        {rq::UpdateTask{.task_id = project}, fmt::format("task {} not found", project.to_string())},
    };
    for (const auto& [request, error] : cases) EXPECT_EQ(error_of(*c, request), error) << request.diagnostic_text();

    EXPECT_TRUE(error_of(*c, shell_task("true", dir(), wire::task_schedule::Cron{"61 * * * *"}))
                    .starts_with("invalid cron expression `61 * * * *`: "));
    EXPECT_TRUE(error_of(*c, elsewhere).starts_with(fmt::format("node {} is not this daemon's node", *elsewhere.node_id)));
    // Moves belong to the cluster; this daemon is alone.
    const std::string no_moves = "moving tasks between nodes needs the cluster; this node is not in one";
    EXPECT_EQ(error_of(*c, rq::MoveTask{.operation_id = Uuid::random_v4(), .task_id = project}), no_moves);
    EXPECT_EQ(error_of(*c, rq::AbortTaskMove{.operation_id = Uuid::random_v4()}), no_moves);
    EXPECT_EQ(error_of(*c, rq::TaskMoveStep{.step = wire::task_move_step::Abort{Uuid::random_v4(), "x"}}), no_moves);
    EXPECT_TRUE(tasks(*c).empty());
}

TEST_F(TasksTest, AOneShotRunRecordsOutputExitStatusAndANotification) {
    auto c = client();
    auto r = shell_task("printf 'out %s\\n' \"$GREETING\"; printf 'err\\n' >&2; pwd; "
                        "printf 'key=%s\\n' \"${VESK_TEST_API_KEY-unset}\"; exit 3",
                        dir());
    r.env = {{"GREETING", "$(echo not expanded)"}};
    r.notify_on_failure = true;
    auto t = create(*c, r);
    auto run = ended_run(*c, t.id);
    EXPECT_EQ(run.status, TaskRunStatus::Failed);
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.attempt, 1u);
    ASSERT_TRUE(run.finished_at);
    EXPECT_GE(*run.finished_at, run.started_at);
    EXPECT_EQ(run.output, fmt::format("out $(echo not expanded)\nerr\n{}\nkey=unset\n", dir().string()));

    auto after = task(*c, t.id);
    EXPECT_EQ(after.status, TaskStatus::Failed);
    EXPECT_EQ(after.last_exit_code, 3);
    EXPECT_EQ(after.last_run_at, run.started_at);
    EXPECT_EQ(after.next_run_at, std::nullopt);  // once is once
    EXPECT_EQ(runs(*c, t.id), std::vector<wire::TaskRun>{run});

    c->send(rq::GetNotifications{.since_ms = 0});
    auto notes = c->expect<m::Notifications>();
    ASSERT_EQ(notes.items.size(), 1u);
    EXPECT_EQ(notes.items[0].kind, "task_failed");
    EXPECT_EQ(notes.items[0].title, fmt::format("Task {} failed", t.id.to_string().substr(0, 8)));
    EXPECT_TRUE(notes.items[0].body.starts_with("Exit code 3: ")) << notes.items[0].body;
    EXPECT_EQ(notes.active_clients, 1u);
    c->send(rq::GetNotifications{.since_ms = notes.items[0].created_at_ms});
    EXPECT_TRUE(c->expect<m::Notifications>().items.empty());
}

TEST_F(TasksTest, AFailedRunIsRetriedSilentlyAndOnlyItsLastAttemptNotifies) {
    auto c = client();
    auto r = shell_task("exit 7", dir());
    r.max_retries = 2;
    r.notify_on_failure = true;
    auto t = create(*c, r);
    for (std::uint32_t attempt = 1; attempt <= 3; ++attempt) {
        auto run = ended_run(*c, t.id);
        EXPECT_EQ(run.attempt, attempt);
        EXPECT_EQ(run.exit_code, 7);
    }
    EXPECT_EQ(runs(*c, t.id).size(), 3u);
    EXPECT_EQ(task(*c, t.id).status, TaskStatus::Failed);
    c->send(rq::GetNotifications{.since_ms = 0});
    EXPECT_EQ(c->expect<m::Notifications>().items.size(), 1u);
}

TEST_F(TasksTest, AnIntervalTaskRunsAgainAndAgain) {
    auto c = client();
    auto r = shell_task("test -e flag && exit 0; touch flag; exit 1", dir(), wire::task_schedule::Interval{1});
    r.notify_on_success = true;
    auto t = create(*c, r);
    auto first = ended_run(*c, t.id);
    auto second = ended_run(*c, t.id);
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_EQ(first.status, TaskRunStatus::Failed);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.status, TaskRunStatus::Completed);
    EXPECT_GE(seconds_of(second.started_at) - seconds_of(first.started_at), 1);
    c->send(rq::GetNotifications{.since_ms = 0});
    auto notes = c->expect<m::Notifications>().items;
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0].kind, "task_succeeded");
}

// The runs a scheduler starts and ends by itself reach the connections that
// made a task request; one that never did (a terminal, typing) is not sent
// a thousand tasks' runs.
TEST_F(TasksTest, RunsAreToldOnlyToConnectionsThatAskedAboutTasks) {
    auto bystander = client();
    auto c = client();
    auto t = create(*c, shell_task("true", dir(), wire::task_schedule::Interval{1}));
    // The second run starts after the first was told to all: by then every
    // message about the first is queued for each connection it went to.
    ended_run(*c, t.id);
    started_run(*c, t.id);
    bystander->send(wire::ClientMessage(wire::RequestKind::Keepalive));
    int told = 0;
    while (auto frame = bystander->next(std::chrono::duration_cast<std::chrono::milliseconds>(run_wait))) {
        auto message = frame->message();
        if (!message) continue;
        if (message->kind() == K::KeepaliveAck) break;
        if (message->kind() == K::TaskRunUpdated || message->kind() == K::TaskUpdated) ++told;
    }
    EXPECT_EQ(told, 0);
}

TEST_F(TasksTest, ATimeLimitEndsARunAsTimedOut) {
    auto c = client();
    auto r = shell_task("sleep 60", dir());
    r.timeout_seconds = 1;
    r.notify_on_failure = true;
    auto t = create(*c, r);
    auto run = ended_run(*c, t.id);
    EXPECT_EQ(run.status, TaskRunStatus::TimedOut);
    EXPECT_EQ(run.exit_code, std::nullopt);
    EXPECT_EQ(task(*c, t.id).status, TaskStatus::Failed);
    c->send(rq::GetNotifications{.since_ms = 0});
    auto notes = c->expect<m::Notifications>().items;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].body, "Timed out after 1 s: sleep 60");
}

// A run leads a session of its own, as a cron job does, so that many runs
// share no scheduling group with the daemon; a program it leaves behind is
// ended with it, also one that left the run's session, and the daemon (its
// new parent) reaps it, exit status and all, while the run's own status
// stays its shell's.
TEST_F(TasksTest, ARunLeadsASessionOfItsOwnAndWhatItLeavesBehindIsReaped) {
    struct Case {
        const char* name;
        const char* launcher;  // what starts the program left behind
    };
    const Case cases[] = {
        {"in the run's session", ""},
        {"in a session of its own", "setsid"},
    };
    auto c = client();
    for (const auto& leftover : cases) {
        SCOPED_TRACE(leftover.name);
        fs::remove(dir() / "leftover.pid");
        // The shell ends once the program runs where its launcher put it.
        auto t = create(*c, shell_task(fmt::format("read -r _ _ _ _ _ sid _ < /proc/$$/stat; echo \"$sid $$\"; "
                                                   "{} sh -c 'echo $$ > leftover.pid; exec sleep 600' >/dev/null 2>&1 & "
                                                   "while [ ! -s leftover.pid ]; do sleep 0.05; done; exit 4",
                                                   leftover.launcher),
                                       dir()));
        auto run = ended_run(*c, t.id);
        EXPECT_EQ(run.status, TaskRunStatus::Failed);
        EXPECT_EQ(run.exit_code, 4);
        ASSERT_TRUE(run.output);
        std::istringstream ids(*run.output);
        int sid = 0, shell = 0;
        ids >> sid >> shell;
        EXPECT_EQ(sid, shell);
        EXPECT_NE(sid, ::getsid(veskd.pid()));
        int pid = 0;
        std::ifstream(dir() / "leftover.pid") >> pid;
        ASSERT_GT(pid, 0);
        // Gone from the process table once reaped (a zombie stays in it).
        auto proc = fs::path("/proc") / std::to_string(pid);
        auto deadline = std::chrono::steady_clock::now() + run_wait;
        while (fs::exists(proc) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(fs::exists(proc)) << "the program left behind was not ended and reaped";
        if (fs::exists(proc)) ::kill(pid, SIGKILL);
    }
}

// A run holding the daemon's listener or log would keep the port after a
// crash of the daemon, or could take its connections.
TEST_F(TasksTest, ARunHoldsNoneOfTheDaemonsDescriptors) {
    auto c = client();
    auto t = create(*c, shell_task("ls -l /proc/$$/fd", dir()));
    auto run = ended_run(*c, t.id);
    EXPECT_EQ(run.status, TaskRunStatus::Completed);
    ASSERT_TRUE(run.output);
    std::istringstream lines(*run.output);
    std::vector<std::string> beyond_standard;
    for (std::string line; std::getline(lines, line);) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        auto number = std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1));
        // ls's own reading of the folder shows as one more.
        if (number > 2 && line.find("/proc/", arrow) == std::string::npos) beyond_standard.push_back(line);
    }
    EXPECT_TRUE(beyond_standard.empty()) << *run.output;
}

TEST_F(TasksTest, CancelEndsTheRunAndTriggerRunsItAgain) {
    auto c = client();
    // What the command starts in the background ends with it.
    auto t = create(*c, shell_task("sleep 60 & echo started; wait", dir()));
    started_run(*c, t.id);
    EXPECT_EQ(error_of(*c, rq::TriggerTask{.task_id = t.id, .node_id = std::nullopt}),
              fmt::format("task {} is already running", t.id.to_string()));
    c->send(rq::CancelTask{.task_id = t.id, .node_id = std::nullopt});
    EXPECT_EQ(c->expect<m::TaskUpdated>().task.id, t.id);
    auto run = ended_run(*c, t.id);
    EXPECT_EQ(run.status, TaskRunStatus::Cancelled);
    EXPECT_EQ(task(*c, t.id).status, TaskStatus::Cancelled);
    EXPECT_EQ(error_of(*c, rq::CancelTask{.task_id = t.id, .node_id = std::nullopt}),
              fmt::format("task {} is not running", t.id.to_string()));

    // Run now: the reply shows it running; the runs are newest first.
    c->send(rq::TriggerTask{.task_id = t.id, .node_id = std::nullopt});
    EXPECT_EQ(c->expect<m::TaskUpdated>().task.status, TaskStatus::Running);
    c->send(rq::CancelTask{.task_id = t.id, .node_id = std::nullopt});
    auto again = ended_run(*c, t.id);
    auto list = runs(*c, t.id);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, again.id);
    EXPECT_EQ(list[1].id, run.id);

    c->send(rq::ClearTaskRuns{.task_id = t.id, .node_id = std::nullopt});
    auto cleared = c->expect<m::TaskRunList>();
    EXPECT_EQ(cleared.task_id, t.id);
    EXPECT_TRUE(cleared.runs.empty());
    EXPECT_TRUE(runs(*c, t.id).empty());
}

// Past the runs under way at once a run waits for a thread. Cancelled while
// it waits, its program never starts.
TEST_F(TasksTest, ARunCancelledWhileItWaitsForAThreadNeverStarts) {
    auto c = client();
    std::vector<Uuid> holders;
    for (std::size_t i = 0; i < run_threads_max; ++i) holders.push_back(create(*c, shell_task("sleep 600", dir())).id);
    auto marker = dir() / "started";
    auto waiting = create(*c, shell_task(fmt::format("touch '{}'", marker.string()), dir()));
    started_run(*c, waiting.id);
    c->send(rq::CancelTask{.task_id = waiting.id, .node_id = std::nullopt});
    EXPECT_EQ(c->expect<m::TaskUpdated>().task.id, waiting.id);

    // A thread comes free: the waiting run takes it and ends at once.
    c->send(rq::CancelTask{.task_id = holders.front(), .node_id = std::nullopt});
    auto run = ended_run(*c, waiting.id);
    EXPECT_EQ(run.status, TaskRunStatus::Cancelled);
    EXPECT_FALSE(run.exit_code.has_value());
    EXPECT_FALSE(fs::exists(marker)) << "the cancelled run's program ran";
    EXPECT_EQ(task(*c, waiting.id).status, TaskStatus::Cancelled);
}

TEST_F(TasksTest, AFloodOfOutputIsCappedAndMarked) {
    auto c = client();
    auto t = create(*c, shell_task("head -c 1000000 /dev/zero | tr '\\0' a", dir()));
    auto run = ended_run(*c, t.id);
    EXPECT_EQ(run.status, TaskRunStatus::Completed);
    ASSERT_TRUE(run.output);
    EXPECT_LT(run.output->size(), 70'000u);
    EXPECT_TRUE(run.output->ends_with("[output truncated: only the first 65536 bytes were kept]\n"));
}

TEST_F(TasksTest, TasksAndRunsOutliveARestartAndARunCutShortIsInterrupted) {
    auto c = client();
    auto once = create(*c, shell_task("echo done", dir()));
    auto done = ended_run(*c, once.id);
    auto hanging = create(*c, shell_task("sleep 60", dir()));
    started_run(*c, hanging.id);
    c.reset();

    veskd.restart();
    c = client();
    auto list = tasks(*c);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, once.id);
    EXPECT_EQ(list[0].status, TaskStatus::Completed);
    EXPECT_EQ(list[1].id, hanging.id);
    EXPECT_EQ(list[1].status, TaskStatus::Failed);
    EXPECT_EQ(runs(*c, once.id), std::vector<wire::TaskRun>{done});
    auto cut = runs(*c, hanging.id);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].status, TaskRunStatus::Interrupted);
    EXPECT_EQ(cut[0].finished_at, std::nullopt);
}

TEST_F(TasksTest, ASlotMissedWhileTheDaemonWasDownRunsOnceAtStart) {
    auto c = client();
    auto t = create(*c, shell_task("echo caught up", dir(), wire::task_schedule::Interval{3600}));
    c.reset();
    veskd.stop();
    // Two hours and a bit later by the task clock: two slots were missed.
    std::ofstream(veskd.home() / "config/vesk/config.toml", std::ios::app) << "\n[tasks]\nclock_offset_secs = 7300\n";
    veskd.restart();
    c = client();
    // The catch-up may have ended before this connection was made.
    auto caught = runs(*c, t.id);
    auto run = !caught.empty() && caught[0].status != TaskRunStatus::Running ? caught[0] : ended_run(*c, t.id);
    EXPECT_EQ(run.status, TaskRunStatus::Completed);
    auto after = task(*c, t.id);
    ASSERT_TRUE(after.next_run_at);
    // The next slot keeps the hourly cadence and lies ahead.
    EXPECT_EQ(seconds_of(*after.next_run_at) - seconds_of(t.created_at), 3 * 3600);
    EXPECT_EQ(runs(*c, t.id).size(), 1u);
}

// A run that cannot start says why: a folder gone since the task was made
// is named, not taken for a missing shell; a missing command is the shell's.
TEST_F(TasksTest, ARunThatCannotStartNamesTheCause) {
    auto c = client();
    auto gone = dir() / "gone";
    fs::create_directories(gone);
    auto t = create(*c, shell_task("true", gone, wire::task_schedule::Interval{3600}));
    fs::remove(gone);
    c->send(rq::TriggerTask{.task_id = t.id, .node_id = std::nullopt});
    auto run = ended_run(*c, t.id);
    EXPECT_EQ(run.status, TaskRunStatus::Failed);
    ASSERT_TRUE(run.output);
    EXPECT_TRUE(run.output->starts_with(fmt::format("entering the working directory {} to start /bin/sh", gone.string())))
        << *run.output;

    auto missing = create(*c, shell_task("no-such-command-here", dir()));
    auto failed = ended_run(*c, missing.id);
    EXPECT_EQ(failed.status, TaskRunStatus::Failed);
    EXPECT_EQ(failed.exit_code, 127);
    ASSERT_TRUE(failed.output);
    EXPECT_NE(failed.output->find("no-such-command-here: not found"), std::string::npos) << *failed.output;
}

// A failed run's retry that falls due while the daemon is down is still
// that retry: its attempt is counted on, not started again from one.
TEST_F(TasksTest, ARetryWaitingAcrossARestartKeepsItsAttempt) {
    auto c = client();
    auto r = shell_task("exit 3", dir());
    r.max_retries = 2;
    r.retry_delay_seconds = 3600;
    auto t = create(*c, r);
    auto first = ended_run(*c, t.id);
    EXPECT_EQ(first.status, TaskRunStatus::Failed);
    EXPECT_EQ(first.attempt, 1u);
    EXPECT_EQ(task(*c, t.id).status, TaskStatus::Pending);
    c.reset();
    veskd.stop();
    // The retry's hour has passed by the task clock.
    std::ofstream(veskd.home() / "config/vesk/config.toml", std::ios::app) << "\n[tasks]\nclock_offset_secs = 3700\n";
    veskd.restart();
    c = client();
    // The retry may have ended before this connection was made.
    auto caught = runs(*c, t.id);
    auto retry = caught.size() == 2 && caught[0].status != TaskRunStatus::Running ? caught[0] : ended_run(*c, t.id);
    EXPECT_EQ(retry.status, TaskRunStatus::Failed);
    EXPECT_EQ(retry.attempt, 2u);
    auto after = task(*c, t.id);
    EXPECT_EQ(after.status, TaskStatus::Pending);  // one more retry to come
    EXPECT_TRUE(after.next_run_at.has_value());
}

// Fewer retries allowed while a failed run's retry waits: the retry is
// dropped, so that failed run was the last attempt (it notifies, and every
// connection hears the task fail), and it stays dropped across a restart
// past the time it would have come. A recurring task waits for its next slot.
TEST_F(TasksTest, LoweringMaxRetriesDropsTheRetryAlreadyWaiting) {
    auto c = client();
    auto other = client();
    EXPECT_TRUE(tasks(*other).empty());
    struct Case {
        const char* name;
        wire::TaskSchedule schedule;
        bool recurring;
    };
    const std::vector<Case> cases = {
        {"one-shot", wire::task_schedule::OneShot{}, false},
        {"every two hours", wire::task_schedule::Interval{7200}, true},
    };
    std::vector<Uuid> ids;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto r = shell_task("exit 3", dir(), k.schedule);
        r.max_retries = 1;
        r.retry_delay_seconds = 3600;
        r.notify_on_failure = true;
        auto t = create(*c, r);
        ids.push_back(t.id);
        if (k.recurring) {
            c->send(rq::TriggerTask{.task_id = t.id, .node_id = std::nullopt});
            c->expect<m::TaskUpdated>();
        }
        auto failed = ended_run(*c, t.id);
        ASSERT_EQ(failed.status, TaskRunStatus::Failed);
        ASSERT_TRUE(failed.finished_at);
        auto retry_at = seconds_of(*failed.finished_at) + 3600;
        ASSERT_EQ(task(*c, t.id).status, TaskStatus::Pending);

        c->send(rq::UpdateTask{.task_id = t.id, .max_retries = 0u});
        auto updated = c->expect<m::TaskUpdated>().task;
        EXPECT_EQ(updated.max_retries, 0u);
        EXPECT_EQ(updated.status, TaskStatus::Failed);
        if (k.recurring) {
            ASSERT_TRUE(updated.next_run_at);
            EXPECT_GT(seconds_of(*updated.next_run_at), retry_at) << "the next slot is the retry's time";
        } else {
            EXPECT_FALSE(updated.next_run_at) << "the one-shot task still waits";
        }
        std::optional<m::TaskUpdated> heard;
        while ((heard = other->await_body<m::TaskUpdated>()) && !(heard->task.id == t.id && heard->task.max_retries == 0)) {
        }
        ASSERT_TRUE(heard) << "the other connection did not hear of the update";
        EXPECT_EQ(heard->task, updated);
    }
    c->send(rq::GetNotifications{.since_ms = 0});
    EXPECT_EQ(c->expect<m::Notifications>().items.size(), cases.size()) << "a last attempt did not notify";

    c.reset();
    other.reset();
    veskd.stop();
    // The retries' hour has passed by the task clock.
    std::ofstream(veskd.home() / "config/vesk/config.toml", std::ios::app) << "\n[tasks]\nclock_offset_secs = 3700\n";
    veskd.restart();
    c = client();
    // Due now, and scheduled after the others: had a dropped retry come, it
    // would have started first.
    auto witness = create(*c, shell_task("true", dir()));
    ended_run(*c, witness.id);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(runs(*c, ids[i]).size(), 1u) << "the dropped retry ran";
        EXPECT_EQ(task(*c, ids[i]).status, TaskStatus::Failed);
    }
}

// A minute of the task clock passes in half a real second.
class FastClockTasksTest : public TasksTest {
protected:
    FastClockTasksTest() : TasksTest("[tasks]\nclock_rate = 120\n") {}
};

TEST_F(FastClockTasksTest, ACronTaskFiresOnEachMatchingMinute) {
    auto c = client();
    auto t = create(*c, shell_task("exit 0", dir(), wire::task_schedule::Cron{"* * * * *"}));
    ASSERT_TRUE(t.next_run_at);
    EXPECT_EQ(seconds_of(*t.next_run_at) % 60, 0);
    EXPECT_GT(seconds_of(*t.next_run_at), seconds_of(t.created_at));
    auto first = ended_run(*c, t.id);
    auto second = ended_run(*c, t.id);
    EXPECT_EQ(first.status, TaskRunStatus::Completed);
    EXPECT_EQ(second.status, TaskRunStatus::Completed);
    // Each run starts in its own minute, at or just after the minute's start.
    EXPECT_GT(seconds_of(second.started_at) / 60, seconds_of(first.started_at) / 60);
    auto now = task(*c, t.id);
    ASSERT_TRUE(now.next_run_at);
    EXPECT_EQ(seconds_of(*now.next_run_at) % 60, 0);
}

// A task waiting for the retry of its failed run is pending: cancelled, the
// retry never comes. A task made after the cancel, due once the retry would
// have been, starts with no run of the first between; run again by hand, the
// first starts over at attempt 1.
TEST_F(FastClockTasksTest, CancellingATaskWaitingForItsRetryDropsTheRetry) {
    auto c = client();
    auto other = client();
    EXPECT_TRUE(tasks(*other).empty());
    auto r = shell_task("exit 3", dir());
    r.max_retries = 1;
    r.retry_delay_seconds = 1200;  // ten real seconds: time enough to cancel
    auto t = create(*c, r);
    auto first = ended_run(*c, t.id);
    ASSERT_EQ(first.status, TaskRunStatus::Failed);
    ASSERT_EQ(first.attempt, 1u);
    ASSERT_EQ(task(*c, t.id).status, TaskStatus::Pending);

    c->send(rq::CancelTask{.task_id = t.id, .node_id = std::nullopt});
    auto cancelled = c->expect<m::TaskUpdated>().task;
    EXPECT_EQ(cancelled.id, t.id);
    EXPECT_EQ(cancelled.status, TaskStatus::Cancelled);
    EXPECT_FALSE(cancelled.next_run_at.has_value());
    // Nothing else tells the others: no run ends.
    auto heard = other->await_body<m::TaskUpdated>();
    while (heard && (heard->task.id != t.id || heard->task.status != TaskStatus::Cancelled)) {
        heard = other->await_body<m::TaskUpdated>();
    }
    EXPECT_TRUE(heard) << "the other connection did not hear of the cancel";

    auto witness = create(*c, shell_task("true", dir(), wire::task_schedule::Interval{r.retry_delay_seconds}));
    for (;;) {
        auto update = c->await_body<m::TaskRunUpdated>(run_wait);
        ASSERT_TRUE(update) << "the later task did not start";
        ASSERT_NE(update->run.task_id, t.id) << "the cancelled retry ran, attempt " << update->run.attempt;
        if (update->run.task_id == witness.id) break;
    }
    auto after = task(*c, t.id);
    EXPECT_EQ(after.status, TaskStatus::Cancelled);
    EXPECT_FALSE(after.next_run_at.has_value());

    c->send(rq::TriggerTask{.task_id = t.id, .node_id = std::nullopt});
    EXPECT_EQ(c->expect<m::TaskUpdated>().task.status, TaskStatus::Running);
    auto again = ended_run(*c, t.id);
    EXPECT_EQ(again.attempt, 1u);
    auto list = runs(*c, t.id);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, again.id);
    EXPECT_EQ(list[1].id, first.id);
}

// The task clock set to 2027-03-28 00:50 UTC in Berlin: 01:50 CET, ten
// minutes before the clocks jump to 03:00 CEST, three days before April.
constexpr std::int64_t berlin_spring_2027 = 1806195000;

class BerlinClockTasksTest : public TasksTest {
protected:
    BerlinClockTasksTest()
        : TasksTest(fmt::format("[tasks]\nclock_offset_secs = {}\n", berlin_spring_2027 - std::time(nullptr)), "Europe/Berlin") {}
};

TEST_F(BerlinClockTasksTest, CronNextTimesFollowLocalTimeAcrossAClockChangeAndAMonthEnd) {
    auto c = client();
    struct Case {
        const char* expression;
        std::int64_t next;  // UTC seconds
    } cases[] = {
        {"30 2 * * *", 1806195600},  // 02:30 does not exist that night: once at the jump, 03:00 CEST
        {"15 3 * * *", 1806196500},  // 03:15 CEST
        {"0 9 1 * *", 1806562800},    // April 1, 09:00 CEST
        {"0 12 31 * *", 1806487200},  // March 31, 12:00 CEST
    };
    for (const auto& [expression, next] : cases) {
        auto t = create(*c, shell_task("true", dir(), wire::task_schedule::Cron{expression}));
        ASSERT_TRUE(t.next_run_at) << expression;
        EXPECT_EQ(seconds_of(*t.next_run_at), next) << expression;
    }
}

// `vesk task` against the real daemon, tables and texts exactly.
class CliTasksTest : public TasksTest {
protected:
    vesk::testing::ChildOutput vesk(std::vector<std::string> args) {
        return vesk::testing::run(testing::vesk_for(veskd, token, std::move(args)), 30s);
    }
    std::string ok(std::vector<std::string> args) {
        auto out = vesk(std::move(args));
        EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
        return out.stdout_text;
    }
};

TEST_F(CliTasksTest, NewListGetTriggerUpdateAndDelete) {
    EXPECT_EQ(ok({"task", "ls"}), "No tasks.\n");
    auto created = ok({"task", "new", "--cmd", "echo from-cli", "--dir", dir().string(), "--schedule", "interval:3600",
                       "--name", "hourly"});
    std::smatch match;
    ASSERT_TRUE(std::regex_match(created, match, std::regex("Task created: ([0-9a-f-]{36})\n  Name: hourly\n"))) << created;
    auto id = match[1].str();
    auto c = client();
    auto t = task(*c, *Uuid::parse(id));
    EXPECT_EQ(t.working_dir, dir().string());
    auto node = t.node_id->to_string().substr(0, 12);

    EXPECT_EQ(ok({"task", "ls"}), fmt::format("{:<38} {:<10} {:<20} {:<12} {:<12} COMMAND\n"
                                              "{:<38} {:<10} {:<20} {:<12} {:<12} echo from-cli\n",
                                              "ID", "STATUS", "SCHEDULE", "NODE", "PROJECT", id, "pending",
                                              "every 3600s", node, "-"));
    auto other_node = Uuid::random_v4().to_string();
    EXPECT_EQ(ok({"task", "ls", "--node", other_node}), fmt::format("No tasks on node {}.\n", other_node));

    auto detail = ok({"task", "get", id});
    EXPECT_TRUE(std::regex_match(
        detail, std::regex(fmt::format("ID:       {}\nName:     hourly\nStatus:   pending\nNode:     {}\nDir:      {}\n"
                                       "Command:  echo from-cli\nSchedule: every 3600s\n"
                                       "Created:  \\d{{4}}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\n"
                                       "Next run: \\d{{4}}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\n",
                                       id, t.node_id->to_string(),
                                       std::regex_replace(dir().string(), std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&")))))
        << detail;

    EXPECT_EQ(ok({"task", "trigger", id}), fmt::format("Task {} triggered (status: running).\n", id));
    auto run = ended_run(*c, t.id);
    EXPECT_EQ(run.output, "from-cli\n");
    EXPECT_TRUE(ok({"task", "get", id}).find("Exit:     0\n") != std::string::npos);

    EXPECT_EQ(ok({"task", "update", id, "--name", "renamed", "--schedule", "cron:0_3_*_*_*"}),
              fmt::format("Task {} updated.\n", id));
    auto updated = task(*c, t.id);
    EXPECT_EQ(updated.name, "renamed");
    EXPECT_EQ(updated.schedule, wire::TaskSchedule(wire::task_schedule::Cron{"0 3 * * *"}));
    EXPECT_EQ(updated.working_dir, t.working_dir);

    // Pending on its new schedule: cancelled, it waits for no next run.
    EXPECT_EQ(ok({"task", "cancel", id}), fmt::format("Task {} cancelled.\n", id));
    auto stopped = ok({"task", "get", id});
    EXPECT_NE(stopped.find("Status:   cancelled\n"), std::string::npos) << stopped;
    EXPECT_EQ(stopped.find("Next run:"), std::string::npos) << stopped;
    auto not_running = vesk({"task", "cancel", id});
    EXPECT_EQ(not_running.exit_code, 1);
    EXPECT_TRUE(not_running.stderr_text.find(fmt::format("task {} is not running", id)) != std::string::npos)
        << not_running.stderr_text;
    // Run by hand, its schedule goes on.
    EXPECT_EQ(ok({"task", "trigger", id}), fmt::format("Task {} triggered (status: running).\n", id));
    EXPECT_EQ(ended_run(*c, t.id).status, TaskRunStatus::Completed);
    auto resumed = ok({"task", "get", id});
    EXPECT_NE(resumed.find("Next run:"), std::string::npos) << resumed;
    EXPECT_EQ(ok({"task", "rm", id}), fmt::format("Task {} deleted.\n", id));
    auto gone = vesk({"task", "get", id});
    EXPECT_EQ(gone.exit_code, 1);
    EXPECT_TRUE(gone.stderr_text.find(fmt::format("task {} not found", id)) != std::string::npos) << gone.stderr_text;
    EXPECT_EQ(ok({"task", "ls"}), "No tasks.\n");
}

TEST_F(CliTasksTest, CancelStopsARunningTask) {
    auto created = ok({"task", "new", "--cmd", "sleep 60", "--dir", dir().string()});
    std::smatch match;
    ASSERT_TRUE(std::regex_match(created, match, std::regex("Task created: ([0-9a-f-]{36})\n"))) << created;
    auto id = match[1].str();
    auto c = client();
    // It may have started before this connection listened: wait on its state.
    for (int i = 0; i < 10 && task(*c, *Uuid::parse(id)).status != TaskStatus::Running; ++i) {
        c->await(K::TaskRunUpdated, run_wait);
    }
    EXPECT_EQ(ok({"task", "cancel", id}), fmt::format("Task {} cancelled.\n", id));
    EXPECT_EQ(ended_run(*c, *Uuid::parse(id)).status, TaskRunStatus::Cancelled);
}

}  // namespace
}  // namespace vesk::daemon
