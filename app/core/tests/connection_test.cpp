// connect, disconnect, is_connected and probe_connection against a real
// veskd; the handshake's failure texts against the scripted fake daemon.
#include <future>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/core/connection.hpp"
#include "app/core/core_internal.hpp"
#include "app/core/state.hpp"
#include "app/core/tests/harness.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/testing/fake_daemon.hpp"
#include "util/testing/support.hpp"

namespace vesk::app {
namespace {

using testing::connect_args;
using testing::Harness;

constexpr const char* token = "app-core-test-token";

std::string local(std::uint16_t port) { return fmt::format("127.0.0.1:{}", port); }

TEST(Connect, RightTokenConnectsAndReportsTheDaemon) {
    daemon::testing::Veskd veskd{token, "default_pty_shell = \"/bin/sh\"\n"};
    Harness h;
    EXPECT_EQ(h.ok("is_connected"), "false");
    auto result = h.ok("connect", connect_args(local(veskd.port()), token));
    EXPECT_TRUE(result.starts_with(fmt::format("{{\"address\":\"{}\",\"daemon_version\":\"", local(veskd.port()))))
        << result;
    EXPECT_NE(result.find("\"effective_token\":null"), std::string::npos) << result;
    EXPECT_EQ(h.ok("is_connected"), "true");
    // The two requests sent after connecting are answered and routed.
    EXPECT_TRUE(h.host.wait_for("vesk:cluster-status") || h.host.wait_for("vesk:error"));
    EXPECT_EQ(h.ok("probe_connection", R"({"timeoutMs":20000})"), "true");
    EXPECT_EQ(h.ok("disconnect"), "null");
    EXPECT_EQ(h.ok("is_connected"), "false");
    EXPECT_EQ(h.host.count("vesk:disconnected"), 0u);
}

TEST(Connect, WrongTokenFailsWithTheRaceText) {
    daemon::testing::Veskd veskd{token};
    Harness h;
    auto answer = h.call("connect", connect_args(local(veskd.port()), "not-the-token"));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(fmt::format(
        "failed to connect to any cluster node.\nTried:\n{}: authentication failed: ", local(veskd.port()))))
        << answer.error();
    EXPECT_EQ(h.ok("is_connected"), "false");
}

TEST(Connect, ArgumentAndAddressErrors) {
    Harness h;
    struct Case {
        const char* args;
        const char* error;
    } cases[] = {
        {R"({"addresses":[],"token":"t"})", "at least one address is required"},
        {R"({"token":"t"})", "command connect missing required key addresses"},
        {R"({"addresses":"x","token":"t"})",
         "invalid args `addresses` for command `connect`: invalid type: string \"x\", expected a sequence"},
        {R"({"addresses":["host:99999","a:+"],"token":"t"})",
         "failed to connect to any cluster node.\nTried:\nhost:99999: invalid address format\na:+: invalid address format"},
        {R"({"addresses":[],"token":"t","irohNodes":[{"id":"abc"}]})",
         "failed to connect to any cluster node.\nTried:\niroh:abc: invalid tunnel endpoint id: invalid base32 length or "
         "trailing bits"},
    };
    for (const auto& c : cases) {
        auto a = h.call("connect", c.args);
        ASSERT_FALSE(a) << c.args;
        EXPECT_EQ(a.error(), c.error) << c.args;
    }
}

TEST(Connect, FixedAnswers) {
    Harness h;
    EXPECT_EQ(h.ok("get_app_version"), "\"1.14.2\"");
    EXPECT_EQ(h.ok("get_app_build_date"), "\"2026-08-14T19:05:04Z\"");
    EXPECT_EQ(h.ok("get_app_platform"), "\"linux-x64\"");
    EXPECT_EQ(h.ok("get_app_artifact_kind", R"({"ignored":1})"), "\"app_installer\"");
    EXPECT_FALSE(h.core().invoke("no_such_command", "{}", [](CommandAnswer) { ADD_FAILURE(); }));
}

// The handshake's own texts, from a daemon that answers as scripted.
TEST(Handshake, FailureTexts) {
    using namespace vesk::testing;
    struct Case {
        std::vector<FakeStep> script;
        std::string error_tail;
    } cases[] = {
        {{expect_frame(), send_text(R"({"type":"auth_result","success":false})")}, "authentication failed: unknown"},
        {{expect_frame(), send_text(R"({"type":"auth_result","success":false,"message":"bad token"})")},
         "authentication failed: bad token"},
        {{expect_frame(), send_close()}, "connection closed before auth result"},
        {{expect_frame(), send_text("not json")}, "invalid server message"},
        {{expect_frame(), send_text(R"({"type":"session_list","sessions":[]})")},
         "unexpected server response: SessionList { sessions: [] }"},
    };
    for (auto& c : cases) {
        FakeDaemon fake({c.script});
        Harness h;
        auto a = h.call("connect", connect_args(fake.address(), "t"));
        ASSERT_FALSE(a);
        EXPECT_NE(a.error().find(fake.address() + ": " + c.error_tail), std::string::npos) << a.error();
        // The auth request the app sends.
        ASSERT_TRUE(fake.wait_for_frames(1));
        EXPECT_EQ(fake.frames()[0].payload,
                  R"({"type":"auth","token":"t","client_name":null,"prefer_leader":true,"client_kind":{"kind":"app","platform":"linux-x64","app_version":"1.14.2"}})");
    }
}

TEST(Handshake, NoAnswerTimesOut) {
    using namespace vesk::testing;
    FakeDaemon fake({{expect_frame()}});
    Harness h;
    run_on_core(h.core(), [](AppState& s) { s.times.auth_reply = std::chrono::milliseconds(100); });
    auto a = h.call("connect", connect_args(fake.address(), "t"));
    ASSERT_FALSE(a);
    EXPECT_NE(a.error().find(fake.address() + ": timed out waiting for auth result"), std::string::npos) << a.error();
}

TEST(Handshake, RequestingTlsNeverFallsBackToPlain) {
    using namespace vesk::testing;
    FakeDaemon fake({{expect_frame(), send_text(auth_ok)}});
    Harness h;
    auto a = h.call("connect", connect_args(fake.address(), "t", R"(,"useTls":true)"));
    ASSERT_FALSE(a);
    EXPECT_NE(a.error().find("(tried wss)"), std::string::npos) << a.error();
    EXPECT_EQ(fake.upgrades(), 0);
}

TEST(Connect, DaemonStoppingEmitsDisconnected) {
    Harness h;
    {
        daemon::testing::Veskd veskd{token};
        h.ok("connect", connect_args(local(veskd.port()), token));
    }
    auto e = h.host.wait_for("vesk:disconnected");
    ASSERT_TRUE(e);
    EXPECT_NE(e->payload.find("\"category\":"), std::string::npos) << e->payload;
    EXPECT_EQ(h.ok("is_connected"), "false");
}

// However the daemon's side ends (a close frame, the socket simply closing,
// or a reset), the page hears of it and the connection is gone.
TEST(Connect, EveryEndOfTheStreamIsADisconnect) {
    using namespace vesk::testing;
    struct Case {
        FakeStep end;
        std::string payload_start;
    } cases[] = {
        {send_close(), R"({"category":"server_close","reason":"connection closed"})"},
        {drop(), R"({"category":")"},
        {reset(), R"({"category":"socket_error","reason":"connection lost: Connection reset by peer"})"},
    };
    for (const auto& c : cases) {
        FakeDaemon fake({{expect_frame(), send_text(auth_ok), expect_frame(), expect_frame(), c.end}});
        Harness h;
        h.ok("connect", connect_args(fake.address(), "t"));
        auto e = h.host.wait_for("vesk:disconnected");
        ASSERT_TRUE(e) << c.payload_start;
        EXPECT_TRUE(e->payload.starts_with(c.payload_start)) << e->payload;
        EXPECT_EQ(h.ok("is_connected"), "false");
        auto a = h.call("list_sessions");
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), "not connected to daemon");
    }
}

