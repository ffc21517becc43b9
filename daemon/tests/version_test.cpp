#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "util/testing/support.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(VeskdProgram, VersionNamesTheDaemonAndRelease) {
    auto out = testing::run({.argv = {testing::built_program("veskd").string(), "--version"}});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.stdout_text, "veskd 1.14.2\n");
}

// A daemon with private folders and a config of its own.
class VeskdRun : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::uint16_t port = testing::free_loopback_port();

    std::map<std::string, std::optional<std::string>> env() {
        return {{"XDG_CONFIG_HOME", (dir / "config").string()},
                {"XDG_STATE_HOME", (dir / "state").string()},
                {"XDG_DATA_HOME", (dir / "data").string()},
                {"HOME", dir.path().string()}};
    }
    void write_config(const std::string& text) {
        std::filesystem::create_directories(dir / "config/vesk");
        std::ofstream(dir / "config/vesk/config.toml") << text;
    }
};

TEST_F(VeskdRun, StartsFromTheDefaultConfigLogsToTheStateFolderAndStopsOnSigterm) {
    write_config(fmt::format("port = {}\ntoken = \"secret\"\ndisplay_name = \"box\"\n", port));
    testing::Child veskd({.argv = {testing::built_program("veskd").string()}, .env = env()});
    ASSERT_TRUE(testing::wait_for_port(port));
    auto started = std::chrono::steady_clock::now();
    veskd.terminate();
    auto out = veskd.wait(10s);
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    std::ifstream log(dir / "state/vesk/veskd.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("listening on 127.0.0.1:" + std::to_string(port)), std::string::npos) << text;
    EXPECT_NE(text.find("stopping on signal"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << "the token must not be logged";
}

TEST_F(VeskdRun, RefusesToStartWithoutATokenOrWithABadConfig) {
    struct Case {
        std::string config;
        std::string stderr_part;
    };
    const std::vector<Case> cases = {
        {"port = 1\n", "refusing to start: no token configured"},
        {"token = \"\"\n", "no token configured"},
        {"token = \"t\"\nport = \"x\"\n", "expected u16"},
        {"token = \"t\"\ntls_cert = \"/a.pem\"\n", "tls_key"},
    };
    for (const auto& c : cases) {
        write_config(c.config);
        auto out = testing::run({.argv = {testing::built_program("veskd").string()}, .env = env()});
        EXPECT_EQ(out.exit_code, 1) << c.config;
        EXPECT_NE(out.stderr_text.find(c.stderr_part), std::string::npos) << out.stderr_text;
    }
    auto missing = testing::run(
        {.argv = {testing::built_program("veskd").string(), "--config", (dir / "nope.toml").string()}, .env = env()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.stderr_text.find("nope.toml"), std::string::npos);
    auto wrong = testing::run({.argv = {testing::built_program("veskd").string(), "--bogus"}, .env = env()});
    EXPECT_EQ(wrong.exit_code, 2);
    EXPECT_NE(wrong.stderr_text.find("usage: veskd"), std::string::npos);
}

TEST_F(VeskdRun, ExplicitConfigPathAndSigint) {
    std::ofstream(dir / "other.toml") << fmt::format("port = {}\ntoken = \"t\"\n", port);
    testing::Child veskd({.argv = {testing::built_program("veskd").string(), "--config", (dir / "other.toml").string()},
                          .env = env()});
    ASSERT_TRUE(testing::wait_for_port(port));
    ::kill(veskd.pid(), SIGINT);
    EXPECT_EQ(veskd.wait(10s).exit_code, 0);
}

}  // namespace
}  // namespace vesk
