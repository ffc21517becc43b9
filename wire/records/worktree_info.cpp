#include "wire/records/worktree_info.hpp"

#include "wire/engine.hpp"

namespace vesk::wire {

template <>
struct Describe<WorktreeInfo> {
    using R = WorktreeInfo;
    static constexpr std::string_view name = "WorktreeInfo";
    static constexpr auto fields = std::tuple{
        field<&R::path>("path"),
        field<&R::project_id>("project_id"),
        field<&R::branch>("branch"),
        field<&R::base_sha>("base_sha"),
        field<&R::head_sha>("head_sha"),
        field<&R::dirty>("dirty"),
        field<&R::team_id>("team_id", optional_defaulted),
        field<&R::created_at>("created_at"),
    };
};

}  // namespace vesk::wire

VESK_WIRE_DEFINE(vesk::wire::WorktreeInfo);
