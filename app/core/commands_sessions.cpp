// The session commands.
#include "app/core/commands.hpp"
#include "app/core/state.hpp"

namespace vesk::app {

std::span<const CommandRow> session_commands() { return {}; }

}  // namespace vesk::app
