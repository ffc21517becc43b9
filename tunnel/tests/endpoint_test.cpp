#include "tunnel/endpoint.hpp"

#include <filesystem>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "tunnel/tests/co_assert.hpp"

#include "tunnel/pump.hpp"
#include "tunnel/relay_wire.hpp"
#include "tunnel/tests/relay_fixture.hpp"

namespace vesk::tunnel {
namespace {

namespace asio = boost::asio;
using K = TunnelMessage::Kind;

struct EndpointFixture : ::testing::Test {
    asio::io_context io;
    testing::LoopbackRelay relay;

    std::vector<std::shared_ptr<Endpoint>> bound;

    void SetUp() override { relay.start(); }
    // An endpoint is closed by its owner; one dropped open with a handshake
    // still under way is kept alive by that connection.
    void TearDown() override {
        for (auto& ep : bound) ep->close();
    }

    EndpointOptions options(bool accept, bool direct = false) {
        EndpointOptions o;
        o.relay_url = relay.url();
        o.accept = accept;
        o.direct_path = direct;
        o.udp_bind = "127.0.0.1";
        o.relay_ca = relay.cert.cert;
        return o;
    }
    std::shared_ptr<Endpoint> bind(EndpointOptions o) {
        auto ep = Endpoint::bind(io.get_executor(), std::move(o));
        EXPECT_TRUE(ep.has_value()) << ep.error().report();
        bound.push_back(*ep);
        return *ep;
    }
    // A listening and a dialing endpoint, each counting the packets it sends.
    std::pair<std::shared_ptr<Endpoint>, std::shared_ptr<Endpoint>> counted_pair(bool direct, std::size_t& server_packets,
                                                                                 std::size_t& client_packets) {
        auto so = options(true, direct);
        so.on_packet_sent = [&server_packets](std::size_t, bool) { ++server_packets; };
        auto co = options(false, direct);
        co.on_packet_sent = [&client_packets](std::size_t, bool) { ++client_packets; };
        auto server = bind(std::move(so));
        return {server, bind(std::move(co))};
    }
    template <class F>
    void run(F body) {
        bool done = false;
        asio::co_spawn(io, [&]() -> Task<void> {
            co_await body();
            done = true;
        }, asio::detached);
        while (!done && io.run_one()) {
        }
        ASSERT_TRUE(done);
    }
};

// Echoes every message of every stream it accepts, until the stream ends.
Task<void> echo_server(std::shared_ptr<Endpoint> ep) {
    for (;;) {
        auto c = co_await ep->accept();
        if (!c) co_return;
        auto conn = *c;
        // The executor first: g++ 12 destroys a lambda made in the same
        // expression as a co_await twice (its captured pointer with it).
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex, [conn]() -> Task<void> {
            auto halves = co_await conn->accept_stream();
            if (!halves) co_return;
            auto inner = co_await asio::this_coro::executor;
            auto socket = spawn_tunnel_pump(inner, halves->reader, halves->writer);
            while (auto item = co_await socket->next()) {
                auto* m = std::get_if<TunnelMessage>(&*item);
                if (!m) break;
                if (m->kind == K::ping || m->kind == K::pong) continue;
                auto sent = co_await socket->send(*m);
                if (std::holds_alternative<IoError>(sent)) break;
            }
        }, asio::detached);
    }
}

Task<std::unique_ptr<TunnelSocket>> dial(std::shared_ptr<Endpoint> ep, EndpointId peer, std::string url) {
    auto relay = parse_relay_url(url);
    EXPECT_TRUE(relay.has_value());
    auto c = co_await ep->connect(peer, *relay);
    EXPECT_TRUE(c.has_value()) << c.error().report();
    if (!c) co_return nullptr;
    auto halves = co_await (*c)->open_stream();
    EXPECT_TRUE(halves.has_value());
    if (!halves) co_return nullptr;
    auto ex = co_await asio::this_coro::executor;
    co_return spawn_tunnel_pump(ex, halves->reader, halves->writer);
}

TEST_F(EndpointFixture, MessagesTravelThroughTheRelayInOrder) {
    auto server = bind(options(true));
    auto client = bind(options(false));
    asio::co_spawn(io, echo_server(server), asio::detached);
    run([&]() -> Task<void> {
        auto socket = co_await dial(client, server->id(), relay.url());
        CO_ASSERT_TRUE(socket);
        // 50 MB in 1 MiB messages, each numbered, echoed back complete and in order.
        constexpr int count = 50;
        // The sender may still be inside its last send when the last echo
        // arrives: the socket must outlive it, so the end waits for it.
        bool sent_all = false;
        asio::steady_timer sender_done(io, asio::steady_timer::time_point::max());
        asio::co_spawn(io, [&]() -> Task<void> {
            for (int i = 0; i < count; ++i) {
                std::string payload(1024 * 1024, static_cast<char>('a' + i % 26));
                payload.replace(0, 8, fmt::format("{:08}", i));
                TunnelMessage msg1{K::binary, std::move(payload)};

                (void)co_await socket->send(msg1);
            }
            sent_all = true;
            sender_done.cancel();
        }, asio::detached);
        for (int i = 0; i < count; ++i) {
            auto item = co_await socket->next();
            if (item && std::holds_alternative<IoError>(*item)) ADD_FAILURE() << std::get<IoError>(*item).message;
            CO_ASSERT_TRUE(item && std::holds_alternative<TunnelMessage>(*item));
            auto& m = std::get<TunnelMessage>(*item);
            CO_ASSERT_EQ(m.data.size(), 1024u * 1024u);
            EXPECT_EQ(m.data.substr(0, 8), fmt::format("{:08}", i));
            EXPECT_EQ(m.data.back(), static_cast<char>('a' + i % 26));
        }
        EXPECT_FALSE(client->direct_to(server->id()));
        if (!sent_all) (void)co_await sender_done.async_wait(asio::as_tuple(asio::use_awaitable));
    });
}

TEST_F(EndpointFixture, TheDirectPathIsTakenWhenBothEndsReachEachOther) {
    auto server = bind(options(true, true));
    auto client = bind(options(false, true));
    asio::co_spawn(io, echo_server(server), asio::detached);
    run([&]() -> Task<void> {
        auto socket = co_await dial(client, server->id(), relay.url());
        CO_ASSERT_TRUE(socket);
        // Messages flow until the probe over UDP has been answered.
        for (int i = 0; !client->direct_to(server->id()); ++i) {
            TunnelMessage msg2{K::text, std::to_string(i)};

            (void)co_await socket->send(msg2);
            auto item = co_await socket->next();
            CO_ASSERT_TRUE(item && std::holds_alternative<TunnelMessage>(*item));
            EXPECT_EQ(std::get<TunnelMessage>(*item).data, std::to_string(i));
        }
        TunnelMessage msg3{K::text, "direct"};

        (void)co_await socket->send(msg3);
        auto item = co_await socket->next();
        CO_ASSERT_TRUE(item && std::holds_alternative<TunnelMessage>(*item));
        EXPECT_EQ(std::get<TunnelMessage>(*item).data, "direct");
    });
}

// A packet fits one UDP datagram on the direct path, and is larger through
// the relay, which carries it over TCP.
TEST_F(EndpointFixture, APacketFitsADatagramOnTheDirectPathAndIsLargerThroughTheRelay) {
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct path" : "through the relay");
        std::size_t largest = 0;
        auto o = options(false, direct);
        o.on_packet_sent = [&](std::size_t bytes, bool went_direct) {
            if (went_direct == direct) largest = std::max(largest, bytes);
        };
        auto server = bind(options(true, direct));
        auto client = bind(std::move(o));
        asio::co_spawn(io, echo_server(server), asio::detached);
        run([&]() -> Task<void> {
            auto socket = co_await dial(client, server->id(), relay.url());
            CO_ASSERT_TRUE(socket);
            for (int i = 0; direct && !client->direct_to(server->id()); ++i) {
                TunnelMessage ping{K::text, std::to_string(i)};
                (void)co_await socket->send(ping);
                (void)co_await socket->next();
            }
            largest = 0;
            TunnelMessage big{K::binary, std::string(1024 * 1024, 'x')};
            (void)co_await socket->send(big);
            auto item = co_await socket->next();
            CO_ASSERT_TRUE(item && std::holds_alternative<TunnelMessage>(*item));
            EXPECT_EQ(std::get<TunnelMessage>(*item).data.size(), 1024u * 1024u);
        });
        if (direct) {
            EXPECT_GT(largest, 1200u);
            EXPECT_LE(largest, 1452u);
        } else {
            EXPECT_GT(largest, 8u * 1024u);
        }
    }
}

