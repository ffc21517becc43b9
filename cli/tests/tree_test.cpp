// The declared tree is consistent: what one argument names exists, and no
// two arguments of a command can be confused.

#include <deque>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "cli/args/values.hpp"
#include "cli/tree/cli.hpp"

namespace vesk::cli {
namespace {

void check(const args::Command& command, const std::string& path) {
    std::set<std::string> ids, longs, words;
    std::set<char> letters{'h'};
    if (command.version) letters.insert('V');
    bool after_trailing = false;
    for (const auto& arg : command.args) {
        EXPECT_TRUE(ids.insert(arg.id).second) << path << ": id " << arg.id << " twice";
        if (arg.positional) {
            EXPECT_FALSE(after_trailing) << path << ": positional " << arg.id << " after one that takes the rest";
            after_trailing = after_trailing || arg.action == args::Action::Append;
        } else {
            EXPECT_TRUE(longs.insert(arg.long_name).second) << path << ": --" << arg.long_name << " twice";
            EXPECT_NE(arg.long_name, "help") << path;
            if (arg.short_name) {
                EXPECT_TRUE(letters.insert(arg.short_name).second) << path << ": -" << arg.short_name;
            }
        }
        for (const auto& other : arg.conflicts) EXPECT_NE(command.find_arg(other), nullptr) << path << ": " << other;
        for (const auto& [other, value] : arg.required_if) {
            EXPECT_NE(command.find_arg(other), nullptr) << path << ": " << other;
        }
        if (arg.default_value) {
            EXPECT_TRUE(args::parse_value(arg, *arg.default_value)) << path << ": " << arg.id;
        }
    }
    std::deque<args::Command> built;
    for (const auto& sub : command.subcommands) {
        EXPECT_TRUE(words.insert(sub.name).second) << path << ": " << sub.name << " twice";
        for (const auto& alias : sub.aliases) EXPECT_TRUE(words.insert(alias).second) << path << ": " << alias;
        EXPECT_NE(sub.name, "help") << path;
        check(args::with_members(sub, built), path + " " + sub.name);
    }
    if (command.subcommand_required) {
        EXPECT_FALSE(command.subcommands.empty()) << path;
    }
}

TEST(CommandTree, EveryCommandIsConsistent) { check(build_cli_command(), "vesk"); }

TEST(CommandTree, HasThirtyTopLevelSubcommands) { EXPECT_EQ(build_cli_command().subcommands.size(), 30u); }

// A start builds the members of its own group only.
TEST(CommandTree, AGroupOfItsOwnFileIsBuiltWhenReached) {
    const auto root = build_cli_command();
    const auto* team = root.find_subcommand("team");
    ASSERT_NE(team, nullptr);
    EXPECT_TRUE(team->subcommands.empty());
    std::deque<args::Command> built;
    const auto& whole = args::with_members(*team, built);
    EXPECT_NE(whole.find_subcommand("spawn-worker"), nullptr);
    EXPECT_EQ(&args::with_members(whole, built), &whole);
}

}  // namespace
}  // namespace vesk::cli
