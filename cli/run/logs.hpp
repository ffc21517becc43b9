#pragma once
// `vesk logs daemon | app | frontend`: a log fetched through the daemon;
// its lines on standard output, one heading line on standard error.

#include "cli/tree/cli.hpp"
#include "cli/connect/daemon_connection.hpp"
#include "util/error.hpp"

namespace vesk::cli {

Status run_logs_command(const LogsCommand& command, connect::DaemonConnection& connection);

}  // namespace vesk::cli
