#include "platform/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// The identity of what descriptor `fd` names, to see that it is unchanged.
std::pair<dev_t, ino_t> identity(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
}

TEST(Pty, ChildInheritsNoDescriptorsButItsTerminal) {
    // Many open, none close-on-exec (as sockets from some libraries are
    // not): the child gets none of them, and ours stay as they were.
    std::vector<int> leaked;
    for (int i = 0; i < 300; ++i) leaked.push_back(::dup(i % 2 ? 1 : 2));
    auto streams = std::vector{identity(0), identity(1), identity(2)};
    auto pty = Pty::spawn({.argv = {"/bin/sh", "-c", "ls /proc/self/fd | tr '\\n' ' '; echo END"}});
    ASSERT_TRUE(pty);
    auto out = read_until(pty->master_fd(), "END");
    // 0, 1, 2, and the descriptor ls itself opens to read the folder.
    EXPECT_NE(out.find("0 1 2 3 END"), std::string::npos) << out;
    wait_for_exit(pty->pid());
    EXPECT_EQ(streams, (std::vector{identity(0), identity(1), identity(2)}));
    for (std::size_t i = 0; i < leaked.size(); ++i) {
        EXPECT_EQ(identity(leaked[i]), identity(i % 2 ? 1 : 2)) << "descriptor " << leaked[i];
        ::close(leaked[i]);
    }
}

TEST(Pty, ProgramsStartedAtOnceFromSeveralThreadsEachGetTheirOwnTerminal) {
    constexpr int threads = 4, each = 5;
    std::vector<std::string> failures(threads);
    std::vector<std::thread> starters;
    for (int t = 0; t < threads; ++t) {
        starters.emplace_back([t, &failures] {
            for (int i = 0; i < each; ++i) {
                auto marker = "marker-" + std::to_string(t) + "-" + std::to_string(i);
                auto pty = Pty::spawn({.argv = {"/bin/sh", "-c", "echo $VESK_PTY_TEST; ls /proc/self/fd | wc -l"},
                                       .env = {{"VESK_PTY_TEST", marker}}});
                if (!pty) {
                    failures[t] += pty.error().message() + "\n";
                    continue;
                }
                // Its own marker, and 0, 1, 2 and the folder ls reads.
                auto out = read_until(pty->master_fd(), marker + "\r\n4\r\n");
                if (out.find(marker + "\r\n4\r\n") == std::string::npos) failures[t] += marker + ": " + out + "\n";
                if (wait_for_exit(pty->pid()) != 0) failures[t] += marker + ": failed\n";
            }
        });
    }
    for (auto& s : starters) s.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
}

// A start lends two numbers of ours (kept on /dev/null) to the new
// program's terminal for a moment. Should one of them be closed and its
// number go to another file, that file stays as it is.
TEST(Pty, AStartNeverOverwritesAFileOnANumberItHeldBefore) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer builds start programs with a plain fork and lend no numbers";
#endif
    auto first = Pty::spawn({.argv = {"/bin/true"}});
    ASSERT_TRUE(first);
    wait_for_exit(first->pid());
    struct stat null_device {};
    ASSERT_EQ(::stat("/dev/null", &null_device), 0);
    std::vector<int> held;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        struct stat st {};
        if (fd > 2 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == null_device.st_rdev)
            held.push_back(fd);
    }
    ASSERT_FALSE(held.empty());
    // A file of its own on each number.
    testing::TempDir dir;
    std::vector<std::pair<dev_t, ino_t>> files;
    for (int fd : held) {
        int mine = ::open((dir.path() / std::to_string(fd)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(mine, 0);
        ASSERT_EQ(::dup3(mine, fd, O_CLOEXEC), fd);
        ::close(mine);
        files.push_back(identity(fd));
    }

    auto pty = Pty::spawn({.argv = {"/bin/sh", "-c", "echo STARTED"}});
    ASSERT_TRUE(pty) << pty.error().message();
    EXPECT_NE(read_until(pty->master_fd(), "STARTED").find("STARTED"), std::string::npos);
    EXPECT_EQ(wait_for_exit(pty->pid()), 0);
    for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(identity(held[i]), files[i]) << "descriptor " << held[i];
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
// signal blocked and SIGPIPE and SIGXFSZ (which the daemon ignores) in their
// default state.
TEST(Pty, ChildStartsWithCleanSignals) {
    auto previous_pipe = ::signal(SIGPIPE, SIG_IGN);
    auto previous_file_size = ::signal(SIGXFSZ, SIG_IGN);
    sigset_t block, previous_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &block, &previous_mask);
    auto pty = Pty::spawn({.argv = {"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}});
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::signal(SIGPIPE, previous_pipe);
    ::signal(SIGXFSZ, previous_file_size);
    ASSERT_TRUE(pty) << pty.error().report();
    auto out = read_until(pty->master_fd(), "SigIgn:\t");
    out += read_until(pty->master_fd(), "\n");
    EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
    auto ignored_at = out.find("SigIgn:\t");
    ASSERT_NE(ignored_at, std::string::npos) << out;
    auto ignored = std::stoull(out.substr(ignored_at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0U) << out;
    EXPECT_EQ(ignored & (1ULL << (SIGXFSZ - 1)), 0U) << out;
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
