#pragma once
// One git worktree of a project.

#include <optional>
#include <string>

#include "wire/codec.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct WorktreeInfo {
    std::string path;
    Uuid project_id;
    std::string branch;
    std::string base_sha;
    std::string head_sha;
    bool dirty = false;
    std::optional<Uuid> team_id;
    Timestamp created_at;

    bool operator==(const WorktreeInfo&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::WorktreeInfo);
