#pragma once
// A file or folder attached to an agent chat, on the node that holds it.

#include <optional>
#include <string>

#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct ChatAttachment {
    Uuid id;
    std::optional<Uuid> node_id;
    std::string node_label;
    std::string path;
    ChatAttachmentKind kind{};
    Timestamp added_at;

    bool operator==(const ChatAttachment&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::ChatAttachment);