// A request's acknowledgement goes with its answer: an exchange of small
// messages costs one packet each way, not a lone acknowledgement beside
// each (which, taking a packet number, made the other end acknowledge at
// once in turn, every exchange).
TEST_F(EndpointFixture, AnAnswerCarriesTheAcknowledgementOfItsRequest) {
    constexpr int exchanges = 200;
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct path" : "through the relay");
        std::size_t server_packets = 0, client_packets = 0;
        auto [server, client] = counted_pair(direct, server_packets, client_packets);
        asio::co_spawn(io, echo_server(server), asio::detached);
        run([&]() -> Task<void> {
            auto socket = co_await dial(client, server->id(), relay.url());
            CO_ASSERT_TRUE(socket);
            auto exchange = [&](int i) -> Task<void> {
                TunnelMessage m{K::text, std::to_string(i)};
                (void)co_await socket->send(m);
                auto item = co_await socket->next();
                CO_ASSERT_TRUE(item && std::holds_alternative<TunnelMessage>(*item));
                EXPECT_EQ(std::get<TunnelMessage>(*item).data, std::to_string(i));
            };
            // Past the handshake's own packets (and onto the direct path).
            for (int i = 0; i < 10 || (direct && !client->direct_to(server->id())); ++i) co_await exchange(i);
            server_packets = client_packets = 0;
            for (int i = 0; i < exchanges; ++i) co_await exchange(i);
        });
        // A lone acknowledgement still goes when an answer is late (a thread
        // put off on a loaded machine), so a few are allowed, not one each.
        EXPECT_LT(server_packets, exchanges * 3 / 2);
        EXPECT_LT(client_packets, exchanges * 3 / 2);
        EXPECT_GE(server_packets, exchanges);
    }
}

