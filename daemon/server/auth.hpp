#pragma once
// Checks what a client presents in its first message against the daemon's
// secrets, without letting the time taken tell how much of it was right, and
// slows down whoever keeps presenting wrong ones.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/config.hpp"
#include "util/host_port.hpp"

namespace vesk::daemon {

enum class TokenMatch { none, node, cluster };

// The node's own token, or the cluster's shared token when one is set.
// Empty secrets never match.
TokenMatch match_token(const DaemonConfig& config, std::string_view presented);

// Equality in time independent of where the texts differ (and of their lengths).
bool secrets_equal(std::string_view a, std::string_view b);

// The address part of a peer written "address:port".
std::string address_of_peer(std::string_view peer);

// Lets an event that repeats be logged once per peer and interval; the
// repeats in between are counted and reported with the next line.
class PeerLogGate {
public:
    using clock = std::chrono::steady_clock;
    static constexpr auto default_interval = std::chrono::minutes(1);
    static constexpr std::size_t max_peers = 4096;

    explicit PeerLogGate(clock::duration interval = default_interval) : interval_(interval) {}
    // Nothing: stay quiet. Otherwise log now; the value is how many repeats
    // were kept quiet since the last line.
    std::optional<std::size_t> admit(const std::string& peer, clock::time_point now);

private:
    struct Entry {
        clock::time_point logged;
        std::size_t quiet = 0;
    };
    clock::duration interval_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

// After failed attempts from an address, its next token is checked only
// once its turn has come, twice as long after every failure; one attempt
// takes each turn, so parallel connections gain nothing. An attempt before
// its turn is refused unchecked (and counted), not kept waiting.
class AuthThrottle {
public:
    using clock = std::chrono::steady_clock;
    static constexpr auto first_delay = std::chrono::milliseconds(250);
    static constexpr auto max_delay = std::chrono::seconds(8);
    // Failures are forgotten after this long without another.
    static constexpr auto forget_after = std::chrono::minutes(10);
    static constexpr std::size_t max_addresses = 4096;

    // Zero when the attempt from `address` made `now` may be checked (it
    // takes the turn); else how long until the address's next turn.
    clock::duration admit(const std::string& address, clock::time_point now);
    // The attempt was refused. The value says whether to log it now (see
    // PeerLogGate): one line per address and interval, not one per failure.
    std::optional<std::size_t> failed(const std::string& address, clock::time_point now);
    void succeeded(const std::string& address);

    static clock::duration delay_after(std::size_t failures);

private:
    struct Entry {
        std::size_t failures = 0;
        clock::time_point next_turn;
        clock::time_point last_failure;
    };
    void make_room(clock::time_point now);

    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    PeerLogGate log_gate_;
};

}  // namespace vesk::daemon
