// Project file commands against a real veskd: reads, writes, tree actions
// and watches come back as events; downloads land whole (or not at all)
// in the download folder; uploads and local saves check their payloads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include <fmt/format.h>

#include "app/core/tests/harness.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/files.hpp"
#include "util/testing/support.hpp"
#include "wire/text.hpp"

namespace vesk::app {
namespace {

using testing::connect_args;
using testing::Harness;
namespace fs = std::filesystem;

constexpr const char* token = "app-files-test-token";

std::string member(const std::string& payload, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(payload, m, std::regex("\"" + name + R"x(":"([^"]*)")x"))) return "";
    return m[1].str();
}

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        h.ok("connect", connect_args(address, token));
        h.ok("create_project", fmt::format(R"({{"name":"files","workingDir":"{}"}})", dir));
        auto created = h.host.wait_for("vesk:project-created", "files");
        ASSERT_TRUE(created);
        id = member(created->payload, "id");
    }
    void write(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(write_file_atomically(fs::path(dir) / name, bytes, 0644));
    }
    std::string args(const std::string& rest) { return fmt::format(R"({{"projectId":"{}",{}}})", id, rest); }

    daemon::testing::Veskd veskd{token};
    std::string address = fmt::format("127.0.0.1:{}", veskd.port());
    vesk::testing::TempDir work;
    std::string dir = fs::canonical(work.path()).string();
    Harness h;
    std::string id;
};

TEST_F(Files, ReadWriteAndActionsComeBackAsEvents) {
    write("a.txt", "one\n");
    EXPECT_EQ(h.ok("list_project_files", args(R"("path":null)")), "null");
    EXPECT_TRUE(h.host.wait_for("vesk:project-file-list", "a.txt"));

    EXPECT_EQ(h.ok("read_project_file", args(R"("path":"a.txt")")), "null");
    auto content = h.host.wait_for("vesk:project-file-content", R"("content":"one\n")");
    ASSERT_TRUE(content);
    auto sha = member(content->payload, "sha256");

    EXPECT_EQ(h.ok("write_project_file", args(fmt::format(R"("path":"a.txt","content":"two\n","baseSha256":"{}")", sha))), "null");
    ASSERT_TRUE(h.host.wait_for("vesk:project-file-saved", "a.txt"));
    EXPECT_EQ(*read_whole_file(fs::path(dir) / "a.txt"), "two\n");
    // The old digest no longer matches: the daemon refuses and tells the current one.
    EXPECT_EQ(h.ok("write_project_file", args(fmt::format(R"("path":"a.txt","content":"three","baseSha256":"{}")", sha))), "null");
    ASSERT_TRUE(h.host.wait_for("vesk:project-file-write-conflict", "current_sha256"));
    EXPECT_EQ(*read_whole_file(fs::path(dir) / "a.txt"), "two\n");

    EXPECT_EQ(h.ok("create_project_directory", args(R"("path":"sub","requestId":"r1")")), "null");
    ASSERT_TRUE(h.host.wait_for("vesk:project-fs-action-result", R"("request_id":"r1")"));
    EXPECT_EQ(h.ok("copy_project_entry", args(R"("from":"a.txt","to":"sub/b.txt","requestId":"r2")")), "null");
    ASSERT_TRUE(h.host.wait_for("vesk:project-fs-action-result", R"("request_id":"r2")"));
    EXPECT_EQ(h.ok("move_project_entry", args(R"("from":"sub/b.txt","to":"c.txt","requestId":"r3")")), "null");
    ASSERT_TRUE(h.host.wait_for("vesk:project-fs-action-result", R"("request_id":"r3")"));
    EXPECT_EQ(h.ok("delete_project_entry", args(R"("path":"c.txt","requestId":"r4")")), "null");
    ASSERT_TRUE(h.host.wait_for("vesk:project-fs-action-result", R"("request_id":"r4")"));
    EXPECT_FALSE(fs::exists(fs::path(dir) / "c.txt"));

    // A path outside the project is the daemon's to refuse.
    EXPECT_EQ(h.ok("create_project_file", args(R"("path":"../escape.txt","requestId":"r5")")), "null");
    ASSERT_TRUE(h.host.wait_for("vesk:project-fs-action-error", R"("request_id":"r5")"));
    EXPECT_FALSE(fs::exists(fs::path(dir).parent_path() / "escape.txt"));
}

