#include "daemon/cluster/cluster_service.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <utility>
#include <unistd.h>

#include <fmt/format.h>

#include "daemon/server/auth.hpp"
#include "daemon/server/limits.hpp"
#include "daemon/cluster/config_join.hpp"
#include "daemon/cluster/etcd.hpp"
#include "daemon/cluster/etcd_member.hpp"
#include "daemon/cluster/peer_link.hpp"
#include "daemon/projects/files.hpp"
#include "daemon/sessions/session_info.hpp"
#include "util/files.hpp"
#include "util/secret_box.hpp"
#include "util/threads.hpp"
#include "wire/text.hpp"
#include "util/host_port.hpp"
#include <fmt/ranges.h>
#include "util/log.hpp"
#include "util/version.hpp"
#include "wire/client_message.hpp"
#include "wire/json.hpp"
#include "wire/messages/b_acks.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/messages/updates.hpp"
#include "wire/requests/cluster.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon::cluster {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
using json::Value;

constexpr const char* membership_file = "membership.json";
constexpr const char* election = "/vesk/leader";
constexpr const char* nodes_prefix = "/vesk/nodes/";
constexpr const char* alive_prefix = "/vesk/alive/";
// A node told to leave finds its id here, goes back to running alone, and
// only then is its member taken out of etcd.
constexpr const char* removed_prefix = "/vesk/removed/";
// How long removal waits for the node to leave by itself; a node that is
// down is removed all the same.
constexpr auto removal_wait = std::chrono::seconds(15);
constexpr auto removal_poll = std::chrono::milliseconds(200);
constexpr const char* config_key = "/vesk/config";
constexpr const char* preferences_key = "/vesk/preferences";
constexpr const char* tunnel_key = "/vesk/tunnel_enabled";
// The pin of the certificate each TLS node's port serves, as the node wrote
// it: /vesk/certificates/<node>. Links to the node trust that one only.
constexpr const char* certificates_prefix = "/vesk/certificates/";
// Each node's own lists as it last published them: /vesk/lists/<node>/<name>.
constexpr const char* lists_prefix = "/vesk/lists/";
// Alone, the same keys live in the store under this record kind.
constexpr const char* local_kind = "cluster";
// The user secret never goes into etcd: each node keeps it sealed in its own store.
constexpr const char* user_secret_record = "user_secret";
// A node being adopted has published no pin yet: over TLS, its certificate
// must be one the system's roots vouch for under the address it is adopted by.
const PeerTls adoption_tls{.use = PeerTls::Use::plain_else_tls, .pin = {}};
// How long adoption waits for the adopted node to join.
constexpr auto adoption_wait = std::chrono::seconds(90);
// How often, and how long at most, an adopted node's daemon is asked
// whether it is still there while its first report is awaited.
constexpr auto report_look_interval = std::chrono::seconds(2);
constexpr std::chrono::milliseconds report_look_wait = std::chrono::seconds(3);
constexpr std::size_t token_bytes = 24;
constexpr std::size_t min_token_chars = 16;
// etcd refuses a new member until the others have been connected for 5 s.
constexpr auto member_settle_wait = std::chrono::seconds(30);
constexpr auto member_settle_retry = std::chrono::milliseconds(500);

const auto& logger() {
    static auto l = log::get("veskd::cluster");
    return l;
}

std::string info_key(const std::string& node) { return std::string(nodes_prefix) + node + "/info"; }
std::string settings_key(const std::string& node) { return std::string(nodes_prefix) + node + "/settings"; }
std::string lists_of(const std::string& node) { return std::string(lists_prefix) + node + "/"; }

std::string type_of(const std::string& text) {
    auto v = json::parse(text);
    auto* t = v ? json::find_member(*v, "type") : nullptr;
    auto* s = t ? t->get<std::string>() : nullptr;
    return s ? *s : std::string();
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

wire::Timestamp now_stamp() {
    auto ms = now_ms();
    return {ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1000000)};
}

