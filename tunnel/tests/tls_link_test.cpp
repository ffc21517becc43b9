// TlsLink, both ends of it over loopback TCP: the relay's server side and an
// endpoint's client side, directly or through a proxy that passes the bytes
// on in small pieces (so the handshake and every record come split across
// many reads), and with a receiver that starts reading only once the
// sender's socket is full.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tunnel/tests/co_assert.hpp"
#include "tunnel/tests/relay_fixture.hpp"
#include "tunnel/tls_link.hpp"

namespace vesk::tunnel {
namespace {

namespace asio = boost::asio;
namespace rw = relay_wire;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// A test's coroutine that throws fails the test where the context runs it.
constexpr auto rethrow = [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
};

// Passes what `from` sends on to `to`, `piece` bytes per write, and the end.
Task<void> pass_in_pieces(tcp::socket& from, tcp::socket& to, std::size_t piece) {
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), use_tuple);
        if (ec) break;
        for (std::size_t at = 0; at < n; at += piece) {
            auto [wec, w] = co_await asio::async_write(to, asio::buffer(buffer.data() + at, std::min(piece, n - at)), use_tuple);
            if (wec) co_return;
        }
    }
    boost::system::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
}

std::string body_of(std::size_t i, std::size_t bytes) {
    auto body = fmt::format("{:08}", i);
    body.resize(bytes, static_cast<char>('a' + i % 26));
    return body;
}

// The relay's certificate, and a context for each side.
struct Contexts {
    vesk::testing::TempDir dir;
    testing::RelayCertificate cert = testing::make_relay_certificate(dir.path());
    asio::ssl::context server{asio::ssl::context::tls_server};
    asio::ssl::context client{asio::ssl::context::tls_client};
    Contexts() {
        server.use_certificate_chain_file(cert.cert.string());
        server.use_private_key_file(cert.key.string(), asio::ssl::context::pem);
        client.load_verify_file(cert.cert.string());
        client.set_verify_mode(asio::ssl::verify_peer);
    }
};

// A server and a client link on loopback, the client through a proxy
// passing on `piece` bytes per write unless it is 0.
struct Ends {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    tcp::acceptor proxy{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    tcp::socket proxy_in{io}, proxy_out{io};
    std::shared_ptr<TlsLink> server = std::make_shared<TlsLink>(tcp::socket(io));
    std::shared_ptr<TlsLink> client = std::make_shared<TlsLink>(tcp::socket(io));