// Reads every message of every stream it accepts and never answers.
Task<void> silent_server(std::shared_ptr<Endpoint> ep, int& read) {
    for (;;) {
        auto c = co_await ep->accept();
        if (!c) co_return;
        auto conn = *c;
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex, [conn, &read]() -> Task<void> {
            auto halves = co_await conn->accept_stream();
            if (!halves) co_return;
            auto inner = co_await asio::this_coro::executor;
            auto socket = spawn_tunnel_pump(inner, halves->reader, halves->writer);
            while (auto item = co_await socket->next()) {
                if (!std::holds_alternative<TunnelMessage>(*item)) break;
                ++read;
            }
        }, asio::detached);
    }
}

// An acknowledgement held for an answer that never comes still goes, on its
// own, when its hold is over (the server here reads and never writes): the
// peer is not left to find it lost and send its request again.
TEST_F(EndpointFixture, AHeldAcknowledgementGoesOnItsOwnWhenNoAnswerComes) {
    constexpr int requests = 20;
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct path" : "through the relay");
        std::size_t server_packets = 0, client_packets = 0;
        int read = 0;
        auto [server, client] = counted_pair(direct, server_packets, client_packets);
        asio::co_spawn(io, silent_server(server, read), asio::detached);
        run([&]() -> Task<void> {
            auto socket = co_await dial(client, server->id(), relay.url());
            CO_ASSERT_TRUE(socket);
            asio::steady_timer pause(io);
            auto nap = [&]() -> Task<void> {
                pause.expires_after(std::chrono::milliseconds(1));
                (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            };
            // Each wait gives up only long after any machine would have seen it.
            constexpr int most_naps = 30000;
            for (int n = 0; n < most_naps && direct && !client->direct_to(server->id()); ++n) co_await nap();
            server_packets = client_packets = 0;
            // Each request is the first data since the server last wrote, so
            // its acknowledgement is held: the next is sent once it came.
            for (int i = 0; i < requests; ++i) {
                auto before = server_packets;
                TunnelMessage m{K::text, std::to_string(i)};
                (void)co_await socket->send(m);
                for (int n = 0; n < most_naps && (read <= i || server_packets == before); ++n) co_await nap();
                CO_ASSERT_TRUE(server_packets > before);
            }
        });
        EXPECT_EQ(read, requests);
        // A request sent again (its acknowledgement taken for lost) would
        // make two packets of one; a thread put off on a loaded machine
        // may still cause a few.
        EXPECT_LT(client_packets, requests * 3 / 2);
    }
}

