// `vesk update` against a local HTTPS server with a CA made at test time:
// both programs replaced and the daemon restarted, or, for every refusal,
// the old programs left in place and the daemon untouched.

#include <algorithm>

#include <gtest/gtest.h>

#include "cli/tests/machine.hpp"
#include "cli/tests/update_manifest.hpp"
#include "util/testing/http_server.hpp"
#include "cli/run/update.hpp"
#include "update/remote_update.hpp"
#include "util/version.hpp"

namespace vesk::cli::testing {
namespace {

// A machine with the daemon installed and running directly, and a server.
struct UpdateFixture {
    Machine machine{false};
    fake::HttpServer server;
    std::uint16_t port = fake::free_loopback_port();
    std::string new_cli = version_wrapper("vesk", "9.9.9", fake::built_program("vesk"));
    std::string new_daemon = version_wrapper("veskd", "9.9.9", fake::built_program("veskd"));

    UpdateFixture() {
        auto run = machine.vesk({"install", "--non-interactive", "--port", std::to_string(port), "--bind",
                                 "127.0.0.1"});
        EXPECT_EQ(run.exit_code, 0) << run.stdout_text << run.stderr_text;
        server.serve("/cli-new", {.body = new_cli});
        server.serve("/daemon-new", {.body = new_daemon});
    }

    fake::ChildOutput update(std::vector<std::string> extra = {}) {
        std::vector<std::string> words = {"update"};
        if (std::find(extra.begin(), extra.end(), "--from") == extra.end()) {
            words.insert(words.end(), {"--from", server.url("/manifest.json")});
        }
        words.insert(words.end(), extra.begin(), extra.end());
        return machine.vesk(words, std::nullopt, {{"VESK_UPDATE_CA_FILE", server.ca_file().string()},
                                                  {"TORMIL_UPDATE_CA_FILE", std::nullopt}});
    }

