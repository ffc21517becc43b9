#include "wire/records/chat_context.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(ChatAttachmentStatus, "ChatAttachmentStatus",
                   field<&ChatAttachmentStatus::attachment>("attachment"),
                   field<&ChatAttachmentStatus::availability>("availability"),
                   field<&ChatAttachmentStatus::cached_at>("cached_at", optional_defaulted),
                   field<&ChatAttachmentStatus::file_count>("file_count", defaulted),
                   field<&ChatAttachmentStatus::message>("message", optional_defaulted));
VESK_WIRE_DEFINE(vesk::wire::ChatAttachmentStatus);

VESK_WIRE_DESCRIBE(ChatContextFileEntry, "ChatContextFileEntry",
                   field<&ChatContextFileEntry::path>("path"),
                   field<&ChatContextFileEntry::size>("size"),
                   field<&ChatContextFileEntry::cached>("cached", defaulted));
VESK_WIRE_DEFINE(vesk::wire::ChatContextFileEntry);

VESK_WIRE_DESCRIBE(ChatContextEntry, "ChatContextEntry",
                   field<&ChatContextEntry::status>("status"),
                   field<&ChatContextEntry::files>("files"),
                   field<&ChatContextEntry::truncated>("truncated", defaulted));
VESK_WIRE_DEFINE(vesk::wire::ChatContextEntry);
