// Hostile tunnel clients against a real veskd through a relay on loopback:
// what a peer that has not authenticated may cost the daemon.
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/server/limits.hpp"
#include "daemon/testing/ws_client.hpp"
#include "tunnel/endpoint.hpp"
#include "tunnel/pump.hpp"
#include "tunnel/tests/relay_fixture.hpp"
#include "util/testing/slow_builds.hpp"
#include "wire/client_message.hpp"
#include "wire/server_message.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/requests/cluster.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::daemon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tunnel::Task;

constexpr const char* token = "tunnel-attack-token";

// A daemon whose tunnel is on, with a pre-authentication deadline long
// enough that only the bounds under test end a connection.
struct TunnelDaemon {
    tunnel::testing::LoopbackRelay relay;
    std::optional<testing::Veskd> veskd;
    std::string endpoint_id;

    explicit TunnelDaemon(const std::string& limits = "") {
        relay.start();
        veskd.emplace(token, fmt::format("[tunnel]\nenabled = true\nrelay_url = \"{}\"\nrelay_ca = \"{}\"\ndirect_path = false\n"
                                         "[limits]\nunauthenticated_timeout_ms = 600000\n{}",
                                         relay.url(), relay.cert.cert.string(), limits));
        testing::WsClient c(veskd->port());
        EXPECT_TRUE(c.sign_in(token));
        c.send(wire::req::GetClusterConfig{});
        auto config = c.await_body<wire::msg::ClusterConfig>();
        if (config && config->tunnel_endpoint_id) endpoint_id = *config->tunnel_endpoint_id;
        EXPECT_EQ(endpoint_id.size(), 64u);
    }
};

// The test's side: an endpoint of its own that dials the daemon; every call
// runs to its end on this thread.
struct Dialer {
    asio::io_context io;
    std::shared_ptr<tunnel::Endpoint> ep;
    tunnel::RelayAddress relay;
    tunnel::EndpointId daemon;

    explicit Dialer(TunnelDaemon& d, tunnel::SecretKey key = tunnel::SecretKey::generate()) {
        tunnel::EndpointOptions o;
        o.key = std::move(key);
        o.relay_url = d.relay.url();
        o.direct_path = false;
        o.udp_bind = "127.0.0.1";
        o.relay_ca = d.relay.cert.cert;
        auto bound = tunnel::Endpoint::bind(io.get_executor(), std::move(o));
        EXPECT_TRUE(bound) << bound.error().report();
        if (bound) ep = *bound;
        relay = *tunnel::parse_relay_url(d.relay.url());
        daemon = *tunnel::parse_endpoint_id(d.endpoint_id);
    }
    ~Dialer() {
        if (ep) ep->close();
        io.run_for(100ms);
    }

    template <class T>
    T run(Task<T> task) {
        std::optional<T> out;
        asio::co_spawn(io, [&]() -> Task<void> { out.emplace(co_await std::move(task)); }, asio::detached);
        while (!out && io.run_one()) {
        }
        return std::move(*out);
    }

    std::shared_ptr<tunnel::QuicConnection> connect() {
        auto c = run(ep->connect(daemon, relay));
        EXPECT_TRUE(c) << c.error().report();
        return c ? *c : nullptr;
    }

    // Bytes from the stream until it ends (true) or a minute passes (false);
    // the minute only ends a failing test.
    bool ends(tunnel::StreamHalves& halves) {
        constexpr auto limit = std::chrono::seconds(60);
        // Shared with the read, which may outlast this call.
        struct State {
            bool timed_out = false;
            std::optional<bool> ended;
        };
        auto state = std::make_shared<State>();
        asio::steady_timer give_up(io, vesk::testing::for_this_build(limit));
        give_up.async_wait([state](boost::system::error_code ec) { state->timed_out = !ec; });
        auto task = [](std::shared_ptr<tunnel::StreamReader> r, std::shared_ptr<State> st) -> Task<void> {
            char buf[4096];
            while (!st->timed_out) {
                auto n = co_await r->read_some(std::span<char>(buf, sizeof buf));
                if (std::holds_alternative<tunnel::IoError>(n) || std::get<std::size_t>(n) == 0) {
                    st->ended = true;
                    co_return;
                }
            }
        };
        asio::co_spawn(io, task(halves.reader, state), asio::detached);
        while (!state->ended && !state->timed_out && io.run_one()) {
        }
        give_up.cancel();
        return state->ended.value_or(false);
    }

