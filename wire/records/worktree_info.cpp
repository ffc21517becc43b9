#include "wire/records/worktree_info.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::WorktreeInfo;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "WorktreeInfo",
                   field<&R::path>("path"),
                   field<&R::project_id>("project_id"),
                   field<&R::branch>("branch"),
                   field<&R::base_sha>("base_sha"),
                   field<&R::head_sha>("head_sha"),
                   field<&R::dirty>("dirty"),
                   field<&R::team_id>("team_id", optional_defaulted),
                   field<&R::created_at>("created_at"));

VESK_WIRE_DEFINE(vesk::wire::WorktreeInfo);
