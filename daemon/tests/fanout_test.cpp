// Many clients following one session against a real veskd: every client
// gets every byte in order, also when some of them read slowly.
#include <atomic>
#include <fstream>
#include <latch>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/sessions/output.hpp"
#include "daemon/tests/client.hpp"
#include "wire/messages/c.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::daemon {
namespace {

using namespace std::chrono_literals;
using testing::Client;
namespace m = wire::msg;
namespace rq = wire::req;

constexpr const char* token = "fanout-token";
constexpr int followers = 20;
constexpr int slow_followers = 3;
// Well past the session's ring and a client's output budget together.
constexpr std::size_t stream_mib = 24;
// A slow follower pauses this long after each frame (about 12 MiB/s).
constexpr auto slow_pause = 5ms;
// Numbered lines, so that a lost or repeated frame cannot go unseen.
std::string numbered_text(std::size_t bytes) {
    std::string out;
    out.reserve(bytes + 32);
    for (std::size_t i = 0; out.size() < bytes; ++i) out += fmt::format("line {:09d} of the stream\n", i);
    return out;
}

struct Received {
    std::string error;  // empty: everything came, in order
    std::size_t bytes = 0;
    std::size_t frames = 0;  // output frames read
};

// How a follower reads: slowly (a pause after each frame), and whether it
// pings after each frame.
struct Reading {
    bool slow = false;
    bool pings = false;
};

// Reads the whole stream of `session` (replayed from its start), checking
// each frame's seq and text against `expected` as it comes.
Received follow(Client& c, const Uuid& session, const std::string& expected, Reading how, std::latch& subscribed) {
    Received out;
    c.send(rq::SubscribeOutput{session, 0});
    std::uint64_t next_seq = 1;
    bool counted = false;
    while (out.bytes < expected.size()) {
        auto f = c.next(60s);
        if (!f) {
            out.error = fmt::format("the stream stopped at byte {}", out.bytes);
            break;
        }
        if (!f->binary) {
            auto kind = f->kind();
            if (kind == wire::ServerKind::ResyncRequired || kind == wire::ServerKind::ClientNotice) {
                out.error = fmt::format("{} at byte {}", f->data, out.bytes);
                break;
            }
            continue;
        }
        if (output_frame_seq(f->data) != next_seq) {
            out.error = fmt::format("seq {} where {} was due", output_frame_seq(f->data), next_seq);
            break;
        }
        ++next_seq;
        auto text = output_frame_text(f->data);
        if (expected.compare(out.bytes, text.size(), text) != 0) {
            out.error = fmt::format("different text at byte {}", out.bytes);
            break;
        }
        out.bytes += text.size();
        ++out.frames;
        if (!counted) {  // the first frame is the ready mark
            counted = true;
            subscribed.count_down();
        }
        if (how.slow) std::this_thread::sleep_for(slow_pause);
        if (how.pings) c.ping();
    }
    if (!counted) subscribed.count_down();
    return out;
}

// A session that prints "R", waits for a line, then writes a numbered text
// and "END": nothing is written until every follower is there. With what
// a follower is to get, whole.
struct Stream {
    Uuid session;
    std::string expected;
};

Stream start_stream(testing::Veskd& veskd, Client& control) {
    auto body = numbered_text(stream_mib * 1024 * 1024);
    auto file = veskd.home() / "stream.txt";
    std::ofstream(file, std::ios::binary) << body;
    rq::NewSession r;
    r.working_dir = veskd.home().string();
    r.mode = wire::SessionMode::Pty;
    r.command = "/bin/sh";
    r.arguments = std::vector<std::string>{
        "-c", fmt::format("stty raw -echo; printf R; read go; cat '{}'; printf END; sleep 30", file.string())};
    control.send(r);
    return {control.expect<m::SessionCreated>().session.id, "R" + body + "END"};
}

TEST(FanOut, TwentyFollowersEachGetEveryByteInOrderWhileSomeReadSlowly) {
    testing::Veskd veskd(token, "default_pty_shell = \"/bin/sh\"\n");
    Client control(veskd.port());
    ASSERT_TRUE(control.authenticate(token));
    auto [session, expected] = start_stream(veskd, control);

    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < followers; ++i) {
        clients.push_back(std::make_unique<Client>(veskd.port()));
        auto auth = clients.back()->authenticate(token);
        ASSERT_TRUE(auth && auth->success);
    }
    std::latch subscribed(followers);
    std::vector<Received> results(followers);
    std::vector<std::thread> readers;
    for (int i = 0; i < followers; ++i) {
        readers.emplace_back([&, i] {
            results[i] = follow(*clients[i], session, expected, {.slow = i < slow_followers}, subscribed);
        });
    }
    subscribed.wait();
    control.send(rq::SendPtyInput{session, "go\n", std::nullopt});
    for (auto& t : readers) t.join();
    for (int i = 0; i < followers; ++i) {
        EXPECT_EQ(results[i].error, "") << "follower " << i << (i < slow_followers ? " (slow)" : "");
        EXPECT_EQ(results[i].bytes, expected.size()) << "follower " << i;
    }
    control.send(rq::KillSession{session});
}

