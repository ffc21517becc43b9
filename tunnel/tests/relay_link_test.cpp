// The relay link's own TLS (MemoryTls) against the real relay, and an
// endpoint's answer written from another thread under its lock.
#include <atomic>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "tunnel/endpoint.hpp"
#include "tunnel/locked_executor.hpp"
#include "tunnel/memory_tls.hpp"
#include "tunnel/pump.hpp"
#include "tunnel/relay_wire.hpp"
#include "tunnel/tests/co_assert.hpp"
#include "tunnel/tests/relay_fixture.hpp"

namespace vesk::tunnel {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using K = TunnelMessage::Kind;

asio::ssl::context trusting(const std::filesystem::path& cert) {
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.load_verify_file(cert.string());
    tls.set_verify_mode(asio::ssl::verify_peer);
    return tls;
}

// Blocking socket I/O for one MemoryTls, a piece of `piece` bytes at most
// per read fed in.
struct PlainLink {
    asio::io_context io;
    tcp::socket socket{io};
    std::unique_ptr<MemoryTls> tls;

    void connect(std::uint16_t port) { socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)); }
    void send_output() {
        std::string out;
        tls->take_output(out);
        if (!out.empty()) asio::write(socket, asio::buffer(out));
    }
    std::string read_some(std::size_t piece) {
        std::string bytes(piece, '\0');
        auto n = socket.read_some(asio::buffer(bytes));
        bytes.resize(n);
        return bytes;
    }
    Status handshake() {
        for (;;) {
            auto step = tls->handshake();
            send_output();
            if (!step) return fail(step.error());
            if (*step == MemoryTls::Step::done) return {};
            tls->feed(read_some(16 * 1024));
        }
    }
};

// The relay's challenge comes in one record; fed to the session a byte at a
// time, it gives nothing until the record is whole, then the frame at once.
TEST(MemoryTls, ARecordSplitAcrossReadsIsReadWholeOnceItsLastByteCame) {
    testing::LoopbackRelay relay;
    relay.start();
    auto context = trusting(relay.cert.cert);
    PlainLink link;
    auto tls = MemoryTls::client(context.native_handle(), "127.0.0.1");
    ASSERT_TRUE(tls.has_value()) << tls.error().report();
    link.tls = std::move(*tls);
    link.connect(relay.server->port());
    ASSERT_TRUE(link.handshake()) << "handshake";

    relay_wire::Decoder decoder;
    std::string plain;
    std::size_t bytes_fed = 0, empty_reads = 0;
    std::optional<relay_wire::Frame> frame;
    while (!frame) {
        // Records that came with the handshake's last read are read first.
        ASSERT_TRUE(link.tls->read(plain));
        if (plain.empty()) {
            ++empty_reads;
            for (char c : link.read_some(1)) {
                link.tls->feed(std::string_view(&c, 1));
                ++bytes_fed;
            }
            continue;
        }
        decoder.feed(plain);
        plain.clear();
        if (auto next = decoder.next()) frame = std::get<relay_wire::Frame>(*next);
    }
    EXPECT_EQ(frame->type, relay_wire::Type::challenge);
    EXPECT_EQ(frame->body.size(), relay_wire::challenge_bytes);
    // Each byte of the record but its last left the session wanting more.
    EXPECT_GT(bytes_fed, relay_wire::challenge_bytes);
    EXPECT_GE(empty_reads, bytes_fed);
}

// The relay's certificate is checked as asio's TLS stream checked it: by
// the trust roots given, and for the host dialed.
TEST(MemoryTls, ARelayNotTrustedOrNotTheHostDialedIsRefused) {
    testing::LoopbackRelay relay;
    relay.start();
    vesk::testing::TempDir other_dir;
    auto other = testing::make_relay_certificate(other_dir.path());
    struct Case {
        const char* name;
        std::filesystem::path trusted;
        std::string host;
        bool refused;
    };
    for (const auto& c : std::vector<Case>{
             {"its own certificate, its address", relay.cert.cert, "127.0.0.1", false},
             {"another certificate trusted", other.cert, "127.0.0.1", true},
             {"a host its certificate does not name", relay.cert.cert, "127.0.0.2", true},
         }) {
        SCOPED_TRACE(c.name);
        auto context = trusting(c.trusted);
        PlainLink link;
        auto tls = MemoryTls::client(context.native_handle(), c.host);
        ASSERT_TRUE(tls.has_value()) << tls.error().report();
        link.tls = std::move(*tls);
        link.connect(relay.server->port());
        auto shaken = link.handshake();
        EXPECT_EQ(!shaken, c.refused);
        if (!shaken) {
            EXPECT_NE(shaken.error().message().find("certificate verify failed"), std::string::npos) << shaken.error().report();
        }
    }
}