    // Runs both handshakes; true once both are done.
    bool shake_hands(Contexts& contexts, std::size_t piece) {
        auto server_session = MemoryTls::server(contexts.server.native_handle());
        auto client_session = MemoryTls::client(contexts.client.native_handle(), "127.0.0.1");
        if (!server_session || !client_session) return false;
        bool server_up = false, client_up = false;
        asio::co_spawn(io, [&]() -> Task<void> {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            CO_ASSERT_FALSE(ec);
            server->socket() = std::move(socket);
            CO_ASSERT_TRUE(co_await server->handshake(std::move(*server_session)));
            server_up = true;
        }, rethrow);
        if (piece != 0) {
            asio::co_spawn(io, [&, piece]() -> Task<void> {
                auto [ec, socket] = co_await proxy.async_accept(use_tuple);
                CO_ASSERT_FALSE(ec);
                proxy_in = std::move(socket);
                auto [cec] = co_await proxy_out.async_connect(acceptor.local_endpoint(), use_tuple);
                CO_ASSERT_FALSE(cec);
                proxy_in.set_option(tcp::no_delay(true));
                proxy_out.set_option(tcp::no_delay(true));
                asio::co_spawn(io, pass_in_pieces(proxy_in, proxy_out, piece), rethrow);
                asio::co_spawn(io, pass_in_pieces(proxy_out, proxy_in, piece), rethrow);
            }, rethrow);
        }
        asio::co_spawn(io, [&, piece]() -> Task<void> {
            auto [ec] = co_await client->socket().async_connect(piece != 0 ? proxy.local_endpoint() : acceptor.local_endpoint(), use_tuple);
            CO_ASSERT_FALSE(ec);
            CO_ASSERT_TRUE(co_await client->handshake(std::move(*client_session)));
            client_up = true;
        }, rethrow);
        while (!(server_up && client_up) && io.run_one()) {
        }
        // The handshakes' end left the context without work, which stops it.
        io.restart();
        return server_up && client_up;
    }
    // Ends both and runs what is left.
    void finish() {
        client->shut_down();
        client->close();
        server->close();
        io.restart();
        io.run();
    }
};

struct Case {
    const char* name;
    std::size_t piece;  // bytes the proxy passes on per write; 0: no proxy
    std::size_t frames;
    std::size_t frame_bytes;
    bool read_late;  // the client reads only once the server's socket took no more
};

TEST(TlsLink, FramesReachThePeerWholeAndInOrderHoweverTheBytesArrive) {
    Contexts contexts;
    // 512 frames of 64 KiB are more than loopback's socket buffers hold.
    for (const auto& c : std::vector<Case>{
             {"whole reads", 0, 64, 1000, false},
             {"the handshake and every record a byte at a time", 1, 4, 300, false},
             {"pieces of 7 bytes, records across them", 7, 16, 20000, false},
             {"a peer that reads late", 0, 512, 64 * 1024, true},
         }) {
        SCOPED_TRACE(c.name);
        Ends ends;
        ASSERT_TRUE(ends.shake_hands(contexts, c.piece));
        auto& server = ends.server;
        auto& client = ends.client;
        auto& io = ends.io;

        // Every frame is made and sent by its call, none waiting for the
        // reader; a late reader leaves records queued behind the socket.
        for (std::size_t i = 0; i < c.frames; ++i) {
            ASSERT_TRUE(server->send(rw::encode(rw::Type::recv, body_of(i, c.frame_bytes))));
        }
        if (c.read_late) {
            EXPECT_GT(server->queued_bytes(), 0u);
        }

        std::size_t received = 0;
        bool client_done = false, server_heard = false;
        asio::co_spawn(io, [&]() -> Task<void> {
            while (received < c.frames) {
                auto frame = co_await client->read_frame();
                CO_ASSERT_TRUE(frame.has_value());
                CO_ASSERT_EQ(frame->type, rw::Type::recv);
                CO_ASSERT_EQ(frame->body, body_of(received, c.frame_bytes));
                ++received;
            }
            // And the other way.
            CO_ASSERT_TRUE(client->send(rw::encode(rw::Type::keepalive, {})));
            client_done = true;
        }, rethrow);
        asio::co_spawn(io, [&]() -> Task<void> {
            auto frame = co_await server->read_frame();
            CO_ASSERT_TRUE(frame.has_value());
            CO_ASSERT_EQ(frame->type, rw::Type::keepalive);
            server_heard = true;
            // The client going away ends the server's reading, not as a malformed frame.
            frame = co_await server->read_frame();
            CO_ASSERT_FALSE(frame.has_value());
            CO_ASSERT_EQ(server->malformed(), "");
        }, rethrow);
        while (!(client_done && server_heard) && io.run_one()) {
        }
        EXPECT_EQ(received, c.frames);
        ASSERT_TRUE(client_done && server_heard);
        while (server->queued_bytes() != 0 && io.run_one()) {
        }
        EXPECT_EQ(server->queued_bytes(), 0u);
        ends.finish();
    }
}

// A frame the relay's wire does not allow ends the reading, saying why.
TEST(TlsLink, AMalformedFrameEndsTheReadingWithItsReason) {
    Contexts contexts;
    struct Bad {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    for (const auto& b : std::vector<Bad>{
             {"an unknown type", std::string("\x09\x00\x00\x00\x00", 5), "unknown relay frame type 9"},
             {"a body past the limit", std::string("\x05\xff\xff\xff\x7f", 5), "exceeds limit"},
         }) {
        SCOPED_TRACE(b.name);
        Ends ends;
        ASSERT_TRUE(ends.shake_hands(contexts, 0));
        ASSERT_TRUE(ends.server->send(rw::encode(rw::Type::welcome, {}) + b.bytes));
        std::optional<bool> read;
        asio::co_spawn(ends.io, [&]() -> Task<void> {
            auto welcome = co_await ends.client->read_frame();
            CO_ASSERT_TRUE(welcome.has_value());
            read = (co_await ends.client->read_frame()).has_value();
        }, rethrow);
        while (!read && ends.io.run_one()) {
        }
        ASSERT_TRUE(read.has_value());
        EXPECT_FALSE(*read);
        EXPECT_NE(ends.client->malformed().find(b.reason), std::string::npos) << ends.client->malformed();
        ends.finish();
    }
}

}  // namespace
}  // namespace vesk::tunnel
