// Hostile clients against a real vesk-relay program on loopback: many
// connections from one address, proved ids that hold slots, receivers that
// stop reading, and more connections than the process may open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tunnel/keys.hpp"
#include "tunnel/relay_wire.hpp"
#include "tunnel/tests/relay_fixture.hpp"
#include "util/testing/raw_peers.hpp"
#include "util/testing/support.hpp"

namespace vesk::relay {
namespace {

using vesk::testing::connect_from;
using vesk::testing::cpu_seconds;

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using tunnel::SecretKey;
namespace rw = tunnel::relay_wire;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A line of /proc/<pid>/status such as "VmHWM", in KiB.
std::size_t status_kib(int pid, const std::string& name) {
    std::istringstream status(read_file(fmt::format("/proc/{}/status", pid)));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1));
    }
    return 0;
}

// The relay program with a certificate of its own, on a port it picks;
// `wrapper` runs it (prlimit, to give it fewer descriptors).
class RelayProgram {
public:
    explicit RelayProgram(const std::vector<std::string>& args, const std::vector<std::string>& wrapper = {}) {
        // The line naming the port goes to standard error, where the test can wait for it.
        std::vector<std::string> argv = wrapper;
        for (const auto& a : std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\" >&2",
                                                      vesk::testing::built_program("vesk-relay").string(), "--cert",
                                                      cert_.cert.string(), "--key", cert_.key.string(), "--listen",
                                                      "127.0.0.1:0"}) {
            argv.push_back(a);
        }
        argv.insert(argv.end(), args.begin(), args.end());
        child_.emplace(vesk::testing::SpawnOptions{.argv = argv});
        EXPECT_TRUE(child_->wait_for_error_text([&](std::string_view text) {
            constexpr std::string_view lead = "listening on 127.0.0.1:";
            auto at = text.find(lead);
            if (at == std::string_view::npos) return false;
            auto rest = text.substr(at + lead.size());
            auto end = rest.find('\n');
            if (end == std::string_view::npos) return false;
            port_ = static_cast<std::uint16_t>(std::stoi(std::string(rest.substr(0, end))));
            return true;
        })) << "the relay did not start";
    }
    std::uint16_t port() const { return port_; }
    int pid() const { return child_->pid(); }

private:
    vesk::testing::TempDir dir_;
    tunnel::testing::RelayCertificate cert_ = tunnel::testing::make_relay_certificate(dir_.path());
    std::uint16_t port_ = 0;
    std::optional<vesk::testing::Child> child_;
};

// One endpoint's TLS connection to the relay, spoken by hand.
class RelayPeer {
public:
    RelayPeer(std::uint16_t port, const std::string& source) {
        // A write to a connection the relay refused fails; it must not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        fd_ = connect_from(source, port);
        if (fd_ < 0) return;
        ctx_ = SSL_CTX_new(TLS_client_method());
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        set_read_timeout(30s);
        connected_ = SSL_connect(ssl_) == 1;
    }
    ~RelayPeer() {
        if (ssl_) SSL_free(ssl_);
        if (ctx_) SSL_CTX_free(ctx_);
        if (fd_ >= 0) ::close(fd_);
    }
    RelayPeer(const RelayPeer&) = delete;
    RelayPeer& operator=(const RelayPeer&) = delete;

    // Whether the TLS handshake went through: the relay took the connection.
    bool connected() const { return connected_; }

    // Answers the relay's challenge with `key`; true once welcomed.
    bool prove(const SecretKey& key) {
        auto challenge = read(30s);
        if (!challenge || challenge->type != rw::Type::challenge) return false;
        auto sig = key.sign(rw::challenge_message(challenge->body));
        rw::Hello hello{key.public_id(), std::string(reinterpret_cast<const char*>(sig.data()), sig.size()), 0};
        if (!send(rw::encode(rw::Type::hello, rw::hello_body(hello)))) return false;
        auto welcome = read(30s);
        return welcome && welcome->type == rw::Type::welcome;
    }