    std::vector<Artifact> good() const {
        return {{"daemon", new_daemon, update::sha256_hex(new_daemon)}, {"cli", new_cli, update::sha256_hex(new_cli)}};
    }
};

TEST(Update, ReplacesBothProgramsAndRestartsTheDaemon) {
    UpdateFixture f;
    int old_pid = f.machine.recorded_pid();
    f.server.serve("/manifest.json", {.body = manifest("9.9.9", f.good())});
    auto run = f.update();
    ASSERT_EQ(run.exit_code, 0) << run.stdout_text << run.stderr_text;
    EXPECT_EQ(file_text(f.machine.installed("veskd")), f.new_daemon);
    EXPECT_EQ(file_text(f.machine.programs() / "vesk"), f.new_cli);
    auto version = f.machine.vesk({"--version"});
    EXPECT_EQ(version.stdout_text, "vesk 9.9.9\n");
    int new_pid = f.machine.recorded_pid();
    EXPECT_NE(new_pid, old_pid);
    EXPECT_FALSE(process_alive(old_pid));
    EXPECT_TRUE(process_alive(new_pid));
    EXPECT_TRUE(fake::wait_for_port(f.port));
    // The old builds are kept beside the new ones.
    EXPECT_EQ(file_text(f.machine.installed("veskd.old")), file_text(f.machine.programs() / "veskd"));
}

TEST(Update, EveryRefusalLeavesTheOldProgramsInPlace) {
    struct Case {
        const char* name;
        std::function<void(UpdateFixture&)> set_up;
        std::vector<std::string> extra;
        std::string message;
    };
    auto serve_manifest = [](const std::string& version, auto change) {
        return [version, change](UpdateFixture& f) {
            auto artifacts = f.good();
            f.server.serve("/manifest.json", {.body = manifest(version, artifacts)});
            change(f, artifacts);
        };
    };
    auto same = [](UpdateFixture&, std::vector<Artifact>&) {};
    std::vector<Case> cases = {
        {"wrong checksum", serve_manifest("9.9.9", [](UpdateFixture& f, std::vector<Artifact>& a) {
             a[0].sha256 = std::string(64, '0');
             f.server.serve("/manifest.json", {.body = manifest("9.9.9", a)});
         }), {}, "sha256 mismatch for daemon-new"},
        {"truncated download", serve_manifest("9.9.9", [](UpdateFixture& f, std::vector<Artifact>&) {
             f.server.serve("/cli-new", {.body = f.new_cli, .truncated = true});
         }), {}, "reading artifact chunk from"},
        {"too large", serve_manifest("9.9.9", [](UpdateFixture& f, std::vector<Artifact>& a) {
             std::string m = manifest("9.9.9", a);
             auto at = m.find("\"size\":");
             m.replace(at, m.find(',', at) - at, "\"size\":536870913");
             f.server.serve("/manifest.json", {.body = m});
         }), {}, "exceeds remote-update ceiling of 536870912 bytes"},
        {"missing artifact", serve_manifest("9.9.9", [](UpdateFixture& f, std::vector<Artifact>&) {
             f.server.serve("/daemon-new", {.status = 404, .body = "gone"});
         }), {}, "artifact fetch failed: HTTP 404 Not Found: gone"},
        {"downgrade", serve_manifest("1.0.0", same), {}, "not newer than this v1.14.2; pass --allow-downgrade"},
        {"redirect to another host with the token",
         [](UpdateFixture& f) {
             f.server.serve("/manifest.json",
                            {.status = 302, .location = "https://localhost:1/manifest.json"});
         },
         {"--remote-token", "secret"}, "refusing redirect to another host"},
        {"plain http manifest", [](UpdateFixture&) {}, {"--from", "http://updates.example/"},
         "refusing to fetch update from non-https URL http://updates.example/manifest.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        int pid = f.machine.recorded_pid();
        std::string old_daemon = file_text(f.machine.installed("veskd"));
        c.set_up(f);
        auto run = f.update(c.extra);
        EXPECT_EQ(run.exit_code, 1) << run.stdout_text;
        EXPECT_NE(run.stderr_text.find(c.message), std::string::npos) << run.stderr_text;
        EXPECT_TRUE(f.machine.cli_untouched());
        EXPECT_EQ(file_text(f.machine.installed("veskd")), old_daemon);
        EXPECT_FALSE(std::filesystem::exists(f.machine.programs() / "vesk.new"));
        EXPECT_EQ(f.machine.recorded_pid(), pid);
        EXPECT_TRUE(process_alive(pid));
    }
}

TEST(Update, TheTokenGoesToTheUpdateHostOnly) {
    UpdateFixture f;
    f.server.serve("/manifest.json", {.body = manifest("1.14.2", f.good())});
    auto run = f.update({"--remote-token", "secret"});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(run.stdout_text.substr(run.stdout_text.find('\n') + 1), "Already on v1.14.2 (matches remote manifest).\n");
    auto seen = f.server.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().authorization, "Bearer secret");
}

TEST(UpdateVersions, NumbersNotTextAreCompared) {
    EXPECT_EQ(parse_version_numbers("vv1.14.2"), VersionNumbers(1, 14, 2));
    EXPECT_EQ(parse_version_numbers("1.15.0-beta.1"), VersionNumbers(1, 15, 0));
    EXPECT_EQ(parse_version_numbers("1.14.3-rc1"), VersionNumbers(1, 14, 0));
    EXPECT_EQ(parse_version_numbers("2"), std::nullopt);
    EXPECT_TRUE(is_newer_version("1.14.10"));
    EXPECT_FALSE(is_newer_version("1.9.9"));
    EXPECT_TRUE(is_newer_version("nightly"));
    EXPECT_FALSE(is_newer_version("1.14.2"));
    // Installing is refused for an older or an unreadable version, not for this one or a newer.
    EXPECT_TRUE(is_downgrade("1.14.1"));
    EXPECT_TRUE(is_downgrade("nightly"));
    EXPECT_FALSE(is_downgrade("1.14.2"));
    EXPECT_FALSE(is_downgrade("v1.15.0"));
}

}  // namespace
}  // namespace vesk::cli::testing
