// Running a program to its end, with time limits, caps and cancelling.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "platform/run.hpp"
#include "util/testing/support.hpp"

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

TEST(RunProgram, ExitStatusOutputAndEnvironment) {
    vesk::testing::TempDir dir;
    auto r = run_program({.argv = {"/bin/sh", "-c", "pwd; echo \"$VESK_RUN_TEST\"; echo oops >&2; exit 3"},
                          .working_dir = dir.path(),
                          .env = {{"VESK_RUN_TEST", "set"}}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(r->out, dir.path().string() + "\nset\n");
    EXPECT_EQ(r->err, "oops\n");
    EXPECT_FALSE(r->timed_out);
}

TEST(RunProgram, AnInputChannelKeepsInputOpenForAnswersUntilItCloses) {
    // The program answers each line it reads; each answer brings the next
    // line, and the last one closes its input, which ends it.
    auto channel = std::make_shared<InputChannel>();
    std::vector<std::string> lines;
    auto r = run_program({.argv = {"/bin/sh", "-c", "while IFS= read -r l; do echo \"got $l\"; done; echo eof"},
                          .input = "first\n",
                          .input_channel = channel,
                          .on_line = [&](bool, std::string_view l) {
                              lines.emplace_back(l);
                              if (l == "got first") channel->write("second\n");
                              if (l == "got second") channel->close();
                          }});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"got first", "got second", "eof"}));
    // Closed: nothing more reaches a program.
    channel->write("late\n");
    EXPECT_EQ(channel->take(), "");
}

// Input the program never reads (it ends, or closes its input, first) is
// dropped: the caller gets the program's outcome, not a SIGPIPE, though
// SIGPIPE is in its default state here.
TEST(RunProgram, InputTheProgramDoesNotReadIsDropped) {
    const std::string more_than_a_pipe_holds(1 << 20, 'x');
    struct Case {
        const char* name;
        const char* script;
        int status;
        const char* out;
    };
    const Case cases[] = {
        {"it ends at once", "exit 4", 4, ""},
        {"it closes its input and goes on", "exec 0<&-; sleep 0.2; echo on", 0, "on\n"},
    };
    auto previous = ::signal(SIGPIPE, SIG_DFL);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run_program({.argv = {"/bin/sh", "-c", c.script}, .input = more_than_a_pipe_holds});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->exit_code, c.status);
        EXPECT_EQ(r->out, c.out);
    }
    ::signal(SIGPIPE, previous);
}

TEST(RunProgram, ATimeLimitEndsTheWholeProcessGroup) {
    // The child of the shell keeps the pipe open: the limit must reach it too.
    auto r = run_program({.argv = {"/bin/sh", "-c", "sleep 30 & sleep 30"},
                          .time_limit = 300ms,
                          .kill_grace = 200ms});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->exit_code);
    EXPECT_TRUE(r->signal);
}

TEST(RunProgram, ATermIgnoringProgramIsKilledAfterTheGrace) {
    // The limit leaves the shell time to set its trap before the TERM comes,
    // however slowly a loaded machine starts it.
    auto r = run_program({.argv = {"/bin/sh", "-c", "trap '' TERM; while :; do sleep 0.1; done"},
                          .time_limit = 2s,
                          .kill_grace = 300ms});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->signal, SIGKILL);
}

TEST(RunProgram, OutputPastTheCapIsDroppedAndMarked) {
    auto r = run_program({.argv = {"/bin/sh", "-c", "head -c 100000 /dev/zero"}, .max_output_bytes = 1000});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out.size(), 1000u);
    EXPECT_TRUE(r->truncated);
}

TEST(RunProgram, AStopRequestCancelsTheRun) {
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    auto r = run_program({.argv = {"sleep", "30"}, .stop = stop.get_token()});
    canceller.join();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->cancelled);
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->signal, SIGTERM);
}

TEST(RunProgram, AProgramThatCannotStartIsAnError) {
    auto r = run_program({.argv = {"/no/such/program"}});
    // posix_spawn reports a missing program as a child that exits 127.
    if (r) {
        EXPECT_EQ(r->exit_code, 127);
    }
    EXPECT_FALSE(run_program({}).has_value());
}

}  // namespace
}  // namespace vesk::platform
