#pragma once
// ServerMessage kinds without fields. Any members beside their tag are
// skipped; in the array form nothing may follow the tag.

#include "wire/server_message.hpp"

namespace vesk::wire::msg {

struct KeepaliveAck {
    static constexpr ServerKind kind = ServerKind::KeepaliveAck;
    bool operator==(const KeepaliveAck&) const = default;
};

struct NotesChanged {
    static constexpr ServerKind kind = ServerKind::NotesChanged;
    bool operator==(const NotesChanged&) const = default;
};

}  // namespace vesk::wire::msg
