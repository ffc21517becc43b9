#pragma once
// `vesk project ls | new | get | update | rm`: one request over the runner's
// connection, the answer printed on standard output.

#include "cli/tree/project.hpp"
#include "cli/connect/daemon_connection.hpp"
#include "util/error.hpp"

namespace vesk::cli {

Status run_project_command(const ProjectCommands& command, connect::DaemonConnection& connection);

}  // namespace vesk::cli
