#pragma once
// The cluster as this daemon takes part in it. Alone (no membership in the
// data folder) the node keeps its settings and the preferences in the store
// and runs no etcd. In a cluster it runs its etcd member, keeps its own
// record and a heartbeat under its lease, campaigns for the leader key, and
// keeps the replicated state (node names, commands and defaults, the
// cluster configuration, preferences) in etcd. Nobody outside this folder
// speaks to etcd.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/cluster/metrics.hpp"
#include "daemon/cluster/peer_link.hpp"
#include "daemon/store/store.hpp"
#include "util/error.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/records/node_command.hpp"
#include "wire/records/node_info.hpp"
#include "wire/records/update_settings.hpp"
#include "wire/requests/cluster.hpp"

namespace vesk::daemon::cluster {

class EtcdClient;
class EtcdMember;
struct ElectionLeader;
class PeerLink;

// How often a member writes its record and heartbeat and looks at the leader.
inline constexpr auto heartbeat_interval = std::chrono::milliseconds(500);
// A member whose lease was not renewed this long is gone; the leader key
// goes with it. Chosen with etcd's election timing (etcd_member.hpp): a
// leader that is cut off or stopped loses its key this long after its last
// renewal, or, when its member led etcd too, this long after etcd elected a
// new leader of its own (within a second) and lengthened every lease by its
// election timeout; its successor's campaign wins then. Five renewals fit
// in it, each on a thread of its own (not held up by a slow beat), so a
// loaded machine that delays one or two does not take the leadership away
// (one second was too short for that). A leader whose daemon dies goes
// sooner: see `watch_leader`.
inline constexpr std::int64_t member_lease_ttl_secs = 2;
// How often the lease is renewed, apart from the beat.
inline constexpr auto lease_renewal_interval = std::chrono::milliseconds(400);
// A renewal not answered within this is taken as failed, so that a member
// cut off from the others is found out while the lease runs, not after
// the client's own timeout; the next is sent this soon after.
inline constexpr auto lease_renewal_wait = std::chrono::seconds(1);
inline constexpr auto lease_retry_delay = std::chrono::milliseconds(50);
// How long a follower waits for the leader's port to answer a connection
// once the link to it closed.
inline constexpr auto leader_probe_wait = std::chrono::seconds(1);
// A campaign waits this long for the leader key at a time, then again (a
// node that stops waits for its campaign to end).
inline constexpr auto campaign_wait = std::chrono::seconds(10);
// Waiting for our own etcd to answer after it starts or joins.
inline constexpr auto member_start_wait = std::chrono::seconds(60);
// How long a list waits for the other nodes' own lists; a node that has not
// answered by then is listed as it last published itself.
inline constexpr auto peer_list_wait = std::chrono::seconds(3);
// How long a read for a client's request waits on our etcd member before it
// goes by what the last heartbeat read.
inline constexpr auto quick_read_timeout = std::chrono::milliseconds(500);

struct ClusterOptions {
    std::filesystem::path data_dir;  // <data>/cluster
    std::string node_id;
    std::string node_name;           // the name until one is set
    std::string client_host;         // how clients reach this daemon
    std::uint16_t client_port = 0;
    std::uint16_t peer_port = 0;     // [cluster] peer_port
    std::vector<std::string> addresses;
    std::optional<std::string> default_pty_shell;
    std::optional<std::string> default_session_user;
    bool tls_enabled = false;
    std::string tls_pin;              // the pin of the certificate its port serves (see PeerLink)
    bool config_user_secret = false;  // config.toml sets user_secret
    std::filesystem::path secrets_key; // the node's key for secrets at rest
    Store& store;
};

// What a node's settings hold (renamed, its commands and defaults).
struct NodeSettings {
    std::optional<std::string> display_name;
    std::vector<wire::NodeCommand> commands;
    std::optional<std::string> default_pty_shell;
    std::optional<std::string> default_session_user;
};

// The shared configuration beside the per-node settings.
struct SharedConfig {
    std::vector<std::string> peers;
    std::vector<std::string> advertise_addresses;
    std::unordered_map<std::string, std::string> keyboard_shortcuts;
    bool tunnel_enabled = false;
};

struct LeaderInfo {
    std::string node_id;
    std::string address;  // host:port of its clients' port
    std::uint64_t term = 0;
    std::int64_t lease = 0;  // the lease its election key is held under
};

class ClusterService {
public:
    using Push = std::function<void(const std::string& text)>;

