// The chat tools: the title check, the chat id, the listing and file texts,
// and the wait for this chat's own update.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cli/mcp/chat_tools.hpp"
#include "cli/mcp/server.hpp"
#include "cli/mcp/tests/scripted_daemon.hpp"
#include "wire/text.hpp"

namespace vesk::mcp {
namespace {

using testing::Script;
using testing::ScopedEnv;
using testing::scripted;

#define CHAT "11111111-1111-1111-1111-111111111111"
#define OTHER "22222222-2222-2222-2222-222222222222"
#define T1 "2025-03-07T09:05:41Z"

json::Value args(const std::string& text) { return *json::parse(text); }

std::string repeat(const std::string& unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

TEST(ValidateChatTitle, ChecksInOrder) {
    struct Case {
        std::string title_json;  // the member's value as JSON
        std::string expected;    // the title, or "error: ..."
    } cases[] = {
        {"", "error: title is required"},
        {"42", "error: title is required"},
        {R"("  Fix the build  ")", "Fix the build"},
        {R"("Named\n")", "Named"},
        {R"("   ")", "error: title cannot be empty"},
        {R"("\u00a0\u3000")", "error: title cannot be empty"},
        {"\"" + repeat("a", 64) + "\"", repeat("a", 64)},
        {"\"" + repeat("a", 65) + "\"", "error: title cannot exceed 64 characters"},
        {"\"" + repeat("\xc3\xa9", 64) + "\"", repeat("\xc3\xa9", 64)},
        {"\"" + repeat("\xc3\xa9", 65) + "\"", "error: title cannot exceed 64 characters"},
        {R"("a\tb")", "error: title cannot contain control characters"},
        {R"("a\u0085b")", "error: title cannot contain control characters"},
        {"\"" + repeat("a", 69) + "\\t\"", "error: title cannot exceed 64 characters"},
    };
    for (const auto& c : cases) {
        std::string arguments = c.title_json.empty() ? "{}" : R"({"title":)" + c.title_json + "}";
        auto r = validate_chat_title(args(arguments));
        EXPECT_EQ(r ? *r : "error: " + r.error().message(), c.expected) << arguments;
    }
    EXPECT_EQ(validate_chat_title(args(R"(["title"])")).error().message(), "title is required");
}

std::string attachment(const char* kind, const char* path) {
    return std::string(R"({"id":")") + OTHER + R"(","node_label":"box","path":")" + path + R"(","kind":")" + kind +
           R"(","added_at":")" T1 R"("})";
}

TEST(RenderContext, ListingLines) {
    std::string listing = R"({"type":"chat_context_listing","chat_id":")" OTHER R"(","entries":[)"
        R"({"status":{"attachment":)" + attachment("dir", "/src") + R"(,"availability":"cached","cached_at":")" T1 R"("},)"
        R"("files":[{"path":"/src/a","size":0},{"path":"/src/b","size":5000000000}],"truncated":true},)"
        R"({"status":{"attachment":)" + attachment("file", "/n.txt") + R"(,"availability":"local","message":"m"},"files":[]}]})";
    auto parsed = wire::parse_server_message(listing);
    ASSERT_TRUE(parsed) << parsed.error().text;
    EXPECT_EQ(render_context_listing(parsed->get<wire::msg::ChatContextListing>()->entries),
              "[dir] /src (node: box) - node OFFLINE - cached snapshot only\n"
              "  snapshot taken 2025-03-07 09:05 UTC\n"
              "  /src/a (0 bytes)\n"
              "  /src/b (5000000000 bytes)\n"
              "  ... tree truncated at the walk limit\n"
              "[file] /n.txt (node: box) - on this machine - read it with your own file tools\n"
              "  note: m\n");
    EXPECT_EQ(render_context_listing({}), "No files or folders are attached to this chat.");
}

TEST(RenderContext, StaleAndFreshFiles) {
    wire::msg::ChatContextFile file{};
    file.path = "/a";
    file.content = "body";
    file.cached_at = wire::parse_timestamp(T1).value();
    EXPECT_EQ(render_context_file(file), "body");
    file.stale = true;
    EXPECT_EQ(render_context_file(file),
              "STALE - the node owning /a is offline; this is a cached copy from 2025-03-07 09:05 UTC.\n\nbody");
    file.cached_at.reset();
    EXPECT_EQ(render_context_file(file),
              "STALE - the node owning /a is offline; this is a cached copy from an unknown time.\n\nbody");
}

class ChatTools : public ::testing::Test {
protected:
    void SetUp() override { env_.set("TORMIL_CHAT_ID", nullptr).set("VESK_CHAT_ID", CHAT); }
    Result<std::string> call(const std::string& tool, const std::string& arguments, std::vector<std::string> replies) {
        script_->replies = std::move(replies);
        return handle_chat_tool_call(tool, args(arguments), scripted(script_));
    }
    std::shared_ptr<Script> script_ = std::make_shared<Script>();
    ScopedEnv env_;
};

std::string chat_updated(const char* id, const char* title) {
    return std::string(R"({"type":"chat_updated","chat":{"id":")") + id + R"(","title":")" + title +
           R"(","provider":"claude","workspace_kind":"dedicated","workspace_dir":"/w","is_working":false,"created_at":")" T1
           R"(","updated_at":")" T1 R"("}})";
}

