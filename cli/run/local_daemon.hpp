#pragma once
// `vesk version` and `vesk daemon get-token | get-config | status`: this
// machine only, no connection and no token.

#include <filesystem>
#include <optional>
#include <string>

#include "cli/tree/cli.hpp"
#include "util/error.hpp"

namespace vesk::cli {

// Where the installer puts the daemon for this user: the data folder's
// "bin", or /opt/vesk when the platform cannot name the data folder.
std::filesystem::path local_install_dir();
std::filesystem::path local_daemon_executable();  // local_install_dir()/veskd

// What `daemon --version` prints, trimmed; none when it printed nothing.
// Fails when the program cannot be run.
Result<std::optional<std::string>> local_daemon_version(const std::filesystem::path& daemon);

// The lines `version` prints, for the daemon at `daemon`. Never fails.
std::string version_output(const std::filesystem::path& daemon);
void run_version_command();

// What a daemon subcommand prints, for the configuration file `config` and
// the daemon executable `daemon`.
Result<std::string> daemon_command_output(const DaemonCommand& command, const std::filesystem::path& config,
                                          const std::filesystem::path& daemon);
Status run_daemon_command(const DaemonCommand& command);

}  // namespace vesk::cli
