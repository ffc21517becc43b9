#pragma once
// An agent document: instruction files for coding agents that the daemon
// writes to the nodes, one target per file; and the daemon's answers about
// a document's files on one node.

#include <optional>
#include <string>
#include <vector>

#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/tagged.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct AgentDocTarget {
    std::string key;
    std::string rel_path;
    std::string content;
    bool enabled = false;

    bool operator==(const AgentDocTarget&) const = default;
};

struct AgentDocRecord {
    Uuid id;
    AgentDocScope scope;
    std::vector<AgentDocTarget> targets;
    Timestamp created_at;
    Timestamp updated_at;

    bool operator==(const AgentDocRecord&) const = default;
};

// How one target's file on a node compares with the document.
struct AgentDocTargetStatus {
    std::string key;
    std::string rel_path;
    std::string abs_path;
    bool enabled = false;
    AgentDocFileState state{};
    std::string expected;                // what applying would write
    std::optional<std::string> current;  // none when there is no file
    std::optional<std::string> symlink_target;
    std::optional<std::string> apply_blocked_reason;  // why the daemon will not write it

    bool operator==(const AgentDocTargetStatus&) const = default;
};

// One instruction file looked up on a node, for review.
struct DiscoveredAgentFile {
    std::string key;
    std::string label;
    std::string rel_path;
    std::string abs_path;
    bool exists = false;
    std::optional<std::string> content;
    std::optional<std::string> symlink_target;
    std::optional<std::string> apply_blocked_reason;

    bool operator==(const DiscoveredAgentFile&) const = default;
};

// The outcome of writing one target's file on a node.
struct AgentDocApplyResult {
    std::string key;
    std::string rel_path;
    std::string abs_path;
    bool written = false;
    std::optional<std::string> error;

    bool operator==(const AgentDocApplyResult&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::AgentDocTarget);
VESK_WIRE_DECLARE(vesk::wire::AgentDocRecord);
VESK_WIRE_DECLARE(vesk::wire::AgentDocTargetStatus);
VESK_WIRE_DECLARE(vesk::wire::DiscoveredAgentFile);
VESK_WIRE_DECLARE(vesk::wire::AgentDocApplyResult);