std::string fresh_token() {
    unsigned char bytes[token_bytes];
    RAND_bytes(bytes, sizeof bytes);
    std::string out;
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

std::string host_of(const std::string& address) {
    if (auto hp = parse_host_port(address)) return hp->host;
    return address;
}

wire::ServerMessage ack(std::string action, bool ok, std::string message) {
    return m::ClusterActionAck{.action = std::move(action), .ok = ok, .message = std::move(message)};
}

std::string unavailable(const Error& e) { return "the cluster cannot take the change now: " + e.message(); }

// Why a node that cannot renew its lease takes no change: the others may
// have moved on without it.
constexpr const char* cut_off_text = "this node has lost touch with the other nodes of the cluster";

bool member_entry(const std::string& peer) { return peer.find('=') != std::string::npos; }

// etcd agrees on a change when more than half of its members answer. A node
// that leaves while it runs takes its member from those that answer: with
// another down, the rest may be too few to agree on anything, the leaving
// member's removal included, until that one is back. Such a leave is refused
// before the node is told to go; a member that is down goes without it.
std::optional<std::string> too_few_without(const EtcdClient& etcd, const std::vector<Member>& members,
                                           const std::string& node, const std::string& self) {
    auto alive = etcd.list(alive_prefix);
    if (!alive) return unavailable(alive.error());
    auto up = [&](const std::string& id) {
        return id == self || std::any_of(alive->begin(), alive->end(),
                                         [&](const KeyValue& kv) { return kv.key == alive_prefix + id; });
    };
    // A learner counts for no agreement.
    std::vector<const Member*> voters;
    for (const auto& m : members) {
        if (!m.learner) voters.push_back(&m);
    }
    bool votes = std::any_of(voters.begin(), voters.end(), [&](const Member* m) { return m->name == node; });
    if (!votes || !up(node)) return std::nullopt;
    auto answering = static_cast<std::size_t>(
        std::count_if(voters.begin(), voters.end(), [&](const Member* m) { return !m->name.empty() && up(m->name); }));
    auto rest = voters.size() - 1;
    if (answering >= 1 && answering - 1 > rest / 2) return std::nullopt;
    return fmt::format("node {} cannot leave now: with {} of the cluster's {} nodes down, the others would be too few "
                       "to agree on any change",
                       node, voters.size() - answering, voters.size());
}

std::string format_host_port(const std::string& host, std::uint16_t port) {
    bool v6 = host.find(':') != std::string::npos && host.front() != '[';
    if (v6) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

}  // namespace

// A node's settings are kept in the form of its record, with only these fields set.
static std::string settings_text(const NodeSettings& s) {
    wire::NodeInfo n;
    n.display_name = s.display_name;
    n.commands = s.commands;
    n.default_pty_shell = s.default_pty_shell;
    n.default_session_user = s.default_session_user;
    return wire::to_json(n);
}

struct ClusterService::Membership {
    std::string token;
    std::string peer_host;
    std::uint16_t peer_port = 0;
    std::string initial_cluster;
    bool existing = false;

    std::string text() const {
        return json::to_compact(Value(json::Object{{"cluster_token", token},
                                                   {"peer_host", peer_host},
                                                   {"peer_port", static_cast<std::uint64_t>(peer_port)},
                                                   {"initial_cluster", initial_cluster},
                                                   {"existing", existing}}));
    }
    static std::optional<Membership> read(const std::filesystem::path& path) {
        auto text = read_whole_file(path);
        if (!text) return std::nullopt;
        auto v = json::parse(*text);
        if (!v) return std::nullopt;
        Membership out;
        auto str = [&](const char* k) {
            auto* s = json::find_member(*v, k);
            return s && s->get<std::string>() ? *s->get<std::string>() : std::string();
        };
        out.token = str("cluster_token");
        out.peer_host = str("peer_host");
        out.initial_cluster = str("initial_cluster");
        if (auto* p = json::find_member(*v, "peer_port"); p && p->get<std::uint64_t>()) {
            out.peer_port = static_cast<std::uint16_t>(*p->get<std::uint64_t>());
        }
        if (auto* e = json::find_member(*v, "existing"); e && e->get<bool>()) out.existing = *e->get<bool>();
        if (out.token.empty() || out.peer_host.empty() || !out.peer_port) return std::nullopt;
        return out;
    }
};

ClusterService::ClusterService(ClusterOptions options) : options_(std::move(options)), client_port_(options_.client_port) {}

ClusterService::~ClusterService() { stop(); }

void ClusterService::resume() {
    if (auto m = Membership::read(options_.data_dir / membership_file)) {
        if (auto started = start_member(*m); !started) {
            logger()->error("cannot take part in the cluster: {}", started.error().report());
        }
    }
}

void ClusterService::start(Push push) {
    push_ = std::move(push);
    metrics_.sample();
    heartbeat_ = std::jthread([this](std::stop_token stop) {
        run_to_end([&] { heartbeat(stop); },
                   [](std::string_view what) { logger()->error("cluster: the heartbeat caught: {}", what); });
    });
    renewal_ = std::jthread([this](std::stop_token stop) {
        run_to_end([&] { renew(stop); },
                   [](std::string_view what) { logger()->error("cluster: the lease renewal caught: {}", what); });
    });
    watch_ = std::jthread([this](std::stop_token stop) {
        run_to_end([&] { watch_leader(stop); },
                   [](std::string_view what) { logger()->error("cluster: the leader's watch caught: {}", what); });
    });
}

void ClusterService::stop() {
    stopping_.request_stop();
    watch_.request_stop();
    watch_wake_.notify_all();
    if (watch_.joinable()) watch_.join();
    heartbeat_.request_stop();
    wake_.notify_all();
    renewal_.request_stop();
    if (renewal_.joinable()) renewal_.join();
    std::int64_t lease = 0;
    std::shared_ptr<const EtcdClient> etcd;
    {
        std::lock_guard lock(mutex_);
        lease = lease_;
        // The last words are not given up with the rest: a client of the
        // same member that waits its ordinary time, so a loaded machine does
        // not lose them.
        if (etcd_ && member_) etcd = std::make_shared<EtcdClient>(member_->client_url(), member_->client_socket());
        links_.clear();
    }
    // What this node holds now is what the others list while it is down.
    if (etcd && !lost_touch()) publish_lists(*etcd);
    // Handing the lease back lets another node lead at once.
    if (lease && etcd) (void)etcd->revoke(lease);
    if (heartbeat_.joinable()) heartbeat_.join();
    // The campaign is the heartbeat's to start and to end (it starts a new
    // one for a new lease); with the heartbeat gone it is this thread's.
    campaign_.request_stop();
    wake_.notify_all();
    if (campaign_.joinable()) campaign_.join();
    std::lock_guard lock(mutex_);
    member_.reset();
}

Status ClusterService::start_member(const Membership& m, bool force_new_cluster) {
    auto certs = write_member_certificates(m.token, {m.peer_host}, options_.data_dir / "tls");
    if (!certs) return fail(certs.error());
    auto data_dir = options_.data_dir / "etcd";
    MemberOptions o{.name = options_.node_id,
                    .data_dir = data_dir,
                    .peer_host = m.peer_host,
                    .peer_port = m.peer_port,
                    .certificates = *certs,
                    .initial_cluster = m.initial_cluster,
                    .existing = m.existing,
                    .force_new_cluster = force_new_cluster};
    std::lock_guard lock(mutex_);
    membership_ = std::make_unique<Membership>(m);
    member_ = std::make_unique<EtcdMember>(o);
    etcd_ = std::make_shared<EtcdClient>(member_->client_url(), member_->client_socket(), std::chrono::seconds(5),
                                         stopping_.get_token());
    quick_etcd_ = std::make_shared<EtcdClient>(member_->client_url(), member_->client_socket(), quick_read_timeout);
    return {};
}

Status ClusterService::wait_for_member() const {
    auto deadline = std::chrono::steady_clock::now() + member_start_wait;
    std::shared_ptr<const EtcdClient> etcd;
    {
        std::lock_guard lock(mutex_);
        etcd = etcd_;
    }
    if (!etcd) return fail("not in cluster mode");
    Error last("etcd did not start");
    while (std::chrono::steady_clock::now() < deadline) {
        auto listed = etcd->get(config_key);
        if (listed) return {};
        last = listed.error();
        // Another program holds its port: waiting on would not help, and
        // the user is told which port it is.
        if (auto ended = member_failure(); ended.port_taken) return fail(ended.why);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The answer the client got says little when the member ended: why it did says more.
    if (auto ended = member_failure(); !ended.why.empty()) return fail(last.message() + "; " + ended.why);
    return fail(last);
}

ClusterService::MemberFailure ClusterService::member_failure() const {
    std::lock_guard lock(mutex_);
    if (!member_) return {};
    return {.why = member_->last_failure().value_or(""), .port_taken = member_->port_taken()};
}

bool ClusterService::member_removed() const {
    std::lock_guard lock(mutex_);
    return member_ && member_->removed();
}

bool ClusterService::clustered() const {
    std::lock_guard lock(mutex_);
    return membership_ != nullptr;
}

bool ClusterService::accepts_token(std::string_view token) const {
    std::lock_guard lock(mutex_);
    return membership_ && !membership_->token.empty() && secrets_equal(membership_->token, token);
}

std::optional<std::string> ClusterService::cluster_token() const {
    std::lock_guard lock(mutex_);
    if (!membership_) return std::nullopt;
    return membership_->token;
}

std::optional<LeaderInfo> ClusterService::leader() const {
    std::lock_guard lock(mutex_);
    return leader_;
}

bool ClusterService::leads() const {
    std::lock_guard lock(mutex_);
    // A leader that could not renew its lease for a lease's time may have
    // been followed already: it does not count on leading, even before it
    // knows whether it is cut off.
    return leader_ && leader_->node_id == options_.node_id && lease_ &&
           std::chrono::steady_clock::now() - lease_renewed_ < std::chrono::seconds(member_lease_ttl_secs);
}

Result<std::optional<LeaderInfo>> ClusterService::leader_now() const {
    auto [etcd, lease] = etcd_and_lease();
    if (!etcd) return leader();
    VESK_TRY(auto holder, etcd->leader(election, lease_renewal_wait));
    // A key of this node's under an older lease is a leadership it lost.
    if (!holder || (holder->value == options_.node_id && holder->lease != lease)) return std::optional<LeaderInfo>();
    LeaderInfo info{.node_id = holder->value, .term = static_cast<std::uint64_t>(holder->rev)};
    if (auto a = address_of(info.node_id)) info.address = format_host_port(a->first, a->second);
    return std::optional<LeaderInfo>(std::move(info));
}

Result<std::optional<std::string>> ClusterService::read_key(const std::string& key) const {
    std::shared_ptr<const EtcdClient> etcd;
    {
        std::lock_guard lock(mutex_);
        etcd = etcd_;
    }
    if (!etcd) return options_.store.record(local_kind, key);
    auto got = etcd->get(key);
    if (!got && lost_touch()) return fail(cut_off_text);
    VESK_TRY(auto kv, std::move(got));
    if (!kv) return std::optional<std::string>();
    return std::optional<std::string>(kv->value);
}

Status ClusterService::write_key(const std::string& key, const std::string& value) {
    std::shared_ptr<const EtcdClient> etcd;
    {
        std::lock_guard lock(mutex_);
        etcd = etcd_;
    }
    if (!etcd) {
        auto put = options_.store.put_record(local_kind, key, value);
        std::lock_guard lock(mutex_);
        ++store_writes_;
        stored_own_.reset();
        return put;
    }
    auto put = etcd->put(key, value);
    if (!put && lost_touch()) return fail(cut_off_text);
    return put;
}

bool ClusterService::lost_touch() const {
    std::lock_guard lock(mutex_);
    return cut_off_;
}

// Cut off, the node knows no leader: the others choose one without it.
void ClusterService::forget_leader() {
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        known = leader_.has_value();
        leader_.reset();
        if (known) {
            forgot_leader_ = true;
            ++announcements_;
        }
    }
    if (!known) return;
    logger()->warn("{}; no leader known until it is back", cut_off_text);
    if (push_) {
        push_(wire::write_server_message(m::LeaderChanged{.leader_id = std::nullopt, .leader_address = std::nullopt, .term = 0}));
    }
}

Result<NodeSettings> ClusterService::settings_of(const std::string& node) const {
    VESK_TRY(auto text, read_key(settings_key(node)));
    NodeSettings out;
    if (!text) return out;
    auto info = wire::read_json<wire::NodeInfo>(*text);
    if (!info) return out;
    out.display_name = info->display_name;
    out.commands = info->commands;
    out.default_pty_shell = info->default_pty_shell;
    out.default_session_user = info->default_session_user;
    return out;
}

NodeSettings ClusterService::stored_own_settings() const {
    std::uint64_t writes = 0;
    bool from_store = false;
    {
        std::lock_guard lock(mutex_);
        from_store = etcd_ == nullptr;
        if (from_store && stored_own_) return *stored_own_;
        writes = store_writes_;
    }
    auto read = settings_of(options_.node_id);
    if (!read) return NodeSettings{};
    // A write since the read may have changed what was read: it is not kept.
    std::lock_guard lock(mutex_);
    if (from_store && etcd_ == nullptr && store_writes_ == writes) stored_own_ = *read;
    return std::move(*read);
}

ClusterService::SessionDefaults ClusterService::session_defaults() const {
    std::optional<NodeSettings> s;
    {
        std::lock_guard lock(mutex_);
        s = own_settings_;
    }
    // Alone, the store answers at once; in a cluster the beat keeps a copy,
    // so a new session never waits on etcd.
    if (!clustered()) s = stored_own_settings();
    SessionDefaults out{options_.default_pty_shell, options_.default_session_user};
    if (s && s->default_pty_shell && !s->default_pty_shell->empty()) out.pty_shell = s->default_pty_shell;
    if (s && s->default_session_user && !s->default_session_user->empty()) out.session_user = s->default_session_user;
    return out;
}

// Asked at every sign-in, on the connections' own thread: in a cluster it
// is the beat's copy, so a slow or paused member holds up nobody.
std::string ClusterService::node_name() const {
    std::optional<NodeSettings> s;
    {
        std::lock_guard lock(mutex_);
        s = own_settings_;
    }
    if (!s && !clustered()) s = stored_own_settings();
    if (s && s->display_name) return *s->display_name;
    return options_.node_name;
}

void ClusterService::set_tunnel_facts(std::function<TunnelFacts()> facts) {
    std::lock_guard lock(tunnel_mutex_);
    tunnel_facts_ = std::move(facts);
}

void ClusterService::set_tunnel_switch(std::function<Status(bool on)> turn) {
    std::lock_guard lock(tunnel_mutex_);
    tunnel_switch_ = std::move(turn);
}

Status ClusterService::apply_tunnel_switch(bool on) {
    std::function<Status(bool)> turn;
    {
        std::lock_guard lock(tunnel_mutex_);
        turn = tunnel_switch_;
        tunnel_followed_ = on;
    }
    if (!turn) return fail("the relay tunnel is not available on this node");
    return turn(on);
}

Status ClusterService::switch_tunnel(bool on) {
    VESK_TRY_STATUS(write_key(tunnel_key, on ? "true" : "false"));
    return apply_tunnel_switch(on);
}

std::optional<bool> ClusterService::stored_tunnel_switch() const {
    auto text = read_key(tunnel_key);
    if (!text || !*text) return std::nullopt;
    return **text == "true";
}

// A switch set through another node reaches this one.
void ClusterService::follow_tunnel_switch() {
    auto stored = stored_tunnel_switch();
    if (!stored) return;
    {
        std::lock_guard lock(tunnel_mutex_);
        if (!tunnel_switch_ || tunnel_followed_ == stored) return;
    }
    if (auto s = apply_tunnel_switch(*stored); !s) logger()->warn("relay tunnel switch: {}", s.error().report());
    else logger()->info("relay tunnel turned {} for the cluster", *stored ? "on" : "off");
}

ClusterService::TunnelFacts ClusterService::tunnel_facts() const {
    std::lock_guard lock(tunnel_mutex_);
    return tunnel_facts_ ? tunnel_facts_() : TunnelFacts{};
}

// What this node says of itself; the settings others may change are merged in
// by whoever reads the record.
wire::NodeInfo ClusterService::own_record() const {
    wire::NodeInfo n;
    n.id = Uuid::parse(options_.node_id).value_or(Uuid{});
    n.display_name = options_.node_name;
    n.address = format_host_port(options_.client_host, client_port_.load());
    {
        std::lock_guard lock(mutex_);
        if (membership_) n.peer_address = format_host_port(membership_->peer_host, membership_->peer_port);
    }
    n.last_heartbeat = now_stamp();
    n.version = std::string(version);
    n.platform = std::string(wire_platform);
    n.addresses = options_.addresses;
    n.default_pty_shell = options_.default_pty_shell;
    n.default_session_user = options_.default_session_user;
    n.daemon_platforms = {wire_platform};
    n.metrics = metrics_.summary();
    n.tls_enabled = options_.tls_enabled;
    if (auto t = tunnel_facts(); t.enabled) {
        n.tunnel_endpoint_id = t.endpoint_id;
        n.tunnel_relay_url = t.relay_url;
    }
    return n;
}

void apply_settings(wire::NodeInfo& n, const NodeSettings& s) {
    if (s.display_name) n.display_name = s.display_name;
    n.commands = s.commands;
    if (s.default_pty_shell) n.default_pty_shell = s.default_pty_shell;
    if (s.default_session_user) n.default_session_user = s.default_session_user;
}

std::vector<wire::NodeInfo> ClusterService::nodes() const {
    std::shared_ptr<const EtcdClient> etcd;
    {
        std::lock_guard lock(mutex_);
        etcd = etcd_;
    }
    auto self = own_record();
    if (!etcd) {
        if (auto s = settings_of(options_.node_id)) apply_settings(self, *s);
        return {std::move(self)};
    }
    // Our member cannot reach the others: we know only ourselves.
    return read_nodes(*etcd).value_or(std::vector<wire::NodeInfo>{std::move(self)});
}

Result<std::vector<wire::NodeInfo>> ClusterService::read_nodes(const EtcdClient& etcd) const {
    VESK_TRY(auto records, etcd.list(nodes_prefix));
    VESK_TRY(auto alive, etcd.list(alive_prefix));
    std::vector<wire::NodeInfo> out;
    std::map<std::string, NodeSettings> settings;
    for (const auto& kv : records) {
        auto rest = kv.key.substr(std::string_view(nodes_prefix).size());
        auto slash = rest.find('/');
        if (slash == std::string::npos) continue;
        auto id = rest.substr(0, slash);
        auto what = rest.substr(slash + 1);
        auto info = wire::read_json<wire::NodeInfo>(kv.value);
        if (!info) continue;
        if (what == "settings") {
            settings[id] = {info->display_name, info->commands, info->default_pty_shell, info->default_session_user};
        } else if (what == "info") {
            info->connected = false;
            for (const auto& a : alive) {
                if (a.key == std::string(alive_prefix) + id) info->connected = true;
            }
            out.push_back(std::move(*info));
        }
    }
    for (auto& n : out) {
        if (auto it = settings.find(n.id.to_string()); it != settings.end()) apply_settings(n, it->second);
    }
    return out;
}

std::vector<wire::NodeInfo> ClusterService::known_nodes() const {
    std::shared_ptr<const EtcdClient> quick;
    {
        std::lock_guard lock(mutex_);
        quick = quick_etcd_;
    }
    if (!quick) return nodes();
    if (auto all = read_nodes(*quick)) return std::move(*all);
    std::lock_guard lock(mutex_);
    if (known_nodes_) return *known_nodes_;
    return {own_record()};
}

m::ClusterStatus ClusterService::status() const {
    wire::ClusterInfo info;
    auto all = nodes();
    auto self_id = Uuid::parse(options_.node_id).value_or(Uuid{});
    auto self = own_record();
    if (auto s = settings_of(options_.node_id)) apply_settings(self, *s);
    info.node_id = self_id;
    for (auto& n : all) {
        if (n.id == self_id) continue;
        info.peers.push_back(std::move(n));
    }
    info.display_name = self.display_name;
    info.version = self.version;
    info.addresses = self.addresses;
    info.default_pty_shell = self.default_pty_shell;
    info.default_session_user = self.default_session_user;
    info.last_heartbeat = self.last_heartbeat;
    info.commands = self.commands;
    info.daemon_platforms = self.daemon_platforms;
    info.metrics = self.metrics;
    info.tls_enabled = self.tls_enabled;
    info.tunnel_endpoint_id = self.tunnel_endpoint_id;
    info.tunnel_relay_url = self.tunnel_relay_url;
    return m::ClusterStatus{std::move(info)};
}

void ClusterService::send_status(const std::function<void(const m::ClusterStatus&)>& send) const {
    std::lock_guard in_turn(status_push_mutex_);
    send(status());
}

m::ClusterConfig ClusterService::config() const {
    m::ClusterConfig out;
    out.node_id = options_.node_id;
    out.peer_port = options_.peer_port;
    out.default_pty_shell = options_.default_pty_shell;
    out.default_session_user = options_.default_session_user;
    if (auto s = settings_of(options_.node_id); s) {
        out.commands = s->commands;
        if (s->default_pty_shell) out.default_pty_shell = s->default_pty_shell;
        if (s->default_session_user) out.default_session_user = s->default_session_user;
    }
    if (auto text = read_key(config_key); text && *text) {
        if (auto parsed = wire::parse_server_message(**text); parsed && parsed->get<m::ClusterConfig>()) {
            const auto& shared = *parsed->get<m::ClusterConfig>();
            out.peers = shared.peers;
            out.advertise_addresses = shared.advertise_addresses;
            out.keyboard_shortcuts = shared.keyboard_shortcuts;
            out.tunnel_enabled = shared.tunnel_enabled;
        }
    }
    if (auto t = tunnel_facts(); !t.endpoint_id.empty()) {
        // The running endpoint decides whether the tunnel is on for this node.
        out.tunnel_enabled = t.enabled;
        out.tunnel_endpoint_id = t.endpoint_id;
        out.tunnel_relay_url = t.relay_url;
    }
    out.has_user_secret = has_user_secret();
    std::lock_guard lock(mutex_);
    if (membership_) {
        out.peer_port = membership_->peer_port;
        out.cluster_token = membership_->token;
    }
    return out;
}

std::optional<std::pair<std::string, std::uint16_t>> ClusterService::address_of(const std::string& node) const {
    auto find = [&](const std::vector<wire::NodeInfo>& among) -> std::optional<std::optional<std::pair<std::string, std::uint16_t>>> {
        for (const auto& n : among) {
            if (n.id.to_string() != node) continue;
            auto hp = parse_host_port(n.address);
            if (!hp || hp->port == 0) return std::optional<std::pair<std::string, std::uint16_t>>();
            return std::make_pair(hp->host, hp->port);
        }
        return std::nullopt;
    };
    // A node adopted since the last beat is not known yet: etcd is asked then.
    if (auto known = find(known_nodes())) return *known;
    return find(nodes()).value_or(std::nullopt);
}

PeerTls ClusterService::tls_of(const std::string& node) const {
    auto record = [&](const std::vector<wire::NodeInfo>& among) -> std::optional<wire::NodeInfo> {
        for (const auto& n : among) {
            if (n.id.to_string() == node) return n;
        }
        return std::nullopt;
    };
    auto n = record(known_nodes());
    if (!n) n = record(nodes());
    return n ? tls_of(*n) : PeerTls{};
}

PeerTls ClusterService::tls_of(const wire::NodeInfo& node) const {
    if (!node.tls_enabled) return {};
    std::shared_ptr<const EtcdClient> etcd;
    {
        std::lock_guard lock(mutex_);
        etcd = quick_etcd_ ? quick_etcd_ : etcd_;
    }
    std::string pin;
    if (etcd) {
        if (auto kv = etcd->get(std::string(certificates_prefix) + node.id.to_string()); kv && *kv) pin = (*kv)->value;
    }
    return tls_to(true, std::move(pin));
}

// ---- the heartbeat, the lease and the election ----

void ClusterService::heartbeat(std::stop_token stop) {
    auto next_sample = std::chrono::steady_clock::now() + metrics_interval;
    while (!stop.stop_requested()) {
        bool sampled = false;
        if (std::chrono::steady_clock::now() >= next_sample) {
            metrics_.sample();
            next_sample += metrics_interval;
            sampled = true;
        }
        if (member_removed()) {
            // Removed while it was down: the marker it would have read is gone
            // with its member, so etcd's word decides.
            leave();
        } else if (clustered()) {
            beat();
            follow_tunnel_switch();
        }
        refresh_status(sampled);
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, stop, heartbeat_interval, [this] { return std::exchange(beat_now_, false); });
    }
}

