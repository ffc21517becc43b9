// The admission rules of the development host, apart from the server so
// they read (and test) on their own.
#include <fmt/format.h>
#include <openssl/crypto.h>

#include "app/devhost/dev_host.hpp"
#include "app/shell/serving.hpp"

namespace vesk::app {
namespace {

bool same_secret(std::string_view given, std::string_view secret) {
    return !given.empty() && given.size() == secret.size() &&
           CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

std::string dev_host_cookie(std::uint16_t port) {
    return fmt::format("vesk_dev_secret_{}", port);
}

bool dev_request_allowed(const DevRequestFacts& facts, std::string_view secret, std::string_view own_origin) {
    if (!facts.origin.empty() && facts.origin != own_origin) return false;
    // The bridge names the secret itself; the cookie only serves the page's files.
    if (facts.websocket) return !facts.origin.empty() && same_secret(facts.query_secret, secret);
    return same_secret(facts.query_secret, secret) || same_secret(facts.cookie_secret, secret);
}

std::string query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? "" : percent_decode_lossy(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

std::string cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        std::size_t semi = header.find(';');
        std::string_view pair = trim(header.substr(0, semi));
        std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return {};
}

}  // namespace vesk::app
