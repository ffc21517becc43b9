#pragma once
// A worker assignment accepted but waiting behind the team's worker cap.

#include <optional>
#include <string>

#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/tagged.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct QueuedAssignment {
    Uuid id;
    std::string prompt;
    std::optional<std::string> name;
    std::optional<std::string> role;
    std::optional<TeamAgent> agent;
    std::optional<ModelTier> tier;
    std::optional<TeamPermissionMode> permission_mode;
    Timestamp queued_at;

    bool operator==(const QueuedAssignment&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::QueuedAssignment);
