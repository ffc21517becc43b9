#include "daemon/server/server.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>

#include "daemon/testing/ws_client.hpp"
#include "util/testing/support.hpp"

namespace vesk::daemon {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A stand-in for the message layer: "auth" authenticates, anything else is echoed.
struct Recorder {
    std::mutex mutex;
    std::vector<std::shared_ptr<Connection>> connections;
    std::atomic<int> closed{0};
    std::atomic<int> big_replies{0};  // "big" requests answered (or dropped, past a cap)

    std::shared_ptr<Connection> connection(std::size_t i) {
        for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
            {
                std::lock_guard lock(mutex);
                if (connections.size() > i) return connections[i];
            }
            std::this_thread::sleep_for(5ms);
        }
        return nullptr;
    }
};

class EchoHandler : public ConnectionHandler {
public:
    EchoHandler(std::shared_ptr<Connection> c, Recorder& r) : connection_(c), recorder_(r) {}
    void on_text(std::string text) override {
        auto c = connection_.lock();
        if (!c) return;
        if (text == "auth" || text == sign_in_text) {
            c->mark_authenticated();
            c->send_text("ok " + c->id());
        } else if (auto big = text.find("\"big\":"); big != std::string::npos) {
            c->send_text(std::string(std::stoul(text.substr(big + 6)), 'b'));
        } else if (text.find("\"bye\"") != std::string::npos) {
            c->send_text("last words");
            c->close();
        } else if (text.rfind("big ", 0) == 0) {
            c->send_text(std::string(std::stoul(text.substr(4)), 'b'));
            ++recorder_.big_replies;
        } else if (text == "bye") {
            c->send_text("last words");
            c->close();
        } else {
            c->send_text("echo:" + text);
        }
    }
    void on_closed() override { ++recorder_.closed; }
    std::string overflow_notice() const override { return "queue overflowed"; }
    // Requests of type "inline" are answered on the network thread, as the
    // daemon answers a keystroke or a request that goes on to another node.
    bool handles_inline(std::string_view type) const override { return type == "inline"; }
    // A sign-in of type "sign_in" is checked there too.
    bool signs_in_inline(std::string_view type) const override { return type == "sign_in"; }
    static constexpr std::string_view sign_in_text = R"({"type":"sign_in"})";

private:
    std::weak_ptr<Connection> connection_;
    Recorder& recorder_;
};

class ServerTest : public ::testing::Test {
protected:
    // Connections must not outlive their server: the recorder goes first.
    std::unique_ptr<Server> server;
    Recorder recorder;

    void start(ServerOptions options = {}) {
        options.bind = "127.0.0.1";
        options.port = 0;
        options.node_name = "test \"node\"";
        options.version = "1.14.2";
        auto s = Server::start(std::move(options), [this](std::shared_ptr<Connection> c) {
            {
                std::lock_guard lock(recorder.mutex);
                recorder.connections.push_back(c);
            }
            return std::make_shared<EchoHandler>(c, recorder);
        });
        ASSERT_TRUE(s) << s.error().report();
        server = std::move(*s);
    }

    asio::io_context io;

    tcp::socket connect_tcp() {
        tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), server->port()});
        return socket;
    }

    http::response<http::string_body> get(const std::string& target) {
        beast::tcp_stream stream(connect_tcp());
        http::request<http::empty_body> req{http::verb::get, target, 11};
        req.set(http::field::host, "127.0.0.1");
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        return res;
    }

    std::unique_ptr<websocket::stream<tcp::socket>> open_ws(const std::string& target = "/ws",
                                                            std::optional<std::string> origin = std::nullopt) {
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(connect_tcp());
        if (origin) {
            ws->set_option(websocket::stream_base::decorator(
                [o = *origin](websocket::request_type& req) { req.set(http::field::origin, o); }));
        }
        ws->handshake("127.0.0.1", target);
        return ws;
    }

    template <class Ws>
    static std::string read_text(Ws& ws) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }

    template <class Ws>
    static beast::error_code read_error(Ws& ws) {
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws.read(buffer, ec);
        return ec;
    }
};

TEST_F(ServerTest, IdentifyAnswersNameAndVersionAndEverythingElseIs404) {
    start();
    auto id = get("/identify");
    EXPECT_EQ(id.result(), http::status::ok);
    EXPECT_EQ(id[http::field::content_type], "application/json");
    EXPECT_EQ(id.body(), R"({"name":"test \"node\"","version":"1.14.2"})");
    for (auto target : {"/", "/ws", "/identify/x", "/clients/x"}) EXPECT_EQ(get(target).result(), http::status::not_found) << target;

    beast::error_code ec;
    websocket::response_type res;
    websocket::stream<tcp::socket> ws(connect_tcp());
    ws.handshake(res, "127.0.0.1", "/elsewhere", ec);
    EXPECT_TRUE(ec);
    EXPECT_EQ(res.result(), http::status::not_found);
}

