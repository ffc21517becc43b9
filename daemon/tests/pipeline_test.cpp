// Sessions seen through the real listener: the path the message layer will
// use, with a stand-in handler speaking a tiny text protocol.
#include <chrono>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "daemon/server/server.hpp"
#include "daemon/sessions/sessions.hpp"

namespace vesk::daemon {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// "auth"; "run <shell command>" starts a session and follows it from the
// start; "watch <id>" follows one live. Lost subscriptions are reported as
// "lagged <id> <seq>".
class StandIn : public ConnectionHandler {
public:
    StandIn(std::shared_ptr<Connection> c, SessionManager& sessions) : connection_(c), sessions_(sessions) {
        subscriber_ = std::make_shared<ConnectionSubscriber>(c, [weak = connection_](const Uuid& id, std::uint64_t seq) {
            if (auto c = weak.lock()) c->send_text("lagged " + id.to_string() + " " + std::to_string(seq));
        });
        sessions_.connection_opened(c->id());
    }
    void on_text(std::string text) override {
        auto c = connection_.lock();
        if (!c) return;
        if (text == "auth") {
            c->mark_authenticated();
            c->send_text("ok");
        } else if (text.rfind("run ", 0) == 0) {
            auto s = sessions_.create({.argv = {"/bin/sh", "-c", text.substr(4)}, .working_dir = "/"});
            if (!s) return c->send_text("error " + s.error().message());
            sessions_.subscribe(s->id, subscriber_, 0);
            c->send_text("session " + s->id.to_string());
        } else if (text.rfind("watch ", 0) == 0) {
            auto id = Uuid::parse(text.substr(6));
            if (id) sessions_.subscribe(*id, subscriber_, std::nullopt);
            c->send_text("watching");
        }
    }
    void on_closed() override {
        if (auto c = connection_.lock()) sessions_.connection_closed(c->id(), subscriber_.get());
    }

private:
    std::weak_ptr<Connection> connection_;
    SessionManager& sessions_;
    std::shared_ptr<ConnectionSubscriber> subscriber_;
};

struct Frame {
    bool binary;
    std::string data;
};

class Client {
public:
    Client(asio::io_context& io, std::uint16_t port) : ws_(io) {
        ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        ws_.handshake("127.0.0.1", "/ws");
        send("auth");
        EXPECT_EQ(next().data, "ok");
    }
    void send(const std::string& text) { ws_.write(asio::buffer(text)); }
    Frame next() {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        return {ws_.got_binary(), beast::buffers_to_string(buffer.data())};
    }
    Uuid run(const std::string& command) {
        send("run " + command);
        for (;;) {
            auto f = next();
            if (!f.binary) return *Uuid::parse(f.data.substr(8));
        }
    }

private:
    websocket::stream<tcp::socket> ws_;
};

class PipelineTest : public ::testing::Test {
protected:
    SessionManager sessions{{}, nullptr};
    std::unique_ptr<Server> server;
    asio::io_context io;

    void start(std::size_t output_budget = 8 * 1024 * 1024) {
        // A client that reads nothing answers no ping either: the idle limit
        // must outlast the slowest run of a loaded machine, or the slow
        // client below is dropped before it reads its backlog.
        auto s = Server::start({.bind = "127.0.0.1", .port = 0, .output_budget_bytes = output_budget, .idle_timeout = std::chrono::hours(1)},
                               [this](std::shared_ptr<Connection> c) { return std::make_shared<StandIn>(c, sessions); });
        ASSERT_TRUE(s) << s.error().report();
        server = std::move(*s);
    }
};

TEST_F(PipelineTest, FramesCarryTheSessionAndSeqInOrderWithSplitCharactersWhole) {
    start();
    Client client(io, server->port());
    auto id = client.run("sleep 0.2; printf 'A\\342\\202'; sleep 0.3; printf '\\254B'; sleep 0.2; printf END");
    std::string text;
    std::uint64_t expected_seq = 1;
    while (text.find("END") == std::string::npos) {
        auto f = client.next();
        ASSERT_TRUE(f.binary);
        ASSERT_GE(f.data.size(), output_frame_header_bytes);
        EXPECT_EQ(f.data[0], 1);
        EXPECT_EQ(f.data.substr(1, 16), std::string(reinterpret_cast<const char*>(id.bytes.data()), 16));
        EXPECT_EQ(output_frame_seq(f.data), expected_seq++);
        text.append(output_frame_text(f.data));
    }
    EXPECT_EQ(text, "A\xE2\x82\xAC" "BEND");
    EXPECT_GE(expected_seq, 3u);  // the pauses made separate frames
}

TEST_F(PipelineTest, SlowClientLosesItsSubscriptionWhileAFastOneGetsEveryFrame) {
    start(2 * 1024 * 1024);
    Client slow(io, server->port());
    Client fast(io, server->port());
    // 20 MB in bursts far below the budget: a reading client always keeps up,
    // one that never reads cannot. The burst is made once and printed by the
    // shell itself: a loaded machine starts programs slowly.
    auto id = slow.run(
        "stty -echo; b=$(head -c 100000 /dev/zero | tr '\\0' x); sleep 0.5; i=0; while [ $i -lt 200 ]; do "
        "printf %s \"$b\"; sleep 0.01; i=$((i+1)); done; echo END; sleep 5");
    fast.send("watch " + id.to_string());
    while (fast.next().data != "watching") {
    }
    std::size_t fast_bytes = 0;
    std::uint64_t last_seq = 0;
    std::string tail;
    while (tail.find("END") == std::string::npos) {
        auto f = fast.next();
        ASSERT_TRUE(f.binary) << f.data;
        auto seq = output_frame_seq(f.data);
        if (last_seq) {
            EXPECT_EQ(seq, last_seq + 1);
        }
        last_seq = seq;
        auto t = output_frame_text(f.data);
        fast_bytes += t.size();
        tail = std::string(tail + std::string(t)).substr(tail.size() + t.size() > 16 ? tail.size() + t.size() - 16 : 0);
    }
    EXPECT_GE(fast_bytes, 20000000u);

    // The slow client finds a bounded backlog, then the notice.
    std::size_t slow_bytes = 0;
    for (;;) {
        auto f = slow.next();
        if (!f.binary) {
            EXPECT_EQ(f.data.rfind("lagged " + id.to_string() + " ", 0), 0u) << f.data;
            break;
        }
        slow_bytes += f.data.size();
    }
    EXPECT_LT(slow_bytes, 20000000u / 2);
}

}  // namespace
}  // namespace vesk::daemon
