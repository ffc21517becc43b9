#pragma once
// MagicDNS names of Tailscale addresses, for a TLS connection to a daemon
// reached by its tailnet address: its certificate names the machine, not
// the address. The status comes from the Tailscale local API, else from
// `tailscale status --json`; answers are kept for 15 seconds.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "wire/json.hpp"

namespace vesk::app::tailscale {

inline constexpr std::chrono::seconds cache_life{15};
inline constexpr std::chrono::seconds local_api_timeout{3};
inline constexpr const char* local_api_url = "http://localhost:41112/localapi/v0/status";

using NameMap = std::map<std::string, std::string>;  // address -> MagicDNS name

// A dotted-quad IPv4 address inside 100.64.0.0/10.
bool is_tailnet_address(std::string_view host);

// One machine entry of the status ("Self" or a value of "Peer"): each of its
// "TailscaleIPs" maps to its "DNSName" without trailing dots.
void parse_tailscale_peer(const json::Value& machine, NameMap& names);

// "Self", then the values of "Peer" in the byte order of their keys.
NameMap names_of_status(const json::Value& status);

// Blocking: the local API, then the command-line tool. "Tailscale not
// detected" when neither answers with JSON.
Result<json::Value> fetch_tailscale_status();

// Blocking: the name of `address` from a fresh cache, or from a new fetch.
std::optional<std::string> resolve_magicdns_name(const std::string& address);

}  // namespace vesk::app::tailscale
