// The writer task and its two queues: priority messages first, senders held
// while a queue is full, every send refused once the writer has ended. A
// socket whose writes wait at a gate holds the writer mid-write; a scripted
// daemon shows the order on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "app/core/connection.hpp"
#include "app/core/core_internal.hpp"
#include "app/core/state.hpp"
#include "app/core/tests/harness.hpp"
#include "util/testing/fake_daemon.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::app {
namespace {

using app::testing::connect_args;
using app::testing::Harness;
using Clock = std::chrono::steady_clock;

constexpr auto event_limit = std::chrono::seconds(30);

// Records every write; while held, a write waits at the gate until a permit
// comes (or the gate opens) before it reports success.
class GatedSocket final : public WsSocket {
public:
    explicit GatedSocket(Executor ex) : gate_(ex, Clock::time_point::max()) {}

    Task<Status> send(WsMessage message) override {
        {
            std::lock_guard lock(mutex_);
            written_.push_back(message.kind == WsMessage::Kind::ping ? "ping" : message.data);
            changed_.notify_all();
        }
        if (fail_writes_) co_return fail("broken pipe");
        while (held_ && permits_ == 0) {
            gate_.expires_at(Clock::time_point::max());
            co_await gate_.async_wait(net::as_tuple(net::use_awaitable));
        }
        if (permits_ > 0) --permits_;
        co_return Status{};
    }
    Task<Result<std::optional<WsMessage>>> receive() override { co_return std::optional<WsMessage>(); }
    void on_control(std::function<void(ControlFrame)>) override {}
    void close() override {}
    bool tls_used() const override { return false; }
    bool is_open() const override { return true; }

    // On the core thread.
    void release(int writes) {
        permits_ += writes;
        gate_.cancel();
    }
    void open_gate() {
        held_ = false;
        gate_.cancel();
    }
    void fail_writes() { fail_writes_ = true; }

    std::vector<std::string> written() const {
        std::lock_guard lock(mutex_);
        return written_;
    }
    bool wait_for_writes(std::size_t count) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, event_limit, [&] { return written_.size() >= count; });
    }

private:
    net::steady_timer gate_;
    bool held_ = true;
    bool fail_writes_ = false;
    int permits_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> written_;
};

WsMessage text(std::string data) { return WsMessage{WsMessage::Kind::text, std::move(data)}; }

// A writer on a gated socket, driven from the test thread.
class WriterOnGate : public ::testing::Test {
protected:
    Harness h;
    std::shared_ptr<GatedSocket> socket;
    std::shared_ptr<WsWriter> writer;
    TaskHandle task;

    void SetUp() override {
        run_on_core(h.core(), [this](AppState& s) {
            socket = std::make_shared<GatedSocket>(s.executor);
            auto spawned = spawn_writer(s.executor, socket, [&s](Task<> t) { return s.spawn(std::move(t)); });
            writer = spawned.writer;
            task = spawned.task;
        });
    }
    void TearDown() override {
        run_on_core(h.core(), [this](AppState&) {
            writer.reset();
            task.abort();
        });
    }

    // Queues each message in one turn of the core thread; each answer lands
    // in `answers` when its send is admitted.
    void enqueue(std::vector<std::pair<SendQueue, std::string>> messages,
                 std::shared_ptr<std::vector<std::promise<Status>>> answers = nullptr) {
        if (!answers) answers = std::make_shared<std::vector<std::promise<Status>>>(messages.size());
        run_on_core(h.core(), [&](AppState& s) {
            spawn_task(s.executor, [](std::shared_ptr<WsWriter> w, std::vector<std::pair<SendQueue, std::string>> all,
                                      std::shared_ptr<std::vector<std::promise<Status>>> out) -> Task<> {
                for (std::size_t i = 0; i < all.size(); ++i) {
                    // Built apart from the co_await (see the core's README).
                    WsMessage message = text(all[i].second);
                    auto status = co_await w->enqueue(all[i].first, std::move(message));
                    (*out)[i].set_value(std::move(status));
                }
            }(writer, std::move(messages), answers));
        });
    }
};

std::vector<std::pair<SendQueue, std::string>> normal_run(int from, int to) {
    std::vector<std::pair<SendQueue, std::string>> out;
    for (int i = from; i <= to; ++i) out.emplace_back(SendQueue::normal, fmt::format("n{}", i));
    return out;
}

TEST_F(WriterOnGate, PriorityGoesRightAfterTheMessageBeingWritten) {
    enqueue(normal_run(0, 0));
    ASSERT_TRUE(socket->wait_for_writes(1));
    auto waiting = normal_run(1, 10);
    waiting.emplace_back(SendQueue::priority, "p");
    enqueue(waiting);
    run_on_core(h.core(), [this](AppState&) {
        EXPECT_EQ(writer->queued(SendQueue::normal), 10u);
        EXPECT_EQ(writer->queued(SendQueue::priority), 1u);
        socket->open_gate();
    });
    ASSERT_TRUE(socket->wait_for_writes(12));
    std::vector<std::string> expected{"n0", "p"};
    for (int i = 1; i <= 10; ++i) expected.push_back(fmt::format("n{}", i));
    EXPECT_EQ(socket->written(), expected);
}

