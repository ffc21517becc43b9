// The relay tunnel's request: turning the endpoint of every node of the
// cluster on and off (this node at once, the others on their next heartbeat).

#include <fmt/format.h>

#include "daemon/cluster/cluster_service.hpp"
#include "daemon/server/exchange.hpp"
#include "daemon/tunnel/tunnel_service.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/requests/cluster.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;

void tunnel_enable(Exchange& x, const rq::RelayTunnelEnable& r) {
    auto* cluster = x.context().cluster;
    if (!cluster) return x.reply(m::TunnelSetupAck{.ok = false, .message = "the relay tunnel is not available on this node"});
    auto switched = cluster->switch_tunnel(r.enabled);
    if (!switched) return x.reply(m::TunnelSetupAck{.ok = false, .message = switched.error().report()});
    if (!r.enabled) return x.reply(m::TunnelSetupAck{.ok = true, .message = "relay tunnel disabled"});
    auto* tunnel = x.context().tunnel;
    if (!tunnel) return x.reply(m::TunnelSetupAck{.ok = true, .message = "relay tunnel enabled"});
    x.reply(m::TunnelSetupAck{.ok = true, .message = fmt::format("relay tunnel enabled: endpoint {} via {}",
                                                                 tunnel->endpoint_id(), tunnel->relay_url())});
}

}  // namespace

std::vector<Route> tunnel_routes() {
    return {on_worker<rq::RelayTunnelEnable, tunnel_enable>()};
}

}  // namespace vesk::daemon
