// Where daemons may listen: Tailscale (its local service, else its
// command-line tool), mDNS (our own querier, `mdns.hpp`),
// this machine's own ports, Docker containers (the docker tool) and every
// host of this machine's private /24 networks. Each source runs its probes
// at once and gives its nodes in the order it found the targets.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <future>
#include <map>
#include <sstream>

#include "discovery/discovery.hpp"
#include "platform/run.hpp"
#include "util/env.hpp"

namespace vesk::discovery {
namespace {

const json::Value* member(const json::Value& object, std::string_view name) { return json::find_member(object, name); }
const std::string* text_of(const json::Value* v) { return v ? v->get<std::string>() : nullptr; }

// A tool's standard output when it ran and exited with 0.
std::optional<std::string> tool_output(std::vector<std::string> argv, std::optional<std::chrono::milliseconds> limit = {}) {
    platform::RunOptions options;
    options.argv = std::move(argv);
    options.time_limit = limit;
    auto outcome = platform::run_program(options);
    if (!outcome || !outcome->succeeded()) return std::nullopt;
    return outcome->out;
}

// A port text: an optional "+" and digits, at most 65535.
std::optional<std::uint16_t> port_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    auto n = std::stoul(std::string(text));
    if (n > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(n);
}

template <class T>
std::vector<T> gather(std::vector<std::future<std::vector<T>>>& tasks) {
    std::vector<T> out;
    for (auto& t : tasks)
        for (auto& n : t.get()) out.push_back(std::move(n));
    return out;
}

}  // namespace

std::optional<json::Value> lookup_tailscale_status() {
    if (auto body = http_get_body("127.0.0.1:41112", "localhost", "/localapi/v0/status", std::chrono::seconds(3)))
        if (auto parsed = json::parse(*body)) return *parsed;
    for (const char* tool : {"tailscale", "C:\\Program Files\\Tailscale\\tailscale.exe", "C:\\Program Files (x86)\\Tailscale\\tailscale.exe"}) {
        auto out = tool_output({tool, "status", "--json"});
        if (!out) continue;
        if (auto parsed = json::parse(*out)) return *parsed;
    }
    return std::nullopt;
}

TailscaleFound discover_tailscale_daemons() {
    TailscaleFound found;
    auto status = lookup_tailscale_status();
    if (!status) return found;
    if (const auto* self = member(*status, "Self")) {
        std::optional<std::string> hostname;
        if (const auto* h = text_of(member(*self, "HostName"))) hostname = *h;
        const auto* ips = member(*self, "TailscaleIPs");
        const auto* list = ips ? ips->get<json::Array>() : nullptr;
        const auto* own = list && !list->empty() ? list->front().get<std::string>() : nullptr;
        if (own) {
            for (auto& n : probe_host_ports("127.0.0.1", "tailscale", hostname)) {
                auto colon = n.address.find(':');
                if (colon == std::string::npos) {
                    found.nodes.push_back(std::move(n));
                    continue;
                }
                auto port = n.address.substr(colon + 1);
                if (n.is_vesk_daemon)
                    if (auto p = port_number(port)) found.self_ports.insert(*p);
                n.address = *own + ":" + port;
                found.nodes.push_back(std::move(n));
            }
        }
    }
    std::vector<std::future<std::vector<DiscoveredNode>>> peers;
    const auto* peer_map = member(*status, "Peer");
    if (const auto* object = peer_map ? peer_map->get<json::Object>() : nullptr) {
        auto sorted = *object;
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [key, peer] : sorted) {
            const auto* online = member(peer, "Online");
            if (!online || !online->get<bool>() || !*online->get<bool>()) continue;
            std::optional<std::string> hostname;
            if (const auto* dns = text_of(member(peer, "DNSName")); dns && !dns->substr(0, dns->find('.')).empty())
                hostname = dns->substr(0, dns->find('.'));
            else if (const auto* h = text_of(member(peer, "HostName")))
                hostname = *h;
            const auto* ips = member(peer, "TailscaleIPs");
            const auto* list = ips ? ips->get<json::Array>() : nullptr;
            const auto* address = list && !list->empty() ? list->front().get<std::string>() : nullptr;
            if (!address) continue;
            peers.push_back(std::async(std::launch::async, [a = *address, hostname] { return probe_host_ports(a, "tailscale", hostname); }));
        }
    }
    for (auto& n : gather(peers)) found.nodes.push_back(std::move(n));
    return found;
}

MdnsTargetsByNodeId split_mdns_targets_by_node_id(std::vector<MdnsTarget> targets) {
    MdnsTargetsByNodeId out;
    for (auto& t : targets) (t.node_id ? out.with : out.without).push_back(std::move(t));
    return out;
}

std::vector<MdnsTarget> merge_mdns_targets(std::vector<MdnsTarget> targets) {
    auto [with, without] = split_mdns_targets_by_node_id(std::move(targets));
    std::vector<MdnsTarget> out;
    std::set<std::string> seen;
    std::map<std::string, std::size_t> at;
    auto sort_unique = [](std::vector<std::string>& v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    };
    for (auto& t : with) {
        seen.insert(t.addresses.begin(), t.addresses.end());
        if (auto i = at.find(*t.node_id); i != at.end()) {
            auto& kept = out[i->second].addresses;
            kept.insert(kept.end(), t.addresses.begin(), t.addresses.end());
            sort_unique(kept);
            continue;
        }
        sort_unique(t.addresses);
        at[*t.node_id] = out.size();
        out.push_back(std::move(t));
    }
    for (auto& t : without) {
        std::vector<std::string> kept;
        for (auto& a : t.addresses)
            if (seen.insert(a).second) kept.push_back(a);
        if (kept.empty()) continue;
        t.addresses = std::move(kept);
        out.push_back(std::move(t));
    }
    return out;
}

