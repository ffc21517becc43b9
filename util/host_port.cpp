#include "util/host_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "util/unicode.hpp"

namespace vesk {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

void drop_trailing_slashes(std::string_view& text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
}

}  // namespace

// Decimal 0..65535; leading zeros and one leading "+" are accepted.
std::optional<std::uint16_t> parse_port_text(std::string_view text) {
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

// `last_bracket`: a bracketed host ends at the last "]:" (the app's daemon
// addresses) instead of the first (the command line's).
static std::optional<HostPort> split_host_port(std::string_view raw, bool last_bracket) {
    std::string_view text = trim_unicode(raw);
    if (text.empty()) return std::nullopt;
    std::string_view host;
    std::string_view port_text;
    bool has_port = true;
    if (text.front() == '[') {
        auto close = last_bracket ? text.rfind("]:") : text.find("]:");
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
        auto port = parse_port_text(port_text);
        if (!port) return std::nullopt;
        out.port = *port;
    }
    return out;
}

std::optional<HostPort> parse_daemon_address(std::string_view raw) {
    std::string_view text = trim_unicode(raw);
    for (std::string_view prefix : {"ws://", "wss://", "http://", "https://"}) {
        if (starts_with_ignoring_case(text, prefix)) {
            text.remove_prefix(prefix.size());
            break;
        }
    }
    drop_trailing_slashes(text);
    if (text.size() >= 3 && starts_with_ignoring_case(text.substr(text.size() - 3), "/ws")) {
        text.remove_suffix(3);
        drop_trailing_slashes(text);
    }
    if (text.empty()) return std::nullopt;
    return split_host_port(text, true);
}

std::optional<HostPort> parse_host_port(std::string_view text) { return split_host_port(text, false); }

bool is_loopback_host(std::string_view host) {
    std::string bare(host);
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    std::string lower;
    for (char c : bare) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "localhost") return true;
    unsigned char v4[4];
    if (::inet_pton(AF_INET, lower.c_str(), v4) == 1) return v4[0] == 127;
    unsigned char v6[16];
    if (::inet_pton(AF_INET6, lower.c_str(), v6) == 1) {
        static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        static constexpr unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::equal(v6, v6 + 16, loopback)) return true;
        return std::equal(v6, v6 + 12, mapped_prefix) && v6[12] == 127;
    }
    return false;
}

std::string address_group(std::string_view address) {
    std::string text(address);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        char v4[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &v6.s6_addr[12], v4, sizeof v4);
        return v4;
    }
    std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), 0);
    char out[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &v6, out, sizeof out);
    return std::string(out) + "/64";
}

}  // namespace vesk
