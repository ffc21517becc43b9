#pragma once
// Where and how often the cluster looks for new builds, and the front end's
// preferences stored in the cluster. Every member has a default, so `{}`
// reads as the default value.

#include <cstdint>
#include <map>
#include <optional>
#include <string>


#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

inline constexpr std::uint64_t default_update_interval_secs = 6 * 60 * 60;

struct RemoteUpdateSettings {
    std::optional<std::string> manifest_url;
    UpdateChannel channel = UpdateChannel::SemiStable;
    std::optional<std::string> token;  // a credential: never shown in diagnostics
    bool auto_check = true;
    std::uint64_t interval_secs = default_update_interval_secs;

    bool operator==(const RemoteUpdateSettings&) const = default;
};

struct ClusterPreferences {
    // Free-form values; written with the keys of every object ascending.
    std::map<std::string, Json> values;
    std::int64_t updated_at = 0;  // milliseconds since 1970; 0: never saved

    bool operator==(const ClusterPreferences&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::RemoteUpdateSettings);
VESK_WIRE_DECLARE(vesk::wire::ClusterPreferences);