// The lease is renewed on a thread of its own, not by the beat: a beat on
// a loaded machine makes a dozen requests in turn and may take longer than
// the lease, which would then lapse with nothing wrong but the load.
void ClusterService::renew(std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    // A lease unrenewed for its time may still stand: its renewals' answers
    // were late (the machine loaded, this thread or the member slow to run,
    // etcd electing anew, which lengthens every lease). A renewal sent after
    // that, given its whole wait, tells: when it fails too, or etcd says the
    // lease is gone, the node is cut off; when it is answered, it never was.
    std::int64_t asked = 0;  // the lease such a renewal went out for, in this lapse
    while (!stop.stop_requested()) {
        auto [etcd, lease] = etcd_and_lease();
        bool failed = false;
        if (etcd && lease) {
            auto lapsed_at = [&](Clock::time_point t) {
                return t - lease_renewed_ >= std::chrono::seconds(member_lease_ttl_secs);
            };
            // etcd took the renewal no earlier than it was sent, so the
            // lease it keeps runs at least from then.
            auto sent = Clock::now();
            bool asking = false;
            {
                std::lock_guard lock(mutex_);
                asking = lapsed_at(sent) && !cut_off_;
            }
            if (asking && std::exchange(asked, lease) != lease) {
                logger()->info("the lease went unrenewed for its time; asking etcd whether it still holds it");
            }
            auto kept = etcd->keep_alive(lease, renewal_wait());
            bool noticed = false, cleared = false;
            {
                std::lock_guard lock(mutex_);
                if (lease_ == lease) {
                    renewal_failed_ = !kept || !*kept;
                    if (kept && !*kept) lease_expired_ = true;
                    if (kept && *kept) {
                        lease_renewed_ = std::max(lease_renewed_, sent);
                        cleared = std::exchange(cut_off_, false);
                    } else if (!cut_off_ && (asking || (lease_expired_ && lapsed_at(Clock::now())))) {
                        cut_off_ = noticed = true;
                    }
                    failed = !kept;
                }
            }
            if (noticed) {
                logger()->info("etcd did not renew the lapsed lease: {}",
                               kept ? std::string("it says the lease is gone") : kept.error().message());
                asked = 0;
            } else if (kept && *kept && (cleared || asked == lease)) {
                logger()->info("etcd {} the lease", cleared ? "renews again" : "still holds");
                asked = 0;
            }
        }
        // Cut off, the node no longer leads, whatever the beat still waits
        // for: it says so now, not when those requests time out.
        if (lost_touch()) forget_leader();
        // A renewal that got no answer is tried again at once: its wait
        // already took most of the lease's time.
        std::unique_lock lock(mutex_);
        renewal_wake_.wait_for(lock, stop, failed ? lease_retry_delay : lease_renewal_interval, [] { return false; });
    }
}

