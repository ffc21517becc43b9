#pragma once
// What a client sends when it creates a chat, attaches items, pastes files or
// changes a chat's settings.

#include <optional>
#include <string>
#include <vector>

#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct ChatAttachmentInput {
    std::optional<Uuid> node_id;
    std::optional<std::string> node_label;
    std::string path;
    ChatAttachmentKind kind{};

    bool operator==(const ChatAttachmentInput&) const = default;
};

struct ChatFileUploadInput {
    std::string name;
    Bytes data;

    bool operator==(const ChatFileUploadInput&) const = default;
};

// `permission_mode` is free text here, not the team permission enumeration.
struct ChatSettings {
    std::optional<std::string> model;
    std::optional<std::string> permission_mode;
    std::optional<std::vector<std::string>> mcp_servers;

    bool operator==(const ChatSettings&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::ChatAttachmentInput);
VESK_WIRE_DECLARE(vesk::wire::ChatFileUploadInput);
VESK_WIRE_DECLARE(vesk::wire::ChatSettings);
