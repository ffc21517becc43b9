// Client artifacts in pieces: the daemon's offsets and sizes checked, the
// file assembled without holes, its digest checked on the last piece.
#include <gtest/gtest.h>

#include "app/core/artifacts.hpp"
#include "app/core/core_internal.hpp"
#include "app/core/event_loop.hpp"
#include "app/core/state.hpp"
#include "app/core/tests/harness.hpp"
#include "util/files.hpp"
#include "util/testing/support.hpp"
#include "wire/json_value.hpp"

namespace vesk::app {
namespace {

constexpr const char* hello_sha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
constexpr const char* hello_world_sha = "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9";

wire::msg::ClientArtifactChunk piece(std::string name, std::uint64_t total, std::uint64_t offset, std::string data,
                                     bool last, std::string sha = hello_world_sha) {
    wire::msg::ClientArtifactChunk c;
    c.kind = wire::ClientArtifactKind::Cli;
    c.platform = "linux-x64";
    c.version = "1.0.0";
    c.sha256 = std::move(sha);
    c.filename = std::move(name);
    c.total_size = total;
    c.offset = offset;
    c.data.data.assign(data.begin(), data.end());
    c.last = last;
    return c;
}

TEST(Artifacts, PiecesInOrderAndTheirFaults) {
    struct Step {
        wire::msg::ClientArtifactChunk piece;
        std::string event;
        std::string payload;  // "{path}" stands for the final file's path
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::optional<std::string> final_text;  // the finished file, when one is left
        bool partial_left = false;
    } cases[] = {
        {"one piece, first and last",
         {{piece("vesk", 5, 0, "hello", true, hello_sha), "vesk:client-artifact",
           R"({"filename":"vesk","kind":"cli","path":"{path}","sha256":")" + std::string(hello_sha) + "\"}"}},
         "hello"},
        {"two pieces: progress counts to the end of the piece written",
         {{piece("vesk", 11, 0, "hello", false), "vesk:client-artifact-progress",
           R"({"filename":"vesk","kind":"cli","offset":5,"total_size":11})"},
          {piece("vesk", 11, 5, " world", true), "vesk:client-artifact",
           R"({"filename":"vesk","kind":"cli","path":"{path}","sha256":")" + std::string(hello_world_sha) + "\"}"}},
         "hello world"},
        {"a piece at offset 0 starts the file again",
         {{piece("vesk", 11, 0, "xxxxxxx", false), "vesk:client-artifact-progress",
           R"({"filename":"vesk","kind":"cli","offset":7,"total_size":11})"},
          {piece("vesk", 11, 0, "hello", false), "vesk:client-artifact-progress",
           R"({"filename":"vesk","kind":"cli","offset":5,"total_size":11})"},
          {piece("vesk", 11, 5, " world", true), "vesk:client-artifact",
           R"({"filename":"vesk","kind":"cli","path":"{path}","sha256":")" + std::string(hello_world_sha) + "\"}"}},
         "hello world"},
        {"an upper-case digest does not match and the partial file goes",
         {{piece("vesk", 5, 0, "hello", true,
                 "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824"),
           "vesk:client-artifact-error",
           R"({"kind":"cli","message":"sha256 mismatch (expected 2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824, got )" +
               std::string(hello_sha) + R"x()","platform":""})x"}}},
        {"a backslash in the name",
         {{piece("a\\b", 5, 0, "hello", true, hello_sha), "vesk:client-artifact-error",
           R"({"kind":"cli","message":"rejecting artifact filename with path separator: a\\b","platform":""})"}}},
        {"an empty name",
         {{piece("", 5, 0, "hello", true, hello_sha), "vesk:client-artifact-error",
           R"({"kind":"cli","message":"artifact has empty filename","platform":""})"}}},
        {"a piece that leaves a hole is refused, nothing sparse is written",
         {{piece("vesk", 11, 0, "hello", false), "vesk:client-artifact-progress",
           R"({"filename":"vesk","kind":"cli","offset":5,"total_size":11})"},
          {piece("vesk", 11, 8, "rld", true), "vesk:client-artifact-error",
           R"({"kind":"cli","message":"artifact piece at offset 8 does not follow the 5 bytes written","platform":""})"},
          {piece("vesk", 11, 5, " world", true), "vesk:client-artifact-error",
           R"({"kind":"cli","message":"artifact piece at offset 5 does not follow the 0 bytes written","platform":""})"}},
         std::nullopt, true},
        {"a piece past the total size",
         {{piece("vesk", 4, 0, "hello", false), "vesk:client-artifact-error",
           R"({"kind":"cli","message":"artifact piece at offset 0 with 5 bytes runs past its total size 4","platform":""})"},
          {piece("vesk", 4, 18446744073709551615ull, "x", false), "vesk:client-artifact-error",
           R"({"kind":"cli","message":"artifact piece at offset 18446744073709551615 with 1 bytes runs past its total size 4","platform":""})"}}},
        {"a last piece short of the total size",
         {{piece("vesk", 11, 0, "hello", true, hello_sha), "vesk:client-artifact-error",
           R"({"kind":"cli","message":"artifact ends at 5 bytes, short of its total size 11","platform":""})"}}},
    };
    for (auto& c : cases) {
        vesk::testing::TempDir dir;
        auto folder = dir / "Downloads";
        ArtifactDownloads downloads;
        for (auto& step : c.steps) {
            auto out = downloads.handle_piece(step.piece, Result<std::filesystem::path>(folder));
            auto expected = step.payload;
            if (auto at = expected.find("{path}"); at != std::string::npos) {
                expected.replace(at, 6, (folder / step.piece.filename).string());
            }
            EXPECT_EQ(event_name(out.event), step.event) << c.what;
            EXPECT_EQ(json::to_compact(out.payload), expected) << c.what;
        }
        auto final_file = folder / "vesk";
        if (c.final_text) {
            EXPECT_EQ(read_whole_file(final_file).value_or("(none)"), *c.final_text) << c.what;
        } else {
            EXPECT_FALSE(std::filesystem::exists(final_file)) << c.what;
        }
        EXPECT_EQ(std::filesystem::exists(folder / "vesk.partial"), c.partial_left) << c.what;
    }
}

TEST(Artifacts, NoDownloadsFolderIsTheFailure) {
    ArtifactDownloads downloads;
    auto out = downloads.handle_piece(piece("vesk", 5, 0, "hello", true, hello_sha),
                                      Result<std::filesystem::path>(fail("no download folder")));
    EXPECT_EQ(json::to_compact(out.payload), R"({"kind":"cli","message":"no download folder","platform":""})");
}

// Routed: the piece is written off the core thread and its event comes back.
TEST(Artifacts, RoutedPiecesEmitInOrder) {
    testing::Harness h;
    for (auto& p : {piece("vesk", 11, 0, "hello", false), piece("vesk", 11, 5, " world", true)}) {
        wire::ServerMessage m = p;
        run_on_core(h.core(), [&](AppState& s) {
            spawn_task(s.executor, handle_server_message(s, m));
        });
    }
    auto done = h.host.wait_for("vesk:client-artifact");
    ASSERT_TRUE(done);
    EXPECT_NE(done->payload.find((h.downloads() / "vesk").string()), std::string::npos) << done->payload;
    auto events = h.host.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "vesk:client-artifact-progress");
    EXPECT_EQ(read_whole_file(h.downloads() / "vesk").value_or(""), "hello world");
}

}  // namespace
}  // namespace vesk::app