TEST_F(Files, AWatchedProjectTellsOfChanges) {
    EXPECT_EQ(h.ok("watch_project_files", args(R"("x":0)")), "null");
    // The watch is in place once a request sent after it is answered.
    EXPECT_EQ(h.ok("list_project_files", args(R"("path":"")")), "null");
    ASSERT_TRUE(h.host.wait_for("vesk:project-file-list", id));
    write("new.txt", "x");
    EXPECT_TRUE(h.host.wait_for("vesk:project-files-changed", id));
    EXPECT_EQ(h.ok("unwatch_project_files", args(R"("x":0)")), "null");
}

TEST_F(Files, UploadThenDownloadIsByteForByte) {
    // More than one chunk, not a whole number of them.
    std::string bytes(9 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 251);
    wire::Bytes raw;
    raw.data.assign(bytes.begin(), bytes.end());
    EXPECT_EQ(h.ok("upload_project_file",
                   args(fmt::format(R"("path":"big.bin","dataBase64":"{}","requestId":"up")", wire::base64_encode(raw)))),
              "null");
    ASSERT_TRUE(h.host.wait_for("vesk:project-fs-action-result", R"("request_id":"up")"));

    auto path = h.ok("download_project_file_to_downloads", args(R"("srcPath":"big.bin","filename":"sub/dir/copy.bin")"));
    EXPECT_EQ(path, fmt::format("\"{}\"", (h.downloads() / "copy.bin").string()));
    EXPECT_EQ(*read_whole_file(h.downloads() / "copy.bin"), bytes);
    EXPECT_FALSE(fs::exists(h.downloads() / "copy.bin.partial"));
    auto last = h.host.wait_for("vesk:fs-download-progress", fmt::format(R"("received":{})", bytes.size()));
    ASSERT_TRUE(last);
    EXPECT_NE(last->payload.find(fmt::format(R"("total":{})", bytes.size())), std::string::npos) << last->payload;
    // More than one chunk travelled, each reported.
    EXPECT_GE(h.host.count("vesk:fs-download-progress"), 2u);
}

TEST_F(Files, AFailedDownloadLeavesNoFile) {
    auto a = h.call("download_project_file_to_downloads", args(R"("srcPath":"missing.bin","filename":"gone.bin")"));
    ASSERT_FALSE(a);
    EXPECT_FALSE(fs::exists(h.downloads() / "gone.bin"));
    EXPECT_FALSE(fs::exists(h.downloads() / "gone.bin.partial"));
    // A destination the user did not choose is refused before anything is fetched.
    write("a.txt", "x");
    auto outside = h.dir() / "elsewhere.txt";
    auto b = h.call("download_project_file_to_path",
                    args(fmt::format(R"("srcPath":"a.txt","destPath":"{}")", outside.string())));
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "path not chosen by the user: " + outside.string());
    EXPECT_FALSE(fs::exists(outside));
    // Inside the download folder it is allowed.
    fs::create_directories(h.downloads());
    EXPECT_EQ(h.ok("download_project_file_to_path",
                   args(fmt::format(R"("srcPath":"a.txt","destPath":"{}")", (h.downloads() / "a.txt").string()))),
              "null");
    EXPECT_EQ(*read_whole_file(h.downloads() / "a.txt"), "x");
}

