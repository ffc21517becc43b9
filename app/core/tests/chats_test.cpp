// Chat commands against a real veskd whose chat agent is a fake provider
// (daemon/tests/fixtures/agents/chat/): their requests reach the daemon and
// its answers come back as events; bad arguments fail before anything is
// sent; the pasted-file check on its bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "app/core/chat_inputs.hpp"
#include "app/core/tests/harness.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/testing/support.hpp"
#include "wire/text.hpp"

namespace vesk::app {
namespace {

using testing::connect_args;
using testing::Harness;
namespace fs = std::filesystem;

constexpr const char* token = "app-chat-test-token";
constexpr const char* no_settings = R"({"model":null,"permission_mode":null,"mcp_servers":null})";

// The text member at `path` of an event's payload.
std::string payload_text(const testing::EmittedEvent& e, std::initializer_list<std::string_view> path) {
    auto v = json::parse(e.payload);
    if (!v) return "";
    const json::Value* at = &*v;
    for (auto key : path) at = at ? json::find_member(*at, key) : nullptr;
    const auto* s = at ? at->get<std::string>() : nullptr;
    return s ? *s : "";
}

std::string base64(std::string_view text) {
    return wire::base64_encode(wire::Bytes{std::vector<std::uint8_t>(text.begin(), text.end())});
}

class Chats : public ::testing::Test {
protected:
    vesk::testing::TempDir work;
    fs::path workspace = work / "workspace";
    fs::path attached = work / "attached.txt";
    daemon::testing::Veskd veskd{token, "", {{"PATH", fmt::format("{}/chat:{}", VESK_AGENT_FIXTURES, std::getenv("PATH"))}}};
    std::string address = fmt::format("127.0.0.1:{}", veskd.port());

