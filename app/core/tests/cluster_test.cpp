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
