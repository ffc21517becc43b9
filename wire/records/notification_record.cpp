#include "wire/records/notification_record.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(NotificationRecord, "NotificationRecord",
                   field<&NotificationRecord::id>("id"),
                   field<&NotificationRecord::created_at_ms>("created_at_ms"),
                   field<&NotificationRecord::kind>("kind"),
                   field<&NotificationRecord::session_id>("session_id", optional_defaulted),
                   field<&NotificationRecord::node_id>("node_id", optional_defaulted),
                   field<&NotificationRecord::title>("title"),
                   field<&NotificationRecord::body>("body"));

VESK_WIRE_DESCRIBE(McpServerInfo, "McpServerInfo",
                   field<&McpServerInfo::name>("name"),
                   field<&McpServerInfo::scope>("scope"),
                   field<&McpServerInfo::transport>("transport"),
                   field<&McpServerInfo::detail>("detail"));

VESK_WIRE_DEFINE(vesk::wire::NotificationRecord);
VESK_WIRE_DEFINE(vesk::wire::McpServerInfo);
