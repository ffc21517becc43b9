#pragma once
// `vesk git ...`: git on a project's repository; the daemon does the work.

#include "cli/tree/git.hpp"
#include "cli/connect/daemon_connection.hpp"
#include "util/error.hpp"

namespace vesk::cli {

Status run_git_command(const GitCommands& command, connect::DaemonConnection& connection);

}  // namespace vesk::cli
