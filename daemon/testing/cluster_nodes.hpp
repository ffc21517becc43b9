#pragma once
// Real daemons formed into a cluster for tests: each with its own etcd
// member on loopback ports, one formed by `init_cluster`, the others
// adopted through it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/testing/ws_client.hpp"
#include "wire/records/cluster_info.hpp"

namespace vesk::daemon::testing {

// Hang guards only: each wait ends on the event it waits for.
inline constexpr auto cluster_wait = std::chrono::seconds(120);

class TestNetwork;

struct ClusterNode {
    std::string token;
    std::unique_ptr<Veskd> daemon;
    std::string id;
    std::string host = "127.0.0.1";          // where the test reaches it
    std::string cluster_host = "127.0.0.1";  // where the other nodes reach it
    std::string network_namespace;           // where the test's sockets to it are made (empty: its own)

    // How the cluster names its client address (in redirects).
    std::string address() const;
    WsClientOptions client_options() const;
};

// What a node runs with beyond its config: variables on top of its private
// folders' and a program of its own (a copy that a test may update).
struct NodeLaunch {
    Veskd::Environment environment;
    std::filesystem::path program;
    std::uint16_t port = 0;  // the client port; 0: a free one
    // Without a network: the loopback address it listens on, and the others
    // reach it at (several nodes on one port, as machines of a cluster serve).
    std::string host = "127.0.0.1";
};

// Daemon `index` of a test cluster, alone still ("node-<index>"); with a
// network, in that network's namespace for node `index`.
ClusterNode start_cluster_node(int index, const TestNetwork* network = nullptr, NodeLaunch launch = {});

// Signed in with the node's own token; null when refused.
std::unique_ptr<WsClient> signed_in(const ClusterNode& n);

// Forms a cluster on the first node and adopts the others; the failure's text.
std::optional<std::string> form_cluster(std::vector<ClusterNode>& nodes);

// Reads cluster statuses (asking once, then those pushed) until `ok` holds.
std::optional<wire::ClusterInfo> status_until(WsClient& c, const std::function<bool(const wire::ClusterInfo&)>& ok);

// Every one of `peers` other nodes listed and connected.
bool all_connected(const wire::ClusterInfo& info, std::size_t peers);

// Sends `auth` preferring the leader: the redirect's address, or "" when
// this node let us in.
std::optional<std::string> redirect_of(const ClusterNode& n);

}  // namespace vesk::daemon::testing