TEST_F(ServerTest, UpgradeCarryingAnOriginIsRefused) {
    start();
    for (auto origin : {"https://evil.example", "null", "http://127.0.0.1"}) {
        websocket::stream<tcp::socket> ws(connect_tcp());
        ws.set_option(websocket::stream_base::decorator(
            [o = std::string(origin)](websocket::request_type& req) { req.set(http::field::origin, o); }));
        websocket::response_type res;
        beast::error_code ec;
        ws.handshake(res, "127.0.0.1", "/ws", ec);
        EXPECT_TRUE(ec) << origin;
        EXPECT_EQ(res.result(), http::status::forbidden) << origin;
    }
    EXPECT_TRUE(recorder.connections.empty());
}

TEST_F(ServerTest, TextFramesReachTheHandlerInOrderAndRepliesComeBack) {
    start();
    auto ws = open_ws();
    ws->write(asio::buffer(std::string("auth")));
    auto ok = read_text(*ws);
    auto c = recorder.connection(0);
    ASSERT_TRUE(c);
    EXPECT_EQ(ok, "ok " + c->id());
    EXPECT_TRUE(Uuid::parse(c->id()));
    EXPECT_TRUE(c->authenticated());
    for (int i = 0; i < 50; ++i) ws->write(asio::buffer(std::to_string(i)));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(read_text(*ws), "echo:" + std::to_string(i));

    ws->write(asio::buffer(std::string("bye")));
    EXPECT_EQ(read_text(*ws), "last words");
    EXPECT_EQ(read_error(*ws), websocket::error::closed);
    for (auto deadline = std::chrono::steady_clock::now() + 30s; recorder.closed == 0 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(recorder.closed, 1);
}

// Answers written from the network thread (to what is handled there) and
// those the writer takes from the queue (from the handlers' threads) go out
// whole and in the order of their requests, however they meet: a large one
// still going out from the network thread while others queue behind it, a
// small one written there while the writer waits, and a close at the end.
TEST_F(ServerTest, AnswersFromTheNetworkThreadAndFromTheHandlersKeepTheirOrder) {
    start();
    auto ws = open_ws();
    ws->write(asio::buffer(std::string("auth")));
    ASSERT_EQ(read_text(*ws).rfind("ok ", 0), 0u);
    constexpr std::size_t big = 4 * 1024 * 1024;
    std::vector<std::string> expected;
    for (int i = 0; i < 60; ++i) {
        bool large = i % 10 == 0;
        auto on_network_thread = large ? R"({"type":"inline","big":)" + std::to_string(big) + "}"
                                       : R"({"type":"inline","n":)" + std::to_string(i) + "}";
        ws->write(asio::buffer(on_network_thread));
        expected.push_back(large ? std::string(big, 'b') : "echo:" + on_network_thread);
        ws->write(asio::buffer(std::to_string(i)));
        expected.push_back("echo:" + std::to_string(i));
    }
    ws->write(asio::buffer(std::string(R"({"type":"inline","bye":1})")));
    expected.push_back("last words");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        auto got = read_text(*ws);
        ASSERT_EQ(got.size(), expected[i].size()) << "answer " << i;
        ASSERT_EQ(got, expected[i]) << "answer " << i;
    }
    EXPECT_EQ(read_error(*ws), websocket::error::closed);
}

// The message layer holds connections on threads of its own (a reply on its
// way, a push, a session's output) and may still hold one when the daemon
// stops: that hold reaches nothing of the stopped server and may be the
// last, whether the client was still there at the stop or had left.
TEST_F(ServerTest, AConnectionHeldPastTheServersEndDoesNothing) {
    for (bool client_left : {false, true}) {
        SCOPED_TRACE(client_left ? "the client left before the stop" : "the client was there at the stop");
        start();
        auto ws = open_ws();
        ws->write(asio::buffer(std::string("auth")));
        EXPECT_EQ(read_text(*ws).rfind("ok ", 0), 0u);
        auto held = recorder.connection(0);
        ASSERT_TRUE(held);
        {
            std::lock_guard lock(recorder.mutex);
            recorder.connections.clear();
        }
        if (client_left) {
            ws->close(websocket::close_code::normal);
            for (auto deadline = std::chrono::steady_clock::now() + 30s;
                 recorder.closed == 0 && std::chrono::steady_clock::now() < deadline;) {
                std::this_thread::sleep_for(5ms);
            }
            ASSERT_EQ(recorder.closed, 1);
        }
        server.reset();
        held->send_text("too late");
        EXPECT_FALSE(held->send_binary(std::make_shared<const std::string>("too late"), true));
        EXPECT_FALSE(held->authenticated());
        held.reset();
        recorder.closed = 0;
    }
}

