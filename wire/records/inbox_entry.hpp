#pragma once
// One message kept in a team session's persisted inbox, numbered for replay.

#include <cstdint>
#include <string>

#include "wire/codec.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct InboxEntry {
    std::uint64_t seq = 0;
    Uuid from_session_id;
    std::string payload;
    Timestamp delivered_at;

    bool operator==(const InboxEntry&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::InboxEntry);
