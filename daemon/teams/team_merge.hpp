#pragma once
// Merging team workers' branches into a target branch of the team's
// repository, or previewing it: per branch the commits ahead of the target,
// the files it changes and the paths that would conflict. Branches are taken
// in order, each against the target as the branches before it left it; a
// branch that would conflict is never merged, and a merge that fails anyway
// is aborted, so nothing is left half-applied.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/uuid.hpp"
#include "wire/records/merge_preview.hpp"

namespace vesk::daemon {

struct MergeCandidate {
    Uuid worker_session_id;
    std::optional<std::string> name;
    std::string branch;
};

struct MergeOutcome {
    std::string target_branch;
    std::vector<wire::MergePreview> entries;
};

// `target`: none for the branch checked out in `repo`.
Result<MergeOutcome> merge_worker_branches(const std::filesystem::path& repo, const std::optional<std::string>& target,
                                           const std::vector<MergeCandidate>& candidates, bool dry_run);

}  // namespace vesk::daemon
