#pragma once
// A daemon whose config.toml names a cluster (its token and peers, as the
// desktop app writes them to join this machine) but which is no member yet
// asks the cluster to adopt it. For each peer host in turn it signs in there
// with the cluster token, as nodes sign in to each other, on the client port
// (members of one cluster serve on the same one), and asks for `adopt_node`
// naming itself; the member then takes the path of any adoption: it asks
// this daemon for its configuration, adds its etcd member and sends it the
// join. Until a member answers (one may be restarting too) it asks again
// after a wait that grows; it ends once this daemon is a member.
//
// This daemon's own token travels in the request, over that link alone, so
// that the member can reach it as adoption does.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "daemon/config.hpp"

namespace vesk::daemon::cluster {

// The wait before asking again after no peer adopted this node: the first,
// doubled each round up to the longest.
inline constexpr auto first_join_retry = std::chrono::seconds(1);
inline constexpr auto longest_join_retry = std::chrono::seconds(30);
// A hang guard on one adoption: the member waits for this node's etcd member
// and then for its first heartbeat.
inline constexpr auto adoption_answer_wait = std::chrono::minutes(5);

struct ConfigJoinOptions {
    std::vector<std::string> peer_hosts;  // in the order config.toml gives them
    std::uint16_t port = 0;               // the cluster's client port, this daemon's own
    std::string cluster_token;
    std::string own_host;  // where the cluster reaches this daemon
    std::string own_token;
    std::optional<std::string> display_name;
};

// What config.toml asks for: none when it names no cluster token or no peer.
// `own_host` is taken when it advertises no address.
std::optional<ConfigJoinOptions> config_join_of(const DaemonConfig& config, std::uint16_t port,
                                                const std::string& own_host);

// A node removed from its cluster runs alone from then on, also when its
// config.toml still names that cluster: the removal is recorded beside the
// membership, and the join config.toml asks for is skipped until the file
// is written again (the app joining this machine anew writes it).
inline constexpr const char* removal_file = "removed_from";
// Records that this node was removed from the cluster of `cluster_token`
// (its digest only), in `cluster_dir`.
void record_removal(const std::filesystem::path& cluster_dir, const std::string& cluster_token);
// Forgets the removal: the node is a member again.
void forget_removal(const std::filesystem::path& cluster_dir);
// The node was removed from the cluster `options` names, and `config_path`
// has not been written since.
bool removed_from(const std::filesystem::path& cluster_dir, const ConfigJoinOptions& options,
                  const std::filesystem::path& config_path);

class ConfigJoin {
public:
    // Starts asking at once; `member` says whether this daemon has become one.
    ConfigJoin(ConfigJoinOptions options, std::function<bool()> member);
    ~ConfigJoin();  // stops asking, an adoption in flight included
    ConfigJoin(const ConfigJoin&) = delete;
    ConfigJoin& operator=(const ConfigJoin&) = delete;

private:
    void run(std::stop_token stop);
    // Why the member at `host` did not adopt this node; none when it did.
    std::optional<std::string> ask(const std::string& host, std::stop_token stop) const;

    ConfigJoinOptions options_;
    std::function<bool()> member_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_;
};

}  // namespace vesk::daemon::cluster
