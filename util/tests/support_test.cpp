#include "util/testing/support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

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

}  // namespace
}  // namespace vesk::testing
