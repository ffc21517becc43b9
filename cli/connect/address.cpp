#include "cli/connect/address.hpp"

#include <array>

#include "util/env.hpp"
#include "util/log.hpp"

namespace vesk::connect {
namespace {

constexpr std::array<std::string_view, 3> wildcard_hosts = {"0.0.0.0", "::", "[::]"};

}  // namespace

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
