#pragma once
// Command bodies that block (child processes, the disk, HTTP downloads) run
// on a worker pool, off the core thread; their answer comes back to it.
#include <functional>

#include "app/core/commands.hpp"

namespace vesk::app {

Task<CommandAnswer> run_blocking(std::function<CommandAnswer()> body);

}  // namespace vesk::app
