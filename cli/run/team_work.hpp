#pragma once
// The team work subcommands (handoff, assign, send, inbox, wait, merge,
// report, summary, refresh-context), over the runner's one connection.

#include <string>

#include "cli/tree/cli.hpp"
#include "cli/connect/daemon_connection.hpp"
#include "util/error.hpp"
#include "wire/records/inbox_entry.hpp"

namespace vesk::cli {

Status run_team_work_command(const cmd::team::Handoff& c, connect::DaemonConnection& connection);
Status run_team_work_command(const cmd::team::Assign& c, connect::DaemonConnection& connection);
Status run_team_work_command(const cmd::team::Send& c, connect::DaemonConnection& connection);
Status run_team_work_command(const cmd::team::Inbox& c, connect::DaemonConnection& connection);
Status run_team_work_command(const cmd::team::Wait& c, connect::DaemonConnection& connection);
Status run_team_work_command(const cmd::team::Merge& c, connect::DaemonConnection& connection);
Status run_team_work_command(const cmd::team::Report& c, connect::DaemonConnection& connection);
Status run_team_work_command(const cmd::team::Summary& c, connect::DaemonConnection& connection);
Status run_team_work_command(const cmd::team::RefreshContext& c, connect::DaemonConnection& connection);

// One `inbox` line: {"delivered_at":"... UTC","from":...,"payload":...,"seq":...}.
std::string inbox_line(const wire::InboxEntry& entry);

}  // namespace vesk::cli