// Saving profiles while connected, the connected one among them, leaves the
// connection alone: it keeps answering and the page hears no disconnect.
TEST(Connect, SavingProfilesKeepsTheConnection) {
    daemon::testing::Veskd veskd{token, "default_pty_shell = \"/bin/sh\"\n"};
    Harness h;
    h.ok("save_profile", fmt::format(R"({{"profile":{{"name":"here","token":"{}","is_default":true,"addresses":["{}"]}}}})",
                                     token, local(veskd.port())));
    h.ok("connect", connect_args(local(veskd.port()), token, R"(,"profileName":"here")"));
    for (int round = 0; round < 3; ++round) {
        h.ok("save_profile", fmt::format(R"({{"profile":{{"name":"here","token":"{}","is_default":true,"updated_at":{},)"
                                         R"("nodes":[{{"node_id":"n","address":"{}"}}]}}}})",
                                         token, round + 1, local(veskd.port())));
        h.ok("save_profile", fmt::format(R"({{"profile":{{"name":"other-{}","token":"x","is_default":true,"addresses":["10.0.0.1"]}}}})",
                                         round));
        h.ok("rename_profile", fmt::format(R"({{"oldName":"other-{}","newName":"renamed-{}"}})", round, round));
        h.ok("delete_profile", fmt::format(R"({{"name":"renamed-{}"}})", round));
    }
    EXPECT_EQ(h.ok("is_connected"), "true");
    // A round trip through the reader: the connection still routes answers.
    vesk::testing::TempDir work;
    auto id = h.call("new_session", fmt::format(R"({{"workingDir":"{}","mode":"pty","command":"/bin/sh"}})", work.path().string()));
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(h.ok("probe_connection", R"({"timeoutMs":20000})"), "true");
    EXPECT_EQ(h.host.count("vesk:disconnected"), 0u);
}

