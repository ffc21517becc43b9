// The scan: the five sources at once, then one list with each daemon once,
// daemons that answered first.
#include <algorithm>
#include <future>
#include <unordered_set>

#include "discovery/discovery.hpp"
#include "util/log.hpp"

namespace vesk::discovery {
namespace {

int source_rank(const std::optional<std::string>& source) {
    static constexpr std::string_view order[] = {"tailscale", "lan", "localhost", "docker", "subnet"};
    for (int i = 0; i < 5; ++i)
        if (source == order[i]) return i;
    return 5;
}

std::string host_of(const std::string& address) { return address.substr(0, address.find(':')); }

// The port after the first colon as a number, else 0.
std::uint16_t port_of(const std::string& address) {
    auto colon = address.find(':');
    if (colon == std::string::npos) return 0;
    std::string_view p = std::string_view(address).substr(colon + 1);
    if (!p.empty() && p.front() == '+') p.remove_prefix(1);
    if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    auto n = std::stoul(std::string(p));
    return n > 65535 ? 0 : static_cast<std::uint16_t>(n);
}

void append_new(std::vector<DiscoveredNode>& result, std::vector<DiscoveredNode> more,
                const std::set<std::uint16_t>* skip_ports = nullptr) {
    std::unordered_set<std::string> taken;
    for (const auto& n : result) taken.insert(n.address);
    for (auto& n : more) {
        if (taken.contains(n.address)) continue;
        if (skip_ports && skip_ports->contains(port_of(n.address))) continue;
        result.push_back(std::move(n));
    }
}

}  // namespace

std::vector<DiscoveredNode> merge_scan(Found found) {
    std::vector<DiscoveredNode> result = std::move(found.tailscale.nodes);
    std::unordered_set<std::string> tailscale_hosts;
    for (const auto& n : result)
        if (n.address.find(':') != std::string::npos) tailscale_hosts.insert(host_of(n.address));
    for (auto& n : found.mdns)
        if (n.address.find(':') != std::string::npos && !tailscale_hosts.contains(host_of(n.address))) result.push_back(std::move(n));
    append_new(result, std::move(found.localhost), &found.tailscale.self_ports);
    append_new(result, std::move(found.docker));
    append_new(result, std::move(found.subnet));

    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return source_rank(a.source) < source_rank(b.source); });
    std::unordered_set<std::string> names;
    std::erase_if(result, [&](const DiscoveredNode& n) {
        if (!n.display_name || n.display_name->empty()) return false;
        return !names.insert(*n.display_name).second;
    });
    std::stable_sort(result.begin(), result.end(), [](const DiscoveredNode& a, const DiscoveredNode& b) {
        if (a.is_vesk_daemon != b.is_vesk_daemon) return a.is_vesk_daemon;
        if (a.reachable != b.reachable) return a.reachable;
        if (source_rank(a.source) != source_rank(b.source)) return source_rank(a.source) < source_rank(b.source);
        if (a.hostname.has_value() != b.hostname.has_value()) return !a.hostname.has_value();
        return a.hostname && *a.hostname < *b.hostname;
    });
    return result;
}

std::vector<DiscoveredNode> scan_for_daemons() {
    auto logger = log::get("vesk_app_lib::commands::discovery");
    logger->info("scan_for_daemons: starting network scan");
    auto tailscale = std::async(std::launch::async, discover_tailscale_daemons);
    auto mdns = std::async(std::launch::async, browse_mdns_daemons);
    auto localhost = std::async(std::launch::async, discover_localhost_daemons);
    auto docker = std::async(std::launch::async, discover_docker_daemons);
    auto subnet = std::async(std::launch::async, discover_subnet_daemons);
    auto result = merge_scan(Found{tailscale.get(), mdns.get(), localhost.get(), docker.get(), subnet.get()});
    logger->info("scan_for_daemons: scan complete count={}", result.size());
    return result;
}

json::Value discovered_nodes_json(const std::vector<DiscoveredNode>& nodes) {
    json::Array out;
    auto text = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); };
    for (const auto& n : nodes) {
        json::Object o{{"address", n.address},
                       {"hostname", text(n.hostname)},
                       {"reachable", n.reachable},
                       {"is_vesk_daemon", n.is_vesk_daemon},
                       {"daemon_version", text(n.daemon_version)},
                       {"display_name", text(n.display_name)}};
        if (n.source) o.emplace_back("source", *n.source);
        out.emplace_back(std::move(o));
    }
    return out;
}

}  // namespace vesk::discovery
