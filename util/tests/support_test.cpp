#include "util/testing/support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

namespace vesk::testing {
namespace {

TEST(TestSupport, RunCapturesBothStreamsEnvironmentAndStatus) {
    auto out = run({.argv = {"/bin/sh", "-c", "echo out $VESK_X; echo err >&2; read l; echo got $l; exit 3"},
                    .env = {{"VESK_X", "set"}},
                    .stdin_text = "line\n"});
    EXPECT_EQ(out.exit_code, 3);
    EXPECT_EQ(out.stdout_text, "out set\ngot line\n");
    EXPECT_EQ(out.stderr_text, "err\n");
}

// A program may end before it reads what it is given (a hook that has
// nothing to do, under load): the rest is dropped and the test lives on,
// though SIGPIPE is in its default state here.
TEST(TestSupport, InputAProgramDoesNotReadIsDropped) {
    const std::string more_than_a_pipe_holds(1 << 20, 'x');
    struct Case {
        const char* name;
        const char* script;
        int status;
        const char* out;
    };
    const Case cases[] = {
        {"it ends at once", "exit 4", 4, ""},
        {"it reads a little, then closes its input and goes on", "head -c 3; exec 0<&-; echo; echo on", 0, "xxx\non\n"},
    };
    auto previous = ::signal(SIGPIPE, SIG_DFL);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = run({.argv = {"/bin/sh", "-c", c.script}, .stdin_text = more_than_a_pipe_holds});
        EXPECT_EQ(out.exit_code, c.status);
        EXPECT_EQ(out.stdout_text, c.out);
    }
    ::signal(SIGPIPE, previous);
}

// A launcher learns that its program is ready from what it prints, and that
// it ended instead; the whole stream still comes with the exit.
TEST(TestSupport, ErrorTextIsAwaitedAndStaysPartOfTheOutput) {
    Child ready({.argv = {"/bin/sh", "-c", "echo starting >&2; echo 'ready on 7' >&2; read l; echo bye >&2"},
                 .stdin_text = "go\n"});
    EXPECT_TRUE(ready.wait_for_error_text([](std::string_view t) { return t.find("ready on 7\n") != std::string_view::npos; }));
    EXPECT_FALSE(ready.error_text_ended());
    auto out = ready.wait();
    EXPECT_EQ(out.stderr_text, "starting\nready on 7\nbye\n");

    Child failing({.argv = {"/bin/sh", "-c", "echo 'cannot listen' >&2; exit 1"}});
    EXPECT_FALSE(failing.wait_for_error_text([](std::string_view t) { return t.find("ready") != std::string_view::npos; }));
    EXPECT_TRUE(failing.error_text_ended());
    EXPECT_EQ(failing.wait().exit_code, 1);
}

TEST(TestSupport, WaitKillsAChildThatOutlivesItsTimeout) {
    auto start = std::chrono::steady_clock::now();
    auto out = run({.argv = {"/bin/sleep", "30"}}, std::chrono::milliseconds(200));
    EXPECT_EQ(out.exit_code, 128 + 9);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(TestSupport, TempDirIsRemovedAndPortsAreSeenOnceListening) {
    std::filesystem::path kept;
    {
        TempDir dir;
        kept = dir.path();
        std::ofstream(dir / "f") << "x";
        EXPECT_TRUE(std::filesystem::exists(kept / "f"));
    }
    EXPECT_FALSE(std::filesystem::exists(kept));

    auto port = free_loopback_port();
    EXPECT_FALSE(wait_for_port(port, std::chrono::milliseconds(50)));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::listen(fd, 4);
    EXPECT_TRUE(wait_for_port(port, std::chrono::seconds(30)));
    ::close(fd);
}

// Two test programs side by side never get the same port, though each sees
// the other's ports free until something listens there: with 300 picks
// each out of the range, plain random picks would share several.
TEST(TestSupport, PortsGivenToOneProgramAreNotGivenToAnother) {
    constexpr int picks = 300;
    std::set<std::uint16_t> ours;
    for (int i = 0; i < picks; ++i) ours.insert(free_loopback_port());
    EXPECT_EQ(ours.size(), static_cast<std::size_t>(picks));

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ends[0]);
        for (int i = 0; i < picks; ++i) {
            auto port = free_loopback_port();
            if (::write(ends[1], &port, sizeof port) != sizeof port) ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    std::vector<std::uint16_t> shared;
    std::uint16_t port;
    int got = 0;
    while (::read(ends[0], &port, sizeof port) == sizeof port) {
        ++got;
        if (ours.count(port)) shared.push_back(port);
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(got, picks);
    EXPECT_TRUE(shared.empty()) << shared.size() << " ports given to both, the first " << shared.front();
}

}  // namespace
}  // namespace vesk::testing