TEST(Connect, SecondConnectSupersedesTheFirst) {
    daemon::testing::Veskd veskd{token};
    Harness h;
    h.ok("connect", connect_args(local(veskd.port()), token));
    h.ok("connect", connect_args(local(veskd.port()), token));
    EXPECT_EQ(h.ok("is_connected"), "true");
    // The first connection was replaced, not lost: no disconnect event.
    EXPECT_EQ(h.ok("probe_connection", R"({"timeoutMs":20000})"), "true");
    EXPECT_EQ(h.host.count("vesk:disconnected"), 0u);
}

TEST(Connect, DisconnectDuringTheRaceSupersedesIt) {
    using namespace vesk::testing;
    // The daemon answers auth only after the disconnect has gone through.
    FakeDaemon fake({{expect_frame()}});
    Harness h;
    run_on_core(h.core(), [](AppState& s) { s.times.auth_reply = std::chrono::milliseconds(500); });
    auto pending = h.start("connect", connect_args(fake.address(), "t"));
    ASSERT_TRUE(fake.wait_for_frames(1));
    h.ok("disconnect");
    auto a = pending.get();
    ASSERT_FALSE(a);
    EXPECT_EQ(h.ok("is_connected"), "false");
}

// The largest limit is no error: the probe answers once a pong came.
TEST(Probe, TheLargestLimitStillAnswers) {
    using namespace vesk::testing;
    FakeDaemon fake({{expect_frame(), send_text(auth_ok)}});
    Harness h;
    h.ok("connect", connect_args(fake.address(), "t"));
    EXPECT_EQ(h.ok("probe_connection", R"({"timeoutMs":18446744073709551615})"), "true");
    EXPECT_EQ(h.ok("probe_connection", R"({"timeoutMs":0})"), "false");
}

