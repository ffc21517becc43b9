// update_local_daemon_from_url against a local HTTPS server with a CA made
// at test time, on a private machine where `vesk install` started a real
// veskd directly: both programs replaced and the daemon restarted, or, for
// every refusal, the old programs in place and the daemon untouched.
//
// The command reads the per-user folders from the environment, so each test
// sets it once, before any thread of its own starts (every case runs in a
// process of its own).

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/core/tests/harness.hpp"
#include "cli/tests/machine.hpp"
#include "cli/tests/update_manifest.hpp"
#include "update/remote_update.hpp"
#include "util/testing/http_server.hpp"

namespace vesk::app {
namespace {

using cli::testing::Artifact;
using cli::testing::file_text;
using cli::testing::Machine;
using cli::testing::manifest;
using cli::testing::process_alive;
using cli::testing::version_wrapper;
using testing::Harness;
namespace fake = vesk::testing;

std::string json_text(const std::string& text) { return "\"" + text + "\""; }

struct LocalUpdateFixture {
    Machine machine{false};
    fake::HttpServer server;
    std::uint16_t port = fake::free_loopback_port();
    std::string new_cli = version_wrapper("vesk", "9.9.9", fake::built_program("vesk"));
    std::string new_daemon = version_wrapper("veskd", "9.9.9", fake::built_program("veskd"));

    explicit LocalUpdateFixture(bool install = true) {
        if (install) {
            auto run = machine.vesk({"install", "--non-interactive", "--port", std::to_string(port), "--bind",
                                     "127.0.0.1"});
            EXPECT_EQ(run.exit_code, 0) << run.stdout_text << run.stderr_text;
        }
        server.serve("/cli-new", {.body = new_cli});
        server.serve("/daemon-new", {.body = new_daemon});
        machine.enter(server.ca_file());
    }

    std::vector<Artifact> good() const {
        return {{"daemon", new_daemon, update::sha256_hex(new_daemon)}, {"cli", new_cli, update::sha256_hex(new_cli)}};
    }

    std::string args(const std::string& url) const { return R"({"manifestUrl":")" + url + R"(","token":null})"; }
};

TEST(LocalDaemonUpdate, ReplacesBothProgramsAndRestartsTheDaemon) {
    LocalUpdateFixture f;
    int old_pid = f.machine.recorded_pid();
    ASSERT_TRUE(process_alive(old_pid));
    f.server.serve("/manifest.json", {.body = manifest("9.9.9", f.good())});
    Harness app;
    auto answer = app.call("update_local_daemon_from_url", f.args(f.server.url("/manifest.json")));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, json_text(f.machine.installed("veskd").string()));
    EXPECT_EQ(file_text(f.machine.installed("veskd")), f.new_daemon);
    EXPECT_EQ(file_text(f.machine.installed("vesk")), f.new_cli);
    int new_pid = f.machine.recorded_pid();
    EXPECT_NE(new_pid, old_pid);
    EXPECT_FALSE(process_alive(old_pid));
    EXPECT_TRUE(process_alive(new_pid));
    EXPECT_TRUE(fake::wait_for_port(f.port));
}

TEST(LocalDaemonUpdate, EveryRefusalLeavesTheDaemonRunningAndItsProgramInPlace) {
    LocalUpdateFixture f;
    int pid = f.machine.recorded_pid();
    std::string old_daemon = file_text(f.machine.installed("veskd"));
    auto good = f.good();
    auto with = [&](auto change) {
        auto artifacts = good;
        change(artifacts);
        return manifest("9.9.9", artifacts);
    };
    const std::string broken_daemon = "#!/bin/sh\nexit 3\n";
    struct Case {
        const char* name;
        std::string manifest;
        std::string url_path;
        std::string message;  // the start of the answer's error
        std::string daemon_body;
    };
    const Case cases[] = {
        {"no daemon build", with([](auto& a) { a.erase(a.begin()); }), "/manifest.json",
         "remote manifest (v9.9.9) has no daemon artifact for platform linux-x64"},
        {"no command-line build", with([](auto& a) { a.pop_back(); }), "/manifest.json",
         "CLI update failed: remote manifest (v9.9.9) has no CLI artifact for platform linux-x64"},
        {"wrong checksum", with([](auto& a) { a[0].sha256 = std::string(64, '0'); }), "/manifest.json",
         "download failed: sha256 mismatch for daemon-new"},
        {"a daemon build that does not run",
         with([&](auto& a) { a[0] = {"daemon", broken_daemon, update::sha256_hex(broken_daemon)}; }), "/manifest.json",
         "the downloaded veskd does not run (status 3); nothing was replaced", broken_daemon},
        {"downgrade", manifest("1.0.0", good), "/manifest.json",
         "remote manifest offers v1.0.0, not newer than this v1.14.2"},
        {"manifest missing", "", "/elsewhere.json", "manifest fetch failed: "},
    };
    Harness app;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.server.serve("/manifest.json", {.body = c.manifest});
        f.server.serve("/daemon-new", {.body = c.daemon_body.empty() ? f.new_daemon : c.daemon_body});
        auto answer = app.call("update_local_daemon_from_url", f.args(f.server.url(c.url_path)));
        ASSERT_FALSE(answer.has_value()) << *answer;
        EXPECT_EQ(answer.error().rfind(c.message, 0), 0u) << answer.error();
        EXPECT_EQ(file_text(f.machine.installed("veskd")), old_daemon);
        EXPECT_FALSE(std::filesystem::exists(f.machine.installed("vesk")));
        EXPECT_FALSE(std::filesystem::exists(f.machine.installed("veskd.new")));
        EXPECT_EQ(f.machine.recorded_pid(), pid);
        EXPECT_TRUE(process_alive(pid));
    }
    auto plain = app.call("update_local_daemon_from_url", f.args("http://updates.example/manifest.json"));
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().rfind("manifest fetch failed: ", 0), 0u) << plain.error();
    EXPECT_NE(plain.error().find("refusing to fetch update from non-https URL http://updates.example/manifest.json"),
              std::string::npos);
    EXPECT_TRUE(process_alive(pid));
}

