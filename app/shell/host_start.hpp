#pragma once
// The start-up steps both hosts share: the application context, built on a
// thread of its own, and the core (its state and saved profiles). The window
// takes them apart, so its page starts loading before the core starts; the
// development host runs both at once. A failure is told on standard error
// and in the log.
#include <expected>
#include <memory>

#include "app/core/app_core.hpp"
#include "app/shell/app_context.hpp"
#include "app/shell/page_bridge.hpp"

namespace vesk::app {

// Fills in `context`; otherwise the exit code 101.
std::expected<void, int> build_host_context(AppContext& context, const AssetTable& assets);

// Starts the core and attaches it to `bridge`; otherwise the exit code 1.
std::expected<std::unique_ptr<AppCore>, int> start_host_core(ShellHost& host, PageBridge& bridge, AppOptions options);

// Both, the context first; the exit code of the step that failed.
std::expected<std::unique_ptr<AppCore>, int> start_host(ShellHost& host, PageBridge& bridge, AppContext& context,
                                                        const AssetTable& assets, AppOptions options);

}  // namespace vesk::app
