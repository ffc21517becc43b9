// Links between daemons to a node whose port speaks only TLS: the node is
// adopted over TLS, requests are forwarded to it over TLS, and a link takes
// the node to be itself only by the certificate it published (or, before it
// published one, by the roots the system trusts).
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/tests/fake_tailscale.hpp"
#include "daemon/cluster/cluster_ca.hpp"
#include "daemon/cluster/peer_link.hpp"
#include "daemon/testing/cluster_nodes.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/requests/cluster.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::daemon::cluster {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
using testing::ClusterNode;

constexpr const char* tls_token = "tls-node-token";

// A certificate for 127.0.0.1 and its CA, made from `seed` (another seed,
// another CA and another certificate).
MemberCertificates certificate_in(const vesk::testing::TempDir& dir, const std::string& name, const std::string& seed) {
    auto made = write_member_certificates(seed, {"127.0.0.1"}, dir / name);
    EXPECT_TRUE(made) << made.error().report();
    return made.value_or(MemberCertificates{});
}

// A daemon whose port speaks only TLS with `cert`.
std::unique_ptr<testing::Veskd> tls_daemon(const MemberCertificates& cert, const std::string& more = "") {
    return std::make_unique<testing::Veskd>(
        tls_token, fmt::format("bind = \"127.0.0.1\"\ntls_cert = \"{}\"\ntls_key = \"{}\"\n{}", cert.cert.string(),
                               cert.key.string(), more));
}

// While it lives, the process's trusted roots are those in `file` alone.
class TrustedRoots {
public:
    explicit TrustedRoots(const std::filesystem::path& file) { ::setenv("SSL_CERT_FILE", file.c_str(), 1); }
    ~TrustedRoots() { ::unsetenv("SSL_CERT_FILE"); }
    TrustedRoots(const TrustedRoots&) = delete;
    TrustedRoots& operator=(const TrustedRoots&) = delete;
};

struct TrustCase {
    const char* name;
    PeerTls::Use use;
    enum class Pin { none, the_nodes, another } pin;
    bool roots_trust_the_node;  // the system's roots hold the node's CA
    const char* refusal;        // a piece of the error; null: the link opens
};

