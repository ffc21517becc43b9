// Leaders: a follower that redirects `auth` makes the race connect to the
// leader, and a command that the daemon redirects reconnects there and sends
// again. The leader is a real veskd where one is needed; followers are
// scripted, since a lone daemon never redirects.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/core/core_internal.hpp"
#include "app/core/state.hpp"
#include "app/core/tests/harness.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/testing/fake_daemon.hpp"
#include "util/testing/support.hpp"

namespace vesk::app {
namespace {

using namespace vesk::testing;
using app::testing::connect_args;
using app::testing::Harness;

constexpr const char* leader_token = "app-redirect-leader-token";
constexpr auto frame_limit = std::chrono::seconds(30);

std::string redirect_to(const std::string& address) {
    return fmt::format(R"({{"type":"redirect","leader_address":"{}"}})", address);
}

// An address where nothing listens.
std::string dead_address() { return fmt::format("127.0.0.1:{}", free_loopback_port()); }

bool prefers_leader(const ReceivedFrame& auth) {
    return auth.payload.find(R"("prefer_leader":true)") != std::string::npos;
}

TEST(LeaderRedirect, AuthRedirectConnectsToTheLeader) {
    daemon::testing::Veskd leader{leader_token, "default_pty_shell = \"/bin/sh\"\n"};
    std::string leader_address = fmt::format("127.0.0.1:{}", leader.port());
    FakeDaemon follower({{expect_frame(), send_text(redirect_to(leader_address))}});
    Harness h;
    auto result = h.ok("connect", connect_args(follower.address(), leader_token));
    EXPECT_TRUE(result.starts_with(fmt::format(R"({{"address":"{}",)", leader_address))) << result;
    ASSERT_TRUE(follower.wait_for_frames(1, frame_limit));
    EXPECT_TRUE(prefers_leader(follower.frames()[0])) << follower.frames()[0].payload;
    // The connection is the leader's: it runs a shell.
    TempDir work;
    auto id = h.call("new_session", fmt::format(R"({{"workingDir":"{}","mode":"pty","command":"/bin/sh"}})",
                                                work.path().string()));
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(id->size(), 38u) << *id;
    EXPECT_EQ(follower.accepted(), 1);
}

// The leader cannot be reached: the follower is asked again without the
// leader preference and serves the app itself.
TEST(LeaderRedirect, UnreachableLeaderFallsBackToTheFollower) {
    std::string leader = dead_address();
    FakeDaemon follower({{expect_frame(), send_text(redirect_to(leader))}, {expect_frame(), send_text(auth_ok)}});
    Harness h;
    auto result = h.ok("connect", connect_args(follower.address(), "t"));
    EXPECT_TRUE(result.starts_with(fmt::format(R"({{"address":"{}",)", follower.address()))) << result;
    ASSERT_TRUE(follower.wait_for_frames(2, frame_limit));
    auto frames = follower.frames();
    EXPECT_TRUE(prefers_leader(frames[0])) << frames[0].payload;
    EXPECT_FALSE(prefers_leader(frames[1])) << frames[1].payload;
    EXPECT_NE(frames[1].connection, frames[0].connection);
}

// After three failures of a leader within the window, a redirect to it goes
// straight back to the follower without trying the leader.
TEST(LeaderRedirect, ALeaderThatKeepsFailingIsSkipped) {
    std::string leader = dead_address();
    for (int race = 0; race < 4; ++race) {
        FakeDaemon follower({{expect_frame(), send_text(redirect_to(leader))}, {expect_frame(), send_text(auth_ok)}});
        Harness h;
        std::vector<std::string> started;
        run_on_core(h.core(), [&started](AppState& s) {
            s.candidate_observer = [&started](const std::string& label, bool) { started.push_back(label); };
        });
        h.ok("connect", connect_args(follower.address(), "t"));
        std::vector<std::string> expected{follower.address(), leader, follower.address()};
        if (race == 3) expected = {follower.address(), follower.address()};
        std::vector<std::string> seen;
        run_on_core(h.core(), [&](AppState&) { seen = started; });
        EXPECT_EQ(seen, expected) << "race " << race;
    }
}

// The shell of a follower: auth answered (with the leader's token as the
// cluster token), the two requests sent after connecting, then `steps`.
FakeScript follower_script(FakeScript steps) {
    FakeScript script{expect_frame(),
                      send_text(fmt::format(R"({{"type":"auth_result","success":true,"cluster_token":"{}"}})", leader_token)),
                      expect_frame(), expect_frame()};
    script.insert(script.end(), steps.begin(), steps.end());
    return script;
}

// new_session and kill_session follow one redirect: they reconnect to the
// leader with the cluster token and send again; later commands go there too.
TEST(LeaderRedirect, CommandsReconnectToTheLeaderAndSendAgain) {
    daemon::testing::Veskd leader{leader_token, "default_pty_shell = \"/bin/sh\"\n"};
    std::string leader_address = fmt::format("127.0.0.1:{}", leader.port());
    TempDir work;
    struct Case {
        std::string command;
        std::string args;
        std::string answer_start;
    } cases[] = {
        {"new_session", fmt::format(R"({{"workingDir":"{}","mode":"pty","command":"/bin/sh"}})", work.path().string()),
         "\""},
        {"kill_session", fmt::format(R"({{"sessionId":"{}"}})", Uuid::random_v4().to_string()), "null"},
    };
    for (const auto& c : cases) {
        FakeDaemon follower({follower_script({expect_frame(), send_text(redirect_to(leader_address))})});
        Harness h;
        h.ok("connect", connect_args(follower.address(), "not-the-leaders-token"));
        auto a = h.call(c.command, c.args);
        ASSERT_TRUE(a) << c.command << ": " << a.error();
        EXPECT_TRUE(a->starts_with(c.answer_start)) << c.command << ": " << *a;
        ASSERT_TRUE(follower.wait_for_frames(4, frame_limit));
        EXPECT_NE(follower.frames()[3].payload.find(fmt::format(R"("type":"{}")", c.command)), std::string::npos);
        // The follower's connection was replaced, not lost.
        auto listed = h.call("new_session", cases[0].args);
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(follower.frames().size(), 4u);
        EXPECT_EQ(h.host.count("vesk:disconnected"), 0u);
        EXPECT_EQ(h.ok("is_connected"), "true");
    }
}

// The leader named by the follower answers `auth` with a redirect of its own:
// that one is followed once, a second one is the command's failure.
TEST(LeaderRedirect, TheLeadersOwnRedirectIsFollowedOnce) {
    daemon::testing::Veskd leader{leader_token, "default_pty_shell = \"/bin/sh\"\n"};
    std::string leader_address = fmt::format("127.0.0.1:{}", leader.port());
    TempDir work;
    auto args = fmt::format(R"({{"workingDir":"{}","mode":"pty","command":"/bin/sh"}})", work.path().string());
    {
        FakeDaemon stepping_stone({{expect_frame(), send_text(redirect_to("ws://" + leader_address + "/ws"))}});
        FakeDaemon follower({follower_script({expect_frame(), send_text(redirect_to(stepping_stone.address()))})});
        Harness h;
        h.ok("connect", connect_args(follower.address(), "t"));
        auto id = h.call("new_session", args);
        ASSERT_TRUE(id) << id.error();
        ASSERT_TRUE(stepping_stone.wait_for_frames(1, frame_limit));
        auto auth = stepping_stone.frames()[0].payload;
        EXPECT_FALSE(prefers_leader(stepping_stone.frames()[0])) << auth;
        EXPECT_NE(auth.find(fmt::format(R"("token":"{}")", leader_token)), std::string::npos) << auth;
        EXPECT_EQ(h.ok("is_connected"), "true");
    }
    {
        std::string last = dead_address();
        FakeDaemon second({{expect_frame(), send_text(redirect_to(last))}});
        FakeDaemon first({{expect_frame(), send_text(redirect_to(second.address()))}});
        FakeDaemon follower({follower_script({expect_frame(), send_text(redirect_to(first.address()))})});
        Harness h;
        h.ok("connect", connect_args(follower.address(), "t"));
        auto id = h.call("new_session", args);
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error(), "redirected to leader at " + last);
        EXPECT_EQ(h.ok("is_connected"), "false");
        EXPECT_EQ(h.host.count("vesk:disconnected"), 0u);
    }
}

// Leader texts that cannot be used fail the command and keep the connection;
// a redirect to the daemon already connected sends again on the same
// connection, and a second redirect is the answer.
TEST(LeaderRedirect, BadOrCurrentLeaderAddresses) {
    struct Case {
        std::string leader;
        std::string error;
        FakeScript more;  // after the first redirect
    } cases[] = {
        {"nowhere", "invalid leader address: missing port", {}},
        {"127.0.0.1:", "invalid port in leader address", {}},
        {"127.0.0.1:70000", "invalid port in leader address", {}},
        {"127.0.0.1:8-0", "invalid port in leader address", {}},
        {"{address}", "redirect:{address}", {expect_frame(), echo_text(redirect_to("{address}"))}},
    };
    for (const auto& c : cases) {
        FakeScript steps{expect_frame(), echo_text(redirect_to(c.leader))};
        steps.insert(steps.end(), c.more.begin(), c.more.end());
        FakeDaemon follower({follower_script(steps)});
        Harness h;
        h.ok("connect", connect_args(follower.address(), "t"));
        auto a = h.call("new_session", R"({"workingDir":"/w","mode":"pty"})");
        ASSERT_FALSE(a) << c.leader;
        std::string error = c.error;
        if (auto at = error.find("{address}"); at != std::string::npos) error.replace(at, 9, follower.address());
        EXPECT_EQ(a.error(), error) << c.leader;
        EXPECT_EQ(h.ok("is_connected"), "true") << c.leader;
        EXPECT_EQ(follower.accepted(), 1) << c.leader;
    }
}

}  // namespace
}  // namespace vesk::app
