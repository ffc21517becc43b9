#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/connect/protocol.hpp"
#include "cli/connect/tests/raw_protocol.hpp"
#include "util/testing/fake_daemon.hpp"

namespace vesk::connect {
namespace {

namespace fake = vesk::testing;

// Answers per normalised address; an address not in the map is refused.
struct ScriptedNodes {
    std::map<std::string, std::string> redirects;  // address -> leader
    std::string accepting;
    std::vector<std::string> attempts;

    NodeAttempt attempt() {
        return [this](const HostPort& a) -> std::expected<DaemonConnection, ConnectError> {
            std::string key = fmt::format("{}:{}", a.host, a.port);
            attempts.push_back(key);
            if (key == accepting) return DaemonConnection{};
            if (auto it = redirects.find(key); it != redirects.end()) return std::unexpected(RedirectError{it->second});
            return std::unexpected(Error("connection refused").wrap(fmt::format("failed to connect to daemon at ws://{}/ws", key)));
        };
    }
};

TEST(NodeWalk, TriesEachAddressOnceAndListsEveryFailure) {
    struct Case {
        const char* name;
        std::vector<std::string> nodes;
        std::map<std::string, std::string> redirects;
        std::string accepting;
        std::vector<std::string> attempts;
        std::string result;  // the address connected to, or the error
    };
    const Case cases[] = {
        {"empty list", {}, {}, "", {}, "failed to connect to any cluster node.\nTried:\n"},
        {"second node accepts", {"a:1", "b:2"}, {}, "b:2", {"a:1", "b:2"}, "b:2"},
        {"same host with and without default port", {"a", "a:9178"}, {}, "", {"a:9178"},
         "failed to connect to any cluster node.\nTried:\n  - a: failed to connect to daemon at ws://a:9178/ws"},
        {"invalid entry reported once", {"a:x", "a:x"}, {}, "", {},
         "failed to connect to any cluster node.\nTried:\n  - a:x: invalid address format"},
        {"redirect to a new leader, tried last", {"a:1", "b:2"}, {{"a:1", "l:3"}}, "", {"a:1", "b:2", "l:3"},
         "failed to connect to any cluster node.\nTried:\n  - a:1: redirected to l:3\n"
         "  - b:2: failed to connect to daemon at ws://b:2/ws\n  - l:3: failed to connect to daemon at ws://l:3/ws"},
        {"redirect to a listed leader is not appended", {"a:1", "b:2", "c:x"}, {{"a:1", "b:2"}}, "", {"a:1", "b:2"},
         "failed to connect to any cluster node.\nTried:\n  - a:1: redirected to b:2\n"
         "  - b:2: failed to connect to daemon at ws://b:2/ws\n  - c:x: invalid address format"},
        {"redirected leader accepts", {"a:1"}, {{"a:1", "[fd00::1]:4"}}, "[fd00::1]:4", {"a:1", "[fd00::1]:4"},
         "[fd00::1]:4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedNodes nodes{c.redirects, c.accepting, {}};
        auto walked = walk_nodes(c.nodes, nodes.attempt());
        EXPECT_EQ(nodes.attempts, c.attempts);
        if (walked) EXPECT_EQ(walked->address, c.result);
        else EXPECT_EQ(walked.error().report(), c.result);
    }
}

TEST(NodeWalk, FollowsALeaderRedirectAcrossThreeDaemons) {
    fake::FakeDaemon leader({{fake::expect_frame(), fake::send_text(fake::auth_ok)}});
    fake::FakeDaemon follower({{fake::expect_frame(),
                                fake::send_text(fmt::format(R"({{"type":"redirect","leader_address":"{}"}})",
                                                            leader.address()))}});
    fake::FakeDaemon refusing({{fake::expect_frame(), fake::send_text(R"({"type":"auth_result","success":false})")}});
    auto connected = connect_any_node<testing::RawProtocol>({refusing.address(), follower.address()}, "tok", false);
    ASSERT_TRUE(connected) << connected.error().report();
    EXPECT_EQ(connected->address, leader.address());
    EXPECT_EQ(refusing.upgrades(), 1);
    EXPECT_EQ(follower.upgrades(), 1);
    EXPECT_EQ(leader.upgrades(), 1);
    EXPECT_EQ(leader.frames().at(0).payload, testing::RawProtocol::auth("tok"));
}

TEST(NodeWalk, ARedirectOnTheSingleAddressPathIsUnexpected) {
    fake::FakeDaemon follower({{fake::expect_frame(), fake::send_text(R"({"type":"redirect","leader_address":"x:1"})")}});
    auto connected = connect<testing::RawProtocol>("127.0.0.1", follower.port(), false, "tok");
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message(),
              R"(unexpected server response: redirect {"type":"redirect","leader_address":"x:1"})");
}

}  // namespace
}  // namespace vesk::connect
