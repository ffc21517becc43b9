#pragma once
// The team subcommands over the runner's one authenticated connection: the
// inspection and lifecycle ones here, the work ones in team_work.

#include <string>
#include <vector>

#include "cli/tree/cli.hpp"
#include "cli/connect/daemon_connection.hpp"
#include "util/error.hpp"
#include "wire/records/model_info.hpp"
#include "wire/records/queued_assignment.hpp"
#include "wire/records/team.hpp"
#include "wire/records/team_member.hpp"

namespace vesk::cli {

// Every team subcommand but `mcp` runs over the runner's connection.
bool serves_team_command(const TeamCommands& command);

// `team status` reads the environment and may end the program before connecting.
bool team_status_needs_connection();

Status run_team_command(const TeamCommands& command, connect::DaemonConnection& connection);

// The printed forms, for tests.
std::string team_table(const std::vector<wire::Team>& teams);
std::string team_detail(const wire::Team& team);
std::string worker_table(const wire::Team& team);
std::string roster_table(const std::vector<wire::TeamMember>& members,
                         const std::vector<wire::QueuedAssignment>& queued);
std::string model_lines(const std::vector<wire::ModelInfo>& models);

}  // namespace vesk::cli