// An endpoint whose relay CA is not the relay's cannot reach it.
TEST(RelayLink, ARelayWhoseCertificateIsNotTrustedIsUnreachable) {
    testing::LoopbackRelay relay;
    relay.start();
    vesk::testing::TempDir other_dir;
    auto other = testing::make_relay_certificate(other_dir.path());
    asio::io_context io;
    EndpointOptions o;
    o.relay_url = relay.url();
    o.direct_path = false;
    o.relay_ca = other.cert;
    auto ep = Endpoint::bind(io.get_executor(), std::move(o));
    ASSERT_TRUE(ep.has_value()) << ep.error().report();
    std::optional<Result<std::shared_ptr<QuicConnection>>> dialed;
    asio::co_spawn(io, [&]() -> Task<void> {
        dialed = co_await (*ep)->connect(SecretKey::generate().public_id(), *parse_relay_url(relay.url()));
    }, asio::detached);
    while (!dialed && io.run_one()) {
    }
    ASSERT_TRUE(dialed);
    ASSERT_FALSE(dialed->has_value());
    EXPECT_NE(dialed->error().message().find("is unreachable"), std::string::npos) << dialed->error().report();
    EXPECT_NE(dialed->error().message().find("certificate verify failed"), std::string::npos) << dialed->error().report();
    (*ep)->close();
    io.restart();
    io.poll();
}

// The listener runs on a thread of its own under a lock, as the daemon's
// tunnel does. Once a request has come and that thread has stopped (its
// relay link's read pending, nothing of it running), another thread takes
// the lock and writes the answer: the dialer receives it, so the answer
// went out whole from that thread.
TEST(RelayLink, AnAnswerWrittenFromAnotherThreadUnderTheLockReachesThePeer) {
    testing::LoopbackRelay relay;
    relay.start();
    auto lock = std::make_shared<ExecutorLock>();
    asio::io_context listener_io, dialer_io;
    auto work = asio::make_work_guard(listener_io);
    asio::any_io_executor locked = LockedExecutor(listener_io.get_executor(), lock);

    auto options = [&](bool accept) {
        EndpointOptions o;
        o.relay_url = relay.url();
        o.accept = accept;
        o.direct_path = false;
        o.relay_ca = relay.cert.cert;
        return o;
    };
    std::shared_ptr<Endpoint> listener;
    std::shared_ptr<QuicConnection> accepted;
    std::unique_ptr<TunnelSocket> answering;
    std::atomic<bool> asked{false}, listening{false};
    {
        std::lock_guard guard(*lock);
        auto ep = Endpoint::bind(locked, options(true));
        ASSERT_TRUE(ep.has_value()) << ep.error().report();
        listener = *ep;
        asio::co_spawn(locked, [&]() -> Task<void> {
            asio::steady_timer pause(co_await asio::this_coro::executor);
            while (!listener->relay_ready()) {
                pause.expires_after(std::chrono::milliseconds(10));
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            listening = true;
        }, asio::detached);
        asio::co_spawn(locked, [&]() -> Task<void> {
            auto c = co_await listener->accept();
            if (!c) co_return;
            accepted = *c;
            auto halves = co_await accepted->accept_stream();
            if (!halves) co_return;
            auto ex = co_await asio::this_coro::executor;
            answering = spawn_tunnel_pump(ex, halves->reader, halves->writer);
            auto request = co_await answering->next();
            if (request && std::holds_alternative<TunnelMessage>(*request)) asked = true;
        }, asio::detached);
    }
    std::thread listener_thread([&] { listener_io.run(); });

    auto dialer = Endpoint::bind(dialer_io.get_executor(), options(false));
    ASSERT_TRUE(dialer.has_value()) << dialer.error().report();
    std::unique_ptr<TunnelSocket> asking;
    std::optional<std::string> answer;
    bool asked_seen = false;
    asio::co_spawn(dialer_io, [&]() -> Task<void> {
        asio::steady_timer pause(dialer_io);
        while (!listening) {
            pause.expires_after(std::chrono::milliseconds(10));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        auto c = co_await (*dialer)->connect(listener->id(), *parse_relay_url(relay.url()));
        CO_ASSERT_TRUE(c.has_value());
        auto halves = co_await (*c)->open_stream();
        CO_ASSERT_TRUE(halves.has_value());
        auto ex = co_await asio::this_coro::executor;
        asking = spawn_tunnel_pump(ex, halves->reader, halves->writer);
        TunnelMessage request{K::text, "ping?"};
        (void)co_await asking->send(request);
        while (!asked) {
            pause.expires_after(std::chrono::milliseconds(5));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        asked_seen = true;
    }, asio::detached);
    while (!asked_seen && dialer_io.run_one()) {
    }
    ASSERT_TRUE(asked_seen);

    listener_io.stop();
    listener_thread.join();
    bool written = false;
    std::thread([&] {
        std::lock_guard guard(*lock);
        written = answering->try_send_now(TunnelMessage{K::text, "pong!"});
    }).join();
    ASSERT_TRUE(written) << "the answer was left for the listener's thread";

    asio::co_spawn(dialer_io, [&]() -> Task<void> {
        auto item = co_await asking->next();
        if (item && std::holds_alternative<TunnelMessage>(*item)) answer = std::get<TunnelMessage>(*item).data;
    }, asio::detached);
    while (!answer && dialer_io.run_one()) {
    }
    EXPECT_EQ(answer, "pong!");

    // Ends both sides, each on its own thread's executor.
    asking.reset();
    (*dialer)->close();
    dialer_io.restart();
    dialer_io.poll();
    {
        std::lock_guard guard(*lock);
        answering.reset();
        accepted.reset();
        listener->close();
    }
    work.reset();
    listener_io.restart();
    listener_io.run_for(std::chrono::seconds(5));
}

}  // namespace
}  // namespace vesk::tunnel
