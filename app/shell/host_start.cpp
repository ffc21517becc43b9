#include "app/shell/host_start.hpp"

#include <cstdio>

#include "util/log.hpp"

namespace vesk::app {

std::expected<std::unique_ptr<AppCore>, int> start_host(ShellHost& host, PageBridge& bridge, AppContext& context,
                                                        const AssetTable& assets, AppOptions options) {
    static const auto logger = log::get("vesk::app");
    auto core = start_app_core(host, std::move(options));
    if (!core) {
        std::fprintf(stderr, "vesk-app: starting the app core failed: %s\n", core.error().report().c_str());
        logger->error("starting the app core failed: {}", core.error().message());
        return std::unexpected(1);
    }
    bridge.attach_core(core->get());
    auto built = build_app_context_on_thread(assets);
    if (!built) {
        std::fprintf(stderr, "vesk-app: creating the application context failed: %s\n",
                     built.error().report().c_str());
        logger->error("creating the application context failed: {}", built.error().message());
        (*core)->shutdown();
        return std::unexpected(101);
    }
    context = std::move(*built);
    return std::move(*core);
}

}  // namespace vesk::app