// The WebSocket's own frames (the pongs) go out between whole output
// frames: a follower pinging after every frame of a flood gets every byte
// in order, beside one that does not, and every ping is answered.
TEST(FanOut, AFollowerPingingThroughAFloodGetsEveryByteInOrderAndEveryPong) {
    testing::Veskd veskd(token, "default_pty_shell = \"/bin/sh\"\n");
    Client control(veskd.port());
    ASSERT_TRUE(control.authenticate(token));
    auto [session, expected] = start_stream(veskd, control);

    const std::vector<Reading> readings{{.pings = true}, {}};
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        clients.push_back(std::make_unique<Client>(veskd.port()));
        ASSERT_TRUE(clients.back()->sign_in(token));
    }
    std::latch subscribed(static_cast<std::ptrdiff_t>(readings.size()));
    std::vector<Received> results(readings.size());
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        readers.emplace_back([&, i] { results[i] = follow(*clients[i], session, expected, readings[i], subscribed); });
    }
    subscribed.wait();
    control.send(rq::SendPtyInput{session, "go\n", std::nullopt});
    for (auto& t : readers) t.join();
    for (std::size_t i = 0; i < readings.size(); ++i) {
        EXPECT_EQ(results[i].error, "") << "follower " << i;
        EXPECT_EQ(results[i].bytes, expected.size()) << "follower " << i;
    }
    // The answer to a request sent after the last ping comes after its pong.
    auto& pinger = *clients[0];
    pinger.send(rq::Keepalive{});
    EXPECT_TRUE(pinger.await(wire::ServerKind::KeepaliveAck));
    EXPECT_GT(pinger.pongs(), 0u);
    EXPECT_EQ(pinger.pongs(), results[0].frames);
    control.send(rq::KillSession{session});
}

// A program that writes a burst and then waits: every follower gets the
// whole burst, in order, while the program is quiet (a burst ending in the
// middle of a flood is served when the flood stops, not left behind until
// more output comes). Bursts from a keystroke's size to several frames,
// for a session and for a kept one.
TEST(FanOut, EveryBurstOfAProgramThatThenWaitsReachesEveryFollowerWhole) {
    const std::vector<std::size_t> bursts{1, 700, 2100, 4095, 4097, 9000, 65 * 1024, 300 * 1024};
    for (const char* config : {"", "persistent_sessions = true\n"}) {
        SCOPED_TRACE(*config ? "kept session" : "session");
        testing::Veskd veskd(token, fmt::format("default_pty_shell = \"/bin/sh\"\n{}", config));
        Client control(veskd.port());
        ASSERT_TRUE(control.authenticate(token));
        auto body = numbered_text(bursts.back());
        auto file = veskd.home() / "bursts.txt";
        std::ofstream(file, std::ios::binary) << body;
        std::string sizes;
        for (auto n : bursts) sizes += fmt::format(" {}", n);
        rq::NewSession r;
        r.working_dir = veskd.home().string();
        r.mode = wire::SessionMode::Pty;
        r.command = "/bin/sh";
        r.arguments = std::vector<std::string>{
            "-c", fmt::format("stty raw -echo; printf R; "
                              "for n in{}; do read go; head -c $n '{}'; printf '<%s>' $n; done; sleep 30",
                              sizes, file.string())};
        control.send(r);
        auto session = control.expect<m::SessionCreated>().session.id;

        std::vector<std::unique_ptr<Client>> clients;
        std::vector<std::string> got(2);
        std::vector<std::uint64_t> next_seq(2, 1);
        for (std::size_t i = 0; i < got.size(); ++i) {
            clients.push_back(std::make_unique<Client>(veskd.port()));
            ASSERT_TRUE(clients.back()->sign_in(token));
            clients.back()->send(rq::SubscribeOutput{session, 0});
        }
        // Each follower reads until it has `expected`, checking seq and text on the way.
        std::string expected = "R";
        auto take_all = [&](std::size_t i) -> std::string {
            while (got[i].size() < expected.size()) {
                auto f = clients[i]->next(60s);
                if (!f) return fmt::format("the stream stopped at byte {} of {}", got[i].size(), expected.size());
                if (!f->binary) continue;
                if (output_frame_seq(f->data) != next_seq[i]++) return "a frame out of order";
                got[i] += output_frame_text(f->data);
                if (expected.compare(0, got[i].size(), got[i]) != 0) {
                    return fmt::format("different text near byte {}", got[i].size());
                }
            }
            return "";
        };
        for (std::size_t b = 0; b <= bursts.size(); ++b) {
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(take_all(i), "") << "follower " << i << ", before burst " << b;
            }
            if (b == bursts.size()) break;
            expected += body.substr(0, bursts[b]) + fmt::format("<{}>", bursts[b]);
            control.send(rq::SendPtyInput{session, "go\n", std::nullopt});
        }
        control.send(rq::KillSession{session});
    }
}

}  // namespace
}  // namespace vesk::daemon
