#pragma once
// An agent document: instruction files for coding agents that the daemon
// writes to the nodes, one target per file.

#include <string>
#include <vector>

#include "wire/codec.hpp"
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

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::AgentDocTarget);
VESK_WIRE_DECLARE(vesk::wire::AgentDocRecord);