std::optional<MdnsTarget> mdns_service_to_target(const mdns::ResolvedService& service) {
    MdnsTarget t;
    for (const auto& a : service.addresses) t.addresses.push_back(a + ":" + std::to_string(service.port));
    if (t.addresses.empty()) return std::nullopt;
    std::sort(t.addresses.begin(), t.addresses.end());
    t.addresses.erase(std::unique(t.addresses.begin(), t.addresses.end()), t.addresses.end());
    t.name = mdns::dotted(service.host);
    while (!t.name.empty() && t.name.back() == '.') t.name.pop_back();
    if (auto id = mdns::txt_value(service.txt, "node_id"); id && !id->empty() && is_valid_utf8(*id)) t.node_id = *id;
    return t;
}

std::vector<MdnsTarget> browse_mdns_targets() {
    auto services = mdns::browse({mdns::name_of(mdns::vesk_service), mdns::name_of(mdns::tormil_service)},
                                 std::chrono::steady_clock::now() + mdns_window);
    std::vector<MdnsTarget> targets;
    if (!services) return targets;
    for (const auto& s : *services)
        if (auto t = mdns_service_to_target(s)) targets.push_back(std::move(*t));
    return targets;
}

std::vector<DiscoveredNode> browse_mdns_daemons() {
    std::vector<std::future<std::optional<DiscoveredNode>>> probes;
    for (auto& t : merge_mdns_targets(browse_mdns_targets()))
        probes.push_back(std::async(std::launch::async, [t] {
            std::optional<DiscoveredNode> latest;
            for (const auto& a : t.addresses) {
                auto p = probe_discovery_candidate(a);
                latest = DiscoveredNode{a, t.name, p.reachable, p.is_vesk_daemon, p.daemon_version, p.display_name, "lan"};
                if (p.reachable) break;
            }
            return latest;
        }));
    std::vector<DiscoveredNode> out;
    for (auto& p : probes)
        if (auto n = p.get()) out.push_back(std::move(*n));
    return out;
}

std::vector<DiscoveredNode> discover_localhost_daemons() {
    return probe_host_ports("127.0.0.1", "localhost", std::string("localhost"));
}

std::vector<DockerTarget> docker_targets(const json::Value& inspect) {
    std::vector<DockerTarget> out;
    const auto* containers = inspect.get<json::Array>();
    if (!containers) return out;
    for (const auto& c : *containers) {
        DockerTarget t;
        if (const auto* n = text_of(member(c, "Name"))) t.name = *n;
        while (!t.name.empty() && t.name.front() == '/') t.name.erase(0, 1);
        const auto* settings = member(c, "NetworkSettings");
        if (!settings) continue;
        if (const auto* ports = member(*settings, "Ports"); ports && ports->get<json::Object>()) {
            auto sorted = *ports->get<json::Object>();
            std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& [name, bindings] : sorted) {
                auto port = port_number(std::string_view(name).substr(0, name.find('/')));
                const auto* list = bindings.get<json::Array>();
                if (!port || *port < sweep_first_port || *port > sweep_last_port || !list) continue;
                for (const auto& b : *list) {
                    const auto* host_port = text_of(member(b, "HostPort"));
                    if (!host_port || host_port->empty()) continue;
                    const auto* ip = text_of(member(b, "HostIp"));
                    std::string host = ip && !ip->empty() && *ip != "0.0.0.0" ? *ip : "127.0.0.1";
                    t.published.push_back(host + ":" + *host_port);
                }
            }
        }
        if (const auto* networks = member(*settings, "Networks"); networks && networks->get<json::Object>()) {
            auto sorted = *networks->get<json::Object>();
            std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& [name, network] : sorted)
                if (const auto* ip = text_of(member(network, "IPAddress")); ip && !ip->empty()) {
                    t.address = *ip;
                    break;
                }
        }
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<DiscoveredNode> discover_docker_daemons() {
    auto ids_text = tool_output({"docker", "ps", "-q"});
    if (!ids_text) return {};
    std::vector<std::string> argv{"docker", "inspect"};
    std::istringstream lines(*ids_text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) argv.push_back(line);
    }
    if (argv.size() == 2) return {};
    auto inspected = tool_output(argv);
    if (!inspected) return {};
    auto parsed = json::parse(*inspected);
    if (!parsed) return {};
    std::vector<std::future<std::vector<DiscoveredNode>>> tasks;
    for (auto& t : docker_targets(*parsed))
        tasks.push_back(std::async(std::launch::async, [t] { return probe_docker_container(t.published, t.name, t.address); }));
    return gather(tasks);
}

std::vector<std::string> subnet_bases(const std::vector<std::string>& interface_addresses) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& a : interface_addresses) {
        in_addr ip{};
        if (::inet_pton(AF_INET, a.c_str(), &ip) != 1) continue;
        auto b = reinterpret_cast<const unsigned char*>(&ip.s_addr);
        bool priv = b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
        if (!priv) continue;
        auto net = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]);
        if (seen.insert(net).second) out.push_back(a);
    }
    return out;
}

std::vector<DiscoveredNode> discover_subnet_daemons() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::vector<std::string> own;
    for (auto* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        own.push_back(text);
    }
    ::freeifaddrs(list);
    std::vector<std::string> targets;
    for (const auto& base : subnet_bases(own)) {
        auto dot = base.rfind('.');
        auto prefix = base.substr(0, dot + 1);
        auto self = base.substr(dot + 1);
        for (int n = 1; n <= 254; ++n)
            if (std::to_string(n) != self) targets.push_back(prefix + std::to_string(n) + ":" + std::to_string(daemon_port));
    }
    return probe_subnet_hosts(targets);
}

}  // namespace vesk::discovery