TEST(Probe, WithoutConnectionIsFalse) {
    Harness h;
    EXPECT_EQ(h.ok("probe_connection", R"({"timeoutMs":0})"), "false");
    auto a = h.call("probe_connection", R"({"timeoutMs":-1})");
    ASSERT_FALSE(a);
    EXPECT_TRUE(a.error().starts_with("invalid args `timeoutMs` for command `probe_connection`: ")) << a.error();
}

}  // namespace
}  // namespace vesk::app

namespace vesk::app {
namespace {

// Addresses that are no tunnel address (nothing after the prefix, another
// letter case, a space before it) take the direct path, and one that does
// not read as host and port fails there, naming the address as given.
TEST(ConnectTarget, UnreadableDirectAddressesNameTheAddress) {
    const std::string addresses[] = {"iroh:", "tunnel:", "IROH:abc", " iroh:abc", "host:99999"};
    for (const auto& address : addresses) {
        Harness h;
        std::promise<ConnectOutcome> result;
        run_on_core(h.core(), [&](AppState& s) {
            spawn_task(s.executor, [](std::string a, ConnectionTimes t, std::promise<ConnectOutcome>& out) -> Task<> {
                out.set_value(co_await connect_target(std::move(a), "t", std::nullopt, false, t));
            }(address, s.times, result));
        });
        auto r = result.get_future().get();
        ASSERT_FALSE(r) << address;
        EXPECT_EQ(r.error().error.message(), "invalid address: " + address);
        EXPECT_FALSE(r.error().leader_address);
    }
}

// Which relay a tunnel address is dialed through, when it is not the
// default one: from the connect request (the reconnect after an adoption)
// and from the saved profiles (private connections).
TEST(RelayLookup, TheFirstEntryWithTheIdDecides) {
    const std::vector<IrohNodeArg> nodes = {
        {"id1", std::nullopt}, {"id1", "https://r1:8443"}, {"id1", "https://r1b:8443"}, {"id2", "https://r2:8443"}};
    struct Case {
        std::string address;
        std::optional<std::string> from_request;
    };
    const Case request_cases[] = {
        {"iroh:id1", "https://r1:8443"},  // the first entry with a relay URL
        {"tunnel:id2", "https://r2:8443"},
        {"iroh: id1", std::nullopt},  // byte for byte
        {"iroh:", std::nullopt},
        {"id1", std::nullopt},
        {"10.0.0.1:9178", std::nullopt},
    };
    for (const auto& c : request_cases) EXPECT_EQ(relay_url_for(c.address, nodes), c.from_request) << c.address;

    auto node = [](std::string id, std::optional<std::string> relay) {
        NodeEntry n;
        n.address = "10.0.0.1:9178";
        n.iroh_endpoint_id = std::move(id);
        n.iroh_relay_url = std::move(relay);
        return n;
    };
    std::vector<ConnectionProfile> profiles(2);
    profiles[0].name = "home";
    profiles[0].nodes = {node("id1", std::nullopt), node("id1", "https://later:8443")};
    profiles[1].name = "work";
    profiles[1].nodes = {node("id1", "https://work:8443"), node("id3", "https://r3:8443")};
    struct Saved {
        std::string address;
        std::optional<std::string> profile;
        std::optional<std::string> relay;
    };
    const Saved saved_cases[] = {
        {"iroh:id1", std::string("home"), std::nullopt},  // the first entry has none: no later one is taken
        {"iroh:id1", std::string("work"), "https://work:8443"},
        {"tunnel:id3", std::nullopt, "https://r3:8443"},  // no profile named: every profile
        {"iroh:id3", std::string("home"), std::nullopt},
        {"tunnel:", std::nullopt, std::nullopt},
        {"10.0.0.1:9178", std::string("work"), std::nullopt},
    };
    for (const auto& c : saved_cases) {
        EXPECT_EQ(saved_relay_url(c.address, profiles, c.profile), c.relay) << c.address << " " << c.profile.value_or("-");
    }
}

}  // namespace
}  // namespace vesk::app
