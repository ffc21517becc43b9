#pragma once
// The task and project lists of the whole cluster. Each node keeps its own
// items; a list asked of any node holds its own first, then what every
// other node answers now, or, for a node that is down or slow, the list it
// last published (its items stay listed while their node is offline).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/uuid.hpp"
#include "wire/records/project.hpp"
#include "wire/records/task.hpp"

namespace vesk::daemon {
class Store;
class TaskScheduler;
}  // namespace vesk::daemon

namespace vesk::daemon::cluster {

class ClusterService;

// Alone (no cluster, or none given) the lists are `own` as they are.
std::vector<wire::Task> cluster_tasks(const ClusterService* cluster, std::vector<wire::Task> own);
std::vector<wire::Project> cluster_projects(const ClusterService* cluster, std::vector<wire::Project> own);

// The node holding project `id` among the other nodes' lists, when one does.
std::optional<std::string> holder_of_project(const ClusterService& cluster, const Uuid& id);

// What this node publishes for the others to list while it is down.
std::vector<std::pair<std::string, std::string>> own_lists(Store& store, const TaskScheduler& tasks);

}  // namespace vesk::daemon::cluster