    // A new connection's stream that has sent `auth` with `with`; none when
    // that failed.
    std::unique_ptr<tunnel::TunnelSocket> send_auth(const std::string& with) {
        auto conn = connect();
        if (!conn) return nullptr;
        return send_auth(*conn, with);
    }
    // The same on a connection already made.
    std::unique_ptr<tunnel::TunnelSocket> send_auth(tunnel::QuicConnection& conn, const std::string& with) {
        auto halves = run(conn.open_stream());
        if (!halves) return nullptr;
        auto socket = tunnel::spawn_tunnel_pump(io.get_executor(), halves->reader, halves->writer);
        tunnel::TunnelMessage auth{tunnel::TunnelMessage::Kind::text, wire::serialize_client_message(wire::req::cli_auth(with))};
        if (std::holds_alternative<tunnel::IoError>(run(socket->send(auth)))) return nullptr;
        return socket;
    }
    // The next text from the daemon (empty when the stream ended).
    std::string answer(tunnel::TunnelSocket& socket) {
        auto item = run(socket.next());
        auto* m = item ? std::get_if<tunnel::TunnelMessage>(&*item) : nullptr;
        return m ? m->data : std::string();
    }

    // Whether the daemon ended `conn`: opening a stream on it fails, the
    // stream refuses a write, or the stream ends. The daemon may end it at
    // any of these steps: it counts a connection only once its half of the
    // handshake is done, which is after `connect` has returned here.
    bool cut_off(tunnel::QuicConnection& conn) {
        auto halves = run(conn.open_stream());
        if (!halves) return true;
        if (!sends(*halves, std::string(1, '\0'))) return true;
        return ends(*halves);
    }

    // Whether the stream took all of `bytes`.
    bool sends(tunnel::StreamHalves& halves, std::string bytes) {
        auto task = [](tunnel::StreamWriter& w, std::string data) -> Task<bool> {
            std::span<const char> rest(data.data(), data.size());
            while (!rest.empty()) {
                auto n = co_await w.write_some(rest);
                if (std::holds_alternative<tunnel::IoError>(n)) co_return false;
                rest = rest.subspan(std::get<std::size_t>(n));
            }
            co_return true;
        };
        return run(task(*halves.writer, std::move(bytes)));
    }
    void write(tunnel::StreamHalves& halves, std::string bytes) { EXPECT_TRUE(sends(halves, std::move(bytes))); }
};

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text_header(std::uint32_t length) {
    std::string h(1, '\0');
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    return h;
}

// Before the daemon lets it in, a stream may send what a WebSocket client may
// (64 KiB): a frame announced past that is refused at its header, and the
// stream ends although the daemon's deadline is far off. A client with the
// token still gets in afterwards.
TEST(TunnelAttack, AStreamIsBoundedBeforeAuthentication) {
    TunnelDaemon d;
    Dialer dialer(d);
    auto conn = dialer.connect();
    ASSERT_TRUE(conn);
    auto halves = dialer.run(conn->open_stream());
    ASSERT_TRUE(halves);
    dialer.write(*halves, text_header(1024 * 1024) + std::string(128 * 1024, 'x'));
    EXPECT_TRUE(dialer.ends(*halves));

    auto socket = dialer.send_auth(token);
    ASSERT_TRUE(socket);
    auto answer = dialer.answer(*socket);
    EXPECT_NE(answer.find(R"("success":true)"), std::string::npos) << answer;
    // Past auth the bound is lifted: a request larger than it is answered.
    tunnel::TunnelMessage big{tunnel::TunnelMessage::Kind::text,
                              fmt::format(R"({{"type":"list_directory","path":"/{}"}})", std::string(200 * 1024, 'p'))};
    auto sent = dialer.run(socket->send(big));
    EXPECT_FALSE(std::holds_alternative<tunnel::IoError>(sent));
    auto listed = dialer.run(socket->next());
    ASSERT_TRUE(listed);
    auto* reply = std::get_if<tunnel::TunnelMessage>(&*listed);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->kind, tunnel::TunnelMessage::Kind::text);
    EXPECT_NE(reply->data.find("\"type\":"), std::string::npos) << reply->data.substr(0, 200);
}