TEST_F(ChatTools, TitleWaitsForThisChatsUpdate) {
    auto r = call("vesk_set_chat_title", R"({"title":"  Fix login  "})",
                  {chat_updated(OTHER, "Other"), chat_updated(CHAT, "Fix login (stored)")});
    ASSERT_TRUE(r) << r.error().report();
    EXPECT_EQ(*r, "Chat title set to 'Fix login (stored)'.");
    EXPECT_EQ(script_->sent.at(0), R"({"type":"rename_chat","chat_id":")" CHAT R"(","title":"Fix login"})");
}

TEST_F(ChatTools, ChatIdAndToolNameAndArguments) {
    {
        ScopedEnv bad;
        bad.set("TORMIL_CHAT_ID", "nope");
        auto r = call("anything", "{}", {});
        EXPECT_EQ(r.error().message(),
                  "TORMIL_CHAT_ID/VESK_CHAT_ID is not set - this tool only works inside a Vesk chat session");
        EXPECT_EQ(script_->connections, 0);
    }
    EXPECT_EQ(call("", "{}", {}).error().message(), "unknown tool: ");
    EXPECT_EQ(call("vesk_read_context_file", R"({"path":3})", {}).error().message(), "path is required");
    EXPECT_EQ(call("vesk_set_chat_title", R"({"title":" "})", {}).error().message(), "title cannot be empty");
    EXPECT_TRUE(script_->sent.empty());
    EXPECT_EQ(script_->connections, 3);
}

TEST_F(ChatTools, ReadFileSendsNodeOnlyWhenItIsAUuid) {
    std::string file = R"({"type":"chat_context_file","chat_id":")" OTHER R"(","path":"/x","content":"c","stale":false})";
    auto r = call("vesk_read_context_file", R"({"path":"","node_id":"not-a-uuid"})", {file});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "c");
    EXPECT_EQ(script_->sent.at(0), R"({"type":"read_chat_context_file","chat_id":")" CHAT R"(","path":"","node_id":null})");
    ASSERT_TRUE(call("vesk_read_context_file", R"({"path":"/x","node_id":")" OTHER R"("})", {file}));
    EXPECT_EQ(script_->sent.at(1), R"({"type":"read_chat_context_file","chat_id":")" CHAT R"(","path":"/x","node_id":")" OTHER R"("})");
    auto refused = call("vesk_list_context", "{}", {R"({"type":"error","message":"no chat"})"});
    EXPECT_EQ(tool_error_text(refused.error()), "error: no chat");
}

}  // namespace
}  // namespace vesk::mcp
