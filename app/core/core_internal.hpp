#pragma once
// For the core's own tests: the state behind an AppCore.
#include <functional>

#include "app/core/app_core.hpp"

namespace vesk::app {

struct AppState;
struct AppPaths;

// The folders a core of these options uses; without a per-user data folder
// the data directory is empty and the log goes to the temporary folder.
AppPaths resolve_app_paths(const AppOptions& options);

AppState& core_state(AppCore& core);

// Runs `fn` on the core thread and waits for it.
void run_on_core(AppCore& core, std::function<void(AppState&)> fn);

}  // namespace vesk::app
