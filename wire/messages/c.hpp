#pragma once
// ServerMessage kinds of group C (sessions and terminals, cluster, errors and
// notices, directories, projects, tasks, notifications, updates, client
// artifacts). One struct per kind; tables in wire/messages/c.cpp.

#include <cstdint>
#include <string>

#include "util/uuid.hpp"
#include "wire/server_message.hpp"

namespace vesk::wire::msg {

// `attached`: the client is now attached to the session.
struct Attached {
    static constexpr ServerKind kind = ServerKind::Attached;
    Uuid session_id;
    bool operator==(const Attached&) const = default;
};

// `output`: a chunk of session output as text.
struct Output {
    static constexpr ServerKind kind = ServerKind::Output;
    Uuid session_id;
    std::uint64_t seq = 0;  // 0 when the member is missing
    std::string data;
    bool operator==(const Output&) const = default;
};

// `resync_required`: the client missed output and must fetch history.
struct ResyncRequired {
    static constexpr ServerKind kind = ServerKind::ResyncRequired;
    Uuid session_id;
    std::uint64_t last_seq = 0;
    bool operator==(const ResyncRequired&) const = default;
};

}  // namespace vesk::wire::msg
