#pragma once
// What the project-facing handlers share: a project looked up in the store.

#include "daemon/daemon.hpp"
#include "util/error.hpp"
#include "wire/records/project.hpp"

namespace vesk::daemon {

// "project <id> not found" when the store has none with this id.
Result<wire::Project> find_project(DaemonContext& context, const Uuid& id);

}  // namespace vesk::daemon
