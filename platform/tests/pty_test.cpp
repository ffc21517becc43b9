#include "platform/pty.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "util/testing/support.hpp"

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

// Reads the master side until `needle` shows up or the child closes it.
std::string read_until(int fd, const std::string& needle, std::chrono::milliseconds timeout = 5s) {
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
    for (int i = 0; i < 500; ++i) {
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

TEST(Pty, StartFailuresAreErrorsNotChildren) {
    auto missing_program = Pty::spawn({.argv = {"/nonexistent/program"}});
    ASSERT_FALSE(missing_program);
    EXPECT_NE(missing_program.error().message().find("starting /nonexistent/program"), std::string::npos);

    auto missing_dir = Pty::spawn({.argv = {"/bin/sh"}, .working_dir = "/nonexistent/folder"});
    ASSERT_FALSE(missing_dir);
    EXPECT_NE(missing_dir.error().message().find("entering /nonexistent/folder"), std::string::npos);

    EXPECT_FALSE(Pty::spawn({.argv = {}}));
}

}  // namespace
}  // namespace vesk::platform