std::chrono::milliseconds ClusterService::renewal_wait() const {
    std::lock_guard lock(mutex_);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        lease_renewed_ + std::chrono::seconds(member_lease_ttl_secs) - std::chrono::steady_clock::now());
    // Once lapsed, a renewal only asks whether etcd still holds the lease:
    // it gets the whole wait.
    if (left <= std::chrono::milliseconds(0)) return lease_renewal_wait;
    return std::min<std::chrono::milliseconds>(left, lease_renewal_wait);
}

std::pair<std::shared_ptr<const EtcdClient>, std::int64_t> ClusterService::etcd_and_lease() const {
    std::lock_guard lock(mutex_);
    return {etcd_, lease_};
}

void ClusterService::beat() {
    auto [etcd, lease] = etcd_and_lease();
    if (!etcd) return;
    bool renewing = false;
    {
        std::lock_guard lock(mutex_);
        if (lease_expired_) lease = 0;  // a new one, a new campaign
        renewing = lease && !renewal_failed_;
    }
    if (lease && !renewing) {
        // The member cannot reach the others: the rest of the beat would
        // wait out each request's timeout in turn (a minute and more) and
        // keep announcing a leader this node can no longer know.
        if (lost_touch()) forget_leader();
        return;
    }
    auto asked = std::chrono::steady_clock::now();
    if (!lease) {
        auto granted = etcd->grant_lease(member_lease_ttl_secs);
        if (!granted) {
            if (lost_touch()) forget_leader();
            return;
        }
        lease = *granted;
        {
            std::lock_guard lock(mutex_);
            lease_ = lease;
            lease_renewed_ = asked;
            lease_expired_ = false;
            renewal_failed_ = false;
            cut_off_ = false;
        }
        campaign_.request_stop();
        wake_.notify_all();
        if (campaign_.joinable()) campaign_.join();
        auto started = start_thread<std::jthread>([this](std::stop_token s) {
            run_to_end([&] { campaign(s); },
                       [](std::string_view what) { logger()->error("cluster: the campaign caught: {}", what); });
        });
        if (!started) {
            // No campaign without its thread: the next beat starts over.
            logger()->warn("cannot campaign for leader: {}", started.error().message());
            std::lock_guard lock(mutex_);
            lease_ = 0;
            return;
        }
        campaign_ = std::move(*started);
    }
    if (auto removed = etcd->get(std::string(removed_prefix) + options_.node_id); removed && *removed) {
        leave();
        return;
    }
    if (auto own = settings_of(options_.node_id)) {
        std::lock_guard lock(mutex_);
        own_settings_ = *own;
    }
    if (auto all = read_nodes(*etcd)) {
        std::lock_guard lock(mutex_);
        known_nodes_ = std::move(*all);
    }
    // Before the record: a node others see can be linked to at once.
    if (!options_.tls_pin.empty() && !pin_published_) {
        pin_published_ = etcd->put(std::string(certificates_prefix) + options_.node_id, options_.tls_pin).has_value();
    }
    (void)etcd->put(info_key(options_.node_id), wire::to_json(own_record()));
    (void)etcd->put(std::string(alive_prefix) + options_.node_id, std::to_string(now_ms()), lease);
    publish_lists(*etcd);

    // Preferences saved through another node reach this node's clients too.
    if (auto p = etcd->get(preferences_key); p && (*p ? (*p)->mod_revision : 0) != preferences_revision_) {
        bool first = !preferences_revision_;
        preferences_revision_ = *p ? (*p)->mod_revision : 0;
        if (!first && *p && push_) {
            if (auto prefs = wire::read_json<wire::ClusterPreferences>((*p)->value)) {
                push_(wire::write_server_message(m::ClusterPreferences{*prefs}));
            }
        }
    }

    auto read_at = announcements();
    auto current = etcd->leader(election);
    if (!current) return;
    std::optional<LeaderInfo> seen;
    if (*current && leader_may_be_announced(**current, *etcd)) {
        seen = LeaderInfo{.node_id = (*current)->value,
                          .term = static_cast<std::uint64_t>((*current)->rev),
                          .lease = (*current)->lease};
        if (auto a = address_of(seen->node_id)) seen->address = format_host_port(a->first, a->second);
    }
    announce(seen, read_at);
}

std::uint64_t ClusterService::announcements() const {
    std::lock_guard lock(mutex_);
    return announcements_;
}

void ClusterService::announce(const std::optional<LeaderInfo>& seen, std::uint64_t read_at) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // Read before another announcement: the next beat reads again.
        if (announcements_ != read_at) return;
        ++announcements_;
        changed = (leader_.has_value() != seen.has_value()) ||
                  (seen && (leader_->term != seen->term || leader_->address != seen->address));
        leader_ = seen;
        if (seen) {
            announced_term_ = seen->term;
            forgot_leader_ = false;
            confirming_.reset();
        }
    }
    if (changed) {
        std::lock_guard lock(watch_mutex_);
        leader_news_ = true;
        watch_wake_.notify_all();
    }
    if (changed && seen && push_) {
        logger()->info("leader is now {} (term {})", seen->node_id, seen->term);
        auto id = Uuid::parse(seen->node_id);
        push_(wire::write_server_message(m::LeaderChanged{.leader_id = id ? std::optional<Uuid>(*id) : std::nullopt,
                                                          .leader_address = seen->address,
                                                          .term = seen->term}));
    }
}

