#pragma once
// The development host: the app core behind an HTTP + WebSocket bridge on
// 127.0.0.1, serving the embedded front end, so the page can be driven from
// a real browser in tests and development. Every request needs this run's
// secret and the page's own Origin; it is never a second way in.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/core/app_core.hpp"

namespace vesk::app {

inline constexpr std::string_view dev_host_bridge_path = "/bridge";
// The cookie that carries the secret for the page's files. Browsers keep
// cookies per host, not per port: each host's cookie is named after its
// port, or a second host on 127.0.0.1 would overwrite the first's.
std::string dev_host_cookie(std::uint16_t port);

// Serves on 127.0.0.1:port (0 picks a free port) until SIGINT or SIGTERM;
// prints "vesk-app dev host: http://127.0.0.1:PORT/?secret=S" on standard
// output once it listens. Returns the exit code.
int run_dev_host(std::uint16_t port, AppOptions core_options);

// Whether a request may pass: the secret from its query (for a file, also
// the cookie the host sets with the page), and an Origin, when present,
// equal to the page's own; the bridge's upgrade must name both.
struct DevRequestFacts {
    std::string_view query_secret;   // empty when absent
    std::string_view cookie_secret;  // empty when absent
    std::string_view origin;         // empty when absent
    bool websocket = false;          // a bridge upgrade must name its Origin
};
bool dev_request_allowed(const DevRequestFacts& facts, std::string_view secret, std::string_view own_origin);

// The value of `name` in a query string ("a=1&secret=x"), percent-decoded.
std::string query_value(std::string_view query, std::string_view name);
// The value of cookie `name` in a Cookie header.
std::string cookie_value(std::string_view header, std::string_view name);

}  // namespace vesk::app
