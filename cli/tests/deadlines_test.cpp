// Every network wait of `vesk` ends: a peer that never answers a step
// (the TCP connect, the TLS handshake, the upgrade, `auth`, a reply) fails
// the command with a line naming that step, status 1. The deadlines are
// shortened to one second through the environment.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/tests/vesk_run.hpp"

namespace vesk::cli {
namespace {

using namespace cli::testing;
using fake::FakeDaemon;

// A loopback listener that never accepts. With `full`, its one queue slot is
// taken first, so a further connect gets no answer to its SYN at all.
class SilentListener {
public:
    explicit SilentListener(bool full) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, full ? 0 : 16), 0);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        if (!full) return;
        for (int i = 0; i < 2; ++i) {
            int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(filler);
        }
    }
    ~SilentListener() {
        for (int filler : fillers_) ::close(filler);
        ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

fake::ChildOutput impatient(const std::vector<std::string>& words) {
    VeskRun vesk;
    vesk.env["VESK_CONNECT_TIMEOUT"] = "1";
    vesk.env["VESK_REPLY_TIMEOUT"] = "1";
    return vesk(words);
}

std::vector<std::string> at_port(std::uint16_t port, std::vector<std::string> words) {
    std::vector<std::string> all = {"--host", "127.0.0.1", "--port", std::to_string(port), "--token", "t"};
    all.insert(all.end(), words.begin(), words.end());
    return all;
}

std::string failed_open(std::uint16_t port, std::string_view scheme, std::string_view cause) {
    return fmt::format("Error: failed to connect to daemon at {}://127.0.0.1:{}/ws\n\nCaused by:\n    {}\n", scheme,
                       port, cause);
}

TEST(Deadlines, OpeningSteps) {
    {
        SCOPED_TRACE("the TCP connect: the listener's queue is full, its SYN is never answered");
        SilentListener listener(true);
        auto got = impatient(at_port(listener.port(), {"ls"}));
        expect_run(got, {1, "",
                         failed_open(listener.port(), "ws",
                                     fmt::format("no answer from 127.0.0.1:{} to the TCP connect within 1 s",
                                                 listener.port()))});
    }
    {
        SCOPED_TRACE("the upgrade: TCP accepted, then silence");
        SilentListener listener(false);
        auto got = impatient(at_port(listener.port(), {"ls"}));
        expect_run(got, {1, "",
                         failed_open(listener.port(), "ws",
                                     fmt::format("no answer from the daemon at ws://127.0.0.1:{}/ws to the WebSocket "
                                                 "upgrade within 1 s",
                                                 listener.port()))});
    }
    {
        SCOPED_TRACE("the TLS handshake: TCP accepted, then silence");
        SilentListener listener(false);
        auto got = impatient(at_port(listener.port(), {"--tls", "ls"}));
        expect_run(got, {1, "",
                         failed_open(listener.port(), "wss",
                                     fmt::format("no answer from the daemon at wss://127.0.0.1:{}/ws to the TLS "
                                                 "handshake within 1 s",
                                                 listener.port()))});
    }
}

TEST(Deadlines, Answers) {
    {
        SCOPED_TRACE("auth: the upgrade answered, the auth request never");
        FakeDaemon daemon({{fake::expect_frame()}});
        auto got = impatient(VeskRun::at(daemon, {"ls"}));
        expect_run(got, {1, "",
                         fmt::format("Error: no answer from the daemon at ws://127.0.0.1:{}/ws to authentication "
                                     "within 1 s\n",
                                     daemon.port())});
    }
    {
        SCOPED_TRACE("a reply: auth accepted, the request never answered");
        FakeDaemon daemon({answering({})});
        auto got = impatient(VeskRun::at(daemon, {"kill", "11111111-2222-4333-8444-555555555555"}));
        expect_run(got, {1, "",
                         fmt::format("Error: no answer from the daemon at ws://127.0.0.1:{}/ws to the request within 1 s\n",
                                     daemon.port())});
    }
}

}  // namespace
}  // namespace vesk::cli
