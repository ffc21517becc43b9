#include "update/remote_update.hpp"

#include <string>

#include <gtest/gtest.h>

#include "util/files.hpp"
#include "util/testing/http_server.hpp"
#include "util/testing/support.hpp"

namespace vesk::update {
namespace {

// What a failed manifest fetch or artifact download says, step by step: the
// request, the body breaking off, and a body that is no manifest (shown as a
// quoted excerpt of its first 200 characters).
TEST(RemoteUpdateContexts, EachStepNamesWhatFailed) {
    testing::HttpServer server(false);
    const std::string long_body = "<html>\n" + std::string(250, 'x');
    std::string accented;
    for (int i = 0; i < 199; ++i) accented += "a";
    accented += "\xc3\xa9\xc3\xa9 tail";  // the 200th character is two bytes: never cut
    server.serve("/cut.json", {.body = "{\"version\":", .truncated = true});
    server.serve("/html.json", {.body = long_body});
    server.serve("/tab.json", {.body = "\t\"q\"\\\x01"});
    server.serve("/accent.json", {.body = accented});
    auto client = HttpClient::build(std::nullopt);
    ASSERT_TRUE(client);

    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"/cut.json", "reading manifest body from " + server.url("/cut.json")},
        {"/html.json", "parsing manifest body as JSON (first 200 bytes: \"<html>\\n" + std::string(193, 'x') + "\")"},
        {"/tab.json", R"(parsing manifest body as JSON (first 200 bytes: "\t\"q\"\\\u{1}"))"},
        {"/accent.json", "parsing manifest body as JSON (first 200 bytes: \"" + std::string(199, 'a') + "\xc3\xa9\")"},
        {"/none.json", "manifest fetch failed: HTTP 404 Not Found: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto got = fetch_remote_update_manifest(*client, server.url(c.path));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message().substr(0, c.message.size()), c.message);
    }

    auto cut_manifest = fetch_remote_update_manifest(*client, server.url("/cut.json"));
    ASSERT_FALSE(cut_manifest);
    EXPECT_EQ(cut_manifest.error().message(), "reading manifest body from " + server.url("/cut.json"));
    EXPECT_FALSE(cut_manifest.error().causes().empty());

    auto refused = fetch_remote_update_manifest(*client, "http://127.0.0.1:1/manifest.json");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "fetching manifest from http://127.0.0.1:1/manifest.json");

    server.serve("/artifact", {.body = std::string(100, 'z'), .truncated = true});
    wire::RemoteArtifact artifact;
    artifact.filename = "artifact";
    artifact.url = server.url("/artifact");
    artifact.size = 200;
    artifact.sha256 = std::string(64, '0');
    auto cut = download_remote_update_artifact_bytes(*client, server.url("/manifest.json"), artifact);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(), "reading artifact chunk from " + server.url("/artifact"));
    EXPECT_FALSE(cut.error().causes().empty());

    artifact.url = "http://127.0.0.1:1/artifact";
    auto unreachable = download_remote_update_artifact_bytes(*client, server.url("/manifest.json"), artifact);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().message(), "fetching artifact from http://127.0.0.1:1/artifact");
}


// The folder download drops its ".partial" file on every failure, not only
// on a wrong digest (nothing resumes it), and an older file of the same
// name stays as it was. A failed rename keeps the verified partial file.
TEST(RemoteUpdateFolderDownload, EveryFailureDropsThePartialFileAndKeepsTheOlderOne) {
    testing::HttpServer server(false);
    const std::string body(3000, 'q');
    server.serve("/whole", {.body = body});
    server.serve("/cut", {.body = body, .truncated = true});
    server.serve("/gone", {.status = 404, .body = "gone"});
    auto client = HttpClient::build(std::nullopt);
    ASSERT_TRUE(client);

    struct Case {
        std::string what;
        std::string path;
        std::uint64_t size;
        std::string sha256;
        std::string message;
    };
    const Case cases[] = {
        {"a bad status", "/gone", body.size(), sha256_hex(body), "artifact fetch failed: HTTP 404 Not Found: gone"},
        {"a body cut short", "/cut", body.size(), sha256_hex(body), "reading artifact chunk from " + server.url("/cut")},
        {"another digest", "/whole", body.size(), std::string(64, 'a'),
         "sha256 mismatch for app.bin (expected " + std::string(64, 'a') + ", got " + sha256_hex(body) + ")"},
        {"a size above the ceiling", "/whole", artifact_ceiling_bytes + 1, sha256_hex(body),
         "artifact size 536870913 exceeds remote-update ceiling of 536870912 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir folder;
        ASSERT_TRUE(write_file_atomically(folder / "app.bin", "older", 0644));
        wire::RemoteArtifact artifact{.kind = wire::RemoteArtifactKind::AppInstaller,
                                      .platform = "linux-x64",
                                      .filename = "app.bin",
                                      .sha256 = c.sha256,
                                      .size = c.size,
                                      .url = server.url(c.path)};
        auto got = download_remote_update_artifact(*client, server.url("/manifest.json"), artifact, folder.path(), {});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), c.message);
        EXPECT_FALSE(std::filesystem::exists(folder / "app.bin.partial"));
        EXPECT_EQ(read_whole_file(folder / "app.bin").value_or(""), "older");
    }

    testing::TempDir folder;
    std::filesystem::create_directories(folder / "app.bin" / "inside");
    wire::RemoteArtifact artifact{.kind = wire::RemoteArtifactKind::AppInstaller,
                                  .platform = "linux-x64",
                                  .filename = "app.bin",
                                  .sha256 = sha256_hex(body),
                                  .size = body.size(),
                                  .url = server.url("/whole")};
    auto blocked = download_remote_update_artifact(*client, server.url("/manifest.json"), artifact, folder.path(), {});
    ASSERT_FALSE(blocked);
    auto partial = folder / "app.bin.partial";
    EXPECT_EQ(blocked.error().message(), "rename " + partial.string() + " -> " + (folder / "app.bin").string());
    EXPECT_EQ(read_whole_file(partial).value_or(""), body);
}

}  // namespace
}  // namespace vesk::update
