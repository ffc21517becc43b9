#pragma once
// `vesk profile add | list | remove | use | show`: the saved profiles from the shell.

#include <filesystem>
#include <string>

#include "cli/tree/profile.hpp"
#include "util/error.hpp"

namespace vesk::cli {

// Runs one subcommand on the file at `path` and returns what it prints.
// `add`, `remove` and `use` refuse to work on a file that cannot be read,
// so a broken file is never replaced by what little survived of it.
Result<std::string> profile_command_output(const ProfileCommands& command, const std::filesystem::path& path);

// The same on profiles_path(), printed to standard output.
Status run_profile_command(const ProfileCommands& command);

}  // namespace vesk::cli
