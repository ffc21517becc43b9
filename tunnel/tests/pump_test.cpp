#include "tunnel/pump.hpp"

#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "tunnel/tests/co_assert.hpp"

namespace vesk::tunnel {
namespace {

using K = TunnelMessage::Kind;

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// The daemon's side of a stream, in memory: what it sends and what it got.
struct Pipe {
    std::deque<std::optional<std::string>> incoming;  // none: the end of the stream
    Wakeup arrived;
    std::string written;
    std::vector<std::size_t> writes;  // the size of each write
    bool finished = false;
    Wakeup wrote;
};

class PipeReader : public StreamReader {
public:
    explicit PipeReader(std::shared_ptr<Pipe> p) : p_(std::move(p)) {}
    Task<IoResult<std::size_t>> read_some(std::span<char> into) override {
        while (p_->incoming.empty()) co_await p_->arrived.wait();
        auto& front = p_->incoming.front();
        if (!front) co_return std::size_t{0};
        auto n = std::min(into.size(), front->size());
        std::memcpy(into.data(), front->data(), n);
        front->erase(0, n);
        if (front->empty()) p_->incoming.pop_front();
        co_return n;
    }

private:
    std::shared_ptr<Pipe> p_;
};

class PipeWriter : public StreamWriter {
public:
    explicit PipeWriter(std::shared_ptr<Pipe> p) : p_(std::move(p)) {}
    Task<IoResult<std::size_t>> write_some(std::span<const char> b) override {
        p_->written.append(b.data(), b.size());
        p_->writes.push_back(b.size());
        p_->wrote.notify();
        co_return b.size();
    }
    Task<IoResult<Done>> finish() override {
        p_->finished = true;
        p_->wrote.notify();
        co_return Done{};
    }

private:
    std::shared_ptr<Pipe> p_;
};

struct PumpFixture : ::testing::Test {
    boost::asio::io_context io;
    std::shared_ptr<Pipe> pipe = std::make_shared<Pipe>();
    std::unique_ptr<TunnelSocket> socket;

