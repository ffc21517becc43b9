#pragma once
// For the core's own tests: the state behind an AppCore.
#include <functional>

#include "app/core/app_core.hpp"

namespace vesk::app {

struct AppState;

AppState& core_state(AppCore& core);

// Runs `fn` on the core thread and waits for it.
void run_on_core(AppCore& core, std::function<void(AppState&)> fn);

}  // namespace vesk::app
