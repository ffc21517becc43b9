#pragma once
// A machine that a search for daemons found.

#include <optional>
#include <string>

#include "wire/codec.hpp"

namespace vesk::wire {

struct DiscoveredNode {
    std::string address;  // not parsed; the host is the text before the first colon
    std::optional<std::string> hostname;  // also read as `tailscale_hostname`
    bool reachable = false;
    bool is_vesk_daemon = false;  // also read as `is_kqd`
    std::optional<std::string> daemon_version;
    std::optional<std::string> display_name;
    std::optional<std::string> source;  // "lan", "tailscale", ... shown unchanged when unknown

    bool operator==(const DiscoveredNode&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::DiscoveredNode);
