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

VESK_WIRE_DEFINE(vesk::wire::AgentDocTarget);
VESK_WIRE_DEFINE(vesk::wire::AgentDocRecord);
