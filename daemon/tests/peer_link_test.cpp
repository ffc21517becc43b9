// A link to another daemon: used from several threads at once, also while
// that daemon pings it, every frame arrives whole and every answer comes
// back; closing it or losing the daemon ends it without a hang.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/cluster/peer_link.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon::cluster {
namespace {

using namespace std::chrono_literals;

// Counts the session lists that come back, and whether the link closed.
struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    int lists = 0;
    bool closed = false;

    void add(const std::string& data) {
        if (data.find("\"session_list\"") == std::string::npos) return;
        std::lock_guard lock(mutex);
        ++lists;
        changed.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        changed.notify_all();
    }
    // Until `n` lists came or the link closed.
    int wait_for(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return lists >= n || closed; });
        return lists;
    }
};

TEST(PeerLinkTest, LargeFramesFromManyThreadsArriveWholeAlsoAroundTheOtherDaemonsPings) {
    // The daemon pings a link that has been quiet for half its idle time
    // (here half a second), so bursts that start after such a pause meet
    // its pings and our pongs.
    testing::Veskd veskd("peer-link-token", "[limits]\nidle_timeout_secs = 1\n");
    Answers answers;
    auto link = PeerLink::open(
        "127.0.0.1", veskd.port(), "peer-link-token", [&](bool binary, const std::string& data) {
            if (!binary) answers.add(data);
        },
        [&] { answers.close(); });
    ASSERT_TRUE(link) << link.error().message();

    // Just under the daemon's cap for a request of this kind.
    const std::string request = R"({"type":"list_sessions","padding":")" + std::string(900 * 1024, 'x') + "\"}";
    constexpr int threads = 4, bursts = 3, per_burst = 8;
    std::atomic<int> failed_sends{0};
    int expected = 0;
    for (int b = 0; b < bursts; ++b) {
        std::vector<std::thread> senders;
        for (int t = 0; t < threads; ++t) {
            senders.emplace_back([&, t] {
                std::this_thread::sleep_for(std::chrono::milliseconds(450 + 40 * t));
                for (int i = 0; i < per_burst; ++i) {
                    if (!(*link)->send(request)) ++failed_sends;
                }
            });
        }
        for (auto& s : senders) s.join();
        expected += threads * per_burst;
        EXPECT_EQ(answers.wait_for(expected), expected) << "burst " << b;
    }
    EXPECT_EQ(failed_sends.load(), 0);
    EXPECT_TRUE((*link)->open());
}

TEST(PeerLinkTest, ClosingWakesASenderAndLaterSendsFail) {
    testing::Veskd veskd("peer-link-token");
    Answers answers;
    auto link = PeerLink::open("127.0.0.1", veskd.port(), "peer-link-token", {}, [&] { answers.close(); });
    ASSERT_TRUE(link) << link.error().message();
    EXPECT_TRUE((*link)->send(R"({"type":"list_sessions"})"));

    (*link)->close();
    answers.wait_for(1 << 30);
    EXPECT_FALSE((*link)->open());
    auto sent = (*link)->send(R"({"type":"list_sessions"})");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "the link to the other node is closed");
}

TEST(PeerLinkTest, ADaemonThatStopsEndsTheLink) {
    auto veskd = std::make_unique<testing::Veskd>("peer-link-token");
    Answers answers;
    auto link = PeerLink::open("127.0.0.1", veskd->port(), "peer-link-token", {}, [&] { answers.close(); });
    ASSERT_TRUE(link) << link.error().message();
    veskd.reset();
    answers.wait_for(1 << 30);
    EXPECT_TRUE(answers.closed);
    EXPECT_FALSE((*link)->open());
    // Dropping the link after its thread ended must not hang.
    link->reset();
}

