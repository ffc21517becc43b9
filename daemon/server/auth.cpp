#include "daemon/server/auth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>

namespace vesk::daemon {

bool secrets_equal(std::string_view a, std::string_view b) {
    // Comparing digests makes the work the same for any two lengths.
    unsigned char da[SHA256_DIGEST_LENGTH];
    unsigned char db[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
    SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
    return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

TokenMatch match_token(const DaemonConfig& config, std::string_view presented) {
    bool node = config.token && !config.token->empty() && secrets_equal(*config.token, presented);
    bool cluster = config.cluster && !config.cluster->cluster_token.empty() &&
                   secrets_equal(config.cluster->cluster_token, presented);
    if (node) return TokenMatch::node;
    if (cluster) return TokenMatch::cluster;
    return TokenMatch::none;
}

std::string address_of_peer(std::string_view peer) {
    auto colon = peer.rfind(':');
    return std::string(colon == std::string_view::npos ? peer : peer.substr(0, colon));
}

std::optional<std::size_t> PeerLogGate::admit(const std::string& peer, clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= max_peers && !entries_.count(peer)) {
        std::erase_if(entries_, [&](const auto& e) { return now - e.second.logged >= interval_; });
        // Still full: a flood of addresses; start over rather than grow.
        if (entries_.size() >= max_peers) entries_.clear();
    }
    auto [it, fresh] = entries_.try_emplace(peer, Entry{now, 0});
    if (fresh) return 0;
    auto& e = it->second;
    if (now - e.logged < interval_) {
        ++e.quiet;
        return std::nullopt;
    }
    auto quiet = e.quiet;
    e = Entry{now, 0};
    return quiet;
}

AuthThrottle::clock::duration AuthThrottle::delay_after(std::size_t failures) {
    if (failures == 0) return clock::duration::zero();
    clock::duration delay = first_delay;
    for (std::size_t i = 1; i < failures && delay < max_delay; ++i) delay *= 2;
    return std::min<clock::duration>(delay, max_delay);
}

AuthThrottle::clock::duration AuthThrottle::admit(const std::string& address, clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(address);
    if (it == entries_.end()) return clock::duration::zero();
    auto& e = it->second;
    if (now - e.last_failure > forget_after) {
        entries_.erase(it);
        return clock::duration::zero();
    }
    if (e.next_turn > now) return e.next_turn - now;
    // This attempt takes the turn: a parallel one is early for the next.
    e.next_turn = now + delay_after(e.failures);
    return clock::duration::zero();
}

std::optional<std::size_t> AuthThrottle::failed(const std::string& address, clock::time_point now) {
    {
        std::lock_guard lock(mutex_);
        if (!entries_.count(address)) make_room(now);
        auto& e = entries_[address];
        ++e.failures;
        e.last_failure = now;
        e.next_turn = std::max(e.next_turn, now + delay_after(e.failures));
    }
    return log_gate_.admit(address, now);
}

void AuthThrottle::succeeded(const std::string& address) {
    std::lock_guard lock(mutex_);
    entries_.erase(address);
}

void AuthThrottle::make_room(clock::time_point now) {
    if (entries_.size() < max_addresses) return;
    std::erase_if(entries_, [&](const auto& e) { return now - e.second.last_failure > forget_after; });
    if (entries_.size() < max_addresses) return;
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.last_failure < b.second.last_failure;
    });
    entries_.erase(oldest);
}

}  // namespace vesk::daemon