    bool send(std::string_view bytes) {
        if (!connected_) return false;
        while (!bytes.empty()) {
            int n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // The next frame; none when the connection ended or `timeout` passed.
    std::optional<rw::Frame> read(std::chrono::milliseconds timeout) {
        auto until = clock_type::now() + timeout;
        for (;;) {
            if (auto next = decoder_.next()) {
                if (auto* f = std::get_if<rw::Frame>(&*next)) return std::move(*f);
                return std::nullopt;
            }
            if (!read_some(until)) return std::nullopt;
        }
    }

    // True once the relay ends the connection (what it sends meanwhile is dropped).
    bool closed_by_relay(std::chrono::milliseconds timeout) {
        auto until = clock_type::now() + timeout;
        while (read_some(until)) {
        }
        return ended_;
    }

private:
    void set_read_timeout(std::chrono::milliseconds t) {
        timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>((t.count() % 1000) * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    // Reads once; false when the connection ended (`ended_`) or the time is up.
    bool read_some(clock_type::time_point until) {
        if (!connected_ || ended_) return false;
        char buf[16 * 1024];
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now());
            if (left <= 0ms) return false;
            set_read_timeout(std::max(left, 1ms));
            int n = SSL_read(ssl_, buf, sizeof buf);
            if (n > 0) {
                decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
                return true;
            }
            int error = SSL_get_error(ssl_, n);
            ERR_clear_error();
            if (error == SSL_ERROR_WANT_READ || (error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EINTR))) {
                continue;
            }
            ended_ = true;
            return false;
        }
    }

    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool connected_ = false;
    bool ended_ = false;
    rw::Decoder decoder_;
};

// A peer that proved a fresh key, or none when the relay would not take it.
struct Proved {
    SecretKey key = SecretKey::generate();
    std::unique_ptr<RelayPeer> peer;
};
std::optional<Proved> prove_from(std::uint16_t port, const std::string& source) {
    Proved p;
    p.peer = std::make_unique<RelayPeer>(port, source);
    if (!p.peer->connected() || !p.peer->prove(p.key)) return std::nullopt;
    return p;
}

// A packet `from` sends to itself comes back once the relay has read all it
// sent before.
bool echoed(Proved& from) {
    if (!from.peer->send(rw::encode_packet(rw::Type::send, from.key.public_id(), "echo"))) return false;
    while (auto f = from.peer->read(60s)) {
        if (f->type == rw::Type::recv && f->body.ends_with("echo")) return true;
    }
    return false;
}

TEST(RelayAttack, OneAddressGetsOnlyItsShareOfTheConnectionsWaitingForAProof) {
    RelayProgram relay({"--max-connections", "32", "--max-unproved-per-address", "8"});
    std::vector<std::unique_ptr<RelayPeer>> silent;
    std::size_t taken = 0;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(std::make_unique<RelayPeer>(relay.port(), "127.0.0.2"));
        taken += silent.back()->connected();
    }
    EXPECT_EQ(taken, 8u);
    // Another address still gets in, and so does the same one once it proves.
    EXPECT_TRUE(prove_from(relay.port(), "127.0.0.3"));
    RelayPeer late(relay.port(), "127.0.0.2");
    EXPECT_FALSE(late.connected());
    silent.clear();
    std::optional<Proved> again;
    for (auto until = clock_type::now() + 60s; !again && clock_type::now() < until;) {
        again = prove_from(relay.port(), "127.0.0.2");
    }
    EXPECT_TRUE(again);
}

TEST(RelayAttack, ProvedConnectionsOfOneAddressAreCappedAndTheSameIdTakesItsOldPlace) {
    RelayProgram relay({"--max-proved-per-address", "4"});
    std::vector<Proved> held;
    for (int i = 0; i < 4; ++i) {
        auto p = prove_from(relay.port(), "127.0.0.2");
        ASSERT_TRUE(p) << i;
        held.push_back(std::move(*p));
    }
    EXPECT_FALSE(prove_from(relay.port(), "127.0.0.2")) << "a fifth id from one address was taken";
    EXPECT_TRUE(prove_from(relay.port(), "127.0.0.3"));

    // A held id proving itself again replaces its older connection, at the cap.
    RelayPeer again(relay.port(), "127.0.0.2");
    ASSERT_TRUE(again.connected());
    EXPECT_TRUE(again.prove(held[0].key));
    EXPECT_TRUE(held[0].peer->closed_by_relay(60s));
}

TEST(RelayAttack, AProvedEndpointThatSendsNothingIsClosedAndOneThatKeepsAliveStays) {
    RelayProgram relay({"--idle-seconds", "2"});
    auto silent = prove_from(relay.port(), "127.0.0.2");
    auto alive = prove_from(relay.port(), "127.0.0.3");
    ASSERT_TRUE(silent && alive);
    // Keepalives well within the timeout from the start (waiting for the
    // silent one first would leave the other silent as long), until the
    // silent one is closed and for at least twice the timeout.
    auto opened = clock_type::now();
    bool silent_closed = false;
    while (!silent_closed || clock_type::now() - opened < 4s) {
        ASSERT_TRUE(alive->peer->send(rw::encode(rw::Type::keepalive, {})));
        if (silent_closed) {
            std::this_thread::sleep_for(100ms);
        } else {
            silent_closed = silent->peer->closed_by_relay(100ms);
            ASSERT_LT(clock_type::now() - opened, 60s) << "the silent endpoint was never closed";
        }
    }
    EXPECT_TRUE(echoed(*alive));
}

