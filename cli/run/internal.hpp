#pragma once
// `vesk internal name-session | stop | notify-state`: what agent hooks run
// inside a session the daemon started. Each decides from its options, the
// environment and standard input whether there is anything to report before
// it opens a connection of its own.

#include "cli/tree/cli.hpp"
#include "cli/connect/address.hpp"
#include "util/error.hpp"

namespace vesk::cli {

Status run_internal_command(const InternalCommand& command, const Cli& cli);

// The daemon-address variable when set; otherwise --host/--port or the defaults.
connect::HostPort hook_daemon_target(const std::optional<connect::HostPort>& from_env, const Cli& cli);

}  // namespace vesk::cli