    explicit ClusterService(ClusterOptions options);
    ~ClusterService();
    ClusterService(const ClusterService&) = delete;
    ClusterService& operator=(const ClusterService&) = delete;

    // Takes up the membership in the data folder, when there is one, and
    // starts its member: before the daemon answers anyone, so that no
    // request finds a node of a cluster running alone.
    void resume();
    // Starts the heartbeat; `push` tells every connection of this daemon.
    void start(Push push);
    // The port clients reach this daemon at, once it listens.
    void set_client_port(std::uint16_t port) { client_port_ = port; }

    // What the relay tunnel's endpoint says of this node while it runs.
    struct TunnelFacts {
        bool enabled = false;
        std::string endpoint_id;
        std::string relay_url;
    };
    void set_tunnel_facts(std::function<TunnelFacts()> facts);
    // Turns this node's endpoint on or off.
    void set_tunnel_switch(std::function<Status(bool on)> turn);
    // The tunnel switch of the whole cluster: stored where every node reads
    // it (each follows it on its next heartbeat, an offline node when it is
    // back) and applied to this node at once.
    Status switch_tunnel(bool on);
    // The stored switch, when it was ever set.
    std::optional<bool> stored_tunnel_switch() const;
    void stop();

    bool clustered() const;
    bool accepts_token(std::string_view token) const;
    std::optional<std::string> cluster_token() const;
    std::optional<LeaderInfo> leader() const;
    bool leads() const;
    // Cut off: the lease went unrenewed for its whole time, and a renewal
    // sent after that failed too (or etcd says the lease is gone). The
    // others may lead on without us.
    bool lost_touch() const;
    // Who leads as etcd says now (a linearizable read of the election, within
    // `lease_renewal_wait`), not as the last beat saw it: a node resumed from
    // a pause still believes what it did before, while the others may have
    // chosen anew. This node only when the key is under its current lease.
    Result<std::optional<LeaderInfo>> leader_now() const;
    const std::string& node_id() const { return options_.node_id; }
    std::string node_name() const;

    wire::msg::ClusterStatus status() const;
    // The status for one client that asked, read and handed to `send` in
    // turn with those pushed.
    void send_status(const std::function<void(const wire::msg::ClusterStatus&)>& send) const;
    wire::msg::ClusterConfig config() const;

    // The requests that change the cluster; each answers what the requester gets.
    wire::ServerMessage init_cluster(const wire::req::InitCluster& request);
    wire::ServerMessage adopt_node(const wire::req::AdoptNode& request);
    wire::ServerMessage remove_node(const wire::req::RemoveNode& request);
    wire::ServerMessage rename_node(const wire::req::RenameNode& request);
    wire::ServerMessage update_node_commands(const wire::req::UpdateNodeCommands& request);
    wire::ServerMessage update_node_defaults(const wire::req::UpdateNodeDefaults& request);
    wire::ServerMessage update_cluster_config(const wire::req::UpdateClusterConfig& request);
    wire::ServerMessage set_preferences(const wire::req::SetClusterPreferences& request);
    wire::ServerMessage preferences() const;
    wire::ServerMessage trigger_sync();
    wire::ServerMessage metrics_history(const Uuid& node) const;
    Result<NodeSettings> settings_of(const std::string& node) const;
    // The shell and user a new session of this node takes when its request
    // names none: what update_node_defaults set, else the config's.
    struct SessionDefaults {
        std::optional<std::string> pty_shell;
        std::optional<std::string> session_user;
    };
    SessionDefaults session_defaults() const;

    // The client address of a node of the cluster, when it has one.
    std::optional<std::pair<std::string, std::uint16_t>> address_of(const std::string& node) const;
    // How a link reaches that address: over TLS to a node that serves it,
    // trusting the certificate the node published.
    PeerTls tls_of(const std::string& node) const;
    PeerTls tls_of(const wire::NodeInfo& node) const;

    // A request of connection `connection` for node `node`, sent on over a
    // link of that connection's own; what the node answers goes to `reply`,
    // on `loop` when given (see PeerLink::open).
    Status forward(const std::string& connection, const std::string& node, const std::string& text,
                   std::function<void(bool binary, std::string)> reply,
                   std::weak_ptr<boost::asio::io_context> loop = {});
    // Queues `text` on the open link of `connection` to `node`, without
    // waiting for it to be written (`failed` hears when it could not be);
    // false when there is none (`forward` opens one, and waits).
    Result<bool> send_on_link(const std::string& connection, const std::string& node, const std::string& text,
                              std::function<void(const Error&)> failed);
    // Whether `connection` has opened a link to any node (closed or not).
    bool has_links(const std::string& connection) const;
    // The connection closed: its links go.
    void connection_closed(const std::string& connection);
    // The node a session made through `forward` runs on; later requests
    // that name only the session go there too.
    std::optional<std::string> node_of_session(const Uuid& session) const;

