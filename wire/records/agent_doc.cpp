// Field tables of the agent document records.

#include "wire/records/agent_doc.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(AgentDocTarget, "AgentDocTarget",
                   field<&AgentDocTarget::key>("key"),
                   field<&AgentDocTarget::rel_path>("rel_path"),
                   field<&AgentDocTarget::content>("content"),
                   field<&AgentDocTarget::enabled>("enabled"));

VESK_WIRE_DESCRIBE(AgentDocRecord, "AgentDocRecord",
                   field<&AgentDocRecord::id>("id"),
                   field<&AgentDocRecord::scope>("scope"),
                   field<&AgentDocRecord::targets>("targets"),
                   field<&AgentDocRecord::created_at>("created_at"),
                   field<&AgentDocRecord::updated_at>("updated_at"));

VESK_WIRE_DESCRIBE(AgentDocTargetStatus, "AgentDocTargetStatus",
                   field<&AgentDocTargetStatus::key>("key"),
                   field<&AgentDocTargetStatus::rel_path>("rel_path"),
                   field<&AgentDocTargetStatus::abs_path>("abs_path"),
                   field<&AgentDocTargetStatus::enabled>("enabled"),
                   field<&AgentDocTargetStatus::state>("state"),
                   field<&AgentDocTargetStatus::expected>("expected"),
                   field<&AgentDocTargetStatus::current>("current", optional_defaulted),
                   field<&AgentDocTargetStatus::symlink_target>("symlink_target", optional_defaulted),
                   field<&AgentDocTargetStatus::apply_blocked_reason>("apply_blocked_reason", optional_defaulted));

VESK_WIRE_DESCRIBE(DiscoveredAgentFile, "DiscoveredAgentFile",
                   field<&DiscoveredAgentFile::key>("key"),
                   field<&DiscoveredAgentFile::label>("label"),
                   field<&DiscoveredAgentFile::rel_path>("rel_path"),
                   field<&DiscoveredAgentFile::abs_path>("abs_path"),
                   field<&DiscoveredAgentFile::exists>("exists"),
                   field<&DiscoveredAgentFile::content>("content", optional_defaulted),
                   field<&DiscoveredAgentFile::symlink_target>("symlink_target", optional_defaulted),
                   field<&DiscoveredAgentFile::apply_blocked_reason>("apply_blocked_reason", optional_defaulted));

VESK_WIRE_DESCRIBE(AgentDocApplyResult, "AgentDocApplyResult",
                   field<&AgentDocApplyResult::key>("key"),
                   field<&AgentDocApplyResult::rel_path>("rel_path"),
                   field<&AgentDocApplyResult::abs_path>("abs_path"),
                   field<&AgentDocApplyResult::written>("written"),
                   field<&AgentDocApplyResult::error>("error", optional_defaulted));

VESK_WIRE_DEFINE(vesk::wire::AgentDocTarget);
VESK_WIRE_DEFINE(vesk::wire::AgentDocRecord);
VESK_WIRE_DEFINE(vesk::wire::AgentDocTargetStatus);
VESK_WIRE_DEFINE(vesk::wire::DiscoveredAgentFile);
VESK_WIRE_DEFINE(vesk::wire::AgentDocApplyResult);
