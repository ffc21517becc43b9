// The model-provider settings: whether this node has an OpenRouter key in
// effect and where it comes from. The key itself is never sent back.

#include "daemon/server/exchange.hpp"
#include "daemon/providers/open_router_key.hpp"
#include "util/log.hpp"
#include "wire/messages/b_notes.hpp"
#include "wire/requests/notes.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;

void get_settings(Exchange& x, const rq::GetOpenRouterSettings&) {
    auto* key = x.context().open_router;
    x.reply(m::OpenRouterSettings{key ? key->settings() : wire::OpenRouterSettings{}});
}

void set_settings(Exchange& x, const rq::SetOpenRouterSettings& r) {
    auto* key = x.context().open_router;
    if (!key) return x.fail("model-provider settings are not available on this node");
    auto settings = key->set(r.api_key);
    if (!settings) {
        // The error names the file, never the key.
        log::get("veskd::providers")->warn("storing the OpenRouter key: {}", settings.error().report());
        return x.fail(settings.error().message());
    }
    x.reply(m::OpenRouterSettings{*settings});
}

}  // namespace

std::vector<Route> provider_routes() {
    return {
        on<rq::GetOpenRouterSettings, get_settings>(),
        on_worker<rq::SetOpenRouterSettings, set_settings>(),
    };
}

}  // namespace vesk::daemon
