// The app core reaching a real veskd by its endpoint id through a relay on
// loopback, every packet on the relay (the direct path is off on both ends).
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/core/tests/harness.hpp"
#include "daemon/testing/ws_client.hpp"
#include "tunnel/tests/relay_fixture.hpp"
#include "util/testing/slow_builds.hpp"
#include "wire/json.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/requests/cluster.hpp"

namespace vesk::app {
namespace {

using testing::connect_args;
using testing::Harness;

constexpr const char* token = "app-tunnel-test-token";

// One relay for the whole program: the app's dialer endpoint is made once
// per process, with the relay's trust roots of that moment. It is never torn
// down (the endpoint may use it to the end), so its certificate's folder is
// removed at exit instead.
::vesk::tunnel::testing::LoopbackRelay& relay() {
    static auto* r = [] {
        auto* made = new ::vesk::tunnel::testing::LoopbackRelay;
        static const auto folder = made->dir.path();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        made->start();
        ::setenv("VESK_TUNNEL_RELAY_URL", made->url().c_str(), 1);
        ::setenv("VESK_TUNNEL_RELAY_CA", made->cert.cert.string().c_str(), 1);
        ::setenv("VESK_TUNNEL_DIRECT_PATH", "0", 1);
        return made;
    }();
    return *r;
}

std::string tunnel_config() {
    return fmt::format("default_pty_shell = \"/bin/sh\"\n[tunnel]\nenabled = true\nrelay_url = \"{}\"\nrelay_ca = \"{}\"\n"
                       "direct_path = false\n",
                       relay().url(), relay().cert.cert.string());
}

std::string quoted_id(const std::string& answer) { return answer.size() > 2 ? answer.substr(1, answer.size() - 2) : ""; }

// The daemon's endpoint id, as its cluster_status tells a direct client.
std::string endpoint_id_of(daemon::testing::Veskd& veskd) {
    Harness h;
    h.ok("connect", connect_args(fmt::format("127.0.0.1:{}", veskd.port()), token));
    auto status = h.host.wait_for("vesk:cluster-status", "tunnel_endpoint_id");
    if (!status) return {};
    auto at = status->payload.find("\"tunnel_endpoint_id\":\"");
    if (at == std::string::npos) return {};
    return status->payload.substr(at + 22, 64);
}

std::string output_of(const testing::RecordingHost& host, const std::string& id) {
    std::string all;
    for (const auto& e : host.events()) {
        if (e.name != "vesk:output" || e.payload.find(id) == std::string::npos) continue;
        auto parsed = json::parse(e.payload);
        if (!parsed) continue;
        for (const auto& [k, v] : *parsed->get<json::Object>()) {
            if (k == "data") all += *v.get<std::string>();
        }
    }
    return all;
}

// Waits for `part` in the session's output (the limit only ends a failing test).
bool output_shows(const testing::RecordingHost& host, const std::string& id, const std::string& part) {
    auto deadline = std::chrono::steady_clock::now() + vesk::testing::for_this_build(std::chrono::seconds(60));
    while (output_of(host, id).find(part) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string tunnel_args(const std::string& id, const std::string& tok = token) {
    return fmt::format(R"({{"addresses":[],"token":"{}","irohNodes":[{{"id":"{}","relay_url":"{}"}}]}})", tok, id,
                       relay().url());
}

TEST(Tunnel, ConnectsByEndpointIdListsAttachesTypesAndSurvivesARestart) {
    daemon::testing::Veskd veskd{token, tunnel_config()};
    auto id = endpoint_id_of(veskd);
    ASSERT_EQ(id.size(), 64u);

    Harness h;
    auto connected = h.ok("connect", tunnel_args(id));
    EXPECT_NE(connected.find(fmt::format("iroh:{}", id)), std::string::npos) << connected;
    vesk::testing::TempDir work;
    auto created = h.ok("new_session", fmt::format(R"({{"workingDir":"{}","mode":"pty","command":"/bin/sh","cols":80,"rows":24}})",
                                                   work.path().string()));
    auto session = quoted_id(created);
    ASSERT_EQ(session.size(), 36u) << created;
    h.ok("list_sessions");
    ASSERT_TRUE(h.host.wait_for("vesk:session-list", session));
    h.ok("attach_session", fmt::format(R"({{"sessionId":"{}"}})", session));
    h.ok("subscribe_output", fmt::format(R"({{"sessionId":"{}","fromSeq":0}})", session));
    h.ok("send_pty_input", fmt::format(R"({{"sessionId":"{}","data":"echo through-the-tunnel\n"}})", session));
    EXPECT_TRUE(output_shows(h.host, session, "through-the-tunnel")) << output_of(h.host, session);

    // The daemon comes back with the same key; the app connects again by id.
    veskd.restart();
    auto again = h.call("connect", tunnel_args(id));
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(h.ok("is_connected"), "true");
}

TEST(Tunnel, FiftyMegabytesOfCatArriveCompleteAndInOrder) {
    daemon::testing::Veskd veskd{token, tunnel_config()};
    auto id = endpoint_id_of(veskd);
    ASSERT_EQ(id.size(), 64u);
    vesk::testing::TempDir work;
    // Numbered lines, so a lost or reordered piece shows.
    auto file = work.path() / "big.txt";
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 1250000; ++i) std::fprintf(f, "%039d\n", i);  // 40 bytes a line, 50 MB
        std::fclose(f);
    }
    Harness h;
    h.ok("connect", tunnel_args(id));
    auto created = h.ok("new_session", fmt::format(R"({{"workingDir":"{}","mode":"pty","command":"/bin/sh","cols":80,"rows":24}})",
                                                   work.path().string()));
    auto session = quoted_id(created);
    ASSERT_EQ(session.size(), 36u);
    h.ok("attach_session", fmt::format(R"({{"sessionId":"{}"}})", session));
    h.ok("subscribe_output", fmt::format(R"({{"sessionId":"{}","fromSeq":0}})", session));
    h.ok("send_pty_input", fmt::format(R"({{"sessionId":"{}","data":"stty -echo; cat big.txt; echo cat-$((40+2))-done\n"}})", session));
    // The typed line comes back before echo is off; the sum only after the cat.
    ASSERT_TRUE(output_shows(h.host, session, "cat-42-done"));
    auto out = output_of(h.host, session);
    auto first = out.find(fmt::format("{:039d}", 0));
    ASSERT_NE(first, std::string::npos);
    std::size_t at = first;
    for (int i = 0; i < 1250000; ++i) {
        auto line = fmt::format("{:039d}", i);
        ASSERT_EQ(out.compare(at, line.size(), line), 0) << "line " << i;
        at += line.size();
        while (at < out.size() && (out[at] == '\r' || out[at] == '\n')) ++at;
    }
}

TEST(Tunnel, FailuresCarryTheirTexts) {
    daemon::testing::Veskd veskd{token, tunnel_config()};
    auto id = endpoint_id_of(veskd);
    ASSERT_EQ(id.size(), 64u);
    Harness h;
    auto wrong_token = h.call("connect", tunnel_args(id, "not-the-token"));
    ASSERT_FALSE(wrong_token);
    EXPECT_NE(wrong_token.error().find("authentication failed: "), std::string::npos) << wrong_token.error();

    auto bad_id = h.call("connect", tunnel_args(std::string(64, 'A')));
    ASSERT_FALSE(bad_id);
    EXPECT_NE(bad_id.error().find("invalid tunnel endpoint id: "), std::string::npos) << bad_id.error();
}

// The cluster's switch (either request) turns the daemon's endpoint off and on
// without a restart, and a switch once set outlives a restart whatever
// config.toml says.
TEST(Tunnel, TheClusterSwitchTurnsTheEndpointOffAndOn) {
    namespace m = wire::msg;
    namespace rq = wire::req;
    daemon::testing::Veskd veskd{token, tunnel_config()};
    auto id = endpoint_id_of(veskd);
    ASSERT_EQ(id.size(), 64u);
    auto tunnel_config_of = [&](daemon::testing::WsClient& c) {
        c.send(rq::GetClusterConfig{});
        auto config = c.await_body<m::ClusterConfig>();
        EXPECT_TRUE(config);
        return config ? config->tunnel_enabled : true;
    };
    {
        daemon::testing::WsClient c(veskd.port());
        ASSERT_TRUE(c.sign_in(token));
        c.send(rq::UpdateClusterConfig{.peers = std::nullopt,
                                       .advertise_addresses = std::nullopt,
                                       .user_secret = std::nullopt,
                                       .default_pty_shell = std::nullopt,
                                       .default_session_user = std::nullopt,
                                       .keyboard_shortcuts = std::nullopt,
                                       .tunnel_enabled = false});
        auto off = c.await_body<m::ClusterActionAck>();
        ASSERT_TRUE(off);
        EXPECT_TRUE(off->ok) << off->message;
        EXPECT_FALSE(tunnel_config_of(c));
    }
    // config.toml still says enabled; the cluster's switch wins.
    veskd.restart();
    {
        daemon::testing::WsClient c(veskd.port());
        ASSERT_TRUE(c.sign_in(token));
        EXPECT_FALSE(tunnel_config_of(c));
        c.send(rq::RelayTunnelEnable{.enabled = true});
        auto on = c.await_body<m::TunnelSetupAck>();
        ASSERT_TRUE(on);
        EXPECT_TRUE(on->ok) << on->message;
        EXPECT_NE(on->message.find(id), std::string::npos) << on->message;
        EXPECT_TRUE(tunnel_config_of(c));
    }
    Harness h;
    auto connected = h.call("connect", tunnel_args(id));
    EXPECT_TRUE(connected.has_value()) << connected.error();
}

}  // namespace
}  // namespace vesk::app
