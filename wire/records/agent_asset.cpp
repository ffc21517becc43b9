// Field tables of the agent asset records.

#include "wire/records/agent_asset.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(AgentAssetRecord, "AgentAssetRecord",
                   field<&AgentAssetRecord::id>("id"),
                   field<&AgentAssetRecord::scope>("scope"),
                   field<&AgentAssetRecord::kind>("kind"),
                   field<&AgentAssetRecord::rel_path>("rel_path"),
                   field<&AgentAssetRecord::content>("content"),
                   field<&AgentAssetRecord::created_at>("created_at"),
                   field<&AgentAssetRecord::updated_at>("updated_at"));

VESK_WIRE_DESCRIBE(DiscoveredAgentAsset, "DiscoveredAgentAsset",
                   field<&DiscoveredAgentAsset::kind>("kind"),
                   field<&DiscoveredAgentAsset::provider>("provider"),
                   field<&DiscoveredAgentAsset::provider_label>("provider_label"),
                   field<&DiscoveredAgentAsset::rel_path>("rel_path"),
                   field<&DiscoveredAgentAsset::abs_path>("abs_path"),
                   field<&DiscoveredAgentAsset::content>("content", optional_defaulted),
                   field<&DiscoveredAgentAsset::binary>("binary", defaulted),
                   field<&DiscoveredAgentAsset::too_large>("too_large", defaulted));

VESK_WIRE_DESCRIBE(AgentAssetStatusItem, "AgentAssetStatusItem",
                   field<&AgentAssetStatusItem::id>("id"),
                   field<&AgentAssetStatusItem::kind>("kind"),
                   field<&AgentAssetStatusItem::rel_path>("rel_path"),
                   field<&AgentAssetStatusItem::abs_path>("abs_path"),
                   field<&AgentAssetStatusItem::state>("state"),
                   field<&AgentAssetStatusItem::current>("current", optional_defaulted));

VESK_WIRE_DESCRIBE(AgentAssetApplyResult, "AgentAssetApplyResult",
                   field<&AgentAssetApplyResult::id>("id"),
                   field<&AgentAssetApplyResult::rel_path>("rel_path"),
                   field<&AgentAssetApplyResult::abs_path>("abs_path"),
                   field<&AgentAssetApplyResult::written>("written"),
                   field<&AgentAssetApplyResult::error>("error", optional_defaulted));

VESK_WIRE_DEFINE(vesk::wire::AgentAssetRecord);
VESK_WIRE_DEFINE(vesk::wire::DiscoveredAgentAsset);
VESK_WIRE_DEFINE(vesk::wire::AgentAssetStatusItem);
VESK_WIRE_DEFINE(vesk::wire::AgentAssetApplyResult);
