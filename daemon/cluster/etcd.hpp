#pragma once
// etcd's v3 JSON gateway, as much of it as the cluster uses: keys, leases,
// the election recipe and the member list. Nothing outside daemon/cluster/
// sees etcd; the cluster service speaks through this client only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace vesk::daemon::cluster {

struct KeyValue {
    std::string key;
    std::string value;
    std::int64_t create_revision = 0;
    std::int64_t mod_revision = 0;
    std::int64_t lease = 0;
};

struct Member {
    std::uint64_t id = 0;
    std::string name;  // empty while an added member has not started
    std::vector<std::string> peer_urls;
    std::vector<std::string> client_urls;
    bool learner = false;  // follows the log, counts for no agreement
};

// The holder of an election: its key (under its lease) and the revision it
// was made at, which grows with every new holder.
struct ElectionLeader {
    std::string name;
    std::string key;
    std::string value;
    std::int64_t rev = 0;
    std::int64_t lease = 0;
};

class EtcdClient {
public:
    // `endpoint`: the member's client URL, "http://127.0.0.1:PORT"; with
    // `socket`, "http://localhost" reached through that socket file. Once
    // `stopping` is asked, every call still waiting gives up.
    explicit EtcdClient(std::string endpoint, std::filesystem::path socket = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(5), std::stop_token stopping = {});

    const std::string& endpoint() const { return endpoint_; }

    Status put(const std::string& key, const std::string& value, std::int64_t lease = 0) const;
    Result<std::optional<KeyValue>> get(const std::string& key) const;
    Result<std::vector<KeyValue>> list(const std::string& prefix) const;
    Status remove(const std::string& key) const;
    // Writes `value` only when the key's mod revision is `revision` (0: the
    // key does not exist); false when it was changed in between.
    Result<bool> put_if(const std::string& key, const std::string& value, std::int64_t revision) const;

    Result<std::int64_t> grant_lease(std::int64_t ttl_secs) const;
    // False when the lease has expired. `wait` in place of the client's timeout.
    Result<bool> keep_alive(std::int64_t lease, std::optional<std::chrono::milliseconds> wait = std::nullopt) const;
    Status revoke(std::int64_t lease) const;

    // Waits (up to `wait`, or until `stop` is asked) until this lease's
    // holder leads the election.
    Result<ElectionLeader> campaign(const std::string& election, std::int64_t lease, const std::string& value,
                                    std::chrono::milliseconds wait, std::stop_token stop = {}) const;
    // `wait` in place of the client's timeout.
    Result<std::optional<ElectionLeader>> leader(const std::string& election,
                                                 std::optional<std::chrono::milliseconds> wait = std::nullopt) const;

    Result<std::vector<Member>> members() const;
    // The raft term of the member's agreement: it grows with each election.
    Result<std::uint64_t> raft_term() const;
    // Gives the new member's id.
    Result<std::uint64_t> add_member(const std::string& peer_url) const;
    // A member that follows the log without counting for agreement until it
    // is promoted: one that never starts costs the others nothing. Gives its id.
    Result<std::uint64_t> add_learner(const std::string& peer_url) const;
    // Fails with "in sync" in the message while the learner has not caught up.
    Status promote_member(std::uint64_t id) const;
    Status remove_member(std::uint64_t id) const;

private:
    // `stop` ends a call still waiting for its answer (a long-polled one).
    Result<std::uint64_t> add(const std::string& peer_url, bool learner) const;
    Result<std::string> call(const std::string& path, const std::string& body,
                             std::chrono::milliseconds timeout, std::stop_token stop = {}) const;

    std::string endpoint_;
    std::string socket_;
    std::chrono::milliseconds timeout_;
    std::stop_token stopping_;
};

}  // namespace vesk::daemon::cluster
