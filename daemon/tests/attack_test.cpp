// veskd under attack: silent and slow connections, descriptor exhaustion,
// oversized requests, guessed tokens and clients that let output pile up.
// Each case drives a real daemon over loopback; attackers connect from other
// loopback addresses (127.0.0.2 and up) so that per-address limits show.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/server/limits.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/testing/raw_peers.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/core.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/requests/projects.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::daemon {
namespace {

using vesk::testing::connect_from;
using vesk::testing::cpu_seconds;

namespace m = wire::msg;
namespace rq = wire::req;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using namespace std::chrono_literals;
using K = wire::ServerKind;
using clock_type = std::chrono::steady_clock;

constexpr const char* token = "attack-test-token";

// Whether the peer has closed `fd` (end of stream or reset) within `timeout`.
// Bytes it sent first are skipped.
bool closed_by_peer(int fd, std::chrono::milliseconds timeout) {
    auto deadline = clock_type::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
        if (left <= 0ms) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
}

// Idle connections from a few addresses, each opened again as soon as the
// daemon closes it, until the value goes away.
class IdleFlood {
public:
    IdleFlood(std::uint16_t port, std::vector<std::string> sources, std::size_t per_source)
        : port_(port), sources_(std::move(sources)), per_source_(per_source), thread_([this] { run(); }) {}
    ~IdleFlood() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    std::size_t reopened() const { return reopened_; }

private:
    void run() {
        for (const auto& s : sources_) {
            for (std::size_t i = 0; i < per_source_; ++i) {
                fds_.push_back(-1);
                fd_sources_.push_back(s);
            }
        }
        while (!stop_) {
            for (std::size_t i = 0; i < fds_.size() && !stop_; ++i) {
                if (fds_[i] >= 0) {
                    pollfd p{fds_[i], POLLIN, 0};
                    if (::poll(&p, 1, 0) <= 0) continue;
                    ::close(fds_[i]);
                    ++reopened_;
                }
                fds_[i] = connect_from(fd_sources_[i], port_, true);
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    std::uint16_t port_;
    std::vector<std::string> sources_;
    std::size_t per_source_;
    std::vector<int> fds_;
    std::vector<std::string> fd_sources_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> reopened_{0};
    std::thread thread_;
};

std::vector<std::string> attacker_addresses(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(fmt::format("127.0.0.{}", 2 + i));
    return out;
}

// A client that keeps trying until it is in (a connection may be shed
// while the daemon is short of descriptors); false when `budget` ran out.
bool authenticates_within(std::uint16_t port, std::chrono::seconds budget) {
    auto deadline = clock_type::now() + budget;
    while (clock_type::now() < deadline) {
        testing::WsClient c(port, {.handshake_timeout = 5s});
        if (c.connected()) {
            auto r = c.authenticate(token);
            if (r && r->success) return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t count_of(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Deadlines are short here so that the cases run quickly; every wait for a
// close has a wide margin on top.
constexpr int test_deadline_ms = 1500;

std::string limits(std::size_t per_address, std::size_t total = 100000) {
    return fmt::format("[limits]\nunauthenticated_timeout_ms = {}\nmax_unauthenticated = {}\n"
                       "max_unauthenticated_per_address = {}\n",
                       test_deadline_ms, total, per_address);
}

std::string tls_config(const vesk::testing::TempDir& dir) {
    testing::write_test_certificate(dir / "cert.pem", dir / "key.pem");
    return fmt::format("tls_cert = \"{}\"\ntls_key = \"{}\"\n", (dir / "cert.pem").string(), (dir / "key.pem").string());
}

TEST(AttackTest, EveryPhaseBeforeAuthenticationHasADeadline) {
    vesk::testing::TempDir dir;
    testing::Veskd tls(token, tls_config(dir) + limits(1000));
    testing::Veskd plain(token, limits(1000));

    struct Case {
        const char* phase;
        std::function<int()> open;  // a descriptor to watch; the helpers it needs stay alive inside
    };
    asio::io_context io;
    ssl::context client_tls(ssl::context::tls_client);
    client_tls.set_verify_mode(ssl::verify_none);
    std::vector<std::unique_ptr<beast::ssl_stream<asio::ip::tcp::socket>>> handshaken;
    std::vector<std::unique_ptr<testing::WsClient>> upgraded;
    std::vector<int> raw;  // closed at the end
    auto keep = [&](int fd) {
        raw.push_back(fd);
        return fd;
    };
    const Case cases[] = {
        {"TLS port, nothing sent (the sniff)", [&] { return keep(connect_from("127.0.0.2", tls.port())); }},
        {"TLS port, handshake done, no request",
         [&] {
             auto s = std::make_unique<beast::ssl_stream<asio::ip::tcp::socket>>(io, client_tls);
             s->next_layer().connect({asio::ip::make_address("127.0.0.1"), tls.port()});
             s->handshake(ssl::stream_base::client);
             int fd = s->next_layer().native_handle();
             handshaken.push_back(std::move(s));
             return fd;
         }},
        {"plain port, nothing sent", [&] { return keep(connect_from("127.0.0.2", plain.port())); }},
        {"plain port, half a request",
         [&] {
             int fd = keep(connect_from("127.0.0.2", plain.port()));
             std::string part = "GET /ws HTTP/1.1\r\nHost: x\r\n";
             ::send(fd, part.data(), part.size(), 0);
             return fd;
         }},
        {"plain port, upgraded, no auth",
         [&] {
             upgraded.push_back(std::make_unique<testing::WsClient>(plain.port()));
             return -1;  // watched through the client below
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        auto opened = clock_type::now();
        int fd = c.open();
        if (fd < 0) {
            ASSERT_TRUE(upgraded.back()->connected());
            EXPECT_FALSE(upgraded.back()->next(60s));
            EXPECT_LT(clock_type::now() - opened, 55s);
        } else {
            EXPECT_TRUE(closed_by_peer(fd, 60s));
        }
        // Closed by the deadline, not at once.
        EXPECT_GE(clock_type::now() - opened, std::chrono::milliseconds(test_deadline_ms) - 200ms);
    }
    for (int fd : raw) ::close(fd);

    // Many silent sockets on the TLS port all go.
    std::vector<int> silent;
    for (int i = 0; i < 200; ++i) silent.push_back(connect_from(attacker_addresses(4)[i % 4], tls.port()));
    for (int fd : silent) {
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(closed_by_peer(fd, 60s));
        ::close(fd);
    }
}

TEST(AttackTest, ANewClientGetsInWhileAttackersHoldMoreSocketsThanTheDaemonMayOpen) {
    // The daemon may open 128 descriptors; attackers keep 240 connections
    // going from four addresses, opening each again when it is cut.
    testing::Veskd veskd(token, limits(8), {}, {"/usr/bin/prlimit", "--nofile=128"});
    {
        IdleFlood flood(veskd.port(), attacker_addresses(4), 60);
        while (flood.reopened() < 50) std::this_thread::sleep_for(50ms);  // the caps and the deadline are at work
        EXPECT_TRUE(authenticates_within(veskd.port(), 60s));
    }

    // Authenticated clients use up the descriptors: the daemon sheds new
    // connections instead of spinning, and lets clients in again once
    // descriptors are free.
    std::vector<std::unique_ptr<testing::WsClient>> members;
    for (int i = 0; i < 200; ++i) {
        auto c = std::make_unique<testing::WsClient>(veskd.port(), testing::WsClientOptions{.handshake_timeout = 10s});
        auto r = c->connected() ? c->authenticate(token) : std::nullopt;
        if (!r || !r->success) break;
        members.push_back(std::move(c));
    }
    ASSERT_LT(members.size(), 128u);
    {
        IdleFlood knocking(veskd.port(), attacker_addresses(1), 4);
        double cpu_before = cpu_seconds(veskd.pid());
        auto wall_before = clock_type::now();
        std::this_thread::sleep_for(2s);
        double cpu = cpu_seconds(veskd.pid()) - cpu_before;
        double wall = std::chrono::duration<double>(clock_type::now() - wall_before).count();
        EXPECT_LT(cpu, wall / 2) << "the accept loop spins while out of descriptors";
    }
    members.resize(members.size() / 2);
    EXPECT_TRUE(authenticates_within(veskd.port(), 60s));
}

TEST(AttackTest, OversizedRequestsAreRefusedByTheirTypeAndTheConnectionStays) {
    testing::Veskd veskd(token);
    testing::WsClient c(veskd.port());
    ASSERT_TRUE(c.sign_in(token));
    const std::string big_name(max_request_bytes + 1, 'n');

    c.send(rq::RenameSession{Uuid::random_v4(), big_name});
    auto refused = c.await(K::Error, 30s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->get<m::Error>()->message,
              fmt::format("request `rename_session` dropped: it is larger than {} bytes", max_request_bytes));

    // A request that does not name its type first gets the general bound.
    c.send_raw(R"({"name":")" + big_name + R"(","type":"rename_session"})");
    refused = c.await(K::Error, 30s);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->get<m::Error>()->message.find("does not begin with its type"), std::string::npos);

    // File bodies have a bound of their own.
    wire::Bytes body{std::vector<std::uint8_t>(3 * 1024 * 1024, 0x41)};
    c.send(rq::SaveSessionFile{Uuid::random_v4(), "r1", "big.bin", body});
    auto reply = c.next(30s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data.find("dropped"), std::string::npos) << reply->data.substr(0, 200);

    c.send(wire::ClientMessage(wire::RequestKind::Keepalive));
    EXPECT_TRUE(c.await(K::KeepaliveAck));
    c.send(wire::ClientMessage(wire::RequestKind::ListSessions));
    EXPECT_TRUE(c.await(K::SessionList));
}

TEST(AttackTest, EachConnectionIsAnsweredInOrderWhileAnotherSendsAHugeRequest) {
    testing::Veskd veskd(token);
    testing::WsClient heavy(veskd.port());
    testing::WsClient light(veskd.port());
    ASSERT_TRUE(heavy.sign_in(token));
    ASSERT_TRUE(light.sign_in(token));

    // Answered where it is handled (no worker of its own), so its answer comes before the next.
    rq::SaveSessionFile upload{Uuid::random_v4(), "u1", "big.bin",
                               wire::Bytes{std::vector<std::uint8_t>(12 * 1024 * 1024, 0x5a)}};
    std::thread sender([&] {
        heavy.send(upload);
        heavy.send(wire::ClientMessage(wire::RequestKind::Keepalive));
    });
    constexpr int rounds = 200;
    for (int i = 0; i < rounds; ++i) {
        light.send(wire::ClientMessage(i % 2 ? wire::RequestKind::Keepalive : wire::RequestKind::ListSessions));
    }
    for (int i = 0; i < rounds; ++i) {
        auto f = light.next(30s);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->kind(), i % 2 ? K::KeepaliveAck : K::SessionList) << i;
    }
    sender.join();
    // The upload's answer (whatever it says), then the keepalive's.
    auto first = heavy.next(60s);
    ASSERT_TRUE(first);
    EXPECT_NE(first->kind(), K::KeepaliveAck) << first->data;
    auto second = heavy.next(30s);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind(), K::KeepaliveAck);
}

// Guesses one after another from one address: after a failure its next
// token is checked only at its turn; one before it is refused unchecked,
// answered at once and closed, so it holds no place while it would wait.
TEST(AttackTest, FailedAuthenticationIsSlowedPerAddressAndLoggedOncePerInterval) {
    testing::Veskd veskd(token);
    constexpr std::string_view early_text = "too many failed authentication attempts: try again in ";
    auto guess_once = [&](int i) {
        testing::WsClient guess(veskd.port(), {.source_address = "127.0.0.2"});
        EXPECT_TRUE(guess.connected());
        guess.send(rq::cli_auth(fmt::format("guess-{}", i)));
        auto answer = guess.next(60s);
        auto message = answer ? answer->message() : std::nullopt;
        auto r = message ? message->get<m::AuthResult>() : nullptr;
        EXPECT_TRUE(r) << i;
        EXPECT_FALSE(guess.next(60s)) << "the daemon kept a refused guess open";
        if (!r) return std::string();
        EXPECT_FALSE(r->success);
        return r->message.value_or("");
    };
    int checked = 0, early = 0;
    std::string last_early;
    for (int i = 0; i < 6; ++i) {
        auto text = guess_once(i);
        if (text == "invalid token") {
            ++checked;
        } else {
            EXPECT_TRUE(text.starts_with(early_text)) << text;
            last_early = text;
            ++early;
        }
    }
    EXPECT_GE(checked, 1);
    ASSERT_GE(early, 1) << "every guess was checked";

    // Once its turn has come the address's token is checked again.
    auto seconds = std::stoi(last_early.substr(early_text.size()));
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    EXPECT_EQ(guess_once(6), "invalid token");

    // Another address is not held up, and the right token still gets in.
    testing::WsClient own(veskd.port());
    auto r = own.authenticate(token);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success);

    veskd.stop();
    auto log = read_file(veskd.log_path());
    EXPECT_EQ(count_of(log, "authentication failed from 127.0.0.2"), 1u) << log;
}

// Connections that come and go without authenticating write nothing at the
// log's level (info): a stream of them cannot rotate the log away. One that
// authenticates is still logged with its address.
TEST(AttackTest, ConnectionsThatNeverAuthenticateLeaveTheLogAlone) {
    testing::Veskd veskd(token);
    for (int i = 0; i < 20; ++i) {
        testing::WsClient c(veskd.port(), {.source_address = "127.0.0.5"});
        ASSERT_TRUE(c.connected());
    }
    {
        testing::WsClient owner(veskd.port(), {.source_address = "127.0.0.6"});
        ASSERT_TRUE(owner.sign_in(token));
    }
    veskd.stop();
    auto log = read_file(veskd.log_path());
    EXPECT_EQ(count_of(log, "127.0.0.5"), 0u) << log;
    EXPECT_GE(count_of(log, "127.0.0.6"), 1u) << log;
}

TEST(AttackTest, TheLogIsRotatedBySize) {
    testing::Veskd veskd(token, "[limits]\nlog_max_bytes = 4096\n");
    auto rotated = veskd.log_path().parent_path() / "veskd.1.log";
    // Each connection logs a few lines; how soon they reach the file depends
    // on the machine's load, so connect until the first rotation shows.
    for (int i = 0; i < 2000 && !std::filesystem::exists(rotated); ++i) {
        testing::WsClient c(veskd.port());
        ASSERT_TRUE(c.sign_in(token));
    }
    veskd.stop();
    ASSERT_TRUE(std::filesystem::exists(rotated));
    EXPECT_LE(std::filesystem::file_size(veskd.log_path()), 4096u);
    EXPECT_LE(std::filesystem::file_size(rotated), 4096u);
}

TEST(AttackTest, TheUpgradeNamesVeskdAsTheServer) {
    testing::Veskd veskd(token);
    testing::WsClient c(veskd.port());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.response_headers().at("Server"), "veskd");
}

TEST(AttackTest, AnAuthWithAMissingOrWrongFieldIsRefusedNamingIt) {
    testing::Veskd veskd(token);
    struct Case {
        std::string auth;
        std::string named;
    };
    const Case cases[] = {
        {fmt::format(R"({{"type":"auth","token":"{}","client_name":null,"client_kind":null}})", token),
         "`prefer_leader`"},
        {R"({"type":"auth","client_name":null,"prefer_leader":false,"client_kind":null})", "`token`"},
        {R"({"type":"auth","token":5,"client_name":null,"prefer_leader":false,"client_kind":null})", "integer `5`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.auth);
        testing::WsClient client(veskd.port());
        client.send_raw(c.auth);
        auto f = client.next(30s);
        ASSERT_TRUE(f);
        auto message = f->message();
        ASSERT_TRUE(message);
        auto r = message->get<m::AuthResult>();
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->success);
        ASSERT_TRUE(r->message) << f->data;
        EXPECT_NE(r->message->find("invalid auth"), std::string::npos) << *r->message;
        EXPECT_NE(r->message->find(c.named), std::string::npos) << *r->message;
    }
}

TEST(AttackTest, AClientThatLetsRepliesPileUpIsToldBeforeItIsCut) {
    testing::Veskd veskd(token, "default_pty_shell = \"/bin/sh\"\n");
    testing::WsClient c(veskd.port());
    ASSERT_TRUE(c.sign_in(token));
    rq::NewSession create;
    create.working_dir = veskd.home().string();
    create.mode = wire::SessionMode::Pty;
    create.command = "/bin/sh";
    create.arguments = std::vector<std::string>{"-c", "stty -echo; head -c 3000000 /dev/zero | tr '\\0' x; echo; echo END; sleep 600"};
    c.send(create);
    auto created = c.await(K::SessionCreated, 30s);
    ASSERT_TRUE(created);
    auto session = created->get<m::SessionCreated>()->session.id;

    // Wait until the whole output is in the history.
    for (;;) {
        c.send(rq::ExportSession{session});
        auto e = c.await(K::SessionExport, 30s);
        ASSERT_TRUE(e && e->get<m::SessionExport>());
        if (e->get<m::SessionExport>()->content.find("END") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    // 40 exports of 3 MB, none read: far past what may wait for one client.
    for (int i = 0; i < 40; ++i) c.send(rq::ExportSession{session});
    // Read nothing until the daemon gave up on the client.
    auto deadline = clock_type::now() + 120s;
    while (read_file(veskd.log_path()).find("bytes waiting, disconnecting") == std::string::npos &&
           clock_type::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    bool noticed = false;
    while (auto f = c.next(60s)) {
        if (f->data.size() < 1024 && f->kind() == K::ClientNotice) {
            noticed = true;
            auto message = f->message();
            EXPECT_EQ(message->get<m::ClientNotice>()->notice.code, wire::ClientNoticeCode::OutputLagged);
        }
    }
    EXPECT_TRUE(noticed);
}

}  // namespace
}  // namespace vesk::daemon
