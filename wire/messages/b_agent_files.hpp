#pragma once
// ServerMessage kinds of group B about agent documents (instruction files)
// and agent assets (skills, subagents, commands): stored lists, saves,
// deletions, what a node holds, comparisons and writes, and the two error
// kinds. Tables in wire/messages/b_agent_files.cpp.
//
// Every field is required; `node_id` is free text. A client pairs the
// discovered and status answers with its request by the scope or document.

#include <string>
#include <vector>

#include "wire/records/agent_asset.hpp"
#include "wire/records/agent_doc.hpp"
#include "wire/server_message.hpp"
#include "wire/tagged.hpp"
#include "wire/types.hpp"

namespace vesk::wire::msg {

// `agent_docs`: every stored document (`list_agent_docs`).
struct AgentDocs {
    static constexpr ServerKind kind = ServerKind::AgentDocs;
    std::vector<AgentDocRecord> docs;
    bool operator==(const AgentDocs&) const = default;
};

// `agent_doc_saved`: the document as stored by `save_agent_doc`.
struct AgentDocSaved {
    static constexpr ServerKind kind = ServerKind::AgentDocSaved;
    AgentDocRecord doc;
    bool operator==(const AgentDocSaved&) const = default;
};

// `agent_doc_deleted`: the answer to `delete_agent_doc`.
struct AgentDocDeleted {
    static constexpr ServerKind kind = ServerKind::AgentDocDeleted;
    Uuid id;
    bool operator==(const AgentDocDeleted&) const = default;
};

// `agent_doc_discovered`: the instruction files found on a node for a scope.
struct AgentDocDiscovered {
    static constexpr ServerKind kind = ServerKind::AgentDocDiscovered;
    std::string node_id;
    AgentDocScope scope;
    std::vector<DiscoveredAgentFile> files;
    bool operator==(const AgentDocDiscovered&) const = default;
};

// `agent_doc_status`: how each target of a document stands on a node.
struct AgentDocStatus {
    static constexpr ServerKind kind = ServerKind::AgentDocStatus;
    std::string node_id;
    Uuid doc_id;
    std::vector<AgentDocTargetStatus> targets;
    bool operator==(const AgentDocStatus&) const = default;
};

// `agent_doc_applied`: the outcome per target of `apply_agent_doc`.
struct AgentDocApplied {
    static constexpr ServerKind kind = ServerKind::AgentDocApplied;
    std::string node_id;
    Uuid doc_id;
    std::vector<AgentDocApplyResult> results;
    bool operator==(const AgentDocApplied&) const = default;
};

// `agent_doc_error`: an agent document request failed.
struct AgentDocError {
    static constexpr ServerKind kind = ServerKind::AgentDocError;
    std::string message;
    bool operator==(const AgentDocError&) const = default;
};

// `agent_assets`: every stored asset (`list_agent_assets`).
struct AgentAssets {
    static constexpr ServerKind kind = ServerKind::AgentAssets;
    std::vector<AgentAssetRecord> assets;
    bool operator==(const AgentAssets&) const = default;
};

// `agent_asset_saved`: the asset as stored by `save_agent_asset`.
struct AgentAssetSaved {
    static constexpr ServerKind kind = ServerKind::AgentAssetSaved;
    AgentAssetRecord asset;
    bool operator==(const AgentAssetSaved&) const = default;
};

// `agent_asset_deleted`: the answer to `delete_agent_asset`.
struct AgentAssetDeleted {
    static constexpr ServerKind kind = ServerKind::AgentAssetDeleted;
    Uuid id;
    bool operator==(const AgentAssetDeleted&) const = default;
};

// `agent_assets_discovered`: the asset files found on a node for a scope.
struct AgentAssetsDiscovered {
    static constexpr ServerKind kind = ServerKind::AgentAssetsDiscovered;
    std::string node_id;
    AgentDocScope scope;
    std::vector<DiscoveredAgentAsset> assets;
    bool operator==(const AgentAssetsDiscovered&) const = default;
};

// `agent_asset_status`: how each stored asset of a scope stands on a node.
struct AgentAssetStatus {
    static constexpr ServerKind kind = ServerKind::AgentAssetStatus;
    std::string node_id;
    AgentDocScope scope;
    std::vector<AgentAssetStatusItem> items;
    bool operator==(const AgentAssetStatus&) const = default;
};

// `agent_assets_applied`: the outcome per file of `apply_agent_assets`.
struct AgentAssetsApplied {
    static constexpr ServerKind kind = ServerKind::AgentAssetsApplied;
    std::string node_id;
    std::vector<AgentAssetApplyResult> results;
    bool operator==(const AgentAssetsApplied&) const = default;
};

// `agent_asset_error`: an agent asset request failed; it names no request.
struct AgentAssetError {
    static constexpr ServerKind kind = ServerKind::AgentAssetError;
    std::string message;
    bool operator==(const AgentAssetError&) const = default;
};

}  // namespace vesk::wire::msg
