#pragma once
// The session subcommands: new, ls, send, attach, kill, adopt, open, tag and
// export, each over the runner's one authenticated connection.

#include <string>
#include <vector>

#include "cli/tree/cli.hpp"
#include "cli/connect/daemon_connection.hpp"
#include "util/error.hpp"
#include "wire/records/session_info.hpp"

namespace vesk::cli {

Status run_session_command(const cmd::New& command, connect::DaemonConnection& connection);
Status run_session_command(const cmd::Ls& command, connect::DaemonConnection& connection);
Status run_session_command(const cmd::Send& command, connect::DaemonConnection& connection);
Status run_session_command(const cmd::Attach& command, connect::DaemonConnection& connection);
Status run_session_command(const cmd::Kill& command, connect::DaemonConnection& connection);
Status run_session_command(const cmd::Adopt& command, connect::DaemonConnection& connection);
Status run_session_command(const cmd::Open& command, connect::DaemonConnection& connection);
Status run_session_command(const cmd::Tag& command, connect::DaemonConnection& connection);
Status run_session_command(const cmd::Export& command, connect::DaemonConnection& connection);

// The `ls` table, or "No active sessions.\n".
std::string session_table(const std::vector<wire::SessionInfo>& sessions);

// The `export --format json` line: content, filename, session_id, then "\n".
std::string export_json_line(const Uuid& session_id, const std::string& filename, const std::string& content);

}  // namespace vesk::cli