    void SetUp() override {
        socket = spawn_tunnel_pump(io.get_executor(), std::make_shared<PipeReader>(pipe), std::make_shared<PipeWriter>(pipe));
    }
    void from_daemon(std::optional<std::string> chunk) {
        pipe->incoming.push_back(std::move(chunk));
        pipe->arrived.notify();
    }
    // Runs `body` to its end on the io_context.
    template <class F>
    void run(F body) {
        bool done = false;
        boost::asio::co_spawn(io, [&]() -> Task<void> {
            co_await body();
            done = true;
        }, boost::asio::detached);
        while (!done && io.run_one()) {
        }
        ASSERT_TRUE(done);
    }
    Task<void> wait_written(std::size_t n) {
        while (pipe->written.size() < n) co_await pipe->wrote.wait();
    }
};

TEST_F(PumpFixture, AnswersThePingItselfAndStillDeliversIt) {
    from_daemon(bytes({2, 2, 0, 0, 0, 1, 2}));
    run([&]() -> Task<void> {
        auto item = co_await socket->next();
        EXPECT_TRUE(item && std::get<TunnelMessage>(*item) == (TunnelMessage{K::ping, bytes({1, 2})}));
        co_await wait_written(7);
        EXPECT_EQ(pipe->written, bytes({3, 2, 0, 0, 0, 1, 2}));
    });
}

TEST_F(PumpFixture, CloseFromTheClientWritesCloseFinishesAndLaterSendsFail) {
    run([&]() -> Task<void> {
        TunnelMessage msg1{K::text, "hi"};

        auto sent = co_await socket->send(msg1);
        EXPECT_TRUE(std::holds_alternative<Done>(sent));
        TunnelMessage msg2{K::close, {}};

        sent = co_await socket->send(msg2);
        EXPECT_TRUE(std::holds_alternative<Done>(sent));
        while (!pipe->finished) co_await pipe->wrote.wait();
        EXPECT_EQ(pipe->written, bytes({0, 2, 0, 0, 0, 'h', 'i', 4, 0, 0, 0, 0}));
        TunnelMessage msg3{K::text, "late"};

        auto after = co_await socket->send(msg3);
        CO_ASSERT_TRUE(std::holds_alternative<IoError>(after));
        EXPECT_EQ(std::get<IoError>(after).message, "tunnel closed");
    });
}

// A small message reaches the stream in one write, its header with it (one
// packet on the wire); a large one is written from where it lies.
TEST_F(PumpFixture, ASmallMessageGoesToTheStreamInOneWriteWithItsHeader) {
    run([&]() -> Task<void> {
        TunnelMessage small{K::text, R"({"type":"keepalive"})"};
        TunnelMessage large{K::binary, std::string(1024 * 1024, 'x')};
        CO_ASSERT_TRUE(std::holds_alternative<Done>(co_await socket->send(small)));
        co_await wait_written(5 + 20);
        EXPECT_EQ(pipe->writes, (std::vector<std::size_t>{5 + 20}));
        EXPECT_EQ(pipe->written, bytes({0, 20, 0, 0, 0}) + R"({"type":"keepalive"})");
        pipe->writes.clear();
        CO_ASSERT_TRUE(std::holds_alternative<Done>(co_await socket->send(large)));
        co_await wait_written(5 + 20 + 5 + 1024 * 1024);
        EXPECT_EQ(pipe->writes, (std::vector<std::size_t>{5, 1024 * 1024}));
    });
}

// With nothing queued, a send writes its message itself: it is on the
// stream when the send returns, and what follows keeps its order.
TEST_F(PumpFixture, ASmallMessageSentWhileNothingWaitsIsOnTheStreamWhenItsSendReturns) {
    run([&]() -> Task<void> {
        TunnelMessage first{K::text, "first"};
        CO_ASSERT_TRUE(std::holds_alternative<Done>(co_await socket->send(first)));
        EXPECT_EQ(pipe->written, bytes({0, 5, 0, 0, 0}) + "first");
        TunnelMessage large{K::binary, std::string(64 * 1024, 'x')};
        TunnelMessage after{K::text, "after"};
        CO_ASSERT_TRUE(std::holds_alternative<Done>(co_await socket->send(large)));
        CO_ASSERT_TRUE(std::holds_alternative<Done>(co_await socket->send(after)));
        auto total = 10 + 2 * 5 + 64 * 1024 + 5;
        co_await wait_written(total);
        EXPECT_EQ(pipe->written.size(), static_cast<std::size_t>(total));
        EXPECT_EQ(pipe->written.substr(pipe->written.size() - 10), bytes({0, 5, 0, 0, 0}) + "after");
    });
}

TEST_F(PumpFixture, AnOverLongMessageEndsTheWriterAndLaterSendsFail) {
    run([&]() -> Task<void> {
        TunnelMessage msg4{K::binary, std::string(max_frame_payload + 1, 'x')};

        auto sent = co_await socket->send(msg4);
        EXPECT_TRUE(std::holds_alternative<Done>(sent));
        IoResult<Done> after = Done{};
        for (int i = 0; i < 100 && std::holds_alternative<Done>(after); ++i) {
            TunnelMessage msg5{K::text, "next"};

            after = co_await socket->send(msg5);
        }
        CO_ASSERT_TRUE(std::holds_alternative<IoError>(after));
        EXPECT_EQ(std::get<IoError>(after).message, "tunnel closed");
        EXPECT_EQ(pipe->written, "");
    });
}

TEST_F(PumpFixture, ErrorsComeLastAfterTheMessagesRead) {
    from_daemon(bytes({0, 1, 0, 0, 0, 'a', 9, 0, 0, 0, 0}));
    run([&]() -> Task<void> {
        auto first = co_await socket->next();
        EXPECT_TRUE(first && std::get<TunnelMessage>(*first) == (TunnelMessage{K::text, "a"}));
        auto second = co_await socket->next();
        CO_ASSERT_TRUE(second && std::holds_alternative<IoError>(*second));
        EXPECT_EQ(std::get<IoError>(*second).message, "unknown tunnel frame tag 9");
        auto end1 = co_await socket->next();
        EXPECT_FALSE(end1.has_value());
    });
}

TEST_F(PumpFixture, CloseFromTheDaemonEndsTheStreamSide) {
    from_daemon(bytes({4, 2, 0, 0, 0, 1, 1}));
    run([&]() -> Task<void> {
        auto item = co_await socket->next();
        EXPECT_TRUE(item && std::get<TunnelMessage>(*item).kind == K::close);
        auto end2 = co_await socket->next();
        EXPECT_FALSE(end2.has_value());
    });
}

TEST_F(PumpFixture, ACleanEndOfStreamEndsWithoutAnError) {
    from_daemon(bytes({1, 1, 0, 0, 0, 7}));
    from_daemon(std::nullopt);
    run([&]() -> Task<void> {
        auto item = co_await socket->next();
        EXPECT_TRUE(item && std::get<TunnelMessage>(*item) == (TunnelMessage{K::binary, bytes({7})}));
        auto end3 = co_await socket->next();
        EXPECT_FALSE(end3.has_value());
    });
}

TEST_F(PumpFixture, ManyMessagesKeepTheirOrderThroughTheBoundedQueue) {
    std::string wire;
    for (int i = 0; i < 200; ++i) wire += std::get<std::string>(encode_frame({K::text, std::to_string(i)}));
    from_daemon(wire);
    run([&]() -> Task<void> {
        for (int i = 0; i < 200; ++i) {
            auto item = co_await socket->next();
            CO_ASSERT_TRUE(item && std::holds_alternative<TunnelMessage>(*item));
            EXPECT_EQ(std::get<TunnelMessage>(*item).data, std::to_string(i));
        }
    });
}

// The stream's bytes come in one turn of the loop (a packet read); the
// message they hold is the waiting receiver's before that turn ends, with
// no turn of its own for each task it passes through.
TEST_F(PumpFixture, AMessageReadIsTheWaitingReceiversInTheTurnItsBytesCame) {
    std::optional<IncomingItem> got;
    boost::asio::co_spawn(io, [&]() -> Task<void> { got = co_await socket->next(); }, boost::asio::detached);
    io.poll();  // the receiver and the pump's reader now wait
    ASSERT_FALSE(got.has_value());
    boost::asio::post(io, [&] {
        pipe->incoming.push_back(bytes({0, 2, 0, 0, 0, 'h', 'i'}));
        pipe->arrived.notify_now();
    });
    ASSERT_EQ(io.run_one(), 1u);
    ASSERT_TRUE(got && std::holds_alternative<TunnelMessage>(*got));
    EXPECT_EQ(std::get<TunnelMessage>(*got), (TunnelMessage{K::text, "hi"}));
}

// A task still waiting on a Wakeup when its loop is destroyed goes with the
// loop, as one waiting on a timer does, and lets go of what it holds.
TEST(Wakeup, ATaskStillWaitingGoesWithItsLoop) {
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    auto wakeup = std::make_shared<Wakeup>();
    {
        boost::asio::io_context loop;
        boost::asio::co_spawn(loop, [held = std::move(held), wakeup]() -> Task<void> {
            co_await wakeup->wait();
        }, boost::asio::detached);
        loop.poll();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace vesk::tunnel