TEST_F(ServerTest, UnauthenticatedClientsAreLimitedInSizeAndTime) {
    // Long enough for a client that authenticates at once to beat it on a
    // loaded machine; the silent one is closed well before the test's limit.
    start({.unauthenticated_max_bytes = 64 * 1024, .unauthenticated_timeout = 1s});

    auto big = open_ws();
    big->write(asio::buffer(std::string(65 * 1024, 'x')));
    EXPECT_TRUE(read_error(*big));

    auto many = open_ws();
    beast::error_code ec;
    for (int i = 0; i < 20 && !ec; ++i) many->write(asio::buffer(std::string(4 * 1024, 'y')), ec);
    // The echoes of the frames within the limit come first, then the close.
    for (int i = 0; i < 20 && !ec; ++i) ec = read_error(*many);
    EXPECT_TRUE(ec) << "many small frames past the limit";

    auto silent = open_ws();
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(read_error(*silent));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

    auto ok = open_ws();
    ok->write(asio::buffer(std::string("auth")));
    read_text(*ok);
    ok->write(asio::buffer(std::string(100 * 1024, 'w')));  // at once after auth
    EXPECT_EQ(read_text(*ok).size(), 5u + 100 * 1024);
    std::this_thread::sleep_for(1500ms);  // past the deadline an unauthenticated client has
    ok->write(asio::buffer(std::string(200 * 1024, 'z')));  // large, but after auth
    EXPECT_EQ(read_text(*ok).size(), 5u + 200 * 1024);
}

// A message sent right behind the sign-in, larger than an unauthenticated
// client may send, is read under the limits the sign-in lifted, whether a
// worker or the network thread checked it.
TEST_F(ServerTest, TheMessageBehindASignInIsReadUnderTheLimitsItLifted) {
    start({.unauthenticated_max_bytes = 64 * 1024});
    const std::pair<const char*, std::string> cases[] = {
        {"checked by a worker", "auth"},
        {"checked on the network thread", std::string(EchoHandler::sign_in_text)},
    };
    for (const auto& [name, sign_in] : cases) {
        SCOPED_TRACE(name);
        auto ws = open_ws();
        ws->write(asio::buffer(sign_in));
        ws->write(asio::buffer(std::string(100 * 1024, 'w')));
        EXPECT_EQ(read_text(*ws).rfind("ok ", 0), 0u);
        EXPECT_EQ(read_text(*ws).size(), 5u + 100 * 1024);
    }
}

TEST_F(ServerTest, SlowClientIsRefusedOutputWhileAFastOneGetsEverything) {
    start({.output_budget_bytes = 1024 * 1024});
    auto slow = open_ws();
    auto fast = open_ws();
    for (auto* ws : {slow.get(), fast.get()}) {
        ws->write(asio::buffer(std::string("auth")));
        read_text(*ws);
    }
    auto slow_conn = recorder.connection(0);
    auto fast_conn = recorder.connection(1);
    ASSERT_TRUE(slow_conn && fast_conn);

    constexpr int frames = 400;  // 25 MiB each, far beyond the budget plus socket buffers
    std::atomic<int> received{0};
    std::atomic<bool> in_order{true};
    std::thread reader([&] {
        beast::flat_buffer buffer;
        for (int i = 1; i <= frames; ++i) {
            buffer.consume(buffer.size());
            fast->read(buffer);
            auto data = beast::buffers_to_string(buffer.data());
            if (output_frame_seq(data) != static_cast<std::uint64_t>(i)) in_order = false;
            ++received;
        }
    });
    auto session = Uuid::random_v4();
    int slow_refused = 0;
    // Taken before the last frame is offered: a reader that keeps up may
    // take that frame before this thread reads the clock again.
    std::chrono::steady_clock::time_point last_offered;
    for (int i = 1; i <= frames; ++i) {
        auto frame = make_output_frame(session, i, std::string(64 * 1024, 'o'));
        if (i == frames) last_offered = std::chrono::steady_clock::now();
        if (!slow_conn->send_binary(frame)) ++slow_refused;
        while (!fast_conn->send_binary(frame)) std::this_thread::sleep_for(1ms);
    }
    reader.join();
    // The client that read took its output after the last frame was offered.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (fast_conn->output_taken_at() <= last_offered && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_GT(fast_conn->output_taken_at(), last_offered);
    EXPECT_EQ(received, frames);
    EXPECT_TRUE(in_order);
    EXPECT_GT(slow_refused, frames / 2);
    slow_conn->send_text("still here");  // text is still delivered after the backlog
}

