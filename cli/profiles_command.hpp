#pragma once
// `vesk profile add | list | remove | use | show`: the saved profiles from the shell.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/error.hpp"

namespace vesk::cli {

struct ProfileAdd {
    std::string name;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> token;
    bool tls = false;
    std::optional<std::vector<std::string>> nodes;
};
struct ProfileList {};
struct ProfileRemove {
    std::string name;
};
struct ProfileUse {
    std::string name;
};
struct ProfileShow {
    std::optional<std::string> name;
};

using ProfileCommand = std::variant<ProfileAdd, ProfileList, ProfileRemove, ProfileUse, ProfileShow>;

// Runs one subcommand on the file at `path` and returns what it prints.
// `add`, `remove` and `use` refuse to work on a file that cannot be read,
// so a broken file is never replaced by what little survived of it.
Result<std::string> profile_command_output(const ProfileCommand& command, const std::filesystem::path& path);

// The same on profiles_path(), printed to standard output.
Status run_profile_command(const ProfileCommand& command);

}  // namespace vesk::cli
