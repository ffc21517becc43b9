#include "daemon/testing/test_network.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>

#include <fmt/format.h>

#include "util/testing/support.hpp"

namespace vesk::daemon::testing {
namespace {

constexpr const char* ip_program = "/usr/sbin/ip";
constexpr const char* nft_program = "/usr/sbin/nft";
// The nftables table in a node's namespace that drops what cut links carry.
constexpr const char* cut_table = "vesk_cut";
constexpr const char* bridge = "br0";
constexpr const char* peer_device = "peer0";
constexpr const char* client_device = "client0";

}  // namespace

std::optional<std::string> TestNetwork::unavailable() {
    if (::geteuid() != 0) return "network namespaces need root";
    std::error_code ec;
    if (!std::filesystem::exists(ip_program, ec)) return std::string(ip_program) + " is missing";
    return std::nullopt;
}

std::optional<std::string> TestNetwork::ip(const std::vector<std::string>& args) {
    vesk::testing::SpawnOptions o;
    o.argv = {ip_program};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    auto out = vesk::testing::run(o);
    if (out.exit_code == 0) return std::nullopt;
    std::string shown;
    for (const auto& a : o.argv) shown += (shown.empty() ? "" : " ") + a;
    return fmt::format("{} failed ({}): {}", shown, out.exit_code, out.stderr_text);
}

std::optional<std::string> TestNetwork::no_firewall() {
    std::error_code ec;
    if (!std::filesystem::exists(nft_program, ec)) return std::string(nft_program) + " is missing";
    return std::nullopt;
}

std::optional<std::string> TestNetwork::nft(int node, const std::string& script) {
    vesk::testing::SpawnOptions o;
    o.argv = {ip_program, "netns", "exec", node_namespace(node), nft_program, "-f", "-"};
    o.stdin_text = script;
    auto out = vesk::testing::run(o);
    if (out.exit_code == 0) return std::nullopt;
    return fmt::format("nft in {} failed ({}): {} (script: {})", node_namespace(node), out.exit_code, out.stderr_text,
                       script);
}

TestNetwork::TestNetwork(int nodes) : nodes_(nodes), filtered_(static_cast<std::size_t>(nodes), false) {
    // Names and addresses of this process's own, so that tests running at
    // once never meet.
    auto pid = static_cast<int>(::getpid());
    tag_ = fmt::format("vk{}", pid % 10000000);
    subnet_ = (100 + pid % 100) * 256 + (pid / 100) % 125 * 2;
    auto hub = tag_ + "h";
    auto clients = client_namespace_name();
    std::vector<std::vector<std::string>> steps = {
        {"netns", "add", hub},
        {"netns", "add", clients},
        {"-n", clients, "link", "set", "lo", "up"},
        {"-n", hub, "link", "add", bridge, "type", "bridge"},
        {"-n", hub, "link", "set", bridge, "up"},
    };
    for (int i = 0; i < nodes_; ++i) {
        auto ns = node_namespace(i);
        auto [x, y] = std::pair{subnet_ / 256, subnet_ % 256};
        steps.push_back({"netns", "add", ns});
        steps.push_back({"-n", ns, "link", "set", "lo", "up"});
        steps.push_back({"-n", hub, "link", "add", bridge_port(i), "type", "veth", "peer", "name", peer_device, "netns", ns});
        steps.push_back({"-n", hub, "link", "set", bridge_port(i), "master", bridge, "up"});
        steps.push_back({"-n", ns, "addr", "add", cluster_address(i) + "/24", "dev", peer_device});
        steps.push_back({"-n", ns, "link", "set", peer_device, "up"});
        steps.push_back({"-n", clients, "link", "add", client_link(i), "type", "veth", "peer", "name", client_device, "netns", ns});
        steps.push_back({"-n", clients, "addr", "add", fmt::format("10.{}.{}.{}/30", x, y + 1, 4 * i + 1), "dev", client_link(i)});
        steps.push_back({"-n", clients, "link", "set", client_link(i), "up"});
        steps.push_back({"-n", ns, "addr", "add", client_address(i) + "/30", "dev", client_device});
        steps.push_back({"-n", ns, "link", "set", client_device, "up"});
    }
    for (const auto& step : steps) {
        if (auto failed = ip(step)) {
            failure_ = *failed;
            return;
        }
    }
}

TestNetwork::~TestNetwork() {
    // A namespace takes its ends of the links with it, and a link's other end goes too.
    for (int i = 0; i < nodes_; ++i) (void)ip({"netns", "del", node_namespace(i)});
    (void)ip({"netns", "del", client_namespace_name()});
    (void)ip({"netns", "del", tag_ + "h"});
}

std::string TestNetwork::cluster_address(int i) const {
    return fmt::format("10.{}.{}.{}", subnet_ / 256, subnet_ % 256, i + 1);
}

std::string TestNetwork::client_address(int i) const {
    return fmt::format("10.{}.{}.{}", subnet_ / 256, subnet_ % 256 + 1, 4 * i + 2);
}

std::vector<std::string> TestNetwork::launcher(int i) const { return {ip_program, "netns", "exec", node_namespace(i)}; }

std::string TestNetwork::client_namespace() const { return "/run/netns/" + client_namespace_name(); }

std::optional<std::string> TestNetwork::enter(int i) const { return enter_namespace("/run/netns/" + node_namespace(i)); }

std::optional<std::string> enter_namespace(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fmt::format("cannot open {}: {}", path, std::strerror(errno));
    int entered = ::setns(fd, CLONE_NEWNET);
    int why = errno;
    ::close(fd);
    if (entered != 0) return fmt::format("cannot enter {}: {}", path, std::strerror(why));
    return std::nullopt;
}

std::optional<std::string> TestNetwork::cut(int i) { return ip({"-n", tag_ + "h", "link", "set", bridge_port(i), "down"}); }
std::optional<std::string> TestNetwork::join(int i) { return ip({"-n", tag_ + "h", "link", "set", bridge_port(i), "up"}); }

std::optional<std::string> TestNetwork::cut_link(int a, int b) {
    // Each end drops what comes in from the other: nothing answers, as
    // when the path between them is gone.
    for (auto [self, other] : {std::pair{a, b}, std::pair{b, a}}) {
        std::string script;
        if (!filtered_[static_cast<std::size_t>(self)]) {
            script = fmt::format("add table inet {0}\n"
                                 "add chain inet {0} in {{ type filter hook input priority -10 ; }}\n",
                                 cut_table);
        }
        script += fmt::format("add rule inet {} in iifname {} ip saddr {} drop\n", cut_table, peer_device,
                              cluster_address(other));
        if (auto failed = nft(self, script)) return failed;
        filtered_[static_cast<std::size_t>(self)] = true;
    }
    return std::nullopt;
}

std::optional<std::string> TestNetwork::heal() {
    for (int i = 0; i < nodes_; ++i) {
        if (!filtered_[static_cast<std::size_t>(i)]) continue;
        if (auto failed = nft(i, fmt::format("delete table inet {}\n", cut_table))) return failed;
        filtered_[static_cast<std::size_t>(i)] = false;
    }
    return std::nullopt;
}

std::string TestNetwork::node_namespace(int i) const { return fmt::format("{}n{}", tag_, i); }
std::string TestNetwork::client_namespace_name() const { return tag_ + "c"; }
std::string TestNetwork::bridge_port(int i) const { return fmt::format("{}p{}", tag_, i); }
std::string TestNetwork::client_link(int i) const { return fmt::format("{}c{}", tag_, i); }

}  // namespace vesk::daemon::testing