    // This node's own lists (a name for each, and its answer text), read at
    // each heartbeat and published when they changed: a node that is down
    // is listed as it last published itself.
    using OwnLists = std::function<std::vector<std::pair<std::string, std::string>>()>;
    void set_own_lists(OwnLists lists);
    struct PeerList {
        std::string node_id;
        std::string text;   // the node's answer
        bool live = false;  // answered now, not as last published
    };
    // The other nodes' answers to the list request `request`, of the kind
    // `answer_kind`, all asked at once. A node that is down, or that does
    // not answer within `peer_list_wait`, gives its published list `name`.
    // Nothing when this node is alone or cut off.
    std::vector<PeerList> peer_lists(const std::string& name, const std::string& request,
                                     const std::string& answer_kind) const;

    struct PeerAnswer {
        std::string node_id;
        Result<std::string> answer;  // its first answer of the kinds asked for, or `error`; else why none came
    };
    // Every other node's answer to `request`, all asked at once, each over a
    // link of its own. A node that is down, or that gives none within
    // `wait`, has the reason instead. Nothing when this node is alone or cut off.
    std::vector<PeerAnswer> ask_other_nodes(const std::string& request, const std::vector<std::string>& answer_kinds,
                                            std::chrono::milliseconds wait) const;

private:
    // Alone: this node's settings as the store holds them, kept from one
    // read to the next write of ours (every sign-in asks for the name).
    NodeSettings stored_own_settings() const;
    struct Membership;
    // Adds the node that answered `remote` to this node's cluster and has it join.
    wire::ServerMessage adopt(const wire::req::AdoptNode& request, const wire::msg::ClusterConfig& remote);
    Result<std::optional<std::string>> read_key(const std::string& key) const;
    Status write_key(const std::string& key, const std::string& value);
    Status start_member(const Membership& m, bool force_new_cluster = false);
    void take_out_again(const EtcdClient& etcd, std::uint64_t member, bool sole_voter);
    // Our member, started again by etcd's recovery as a cluster of one.
    Status restart_member_alone();
    Status wait_for_member() const;
    // Why the member's last run ended (empty: it has not), and whether on a
    // port another program holds.
    struct MemberFailure {
        std::string why;
        bool port_taken = false;
    };
    MemberFailure member_failure() const;
    Status promote_when_ready(const EtcdClient& etcd, std::uint64_t id, std::stop_token stop) const;
    // Waits for the first report (record and heartbeat) of a node that has
    // just joined; why it will not come when it does not.
    Status await_first_report(const EtcdClient& etcd, const wire::req::AdoptNode& request,
                              const std::string& node) const;
    void heartbeat(std::stop_token stop);
    void campaign(std::stop_token stop);
    void beat();
    void renew(std::stop_token stop);
    // How long one renewal may wait for its answer: no longer than the
    // lease has left, so that a lapse is found out as it happens.
    std::chrono::milliseconds renewal_wait() const;
    void watch_leader(std::stop_token stop);
    void hand_back(const EtcdClient& etcd, const LeaderInfo& gone, std::stop_token stop);
    bool hand_back_if_gone(const EtcdClient& etcd, const LeaderInfo& leader, std::stop_token stop);
    std::shared_ptr<PeerLink> watch_link(const LeaderInfo& leader);
    std::pair<std::shared_ptr<const EtcdClient>, std::int64_t> etcd_and_lease() const;
    bool member_removed() const;
    void forget_leader();
    bool leader_may_be_announced(const ElectionLeader& holder, const EtcdClient& etcd);
    // Takes `seen` as the leader and tells every connection when it
    // changed, unless another announcement came since `read_at` (what
    // `seen` was read from is older then).
    void announce(const std::optional<LeaderInfo>& seen, std::uint64_t read_at);
    std::uint64_t announcements() const;
    void announce_won(std::uint64_t term);
    std::vector<wire::NodeInfo> nodes() const;
    // Every node's record as etcd holds them; an error when it cannot answer.
    Result<std::vector<wire::NodeInfo>> read_nodes(const EtcdClient& etcd) const;
    // The nodes for a request that must not wait on etcd: as etcd lists
    // them when it answers at once, else as the last beat read them.
    std::vector<wire::NodeInfo> known_nodes() const;
    wire::NodeInfo own_record() const;
    void refresh_status(bool force);
    wire::ServerMessage change_settings(const std::string& node, const std::string& action,
                                        const std::function<void(NodeSettings&)>& change, std::string done);
    void leave();
    void drop_membership();
    Status keep_user_secret(const std::string& secret);
    bool has_user_secret() const;