// Connections of one endpoint id that wait without authenticating are
// capped (at the per-address cap): the next one ends the oldest, even one
// that never opened a stream, and leaves the newest in place: once the
// oldest is gone, the newest is still there to be let in.
TEST(TunnelAttack, WaitingConnectionsOfOneIdAreCapped) {
    TunnelDaemon d("max_unauthenticated_per_address = 4\n");
    Dialer dialer(d);
    std::vector<std::shared_ptr<tunnel::QuicConnection>> conns;
    for (int i = 0; i < 5; ++i) {
        conns.push_back(dialer.connect());
        ASSERT_TRUE(conns.back());
    }
    EXPECT_TRUE(dialer.cut_off(*conns.front()));
    auto newest = dialer.send_auth(*conns.back(), token);
    ASSERT_TRUE(newest) << "the newest connection was ended";
    auto answer = dialer.answer(*newest);
    EXPECT_NE(answer.find(R"("success":true)"), std::string::npos) << "the newest connection was ended: " << answer;
}

// Tunnel clients are a group of their own, named as tunnel peers: guesses
// through the tunnel leave the places of the local clients (all 127.0.0.1)
// alone, and the log names the endpoint.
TEST(TunnelAttack, TunnelPeersAreAGroupOfTheirOwnNamedInTheLog) {
    TunnelDaemon d("max_unauthenticated_per_address = 2\n");
    Dialer dialer(d);
    // Three failures, checked or refused before their turn: the group's
    // next turn is a second and more away.
    for (int i = 0; i < 3; ++i) {
        auto guess = dialer.send_auth("not-the-token");
        ASSERT_TRUE(guess);
        auto answer = dialer.answer(*guess);
        EXPECT_TRUE(answer.find("invalid token") != std::string::npos ||
                    answer.find("too many failed authentication attempts") != std::string::npos)
            << answer;
    }
    std::vector<std::unique_ptr<tunnel::TunnelSocket>> guesses;
    for (int i = 0; i < 2; ++i) {
        guesses.push_back(dialer.send_auth("still-not-it"));
        ASSERT_TRUE(guesses.back());
    }
    // Time for the bridges to hand the guesses over.
    dialer.io.run_for(200ms);
    testing::WsClient local(d.veskd->port());
    ASSERT_TRUE(local.connected()) << "a local client was turned away";
    EXPECT_TRUE(local.sign_in(token));

    d.veskd->stop();
    auto log = read_text(d.veskd->log_path());
    EXPECT_NE(log.find("authentication failed from tunnel:" + dialer.ep->id().to_text()), std::string::npos) << log;
    EXPECT_EQ(log.find("authentication failed from 127.0.0.1"), std::string::npos) << log;
    // Connections that never authenticate write no line of their own.
    EXPECT_EQ(log.find("tunnel: connection from endpoint"), std::string::npos) << log;
}

// Established TCP connections whose local end is `port` (the daemon's side of
// its clients' connections), from the kernel's tables of this namespace.
std::size_t established_on(std::uint16_t port) {
    std::size_t n = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            auto colon = local.rfind(':');
            if (colon == std::string::npos || state != "01") continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) ++n;
        }
    }
    return n;
}

// A tunnel client is served in the daemon's own process: signed-in tunnel
// clients hold no connection of the daemon's port, as they would if their
// streams were bridged to it.
TEST(TunnelAttack, TunnelClientsTakeNoConnectionOfTheDaemonsPort) {
    TunnelDaemon d;
    Dialer dialer(d);
    auto before = established_on(d.veskd->port());
    std::vector<std::unique_ptr<tunnel::TunnelSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(dialer.send_auth(token));
        ASSERT_TRUE(clients.back());
        auto answer = dialer.answer(*clients.back());
        ASSERT_NE(answer.find(R"("success":true)"), std::string::npos) << answer;
    }
    // At most as many: the fixture's own client may still be going away.
    EXPECT_LE(established_on(d.veskd->port()), before);
}

