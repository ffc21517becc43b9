#pragma once
// Runs the real `vesk` against the scripted fake daemon with a clean
// environment (no token, no profiles, no logs, a private config folder) and
// compares standard output, standard error and exit status exactly. Its
// background update check asks a closed loopback port, never a real host.

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/testing/fake_daemon.hpp"
#include "util/testing/support.hpp"

namespace vesk::cli::testing {

namespace fake = vesk::testing;

// A loopback address where nothing listens: an update check asking it fails at once.
inline constexpr const char* closed_update_source = "http://127.0.0.1:1/";

// A config folder (for XDG_CONFIG_HOME) whose config.toml sends the update
// check to `closed_update_source`, and holds nothing else.
inline const std::filesystem::path& closed_update_config_home() {
    static const fake::TempDir dir;
    static const bool written = [] {
        std::filesystem::create_directories(dir / "vesk");
        std::ofstream(dir / "vesk" / "config.toml") << "[update]\nmanifest_url = \"" << closed_update_source << "\"\n";
        return true;
    }();
    (void)written;
    return dir.path();
}

// One program run with a clean environment: no token, no profiles, no logs.
class VeskRun {
public:
    std::map<std::string, std::optional<std::string>> env = {
        {"TORMIL_TOKEN", std::nullopt},          {"VESK_TOKEN", std::nullopt},
        {"TORMIL_DAEMON_SOCKET", std::nullopt},  {"VESK_DAEMON_SOCKET", std::nullopt},
        {"TORMIL_PROFILE", std::nullopt},        {"VESK_PROFILE", std::nullopt},
        {"SPDLOG_LEVEL", "off"},
    };

    std::optional<std::string> stdin_text;  // otherwise /dev/null

    VeskRun() {
        env["XDG_CONFIG_HOME"] = config_.path().string();
        write_config(update_table(closed_update_source));
    }

    static std::string update_table(const std::string& manifest_url, const std::string& more = "") {
        return "[update]\nmanifest_url = \"" + manifest_url + "\"\n" + more;
    }

    // The local daemon's config.toml as this program reads it.
    void write_config(const std::string& text) const {
        std::filesystem::create_directories(config_.path() / "vesk");
        std::ofstream(config_.path() / "vesk" / "config.toml", std::ios::binary) << text;
    }

    fake::ChildOutput operator()(const std::vector<std::string>& words) const {
        fake::SpawnOptions options;
        options.argv = {fake::built_program("vesk").string()};
        options.argv.insert(options.argv.end(), words.begin(), words.end());
        options.env = env;
        options.stdin_text = stdin_text;
        return fake::run(options);
    }

    // The root options that reach `daemon` with a token.
    static std::vector<std::string> at(const fake::FakeDaemon& daemon, std::vector<std::string> words) {
        std::vector<std::string> all = {"--host", "127.0.0.1", "--port", std::to_string(daemon.port()), "--token", "t"};
        all.insert(all.end(), words.begin(), words.end());
        return all;
    }

    const std::filesystem::path& config_home() const { return config_.path(); }

private:
    fake::TempDir config_;
};

// Auth accepted, the request read, then `replies`.
inline fake::FakeScript answering(std::vector<std::string> replies, bool banner = false) {
    fake::FakeScript script = {fake::expect_frame(),
                         fake::send_text(banner ? R"({"type":"auth_result","success":true,"daemon_version":"1.14.0",)"
                                                  R"("platform":"linux-x64"})"
                                                : fake::auth_ok),
                         fake::expect_frame()};
    for (auto& reply : replies) script.push_back(fake::send_text(std::move(reply)));
    return script;
}

struct Expected {
    int status;
    std::string out;
    std::string err;
};

inline void expect_run(const fake::ChildOutput& got, const Expected& want) {
    EXPECT_EQ(got.stdout_text, want.out);
    EXPECT_EQ(got.stderr_text, want.err);
    EXPECT_EQ(got.exit_code, want.status);
}

inline std::string request_sent(const fake::FakeDaemon& daemon, std::size_t index = 1) {
    EXPECT_TRUE(daemon.wait_for_frames(index + 1));
    auto frames = daemon.frames();
    return frames.size() > index ? frames[index].payload : std::string();
}

}  // namespace vesk::cli::testing
