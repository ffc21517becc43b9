#pragma once
// The start-up steps both hosts share, in the app's order: the core (its
// state and saved profiles), then the application context, built on a
// thread of its own. A failure is told on standard error and in the log.
#include <expected>
#include <memory>

#include "app/core/app_core.hpp"
#include "app/shell/app_context.hpp"
#include "app/shell/page_bridge.hpp"

namespace vesk::app {

// On success the core is attached to `bridge` and `context` is filled in;
// otherwise the exit code (1: the core did not start, 101: no context).
std::expected<std::unique_ptr<AppCore>, int> start_host(ShellHost& host, PageBridge& bridge, AppContext& context,
                                                        const AssetTable& assets, AppOptions options);

}  // namespace vesk::app
