// The app's own update from the connected daemon: an artifact stored from
// one message, found staged again, fetched over the daemon's HTTP service
// (resumed, refused, verified) from a real veskd, and put in place with the
// app started again once it has ended.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/core/tests/harness.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/files.hpp"
#include "update/remote_update.hpp"
#include "util/testing/http_server.hpp"
#include "util/testing/support.hpp"

namespace vesk::app {
namespace {

using testing::connect_args;
using testing::Harness;
namespace fs = std::filesystem;

constexpr const char* token = "client-update-test-token";
// "abc" and its digest.
constexpr const char* abc_b64 = "YWJj";
constexpr const char* abc_sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* abc_sha_upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SaveClientArtifact, StoresOnlyWhatMatchesItsDigestUnderAPlainName) {
    struct Case {
        const char* what;
        std::string data, sha, filename;
        std::string error;  // empty: stored
    } cases[] = {
        {"the bytes and their digest", abc_b64, abc_sha, "vesk-app", ""},
        {"an upper-case digest never matches", abc_b64, abc_sha_upper, "vesk-app",
         fmt::format("sha256 mismatch (expected {}, got {})", abc_sha_upper, abc_sha)},
        {"text that is no base64", "YW!j", abc_sha, "vesk-app", "base64 decode error: "},
        {"a slash", abc_b64, abc_sha, "a/b", "rejecting artifact filename with path separator: a/b"},
        {"a backslash", abc_b64, abc_sha, "a\\\\b", "rejecting artifact filename with path separator: a\\b"},
        {"the parent", abc_b64, abc_sha, "..", "rejecting artifact filename .."},
        {"a drive prefix", abc_b64, abc_sha, "C:vesk", "rejecting artifact filename with a drive prefix: C:vesk"},
        {"no name", abc_b64, abc_sha, "", "artifact has empty filename"},
    };
    for (const auto& c : cases) {
        Harness h;
        auto answer = h.call("save_client_artifact", fmt::format(R"({{"dataB64":"{}","sha256":"{}","filename":"{}"}})",
                                                                 c.data, c.sha, c.filename));
        if (c.error.empty()) {
            ASSERT_TRUE(answer) << c.what << ": " << answer.error();
            EXPECT_EQ(*answer, quoted((h.downloads() / c.filename).string())) << c.what;
            EXPECT_EQ(read_whole_file(h.downloads() / c.filename).value_or(""), "abc") << c.what;
        } else {
            ASSERT_FALSE(answer) << c.what;
            EXPECT_TRUE(answer.error().starts_with(c.error)) << c.what << ": " << answer.error();
            EXPECT_TRUE(!fs::exists(h.downloads()) || fs::is_empty(h.downloads())) << c.what;
        }
    }
}

TEST(StagedArtifactPath, FindsAFileOnlyWithItsExactDigest) {
    Harness h;
    EXPECT_EQ(h.ok("staged_artifact_path", fmt::format(R"({{"filename":"vesk-app","expectedSha256":"{}"}})", abc_sha)),
              "null");
    write_file(h.downloads() / "vesk-app", "abc");
    EXPECT_EQ(h.ok("staged_artifact_path", fmt::format(R"({{"filename":"vesk-app","expectedSha256":"{}"}})", abc_sha)),
              quoted((h.downloads() / "vesk-app").string()));
    EXPECT_EQ(h.ok("staged_artifact_path",
                   fmt::format(R"({{"filename":"vesk-app","expectedSha256":"{}"}})", abc_sha_upper)),
              "null");
    auto refused = h.call("staged_artifact_path", R"({"filename":"../vesk-app","expectedSha256":"x"})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "rejecting artifact filename with path separator: ../vesk-app");
}

TEST(ClientArtifactRequests, AnUnknownKindComesBeforeTheConnectionAndNothingIsSentUnconnected) {
    Harness h;
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    } cases[] = {
        {"download_client_artifact_ws", R"({"kind":"App_Installer","platform":"linux-x64"})",
         "unknown client artifact kind: App_Installer"},
        {"download_client_artifact_ws", R"({"kind":"app_installer","platform":"linux-x64"})", "not connected to daemon"},
        {"request_client_artifact_list", "{}", "not connected to daemon"},
    };
    for (const auto& c : cases) {
        auto answer = h.call(c.command, c.args);
        ASSERT_FALSE(answer) << c.command;
        EXPECT_EQ(answer.error(), c.error) << c.command;
    }
}

TEST(ActiveConnectionInfo, NullWhenNotConnectedAndTheHttpBaseOfADirectConnection) {
    daemon::testing::Veskd veskd{token};
    Harness h;
    EXPECT_EQ(h.ok("get_active_connection_info"), "null");
    auto address = fmt::format("127.0.0.1:{}", veskd.port());
    h.ok("connect", connect_args(address, token));
    EXPECT_EQ(h.ok("get_active_connection_info"),
              fmt::format(R"({{"address":"{0}","token":"{1}","use_tls":false,"http_base":"http://{0}"}})", address,
                          token));
}

// A core connected to a veskd that serves one command-line program.
struct ArtifactDaemon {
    daemon::testing::Veskd veskd{token};
    std::string program = daemon::testing::file_client_artifact(veskd, 2 * 1024 * 1024 + 4321);
    std::string sha = update::sha256_hex(program);
    Harness h;

