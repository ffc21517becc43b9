// The notes commands against a real veskd: each answers null and the
// daemon's answer comes back as a `vesk:note-*` / `vesk:notes-*` event.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/core/tests/harness.hpp"
#include "daemon/testing/ws_client.hpp"

namespace vesk::app {
namespace {

using testing::connect_args;
using testing::Harness;

constexpr const char* token = "app-notes-test-token";

class Notes : public ::testing::Test {
protected:
    daemon::testing::Veskd veskd{token};
    std::string address = fmt::format("127.0.0.1:{}", veskd.port());
};

TEST_F(Notes, TheVaultIsWrittenReadAndSearchedThroughEvents) {
    Harness h;
    h.ok("connect", connect_args(address, token));

    EXPECT_EQ(h.ok("write_note", R"({"path":"ideas/plan.md","content":"# Plan\nfind the needle\n"})"), "null");
    auto saved = h.host.wait_for("vesk:note-saved", "ideas/plan.md");
    ASSERT_TRUE(saved);
    auto at = saved->payload.find(R"("sha256":")");
    ASSERT_NE(at, std::string::npos) << saved->payload;
    auto sha = saved->payload.substr(at + 10, 64);

    h.ok("read_note", R"({"path":"ideas/plan.md","nodeId":null})");
    auto content = h.host.wait_for("vesk:note-content", "find the needle");
    ASSERT_TRUE(content);
    EXPECT_NE(content->payload.find(R"("node_id":null)"), std::string::npos) << content->payload;

    // A write on an older base is refused by the daemon; the page sees the conflict.
    h.ok("write_note", fmt::format(R"({{"path":"ideas/plan.md","content":"second","baseSha256":"{}"}})", sha));
    ASSERT_TRUE(h.host.wait_for_count("vesk:note-saved", 1));
    h.ok("write_note", fmt::format(R"({{"path":"ideas/plan.md","content":"third","baseSha256":"{}"}})", sha));
    auto conflict = h.host.wait_for("vesk:note-write-conflict", "ideas/plan.md");
    ASSERT_TRUE(conflict);
    EXPECT_NE(conflict->payload.find("current_sha256"), std::string::npos) << conflict->payload;

    h.ok("upload_note", R"({"path":"a.png","dataBase64":"iVBORw0KGgo=","requestId":"up-1"})");
    auto uploaded = h.host.wait_for("vesk:note-action-result", "up-1");
    ASSERT_TRUE(uploaded);
    h.ok("read_note_binary", R"({"path":"a.png"})");
    auto binary = h.host.wait_for("vesk:note-binary", "a.png");
    ASSERT_TRUE(binary);
    EXPECT_NE(binary->payload.find(R"("data_base64":"iVBORw0KGgo=")"), std::string::npos) << binary->payload;

    h.ok("rename_note", R"({"from":"a.png","to":"img/a.png","requestId":"mv-1"})");
    ASSERT_TRUE(h.host.wait_for("vesk:note-action-result", "mv-1"));
    h.ok("list_notes", "{}");
    auto list = h.host.wait_for("vesk:note-list", "img/a.png");
    ASSERT_TRUE(list);
    EXPECT_NE(list->payload.find("vault_dir"), std::string::npos) << list->payload;

    h.ok("search_notes", R"({"query":"second","requestId":"find-1"})");
    auto hits = h.host.wait_for("vesk:note-search-results", "find-1");
    ASSERT_TRUE(hits);
    EXPECT_NE(hits->payload.find(R"("path":"ideas/plan.md")"), std::string::npos) << hits->payload;

    h.ok("delete_note", R"({"path":"missing.md","requestId":"rm-1"})");
    auto error = h.host.wait_for("vesk:note-error", "rm-1");
    ASSERT_TRUE(error);

    // The node id is passed on as it was given, an empty one too.
    h.ok("get_notes_settings", R"({"nodeId":""})");
    auto settings = h.host.wait_for("vesk:notes-settings", R"("node_id":"")");
    ASSERT_TRUE(settings);
    EXPECT_NE(settings->payload.find("resolved_dir"), std::string::npos) << settings->payload;
}

TEST_F(Notes, SettingsAndSyncAnswerAsEvents) {
    Harness h;
    h.ok("connect", connect_args(address, token));
    h.ok("set_notes_settings", R"({"enabled":true,"localDir":"","user":"","bucket":"b","endpoint":"http://127.0.0.1:1",)"
                               R"("region":"","accessKey":"AK","secretKey":"top-secret","syncIntervalSecs":0})");
    auto settings = h.host.wait_for("vesk:notes-settings", "secret_key_set");
    ASSERT_TRUE(settings);
    EXPECT_NE(settings->payload.find(R"("secret_key_set":true)"), std::string::npos) << settings->payload;
    EXPECT_EQ(settings->payload.find("top-secret"), std::string::npos) << settings->payload;
    EXPECT_NE(settings->payload.find(R"("node_id":null)"), std::string::npos) << settings->payload;

    // Nothing listens on port 1 of loopback: the result carries the failure.
    h.ok("sync_notes", R"({"direction":"both"})");
    auto result = h.host.wait_for("vesk:notes-sync-result", "error");
    ASSERT_TRUE(result);
    EXPECT_NE(result->payload.find(R"("direction":"both")"), std::string::npos) << result->payload;
    EXPECT_EQ(result->payload.find(R"("error":null)"), std::string::npos) << result->payload;
    h.ok("test_notes_s3", "{}");
    auto test = h.host.wait_for("vesk:notes-s3-test-result", "ok");
    ASSERT_TRUE(test);
    EXPECT_NE(test->payload.find(R"("ok":false)"), std::string::npos) << test->payload;
}

TEST_F(Notes, BadArgumentsFailBeforeAnythingIsSent) {
    Harness h;
    struct Case {
        const char* command;
        std::string args;
        std::string error_start;
    } unconnected[] = {
        // Checked before the connection is looked at.
        {"sync_notes", R"({"direction":"PULL"})", "invalid sync direction: PULL"},
        {"sync_notes", R"({"direction":"both "})", "invalid sync direction: both "},
        {"upload_note", R"({"path":"a","dataBase64":"ab-d","requestId":"r"})", "invalid base64 payload: Invalid symbol 45, offset 2."},
        {"upload_note", R"({"path":"a","dataBase64":"abcde","requestId":"r"})", "invalid base64 payload: Invalid input length: 5"},
        // A stray byte one past a whole group is named before an earlier bad one.
        {"upload_note", R"({"path":"a","dataBase64":"a-cd\n","requestId":"r"})", "invalid base64 payload: Invalid symbol 10, offset 4."},
        {"read_note", "{}", "command read_note missing required key path"},
        {"set_notes_settings",
         R"({"enabled":true,"localDir":"","user":"","bucket":"","endpoint":"","region":"","syncIntervalSecs":-1})", ""},
        {"set_notes_settings",
         R"({"enabled":true,"localDir":"","user":"","bucket":"","endpoint":"","region":"","syncIntervalSecs":1.5})", ""},
        {"set_notes_settings", R"({"enabled":true,"user":"","bucket":"","endpoint":"","region":"","syncIntervalSecs":1})",
         "command set_notes_settings missing required key localDir"},
    };
    for (const auto& c : unconnected) {
        auto a = h.call(c.command, c.args);
        ASSERT_FALSE(a) << c.command << " " << c.args;
        EXPECT_TRUE(a.error().starts_with(c.error_start)) << c.command << " " << c.args << ": " << a.error();
        EXPECT_NE(a.error(), "not connected to daemon") << c.command << " " << c.args;
    }
    // With everything in order, the missing connection is the fault.
    auto a = h.call("set_notes_settings",
                    R"({"enabled":true,"localDir":"","user":"","bucket":"","endpoint":"","region":"","syncIntervalSecs":0})");
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "not connected to daemon");
}

}  // namespace
}  // namespace vesk::app
