#pragma once
// Identifier arguments of the daemon-file command groups (SSH, agent
// documents and assets): each error names the field it was read for.
#include <optional>
#include <string>
#include <vector>

#include "app/core/args.hpp"
#include "util/uuid.hpp"

namespace vesk::app {

// `nodeId`: missing, null or empty is no node; else it must be a UUID
// ("invalid node_id: " and the parser's reason).
ArgResult<std::optional<Uuid>> parse_optional_node_id(const Args& args);
// A required id text read as a UUID; a bad one gives `prefix` (e.g.
// "invalid id: ") and the parser's reason.
ArgResult<Uuid> parse_id_arg(const Args& args, std::string_view key, std::string_view prefix);
// Each text in order; the first bad one ends it with "invalid id: ".
ArgResult<std::vector<Uuid>> parse_id_list(const std::vector<std::string>& texts);

}  // namespace vesk::app
