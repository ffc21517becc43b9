// The core stopped while work it began is still in flight: the process must
// live on. Each case runs in a child process, since the fault it guards
// against is std::terminate.
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "app/core/commands/blocking.hpp"
#include "app/core/tests/harness.hpp"
#include "util/testing/http_server.hpp"
#include "util/testing/support.hpp"

namespace vesk::app {
namespace {

using testing::Harness;
namespace fake = vesk::testing;

constexpr auto poll_step = std::chrono::milliseconds(10);
constexpr auto failing_case_limit = std::chrono::seconds(30);

Task<> wait_blocking(std::latch& both) {
    std::function<CommandAnswer()> body = [&both] {
        both.arrive_and_wait();
        return answer_null();
    };
    co_await run_blocking(std::move(body));
}

// Returns once two blocking bodies ran side by side, so every worker has
// finished what it was doing before (a body that outlived its caller).
void wait_until_blocking_workers_are_free() {
    net::io_context io;
    std::latch both(2);
    spawn_task(io.get_executor(), wait_blocking(both));
    spawn_task(io.get_executor(), wait_blocking(both));
    io.run();
}

// The update check the settings view starts: the server takes the request and
// never answers, the core stops meanwhile, and the check ends afterwards.
void stop_during_update_check() {
    std::optional<fake::HttpServer> server(std::in_place);
    ::setenv("VESK_UPDATE_CA_FILE", server->ca_file().c_str(), 1);
    server->serve("/manifest.json", {.hold = true});
    {
        Harness app;
        auto answer = app.start("check_remote_manifest",
                                R"({"manifestUrl":")" + server->url("/manifest.json") + R"(","token":null})");
        while (server->requests().empty()) std::this_thread::sleep_for(poll_step);
        app.core().shutdown();
    }
    server.reset();  // the held request ends here; its body returns on the worker
    wait_until_blocking_workers_are_free();
}

// An installer download the core stopped during: the rest of the body, and
// the progress it reports, come after the core and its loop have gone.
void stop_during_installer_download() {
    std::optional<fake::HttpServer> server(std::in_place);
    ::setenv("VESK_UPDATE_CA_FILE", server->ca_file().c_str(), 1);
    std::string installer(4'000'000, 'x');
    server->serve("/app-new", {.body = installer, .pause_midway = true});
    server->serve("/manifest.json",
                  {.body = R"({"version":"9.9.9","build_date":"2026-12-17","artifacts":[{"kind":"app_installer",)"
                           R"("platform":"linux-x64","filename":"vesk-app-9.9.9","sha256":")" +
                           std::string(64, 'a') + R"(","size":)" + std::to_string(installer.size()) +
                           R"(,"url":"app-new"}]})"});
    {
        Harness app;
        auto answer = app.start("update_app_from_url",
                                R"({"manifestUrl":")" + server->url("/manifest.json") + R"(","token":null})");
        if (!app.host.wait_for("vesk:remote-update-progress")) ::_exit(2);
        app.core().shutdown();
    }
    server.reset();  // the rest of the body goes out now
    wait_until_blocking_workers_are_free();
}

Task<> answer_from_blocking(std::function<CommandAnswer()> body, std::promise<CommandAnswer>& answer) {
    auto work = run_blocking(std::move(body));
    CommandAnswer got = co_await std::move(work);
    answer.set_value(std::move(got));
}

// A caller stopped while its body blocks ends at once: its loop runs out
// with the body still running, and the body's answer later goes nowhere.
// The exit status: 0 when so.
int stop_during_blocking_body() {
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::function<CommandAnswer()> body = [&entered, released] {
        entered.set_value();
        released.wait();
        return answer_null();
    };
    std::promise<CommandAnswer> answer;
    auto answered = answer.get_future();
    net::io_context io;
    auto task = spawn_task(io.get_executor(), answer_from_blocking(std::move(body), answer));
    std::promise<void> ran_out;
    std::thread loop([&io, &ran_out] {
        io.run();
        ran_out.set_value();
    });
    entered.get_future().wait();
    net::post(io, [&task] { task.abort(); });
    // The loop runs out only once nothing waits on it; the limit only ends a failing case.
    bool ended = ran_out.get_future().wait_for(failing_case_limit) == std::future_status::ready;
    bool unanswered = answered.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    release.set_value();
    loop.join();
    wait_until_blocking_workers_are_free();
    return ended && unanswered && task.finished() ? 0 : 1;
}

TEST(CoreShutdown, AStoppedCallerEndsWhileItsBlockingBodyRunsOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(::_exit(stop_during_blocking_body()), ::testing::ExitedWithCode(0), "");
}

TEST(CoreShutdown, AFinishedBlockingBodyAnswersItsCaller) {
    std::function<CommandAnswer()> body = [] { return answer_value(json::Value("done")); };
    std::promise<CommandAnswer> answer;
    net::io_context io;
    spawn_task(io.get_executor(), answer_from_blocking(std::move(body), answer));
    io.run();
    EXPECT_EQ(answer.get_future().get(), CommandAnswer(R"("done")"));
}

// The loop runs out as soon as the last answer has run, and its owner may
// destroy it then, while the worker that posted that answer is still inside
// the post (which wakes the loop's thread after queueing). The thread
// sanitizer reports the worker's late touch when the work ends too soon.
TEST(CoreShutdown, ALoopMayGoTheMomentItsLastBlockingAnswerHasRun) {
    for (int round = 0; round < 200; ++round) {
        auto io = std::make_unique<net::io_context>();
        std::promise<CommandAnswer> answer;
        spawn_task(io->get_executor(), answer_from_blocking([] { return answer_null(); }, answer));
        io->run();
        io.reset();
        ASSERT_EQ(answer.get_future().get(), answer_null());
    }
    wait_until_blocking_workers_are_free();
}

TEST(CoreShutdown, ADownloadThatOutlivesTheCoreReportsItsProgressToNobody) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            stop_during_installer_download();
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CoreShutdown, WorkStillInFlightEndsQuietlyWhenTheCoreStops) {
    // A fresh process: no worker of an earlier case is forked into it threadless.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            stop_during_update_check();
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vesk::app
