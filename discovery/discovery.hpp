#pragma once
// Finding daemons around this machine without any daemon's help: probing
// one address (is it a daemon, under which name and version?), the places
// to look (Tailscale peers, mDNS, this machine's ports, Docker containers,
// the local /24 networks) and the scan that merges what they find. Nothing
// here fails: a missing tool or a silent host means fewer nodes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "discovery/mdns.hpp"
#include "wire/json.hpp"
#include "wire/records/discovered_node.hpp"

namespace vesk::discovery {

using wire::DiscoveredNode;


struct DiscoveryProbe {
    std::optional<std::string> daemon_version;
    std::optional<std::string> display_name;
    bool reachable = false;
    bool is_vesk_daemon = false;
};

// Limits of one probe: TCP, the WebSocket opening, the reply to `auth`, the
// identify request over HTTPS.
constexpr std::chrono::milliseconds tcp_limit{1500};
constexpr std::chrono::milliseconds websocket_limit{3000};
constexpr std::chrono::milliseconds reply_limit{2000};
constexpr std::chrono::milliseconds identify_limit{3000};
constexpr std::chrono::milliseconds port_check_limit{500};
constexpr std::chrono::milliseconds subnet_check_limit{300};
constexpr std::chrono::milliseconds mdns_window{3000};
constexpr std::uint16_t sweep_first_port = 9000;
constexpr std::uint16_t sweep_last_port = 9500;
constexpr std::uint16_t daemon_port = 9178;

DiscoveryProbe probe_discovery_candidate(const std::string& address);

// The "host:port" addresses that accept a connection within `limit`, in
// the given order, all tried at once.
std::vector<std::string> open_addresses(const std::vector<std::string>& addresses, std::chrono::milliseconds limit);
// The hosts of a subnet sweep that answer, each probed.
std::vector<DiscoveredNode> probe_subnet_hosts(const std::vector<std::string>& addresses);
std::vector<DiscoveredNode> probe_host_ports(const std::string& host, const std::string& source,
                                             const std::optional<std::string>& hostname);
std::vector<DiscoveredNode> probe_docker_container(const std::vector<std::string>& published, const std::string& name,
                                                   const std::optional<std::string>& container_address);

// Sources.
struct TailscaleFound {
    std::vector<DiscoveredNode> nodes;
    std::set<std::uint16_t> self_ports;
};
std::optional<json::Value> lookup_tailscale_status();
TailscaleFound discover_tailscale_daemons();
std::vector<DiscoveredNode> browse_mdns_daemons();
std::vector<DiscoveredNode> discover_localhost_daemons();
std::vector<DiscoveredNode> discover_docker_daemons();
std::vector<DiscoveredNode> discover_subnet_daemons();

// What the Docker source reads of `docker inspect`: one container's
// published addresses (host ports of container ports 9000-9500), its name
// and its own address.
struct DockerTarget {
    std::string name;
    std::vector<std::string> published;
    std::optional<std::string> address;
};
std::vector<DockerTarget> docker_targets(const json::Value& inspect);

// One resolved mDNS service reduced to what the probe needs.
struct MdnsTarget {
    std::vector<std::string> addresses;
    std::string name;
    std::optional<std::string> node_id;
};
std::optional<MdnsTarget> mdns_service_to_target(const mdns::ResolvedService& service);
struct MdnsTargetsByNodeId {
    std::vector<MdnsTarget> with, without;
};
MdnsTargetsByNodeId split_mdns_targets_by_node_id(std::vector<MdnsTarget> targets);
std::vector<MdnsTarget> merge_mdns_targets(std::vector<MdnsTarget> targets);
// The services of both types announced on the local networks within the
// mDNS window, as targets (own querier, `mdns.hpp`).
std::vector<MdnsTarget> browse_mdns_targets();

// The /24 networks to sweep: one private IPv4 address per network.
std::vector<std::string> subnet_bases(const std::vector<std::string>& interface_addresses);

// The scan: every source at once, then the merge below.
std::vector<DiscoveredNode> scan_for_daemons();
struct Found {
    TailscaleFound tailscale;
    std::vector<DiscoveredNode> mdns, localhost, docker, subnet;
};
std::vector<DiscoveredNode> merge_scan(Found found);

json::Value discovered_nodes_json(const std::vector<DiscoveredNode>& nodes);

}  // namespace vesk::discovery

namespace vesk::discovery {
// A plain HTTP GET's body, or none (no connection, no answer within `limit`).
std::optional<std::string> http_get_body(const std::string& address, const std::string& host, const std::string& path,
                                         std::chrono::milliseconds limit);
}  // namespace vesk::discovery
