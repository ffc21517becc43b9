#pragma once
// Agent assets: the skill, subagent and command files of the agent tools,
// stored per scope, looked up on a node, compared with a node's files and
// written to it.

#include <optional>
#include <string>

#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/tagged.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

// A stored asset.
struct AgentAssetRecord {
    Uuid id;
    AgentDocScope scope;
    AgentAssetKind kind{};
    std::string rel_path;
    std::string content;
    Timestamp created_at;
    Timestamp updated_at;

    bool operator==(const AgentAssetRecord&) const = default;
};

// An asset file found on a node.
struct DiscoveredAgentAsset {
    AgentAssetKind kind{};
    std::string provider;
    std::string provider_label;
    std::string rel_path;
    std::string abs_path;
    std::optional<std::string> content;
    bool binary = false;
    bool too_large = false;

    bool operator==(const DiscoveredAgentAsset&) const = default;
};

// How one stored asset compares with the file on a node.
struct AgentAssetStatusItem {
    Uuid id;
    AgentAssetKind kind{};
    std::string rel_path;
    std::string abs_path;
    AgentDocFileState state{};
    std::optional<std::string> current;  // the file's text; none when there is no file

    bool operator==(const AgentAssetStatusItem&) const = default;
};

// The outcome of writing one stored asset to a node.
struct AgentAssetApplyResult {
    Uuid id;
    std::string rel_path;
    std::string abs_path;
    bool written = false;
    std::optional<std::string> error;

    bool operator==(const AgentAssetApplyResult&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::AgentAssetRecord);
VESK_WIRE_DECLARE(vesk::wire::DiscoveredAgentAsset);
VESK_WIRE_DECLARE(vesk::wire::AgentAssetStatusItem);
VESK_WIRE_DECLARE(vesk::wire::AgentAssetApplyResult);
