#pragma once
// Checks what a client presents in its first message against the daemon's
// secrets, without letting the time taken tell how much of it was right.

#include <string_view>

#include "daemon/config.hpp"

namespace vesk::daemon {

enum class TokenMatch { none, node, cluster };

// The node's own token, or the cluster's shared token when one is set.
// Empty secrets never match.
TokenMatch match_token(const DaemonConfig& config, std::string_view presented);

// Equality in time independent of where the texts differ (and of their lengths).
bool secrets_equal(std::string_view a, std::string_view b);

}  // namespace vesk::daemon