TEST_F(WriterOnGate, AFullQueueHoldsTheSenderUntilThereIsRoom) {
    enqueue(normal_run(0, 0));
    ASSERT_TRUE(socket->wait_for_writes(1));
    enqueue(normal_run(1, normal_queue_capacity));
    auto late = std::make_shared<std::vector<std::promise<Status>>>(1);
    auto admitted = (*late)[0].get_future();
    enqueue({{SendQueue::normal, "late"}}, late);
    run_on_core(h.core(), [this](AppState&) { EXPECT_EQ(writer->queued(SendQueue::normal), normal_queue_capacity); });
    EXPECT_EQ(admitted.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // One write done: the writer takes the next message and there is room.
    run_on_core(h.core(), [this](AppState&) { socket->release(1); });
    ASSERT_EQ(admitted.wait_for(event_limit), std::future_status::ready);
    EXPECT_TRUE(admitted.get());
    run_on_core(h.core(), [this](AppState&) {
        EXPECT_EQ(writer->queued(SendQueue::normal), normal_queue_capacity);
        socket->open_gate();
    });
    ASSERT_TRUE(socket->wait_for_writes(normal_queue_capacity + 2));
    EXPECT_EQ(socket->written().back(), "late");
}

// The writer makes room and wakes the sender first in line; one that comes
// before that sender has resumed finds room, yet must queue behind it.
TEST_F(WriterOnGate, ASenderWokenForRoomIsNotOvertakenByALaterOne) {
    enqueue(normal_run(0, 0));
    ASSERT_TRUE(socket->wait_for_writes(1));
    enqueue(normal_run(1, normal_queue_capacity));
    auto late = std::make_shared<std::vector<std::promise<Status>>>(1);
    auto late_admitted = (*late)[0].get_future();
    enqueue({{SendQueue::normal, "late"}}, late);
    auto later = std::make_shared<std::promise<Status>>();
    auto later_admitted = later->get_future();
    run_on_core(h.core(), [&](AppState& s) {
        // The writer's next turn takes n1 and wakes "late"; the post below
        // runs right after that turn, before "late" has resumed.
        socket->release(1);
        net::post(s.executor, [ex = s.executor, w = writer, later] {
            spawn_task(ex, [](std::shared_ptr<WsWriter> w, std::shared_ptr<std::promise<Status>> out) -> Task<> {
                WsMessage message = text("later");
                auto status = co_await w->enqueue(SendQueue::normal, std::move(message));
                out->set_value(std::move(status));
            }(w, later));
        });
    });
    ASSERT_EQ(late_admitted.wait_for(event_limit), std::future_status::ready);
    EXPECT_TRUE(late_admitted.get());
    run_on_core(h.core(), [this](AppState&) {
        EXPECT_LE(writer->queued(SendQueue::normal), normal_queue_capacity);
        socket->open_gate();
    });
    ASSERT_EQ(later_admitted.wait_for(event_limit), std::future_status::ready);
    EXPECT_TRUE(later_admitted.get());
    ASSERT_TRUE(socket->wait_for_writes(normal_queue_capacity + 3));
    auto written = socket->written();
    EXPECT_EQ(std::vector<std::string>(written.end() - 2, written.end()), (std::vector<std::string>{"late", "later"}));
}

TEST_F(WriterOnGate, AfterAFailedWriteEverySendFailsAtOnce) {
    run_on_core(h.core(), [this](AppState&) { socket->fail_writes(); });
    enqueue(normal_run(0, 2));
    ASSERT_TRUE(socket->wait_for_writes(1));
    auto answers = std::make_shared<std::vector<std::promise<Status>>>(2);
    auto normal = (*answers)[0].get_future();
    auto priority = (*answers)[1].get_future();
    enqueue({{SendQueue::normal, "after"}, {SendQueue::priority, "after-p"}}, answers);
    for (auto* f : {&normal, &priority}) {
        ASSERT_EQ(f->wait_for(event_limit), std::future_status::ready);
        auto status = f->get();
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message(), writer_gone_text);
    }
    run_on_core(h.core(), [this](AppState&) {
        EXPECT_TRUE(task.finished());
        EXPECT_EQ(writer->queued(SendQueue::normal), 0u);
    });
    EXPECT_EQ(socket->written(), std::vector<std::string>{"n0"});
}