// Announcements never go back: not to a leader of an older term than one
// announced, nor, after "no leader", to the one announced before until it
// shows it lives. A dead leader's election key outlives it for a while (etcd
// lengthens every lease when its own leader changes), so the key alone does
// not tell; its heartbeat under the same lease, written again, does.
bool ClusterService::leader_may_be_announced(const ElectionLeader& holder, const EtcdClient& etcd) {
    auto term = static_cast<std::uint64_t>(holder.rev);
    {
        std::lock_guard lock(mutex_);
        if (term > announced_term_) return true;
        if (term < announced_term_) return false;
        if (!forgot_leader_) return true;
        if (holder.value == options_.node_id) return holder.lease == lease_;
    }
    auto alive = etcd.get(std::string(alive_prefix) + holder.value);
    if (!alive || !*alive || (*alive)->lease != holder.lease) return false;
    std::lock_guard lock(mutex_);
    auto beat = (*alive)->mod_revision;
    if (confirming_ && confirming_->first == holder.value && beat > confirming_->second) return true;
    confirming_ = std::make_pair(holder.value, beat);
    return false;
}

void ClusterService::campaign(std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto [etcd, lease] = etcd_and_lease();
        if (!etcd || !lease) return;
        auto won = etcd->campaign(election, lease, options_.node_id, campaign_wait, stop);
        if (won) {
            logger()->info("this node leads the cluster (term {})", won->rev);
            announce_won(static_cast<std::uint64_t>(won->rev));
            // The beat writes the rest at once rather than when its wait ends.
            std::lock_guard lock(mutex_);
            beat_now_ = true;
            wake_.notify_all();
            return;
        }
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, stop, heartbeat_interval, [] { return false; });
    }
}

// Announced by the winner as it wins: the others wait for this node from
// then on, and a beat (a dozen requests to etcd) would only delay it. A term
// no newer than one announced is left to the beat, which knows what
// happened since.
void ClusterService::announce_won(std::uint64_t term) {
    std::uint64_t read_at = 0;
    std::int64_t lease = 0;
    {
        std::lock_guard lock(mutex_);
        if (term <= announced_term_) return;
        read_at = announcements_;
        lease = lease_;
    }
    announce(LeaderInfo{.node_id = options_.node_id,
                        .address = format_host_port(options_.client_host, client_port_.load()),
                        .term = term,
                        .lease = lease},
             read_at);
}

// Revokes the lease of `gone`, trying again while it is still the leader
// this node knows: a revocation etcd lost (its own leader died with the
// node, before it committed) is sent again once etcd has a new one. After
// the lease's time it has lapsed anyway.
void ClusterService::hand_back(const EtcdClient& etcd, const LeaderInfo& gone, std::stop_token stop) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2 * member_lease_ttl_secs);
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
        auto revoked = etcd.revoke(gone.lease);
        if (revoked || revoked.error().message().find("lease not found") != std::string::npos) return;
        logger()->info("the gone leader's lease is not handed back yet: {}", revoked.error().message());
        std::unique_lock lock(mutex_);
        if (!leader_ || leader_->term != gone.term) return;
        wake_.wait_for(lock, stop, lease_retry_delay, [] { return false; });
    }
}

// True when the leader's port refuses a connection: nobody is behind it;
// then its lease is handed back.
bool ClusterService::hand_back_if_gone(const EtcdClient& etcd, const LeaderInfo& leader, std::stop_token stop) {
    auto hp = parse_host_port(leader.address);
    if (!hp || !refuses_connections(hp->host, hp->port, leader_probe_wait)) return false;
    logger()->warn("the leader {} is gone (its port refuses connections): its lease is handed back", leader.node_id);
    hand_back(etcd, leader, stop);
    return true;
}

// A link to `leader` whose closing wakes the watch; none when it cannot be opened.
std::shared_ptr<PeerLink> ClusterService::watch_link(const LeaderInfo& leader) {
    auto token = cluster_token();
    auto hp = parse_host_port(leader.address);
    if (!token || !hp) return nullptr;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(watch_mutex_);
        generation = watch_generation_;
    }
    // A link dropped before tells nothing when it closes.
    auto opened = PeerLink::open(hp->host, hp->port, *token, {}, [this, generation] {
        std::lock_guard lock(watch_mutex_);
        if (generation == watch_generation_) watched_link_closed_ = true;
        watch_wake_.notify_all();
    }, tls_of(leader.node_id));
    return opened ? std::move(*opened) : nullptr;
}

// A follower keeps a link to the leader's daemon. The kernel closes it the
// moment that daemon dies, and a port that then refuses a connection has
// nobody behind it: the leader's lease is handed back for it, so that a
// successor wins at once rather than when the lease runs out. A leader cut
// off or stopped closes nothing and refuses nothing; its lease runs out.
void ClusterService::watch_leader(std::stop_token stop) {
    std::shared_ptr<PeerLink> link;
    std::optional<LeaderInfo> watched;
    auto drop = [&] {
        {
            std::lock_guard lock(watch_mutex_);
            ++watch_generation_;
            watched_link_closed_ = false;
        }
        link.reset();
        watched.reset();
    };
    while (!stop.stop_requested()) {
        bool closed = false;
        {
            std::unique_lock lock(watch_mutex_);
            watch_wake_.wait_for(lock, stop, heartbeat_interval,
                                 [this] { return watched_link_closed_ || leader_news_; });
            closed = std::exchange(watched_link_closed_, false);
            leader_news_ = false;
        }
        std::optional<LeaderInfo> now;
        std::shared_ptr<const EtcdClient> etcd;
        {
            std::lock_guard lock(mutex_);
            now = leader_;
            etcd = etcd_;
        }
        if (stop.stop_requested()) break;
        if (!etcd) {  // alone: nobody to watch
            drop();
            continue;
        }
        bool same = link && now && now->node_id == watched->node_id && now->term == watched->term;
        if (same && (closed || !link->open())) {
            hand_back_if_gone(*etcd, *watched, stop);
            drop();  // opened again at the next look, should it still lead
            continue;
        }
        if (same) continue;
        drop();
        if (!now || now->node_id == options_.node_id || now->address.empty() || !now->lease) continue;
        link = watch_link(*now);
        if (link) watched = now;
        // One that died before this node heard of it is not there to link to.
        else hand_back_if_gone(*etcd, *now, stop);
    }
    drop();
}

void ClusterService::refresh_status(bool force) {
    // A node alone has nobody whose changes it must pass on.
    if (!push_ || !clustered()) return;
    std::lock_guard in_turn(status_push_mutex_);
    auto s = status();
    // Heartbeat times and metrics change on every beat; the push follows
    // changes of what the cluster is made of, and each new metrics sample.
    auto shape = s.cluster;
    shape.last_heartbeat.reset();
    shape.metrics.reset();
    for (auto& p : shape.peers) {
        p.last_heartbeat.reset();
        p.metrics.reset();
    }
    auto key = wire::to_json(shape);
    {
        std::lock_guard lock(mutex_);
        if (!force && key == last_shape_) return;
        last_shape_ = key;
    }
    push_(wire::write_server_message(s));
}

// ---- requests ----

wire::ServerMessage ClusterService::init_cluster(const rq::InitCluster& request) {
    if (clustered()) return ack("init_cluster", false, "this node is already in a cluster");
    // The token admits nodes and seeds the cluster's CA key; ours are 48 characters.
    if (!request.cluster_token.empty() && request.cluster_token.size() < min_token_chars) {
        return ack("init_cluster", false,
                   fmt::format("the cluster token is too short: it needs at least {} characters", min_token_chars));
    }
    Membership m;
    m.token = request.cluster_token.empty() ? fresh_token() : request.cluster_token;
    m.peer_host = request.advertise_address ? host_of(*request.advertise_address) : options_.client_host;
    m.peer_port = request.peer_port.value_or(options_.peer_port);
    std::vector<std::string> members;
    for (const auto& p : request.peers) {
        if (member_entry(p)) members.push_back(p);
    }
    m.existing = !members.empty();
    auto self = options_.node_id + "=" + peer_url_of(m.peer_host, m.peer_port);
    if (std::find(members.begin(), members.end(), self) == members.end()) members.push_back(self);
    m.initial_cluster = fmt::format("{}", fmt::join(members, ","));
    if (auto ok = ensure_private_dir(options_.data_dir); !ok) return ack("init_cluster", false, ok.error().message());
    // A fresh cluster starts from no data; a stale one would be refused by its peers.
    std::error_code ec;
    std::filesystem::remove_all(options_.data_dir / "etcd", ec);
    // From here a failure gives the membership up again: a node left half in
    // a cluster would refuse every later attempt, and take it up again at
    // its next start.
    auto refused = [&](std::string why) {
        drop_membership();
        return ack("init_cluster", false, std::move(why));
    };
    if (auto ok = write_private_file(options_.data_dir / membership_file, m.text()); !ok) {
        return refused(ok.error().message());
    }
    if (auto ok = start_member(m); !ok) return refused(ok.error().message());
    if (auto ok = wait_for_member(); !ok) return refused("etcd did not start: " + ok.error().message());
    forget_removal(options_.data_dir);
    if (request.display_name && !request.display_name->empty()) {
        auto s = settings_of(options_.node_id).value_or(NodeSettings{});
        s.display_name = *request.display_name;
        if (write_key(settings_key(options_.node_id), settings_text(s))) {
            std::lock_guard lock(mutex_);
            own_settings_ = s;
        }
    }
    wake_.notify_all();
    logger()->info("{} the cluster", m.existing ? "joined" : "formed");
    return ack("init_cluster", true, m.existing ? "Joined the cluster" : "Cluster initialised");
}

