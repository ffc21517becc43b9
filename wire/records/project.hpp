#pragma once
// A project: a working directory the cluster keeps track of, with the
// defaults for the sessions opened in it.

#include <optional>
#include <string>
#include <unordered_map>

#include "wire/codec.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct Project {
    Uuid id;
    std::string name;
    std::optional<std::string> description;
    std::string working_dir;
    Timestamp created_at;
    std::optional<Timestamp> last_active;
    Timestamp updated_at;  // absent: 1970-01-01T00:00:00Z
    std::optional<Uuid> node_id;  // absent: not pinned to a node
    // User per node id, or "*" for every node.
    std::unordered_map<std::string, std::string> run_as_users;
    std::optional<std::string> default_shell;  // absent: the node's default

    bool operator==(const Project&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::Project);
