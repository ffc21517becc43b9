#pragma once
// `vesk file ...`: the files of a project's working directory on the node
// that owns the project, one request (or, for download, one request per
// chunk) over the runner's connection.

#include "cli/tree/file.hpp"
#include "cli/connect/daemon_connection.hpp"
#include "util/error.hpp"

namespace vesk::cli {

Status run_file_command(const FileCommands& command, connect::DaemonConnection& connection);

}  // namespace vesk::cli
