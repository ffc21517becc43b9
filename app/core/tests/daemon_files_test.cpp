// The SSH, agent document, agent asset and model-provider commands: the
// exact request each queues (against a scripted daemon that records them),
// the errors they give before anything is sent, and the answers of a real
// veskd coming back as events with no secret in them.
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
constexpr const char* conn =
    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","node_id":null,"name":"web","host":"h","port":22,"username":"u","auth":{"method":"agent"},"extra_args":[],"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"})";

struct Sent {
    const char* command;
    std::string args;
    std::string sent;
};

TEST(DaemonFileCommands, EachQueuesExactlyItsRequest) {
    const std::string conn_short =
        R"({"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","name":"web","host":"h","username":"u","auth":{"method":"agent"},"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z","color":"red"})";
    const std::string doc =
        R"({"id":"11f70d0c-0a9e-4d0c-a9e4-d0ca9e4d0ca9","scope":{"kind":"user"},"targets":[{"key":"claude","rel_path":".claude/CLAUDE.md","content":"x","enabled":true,"extra":1}],"created_at":"2026-01-01T01:00:00+01:00","updated_at":"2026-01-01T00:00:00Z"})";
    const Sent cases[] = {
        {"ssh_list", R"({"nodeId":""})", R"({"type":"list_ssh_connections","node_id":null})"},
        {"ssh_save", fmt::format(R"({{"connection":{}}})", conn_short),
         fmt::format(R"({{"type":"save_ssh_connection","connection":{},"node_id":null}})", conn)},
        {"ssh_save", fmt::format(R"({{"connection":{},"password":"","passphrase":null}})", conn),
         fmt::format(R"({{"type":"save_ssh_connection","connection":{},"password":"","node_id":null}})", conn)},
        {"ssh_delete", R"({"id":"67e5504410b1426f9247bb680e5fe0c8"})",
         fmt::format(R"({{"type":"delete_ssh_connection","id":"{}","node_id":null}})", id)},
        {"ssh_connect", fmt::format(R"({{"id":"{}","nodeId":"{}"}})", id, id),
         fmt::format(R"({{"type":"connect_ssh","id":"{}","node_id":"{}"}})", id, id)},
        {"ssh_list_credentials", "{}", R"({"type":"list_ssh_credentials","node_id":null})"},
        {"ssh_save_credential",
         R"({"credential":{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"k","kind":"key","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"},"secret":"S","passphrase":null})",
         R"({"type":"save_ssh_credential","credential":{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","node_id":null,"name":"k","kind":"key","passphrase_set":false,"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"},"secret":"S","node_id":null})"},
        {"ssh_delete_credential", fmt::format(R"({{"id":"{}"}})", id),
         fmt::format(R"({{"type":"delete_ssh_credential","id":"{}","node_id":null}})", id)},
        {"agent_docs_list", "{}", R"({"type":"list_agent_docs"})"},
        {"agent_docs_save", fmt::format(R"({{"doc":{}}})", doc),
         R"({"type":"save_agent_doc","doc":{"id":"11f70d0c-0a9e-4d0c-a9e4-d0ca9e4d0ca9","scope":{"kind":"user"},"targets":[{"key":"claude","rel_path":".claude/CLAUDE.md","content":"x","enabled":true}],"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"}})"},
        {"agent_docs_delete", fmt::format(R"({{"id":"{}","nodeId":"{}"}})", id, id),
         fmt::format(R"({{"type":"delete_agent_doc","id":"{}"}})", id)},
        {"agent_docs_discover", fmt::format(R"({{"scope":{{"kind":"project","project_id":"{}"}}}})", id),
         fmt::format(R"({{"type":"discover_agent_docs","scope":{{"kind":"project","project_id":"{}"}},"node_id":null}})", id)},
        {"agent_docs_status", fmt::format(R"({{"docId":"{}","nodeId":""}})", "67E55044-10B1-426F-9247-BB680E5FE0C8"),
         fmt::format(R"({{"type":"get_agent_doc_status","doc_id":"{}","node_id":null}})", id)},
        {"agent_docs_apply", fmt::format(R"({{"docId":"{}"}})", id),
         fmt::format(R"({{"type":"apply_agent_doc","doc_id":"{}","node_id":null}})", id)},
        {"agent_docs_apply", fmt::format(R"({{"docId":"{}","targets":[]}})", id),
         fmt::format(R"({{"type":"apply_agent_doc","doc_id":"{}","targets":[],"node_id":null}})", id)},
        {"agent_assets_list", "{}", R"({"type":"list_agent_assets"})"},
        {"agent_assets_save", R"({"scope":{"kind":"user"},"kind":"skill","relPath":"","content":"","nodeId":"x"})",
         R"({"type":"save_agent_asset","scope":{"kind":"user"},"kind":"skill","rel_path":"","content":""})"},
        {"agent_assets_delete", fmt::format(R"({{"id":"{}"}})", id), fmt::format(R"({{"type":"delete_agent_asset","id":"{}"}})", id)},
        {"agent_assets_discover", R"({"scope":{"kind":"user"}})",
         R"({"type":"discover_agent_assets","scope":{"kind":"user"},"node_id":null})"},
        {"agent_assets_status", R"({"scope":{"kind":"user"},"nodeId":""})",
         R"({"type":"get_agent_asset_status","scope":{"kind":"user"},"node_id":null})"},
        {"agent_assets_apply", R"({"ids":[]})", R"({"type":"apply_agent_assets","ids":[],"node_id":null})"},
        {"agent_assets_apply", R"({"ids":["67E55044-10B1-426F-9247-BB680E5FE0C8"]})",
         fmt::format(R"({{"type":"apply_agent_assets","ids":["{}"],"node_id":null}})", id)},
        {"set_openrouter_settings", "{}", R"({"type":"set_open_router_settings","api_key":null})"},
        {"set_openrouter_settings", R"({"apiKey":" k "})", R"({"type":"set_open_router_settings","api_key":" k "})"},
        {"set_openrouter_settings", R"({"apiKey":""})", R"({"type":"set_open_router_settings","api_key":""})"},
        {"get_openrouter_settings", "{}", R"({"type":"get_open_router_settings"})"},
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

