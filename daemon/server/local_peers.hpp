#pragma once
// The connections this daemon makes to its own port on a remote peer's behalf
// (the relay tunnel's bridges), by the local address they are made from. The
// bridge binds that address before it connects, so no other process can
// present it; the server then counts, throttles and logs the connection as
// that peer ("tunnel:<endpoint id>") instead of as the loopback address all
// local clients share.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vesk::daemon {

class LocalPeers {
public:
    // `from` is "address:port" as the server writes a peer.
    void add(const std::string& from, std::string peer) {
        std::lock_guard lock(mutex_);
        peers_[from] = std::move(peer);
    }
    void remove(const std::string& from) {
        std::lock_guard lock(mutex_);
        peers_.erase(from);
    }
    std::optional<std::string> find(const std::string& from) const {
        std::lock_guard lock(mutex_);
        auto it = peers_.find(from);
        if (it == peers_.end()) return std::nullopt;
        return it->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> peers_;
};

}  // namespace vesk::daemon