// The most a TCP socket's send buffer may grow to here (its third figure).
std::size_t largest_send_buffer() {
    std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0, initial = 0, most = 0;
    return in >> least >> initial >> most ? most : 4 * 1024 * 1024;
}

// A restart that follows an answer waits for the answer to go out, but not
// for a client that went away before taking it.
TEST_F(ServerTest, WhatFollowsAnAnswerRunsOnceTheClientTookItOrWent) {
    // The queue must stay full while the client reads nothing: the kernel's
    // buffers take what they can of it, so the budget is larger than the
    // most the server's socket may hold, and the client's is kept small.
    start({.output_budget_bytes = std::max<std::size_t>(16 * 1024 * 1024, 4 * largest_send_buffer())});
    auto ws = open_ws();
    ws->next_layer().set_option(asio::socket_base::receive_buffer_size(64 * 1024));
    ws->write(asio::buffer(std::string("auth")));
    read_text(*ws);
    auto c = recorder.connection(0);
    ASSERT_TRUE(c);
    // Output the client does not read: far past half the budget.
    auto frame = make_output_frame(Uuid::random_v4(), 1, std::string(64 * 1024, 'o'));
    while (c->send_binary(frame)) {
    }
    std::atomic<int> drained{0};
    std::atomic<int> settled{0};
    c->when_output_drained([&] { ++drained; });
    c->when_output_settled([&] { ++settled; });
    EXPECT_EQ(settled, 0);

    ws->next_layer().close();  // gone without reading
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         settled == 0 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(settled, 1);
    EXPECT_EQ(drained, 0);
    // Asked of a connection that has gone: at once.
    c->when_output_settled([&] { ++settled; });
    EXPECT_EQ(settled, 2);
    c->when_output_drained([&] { ++drained; });
    EXPECT_EQ(drained, 0);
}

TEST_F(ServerTest, APongOvertakesALargeMessageOnItsWay) {
    start();
    auto ws = open_ws();
    ws->write(asio::buffer(std::string("auth")));
    read_text(*ws);
    constexpr std::size_t big = 48 * 1024 * 1024;  // far more than the socket buffers hold
    ws->read_message_max(2 * big);
    ws->write(asio::buffer("big " + std::to_string(big)));

    // The message has begun to arrive (so the daemon is writing it) when the ping goes out.
    beast::flat_buffer buffer;
    std::size_t got = ws->read_some(buffer, 64 * 1024);
    ASSERT_FALSE(ws->is_message_done());
    bool ponged = false;
    std::size_t got_at_pong = 0;
    ws->control_callback([&](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::pong || ponged) return;
        ponged = true;
        got_at_pong = got;
    });
    ws->ping({});
    while (!ws->is_message_done()) {
        buffer.consume(buffer.size());
        got += ws->read_some(buffer, 1024 * 1024);
    }
    EXPECT_EQ(got, big);
    ASSERT_TRUE(ponged) << "no pong before the end of the message";
    EXPECT_LT(got_at_pong, big);
}

// The idle time runs from the last frame heard, whatever came before it: a
// client that sends for longer than it is kept, and is dropped only once it
// has been silent (not even answering pings, as it reads nothing) that long.
TEST_F(ServerTest, AClientSilentForTheIdleTimeIsDroppedAfterAnyNumberOfFrames) {
    constexpr auto idle = 2s;
    start({.idle_timeout = idle});
    auto ws = open_ws();
    ws->write(asio::buffer(std::string("auth")));
    read_text(*ws);
    // One and a half idle times of frames, unread answers piling up meanwhile.
    auto last_frame = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(100ms);
        ws->write(asio::buffer(std::string("tick")));
        last_frame = std::chrono::steady_clock::now();
    }
    EXPECT_EQ(recorder.closed, 0) << "dropped while it was sending";
    // Reading would answer the ping and keep it: the end is watched on the server's side.
    for (auto deadline = last_frame + 60s; recorder.closed == 0 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(recorder.closed, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - last_frame, idle);
}

