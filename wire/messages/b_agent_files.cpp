// Tables of the agent document and agent asset kinds.

#include "wire/messages/b_agent_files.hpp"

#include "wire/engine.hpp"
#include "wire/messages/groups.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::field;

VESK_WIRE_DESCRIBE_VARIANT(m::AgentDocs, "ServerMessage", "AgentDocs", "agent_docs",
                           field<&m::AgentDocs::docs>("docs"));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentDocSaved, "ServerMessage", "AgentDocSaved", "agent_doc_saved",
                           field<&m::AgentDocSaved::doc>("doc"));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentDocDeleted, "ServerMessage", "AgentDocDeleted", "agent_doc_deleted",
                           field<&m::AgentDocDeleted::id>("id"));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentDocDiscovered, "ServerMessage", "AgentDocDiscovered", "agent_doc_discovered",
                           field<&m::AgentDocDiscovered::node_id>("node_id"),
                           field<&m::AgentDocDiscovered::scope>("scope"),
                           field<&m::AgentDocDiscovered::files>("files"));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentDocStatus, "ServerMessage", "AgentDocStatus", "agent_doc_status",
                           field<&m::AgentDocStatus::node_id>("node_id"),
                           field<&m::AgentDocStatus::doc_id>("doc_id"),
                           field<&m::AgentDocStatus::targets>("targets"));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentDocApplied, "ServerMessage", "AgentDocApplied", "agent_doc_applied",
                           field<&m::AgentDocApplied::node_id>("node_id"),
                           field<&m::AgentDocApplied::doc_id>("doc_id"),
                           field<&m::AgentDocApplied::results>("results"));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentDocError, "ServerMessage", "AgentDocError", "agent_doc_error",
                           field<&m::AgentDocError::message>("message"));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentAssets, "ServerMessage", "AgentAssets", "agent_assets",
                           field<&m::AgentAssets::assets>("assets"));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentAssetSaved, "ServerMessage", "AgentAssetSaved", "agent_asset_saved",
                           field<&m::AgentAssetSaved::asset>("asset"));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentAssetDeleted, "ServerMessage", "AgentAssetDeleted", "agent_asset_deleted",
                           field<&m::AgentAssetDeleted::id>("id"));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentAssetsDiscovered, "ServerMessage", "AgentAssetsDiscovered", "agent_assets_discovered",
                           field<&m::AgentAssetsDiscovered::node_id>("node_id"),
                           field<&m::AgentAssetsDiscovered::scope>("scope"),
                           field<&m::AgentAssetsDiscovered::assets>("assets"));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentAssetStatus, "ServerMessage", "AgentAssetStatus", "agent_asset_status",
                           field<&m::AgentAssetStatus::node_id>("node_id"),
                           field<&m::AgentAssetStatus::scope>("scope"),
                           field<&m::AgentAssetStatus::items>("items"));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentAssetsApplied, "ServerMessage", "AgentAssetsApplied", "agent_assets_applied",
                           field<&m::AgentAssetsApplied::node_id>("node_id"),
                           field<&m::AgentAssetsApplied::results>("results"));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentAssetError, "ServerMessage", "AgentAssetError", "agent_asset_error",
                           field<&m::AgentAssetError::message>("message"));

namespace vesk::wire::messages {

void add_group_b_agent_files(BodyTable<ServerKind>& t) {
    t.add<msg::AgentDocs>();
    t.add<msg::AgentDocSaved>();
    t.add<msg::AgentDocDeleted>();
    t.add<msg::AgentDocDiscovered>();
    t.add<msg::AgentDocStatus>();
    t.add<msg::AgentDocApplied>();
    t.add<msg::AgentDocError>();
    t.add<msg::AgentAssets>();
    t.add<msg::AgentAssetSaved>();
    t.add<msg::AgentAssetDeleted>();
    t.add<msg::AgentAssetsDiscovered>();
    t.add<msg::AgentAssetStatus>();
    t.add<msg::AgentAssetsApplied>();
    t.add<msg::AgentAssetError>();
}

}  // namespace vesk::wire::messages
