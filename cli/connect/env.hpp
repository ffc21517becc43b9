#pragma once
// Variables under the two prefixes of this system: the legacy TORMIL_ name
// wins, and VESK_ is read only when the legacy name is not set at all.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::connect {

struct PrefixedEnv {
    enum class State { unset, not_unicode, set };
    State state = State::unset;
    std::string value;  // when set
};

// `name` without prefix, e.g. "DAEMON_SOCKET". A TORMIL_ value that is not
// valid UTF-8 ends the lookup: the VESK_ name is then not read.
PrefixedEnv env_var_prefixed(std::string_view name);

}  // namespace vesk::connect
