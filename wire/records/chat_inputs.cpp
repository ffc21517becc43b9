// Field tables of the chat request records.

#include "wire/records/chat_inputs.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(ChatAttachmentInput, "ChatAttachmentInput",
                   field<&ChatAttachmentInput::node_id>("node_id", optional),
                   field<&ChatAttachmentInput::node_label>("node_label", optional),
                   field<&ChatAttachmentInput::path>("path"),
                   field<&ChatAttachmentInput::kind>("kind"));

VESK_WIRE_DESCRIBE(ChatFileUploadInput, "ChatFileUploadInput",
                   field<&ChatFileUploadInput::name>("name"),
                   field<&ChatFileUploadInput::data>("data"));

VESK_WIRE_DESCRIBE(ChatSettings, "ChatSettings",
                   field<&ChatSettings::model>("model", optional),
                   field<&ChatSettings::permission_mode>("permission_mode", optional),
                   field<&ChatSettings::mcp_servers>("mcp_servers", optional));

VESK_WIRE_DEFINE(vesk::wire::ChatAttachmentInput);
VESK_WIRE_DEFINE(vesk::wire::ChatFileUploadInput);
VESK_WIRE_DEFINE(vesk::wire::ChatSettings);