TEST(LocalDaemonUpdate, ADaemonThatDoesNotStartIsReplacedByTheOldOneAgain) {
    LocalUpdateFixture f;
    int old_pid = f.machine.recorded_pid();
    std::string old_daemon = file_text(f.machine.installed("veskd"));
    // Answers --version, but ends at once when started as the daemon.
    const std::string dying = "#!/bin/sh\nif [ \"$1\" = --version ]; then echo veskd 9.9.9; exit 0; fi\nexit 7\n";
    f.server.serve("/daemon-new", {.body = dying});
    auto artifacts = f.good();
    artifacts[0] = {"daemon", dying, update::sha256_hex(dying)};
    f.server.serve("/manifest.json", {.body = manifest("9.9.9", artifacts)});
    Harness app;
    auto answer = app.call("update_local_daemon_from_url", f.args(f.server.url("/manifest.json")));
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().find("the old veskd is back in place"), std::string::npos) << answer.error();
    EXPECT_NE(answer.error().find("veskd ended at start with status 7"), std::string::npos) << answer.error();
    EXPECT_EQ(file_text(f.machine.installed("veskd")), old_daemon);
    EXPECT_FALSE(std::filesystem::exists(f.machine.installed("vesk")));
    int pid = f.machine.recorded_pid();
    EXPECT_NE(pid, old_pid);
    EXPECT_TRUE(process_alive(pid));
    EXPECT_TRUE(fake::wait_for_port(f.port));
}

TEST(LocalDaemonUpdate, WithoutAnInstalledDaemonNothingIsFetched) {
    LocalUpdateFixture f(false);
    f.server.serve("/manifest.json", {.body = manifest("9.9.9", f.good())});
    Harness app;
    auto answer = app.call("update_local_daemon_from_url", f.args(f.server.url("/manifest.json")));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "could not locate the local veskd daemon binary - run Install first");
    EXPECT_TRUE(f.server.requests().empty());
    auto missing = app.call("update_local_daemon_from_url", "{}");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "command update_local_daemon_from_url missing required key manifestUrl");
}

}  // namespace
}  // namespace vesk::app