// A link run on a loop of the caller's (a connection's network loop) hands
// every frame over on that loop's thread, also its end; sent from that
// thread a frame is only queued, and its answer still comes.
TEST(PeerLinkTest, OnAGivenLoopEveryFrameAndTheEndComeOnThatLoopsThread) {
    testing::Veskd veskd("peer-link-token");
    auto loop = std::make_shared<boost::asio::io_context>();
    auto work = boost::asio::make_work_guard(*loop);
    std::thread runner([&] { loop->run(); });
    const auto loop_thread = runner.get_id();

    Answers answers;
    std::atomic<int> elsewhere{0};
    auto on_loop = [&] {
        if (std::this_thread::get_id() != loop_thread) ++elsewhere;
    };
    auto link = PeerLink::open(
        "127.0.0.1", veskd.port(), "peer-link-token",
        [&](bool binary, const std::string& data) {
            on_loop();
            if (!binary) answers.add(data);
        },
        [&] {
            on_loop();
            answers.close();
        },
        {}, loop);
    ASSERT_TRUE(link) << link.error().message();

    const std::string request = R"({"type":"list_sessions"})";
    EXPECT_TRUE((*link)->send(request));
    EXPECT_EQ(answers.wait_for(1), 1);
    std::promise<Status> from_loop;
    boost::asio::post(*loop, [&] { from_loop.set_value((*link)->send(request)); });
    EXPECT_TRUE(from_loop.get_future().get());
    EXPECT_EQ(answers.wait_for(2), 2);

    (*link)->close();
    answers.wait_for(1 << 30);
    EXPECT_TRUE(answers.closed);
    EXPECT_EQ(elsewhere.load(), 0);
    link->reset();
    work.reset();
    runner.join();
}

// Answers that come back together, of under a kilobyte, of a few (more than
// one read of Beast's) and of more than the link reads ahead at once, are
// each handed over whole, in the order they were asked for. The first one
// holds the link's thread, so that the others gather behind it.
TEST(PeerLinkTest, AnswersThatArriveTogetherAreHandedOverWholeInTheirOrder) {
    testing::Veskd veskd("peer-link-token");
    vesk::testing::TempDir root;
    const std::vector<int> folders = {0, 8, 100};
    for (int count : folders) {
        auto dir = root / std::to_string(count);
        std::filesystem::create_directory(dir);
        for (int i = 0; i < count; ++i) std::filesystem::create_directory(dir / fmt::format("{:03}{}", i, std::string(200, 'f')));
    }
    constexpr int rounds = 10;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<wire::msg::DirectoryListing> listings;
    std::vector<std::string> others;
    bool held = false;
    auto link = PeerLink::open("127.0.0.1", veskd.port(), "peer-link-token", [&](bool binary, const std::string& data) {
        if (binary) return;
        if (!std::exchange(held, true)) std::this_thread::sleep_for(200ms);
        auto parsed = wire::parse_server_message(data);
        std::lock_guard lock(mutex);
        if (const auto* l = parsed ? parsed->get<wire::msg::DirectoryListing>() : nullptr) listings.push_back(*l);
        else others.push_back(data.substr(0, 200));
        changed.notify_all();
    });
    ASSERT_TRUE(link) << link.error().message();
    for (int r = 0; r < rounds; ++r) {
        for (int count : folders) {
            auto request = fmt::format(R"({{"type":"list_directory","path":"{}"}})", (root / std::to_string(count)).string());
            ASSERT_TRUE((*link)->queue(request, [](const Status&) {}));
        }
    }
    const std::size_t expected = rounds * folders.size();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return listings.size() + others.size() >= expected; });
    EXPECT_TRUE(others.empty()) << others.front();
    ASSERT_EQ(listings.size(), expected);
    for (std::size_t i = 0; i < expected; ++i) {
        int count = folders[i % folders.size()];
        EXPECT_EQ(listings[i].path, (root / std::to_string(count)).string()) << "answer " << i;
        ASSERT_EQ(listings[i].entries.size(), static_cast<std::size_t>(count)) << "answer " << i;
        if (count > 0) {
            EXPECT_EQ(listings[i].entries.back(), fmt::format("{:03}{}", count - 1, std::string(200, 'f')));
        }
    }
}

// A listener whose one place in its queue is taken answers no further
// connection, as a host gone from the network: the link gives up on it
// with its own reason rather than after the system's minutes of retries.
TEST(PeerLinkTest, AHostThatTakesNoConnectionIsGivenUp) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int queued = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto port = ntohs(address.sin_port);

    auto link = PeerLink::open("127.0.0.1", port, "any-token", {});
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message(), fmt::format("cannot reach the daemon at 127.0.0.1:{}: no connection within 8 s", port));
    ::close(queued);
    ::close(listener);
}

}  // namespace
}  // namespace vesk::daemon::cluster