TEST(DaemonFileCommands, BadArgumentsFailBeforeTheConnectionIsLookedAt) {
    struct Case {
        const char* command;
        std::string args;
        std::string error_start;
    } cases[] = {
        {"ssh_connect", R"({"id":"nope"})", "invalid id: "},
        {"ssh_delete_credential", fmt::format(R"({{"id":"{}","nodeId":"node-1"}})", id), "invalid node_id: "},
        {"ssh_save", R"({"connection":{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"x"}})",
         "invalid args `connection` for command `ssh_save`"},
        {"ssh_list", R"({"nodeId":"x"})", "invalid node_id: "},
        {"agent_docs_apply", R"({"docId":"nope"})", "invalid doc_id: "},
        {"agent_docs_apply", fmt::format(R"({{"docId":"{}","targets":[1]}})", id), "invalid args `targets` for command `agent_docs_apply`"},
        {"agent_docs_delete", R"({"id":"nope"})", "invalid id: "},
        {"agent_docs_discover", R"({"scope":{"kind":"project"}})", "invalid args `scope` for command `agent_docs_discover`"},
        {"agent_assets_save", R"({"scope":{"kind":"user"},"kind":"Skill","relPath":"a","content":""})",
         "invalid args `kind` for command `agent_assets_save`"},
        {"agent_assets_apply", fmt::format(R"({{"ids":["{}","bad",""]}})", id), "invalid id: "},
        {"agent_assets_apply", "{}", "command agent_assets_apply missing required key ids"},
        {"agent_assets_delete", R"({"id":"nope"})", "invalid id: "},
        {"set_openrouter_settings", R"({"apiKey":5})", "invalid args `apiKey` for command `set_openrouter_settings`"},
        {"agent_docs_list", "{}", "not connected to daemon"},
        {"get_openrouter_settings", "{}", "not connected to daemon"},
    };
    Harness h;  // never connected
    for (const auto& c : cases) {
        auto a = h.call(c.command, c.args);
        ASSERT_FALSE(a) << c.command << " " << c.args;
        EXPECT_TRUE(a.error().starts_with(c.error_start)) << c.command << " " << c.args << ": " << a.error();
    }
}

TEST(DaemonFileCommands, ARealDaemonAnswersAsEventsAndNeverSendsASecretBack) {
    constexpr const char* token = "app-daemon-files-token";
    daemon::testing::Veskd veskd(token, "", {{"OPENROUTER_API_KEY", "sk-env-key-77"}});
    Harness h;
    h.ok("connect", connect_args(fmt::format("127.0.0.1:{}", veskd.port()), token));

    EXPECT_EQ(h.ok("get_openrouter_settings", "{}"), "null");
    auto first = h.host.wait_for("vesk:openrouter-settings");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload, R"({"api_key_set":true,"api_key_source":"environment"})");
    EXPECT_EQ(h.ok("set_openrouter_settings", R"({"apiKey":"sk-typed-key-42"})"), "null");
    auto set = h.host.wait_for("vesk:openrouter-settings", "config");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->payload.find("sk-"), std::string::npos);

    EXPECT_EQ(h.ok("ssh_save", fmt::format(R"({{"connection":{},"password":"pw-never-back"}})",
                                           std::string(conn).replace(std::string(conn).find(R"({"method":"agent"})"),
                                                                     18, R"({"method":"password","password_set":false})"))),
              "null");
    auto saved = h.host.wait_for("vesk:ssh-connection-saved");
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->payload.find(R"("password_set":true)"), std::string::npos) << saved->payload;
    EXPECT_EQ(h.ok("ssh_list", "{}"), "null");
    auto listed = h.host.wait_for("vesk:ssh-connections", "web");
    ASSERT_TRUE(listed);

    EXPECT_EQ(h.ok("agent_docs_list", "{}"), "null");
    ASSERT_TRUE(h.host.wait_for("vesk:agent-docs"));
    EXPECT_EQ(h.ok("agent_assets_save", R"({"scope":{"kind":"user"},"kind":"skill","relPath":"notes.md","content":"x"})"), "null");
    auto refused = h.host.wait_for("vesk:agent-asset-error");
    ASSERT_TRUE(refused);

    for (const auto& e : h.host.events()) {
        EXPECT_EQ(e.payload.find("pw-never-back"), std::string::npos) << e.name;
        EXPECT_EQ(e.payload.find("sk-typed-key-42"), std::string::npos) << e.name;
        EXPECT_EQ(e.payload.find("sk-env-key-77"), std::string::npos) << e.name;
    }
}

}  // namespace
}  // namespace vesk::app