wire::ServerMessage ClusterService::adopt_node(const rq::AdoptNode& request) {
    // The other node is asked first: one that cannot be reached, or is in a
    // cluster already, leaves this node as it was.
    auto config_text = ask_peer(request.remote_ip, request.remote_port, request.auth_credential,
                                wire::serialize_client_message(rq::GetClusterConfig{}), {"cluster_config"},
                                std::chrono::duration_cast<std::chrono::milliseconds>(peer_link_timeout), adoption_tls);
    if (!config_text) return ack("adopt_node", false, config_text.error().message());
    auto parsed = wire::parse_server_message(*config_text);
    const auto* remote = parsed ? parsed->get<m::ClusterConfig>() : nullptr;
    if (!remote) {
        const auto* e = parsed ? parsed->get<m::Error>() : nullptr;
        return ack("adopt_node", false, e ? e->message : "the node did not say who it is");
    }
    if (remote->cluster_token) return ack("adopt_node", false, "that node is already in a cluster");
    if (clustered()) return adopt(request, *remote);
    rq::InitCluster init{.cluster_token = request.cluster_token.value_or(""),
                         .peers = {},
                         .advertise_address = request.our_advertise_address,
                         .peer_port = std::nullopt,
                         .display_name = std::nullopt,
                         .restart = false};
    auto formed = init_cluster(init);
    if (auto* a = formed.get<m::ClusterActionAck>(); !a || !a->ok) return ack("adopt_node", false, a ? a->message : "");
    auto adopted = adopt(request, *remote);
    // A node alone before stays alone when the other did not join: no
    // cluster of one left behind to refuse a later init_cluster.
    if (auto* a = adopted.get<m::ClusterActionAck>(); !a || !a->ok) {
        drop_membership();
        logger()->info("adoption failed; running alone again");
    }
    return adopted;
}

wire::ServerMessage ClusterService::adopt(const rq::AdoptNode& request, const m::ClusterConfig& remote) {
    std::uint16_t remote_peer_port = remote.peer_port ? remote.peer_port : options_.peer_port;
    auto url = peer_url_of(request.remote_ip, remote_peer_port);
    std::shared_ptr<const EtcdClient> etcd;
    std::string token;
    {
        // The node may have left the cluster while the peer was asked.
        std::lock_guard lock(mutex_);
        if (!membership_ || !etcd_) return ack("adopt_node", false, "this node is no longer in a cluster");
        etcd = etcd_;
        token = membership_->token;
    }
    auto members = etcd->members();
    if (!members) return ack("adopt_node", false, unavailable(members.error()));
    // A removal of a node under this id that failed part-way leaves its
    // marker behind: the node would take it as meant for it and leave.
    if (auto cleared = etcd->remove(std::string(removed_prefix) + remote.node_id); !cleared) {
        return ack("adopt_node", false, unavailable(cleared.error()));
    }
    // etcd takes a new member only once every member has been connected for
    // a while: a node adopted just before must settle first. It comes in as
    // a learner: a member added as a voter that then does not start (its
    // port taken, its machine gone) would leave a cluster of one without
    // the majority it needs for anything, taking it out again included.
    // etcd makes a member's id of its address and the second it is added:
    // one taken out in the same second (a failed attempt just before) is
    // made again, and refused, until the next.
    auto settling = [](const Error& e) {
        return e.message().find("unhealthy cluster") != std::string::npos ||
               e.message().find("member not found") != std::string::npos;
    };
    auto added = etcd->add_learner(url);
    for (auto until = std::chrono::steady_clock::now() + member_settle_wait;
         !added && settling(added.error()) && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(member_settle_retry);
        added = etcd->add_learner(url);
    }
    if (!added) return ack("adopt_node", false, unavailable(added.error()));
    bool sole_voter = members->size() == 1 && !members->front().learner;
    std::vector<std::string> entries;
    for (const auto& mem : *members) {
        if (!mem.name.empty() && !mem.peer_urls.empty()) entries.push_back(mem.name + "=" + mem.peer_urls.front());
    }
    entries.push_back(remote.node_id + "=" + url);
    rq::InitCluster join{.cluster_token = token,
                         .peers = entries,
                         .advertise_address = request.remote_ip,
                         .peer_port = remote_peer_port,
                         .display_name = request.display_name,
                         .restart = false};
    // The node's join waits for its member to answer as a voter: it is
    // promoted meanwhile, as soon as it has caught up.
    Status promoted = fail("the node's member was not promoted");
    auto promoter = start_thread<std::jthread>([&](std::stop_token stop) { promoted = promote_when_ready(*etcd, *added, stop); });
    if (!promoter) {
        take_out_again(*etcd, *added, sole_voter);
        return ack("adopt_node", false, "cannot adopt now: " + promoter.error().message());
    }
    auto joined = ask_peer(request.remote_ip, request.remote_port, request.auth_credential,
                           wire::serialize_client_message(join), {"cluster_action_ack"},
                           std::chrono::duration_cast<std::chrono::milliseconds>(adoption_wait), adoption_tls);
    promoter->request_stop();
    promoter->join();
    auto answer = joined ? wire::parse_server_message(*joined) : std::expected<wire::ServerMessage, wire::ServerMessageError>();
    const auto* outcome = joined && answer ? answer->get<m::ClusterActionAck>() : nullptr;
    if (!outcome || !outcome->ok || !promoted) {
        take_out_again(*etcd, *added, sole_voter);
        if (outcome && outcome->ok) return ack("adopt_node", false, "the node did not join: " + promoted.error().message());
        std::string why = !joined ? joined.error().message()
                          : outcome ? outcome->message
                          : answer && answer->get<m::Error>() ? answer->get<m::Error>()->message
                                                              : "the node did not join";
        return ack("adopt_node", false, "the node did not join: " + why);
    }
    // Requests reach the node by its record: it counts as adopted once its
    // first heartbeat has put the record and its alive key in place.
    if (auto reported = await_first_report(*etcd, request, remote.node_id); !reported) {
        take_out_again(*etcd, *added, sole_voter);
        return ack("adopt_node", false, reported.error().message());
    }
    wake_.notify_all();
    return ack("adopt_node", true, "Node adopted");
}

// The member added for a node that did not come in goes again. When this
// node was the only voter before, the node's member (promoted, then gone)
// holds half the votes: nothing can be agreed, its removal included. etcd's
// own recovery then makes our member a cluster of one again, with all it
// holds; the node's member, were it to come back, is told it was removed.
void ClusterService::take_out_again(const EtcdClient& etcd, std::uint64_t member, bool sole_voter) {
    auto taken_out = etcd.remove_member(member);
    if (taken_out || !sole_voter) return;
    logger()->warn("the node that did not come in holds half the votes; starting our member alone again: {}",
                   taken_out.error().message());
    if (auto alone = restart_member_alone(); !alone) {
        logger()->error("our member did not start alone again: {}", alone.error().message());
    }
}

Status ClusterService::restart_member_alone() {
    std::optional<Membership> m;
    std::unique_ptr<EtcdMember> old;
    {
        std::lock_guard lock(mutex_);
        if (!membership_) return fail("not in cluster mode");
        m = *membership_;
        old = std::move(member_);
    }
    old.reset();  // its etcd has ended: the data and ports are free
    VESK_TRY_STATUS(start_member(*m, true));
    return wait_for_member();
}

// A node that joined may still go before it first reports (its daemon
// stopped, or it left again at once): its daemon is asked now and then, so
// that the answer says so when it happens rather than when the wait ends.
Status ClusterService::await_first_report(const EtcdClient& etcd, const rq::AdoptNode& request,
                                          const std::string& node) const {
    auto where = format_host_port(request.remote_ip, request.remote_port);
    auto not_in = [&](const std::string& why) { return fail(fmt::format("node {} at {} did not come in: {}", node, where, why)); };
    auto next_look = std::chrono::steady_clock::now() + report_look_interval;
    for (auto until = std::chrono::steady_clock::now() + adoption_wait; std::chrono::steady_clock::now() < until;) {
        auto info = etcd.get(info_key(node));
        auto alive = etcd.get(std::string(alive_prefix) + node);
        if (info && *info && alive && *alive) return {};
        if (std::chrono::steady_clock::now() >= next_look) {
            if (refuses_connections(request.remote_ip, request.remote_port, report_look_wait)) {
                return not_in("its daemon stopped before its first report");
            }
            auto config = ask_peer(request.remote_ip, request.remote_port, request.auth_credential,
                                   wire::serialize_client_message(rq::GetClusterConfig{}), {"cluster_config"},
                                   report_look_wait, adoption_tls);
            auto parsed = config ? wire::parse_server_message(*config)
                                 : std::expected<wire::ServerMessage, wire::ServerMessageError>();
            const auto* seen = config && parsed ? parsed->get<m::ClusterConfig>() : nullptr;
            if (seen && !seen->cluster_token) return not_in("it left the cluster again before its first report");
            next_look = std::chrono::steady_clock::now() + report_look_interval;
        }
        std::this_thread::sleep_for(member_settle_retry);
    }
    return not_in(fmt::format("it wrote no record within {} s of joining",
                              std::chrono::duration_cast<std::chrono::seconds>(adoption_wait).count()));
}

