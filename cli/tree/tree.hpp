#pragma once
// The declarations and readers of each subcommand group, one pair per file.

#include <vector>

#include "cli/args/matches.hpp"
#include "cli/args/tree.hpp"
#include "cli/tree/cli.hpp"

namespace vesk::cli {

// The words every declaration table is written in.
using args::Arg;
using args::Command;
using args::flag;
using args::opt;
using args::pos;

std::vector<args::Command> team_subcommands();
args::Read<TeamCommands> read_team_commands(args::Matches& matches);

std::vector<args::Command> internal_subcommands();
args::Read<InternalCommand> read_internal_command(args::Matches& matches);

std::vector<args::Command> project_subcommands();
args::Read<ProjectCommands> read_project_commands(args::Matches& matches);

std::vector<args::Command> task_subcommands();
args::Read<TaskCommands> read_task_commands(args::Matches& matches);

std::vector<args::Command> file_subcommands();
args::Read<FileCommands> read_file_commands(args::Matches& matches);

std::vector<args::Command> git_subcommands();
args::Read<GitCommands> read_git_commands(args::Matches& matches);

std::vector<args::Command> profile_subcommands();
args::Read<ProfileCommands> read_profile_commands(args::Matches& matches);

}  // namespace vesk::cli
