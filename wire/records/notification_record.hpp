#pragma once
// A notification the daemon keeps, and an MCP server as the daemon lists it.

#include <cstdint>
#include <optional>
#include <string>

#include "wire/codec.hpp"
#include "wire/enums.hpp"

namespace vesk::wire {

// The identifiers here are free texts, not UUIDs.
struct NotificationRecord {
    std::string id;
    std::int64_t created_at_ms = 0;
    std::string kind;
    std::optional<std::string> session_id;
    std::optional<std::string> node_id;
    std::string title;
    std::string body;

    bool operator==(const NotificationRecord&) const = default;
};

struct McpServerInfo {
    std::string name;
    McpServerScope scope{};
    std::string transport;
    std::string detail;

    bool operator==(const McpServerInfo&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::NotificationRecord);
VESK_WIRE_DECLARE(vesk::wire::McpServerInfo);
