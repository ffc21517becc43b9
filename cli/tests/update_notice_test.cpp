// The background update check and its notice, against a local HTTPS server
// with a CA made at test time: shown once after a successful connected
// subcommand when a newer build is published, and otherwise never; a failing
// or silent server changes nothing in the run.

#include <gtest/gtest.h>

#include "util/testing/http_server.hpp"
#include "cli/tests/vesk_run.hpp"
#include "cli/update_notice.hpp"

namespace vesk::cli::testing {
namespace {

using fake::FakeDaemon;

const std::string empty_list = R"({"type":"session_list","sessions":[]})";
const std::string no_sessions = "No active sessions.\n";

std::string manifest(const std::string& version) {
    return R"({"version":")" + version + R"(","artifacts":[]})";
}

// Runs whose update check asks `server`.
struct Checking : VeskRun {
    explicit Checking(const fake::HttpServer& server, const std::string& more_settings = "") {
        env["VESK_UPDATE_CA_FILE"] = server.ca_file().string();
        env["TORMIL_UPDATE_CA_FILE"] = std::nullopt;
        write_config(update_table(server.url("/"), more_settings));
    }
};

TEST(UpdateNotice, ShownOnceOnlyForANewerBuild) {
    struct Case {
        std::string remote;
        bool notice;
    };
    const Case cases[] = {
        {"9.9.9", true},   {"1.14.10", true},       {"2.0", true},         {"1.15.0-beta.1", true},
        {"nightly", true}, {"1.14.2", false},       {"1.9.9", false},      {"1.14.3-rc1", false},
        {"v1.14.2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        fake::HttpServer server;
        server.serve("/manifest.json", {.body = manifest(c.remote)});
        FakeDaemon daemon({answering({empty_list})});
        Checking vesk(server);
        expect_run(vesk(VeskRun::at(daemon, {"ls"})),
                   {0, no_sessions, c.notice ? update_notice_text(c.remote) : std::string()});
        EXPECT_EQ(server.requests().size(), 1u);
    }
    EXPECT_EQ(update_notice_text("2.0"),
              "\nA new version of vesk is available: v2.0  (you have v1.14.2)\nRun `vesk update` to upgrade.\n");
}

TEST(UpdateNotice, TheConfiguredChannelAndTokenAreUsed) {
    fake::HttpServer server;
    server.serve("/manifest-unstable.json", {.body = manifest("9.9.9")});
    FakeDaemon daemon({answering({empty_list})});
    Checking vesk(server, "channel = \"unstable\"\ntoken = \"update-secret\"\n");
    expect_run(vesk(VeskRun::at(daemon, {"ls"})), {0, no_sessions, update_notice_text("9.9.9")});
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/manifest-unstable.json");
    EXPECT_EQ(requests[0].authorization, "Bearer update-secret");
}

TEST(UpdateNotice, NeverAfterAFailedSubcommand) {
    fake::HttpServer server;
    server.serve("/manifest.json", {.body = manifest("9.9.9")});
    FakeDaemon daemon({answering({R"({"type":"error","message":"no"})"})});
    auto got = Checking(server)(VeskRun::at(daemon, {"ls"}));
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.stderr_text.find("new version"), std::string::npos) << got.stderr_text;
    EXPECT_EQ(got.stdout_text.find("new version"), std::string::npos) << got.stdout_text;
}

// JSON goes to standard output untouched; the notice to standard error.
TEST(UpdateNotice, AfterJsonOutputOnStandardErrorOnly) {
    fake::HttpServer server;
    server.serve("/manifest.json", {.body = manifest("9.9.9")});
    FakeDaemon daemon({answering({R"({"type":"team_list","teams":[]})"})});
    auto got = Checking(server)(VeskRun::at(daemon, {"team", "ls", "--json"}));
    EXPECT_EQ(got.exit_code, 0);
    EXPECT_EQ(got.stdout_text, "[]\n");
    EXPECT_EQ(got.stderr_text, update_notice_text("9.9.9"));
}

TEST(UpdateNotice, LocalSubcommandsWithoutACheckAskNothing) {
    const std::vector<std::vector<std::string>> runs = {{"version"}, {"ps"}, {"profile", "list"}, {"guide"}};
    fake::HttpServer server;
    server.serve("/manifest.json", {.body = manifest("9.9.9")});
    Checking vesk(server);
    for (const auto& words : runs) {
        SCOPED_TRACE(words.front());
        auto got = vesk(words);
        EXPECT_EQ(got.exit_code, 0) << got.stderr_text;
        EXPECT_EQ(got.stderr_text, "");
    }
    EXPECT_TRUE(server.requests().empty());
}

// The same run with every kind of broken update server: the output and the
// status are those of a run whose check failed at once.
TEST(UpdateNotice, AFailingOrSilentServerChangesNothing) {
    FakeDaemon baseline_daemon({answering({empty_list})});
    auto baseline = VeskRun()(VeskRun::at(baseline_daemon, {"ls"}));
    ASSERT_EQ(baseline.exit_code, 0);
    const std::pair<const char*, fake::ServedAnswer> cases[] = {
        {"server error", {.status = 500, .body = manifest("9.9.9")}},
        {"not a manifest", {.body = "<html>"}},
        {"truncated", {.body = manifest("9.9.9"), .truncated = true}},
        {"redirect to another host", {.status = 302, .location = "https://localhost:1/manifest.json"}},
        {"never answers", {.hold = true}},
    };
    for (const auto& [name, answer] : cases) {
        SCOPED_TRACE(name);
        fake::HttpServer server;
        server.serve("/manifest.json", answer);
        FakeDaemon daemon({answering({empty_list})});
        auto got = Checking(server)(VeskRun::at(daemon, {"ls"}));
        expect_run(got, {baseline.exit_code, baseline.stdout_text, baseline.stderr_text});
    }
}

}  // namespace
}  // namespace vesk::cli::testing