    std::string base() const { return fmt::format("http://127.0.0.1:{}", veskd.port()); }
    CommandAnswer download(const std::string& base_url, const std::string& with_token = token,
                           const std::string& platform = "linux-x64", const std::string& filename = "vesk-2.0.0") {
        return h.call("download_client_artifact_http",
                      fmt::format(R"({{"baseUrl":"{}","token":"{}","kind":"cli","platform":"{}","expectedSha256":"{}",)"
                                  R"("filename":"{}"}})",
                                  base_url, with_token, platform, sha, filename));
    }
    fs::path final_file() const { return h.downloads() / "vesk-2.0.0"; }
    fs::path partial_file() const { return h.downloads() / "vesk-2.0.0.partial"; }
};

TEST(DownloadClientArtifactHttp, FetchesVerifiesAndThenFindsTheStagedFileWithoutARequest) {
    ArtifactDaemon d;
    // Trailing slashes of the base make no difference.
    auto path = d.download(d.base() + "//");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, quoted(d.final_file().string()));
    EXPECT_EQ(read_whole_file(d.final_file()).value_or(""), d.program);
    EXPECT_FALSE(fs::exists(d.partial_file()));
    auto events = d.h.host.events();
    ASSERT_FALSE(events.empty());
    auto size = d.program.size();
    EXPECT_EQ(events.back().name, "vesk:client-artifact-progress");
    EXPECT_EQ(events.back().payload, fmt::format(R"({{"offset":{0},"total_size":{0}}})", size));
    // About one event per million bytes, and the last one.
    auto told = d.h.host.count("vesk:client-artifact-progress");
    EXPECT_TRUE(told == 2u || told == 3u) << told;

    auto before = d.h.host.events().size();
    // Staged already: no request (a wrong token would fail one), no event.
    EXPECT_EQ(d.download(d.base(), "wrong-token").value_or(""), quoted(d.final_file().string()));
    EXPECT_EQ(d.h.host.events().size(), before);
}

TEST(DownloadClientArtifactHttp, ResumesAPartialFileAndDropsOneWithTheWrongBytes) {
    ArtifactDaemon d;
    write_file(d.partial_file(), d.program.substr(0, 1500000));
    auto path = d.download(d.base());
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(read_whole_file(d.final_file()).value_or(""), d.program);
    auto first = d.h.host.wait_for("vesk:client-artifact-progress");
    ASSERT_TRUE(first);
    // Counted from the resume offset on: no event for the bytes taken over.
    EXPECT_EQ(first->payload, fmt::format(R"({{"offset":{0},"total_size":{0}}})", d.program.size()));

    fs::remove(d.final_file());
    write_file(d.partial_file(), std::string(1500000, 'x'));
    auto wrong = d.download(d.base());
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with(fmt::format("sha256 mismatch (expected {}, got ", d.sha))) << wrong.error();
    EXPECT_FALSE(fs::exists(d.partial_file()));
    EXPECT_FALSE(fs::exists(d.final_file()));
}