// A connection whose peer falls silent (here the relay between the two is
// gone) ends once its idle timeout passes with nothing heard, and its reader
// is told why: the connection's timer still fires when no packet moves it.
TEST_F(EndpointFixture, AConnectionWhosePeerFallsSilentEndsAtItsIdleTimeout) {
    auto so = options(true);
    so.idle_timeout = std::chrono::milliseconds(1000);
    auto co = options(false);
    co.idle_timeout = std::chrono::milliseconds(1000);
    auto server = bind(std::move(so));
    auto client = bind(std::move(co));
    asio::co_spawn(io, echo_server(server), asio::detached);
    run([&]() -> Task<void> {
        auto socket = co_await dial(client, server->id(), relay.url());
        CO_ASSERT_TRUE(socket);
        TunnelMessage m{K::text, "heard"};
        (void)co_await socket->send(m);
        auto echoed = co_await socket->next();
        CO_ASSERT_TRUE(echoed && std::holds_alternative<TunnelMessage>(*echoed));
        relay.server.reset();
        // Only long after any machine would have seen the timeout: the
        // connection is then ended another way, with another text.
        asio::steady_timer guard(io, std::chrono::seconds(60));
        guard.async_wait([&](boost::system::error_code ec) {
            if (!ec) client->close();
        });
        auto item = co_await socket->next();
        while (item && std::holds_alternative<TunnelMessage>(*item)) item = co_await socket->next();
        guard.cancel();
        CO_ASSERT_TRUE(item.has_value());
        auto* error = std::get_if<IoError>(&*item);
        CO_ASSERT_TRUE(error != nullptr);
        EXPECT_NE(error->message.find("timed out"), std::string::npos) << error->message;
    });
}