    void SetUp() override {
        fs::create_directories(workspace);
        std::ofstream(attached) << "attached text";
    }
};

TEST_F(Chats, CommandsReachTheDaemonAndItsAnswersComeBackAsEvents) {
    Harness h;
    h.ok("connect", connect_args(address, token));
    // Settings and attachments in their array forms, the provider as a map.
    EXPECT_EQ(h.ok("chat_create", fmt::format(R"({{"title":"Plans","provider":{{"claude":null}},)"
                                              R"("settings":["opus",null,null],"workspaceKind":"dedicated",)"
                                              R"("workspaceDir":"{}","attachments":[[null,null,"{}","file"]]}})",
                                              workspace.string(), attached.string())),
              "null");
    auto created = h.host.wait_for("vesk:chat-created", "Plans");
    ASSERT_TRUE(created);
    auto chat = payload_text(*created, {"chat", "id"});
    ASSERT_EQ(chat.size(), 36u);
    EXPECT_EQ(payload_text(*created, {"chat", "model"}), "opus");
    EXPECT_EQ(payload_text(*created, {"chat", "workspace_dir"}), workspace.string());
    EXPECT_NE(created->payload.find(attached.string()), std::string::npos) << created->payload;
    EXPECT_EQ(created->payload.find("project_id\":\""), std::string::npos) << created->payload;

    h.ok("chat_list");
    ASSERT_TRUE(h.host.wait_for("vesk:chat-list", chat));
    h.ok("chat_rename", fmt::format(R"({{"chatId":"{}","title":"Renamed plans"}})", chat));
    ASSERT_TRUE(h.host.wait_for("vesk:chat-updated", "Renamed plans"));
    h.ok("chat_update_settings", fmt::format(R"({{"chatId":"{}","settings":{{"permission_mode":"plan"}}}})", chat));
    ASSERT_TRUE(h.host.wait_for("vesk:chat-updated", "\"permission_mode\":\"plan\""));

    // Upper case in braces reaches the daemon as the chat's own id.
    std::string braced = "{" + chat + "}";
    for (auto& c : braced) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    h.ok("chat_open", fmt::format(R"({{"chatId":"{}"}})", braced));
    ASSERT_TRUE(h.host.wait_for("vesk:chat-history", chat));

    h.ok("chat_send", fmt::format(R"({{"chatId":"{}","text":"read this","linkedNotes":["note-1"],)"
                                  R"("files":[{{"name":"hello.txt","data_base64":"{}"}}]}})",
                                  chat, base64("hello from the page")));
    auto asked = h.host.wait_for("vesk:chat-history", "Pasted file hello.txt");
    ASSERT_TRUE(asked);
    EXPECT_NE(asked->payload.find("Linked note: note-1"), std::string::npos) << asked->payload;
    ASSERT_TRUE(h.host.wait_for("vesk:chat-history", R"(\"result\":\"done\")"));
    // The pasted file is kept with the chat, as the page's bytes.
    bool kept = false;
    for (const auto& entry : fs::recursive_directory_iterator(veskd.home())) {
        if (entry.path().filename().string().find("hello.txt") == std::string::npos) continue;
        std::ifstream in(entry.path());
        std::string content((std::istreambuf_iterator<char>(in)), {});
        kept = kept || content == "hello from the page";
    }
    EXPECT_TRUE(kept);

    h.ok("chat_attachment_statuses", fmt::format(R"({{"chatId":"{}","refresh":true}})", chat));
    auto statuses = h.host.wait_for("vesk:chat-attachment-statuses", chat);
    ASSERT_TRUE(statuses);
    EXPECT_NE(statuses->payload.find("\"local\""), std::string::npos) << statuses->payload;
    h.ok("chat_add_attachments", fmt::format(R"({{"chatId":"{}","items":[{{"path":"{}","kind":"dir"}}]}})", chat,
                                             workspace.string()));
    ASSERT_TRUE(h.host.wait_for("vesk:chat-updated", fmt::format("\"path\":\"{}\"", workspace.string())));
    h.ok("chat_remove_attachments", fmt::format(R"({{"chatId":"{}","attachmentIds":[]}})", chat));
    h.ok("chat_design_screens", fmt::format(R"({{"chatId":"{}"}})", chat));
    ASSERT_TRUE(h.host.wait_for("vesk:chat-design-screens", chat));
    // The servers the user's agent configuration defines.
    std::ofstream(veskd.home() / ".claude.json") << R"({"mcpServers":{"page-docs":{"command":"docs-mcp"}}})";
    h.ok("mcp_servers_list", R"({"workingDir":null})");
    ASSERT_TRUE(h.host.wait_for("vesk:mcp-server-list", "\"name\":\"page-docs\""));
    h.ok("chat_approve_permissions", fmt::format(R"({{"chatId":"{}","requestIds":["not-a-uuid"]}})", chat));
    ASSERT_TRUE(h.host.wait_for("vesk:error", "no permission request is waiting"));
    h.ok("chat_stop", fmt::format(R"({{"chatId":"{}"}})", chat));
    ASSERT_TRUE(h.host.wait_for("vesk:chat-updated", "\"session_id\":null"));
    h.ok("chat_delete", fmt::format(R"({{"chatId":"urn:uuid:{}"}})", chat));
    ASSERT_TRUE(h.host.wait_for("vesk:chat-deleted", chat));
}

TEST(ChatCommands, BadArgumentsFailBeforeAnythingIsSent) {
    Harness h;  // never connected: a well-formed call ends at the connection
    auto id = Uuid::random_v4().to_string();
    std::string seventeen = "[";
    for (int i = 0; i < 17; ++i) seventeen += std::string(i ? "," : "") + R"({"name":"f","data_base64":"!"})";
    seventeen += "]";
    struct Case {
        std::string command, args, error;
    };
    std::vector<Case> cases = {
        {"chat_open", R"({"chatId":"abc"})", "invalid chat id: invalid length: expected length 32 for simple format, found 3"},
        {"chat_create", fmt::format(R"({{"title":"t","projectId":"x","provider":"codex","settings":{},"workspaceKind":"notes"}})",
                                    no_settings),
         "invalid project id: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
         "found `x` at 1"},
        // The files are looked at before the chat id.
        {"chat_send", fmt::format(R"({{"chatId":"bad","text":"","linkedNotes":[],"files":{}}})", seventeen),
         "a chat message can contain at most 16 pasted files"},
        {"chat_send", R"({"chatId":"bad","text":"","linkedNotes":[],"files":[["a.txt","QQ"]]})",
         "invalid base64 for a.txt: Invalid padding"},
        {"chat_send", R"({"chatId":"bad","text":"","linkedNotes":[],"files":[{"name":"u","data_base64":"-_-_"}]})",
         "invalid base64 for u: Invalid symbol 45, offset 0."},
        {"chat_send", R"({"chatId":"bad","text":"","linkedNotes":[],"files":[]})",
         "invalid chat id: invalid length: expected length 32 for simple format, found 3"},
        // The attachment ids are looked at before the chat id.
        {"chat_remove_attachments", fmt::format(R"({{"chatId":"bad","attachmentIds":["{}","abcd"]}})", id),
         "invalid attachment id: invalid length: expected length 32 for simple format, found 4"},
        {"chat_create", R"({"title":"t","provider":"claude","workspaceKind":"notes"})",
         "command chat_create missing required key settings"},
        // Well formed: only the connection is missing.
        {"chat_create", fmt::format(R"({{"title":"t","projectId":null,"provider":"open_router","settings":{},"workspaceKind":"design"}})",
                                    no_settings),
         "not connected to daemon"},
        {"chat_send", fmt::format(R"({{"chatId":"{}","text":"","linkedNotes":[],"files":[]}})", id), "not connected to daemon"},
        {"chat_approve_permissions", fmt::format(R"({{"chatId":"{}","requestIds":["x"]}})", id), "not connected to daemon"},
        {"chat_remove_attachments", fmt::format(R"({{"chatId":"{}","attachmentIds":[]}})", id), "not connected to daemon"},
        {"mcp_servers_list", "{}", "not connected to daemon"},
        {"chat_list", "{}", "not connected to daemon"},
    };
    for (const auto& c : cases) {
        auto a = h.call(c.command, c.args);
        ASSERT_FALSE(a.has_value()) << c.command << " " << c.args;
        EXPECT_EQ(a.error(), c.error) << c.command << " " << c.args;
    }
    // Shapes the argument binding refuses.
    struct Refused {
        std::string command, args, key;
    };
    std::vector<Refused> refused = {
        {"chat_create", fmt::format(R"({{"title":"t","provider":"copilot","settings":{},"workspaceKind":"notes"}})", no_settings), "provider"},
        {"chat_create", fmt::format(R"({{"title":"t","provider":"claude","settings":{},"workspaceKind":"shared"}})", no_settings), "workspaceKind"},
        {"chat_create", R"({"title":"t","provider":"claude","settings":"opus","workspaceKind":"notes"})", "settings"},
        {"chat_add_attachments", fmt::format(R"({{"chatId":"{}","items":[{{"node_id":"zz","path":"/a","kind":"file"}}]}})", id), "items"},
        {"chat_add_attachments", fmt::format(R"({{"chatId":"{}","items":[{{"path":"/a","kind":"folder"}}]}})", id), "items"},
        {"chat_approve_permissions", fmt::format(R"({{"chatId":"{}","requestIds":[],"answers":{{"r":"yes"}}}})", id), "answers"},
        {"chat_send", fmt::format(R"({{"chatId":"{}","text":"","linkedNotes":[],"files":[{{"name":"f"}}]}})", id), "files"},
    };
    for (const auto& r : refused) {
        auto a = h.call(r.command, r.args);
        ASSERT_FALSE(a.has_value()) << r.command << " " << r.args;
        EXPECT_TRUE(a.error().starts_with(fmt::format("invalid args `{}` for command `{}`: ", r.key, r.command)))
            << a.error();
    }
}

TEST(ChatPastedFiles, SizesAreCheckedOnTheirBounds) {
    constexpr std::size_t mib = 1024 * 1024;
    // Each size is encoded once: the cases share a few large bodies.
    std::map<std::size_t, std::string> encoded;
    auto file = [&encoded](std::string name, std::size_t bytes) {
        auto [at, fresh] = encoded.try_emplace(bytes);
        if (fresh) at->second = wire::base64_encode(wire::Bytes{std::vector<std::uint8_t>(bytes, 'x')});
        return PastedFileArg{std::move(name), at->second};
    };
    struct Case {
        const char* what;
        std::vector<PastedFileArg> files;
        std::string error;  // empty: passes
    };
    std::vector<Case> cases = {
        {"exactly the file limit", {file("big", 10 * mib)}, ""},
        {"a byte over the file limit", {file("a", 1), file("big", 10 * mib + 1)}, "big exceeds the 10 MiB pasted-file limit"},
        {"exactly the message limit", {file("a", 10 * mib), file("b", 10 * mib), file("c", 10 * mib), file("d", 2 * mib)}, ""},
        {"a byte over the message limit",
         {file("a", 10 * mib), file("b", 10 * mib), file("c", 10 * mib), file("d", 2 * mib + 1)},
         "pasted files exceed the 32 MiB per-message limit"},
        {"sixteen files", std::vector<PastedFileArg>(16, file("f", 0)), ""},
        {"non-zero trailing bits", {{"t", "QR=="}}, "invalid base64 for t: Invalid last symbol 82, offset 1."},
    };
    for (const auto& c : cases) {
        auto r = validate_chat_pasted_files(c.files);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
            ASSERT_EQ(r->size(), c.files.size()) << c.what;
            EXPECT_EQ(r->front().name, c.files.front().name) << c.what;
        } else {
            ASSERT_FALSE(r.has_value()) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
        }
    }
}

}  // namespace
}  // namespace vesk::app
