// The cluster and preferences commands: the exact request each queues
// (against a scripted daemon that records them), the errors they give
// before anything is sent, and a real veskd's answers coming back as events.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/core/tests/harness.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/testing/fake_daemon.hpp"
#include "util/testing/support.hpp"

namespace vesk::app {
namespace {

using testing::connect_args;
using testing::Harness;
using vesk::testing::auth_ok;
using vesk::testing::expect_frame;
using vesk::testing::FakeDaemon;
using vesk::testing::send_text;

constexpr const char* id = "67e55044-10b1-426f-9247-bb680e5fe0c8";

struct Sent {
    const char* command;
    std::string args;
    std::string sent;
};

TEST(ClusterCommands, EachQueuesExactlyItsRequest) {
    const Sent cases[] = {
        {"cluster_status", "{}", R"({"type":"cluster_status"})"},
        {"get_cluster_config", "{}", R"({"type":"get_cluster_config"})"},
        {"trigger_sync", "{}", R"({"type":"trigger_sync"})"},
        {"rename_node", R"({"nodeId":"67E55044-10B1-426F-9247-BB680E5FE0C8","name":" n "})",
         fmt::format(R"({{"type":"rename_node","node_id":"{}","name":" n "}})", id)},
        {"run_node_command", R"({"nodeId":"not-a-uuid","commandName":"bash"})",
         R"({"type":"run_node_command","node_id":"not-a-uuid","command_name":"bash"})"},
        {"update_node_defaults", fmt::format(R"({{"nodeId":"{}"}})", id),
         fmt::format(R"({{"type":"update_node_defaults","node_id":"{}","default_pty_shell":null,"default_session_user":null}})", id)},
        {"update_node_defaults", fmt::format(R"({{"nodeId":"{}","defaultPtyShell":""}})", id),
         fmt::format(R"({{"type":"update_node_defaults","node_id":"{}","default_pty_shell":"","default_session_user":null}})", id)},
        {"update_node_commands", fmt::format(R"({{"nodeId":"{}","commands":[]}})", id),
         fmt::format(R"({{"type":"update_node_commands","node_id":"{}","commands":[]}})", id)},
        {"update_node_commands", fmt::format(R"({{"nodeId":"{}","commands":[{{"name":"b","program":"/bin/bash","x":1}},["z","/bin/zsh",["-l"],false]]}})", id),
         fmt::format(R"({{"type":"update_node_commands","node_id":"{}","commands":[{{"name":"b","program":"/bin/bash","args":[],"enabled":true}},{{"name":"z","program":"/bin/zsh","args":["-l"],"enabled":false}}]}})", id)},
        {"discover_nodes", "{}", R"({"type":"discover_nodes"})"},
        {"remove_node", R"({"nodeId":"n-1"})", R"({"type":"remove_node","node_id":"n-1"})"},
        {"update_cluster_config", R"({"keyboardShortcuts":{"palette":"Ctrl+K"}})",
         R"({"type":"update_cluster_config","peers":null,"advertise_addresses":null,"user_secret":null,"default_pty_shell":null,"default_session_user":null,"keyboard_shortcuts":{"palette":"Ctrl+K"},"tunnel_enabled":null})"},
        {"update_cluster_config", R"({"peers":[],"keyboardShortcuts":{},"tunnelEnabled":false})",
         R"({"type":"update_cluster_config","peers":[],"advertise_addresses":null,"user_secret":null,"default_pty_shell":null,"default_session_user":null,"keyboard_shortcuts":{},"tunnel_enabled":false})"},
        {"save_cluster_preferences", R"({"preferences":{}})",
         R"({"type":"set_cluster_preferences","preferences":{"values":{},"updated_at":0}})"},
        {"save_cluster_preferences", R"({"preferences":[{"b":1,"a":{"y":null,"x":[true]}},-5]})",
         R"({"type":"set_cluster_preferences","preferences":{"values":{"a":{"x":[true],"y":null},"b":1},"updated_at":-5}})"},
        {"request_cluster_preferences", "{}", R"({"type":"get_cluster_preferences"})"},
    };
    FakeDaemon fake({{expect_frame(), send_text(auth_ok)}});
    Harness h;
    h.ok("connect", connect_args(fake.address(), "t"));
    std::size_t frames = 3;
    for (const auto& c : cases) {
        EXPECT_EQ(h.ok(c.command, c.args), "null") << c.command << " " << c.args;
        ASSERT_TRUE(fake.wait_for_frames(++frames, std::chrono::seconds(30))) << c.command;
        EXPECT_EQ(fake.frames()[frames - 1].payload, c.sent) << c.command << " " << c.args;
    }
}

TEST(ClusterCommands, BadArgumentsFailBeforeTheConnectionIsLookedAt) {
    struct Case {
        const char* command;
        std::string args;
        std::string error;
    } cases[] = {
        {"rename_node", R"({"nodeId":"abc","name":"x"})", "invalid length: expected length 32 for simple format, found 3"},
        {"rename_node", R"({"name":"x"})", "command rename_node missing required key nodeId"},
        {"update_node_commands", fmt::format(R"({{"nodeId":"{}","commands":[{{"name":"a","program":"p"}},{{"name":"b"}}]}})", id),
         "missing field `program`"},
        {"update_node_commands", fmt::format(R"({{"nodeId":"{}","commands":{{}}}})", id),
         "invalid args `commands` for command `update_node_commands`: "},
        {"update_cluster_config", R"({"tunnelEnabled":"yes"})", "invalid args `tunnelEnabled` for command `update_cluster_config`: "},
        {"save_cluster_preferences", "{}",
         "command save_cluster_preferences missing required key preferences"},
        {"save_cluster_preferences", R"({"preferences":{"updated_at":1.5}})",
         "invalid args `preferences` for command `save_cluster_preferences`: "},
        {"cluster_status", "{}", "not connected to daemon"},
        {"remove_node", R"({"nodeId":"x"})", "not connected to daemon"},
        {"request_cluster_preferences", "{}", "not connected to daemon"},
    };
    Harness h;  // never connected
    for (const auto& c : cases) {
        auto a = h.call(c.command, c.args);
        ASSERT_FALSE(a) << c.command << " " << c.args;
        EXPECT_TRUE(a.error().starts_with(c.error)) << c.command << " " << c.args << ": " << a.error();
    }
}

// adopt_node asks for the daemon's addresses only when no advertise address
// is given, and proposes the first with the peer port.
TEST(ClusterCommands, AdoptionAdvertisesTheFirstLocalAddressWithThePeerPort) {
    const std::string two = R"({"type":"local_addresses","addresses":["10.0.0.5","192.168.1.20"]})";
    const std::string none = R"({"type":"local_addresses","addresses":[]})";
    struct Case {
        std::string args;
        std::optional<std::string> addresses;  // the daemon's answer, when asked
        std::string advertised;
    } cases[] = {
        {R"("ourAdvertiseAddress":"10.1.2.3:9200","peerPort":9300)", std::nullopt, R"("10.1.2.3:9200")"},
        {R"("ourAdvertiseAddress":"")", two, R"("10.0.0.5:9179")"},
        {R"("peerPort":9300)", two, R"("10.0.0.5:9300")"},
        {R"("peerPort":null)", none, "null"},
    };
    for (const auto& c : cases) {
        vesk::testing::FakeScript script{expect_frame(), send_text(auth_ok), expect_frame(), expect_frame()};
        if (c.addresses) {
            script.push_back(expect_frame());
            script.push_back(send_text(*c.addresses));
        }
        FakeDaemon fake({script});
        Harness h;
        h.ok("connect", connect_args(fake.address(), "t"));
        auto args = fmt::format(R"({{"remoteIp":"10.0.0.7","remotePort":9178,"remoteToken":"rt","ourPeers":[],{}}})", c.args);
        EXPECT_EQ(h.ok("adopt_node", args), "null") << c.args;
        std::size_t frames = c.addresses ? 5 : 4;
        ASSERT_TRUE(fake.wait_for_frames(frames, std::chrono::seconds(30))) << c.args;
        auto sent = fake.frames();
        if (c.addresses) {
            EXPECT_EQ(sent[3].payload, R"({"type":"get_local_addresses"})");
        }
        EXPECT_EQ(sent[frames - 1].payload,
                  fmt::format(R"({{"type":"adopt_node","remote_ip":"10.0.0.7","remote_port":9178,"auth_credential":"rt",)"
                              R"("cluster_token":null,"our_advertise_address":{},"our_peers":[],"display_name":null}})",
                              c.advertised))
            << c.args;
    }
}

TEST(ClusterCommands, LocalAddressesAreTheDaemonsAnswer) {
    FakeDaemon fake({{expect_frame(), send_text(auth_ok), expect_frame(), expect_frame(), expect_frame(),
                      send_text(R"({"type":"local_addresses","addresses":["10.0.0.5","fe80::1"]})")}});
    Harness h;
    h.ok("connect", connect_args(fake.address(), "t"));
    EXPECT_EQ(h.ok("get_local_addresses"), R"(["10.0.0.5","fe80::1"])");
    EXPECT_TRUE(h.host.wait_for("vesk:local-addresses", "fe80::1"));
    Harness alone;
    auto a = alone.call("get_local_addresses");
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "not connected to daemon");
    auto adopt = alone.call("adopt_node", R"({"remoteIp":"x","remotePort":1,"remoteToken":"t","ourPeers":[]})");
    ASSERT_FALSE(adopt);
    EXPECT_EQ(adopt.error(), "not connected to daemon");
}

TEST(ClusterCommands, ADaemonAloneKeepsPreferencesShortcutsAndItsName) {
    constexpr const char* token = "app-cluster-token";
    auto veskd = std::make_unique<daemon::testing::Veskd>(token);
    {
        Harness h;
        h.ok("connect", connect_args(fmt::format("127.0.0.1:{}", veskd->port()), token));
        EXPECT_EQ(h.ok("save_cluster_preferences", R"({"preferences":{"values":{"vesk-theme":"dark"},"updated_at":0}})"), "null");
        auto saved = h.host.wait_for("vesk:cluster-preferences");
        ASSERT_TRUE(saved);
        EXPECT_NE(saved->payload.find(R"("vesk-theme":"dark")"), std::string::npos) << saved->payload;
        EXPECT_EQ(h.ok("update_cluster_config", R"({"keyboardShortcuts":{"palette":"Ctrl+K"}})"), "null");
        auto ack = h.host.wait_for("vesk:cluster-action-ack");
        ASSERT_TRUE(ack);
        EXPECT_NE(ack->payload.find(R"("ok":true)"), std::string::npos) << ack->payload;
    }
    // What was saved outlives the daemon.
    veskd->restart();
    Harness h;
    h.ok("connect", connect_args(fmt::format("127.0.0.1:{}", veskd->port()), token));
    EXPECT_EQ(h.ok("request_cluster_preferences", "{}"), "null");
    auto read = h.host.wait_for("vesk:cluster-preferences");
    ASSERT_TRUE(read);
    EXPECT_NE(read->payload.find(R"("vesk-theme":"dark")"), std::string::npos) << read->payload;
    EXPECT_EQ(read->payload.find(R"("updated_at":0)"), std::string::npos) << read->payload;
    EXPECT_EQ(h.ok("get_cluster_config", "{}"), "null");
    auto config = h.host.wait_for("vesk:cluster-config");
    ASSERT_TRUE(config);
    EXPECT_NE(config->payload.find(R"("palette":"Ctrl+K")"), std::string::npos) << config->payload;
}

}  // namespace
}  // namespace vesk::app