TEST_F(WriterOnGate, WithEverySenderGoneQueuedNormalMessagesAreDropped) {
    enqueue(normal_run(0, 0));
    ASSERT_TRUE(socket->wait_for_writes(1));
    enqueue(normal_run(1, 3));
    run_on_core(h.core(), [this](AppState&) {
        writer.reset();
        socket->open_gate();
    });
    bool finished = false;
    auto deadline = Clock::now() + event_limit;
    while (!finished && Clock::now() < deadline) {
        run_on_core(h.core(), [&](AppState&) { finished = task.finished(); });
        if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(socket->written(), std::vector<std::string>{"n0"});
}

std::vector<std::pair<SendQueue, std::string>> priority_run(std::size_t count) {
    std::vector<std::pair<SendQueue, std::string>> out;
    for (std::size_t i = 0; i < count; ++i) out.emplace_back(SendQueue::priority, fmt::format("p{}", i));
    return out;
}

// A sender with a limit gives up waiting for room; the room that comes later
// goes to the next sender in line, not to the one that gave up.
TEST_F(WriterOnGate, ASenderWithALimitGivesUpWaitingForRoom) {
    enqueue(priority_run(1));
    ASSERT_TRUE(socket->wait_for_writes(1));
    enqueue(priority_run(priority_queue_capacity));
    std::promise<Status> gave_up;
    auto limited = gave_up.get_future();
    run_on_core(h.core(), [&](AppState& s) {
        spawn_task(s.executor, [](std::shared_ptr<WsWriter> w, std::promise<Status>& out) -> Task<> {
            WsMessage message = text("limited");
            out.set_value(co_await w->enqueue(SendQueue::priority, std::move(message), std::chrono::milliseconds(50)));
        }(writer, gave_up));
    });
    auto patient = std::make_shared<std::vector<std::promise<Status>>>(1);
    auto admitted = (*patient)[0].get_future();
    enqueue({{SendQueue::priority, "patient"}}, patient);
    ASSERT_EQ(limited.wait_for(event_limit), std::future_status::ready);
    auto status = limited.get();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), no_room_text);
    run_on_core(h.core(), [this](AppState&) { socket->release(1); });
    ASSERT_EQ(admitted.wait_for(event_limit), std::future_status::ready);
    EXPECT_TRUE(admitted.get());
    run_on_core(h.core(), [this](AppState&) { socket->open_gate(); });
    ASSERT_TRUE(socket->wait_for_writes(priority_queue_capacity + 2));
    auto written = socket->written();
    EXPECT_EQ(written.back(), "patient");
    EXPECT_EQ(std::count(written.begin(), written.end(), "limited"), 0);
}

// A probe on a connection whose priority queue stays full answers false at
// its limit instead of waiting for room.
TEST_F(WriterOnGate, AProbeBehindAFullQueueAnswersFalseInTime) {
    enqueue(priority_run(1));
    ASSERT_TRUE(socket->wait_for_writes(1));
    enqueue(priority_run(priority_queue_capacity));
    run_on_core(h.core(), [this](AppState& s) {
        ActiveConnection record;
        record.address = "127.0.0.1:1";
        record.writer = writer;
        s.active_connection = std::move(record);
    });
    EXPECT_EQ(h.ok("probe_connection", R"({"timeoutMs":100})"), "false");
    run_on_core(h.core(), [this](AppState& s) {
        EXPECT_EQ(writer->queued(SendQueue::priority), priority_queue_capacity);
        s.active_connection.reset();
    });
}

// On the wire: a priority request queued behind normal ones reaches the
// daemon first.
TEST(WriterOnTheWire, PriorityRequestOvertakesQueuedOnes) {
    using namespace vesk::testing;
    FakeDaemon fake({{expect_frame(), send_text(auth_ok)}});
    Harness h;
    h.ok("connect", connect_args(fake.address(), "t"));
    ASSERT_TRUE(fake.wait_for_frames(3, event_limit));  // auth, cluster_status, get_cluster_config
    auto id = Uuid::random_v4();
    run_on_core(h.core(), [&](AppState& s) {
        spawn_task(s.executor, [](std::shared_ptr<WsWriter> w, Uuid id) -> Task<> {
            wire::ClientMessage list(wire::RequestKind::ListSessions);
            for (int i = 0; i < 5; ++i) (void)co_await w->send_message(list);
            wire::ClientMessage input = wire::req::SendPtyInput{id, "x", std::nullopt};
            (void)co_await w->send_priority_message(input);
        }(*s.writer(), id));
    });
    ASSERT_TRUE(fake.wait_for_frames(9, event_limit));
    auto frames = fake.frames();
    EXPECT_NE(frames[3].payload.find(R"("type":"send_pty_input")"), std::string::npos) << frames[3].payload;
    for (std::size_t i = 4; i < 9; ++i) EXPECT_EQ(frames[i].payload, R"({"type":"list_sessions"})");
}

}  // namespace
}  // namespace vesk::app
