// The readers' own guards: matches that the declarations would never give.

#include <gtest/gtest.h>

#include "cli/tree/tree.hpp"

namespace vesk::cli {
namespace {

args::Matches with_subcommand(std::string word) {
    args::Matches matches;
    matches.set_subcommand({std::move(word), std::make_unique<args::Matches>()});
    return matches;
}

TEST(Readers, NoSubcommandIsAMissingSubcommandError) {
    args::Matches matches;
    auto team = read_team_commands(matches);
    ASSERT_FALSE(team);
    EXPECT_EQ(team.error().kind, args::ErrorKind::MissingSubcommand);
    EXPECT_EQ(team.error().message, "a subcommand is required but one was not provided");
}

TEST(Readers, UnknownWordIsAnInvalidSubcommandError) {
    auto matches = with_subcommand("bogus");
    auto git = read_git_commands(matches);
    ASSERT_FALSE(git);
    EXPECT_EQ(git.error().kind, args::ErrorKind::InvalidSubcommand);
    EXPECT_EQ(git.error().message, "the subcommand 'bogus' wasn't recognized");
}

TEST(Readers, AbsentRequiredFieldNamesItsIdAndTheFirstOneWins) {
    auto matches = with_subcommand("move");
    auto task = read_task_commands(matches);
    ASSERT_FALSE(task);
    EXPECT_EQ(task.error().kind, args::ErrorKind::MissingRequiredArgument);
    EXPECT_EQ(task.error().message, "the following required argument was not provided: task_id");

    auto flags = with_subcommand("ls");
    auto team = read_team_commands(flags);
    ASSERT_FALSE(team);
    EXPECT_EQ(team.error().message, "the following required argument was not provided: json");
}

TEST(Readers, ReadingErrorsShowTheRootUsage) {
    const auto exit = args::usage_error(build_cli_command(), args::missing_subcommand());
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.out, "");
    EXPECT_EQ(exit.err,
              "error: a subcommand is required but one was not provided\n\nUsage: vesk [OPTIONS] <COMMAND>\n\n"
              "For more information, try '--help'.\n");
}

}  // namespace
}  // namespace vesk::cli