// A client that sends nothing but answers the pings stays past any number of idle times.
TEST_F(ServerTest, AQuietClientThatAnswersPingsIsKept) {
    start({.idle_timeout = 2s});
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server->port()});
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.handshake("127.0.0.1", "/ws");
    ws.write(asio::buffer(std::string("auth")));
    read_text(ws);
    // Each ping comes after half an idle time of quiet: three are a time and a half.
    int pings = 0;
    const std::string still = "still here";
    ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::ping && ++pings == 3) ws.async_write(asio::buffer(still), [](auto, auto) {});
    });
    beast::flat_buffer buffer;
    std::string answer;
    ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
        answer = ec ? "read failed: " + ec.message() : beast::buffers_to_string(buffer.data());
    });
    io.run();
    EXPECT_EQ(pings, 3);
    EXPECT_EQ(answer, "echo:" + still);
}

TEST_F(ServerTest, AClientWhoseQueueOverflowsIsToldBeforeItIsCut) {
    start({.queue_hard_cap_bytes = 4 * 1024 * 1024});
    auto ws = open_ws();
    ws->write(asio::buffer(std::string("auth")));
    read_text(*ws);
    // Sent without reading: far past the cap once the socket buffers are full.
    constexpr int requests = 200;
    for (int i = 0; i < requests; ++i) ws->write(asio::buffer(std::string("big 1000000")));
    // Read only once every answer was queued, or the daemon has cut the
    // connection: a client reading along as fast as a slow (instrumented)
    // daemon answers never lets the queue grow. The socket buffers hold a
    // few megabytes of the 200. Once its close frame is out, the daemon
    // reads no further request, so the rest is never answered.
    for (auto deadline = std::chrono::steady_clock::now() + 300s; recorder.big_replies < requests &&
                                                                   recorder.closed == 0 &&
                                                                   std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(recorder.big_replies == requests || recorder.closed > 0);
    // A daemon whose close went unanswered has closed its socket by now: the
    // client reads what was sent, the notice last, and its own close reply
    // then finds no peer.
    const bool cut_before_reading = recorder.closed > 0;
    std::string last;
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
        buffer.consume(buffer.size());
        ws->read(buffer, ec);
        if (ec) break;
        last = beast::buffers_to_string(buffer.data());
    }
    if (cut_before_reading) EXPECT_TRUE(ec);
    else EXPECT_EQ(ec, websocket::error::closed) << ec.message();
    EXPECT_EQ(last, "queue overflowed");
}

using daemon::testing::write_test_certificate;

TEST_F(ServerTest, WithACertificateThePortSpeaksOnlyTls) {
    vesk::testing::TempDir dir;
    write_test_certificate(dir / "cert.pem", dir / "key.pem");
    start({.tls_cert = dir / "cert.pem", .tls_key = dir / "key.pem"});

    ssl::context ctx(ssl::context::tls_client);
    ctx.set_verify_mode(ssl::verify_none);
    websocket::stream<beast::ssl_stream<tcp::socket>> wss(connect_tcp(), ctx);
    wss.next_layer().handshake(ssl::stream_base::client);
    wss.handshake("localhost", "/ws");
    wss.write(asio::buffer(std::string("auth")));
    EXPECT_EQ(read_text(wss).rfind("ok ", 0), 0u);

    // A plain request gets TLS bytes back, not an HTTP status line.
    auto plain = connect_tcp();
    asio::write(plain, asio::buffer(std::string("GET /ws HTTP/1.1\r\nHost: x\r\n\r\n")));
    unsigned char first = 0;
    beast::error_code ec;
    asio::read(plain, asio::buffer(&first, 1), ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(first, 0x15);

    // What a plain Beast WebSocket client reports: seven bytes that are no
    // status line, then the end (the cue for its fallback to TLS).
    websocket::stream<tcp::socket> ws(connect_tcp());
    ws.handshake("127.0.0.1", "/ws", ec);
    EXPECT_EQ(ec, http::error::partial_message) << ec.message();
}

TEST_F(ServerTest, StartFailuresAreReported) {
    EXPECT_FALSE(Server::start({.bind = "not-an-address"}, {}));
    EXPECT_FALSE(Server::start({.tls_cert = "/missing.pem", .tls_key = "/missing.pem"}, {}));
    start();
    auto taken = Server::start({.bind = "127.0.0.1", .port = server->port()}, {});
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().report().find("listening on 127.0.0.1"), std::string::npos);
}

}  // namespace
}  // namespace vesk::daemon
