// Our mDNS responder and browser meeting over a network the test makes
// (namespaces joined by a bridge): the announcement, the answer with the
// node id, the goodbye, and the app's scan listing an announced daemon as a
// LAN node. Every wait is for the packet or the line it expects; the long
// guards only end a hang.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "daemon/testing/lan_daemon.hpp"
#include "daemon/testing/test_network.hpp"
#include "discovery/discovery.hpp"
#include "util/testing/support.hpp"

namespace vesk::discovery {
namespace {

using daemon::testing::TestNetwork;
using Clock = std::chrono::steady_clock;
constexpr auto hang_guard = std::chrono::seconds(120);

// Runs `f` on a thread of its own inside node `i`'s namespace.
template <class F>
auto in_namespace(const TestNetwork& network, int i, F f) {
    return std::async(std::launch::async, [&network, i, f = std::move(f)]() mutable {
               if (auto failed = network.enter(i)) throw std::runtime_error(*failed);
               return f();
           })
        .get();
}

// A socket on the mDNS port that hears what is multicast on one interface.
class Listener {
public:
    explicit Listener(const std::string& interface_address) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(mdns::port);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        ip_mreq join{};
        ::inet_pton(AF_INET, mdns::group, &join.imr_multiaddr);
        ::inet_pton(AF_INET, interface_address.c_str(), &join.imr_interface);
        ok_ = ok_ && ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
    }
    ~Listener() { ::close(fd_); }
    bool ok() const { return ok_; }

