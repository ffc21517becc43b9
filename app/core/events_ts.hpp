#pragma once
// The TypeScript module the front end imports the event names from.
#include <string>

namespace vesk::app {

// The whole text of app/frontend/src/bridge/events.generated.ts.
std::string events_typescript();

}  // namespace vesk::app
