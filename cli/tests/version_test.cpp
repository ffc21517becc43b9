// The real program: how its runs end before any daemon is contacted.

#include <gtest/gtest.h>

#include "cli/tests/vesk_run.hpp"
#include "util/testing/support.hpp"

namespace vesk {
namespace {

// Its update check asks a closed loopback port, never the built-in host.
testing::ChildOutput vesk(std::vector<std::string> words, std::map<std::string, std::optional<std::string>> env = {}) {
    words.insert(words.begin(), testing::built_program("vesk").string());
    env.try_emplace("XDG_CONFIG_HOME", cli::testing::closed_update_config_home().string());
    return testing::run({.argv = std::move(words), .env = std::move(env)});
}

TEST(VeskProgram, VersionNamesTheProgramAndRelease) {
    auto out = vesk({"--version"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.stdout_text, "vesk 1.14.2\n");
    EXPECT_EQ(out.stderr_text, "");
}

TEST(VeskProgram, VersionAfterASubcommandIsAUsageError) {
    auto out = vesk({"ls", "--version"});
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_EQ(out.stdout_text, "");
    EXPECT_NE(out.stderr_text.find("error: unexpected argument '--version' found"), std::string::npos);
}

TEST(VeskProgram, RootOptionAfterTheSubcommandIsAUsageError) {
    auto out = vesk({"ls", "--host", "h"});
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_NE(out.stderr_text.find("unexpected argument '--host' found"), std::string::npos);
    EXPECT_NE(out.stderr_text.find("Usage: vesk ls"), std::string::npos);
}

TEST(VeskProgram, NoArgumentsShowTheRootHelpAsAUsageError) {
    auto out = vesk({});
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_EQ(out.stdout_text, "");
    EXPECT_TRUE(out.stderr_text.starts_with("Vesk CLI client\n\nUsage: vesk [OPTIONS] <COMMAND>\n"));
}

TEST(VeskProgram, HelpSubcommandPrintsOnStandardOutput) {
    auto out = vesk({"help", "send"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_TRUE(out.stdout_text.starts_with("Send a prompt to a session and stream the response\n"));
    EXPECT_EQ(out.stderr_text, "");
}

TEST(VeskProgram, SecondPrefixReachesTheParserUnderTheFirst) {
    // Only VESK_HOST is set; the parser declares TORMIL_HOST and still sees it.
    auto out = vesk({"--help"}, {{"VESK_HOST", "box"}, {"TORMIL_HOST", std::nullopt}});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_NE(out.stdout_text.find("[env: TORMIL_HOST=box]"), std::string::npos);
}

}  // namespace
}  // namespace vesk
