#pragma once
// Identifier arguments of the daemon-facing commands. The page sends ids as
// texts; a body reads every argument first and converts them after, so a
// text that is no UUID fails only once every argument has been read. Each
// failure is the UUID parser's message, behind the prefix the command's
// field names ("invalid node_id: ", "invalid id: ", ...) where it has one.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/args.hpp"
#include "util/uuid.hpp"

namespace vesk::app {

// The text as a UUID in one of its standard forms (not trimmed); else
// `prefix` and the parser's message.
inline std::expected<Uuid, std::string> parse_id(const std::string& text, std::string_view prefix = {}) {
    auto id = Uuid::parse(text);
    if (!id) return std::unexpected(std::string(prefix) + id.error().message());
    return *id;
}

// `nodeId`: absent, null or the empty text is no node; any other text must
// be a UUID ("invalid node_id: " and the parser's message).
inline std::expected<std::optional<Uuid>, std::string> parse_optional_node_id(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::optional<Uuid>();
    auto id = parse_id(*text, "invalid node_id: ");
    if (!id) return std::unexpected(std::move(id.error()));
    return std::optional<Uuid>(*id);
}

// The `nodeId` argument read and converted at once (for bodies that read it last).
inline std::expected<std::optional<Uuid>, std::string> node_id_arg(const Args& args) {
    auto text = args.optional<std::string>("nodeId");
    if (!text) return std::unexpected(text.error());
    return parse_optional_node_id(*text);
}

// Each text in order, as many UUIDs as texts (repeats kept); the first that
// does not parse ends it with `prefix` and the parser's message.
inline std::expected<std::vector<Uuid>, std::string> parse_id_list(const std::vector<std::string>& texts,
                                                                   std::string_view prefix) {
    std::vector<Uuid> out;
    out.reserve(texts.size());
    for (const auto& text : texts) {
        auto id = parse_id(text, prefix);
        if (!id) return std::unexpected(std::move(id.error()));
        out.push_back(*id);
    }
    return out;
}

// `ids` of agent_assets_apply.
inline std::expected<std::vector<Uuid>, std::string> parse_agent_asset_ids(const std::vector<std::string>& texts) {
    return parse_id_list(texts, "invalid id: ");
}
// `attachmentIds` of chat_remove_attachments.
inline std::expected<std::vector<Uuid>, std::string> parse_attachment_ids(const std::vector<std::string>& texts) {
    return parse_id_list(texts, "invalid attachment id: ");
}

}  // namespace vesk::app
