#include "platform/pty.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "util/testing/support.hpp"

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

// Reads the master side until `needle` shows up or the child closes it.
std::string read_until(int fd, const std::string& needle, std::chrono::milliseconds timeout = 30s) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

int wait_for_exit(int pid) {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
        if (auto code = reap_exit_code(pid)) return *code;
        std::this_thread::sleep_for(10ms);
    }
    return -1000;
}

TEST(Pty, ChildSeesATerminalOfTheGivenSizeInItsFolder) {
    testing::TempDir dir;
    auto pty = Pty::spawn({.argv = {"/bin/sh", "-c", "stty size; pwd; test -t 0 && echo TTY; echo $VESK_PTY_TEST"},
                           .working_dir = dir.path(),
                           .env = {{"VESK_PTY_TEST", "marker"}},
                           .size = {.cols = 132, .rows = 43}});
    ASSERT_TRUE(pty) << pty.error().report();
    auto out = read_until(pty->master_fd(), "marker");
    EXPECT_NE(out.find("43 132"), std::string::npos) << out;
    EXPECT_NE(out.find(std::filesystem::canonical(dir.path()).string()), std::string::npos) << out;
    EXPECT_NE(out.find("TTY"), std::string::npos) << out;
    EXPECT_EQ(wait_for_exit(pty->pid()), 0);
}

TEST(Pty, ChildInheritsNoDescriptorsButItsTerminal) {
    int leaked = ::dup(1);  // not close-on-exec, as sockets from some libraries are not
    auto pty = Pty::spawn({.argv = {"/bin/sh", "-c", "ls /proc/self/fd | tr '\\n' ' '; echo END"}});
    ::close(leaked);
    ASSERT_TRUE(pty);
    auto out = read_until(pty->master_fd(), "END");
    // 0, 1, 2, and the descriptor ls itself opens to read the folder.
    EXPECT_NE(out.find("0 1 2 3 END"), std::string::npos) << out;
    wait_for_exit(pty->pid());
}

TEST(Pty, ExitCodeAndSignalDeathAreReported) {
    auto exits = Pty::spawn({.argv = {"/bin/sh", "-c", "exit 7"}});
    ASSERT_TRUE(exits);
    EXPECT_EQ(wait_for_exit(exits->pid()), 7);

    auto sleeper = Pty::spawn({.argv = {"/bin/sleep", "30"}});
    ASSERT_TRUE(sleeper);
    EXPECT_FALSE(reap_exit_code(sleeper->pid()).has_value());
    ASSERT_TRUE(sleeper->signal_group(SIGKILL));
    EXPECT_EQ(wait_for_exit(sleeper->pid()), 128 + SIGKILL);
}

TEST(Pty, ResizeReachesTheChild) {
    auto pty = Pty::spawn({.argv = {"/bin/sh", "-c", "read line; stty size"}, .size = {.cols = 80, .rows = 24}});
    ASSERT_TRUE(pty);
    ASSERT_TRUE(pty->resize({.cols = 100, .rows = 30}));
    ASSERT_EQ(::write(pty->master_fd(), "\n", 1), 1);
    auto out = read_until(pty->master_fd(), "30 100");
    EXPECT_NE(out.find("30 100"), std::string::npos) << out;
    wait_for_exit(pty->pid());
}

// The program is looked up on PATH as exec's own lookup does: by name, and
// a file without an executable format runs through the shell.
TEST(Pty, ProgramsAreFoundAsExecFindsThem) {
    testing::TempDir dir;
    auto script = dir.path() / "plain-script";
    {
        std::ofstream(script) << "echo from-the-shell\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    struct Case {
        std::vector<std::string> argv;
        std::string expected;
    } cases[] = {
        {{"sh", "-c", "echo by-name"}, "by-name"},
        {{script.string()}, "from-the-shell"},
    };
    for (const auto& c : cases) {
        auto pty = Pty::spawn({.argv = c.argv});
        ASSERT_TRUE(pty) << c.argv[0] << ": " << pty.error().report();
        auto out = read_until(pty->master_fd(), c.expected);
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.argv[0] << ": " << out;
        EXPECT_EQ(wait_for_exit(pty->pid()), 0) << c.argv[0];
    }
}

// What we block or ignore is not handed on: the program starts with no
// signal blocked and SIGPIPE in its default state.
TEST(Pty, ChildStartsWithCleanSignals) {
    auto previous_pipe = ::signal(SIGPIPE, SIG_IGN);
    sigset_t block, previous_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &block, &previous_mask);
    auto pty = Pty::spawn({.argv = {"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}});
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::signal(SIGPIPE, previous_pipe);
    ASSERT_TRUE(pty) << pty.error().report();
    auto out = read_until(pty->master_fd(), "SigIgn:\t");
    out += read_until(pty->master_fd(), "\n");
    EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
    auto ignored_at = out.find("SigIgn:\t");
    ASSERT_NE(ignored_at, std::string::npos) << out;
    auto ignored = std::stoull(out.substr(ignored_at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0U) << out;
    wait_for_exit(pty->pid());
}

TEST(Pty, StartFailuresAreErrorsNotChildren) {
    auto missing_program = Pty::spawn({.argv = {"/nonexistent/program"}});
    ASSERT_FALSE(missing_program);
    EXPECT_NE(missing_program.error().message().find("starting /nonexistent/program"), std::string::npos);

    auto missing_dir = Pty::spawn({.argv = {"/bin/sh"}, .working_dir = "/nonexistent/folder"});
    ASSERT_FALSE(missing_dir);
    EXPECT_NE(missing_dir.error().message().find("entering /nonexistent/folder"), std::string::npos);

    auto missing_name = Pty::spawn({.argv = {"vesk-no-such-program"}});
    ASSERT_FALSE(missing_name);
    EXPECT_NE(missing_name.error().message().find("starting vesk-no-such-program: No such file"), std::string::npos)
        << missing_name.error().message();

    testing::TempDir dir;
    auto not_executable = dir.path() / "not-executable";
    std::ofstream(not_executable) << "echo no\n";
    auto denied = Pty::spawn({.argv = {not_executable.string()}});
    ASSERT_FALSE(denied);
    EXPECT_NE(denied.error().message().find("Permission denied"), std::string::npos) << denied.error().message();

    EXPECT_FALSE(Pty::spawn({.argv = {}}));
}

}  // namespace
}  // namespace vesk::platform
