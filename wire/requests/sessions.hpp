#pragma once
// ClientMessage kinds of the sessions and terminals group. One struct per
// kind, fields in declaration order; tables in wire/requests/sessions.cpp.

#include <optional>
#include <string>

#include "util/uuid.hpp"
#include "wire/client_message.hpp"

namespace vesk::wire::req {

// `send_input`: text typed into a session.
struct SendInput {
    static constexpr RequestKind kind = RequestKind::SendInput;
    Uuid session_id;
    std::string input;
    std::optional<std::string> connection_id;  // left out when absent
    bool operator==(const SendInput&) const = default;
};

// `list_sessions`: no fields.
struct ListSessions {
    static constexpr RequestKind kind = RequestKind::ListSessions;
    bool operator==(const ListSessions&) const = default;
};

}  // namespace vesk::wire::req
