// The scan's merge and readers as tables, and the probe against a real
// veskd and a listener that is no daemon.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "daemon/testing/ws_client.hpp"
#include "discovery/discovery.hpp"

namespace vesk::discovery {
namespace {

DiscoveredNode node(std::string address, std::string source, bool daemon = true, std::optional<std::string> name = {},
                    std::optional<std::string> hostname = {}, bool reachable = true) {
    return DiscoveredNode{std::move(address), std::move(hostname), reachable, daemon, std::nullopt, std::move(name), std::move(source)};
}
std::vector<std::string> addresses(const std::vector<DiscoveredNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.address + "/" + n.source.value_or(""));
    return out;
}

TEST(Scan, MergesSourcesOnceEachAndPutsAnsweringDaemonsFirst) {
    Found f;
    f.tailscale.nodes = {node("100.64.0.1:9178", "tailscale", true, "me")};
    f.tailscale.self_ports = {9178};
    f.mdns = {node("100.64.0.1:9300", "lan"), node("192.168.1.5:9178", "lan", true, "box")};
    f.localhost = {node("127.0.0.1:9178", "localhost", true, "me-again"), node("127.0.0.1:9200", "localhost", false)};
    f.docker = {node("192.168.1.5:9178", "docker", true, "box")};
    f.subnet = {node("192.168.1.9:9178", "subnet", true, "box"), node("192.168.1.7:9178", "subnet", false, {}, {}, false),
                node("192.168.1.8:9178", "subnet", true, "other")};
    EXPECT_EQ(addresses(merge_scan(f)), (std::vector<std::string>{
        "100.64.0.1:9178/tailscale",  // the mDNS node on the Tailscale host is dropped, whatever its port
        "192.168.1.5:9178/lan",       // docker's same address and the subnet's same name are dropped
        "192.168.1.8:9178/subnet",
        "127.0.0.1:9200/localhost",   // 127.0.0.1:9178 is this machine's Tailscale daemon again
        "192.168.1.7:9178/subnet",
    }));
}

TEST(Scan, AmongEqualFlagsAndSourcesNoHostnameComesFirst) {
    Found f;
    f.localhost = {node("127.0.0.1:9001", "localhost", false, {}, "b"), node("127.0.0.1:9002", "localhost", false),
                   node("127.0.0.1:9003", "localhost", false, {}, "a")};
    EXPECT_EQ(addresses(merge_scan(f)),
              (std::vector<std::string>{"127.0.0.1:9002/localhost", "127.0.0.1:9003/localhost", "127.0.0.1:9001/localhost"}));
    EXPECT_TRUE(merge_scan(Found{}).empty());
}

TEST(Sources, DockerInspectGivesPublishedDaemonPortsAndTheFirstNetworkAddress) {
    auto inspect = json::parse(R"([
      {"Name":"/web-1","NetworkSettings":{"Ports":{"9178/tcp":[{"HostIp":"0.0.0.0","HostPort":"32768"}],
        "8080/tcp":[{"HostIp":"","HostPort":"8080"}],"9500/tcp":[{"HostIp":"10.0.0.2","HostPort":"9500"}],
        "9501/tcp":[{"HostPort":"1"}],"8999/tcp":[{"HostPort":"2"}],"9000/tcp":null},
        "Networks":{"zeta":{"IPAddress":"172.18.0.9"},"alpha":{"IPAddress":""},"beta":{"IPAddress":"172.17.0.3"}}}},
      {"Name":"no-settings"}
    ])");
    ASSERT_TRUE(inspect);
    auto targets = docker_targets(*inspect);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].name, "web-1");
    EXPECT_EQ(targets[0].published, (std::vector<std::string>{"127.0.0.1:32768", "10.0.0.2:9500"}));
    EXPECT_EQ(targets[0].address, "172.17.0.3");
}

TEST(Sources, MdnsTargetsMergeByNodeIdAndShareNoAddress) {
    auto merged = merge_mdns_targets({
        {{"192.168.1.5:9178"}, "box.local", "n1"},
        {{"10.0.0.5:9178", "192.168.1.5:9178"}, "box-again.local", "n1"},
        {{"192.168.1.5:9178"}, "anon.local", std::nullopt},
        {{"10.9.9.9:9178", "10.9.9.8:9178"}, "first.local", std::nullopt},
        {{"10.9.9.9:9178"}, "second.local", std::nullopt},
    });
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].name, "box.local");
    EXPECT_EQ(merged[0].addresses, (std::vector<std::string>{"10.0.0.5:9178", "192.168.1.5:9178"}));
    EXPECT_EQ(merged[1].name, "first.local");
}

TEST(Sources, OneSweepPerPrivateSlash24) {
    EXPECT_EQ(subnet_bases({"192.168.1.23", "192.168.1.40", "10.1.2.3", "127.0.0.1", "169.254.3.4", "8.8.8.8", "::1",
                            "172.16.5.5", "172.32.0.1"}),
              (std::vector<std::string>{"192.168.1.23", "10.1.2.3", "172.16.5.5"}));
}

TEST(Probe, ADaemonAnswersWithItsNameAndVersion) {
    daemon::testing::Veskd veskd("probe-token", "display_name = \"probed\"\n");
    auto p = probe_discovery_candidate("127.0.0.1:" + std::to_string(veskd.port()));
    EXPECT_TRUE(p.reachable);
    EXPECT_TRUE(p.is_vesk_daemon);
    EXPECT_EQ(p.display_name, "probed");
    EXPECT_TRUE(p.daemon_version && !p.daemon_version->empty());
}

TEST(Probe, AListenerThatIsNoDaemonIsReachableOnlyAndNothingIsUnreachable) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    socklen_t len = sizeof at;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
    auto address = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    auto p = probe_discovery_candidate(address);
    EXPECT_TRUE(p.reachable);
    EXPECT_FALSE(p.is_vesk_daemon);
    ::close(listener);
    auto gone = probe_discovery_candidate(address);
    EXPECT_FALSE(gone.reachable);
    EXPECT_EQ(open_addresses({address}, port_check_limit), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesk::discovery