TEST(DownloadClientArtifactHttp, RefusalsLeaveTheStagingFolderAsItWas) {
    ArtifactDaemon d;
    write_file(d.partial_file(), d.program.substr(0, 1000));
    struct Case {
        const char* what;
        CommandAnswer answer;
        std::string error;
    } cases[] = {
        {"a wrong token", d.download(d.base(), "wrong-token"), "http 401 Unauthorized: "},
        {"a platform the daemon has not", d.download(d.base(), token, "windows-x64"), "http 404 Not Found: "},
        {"no daemon there", d.download(fmt::format("http://127.0.0.1:{}", vesk::testing::free_loopback_port())),
         "http request failed: "},
        {"a name with a path", d.download(d.base(), token, "linux-x64", "../vesk"),
         "rejecting artifact filename with path separator: ../vesk"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.answer) << c.what;
        EXPECT_TRUE(c.answer.error().starts_with(c.error)) << c.what << ": " << c.answer.error();
    }
    // The partial file survives every one of them, for the next attempt.
    EXPECT_EQ(read_whole_file(d.partial_file()).value_or("").size(), 1000u);
    EXPECT_FALSE(fs::exists(d.final_file()));
}

// A daemon's own HTTP service is asked with its bearer token and without the
// update client's user agent.
TEST(DownloadClientArtifactHttp, AsksWithTheTokenAndNoUserAgent) {
    vesk::testing::HttpServer server(false);
    const std::string program = "the program's bytes";
    server.serve("/clients/cli/linux-x64", {.body = program});
    Harness h;
    auto path = h.call("download_client_artifact_http",
                       fmt::format(R"({{"baseUrl":"{}","token":"t","kind":"cli","platform":"linux-x64",)"
                                   R"("expectedSha256":"{}","filename":"vesk-2.0.0"}})",
                                   server.url(""), update::sha256_hex(program)));
    ASSERT_TRUE(path) << path.error();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].authorization, "Bearer t");
    EXPECT_EQ(requests[0].user_agent, std::nullopt);
}

// A program that tells its version and, started without arguments,
// notes that it ran.
std::string fake_app(const std::string& version, const fs::path& ran_marker) {
    return fmt::format("#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'vesk-app {}'; exit 0; fi\n"
                       "echo \"$0\" > '{}'\n",
                       version, ran_marker.string());
}

TEST(ApplyClientUpdate, AMissingFileIsRefusedAndNothingIsWritten) {
    vesk::testing::TempDir dir;
    auto app = dir / "vesk-app";
    write_file(app, fake_app("1.0.0", dir / "ran"));
    Harness h(1, app.string());
    auto answer = h.call("apply_client_update", quoted((dir / "nope").string()).insert(0, R"({"path":)") + "}");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "artifact not found at " + (dir / "nope").string());
    EXPECT_EQ(h.host.count("(exit_app)"), 0u);
}

// The app runs in a child process, which ends when the core asks it to:
// the update script then starts the new program in its place.
TEST(ApplyClientUpdate, PutsTheNewProgramInPlaceAndStartsItAfterTheAppEnded) {
    vesk::testing::TempDir dir;
    auto app = dir / "vesk-app";
    auto ran = dir / "ran";
    write_file(app, fake_app("1.0.0", dir / "old-ran"));
    fs::permissions(app, fs::perms::owner_all);
    auto installer = dir / "down loads" / "vesk-app-2.0.0";
    write_file(installer, fake_app("2.0.0", ran));
    fs::permissions(installer, fs::perms::owner_all);
    auto temp = dir / "tmp";
    fs::create_directories(temp);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("TMPDIR", temp.c_str(), 1);
        int code = 1;
        {
            Harness h(1, app.string());
            auto answer = h.call("apply_client_update", R"({"path":")" + installer.string() + "\"}");
            if (answer && *answer == "null" && h.host.wait_for("(exit_app)", "0")) code = 0;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << read_whole_file(temp / "vesk-update.log").value_or("(no log)");

    EXPECT_NE(read_whole_file(app).value_or("").find("vesk-app 2.0.0"), std::string::npos);
    EXPECT_TRUE(fs::exists(fs::path(app.string() + ".old")));
    // The script starts the app a second after it saw the old one gone.
    for (int i = 0; i < 600 && !fs::exists(ran); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read_whole_file(ran).value_or(""), app.string() + "\n");
    auto log = read_whole_file(temp / "vesk-update.log").value_or("");
    EXPECT_NE(log.find(fmt::format("] vesk-update start (installer={}, app={})", installer.string(), app.string())),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] launching " + app.string()), std::string::npos) << log;
    EXPECT_EQ(log.find("force-killing"), std::string::npos) << log;
}

}  // namespace
}  // namespace vesk::app