TEST(PeerLinkTls, ANodeIsTakenForItselfByItsPinOrElseTheSystemsRootsAndNothingElse) {
    vesk::testing::TempDir dir;
    auto node_cert = certificate_in(dir, "node", "the node's own CA seed");
    auto other_cert = certificate_in(dir, "other", "an impostor's CA seed");
    auto veskd = tls_daemon(node_cert);
    auto node_pin = certificate_pin(node_cert.cert);
    auto other_pin = certificate_pin(other_cert.cert);
    ASSERT_TRUE(node_pin && other_pin);
    ASSERT_NE(*node_pin, *other_pin);

    using Use = PeerTls::Use;
    using Pin = TrustCase::Pin;
    const TrustCase cases[] = {
        {"in the clear to a TLS-only port", Use::plain, Pin::none, true, "did not take a WebSocket"},
        {"the clear refused, then TLS the roots vouch for", Use::plain_else_tls, Pin::none, true, nullptr},
        {"the node's pin, roots that know nothing of it", Use::tls, Pin::the_nodes, false, nullptr},
        {"another certificate's pin", Use::tls, Pin::another, true,
         "its certificate is not the one the node published for the cluster"},
        {"no pin, roots that know nothing of it", Use::tls, Pin::none, false, "TLS to the daemon at 127.0.0.1"},
        {"no pin, the clear refused, roots that know nothing of it", Use::plain_else_tls, Pin::none, false,
         "TLS to the daemon at 127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrustedRoots roots(c.roots_trust_the_node ? node_cert.ca : other_cert.ca);
        std::string pin = c.pin == Pin::the_nodes ? *node_pin : c.pin == Pin::another ? *other_pin : std::string();
        auto link = PeerLink::open("127.0.0.1", veskd->port(), tls_token, {}, {}, PeerTls{c.use, pin});
        if (!c.refusal) {
            ASSERT_TRUE(link) << link.error().report();
            EXPECT_TRUE((*link)->auth_result().success);
            EXPECT_TRUE((*link)->send(R"({"type":"list_sessions"})"));
        } else {
            ASSERT_FALSE(link);
            EXPECT_NE(link.error().report().find(c.refusal), std::string::npos) << link.error().report();
        }
    }
}

// The node is adopted by a daemon whose roots vouch for its certificate;
// afterwards those roots know nothing of it, so the forwarded request
// reaches it by the pin it published alone.
TEST(ClusterTls, ATlsOnlyNodeIsAdoptedAndAForwardedRequestReachesIt) {
    vesk::testing::TempDir dir;
    auto node_cert = certificate_in(dir, "node", "the TLS node's CA seed");
    auto unrelated = certificate_in(dir, "unrelated", "a CA of nobody in the cluster");
    auto roots = dir / "roots.pem";
    std::filesystem::copy_file(node_cert.ca, roots);

    std::vector<ClusterNode> nodes;
    nodes.push_back(testing::start_cluster_node(0, nullptr, {.environment = {{"SSL_CERT_FILE", roots.string()}}, .program = {}}));
    ASSERT_FALSE(nodes[0].id.empty());
    ClusterNode tls_node;
    tls_node.token = tls_token;
    tls_node.daemon = tls_daemon(node_cert, fmt::format("display_name = \"node-1\"\n[cluster]\npeer_port = {}\n",
                                                        vesk::testing::free_loopback_port()));
    nodes.push_back(std::move(tls_node));
    auto formed = testing::form_cluster(nodes);
    ASSERT_FALSE(formed) << *formed;

    auto a = testing::signed_in(nodes[0]);
    ASSERT_TRUE(a);
    auto info = testing::status_until(*a, [](const wire::ClusterInfo& s) { return testing::all_connected(s, 1); });
    ASSERT_TRUE(info) << "the TLS node is not listed as connected";
    const auto& peer = info->peers.front();
    EXPECT_TRUE(peer.tls_enabled);

    std::filesystem::copy_file(unrelated.ca, roots, std::filesystem::copy_options::overwrite_existing);
    a->send(rq::NewSession{.working_dir = "/tmp",
                           .mode = wire::SessionMode::Pty,
                           .name = std::string("over-tls"),
                           .arguments = std::vector<std::string>{"/bin/cat"},
                           .node_id = peer.id});
    auto created = a->await_body<m::SessionCreated>(testing::cluster_wait);
    ASSERT_TRUE(created) << "the forwarded request got no session back";
    EXPECT_EQ(created->session.node_id, peer.id);
}

// Asked of the leader, the setup runs on the node it names; that node comes
// back on TLS with a certificate no root vouches for, and the leader reaches
// it by the certificate it published.
TEST(ClusterTls, TlsAskedThroughAnotherNodeIsSetUpOnTheNodeItNames) {
    platform::testing::FakeTailscale tailscale;
    std::vector<ClusterNode> nodes;
    nodes.push_back(testing::start_cluster_node(0));
    nodes.push_back(testing::start_cluster_node(
        1, nullptr, {.environment = {{"VESK_TAILSCALE_BIN", tailscale.program().string()}, {"TORMIL_TAILSCALE_BIN", std::nullopt}}}));
    auto formed = testing::form_cluster(nodes);
    ASSERT_FALSE(formed) << *formed;
    auto a = testing::signed_in(nodes[0]);
    ASSERT_TRUE(a);
    ASSERT_TRUE(testing::status_until(*a, [](const wire::ClusterInfo& s) { return testing::all_connected(s, 1); }));

    a->send(rq::RelayEnableTls{nodes[1].id, "localhost"});
    auto ack = a->await_body<m::TlsSetupAck>(testing::cluster_wait);
    ASSERT_TRUE(ack) << "no TLS verdict came back";
    EXPECT_TRUE(ack->ok) << ack->message;
    EXPECT_EQ(ack->node_id, nodes[1].id);
    EXPECT_NE(tailscale.calls().find("cert --cert-file"), std::string::npos) << tailscale.calls();

    auto info = testing::status_until(*a, [&](const wire::ClusterInfo& s) {
        return testing::all_connected(s, 1) && s.peers.front().id.to_string() == nodes[1].id && s.peers.front().tls_enabled;
    });
    ASSERT_TRUE(info) << "the node is not listed connected with TLS";
    a->send(rq::NewSession{.working_dir = "/tmp",
                           .mode = wire::SessionMode::Pty,
                           .name = std::string("after-tls"),
                           .arguments = std::vector<std::string>{"/bin/cat"},
                           .node_id = info->peers.front().id});
    auto created = a->await_body<m::SessionCreated>(testing::cluster_wait);
    ASSERT_TRUE(created) << "the forwarded request got no session back";
    EXPECT_EQ(created->session.node_id, info->peers.front().id);
}

}  // namespace
}  // namespace vesk::daemon::cluster
