#pragma once
// The scan for daemons around this machine (commands/discovery.cpp).
#include <span>

#include "app/core/commands.hpp"

namespace vesk::app {

std::span<const CommandRow> discovery_commands();

}  // namespace vesk::app
