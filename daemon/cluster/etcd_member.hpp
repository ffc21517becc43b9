#pragma once
// This node's etcd member, run as a supervised child: started with the
// daemon, started again when it ends on its own, stopped with the daemon.
// Peers reach it over TLS on the peer port; its client side, for this daemon
// only, is a socket file beside its data (or, when that path is too long for
// a socket's name, in a private folder of its own): no other program can
// take that, as one can take a loopback port between its choice and etcd's
// bind, and no other user can reach it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "daemon/cluster/cluster_ca.hpp"

namespace vesk::daemon::cluster {

// etcd's own agreement: a leader's beat each 100 ms and a new election
// after 500 ms without one (its defaults: 100 ms, 1 s). A leader of etcd
// that dies is replaced within about a second, well inside a node's lease
// (cluster_service.hpp), and a slow beat or two on a loaded machine does
// not start an election.
inline constexpr int etcd_heartbeat_ms = 100;
inline constexpr int etcd_election_timeout_ms = 500;
// A member is started again this long after it ended on its own.
inline constexpr auto member_restart_delay = std::chrono::seconds(1);

struct MemberOptions {
    std::string name;                // the node id
    std::filesystem::path data_dir;  // under the daemon's data folder
    std::string peer_host;           // the address other members reach it at
    std::uint16_t peer_port = 0;
    MemberCertificates certificates;
    std::string initial_cluster;     // "name=https://host:port,…"
    bool existing = false;           // joins a cluster that already runs
    // etcd's own recovery: the member starts as a cluster of one with all
    // its data, the other members taken out. Once only: a member started so
    // again would throw out those that joined since.
    bool force_new_cluster = false;
};

// A folder made for one owner, removed with what it holds when it goes.
struct PrivateFolder {
    explicit PrivateFolder(std::filesystem::path p) : path(std::move(p)) {}
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    std::filesystem::path path;
};

class EtcdMember {
public:
    explicit EtcdMember(MemberOptions options);
    ~EtcdMember();
    EtcdMember(const EtcdMember&) = delete;
    EtcdMember& operator=(const EtcdMember&) = delete;

    std::string client_url() const;
    // The socket file the client side answers on.
    const std::filesystem::path& client_socket() const { return client_socket_; }
    std::string peer_url() const;
    // Why the last run of etcd ended, when it did.
    std::optional<std::string> last_failure() const;
    // The last run ended because another program holds a port it listens
    // on: it is tried again, but only that program's end (or another peer
    // port) lets it start.
    bool port_taken() const { return port_taken_.load(); }
    // The cluster took this member out while it was away: etcd says so and
    // ends, and is not started again.
    bool removed() const { return removed_.load(); }

private:
    void supervise(std::stop_token stop);

    MemberOptions options_;
    std::optional<PrivateFolder> private_folder_;  // gone after the thread, so after etcd
    std::filesystem::path client_socket_;
    mutable std::mutex mutex_;
    std::optional<std::string> last_failure_;
    std::condition_variable_any wake_;
    std::atomic<bool> removed_{false};
    std::atomic<bool> port_taken_{false};
    std::jthread thread_;
};

std::string peer_url_of(const std::string& host, std::uint16_t port);

// Where a member on `data_dir` takes its clients beside its data; empty when
// that path is too long for a socket's name (the member then makes a
// private folder of its own for it).
std::filesystem::path client_socket_of(const std::filesystem::path& data_dir);

// Ends an etcd left running on `data_dir` by an earlier daemon that did not
// stop cleanly (its member would hold the ports and the data).
void end_stale_member(const std::filesystem::path& data_dir);

}  // namespace vesk::daemon::cluster
