#pragma once
// Identifier arguments of the daemon-facing commands: a required id fails
// with the UUID parser's message; an optional node id is none when absent,
// null or empty, and otherwise must be a UUID ("invalid node_id: ...").
#include <expected>
#include <optional>
#include <string>

#include "app/core/args.hpp"
#include "util/uuid.hpp"

namespace vesk::app {

inline std::expected<Uuid, std::string> parse_id(const std::string& text) {
    auto id = Uuid::parse(text);
    if (!id) return std::unexpected(id.error().message());
    return *id;
}

inline std::expected<std::optional<Uuid>, std::string> parse_optional_node_id(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::optional<Uuid>();
    auto id = Uuid::parse(*text);
    if (!id) return std::unexpected("invalid node_id: " + id.error().message());
    return std::optional<Uuid>(*id);
}

// The `nodeId` argument read and converted.
inline std::expected<std::optional<Uuid>, std::string> node_id_arg(const Args& args) {
    auto text = args.optional<std::string>("nodeId");
    if (!text) return std::unexpected(text.error());
    return parse_optional_node_id(*text);
}

}  // namespace vesk::app