    // The first response heard that `wanted` takes.
    std::optional<mdns::Message> until(const std::function<bool(const mdns::Message&)>& wanted) {
        for (auto end = Clock::now() + hang_guard; Clock::now() < end;) {
            pollfd p{fd_, POLLIN, 0};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
            std::uint8_t buffer[mdns::max_message_bytes];
            auto n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) continue;
            auto m = mdns::read_message(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
            if (m && m->is_response() && wanted(*m)) return std::move(*m);
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// A response that holds our PTR record with a TTL `live` (above 0) or not.
auto our_ptr(const mdns::Name& instance, bool live) {
    return [instance, live](const mdns::Message& m) {
        return std::any_of(m.answers.begin(), m.answers.end(), [&](const mdns::Record& r) {
            const auto* target = std::get_if<mdns::Name>(&r.data);
            return r.type == mdns::type::ptr && target && mdns::same_name(*target, instance) && (r.ttl > 0) == live;
        });
    };
}

auto with_node_id(std::string id) {
    return [id](const std::vector<mdns::ResolvedService>& found) {
        return std::any_of(found.begin(), found.end(), [&](const auto& s) { return mdns::txt_value(s.txt, "node_id") == id; });
    };
}

TEST(Mdns, ResolvedServicesBecomeTargets) {
    auto service = [](std::vector<std::string> addresses, std::vector<std::string> txt) {
        return mdns::ResolvedService{.type = mdns::name_of(mdns::vesk_service),
                                     .instance = mdns::name_of("box._vesk._tcp.local"),
                                     .host = mdns::name_of("box.local."),
                                     .port = 9178,
                                     .addresses = std::move(addresses),
                                     .txt = {std::move(txt)}};
    };
    struct Case {
        const char* what;
        mdns::ResolvedService service;
        std::optional<MdnsTarget> target;
    };
    const std::vector<Case> cases = {
        {"addresses sorted, the name without its dot", service({"fe80::1", "192.168.1.5", "192.168.1.5"}, {"NODE_ID=n1"}),
         MdnsTarget{{"192.168.1.5:9178", "fe80::1:9178"}, "box.local", "n1"}},
        {"no address, no target", service({}, {"node_id=n1"}), std::nullopt},
        {"a node_id without value", service({"10.0.0.1"}, {"node_id"}), MdnsTarget{{"10.0.0.1:9178"}, "box.local", std::nullopt}},
        {"an empty node_id", service({"10.0.0.1"}, {"node_id="}), MdnsTarget{{"10.0.0.1:9178"}, "box.local", std::nullopt}},
        {"a node_id that is no UTF-8", service({"10.0.0.1"}, {"node_id=\xff"}),
         MdnsTarget{{"10.0.0.1:9178"}, "box.local", std::nullopt}},
    };
    for (const auto& c : cases) {
        auto got = mdns_service_to_target(c.service);
        ASSERT_EQ(got.has_value(), c.target.has_value()) << c.what;
        if (!got) continue;
        EXPECT_EQ(got->addresses, c.target->addresses) << c.what;
        EXPECT_EQ(got->name, c.target->name) << c.what;
        EXPECT_EQ(got->node_id, c.target->node_id) << c.what;
    }
    auto split = split_mdns_targets_by_node_id({{{"a"}, "1", "x"}, {{"b"}, "2", std::nullopt}, {{"c"}, "3", "y"}});
    ASSERT_EQ(split.with.size(), 2u);
    EXPECT_EQ(split.with[1].name, "3");
    ASSERT_EQ(split.without.size(), 1u);
    EXPECT_EQ(split.without[0].name, "2");
}

// A responder the system gives no thread says why; it never ends the
// process it answers for (the daemon's announcer tries again later).
TEST(Mdns, AResponderTheSystemGivesNoThreadFailsWithTheReason) {
    vesk::testing::PidsLimit limit(::getpid(), 0);
    if (!limit) GTEST_SKIP() << "no pids cgroup can be made here";
    auto responder = mdns::Responder::start({.instance = "no room", .port = 9178, .txt = {}});
    limit.lift();
    ASSERT_FALSE(responder);
    EXPECT_NE(responder.error().report().find("no thread could be started"), std::string::npos) << responder.error().report();
}

// Announced when it starts, found with its node id on the node's own
// address, and gone with a goodbye when it stops.
TEST(Mdns, OurBrowserFindsOurResponderWhichSaysGoodbye) {
    if (auto why = TestNetwork::unavailable()) GTEST_SKIP() << "no test network: " << *why;
    TestNetwork network(2);
    ASSERT_EQ(network.failure(), "");
    auto listener = in_namespace(network, 0, [&] { return std::make_unique<Listener>(network.cluster_address(0)); });
    ASSERT_TRUE(listener->ok());

    const std::string node_id = "6a1f7d0e-2c4b-4f53-9a57-0c9b1d2e3f40";
    auto responder = in_namespace(network, 1, [&] {
        return mdns::Responder::start({.instance = "announced node", .port = 9178, .txt = {{"node_id=" + node_id}}});
    });
    ASSERT_TRUE(responder) << responder.error().report();
    const auto instance = (*responder)->instance_name();
    EXPECT_EQ(instance, (mdns::Name{"announced node", "_vesk", "_tcp", "local"}));
    EXPECT_TRUE(listener->until(our_ptr(instance, true))) << "no announcement";

    auto found = in_namespace(network, 0, [&] {
        return mdns::browse({mdns::name_of(mdns::vesk_service), mdns::name_of(mdns::tormil_service)}, Clock::now() + hang_guard,
                            with_node_id(node_id));
    });
    ASSERT_TRUE(found) << found.error().report();
    auto it = std::find_if(found->begin(), found->end(), [&](const auto& s) { return mdns::same_name(s.instance, instance); });
    ASSERT_NE(it, found->end());
    auto target = mdns_service_to_target(*it);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->addresses, std::vector<std::string>{network.cluster_address(1) + ":9178"});
    auto host = mdns::dotted((*responder)->host_name());
    EXPECT_EQ(target->name, host.substr(0, host.size() - 1));
    EXPECT_EQ(target->node_id, node_id);

    responder->reset();
    EXPECT_TRUE(listener->until(our_ptr(instance, false))) << "no goodbye";
}

// The app's scan, run on a node of the test network, lists a real daemon
// announced on that network as found by mDNS.
TEST(Mdns, TheScanListsAnAnnouncedDaemonAsLan) {
    if (auto why = TestNetwork::unavailable()) GTEST_SKIP() << "no test network: " << *why;
    TestNetwork network(2);
    ASSERT_EQ(network.failure(), "");
    // Avahi's tool there, but no Avahi daemon: it fails at once, as then.
    daemon::testing::LanDaemon daemon(network, 1, "found-by-mdns", "exit 1");
    ASSERT_TRUE(daemon.listening());

    // The daemon answers for its name once its responder runs.
    auto answered = in_namespace(network, 0, [&] {
        return mdns::browse({mdns::name_of(mdns::vesk_service)}, Clock::now() + hang_guard, [](const auto& found) {
            return std::any_of(found.begin(), found.end(), [](const auto& s) {
                return s.instance.front() == "found-by-mdns" && mdns::txt_value(s.txt, "node_id");
            });
        });
    });
    ASSERT_TRUE(answered) << answered.error().report();

    auto nodes = in_namespace(network, 0, [] { return scan_for_daemons(); });
    auto address = network.cluster_address(1) + ":9178";
    auto it = std::find_if(nodes.begin(), nodes.end(), [&](const DiscoveredNode& n) { return n.address == address; });
    ASSERT_NE(it, nodes.end()) << json::to_compact(discovered_nodes_json(nodes));
    EXPECT_EQ(it->source, std::optional<std::string>("lan"));
    EXPECT_TRUE(it->reachable);
    EXPECT_TRUE(it->is_vesk_daemon);
    EXPECT_EQ(it->display_name, std::optional<std::string>("found-by-mdns"));
    ASSERT_TRUE(it->hostname);
    EXPECT_TRUE(it->hostname->ends_with(".local")) << *it->hostname;
}

}  // namespace
}  // namespace vesk::discovery
