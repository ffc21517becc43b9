// The relay tunnel's request: turning this node's endpoint on and off.

#include <fmt/format.h>

#include "daemon/exchange.hpp"
#include "daemon/tunnel/tunnel_service.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/requests/cluster.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;

void tunnel_enable(Exchange& x, const rq::RelayTunnelEnable& r) {
    auto* tunnel = x.context().tunnel;
    if (!tunnel) return x.reply(m::TunnelSetupAck{.ok = false, .message = "the relay tunnel is not available on this node"});
    if (!r.enabled) {
        tunnel->disable();
        return x.reply(m::TunnelSetupAck{.ok = true, .message = "relay tunnel disabled"});
    }
    auto on = tunnel->enable();
    if (!on) return x.reply(m::TunnelSetupAck{.ok = false, .message = on.error().report()});
    x.reply(m::TunnelSetupAck{.ok = true, .message = fmt::format("relay tunnel enabled: endpoint {} via {}",
                                                                 tunnel->endpoint_id(), tunnel->relay_url())});
}

}  // namespace

std::vector<Route> tunnel_routes() {
    return {on_worker<rq::RelayTunnelEnable, tunnel_enable>()};
}

}  // namespace vesk::daemon