TEST(RelayAttack, AReceiverThatStopsReadingHoldsNoMoreThanItsQueueInBytes) {
    RelayProgram relay({"--bytes-per-second", "1000000000000", "--burst-bytes", "1000000000000", "--queue-bytes",
                        "1048576"});
    auto sender = prove_from(relay.port(), "127.0.0.2");
    auto stalled = prove_from(relay.port(), "127.0.0.3");
    ASSERT_TRUE(sender && stalled);
    // 4,096 large packets for a receiver that reads none of them.
    const std::string packet(60000, 'p');
    const auto frame = rw::encode_packet(rw::Type::send, stalled->key.public_id(), packet);
    std::string burst;
    for (int i = 0; i < 64; ++i) burst += frame;
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(sender->peer->send(burst));
    ASSERT_TRUE(echoed(*sender));
    auto peak_mib = status_kib(relay.pid(), "VmHWM") / 1024;
    EXPECT_LT(peak_mib, 64u) << "the relay kept what the stalled receiver did not read";

    // Once the receiver is gone the relay serves the others on.
    stalled.reset();
    auto next = prove_from(relay.port(), "127.0.0.4");
    ASSERT_TRUE(next);
    ASSERT_TRUE(sender->peer->send(rw::encode_packet(rw::Type::send, next->key.public_id(), "hello")));
    auto got = next->peer->read(60s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->type, rw::Type::recv);
}

// More than the receiver's socket takes at once waits in the relay: every
// packet still comes, whole and in its order, once the receiver reads.
TEST(RelayAttack, AReceiverThatReadsLateGetsEveryPacketInItsOrder) {
    RelayProgram relay({"--bytes-per-second", "1000000000000", "--burst-bytes", "1000000000000", "--queue-bytes",
                        "134217728"});
    auto sender = prove_from(relay.port(), "127.0.0.2");
    auto late = prove_from(relay.port(), "127.0.0.3");
    ASSERT_TRUE(sender && late);
    constexpr int packets = 8000;
    std::string burst;
    for (int i = 0; i < packets; ++i) {
        auto body = fmt::format("{:08}", i);
        body.resize(4000, 'p');
        burst += rw::encode_packet(rw::Type::send, late->key.public_id(), body);
    }
    ASSERT_TRUE(sender->peer->send(burst));
    ASSERT_TRUE(echoed(*sender));  // all of it is in the relay or on its way
    for (int i = 0; i < packets; ++i) {
        auto got = late->peer->read(60s);
        ASSERT_TRUE(got) << "packet " << i << " did not come";
        ASSERT_EQ(got->type, rw::Type::recv);
        auto split = rw::split_peer(got->body);
        ASSERT_TRUE(split);
        EXPECT_EQ(split->first, sender->key.public_id());
        ASSERT_EQ(split->second.size(), 4000u);
        ASSERT_EQ(split->second.substr(0, 8), fmt::format("{:08}", i));
    }
}

TEST(RelayAttack, OutOfDescriptorsTheRelayShedsConnectionsWithoutSpinningAndRecovers) {
    // A soft limit of 48 under a hard one of 96: the relay raises it first.
    RelayProgram relay({"--max-unproved-per-address", "200", "--max-proved-per-address", "200"},
                       {"/usr/bin/prlimit", "--nofile=48:96", "--"});
    auto limits = read_file(fmt::format("/proc/{}/limits", relay.pid()));
    EXPECT_NE(limits.find("Max open files            96                   96"), std::string::npos) << limits;

    std::vector<Proved> members;
    for (int i = 0; i < 200; ++i) {
        auto p = prove_from(relay.port(), fmt::format("127.0.0.{}", 2 + i % 4));
        if (!p) break;
        members.push_back(std::move(*p));
    }
    ASSERT_LT(members.size(), 96u);

    // Connections wait in the backlog while the relay has no descriptor for them.
    std::vector<int> knocking;
    for (int i = 0; i < 50; ++i) knocking.push_back(connect_from("127.0.0.6", relay.port(), true));
    double cpu_before = cpu_seconds(relay.pid());
    auto wall_before = clock_type::now();
    std::this_thread::sleep_for(2s);
    double cpu = cpu_seconds(relay.pid()) - cpu_before;
    double wall = std::chrono::duration<double>(clock_type::now() - wall_before).count();
    EXPECT_LT(cpu, wall / 2) << "the accept loop spins while out of descriptors";
    for (int fd : knocking) ::close(fd);

    members.resize(members.size() / 2);
    std::optional<Proved> newcomer;
    for (auto until = clock_type::now() + 60s; !newcomer && clock_type::now() < until;) {
        newcomer = prove_from(relay.port(), "127.0.0.7");
    }
    EXPECT_TRUE(newcomer);
}

}  // namespace
}  // namespace vesk::relay