TEST_F(Files, BadArgumentsFailBeforeAnythingIsSent) {
    std::string too_big = wire::base64_encode(wire::Bytes{std::vector<std::uint8_t>(26214401, 0)});
    struct Case {
        const char* command;
        std::string args;
        std::string error;
    } cases[] = {
        {"read_project_file", R"({"projectId":"0000","path":"a"})", "invalid length: expected length 32 for simple format, found 4"},
        {"list_project_files", R"({"projectId":"zz"})",
         "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `z` at 1"},
        {"write_project_file", args(R"("path":"a")"), "command write_project_file missing required key content"},
        // A bad id does not hide a missing or mistyped argument.
        {"read_project_file", R"({"projectId":"0000"})", "command read_project_file missing required key path"},
        {"move_project_entry", R"({"projectId":"0000","from":"a","to":1,"requestId":"r"})",
         "invalid args `to` for command `move_project_entry`"},
        {"create_project_file", args(R"("path":"a","requestId":5)"), "invalid args `requestId` for command `create_project_file`"},
        {"upload_project_file", args(R"("path":"a","dataBase64":"QQ","requestId":"r")"), "invalid base64 payload: Invalid padding"},
        {"upload_project_file", args(R"("path":"a","dataBase64":"QQ\n==","requestId":"r")"),
         "invalid base64 payload: Invalid symbol 10, offset 2."},
        {"upload_project_file", args(R"("path":"a","dataBase64":"-A==","requestId":"r")"),
         "invalid base64 payload: Invalid symbol 45, offset 0."},
        {"upload_project_file", args(fmt::format(R"("path":"a","dataBase64":"{}","requestId":"r")", too_big)),
         "file too large (26214401 bytes; max 26214400)"},
        {"save_file_to_disk", R"({"path":"/tmp/x","dataBase64":"QQ"})", "invalid base64 payload: Invalid padding"},
        {"save_file_to_disk", R"({"path":"/tmp/vesk-not-chosen","dataBase64":"QQ=="})", "path not chosen by the user: /tmp/vesk-not-chosen"},
    };
    for (const auto& c : cases) {
        auto a = h.call(c.command, c.args);
        ASSERT_FALSE(a) << c.command;
        EXPECT_TRUE(a.error().starts_with(c.error)) << c.command << ": " << a.error();
    }
    EXPECT_FALSE(fs::exists("/tmp/vesk-not-chosen"));
    EXPECT_EQ(h.host.count("vesk:project-fs-action-result"), 0u);
}

TEST(FilesLocal, SavesAndStagedFiles) {
    Harness h;
    fs::create_directories(h.downloads());
    auto target = (h.downloads() / "note.bin").string();
    EXPECT_EQ(h.ok("save_file_to_disk", fmt::format(R"({{"path":"{}","dataBase64":"QUI="}})", target)), "null");
    EXPECT_EQ(*read_whole_file(target), "AB");
    EXPECT_EQ(h.ok("save_file_to_disk", fmt::format(R"({{"path":"{}","dataBase64":""}})", target)), "null");
    EXPECT_EQ(*read_whole_file(target), "");
    auto missing_dir = (h.downloads() / "no" / "such.bin").string();
    auto a = h.call("save_file_to_disk", fmt::format(R"({{"path":"{}","dataBase64":""}})", missing_dir));
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "failed to write " + missing_dir + ": No such file or directory");

    // Staged files stay where the user's temporary folder is: here the test's own.
    const char* given_temp = std::getenv("TMPDIR");
    const std::optional<std::string> saved_temp = given_temp ? std::optional<std::string>(given_temp) : std::nullopt;
    fs::create_directories(h.dir() / "tmp");
    ::setenv("TMPDIR", (h.dir() / "tmp").c_str(), 1);
    auto staged = h.ok("stage_clipboard_file", R"({"name":"a/../b/report.txt","dataBase64":"QQ=="})");
    auto expected = (fs::temp_directory_path() / "vesk-clipboard" / "report.txt").string();
    EXPECT_EQ(staged, "\"" + expected + "\"");
    EXPECT_EQ(*read_whole_file(expected), "A");
    auto fallback = h.ok("stage_clipboard_file", R"({"name":"x/..","dataBase64":"QQ=="})");
    EXPECT_EQ(fallback, fmt::format("\"{}\"", (fs::temp_directory_path() / "vesk-clipboard" / "clipboard-file").string()));
    if (saved_temp) {
        ::setenv("TMPDIR", saved_temp->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }

    // Offline, the project commands fail on the connection only after their checks.
    EXPECT_EQ(h.call("read_project_file", fmt::format(R"({{"projectId":"{}","path":"a"}})", Uuid::random_v4().to_string()))
                  .error(),
              "not connected to daemon");
    EXPECT_EQ(h.call("upload_project_file", fmt::format(R"({{"projectId":"{}","path":"a","dataBase64":"Q","requestId":"r"}})",
                                                         Uuid::random_v4().to_string()))
                  .error(),
              "invalid base64 payload: Invalid input length: 1");
}

}  // namespace
}  // namespace vesk::app
