// Node file-system commands against a real veskd: each answers null and the
// daemon's answer comes back as a `vesk:fs-*` event.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/core/tests/harness.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/files.hpp"
#include "util/testing/support.hpp"

namespace vesk::app {
namespace {

using testing::connect_args;
using testing::Harness;

constexpr const char* token = "app-fs-test-token";

class Fs : public ::testing::Test {
protected:
    daemon::testing::Veskd veskd{token};
    std::string address = fmt::format("127.0.0.1:{}", veskd.port());
    vesk::testing::TempDir work;
    std::string dir = std::filesystem::canonical(work.path()).string();

    void write(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(write_file_atomically(std::filesystem::path(dir) / name, bytes, 0644));
    }
};

TEST_F(Fs, ReadsComeBackAsEvents) {
    write("notes.txt", "line one\nline two\n");
    write("dot.png", std::string("\x89PNG\r\n\x1a\n", 8));
    Harness h;
    h.ok("connect", connect_args(address, token));

    EXPECT_EQ(h.ok("fs_read_text", fmt::format(R"({{"path":"{}/notes.txt","nodeId":null}})", dir)), "null");
    auto text = h.host.wait_for("vesk:fs-text", "notes.txt");
    ASSERT_TRUE(text);
    EXPECT_NE(text->payload.find(R"("content":"line one\nline two\n")"), std::string::npos) << text->payload;

    // An empty node id is the connected node too.
    EXPECT_EQ(h.ok("fs_read_binary", fmt::format(R"({{"path":"{}/dot.png","nodeId":""}})", dir)), "null");
    auto binary = h.host.wait_for("vesk:fs-binary", "dot.png");
    ASSERT_TRUE(binary);
    EXPECT_NE(binary->payload.find(R"("data_base64":"iVBORw0KGgo=")"), std::string::npos) << binary->payload;
    EXPECT_NE(binary->payload.find(R"("mime":"image/png")"), std::string::npos) << binary->payload;

    EXPECT_EQ(h.ok("fs_list", fmt::format(R"({{"path":"{}"}})", dir)), "null");
    auto listing = h.host.wait_for("vesk:fs-list", "notes.txt");
    ASSERT_TRUE(listing);
    EXPECT_NE(listing->payload.find(fmt::format(R"("path":"{}")", dir)), std::string::npos) << listing->payload;

    EXPECT_EQ(h.ok("fs_read_text", fmt::format(R"({{"path":"{}/missing.txt"}})", dir)), "null");
    auto missing = h.host.wait_for("vesk:fs-error", "missing.txt");
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->payload.find(R"("message":")"), std::string::npos) << missing->payload;
}

TEST_F(Fs, BadArgumentsFailBeforeAnythingIsSent) {
    Harness h;
    h.ok("connect", connect_args(address, token));
    struct Case {
        const char* command;
        std::string args;
        std::string error_start;
    } cases[] = {
        {"fs_read_text", "{}", "command fs_read_text missing required key path"},
        {"fs_read_binary", R"({"path":7})", "invalid args `path` for command `fs_read_binary`"},
        {"fs_read_text", R"({"path":"/a","nodeId":"standalone"})", "invalid node_id: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `s` at 1"},
        {"fs_list", R"({"nodeId":"x"})", "invalid node_id: "},
        {"fs_write_text", R"({"path":"/a","content":"x","nodeId":"node-1"})", "invalid node_id: "},
        {"fs_move", R"({"from":"/a","to":"/b"})", "command fs_move missing required key requestId"},
        {"fs_upload", R"({"path":"/a","dataBase64":"QQ","requestId":"r"})", "invalid base64 payload: Invalid padding"},
        {"fs_download_to_path", R"({"srcPath":"/a","destPath":"/tmp/vesk-not-chosen"})", "path not chosen by the user: "},
    };
    for (const auto& c : cases) {
        auto a = h.call(c.command, c.args);
        ASSERT_FALSE(a) << c.command << " " << c.args;
        EXPECT_TRUE(a.error().starts_with(c.error_start)) << c.command << " " << c.args << ": " << a.error();
    }
    EXPECT_EQ(h.host.count("vesk:fs-error"), 0u);
}

TEST_F(Fs, WritesActionsAndDownloadsOfTheNode) {
    Harness h;
    h.ok("connect", connect_args(address, token));
    EXPECT_EQ(h.ok("fs_write_text", fmt::format(R"({{"path":"{}/w.txt","content":"hello"}})", dir)), "null");
    auto saved = h.host.wait_for("vesk:fs-saved", "w.txt");
    ASSERT_TRUE(saved);
    EXPECT_EQ(*read_whole_file(std::filesystem::path(dir) / "w.txt"), "hello");
    EXPECT_EQ(h.ok("fs_write_text", fmt::format(R"({{"path":"{}/w.txt","content":"x","baseSha256":""}})", dir)), "null");
    EXPECT_TRUE(h.host.wait_for("vesk:fs-write-conflict", "w.txt"));

    EXPECT_EQ(h.ok("fs_create_dir", fmt::format(R"({{"path":"{}/d","requestId":"a1"}})", dir)), "null");
    ASSERT_TRUE(h.host.wait_for("vesk:fs-action-result", R"("request_id":"a1")"));
    EXPECT_EQ(h.ok("fs_copy", fmt::format(R"({{"from":"{0}/w.txt","to":"{0}/d/c.txt","requestId":"a2"}})", dir)), "null");
    ASSERT_TRUE(h.host.wait_for("vesk:fs-action-result", R"("request_id":"a2")"));
    EXPECT_EQ(h.ok("fs_upload", fmt::format(R"({{"path":"{}/u.bin","dataBase64":"AAEC","requestId":"a3","nodeId":""}})", dir)),
              "null");
    ASSERT_TRUE(h.host.wait_for("vesk:fs-action-result", R"("request_id":"a3")"));
    EXPECT_EQ(*read_whole_file(std::filesystem::path(dir) / "u.bin"), std::string("\x00\x01\x02", 3));

    auto path = h.ok("fs_download_to_downloads", fmt::format(R"({{"srcPath":"{}/d/c.txt","filename":"..\\c.txt"}})", dir));
    EXPECT_EQ(path, fmt::format("\"{}\"", (h.downloads() / "c.txt").string()));
    EXPECT_EQ(*read_whole_file(h.downloads() / "c.txt"), "hello");

    EXPECT_EQ(h.ok("fs_delete", fmt::format(R"({{"path":"{}/d","requestId":"a4"}})", dir)), "null");
    ASSERT_TRUE(h.host.wait_for("vesk:fs-action-result", R"("request_id":"a4")"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "d"));
}

TEST(FsOffline, WithoutAConnectionTheCommandsFail) {
    Harness h;
    for (const char* command : {"fs_list", "fs_read_text", "fs_read_binary"}) {
        auto a = h.call(command, R"({"path":"/"})");
        ASSERT_FALSE(a) << command;
        EXPECT_EQ(a.error(), "not connected to daemon") << command;
    }
}

}  // namespace
}  // namespace vesk::app
