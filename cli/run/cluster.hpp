#pragma once
// The cluster and node subcommands over the runner's connection:
// `cluster-status`, `rename-node`, `discover`, `update-node` and `clients ls`.

#include <string>

#include "cli/tree/cli.hpp"
#include "cli/connect/daemon_connection.hpp"
#include "util/error.hpp"
#include "wire/records/cluster_info.hpp"

namespace vesk::cli {

Status run_cluster_command(const cmd::ClusterStatus& command, connect::DaemonConnection& connection);
// Ends the process itself (status 1) when the daemon answers with an error.
Status run_cluster_command(const cmd::RenameNode& command, connect::DaemonConnection& connection);
Status run_cluster_command(const cmd::Discover& command, connect::DaemonConnection& connection);
Status run_cluster_command(const cmd::UpdateNode& command, connect::DaemonConnection& connection);
Status run_cluster_command(const cmd::Clients& command, connect::DaemonConnection& connection);

// The report of `cluster-status` and the node table of `clients ls`.
std::string cluster_status_text(const wire::ClusterInfo& cluster);
std::string cluster_nodes_text(const wire::ClusterInfo& cluster);

}  // namespace vesk::cli
