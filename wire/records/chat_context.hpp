#pragma once
// What a chat's context listing shows: each attachment with whether it can be
// read now, and the files that belong to it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/records/chat_attachment.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct ChatAttachmentStatus {
    ChatAttachment attachment;
    ChatAttachmentAvailability availability{};
    std::optional<Timestamp> cached_at;  // time of the cached copy
    std::uint32_t file_count = 0;
    std::optional<std::string> message;
    bool operator==(const ChatAttachmentStatus&) const = default;
};

struct ChatContextFileEntry {
    std::string path;
    std::uint64_t size = 0;
    bool cached = false;
    bool operator==(const ChatContextFileEntry&) const = default;
};

struct ChatContextEntry {
    ChatAttachmentStatus status;
    std::vector<ChatContextFileEntry> files;
    bool truncated = false;  // the daemon cut the file list short
    bool operator==(const ChatContextEntry&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::ChatAttachmentStatus);
VESK_WIRE_DECLARE(vesk::wire::ChatContextFileEntry);
VESK_WIRE_DECLARE(vesk::wire::ChatContextEntry);
