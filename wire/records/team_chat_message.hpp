#pragma once
// One message between members of an agent team, as the daemon relayed it.

#include <optional>
#include <string>

#include "wire/codec.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct TeamChatMessage {
    Uuid id;
    Uuid from_session_id;
    std::optional<Uuid> to_session_id;  // none: to every other member
    std::string payload;
    Timestamp sent_at;

    bool operator==(const TeamChatMessage&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::TeamChatMessage);
