#pragma once
// The team inspection and lifecycle subcommands (ls, get, create,
// spawn-worker, delete, workers, roster, models, status), each over the
// runner's one authenticated connection.

#include <string>
#include <vector>

#include "cli/commands/cli.hpp"
#include "cli/connect/daemon_connection.hpp"
#include "util/error.hpp"
#include "wire/records/model_info.hpp"
#include "wire/records/queued_assignment.hpp"
#include "wire/records/team.hpp"
#include "wire/records/team_member.hpp"

namespace vesk::cli {

// Whether this build serves the team subcommand `command` (the others are
// not available yet).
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
