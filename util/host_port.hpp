#pragma once
// Daemon addresses given as text: "host", "host:port", "[v6]", "[v6]:port".
// One parser for every program (the command line, the app).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr std::uint16_t default_daemon_port = 9178;

struct HostPort {
    std::string host;  // an IPv6 literal keeps its square brackets
    std::uint16_t port = default_daemon_port;
    bool operator==(const HostPort&) const = default;
};

// None when the text is not a usable address; never logs.
std::optional<HostPort> parse_host_port(std::string_view text);

// Decimal 0..65535 with one optional leading "+"; none for anything else.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

// As parse_host_port, after taking away one leading "ws://", "wss://",
// "http://" or "https://" (any case), trailing slashes and one trailing
// "/ws". The prefix does not choose the scheme.
std::optional<HostPort> parse_daemon_address(std::string_view text);

// "localhost" (any case), an address in 127.0.0.0/8, ::1 or an IPv4-mapped
// 127.x address, with or without square brackets. A name that merely starts
// with "127." is not one.
bool is_loopback_host(std::string_view host);

// What limits per address count by: an IPv4 address as it is, an IPv6 one
// by its /64 (one host may hold a whole /64), a mapped IPv4 one as IPv4.
std::string address_group(std::string_view address);

}  // namespace vesk
