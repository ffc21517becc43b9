#include "app/shell/host_start.hpp"

#include <cstdio>

#include "util/log.hpp"

namespace vesk::app {
namespace {

auto logger() { return log::get("vesk::app"); }

}  // namespace

std::expected<void, int> build_host_context(AppContext& context, const AssetTable& assets) {
    auto built = build_app_context_on_thread(assets);
    if (!built) {
        std::fprintf(stderr, "vesk-app: creating the application context failed: %s\n",
                     built.error().report().c_str());
        logger()->error("creating the application context failed: {}", built.error().message());
        return std::unexpected(101);
    }
    context = std::move(*built);
    return {};
}

std::expected<std::unique_ptr<AppCore>, int> start_host_core(ShellHost& host, PageBridge& bridge, AppOptions options) {
    auto core = start_app_core(host, std::move(options));
    if (!core) {
        std::fprintf(stderr, "vesk-app: starting the app core failed: %s\n", core.error().report().c_str());
        logger()->error("starting the app core failed: {}", core.error().message());
        return std::unexpected(1);
    }
    bridge.attach_core(core->get());
    return std::move(*core);
}

std::expected<std::unique_ptr<AppCore>, int> start_host(ShellHost& host, PageBridge& bridge, AppContext& context,
                                                        const AssetTable& assets, AppOptions options) {
    if (auto built = build_host_context(context, assets); !built) return std::unexpected(built.error());
    return start_host_core(host, bridge, std::move(options));
}

}  // namespace vesk::app
