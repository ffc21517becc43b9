// The cluster requests: status and configuration, forming and joining,
// adoption and removal, node names, commands and defaults, preferences and
// metrics, and the daemons found around this node. Each is a call of the
// cluster service (daemon/cluster/), which alone speaks to etcd, or of the
// discovery scan; they run on workers since either may be slow to answer.

#include <cstdlib>

#include "daemon/cluster/cluster_service.hpp"
#include "daemon/server/exchange.hpp"
#include "daemon/sessions/session_info.hpp"
#include "daemon/updates/self_update.hpp"
#include "daemon/updates/updates_service.hpp"
#include "discovery/discovery.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/requests/cluster.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;

cluster::ClusterService& service(Exchange& x) { return *x.context().cluster; }

// A change every connection hears of: the others get it too.
void answer_all(Exchange& x, const wire::ServerMessage& message) {
    x.reply(message);
    if (const auto* a = message.get<m::ClusterActionAck>(); a && a->ok) x.tell_others(message);
}

// Asked to, the daemon starts again once the answer is out, and comes up in
// the cluster it just formed or joined.
void init_cluster(Exchange& x, const rq::InitCluster& r) {
    auto answer = service(x).init_cluster(r);
    answer_all(x, answer);
    const auto* a = answer.get<m::ClusterActionAck>();
    if (!r.restart || !a || !a->ok || !x.context().updates) return;
    x.when_answered([program = x.context().updates->program] { updates::request_restart(program); });
}

void run_node_command(Exchange& x, const rq::RunNodeCommand& r) {
    auto& d = x.context();
    auto refused = [&](std::string why) {
        x.reply(m::NodeCommandError{.node_id = r.node_id, .command_name = r.command_name, .message = std::move(why)});
    };
    if (r.node_id != d.node_id) return refused("node " + r.node_id + " is not this node");
    auto settings = service(x).settings_of(d.node_id);
    if (!settings) return refused(settings.error().message());
    auto it = std::find_if(settings->commands.begin(), settings->commands.end(),
                           [&](const wire::NodeCommand& c) { return c.name == r.command_name; });
    if (it == settings->commands.end()) return refused("no command named " + r.command_name);
    if (!it->enabled) return refused("command " + r.command_name + " is disabled");
    NewSession request;
    request.argv.push_back(it->program);
    request.argv.insert(request.argv.end(), it->args.begin(), it->args.end());
    const char* home = std::getenv("HOME");
    request.working_dir = home && *home ? home : "/";
    request.name = r.command_name;
    auto record = d.sessions.create(std::move(request));
    if (!record) return refused(record.error().message());
    auto info = session_info(*record, d);
    x.reply(m::SessionCreated{info});
    x.reply(m::NodeCommandStarted{.node_id = r.node_id, .command_name = r.command_name, .session = info});
    x.others_session_added(info);
}

}  // namespace

std::vector<Route> cluster_routes() {
    return {
        on_worker<rq::ClusterStatus, [](Exchange& x, const rq::ClusterStatus&) {
            service(x).send_status([&](const m::ClusterStatus& s) { x.reply(s); });
        }>(),
        on_worker<rq::GetClusterConfig, [](Exchange& x, const rq::GetClusterConfig&) { x.reply(service(x).config()); }>(),
        on_worker<rq::InitCluster, init_cluster>(),
        on_worker<rq::AdoptNode, [](Exchange& x, const rq::AdoptNode& r) { answer_all(x, service(x).adopt_node(r)); }>(),
        on_worker<rq::RemoveNode, [](Exchange& x, const rq::RemoveNode& r) { answer_all(x, service(x).remove_node(r)); }>(),
        on_worker<rq::RenameNode, [](Exchange& x, const rq::RenameNode& r) { answer_all(x, service(x).rename_node(r)); }>(),
        on_worker<rq::UpdateNodeCommands,
                  [](Exchange& x, const rq::UpdateNodeCommands& r) { answer_all(x, service(x).update_node_commands(r)); }>(),
        on_worker<rq::UpdateNodeDefaults,
                  [](Exchange& x, const rq::UpdateNodeDefaults& r) { answer_all(x, service(x).update_node_defaults(r)); }>(),
        on_worker<rq::UpdateClusterConfig,
                  [](Exchange& x, const rq::UpdateClusterConfig& r) { answer_all(x, service(x).update_cluster_config(r)); }>(),
        on_worker<rq::SetClusterPreferences,
                  [](Exchange& x, const rq::SetClusterPreferences& r) {
                      auto answer = service(x).set_preferences(r);
                      x.reply(answer);
                      if (answer.get<m::ClusterPreferences>()) x.tell_others(answer);
                  }>(),
        on_worker<rq::GetClusterPreferences,
                  [](Exchange& x, const rq::GetClusterPreferences&) { x.reply(service(x).preferences()); }>(),
        on_worker<rq::TriggerSync, [](Exchange& x, const rq::TriggerSync&) { x.reply(service(x).trigger_sync()); }>(),
        on_worker<rq::GetNodeMetricsHistory,
                  [](Exchange& x, const rq::GetNodeMetricsHistory& r) { x.reply(service(x).metrics_history(r.node_id)); }>(),
        on_worker<rq::RunNodeCommand, run_node_command>(),
        // The same scan as the app's, from where this node stands.
        on_worker<rq::DiscoverNodes, [](Exchange& x, const rq::DiscoverNodes&) {
            x.reply(m::DiscoveredNodes{.nodes = discovery::scan_for_daemons(), .message = std::nullopt});
        }>(),
    };
}

}  // namespace vesk::daemon