    ClusterOptions options_;
    std::atomic<std::uint16_t> client_port_{0};
    std::optional<std::int64_t> preferences_revision_;  // none: not read yet
    Push push_;
    NodeMetrics metrics_;

    mutable std::mutex tunnel_mutex_;
    std::function<TunnelFacts()> tunnel_facts_;
    TunnelFacts tunnel_facts() const;
    std::function<Status(bool)> tunnel_switch_;
    std::optional<bool> tunnel_followed_;  // the stored switch this node last applied
    Status apply_tunnel_switch(bool on);
    void follow_tunnel_switch();

    mutable std::mutex mutex_;
    std::unique_ptr<Membership> membership_;
    std::unique_ptr<EtcdMember> member_;
    // Asked as the service stops: the threads' calls to etcd still waiting
    // give up, rather than each waiting out its time-out (a member that lost
    // its quorum answers none).
    std::stop_source stopping_;
    std::shared_ptr<const EtcdClient> etcd_;  // shared: a caller keeps it while the node leaves
    std::shared_ptr<const EtcdClient> quick_etcd_;  // the same member, for reads that must not wait
    std::int64_t lease_ = 0;
    // When the last renewal of lease_ that etcd answered was sent: etcd's
    // lease ends no later than this plus its TTL.
    std::chrono::steady_clock::time_point lease_renewed_;
    bool renewal_failed_ = false;  // the last renewal of lease_ got no answer
    bool lease_expired_ = false;   // etcd says lease_ is gone
    bool cut_off_ = false;         // see lost_touch(); until a renewal of lease_, or a new lease
    std::optional<LeaderInfo> leader_;
    std::uint64_t announced_term_ = 0;  // the newest term this node announced
    std::uint64_t announcements_ = 0;   // how many were made: the beat and a won campaign both make them
    std::atomic<bool> pin_published_{false};  // this membership's etcd holds our certificate's pin
    bool forgot_leader_ = false;         // "no leader" announced since
    std::optional<std::pair<std::string, std::int64_t>> confirming_;  // that leader's heartbeat revision, once seen
    std::optional<NodeSettings> own_settings_;  // in a cluster: as the last beat read them
    mutable std::optional<NodeSettings> stored_own_;  // alone: see stored_own_settings()
    std::uint64_t store_writes_ = 0;                  // writes of ours to the store, each dropping stored_own_
    std::optional<std::vector<wire::NodeInfo>> known_nodes_;  // in a cluster: as the last beat read them
    // Held while a status is read and sent: one read before a change never
    // goes out after one read since (the beat, changes and answers all send).
    mutable std::mutex status_push_mutex_;
    std::string last_shape_;
    std::map<std::string, std::map<std::string, std::shared_ptr<PeerLink>>> links_;
    std::map<Uuid, std::string> remote_sessions_;  // session → its node, learnt from forwarded answers
    void learn_sessions(const std::string& node, const std::string& answer);
    std::shared_ptr<PeerLink> open_link(const std::string& connection, const std::string& node) const;

    std::mutex lists_mutex_;  // publishing: the heartbeat, and stop()
    OwnLists own_lists_;
    std::map<std::string, std::string> published_;  // name → the text in etcd
    void publish_lists(const EtcdClient& etcd);

    std::condition_variable_any wake_;
    bool beat_now_ = false;  // under mutex_: the heartbeat's wait ends early
    std::jthread heartbeat_;
    std::condition_variable_any renewal_wake_;
    std::jthread renewal_;  // renews lease_ (under mutex_) while the node runs
    std::mutex watch_mutex_;
    std::condition_variable_any watch_wake_;
    bool watched_link_closed_ = false;  // under watch_mutex_
    bool leader_news_ = false;          // under watch_mutex_: another leader was announced
    std::uint64_t watch_generation_ = 0;  // under watch_mutex_: one for each link the watch drops
    std::jthread watch_;  // keeps a link to the leader while this node follows
    std::jthread campaign_;  // started, replaced and ended by the heartbeat (stop(): once it has ended)
};

}  // namespace vesk::daemon::cluster