// Past authentication a tunnel client meets the limits by type as any
// client: a request over its type's bound is dropped with its reason, and
// the stream goes on, its answers in the order of its requests.
// A stream that has sent the token and been let in; none (a failure
// recorded) otherwise.
std::unique_ptr<tunnel::TunnelSocket> signed_in(Dialer& dialer) {
    auto socket = dialer.send_auth(token);
    EXPECT_TRUE(socket);
    if (!socket) return nullptr;
    auto answer = dialer.answer(*socket);
    EXPECT_NE(answer.find(R"("success":true)"), std::string::npos) << answer;
    return answer.find(R"("success":true)") == std::string::npos ? nullptr : std::move(socket);
}

TEST(TunnelAttack, AnOversizedRequestIsDroppedAndTheStreamGoesOn) {
    TunnelDaemon d;
    Dialer dialer(d);
    auto socket = signed_in(dialer);
    ASSERT_TRUE(socket);
    tunnel::TunnelMessage big{tunnel::TunnelMessage::Kind::text,
                              wire::serialize_client_message(wire::req::RenameSession{
                                  Uuid::random_v4(), std::string(max_request_bytes + 1, 'n')})};
    tunnel::TunnelMessage keepalive{tunnel::TunnelMessage::Kind::text,
                                    wire::serialize_client_message(wire::ClientMessage(wire::RequestKind::Keepalive))};
    ASSERT_FALSE(std::holds_alternative<tunnel::IoError>(dialer.run(socket->send(big))));
    ASSERT_FALSE(std::holds_alternative<tunnel::IoError>(dialer.run(socket->send(keepalive))));
    auto refused = dialer.answer(*socket);
    EXPECT_NE(refused.find(fmt::format("request `rename_session` dropped: it is larger than {} bytes", max_request_bytes)),
              std::string::npos)
        << refused.substr(0, 300);
    auto acked = wire::parse_server_message(dialer.answer(*socket));
    ASSERT_TRUE(acked);
    EXPECT_EQ(acked->kind(), wire::ServerKind::KeepaliveAck);
}

// Answers go out from the handler's thread while the connection's writer
// waits with nothing queued, and through the writer otherwise. Requests sent
// in a burst, of two kinds in turn, have their answers in the same turn.
TEST(TunnelAnswers, ABurstOfRequestsIsAnsweredInItsOrder) {
    TunnelDaemon d;
    Dialer dialer(d);
    auto socket = signed_in(dialer);
    ASSERT_TRUE(socket);
    constexpr int requests = 300;
    auto burst = [](tunnel::TunnelSocket& s) -> Task<bool> {
        for (int i = 0; i < requests; ++i) {
            auto kind = i % 2 == 0 ? wire::RequestKind::Keepalive : wire::RequestKind::ListSessions;
            tunnel::TunnelMessage m{tunnel::TunnelMessage::Kind::text, wire::serialize_client_message(wire::ClientMessage(kind))};
            if (std::holds_alternative<tunnel::IoError>(co_await s.send(m))) co_return false;
        }
        co_return true;
    };
    ASSERT_TRUE(dialer.run(burst(*socket)));
    std::vector<wire::ServerKind> kinds;
    while (kinds.size() < static_cast<std::size_t>(requests)) {
        auto text = dialer.answer(*socket);
        ASSERT_FALSE(text.empty()) << "the stream ended after " << kinds.size() << " answers";
        auto m = wire::parse_server_message(text);
        ASSERT_TRUE(m);
        if (m->kind() == wire::ServerKind::KeepaliveAck || m->kind() == wire::ServerKind::SessionList) {
            kinds.push_back(m->kind());
        }
    }
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        auto expected = i % 2 == 0 ? wire::ServerKind::KeepaliveAck : wire::ServerKind::SessionList;
        ASSERT_EQ(kinds[i], expected) << "answer " << i;
    }
}

}  // namespace
}  // namespace vesk::daemon
