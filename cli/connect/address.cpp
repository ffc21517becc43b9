#include "cli/connect/address.hpp"

#include <array>

#include "util/env.hpp"
#include "util/log.hpp"

namespace vesk::connect {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Decimal 0..65535; leading zeros and one leading "+" are accepted.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

constexpr std::array<std::string_view, 3> wildcard_hosts = {"0.0.0.0", "::", "[::]"};

}  // namespace

std::optional<HostPort> parse_host_port(std::string_view raw) {
    std::string_view text = trim(raw);
    if (text.empty()) return std::nullopt;
    std::string_view host;
    std::string_view port_text;
    bool has_port = true;
    if (text.front() == '[') {
        auto close = text.find("]:");
        if (close != std::string_view::npos) {
            host = text.substr(0, close + 1);
            port_text = text.substr(close + 2);
        } else if (text.back() == ']') {
            host = text;
            has_port = false;
        } else {
            return std::nullopt;
        }
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            host = text;
            has_port = false;
        } else {
            host = text.substr(0, colon);
            port_text = text.substr(colon + 1);
        }
    }
    HostPort out{std::string(host), default_daemon_port};
    if (has_port) {
        auto port = parse_port(port_text);
        if (!port) return std::nullopt;
        out.port = *port;
    }
    return out;
}

std::optional<HostPort> daemon_socket_from_env() {
    auto value = env_text(env_var_prefixed("DAEMON_SOCKET"));
    if (!value) return std::nullopt;
    auto address = parse_host_port(*value);
    if (!address) return std::nullopt;
    for (auto wildcard : wildcard_hosts) {
        if (address->host == wildcard) {
            log::get("vesk::connect")
                ->warn("VESK_DAEMON_SOCKET holds a wildcard bind address, not a dialable one; ignoring it socket={}",
                       *value);
            return std::nullopt;
        }
    }
    return address;
}

}  // namespace vesk::connect