// Promotes learner `id` once etcd takes it (it has caught up with the log,
// and the cluster has settled), or until `stop` is asked.
Status ClusterService::promote_when_ready(const EtcdClient& etcd, std::uint64_t id, std::stop_token stop) const {
    auto not_yet = [](const Error& e) {
        const auto& text = e.message();
        return text.find("in sync") != std::string::npos || text.find("unhealthy cluster") != std::string::npos ||
               text.find("not enough started members") != std::string::npos ||
               text.find("not reachable") != std::string::npos || text.find("timed out") != std::string::npos;
    };
    std::mutex mutex;
    std::condition_variable_any retry;
    for (;;) {
        auto promoted = etcd.promote_member(id);
        if (promoted || !not_yet(promoted.error())) return promoted;
        std::unique_lock lock(mutex);
        retry.wait_for(lock, stop, member_settle_retry, [] { return false; });
        if (stop.stop_requested()) return fail("its member did not catch up with the cluster: " + promoted.error().message());
    }
}

wire::ServerMessage ClusterService::remove_node(const rq::RemoveNode& request) {
    std::shared_ptr<const EtcdClient> etcd;
    {
        std::lock_guard lock(mutex_);
        etcd = etcd_;
    }
    if (!etcd) return m::Error{"not in cluster mode"};
    if (request.node_id == options_.node_id) return ack("remove_node", false, "a node cannot remove itself");
    auto members = etcd->members();
    if (!members) return ack("remove_node", false, unavailable(members.error()));
    auto it = std::find_if(members->begin(), members->end(), [&](const Member& mem) { return mem.name == request.node_id; });
    if (it == members->end()) return ack("remove_node", false, "node " + request.node_id + " is not in this cluster");
    if (auto refused = too_few_without(*etcd, *members, request.node_id, options_.node_id)) {
        return ack("remove_node", false, *refused);
    }
    auto marker = std::string(removed_prefix) + request.node_id;
    if (auto ok = etcd->put(marker, std::to_string(now_ms())); !ok) return ack("remove_node", false, unavailable(ok.error()));
    // The node's heartbeat reads the marker and leaves, handing back its
    // lease (its alive key goes with it).
    for (auto until = std::chrono::steady_clock::now() + removal_wait; std::chrono::steady_clock::now() < until;) {
        auto alive = etcd->get(std::string(alive_prefix) + request.node_id);
        if (alive && !*alive) break;
        std::this_thread::sleep_for(removal_poll);
    }
    // The node's member has just stopped: etcd refuses to remove it until the
    // others have settled, as with adding one.
    auto taken_out = etcd->remove_member(it->id);
    for (auto until = std::chrono::steady_clock::now() + member_settle_wait;
         !taken_out && taken_out.error().message().find("unhealthy cluster") != std::string::npos &&
         std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(member_settle_retry);
        taken_out = etcd->remove_member(it->id);
    }
    if (!taken_out) return ack("remove_node", false, unavailable(taken_out.error()));
    (void)etcd->remove(info_key(request.node_id));
    (void)etcd->remove(settings_key(request.node_id));
    (void)etcd->remove(std::string(certificates_prefix) + request.node_id);
    (void)etcd->remove(std::string(alive_prefix) + request.node_id);
    (void)etcd->remove(marker);
    if (auto kept = etcd->list(lists_of(request.node_id))) {
        for (const auto& kv : *kept) (void)etcd->remove(kv.key);
    }
    {
        std::lock_guard lock(mutex_);
        std::erase_if(remote_sessions_, [&](const auto& e) { return e.second == request.node_id; });
    }
    wake_.notify_all();
    return ack("remove_node", true, "Node removed");
}

wire::ServerMessage ClusterService::change_settings(const std::string& node, const std::string& action,
                                                    const std::function<void(NodeSettings&)>& change, std::string done) {
    bool known = node == options_.node_id;
    if (!known) {
        for (const auto& n : nodes()) known = known || n.id.to_string() == node;
    }
    if (!known) return m::Error{"node " + node + " is not in this cluster"};
    auto s = settings_of(node);
    if (!s) return ack(action, false, unavailable(s.error()));
    change(*s);
    if (auto ok = write_key(settings_key(node), settings_text(*s)); !ok) return ack(action, false, unavailable(ok.error()));
    if (node == options_.node_id) {
        std::lock_guard lock(mutex_);
        own_settings_ = *s;
    }
    wake_.notify_all();
    refresh_status(true);
    return ack(action, true, std::move(done));
}

wire::ServerMessage ClusterService::rename_node(const rq::RenameNode& request) {
    if (request.name.find_first_not_of(" \t\r\n") == std::string::npos) return m::Error{"node name cannot be empty"};
    return change_settings(request.node_id.to_string(), "rename_node",
                           [&](NodeSettings& s) { s.display_name = request.name; }, "Node renamed to " + request.name);
}

wire::ServerMessage ClusterService::update_node_commands(const rq::UpdateNodeCommands& request) {
    return change_settings(request.node_id.to_string(), "update_node_commands",
                           [&](NodeSettings& s) { s.commands = request.commands; }, "Node commands updated");
}

wire::ServerMessage ClusterService::update_node_defaults(const rq::UpdateNodeDefaults& request) {
    return change_settings(request.node_id.to_string(), "update_node_defaults",
                           [&](NodeSettings& s) {
                               s.default_pty_shell = request.default_pty_shell;
                               s.default_session_user = request.default_session_user;
                           },
                           "Node defaults updated");
}

wire::ServerMessage ClusterService::update_cluster_config(const rq::UpdateClusterConfig& request) {
    m::ClusterConfig shared;
    auto text = read_key(config_key);
    if (!text) return ack("update_cluster_config", false, unavailable(text.error()));
    if (*text) {
        if (auto parsed = wire::parse_server_message(**text); parsed && parsed->get<m::ClusterConfig>()) {
            shared = *parsed->get<m::ClusterConfig>();
        }
    }
    // A null member leaves its setting as it is.
    if (request.peers) shared.peers = *request.peers;
    if (request.advertise_addresses) shared.advertise_addresses = *request.advertise_addresses;
    if (request.keyboard_shortcuts) {
        shared.keyboard_shortcuts = {request.keyboard_shortcuts->begin(), request.keyboard_shortcuts->end()};
    }
    if (request.tunnel_enabled) shared.tunnel_enabled = *request.tunnel_enabled;
    if (auto ok = write_key(config_key, wire::write_server_message(shared)); !ok) {
        return ack("update_cluster_config", false, unavailable(ok.error()));
    }
    if (request.tunnel_enabled) {
        if (auto on = switch_tunnel(*request.tunnel_enabled); !on) {
            return ack("update_cluster_config", false, "relay tunnel: " + on.error().report());
        }
    }
    if (request.default_pty_shell || request.default_session_user) {
        auto s = settings_of(options_.node_id).value_or(NodeSettings{});
        if (request.default_pty_shell) s.default_pty_shell = request.default_pty_shell;
        if (request.default_session_user) s.default_session_user = request.default_session_user;
        if (auto ok = write_key(settings_key(options_.node_id), settings_text(s)); !ok) {
            return ack("update_cluster_config", false, unavailable(ok.error()));
        }
    }
    if (request.user_secret) {
        if (auto ok = keep_user_secret(*request.user_secret); !ok) {
            return ack("update_cluster_config", false, "the user secret was not kept: " + ok.error().message());
        }
        return ack("update_cluster_config", true,
                   "Cluster configuration updated; the user secret is kept sealed on this node");
    }
    return ack("update_cluster_config", true, "Cluster configuration updated");
}

// An empty secret clears the one kept.
Status ClusterService::keep_user_secret(const std::string& secret) {
    if (secret.empty()) {
        VESK_TRY(bool existed, options_.store.delete_record(local_kind, user_secret_record));
        (void)existed;
        return {};
    }
    VESK_TRY(auto box, SecretBox::open(options_.secrets_key, "the secrets key"));
    auto sealed = box.seal(secret);
    wire::Bytes bytes;
    bytes.data.assign(sealed.begin(), sealed.end());
    return options_.store.put_record(local_kind, user_secret_record, wire::base64_encode(bytes));
}

bool ClusterService::has_user_secret() const {
    if (options_.config_user_secret) return true;
    auto kept = options_.store.record(local_kind, user_secret_record);
    return kept && *kept;
}

wire::ServerMessage ClusterService::set_preferences(const rq::SetClusterPreferences& request) {
    auto p = request.preferences;
    // Stamped here, so that every node's clock-free view agrees on the newest.
    p.updated_at = now_ms();
    if (auto ok = write_key(preferences_key, wire::to_json(p)); !ok) return m::Error{unavailable(ok.error())};
    return m::ClusterPreferences{p};
}

wire::ServerMessage ClusterService::preferences() const {
    auto text = read_key(preferences_key);
    if (!text) return m::Error{"the cluster cannot answer now: " + text.error().message()};
    if (!*text) return m::ClusterPreferences{};
    auto p = wire::read_json<wire::ClusterPreferences>(**text);
    if (!p) return m::ClusterPreferences{};
    return m::ClusterPreferences{*p};
}

wire::ServerMessage ClusterService::trigger_sync() {
    wake_.notify_all();
    refresh_status(true);
    return ack("trigger_sync", true, clustered() ? "Cluster synchronised" : "This node is not in a cluster");
}

wire::ServerMessage ClusterService::metrics_history(const Uuid& node) const {
    if (node.to_string() != options_.node_id) return m::Error{"node " + node.to_string() + " is not in this cluster"};
    return m::NodeMetricsHistory{.node_id = node, .samples = metrics_.history()};
}