// A relay link with nothing to carry sends keepalives, so the relay's idle
// timeout never closes it: the link stays up all along.
TEST_F(EndpointFixture, AnIdleRelayLinkOutlivesTheRelaysIdleTimeout) {
    relay.server.reset();
    relay.idle_timeout = std::chrono::milliseconds(1500);
    relay.start();
    auto o = options(true);
    o.relay_keepalive = std::chrono::milliseconds(100);
    auto server = bind(std::move(o));
    run([&]() -> Task<void> {
        asio::steady_timer pause(io);
        while (!server->relay_ready()) {
            pause.expires_after(std::chrono::milliseconds(10));
            (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        // A closed link is down for at least half a second before it tries
        // again: looked at every 50 ms, a close would be seen.
        auto until = std::chrono::steady_clock::now() + 3 * relay.idle_timeout;
        while (std::chrono::steady_clock::now() < until) {
            pause.expires_after(std::chrono::milliseconds(50));
            (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            CO_ASSERT_TRUE(server->relay_ready());
        }
    });
}

// A TLS connection to the relay, spoken by hand.
class RelayByHand {
public:
    RelayByHand(asio::io_context& io, const testing::LoopbackRelay& relay)
        : relay_(relay), tls_(trusting(relay.cert.cert)), stream(io, tls_) {}

    Task<void> open() {
        asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), relay_.server->port());
        co_await stream.lowest_layer().async_connect(at, asio::use_awaitable);
        co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    }
    Task<relay_wire::Frame> next_frame() {
        for (;;) {
            if (auto f = decoder_.next()) co_return std::get<relay_wire::Frame>(*f);
            auto n = co_await stream.async_read_some(asio::buffer(buf), asio::use_awaitable);
            decoder_.feed(std::string_view(buf, n));
        }
    }

private:
    static asio::ssl::context trusting(const std::filesystem::path& cert) {
        asio::ssl::context tls(asio::ssl::context::tls_client);
        tls.load_verify_file(cert.string());
        tls.set_verify_mode(asio::ssl::verify_peer);
        return tls;
    }
    const testing::LoopbackRelay& relay_;
    asio::ssl::context tls_;
    relay_wire::Decoder decoder_;

public:
    asio::ssl::stream<asio::ip::tcp::socket> stream;
    char buf[4096];
};

// A stranger through the relay: proves a fresh id that says it takes UDP at
// `udp_port` and sends `to` one packet, so the relay tells `to` where the
// stranger's direct path would be.
Task<void> stranger_sends(asio::io_context& io, const testing::LoopbackRelay& relay, EndpointId to,
                          std::uint16_t udp_port) {
    RelayByHand c(io, relay);
    co_await c.open();
    auto challenge = co_await c.next_frame();
    auto key = SecretKey::generate();
    auto sig = key.sign(relay_wire::challenge_message(challenge.body));
    relay_wire::Hello hello{key.public_id(), std::string(reinterpret_cast<const char*>(sig.data()), sig.size()), udp_port};
    auto hello_frame = relay_wire::encode(relay_wire::Type::hello, relay_wire::hello_body(hello));
    co_await asio::async_write(c.stream, asio::buffer(hello_frame), asio::use_awaitable);
    auto welcome = co_await c.next_frame();
    EXPECT_EQ(welcome.type, relay_wire::Type::welcome);
    auto packet = relay_wire::encode_packet(relay_wire::Type::send, to, "x");
    co_await asio::async_write(c.stream, asio::buffer(packet), asio::use_awaitable);
}

// The relay says where a peer takes UDP, and the endpoint probes there:
// only for a peer it is connecting to or connected with. Strangers that
// send it a packet cannot aim its probes at an address of their choosing,
// and its own peer's path is still taken.
TEST_F(EndpointFixture, APeerPathIsTakenOnlyForAPeerWithAConnection) {
    auto server = bind(options(true, true));
    auto client = bind(options(false, true));
    asio::co_spawn(io, echo_server(server), asio::detached);
    asio::ip::udp::socket victim(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    run([&]() -> Task<void> {
        asio::steady_timer pause(io);
        while (!server->relay_ready()) {
            pause.expires_after(std::chrono::milliseconds(10));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        for (int i = 0; i < 8; ++i) co_await stranger_sends(io, relay, server->id(), victim.local_endpoint().port());
        // The real peer's packets reach the server after the strangers'.
        auto socket = co_await dial(client, server->id(), relay.url());
        CO_ASSERT_TRUE(socket);
        for (int i = 0; !client->direct_to(server->id()); ++i) {
            TunnelMessage message{K::text, std::to_string(i)};
            (void)co_await socket->send(message);
            auto item = co_await socket->next();
            CO_ASSERT_TRUE(item && std::holds_alternative<TunnelMessage>(*item));
        }
    });
    victim.non_blocking(true);
    int probes = 0;
    char datagram[2048];
    boost::system::error_code ec;
    for (;;) {
        victim.receive(asio::buffer(datagram), 0, ec);
        if (ec) break;
        ++probes;
    }
    EXPECT_EQ(probes, 0) << "the server probed where strangers said";
}

TEST_F(EndpointFixture, APeerWhoseKeyIsNotTheDialedIdIsRefused) {
    auto impostor = bind(options(true));
    auto dialed = SecretKey::generate().public_id();
    auto o = options(false);
    o.misroute[dialed] = impostor->id();
    auto client = bind(std::move(o));
    asio::co_spawn(io, echo_server(impostor), asio::detached);
    run([&]() -> Task<void> {
        // The impostor must be known to the relay before it is dialed.
        while (!impostor->relay_ready()) co_await asio::post(io, asio::use_awaitable);
        auto at = *parse_relay_url(relay.url());
        auto c = co_await client->connect(dialed, at);
        CO_ASSERT_FALSE(c.has_value());
        EXPECT_NE(c.error().report().find("is not the endpoint id"), std::string::npos) << c.error().report();
    });
}

TEST_F(EndpointFixture, ARelayThatIsDownFailsTheDial) {
    auto port = vesk::testing::free_loopback_port();
    auto o = options(false);
    o.relay_url = fmt::format("https://127.0.0.1:{}", port);
    auto client = bind(std::move(o));
    run([&]() -> Task<void> {
        auto at = *parse_relay_url(fmt::format("https://127.0.0.1:{}", port));
        auto c = co_await client->connect(SecretKey::generate().public_id(), at);
        CO_ASSERT_FALSE(c.has_value());
        EXPECT_NE(c.error().message().find("is unreachable"), std::string::npos) << c.error().report();
    });
}

// A client that claims an id without its key: the relay closes on it, and
// packets sent to that id reach nobody.
TEST_F(EndpointFixture, AForgedIdGetsNothingForwarded) {
    run([&]() -> Task<void> {
        RelayByHand c(io, relay);
        co_await c.open();
        co_await c.next_frame();  // the challenge
        auto victim = SecretKey::generate().public_id();
        relay_wire::Hello hello{victim, std::string(signature_bytes, '\x01'), 0};
        auto frame = relay_wire::encode(relay_wire::Type::hello, relay_wire::hello_body(hello)) +
                     relay_wire::encode_packet(relay_wire::Type::send, victim, "x");
        co_await asio::async_write(c.stream, asio::buffer(frame), asio::use_awaitable);
        auto [ec, n] = co_await c.stream.async_read_some(asio::buffer(c.buf), asio::as_tuple(asio::use_awaitable));
        EXPECT_TRUE(ec) << "the relay answered a forged proof";
    });
}

}  // namespace
}  // namespace vesk::tunnel
