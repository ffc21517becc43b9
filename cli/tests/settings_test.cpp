#include "cli/settings.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/tests/config_home.hpp"

namespace vesk::cli {
namespace {

using Nodes = std::vector<std::string>;

// Each test starts without the variables these settings read.
class Settings : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const char* name : {"TORMIL_DAEMON_SOCKET", "VESK_DAEMON_SOCKET", "TORMIL_SESSION_ID", "VESK_SESSION_ID"}) {
            unsetenv(name);
        }
    }
    testing::ConfigHome home;
};

TEST_F(Settings, OptionThenVariableThenProfileThenDefault) {
    struct Case {
        const char* name;
        Cli options;
        const char* env;  // the daemon-address variable, or nullptr
        std::optional<Profile> profile;
        ConnectionSettings expected;
    };
    const Profile full{"p.example", 9400, "ptok", true, Nodes{"pn:1"}};
    const Case cases[] = {
        {"nothing given", {}, nullptr, std::nullopt, {"127.0.0.1", 9178, false, std::nullopt, std::nullopt}},
        {"host option keeps the variable's port", {.host = "opt"}, "env.example:9300", std::nullopt,
         {"opt", 9300, false, std::nullopt, std::nullopt}},
        {"port option keeps the variable's host", {.port = 1}, "env.example:9300", full,
         {"env.example", 1, true, "ptok", Nodes{"pn:1"}}},
        {"variable over profile, tls from profile", {}, "env.example:9300", full,
         {"env.example", 9300, true, "ptok", Nodes{"pn:1"}}},
        {"profile fills what is open", {}, nullptr, full, {"p.example", 9400, true, "ptok", Nodes{"pn:1"}}},
        {"wildcard variable is ignored", {}, "0.0.0.0:9300", full, {"p.example", 9400, true, "ptok", Nodes{"pn:1"}}},
        {"profile tls false", {}, nullptr, Profile{.tls = false}, {"127.0.0.1", 9178, false, std::nullopt, std::nullopt}},
        {"tls option over profile tls false", {.tls = true}, nullptr, Profile{.tls = false},
         {"127.0.0.1", 9178, true, std::nullopt, std::nullopt}},
        {"nodes option wins, profile token stays", {.nodes = Nodes{"a:1", "b:2"}}, nullptr, full,
         {"p.example", 9400, true, "ptok", Nodes{"a:1", "b:2"}}},
        {"empty profile node list stays present", {}, nullptr, Profile{.nodes = Nodes{}},
         {"127.0.0.1", 9178, false, std::nullopt, Nodes{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.env) setenv("VESK_DAEMON_SOCKET", c.env, 1);
        else unsetenv("VESK_DAEMON_SOCKET");
        EXPECT_EQ(resolve_connection_settings(c.options, c.profile ? &*c.profile : nullptr), c.expected);
    }
}

TEST_F(Settings, TokenFromOptionThenFallbackThenLocalConfig) {
    home.write("config.toml", "token = \"local\"\n");
    EXPECT_EQ(find_token("", "fallback", true), "");
    EXPECT_EQ(find_token(std::nullopt, "fallback", true), "fallback");
    EXPECT_EQ(find_token(std::nullopt, std::nullopt, true), "local");
    home.write("config.toml", "token = 7\n");
    EXPECT_EQ(find_token(std::nullopt, std::nullopt, true), std::nullopt);
    home.write("config.toml", "token = [\n");
    EXPECT_EQ(find_token(std::nullopt, std::nullopt, true), std::nullopt);
}

TEST_F(Settings, LocalDaemonTokenGoesOnlyToASingleLoopbackTarget) {
    home.write("config.toml", "token = \"local\"\n");
    struct Case {
        ConnectionSettings settings;
        bool allowed;
    };
    const Case cases[] = {
        {{.host = "127.0.0.1"}, true},
        {{.host = "127.8.9.10"}, true},
        {{.host = "localhost"}, true},
        {{.host = "LocalHost"}, true},
        {{.host = "[::1]"}, true},
        {{.host = "::ffff:127.0.0.1"}, true},
        {{.host = "10.0.0.5"}, false},
        {{.host = "daemon.example"}, false},
        {{.host = "127.0.0.1.example"}, false},
        {{.host = "[::2]"}, false},
        {{.host = "127.0.0.1", .nodes = Nodes{"127.0.0.1:9178"}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(may_send_local_token(c.settings), c.allowed) << c.settings.host;
        EXPECT_EQ(find_token(std::nullopt, std::nullopt, may_send_local_token(c.settings)),
                  c.allowed ? std::optional<std::string>("local") : std::nullopt);
    }
}

TEST_F(Settings, MissingTokenWritesThreeLinesAndExitsWithOne) {
    EXPECT_EQ(missing_token_message("team mcp"),
              "error: --token (or TORMIL_TOKEN/VESK_TOKEN env var) is required for team mcp\n"
              "       (no token found in the active profile or the local veskd config)\n"
              "       Save one: vesk profile add <name> --token <token> --host <host>\n");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child is this program run anew up to here, so it makes this
    // fixture's folder and `children` of its own, and it ends without running
    // a destructor: it removes both before it asks. Its temporary folders go
    // in `children`, which it must leave empty.
    vesk::testing::TempDir children;
    std::optional<std::string> old_tmp;
    if (const char* tmp = std::getenv("TMPDIR")) old_tmp = tmp;
    setenv("TMPDIR", children.path().c_str(), 1);
    auto ask_without_token = [&] {
        std::filesystem::remove_all(home.folder().parent_path());
        std::filesystem::remove_all(children.path());
        require_token(std::nullopt, std::nullopt, "this command", true);
    };
    EXPECT_EXIT(ask_without_token(), ::testing::ExitedWithCode(1),
                "^error: --token \\(or TORMIL_TOKEN/VESK_TOKEN env var\\) is required for this command\n");
    if (old_tmp) setenv("TMPDIR", old_tmp->c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_TRUE(std::filesystem::is_empty(children.path())) << "the child left a temporary folder behind";
    EXPECT_EQ(require_token("given", std::nullopt, "this command", true), "given");
}

TEST_F(Settings, SessionIdFromOptionThenLegacyThenVeskVariable) {
    auto a = Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
    auto b = Uuid::parse("00000000-0000-4000-8000-000000000001").value();
    EXPECT_EQ(resolve_session_id(std::nullopt).error().message(),
              "session id is required (pass --session or set TORMIL_SESSION_ID/VESK_SESSION_ID)");
    setenv("VESK_SESSION_ID", b.to_string().c_str(), 1);
    EXPECT_EQ(resolve_session_id(std::nullopt).value(), b);
    setenv("TORMIL_SESSION_ID", a.to_string().c_str(), 1);
    EXPECT_EQ(resolve_session_id(std::nullopt).value(), a);
    EXPECT_EQ(resolve_session_id(b).value(), b);
    setenv("TORMIL_SESSION_ID", (a.to_string() + " ").c_str(), 1);
    auto bad = resolve_session_id(std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message().rfind("session environment is not a valid UUID: ", 0), 0u);
    EXPECT_GT(bad.error().message().size(), std::string("session environment is not a valid UUID: ").size());
}

}  // namespace
}  // namespace vesk::cli