// Removed from the cluster: the member stops, the membership and etcd's
// data go, and the node carries on alone as before it joined. Runs on the
// heartbeat thread.
void ClusterService::leave() {
    std::int64_t lease = 0;
    std::shared_ptr<const EtcdClient> etcd;
    std::string token;
    {
        std::lock_guard lock(mutex_);
        lease = lease_;
        etcd = etcd_;
        if (membership_) token = membership_->token;
    }
    // A config.toml that still names the cluster does not take it back in.
    if (!token.empty()) record_removal(options_.data_dir, token);
    if (lease && etcd) (void)etcd->revoke(lease);
    campaign_.request_stop();
    wake_.notify_all();
    if (campaign_.joinable()) campaign_.join();
    drop_membership();
    logger()->info("removed from the cluster; running alone");
    if (push_) {
        push_(wire::write_server_message(m::LeaderChanged{.leader_id = std::nullopt, .leader_address = std::nullopt, .term = 0}));
        push_(wire::write_server_message(status()));
    }
}

// The member stops, and the membership, etcd's data and the member's
// certificates go: the node is alone as before it joined.
void ClusterService::drop_membership() {
    std::unique_ptr<EtcdMember> member;
    std::map<std::string, std::map<std::string, std::shared_ptr<PeerLink>>> links;
    {
        std::lock_guard lock(mutex_);
        member = std::move(member_);
        links = std::move(links_);
        etcd_.reset();
        quick_etcd_.reset();
        membership_.reset();
        leader_.reset();
        lease_ = 0;
        cut_off_ = false;
        own_settings_.reset();
        stored_own_.reset();
        known_nodes_.reset();
        announced_term_ = 0;
        forgot_leader_ = false;
        confirming_.reset();
        remote_sessions_.clear();
        last_shape_.clear();
    }
    pin_published_ = false;
    member.reset();
    links.clear();
    {
        std::lock_guard lock(lists_mutex_);
        published_.clear();
    }
    std::error_code ec;
    std::filesystem::remove(options_.data_dir / membership_file, ec);
    std::filesystem::remove_all(options_.data_dir / "etcd", ec);
    std::filesystem::remove_all(options_.data_dir / "tls", ec);
}

// ---- forwarding ----

std::shared_ptr<PeerLink> ClusterService::open_link(const std::string& connection, const std::string& node) const {
    std::lock_guard lock(mutex_);
    if (auto c = links_.find(connection); c != links_.end()) {
        if (auto l = c->second.find(node); l != c->second.end() && l->second->open()) return l->second;
    }
    return nullptr;
}

bool ClusterService::has_links(const std::string& connection) const {
    std::lock_guard lock(mutex_);
    return links_.contains(connection);
}

Result<bool> ClusterService::send_on_link(const std::string& connection, const std::string& node, const std::string& text,
                                          std::function<void(const Error&)> failed) {
    auto link = open_link(connection, node);
    if (!link) return false;
    VESK_TRY_STATUS(link->queue(text, [failed = std::move(failed)](const Status& written) {
        if (!written) failed(written.error());
    }));
    return true;
}

Status ClusterService::forward(const std::string& connection, const std::string& node, const std::string& text,
                               std::function<void(bool, std::string)> reply,
                               std::weak_ptr<boost::asio::io_context> loop) {
    auto link = open_link(connection, node);
    if (!link) {
        auto token = cluster_token();
        if (!token) return fail("not in cluster mode");
        auto address = address_of(node);
        if (!address) return fail("node " + node + " is not in this cluster");
        auto learning = [this, node, reply = std::move(reply)](bool binary, std::string data) {
            if (!binary) learn_sessions(node, data);
            reply(binary, std::move(data));
        };
        auto opened =
            PeerLink::open(address->first, address->second, *token, std::move(learning), {}, tls_of(node), std::move(loop));
        if (!opened) return fail(opened.error());
        link = *opened;
        std::lock_guard lock(mutex_);
        links_[connection][node] = link;
    }
    return link->send(text);
}

void ClusterService::connection_closed(const std::string& connection) {
    std::map<std::string, std::shared_ptr<PeerLink>> gone;
    {
        std::lock_guard lock(mutex_);
        auto it = links_.find(connection);
        if (it == links_.end()) return;
        gone = std::move(it->second);
        links_.erase(it);
    }
    for (auto& [node, link] : gone) link->close();
}

// Only the answers that make or end a session are read whole. A daemon's
// messages begin with their type: looking for these two names through every
// answer cost the forwarding thread more than the rest of its own work on it.
void ClusterService::learn_sessions(const std::string& node, const std::string& answer) {
    if (auto type = leading_type(std::string_view(answer).substr(0, type_scan_bytes))) {
        if (*type != "session_created" && *type != "session_completed") return;
    } else if (answer.find("\"session_created\"") == std::string::npos &&
               answer.find("\"session_completed\"") == std::string::npos) {
        return;
    }
    auto parsed = wire::parse_server_message(answer);
    if (!parsed) return;
    std::lock_guard lock(mutex_);
    if (const auto* c = parsed->get<m::SessionCreated>()) remote_sessions_[c->session.id] = node;
    if (const auto* e = parsed->get<m::SessionCompleted>()) remote_sessions_.erase(e->session_id);
}

std::optional<std::string> ClusterService::node_of_session(const Uuid& session) const {
    std::lock_guard lock(mutex_);
    if (auto it = remote_sessions_.find(session); it != remote_sessions_.end()) return it->second;
    return std::nullopt;
}

}  // namespace vesk::daemon::cluster

namespace vesk::daemon::cluster {

// ---- the lists of every node ----

void ClusterService::set_own_lists(OwnLists lists) {
    std::lock_guard lock(lists_mutex_);
    own_lists_ = std::move(lists);
}

// Only a list that changed is written again.
void ClusterService::publish_lists(const EtcdClient& etcd) {
    std::lock_guard lock(lists_mutex_);
    if (!own_lists_) return;
    for (auto& [name, text] : own_lists_()) {
        auto& last = published_[name];
        if (last == text) continue;
        if (etcd.put(lists_of(options_.node_id) + name, text)) last = std::move(text);
    }
}

std::vector<ClusterService::PeerAnswer> ClusterService::ask_other_nodes(const std::string& request,
                                                                       const std::vector<std::string>& answer_kinds,
                                                                       std::chrono::milliseconds wait) const {
    std::string token;
    {
        std::lock_guard lock(mutex_);
        if (etcd_ && membership_) token = membership_->token;
    }
    if (token.empty() || lost_touch()) return {};
    // The asks outlive this call when a node hangs: they share only this.
    struct Asked {
        std::mutex mutex;
        std::condition_variable done;
        std::map<std::string, Result<std::string>> answers;
        std::size_t pending = 0;
    };
    auto asked = std::make_shared<Asked>();
    std::vector<std::string> others;
    for (const auto& n : known_nodes()) {
        auto id = n.id.to_string();
        if (id == options_.node_id) continue;
        others.push_back(id);
        auto hp = parse_host_port(n.address);
        std::lock_guard lock(asked->mutex);
        if (!n.connected) {
            asked->answers.emplace(id, fail("it is not connected to the cluster"));
        } else if (!hp || hp->port == 0) {
            asked->answers.emplace(id, fail("it has published no address"));
        } else {
            auto tls = tls_of(n);
            auto started = start_thread([asked, id, host = hp->host, port = hp->port, token, request, answer_kinds, wait,
                                         tls = std::move(tls)] {
                auto answer = ask_peer(host, port, token, request, answer_kinds, wait, tls);
                std::lock_guard lock(asked->mutex);
                asked->answers.emplace(id, std::move(answer));
                --asked->pending;
                asked->done.notify_all();
            });
            if (!started) {
                asked->answers.emplace(id, fail(started.error()));
                continue;
            }
            ++asked->pending;
            started->detach();
        }
    }
    std::unique_lock lock(asked->mutex);
    asked->done.wait_for(lock, wait, [&] { return asked->pending == 0; });
    std::vector<PeerAnswer> out;
    for (const auto& id : others) {
        auto it = asked->answers.find(id);
        if (it != asked->answers.end()) out.push_back({id, it->second});
        else out.push_back({id, fail("it gave no answer in time")});
    }
    return out;
}

std::vector<ClusterService::PeerList> ClusterService::peer_lists(const std::string& name, const std::string& request,
                                                                 const std::string& answer_kind) const {
    std::vector<PeerList> out;
    std::vector<std::string> missing;
    for (auto& peer : ask_other_nodes(request, {answer_kind}, peer_list_wait)) {
        if (peer.answer && type_of(*peer.answer) == answer_kind) {
            out.push_back({peer.node_id, std::move(*peer.answer), true});
            continue;
        }
        logger()->debug("node {} gave no list: {}", peer.node_id, peer.answer ? *peer.answer : peer.answer.error().report());
        missing.push_back(peer.node_id);
    }
    if (missing.empty()) return out;
    std::shared_ptr<const EtcdClient> etcd;
    {
        std::lock_guard lock(mutex_);
        etcd = etcd_;
    }
    if (!etcd) return out;
    auto kept = etcd->list(lists_prefix);
    if (!kept) return out;
    for (const auto& id : missing) {
        auto key = lists_of(id) + name;
        for (const auto& kv : *kept) {
            if (kv.key == key) out.push_back({id, kv.value, false});
        }
    }
    return out;
}

}  // namespace vesk::daemon::cluster
