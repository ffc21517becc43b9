#include "daemon/teams/team_merge.hpp"

#include <fmt/format.h>

#include "daemon/projects/git.hpp"

namespace vesk::daemon {
namespace {

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The tree a merge of `branch` into `target` gives, or the conflicting
// paths (git's merge-tree changes nothing in the repository).
struct TrialMerge {
    std::string tree;
    std::vector<std::string> conflicts;
};

Result<TrialMerge> trial_merge(const std::filesystem::path& repo, const std::string& target, const std::string& branch) {
    VESK_TRY(auto out, git::run_any_status(repo, {"merge-tree", "--write-tree", "--name-only", "--no-messages",
                                                  "refs/heads/" + target, "refs/heads/" + branch}));
    // Status 1 is "conflicts": the tree's id, then the conflicting paths.
    if (out.exit_code != 0 && out.exit_code != 1) {
        auto message = trimmed(out.err.empty() ? out.out : out.err);
        return fail(message.empty() ? fmt::format("git merge-tree failed with exit code {}", out.exit_code) : message);
    }
    auto lines = lines_of(out.out);
    TrialMerge trial;
    if (!lines.empty()) trial.tree = lines.front();
    if (out.exit_code == 1) trial.conflicts.assign(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
    return trial;
}

Result<std::string> checked_out_branch(const std::filesystem::path& repo) {
    VESK_TRY(auto head, git::run(repo, {"symbolic-ref", "--quiet", "--short", "HEAD"}));
    return trimmed(head.out);
}

}  // namespace

Result<MergeOutcome> merge_worker_branches(const std::filesystem::path& repo, const std::optional<std::string>& target,
                                           const std::vector<MergeCandidate>& candidates, bool dry_run) {
    auto current = checked_out_branch(repo);
    MergeOutcome outcome;
    if (target && !target->empty()) {
        if (target->front() == '-') return fail(fmt::format("not a branch name: {}", *target));
        outcome.target_branch = *target;
    } else {
        if (!current) return fail(std::move(current.error()).wrap("the repository has no branch checked out"));
        outcome.target_branch = *current;
    }
    const auto& into = outcome.target_branch;
    VESK_TRY_STATUS(git::run(repo, {"rev-parse", "--verify", "--end-of-options", "refs/heads/" + into}));
    bool into_checked_out = current && *current == into;
    for (const auto& c : candidates) {
        wire::MergePreview entry{.worker_session_id = c.worker_session_id, .name = c.name, .branch = c.branch};
        auto filled = [&]() -> Status {
            if (c.branch.empty() || c.branch.front() == '-') return fail(fmt::format("not a branch name: {}", c.branch));
            VESK_TRY(auto ahead, git::run(repo, {"rev-list", "--count", "refs/heads/" + into + "..refs/heads/" + c.branch, "--"}));
            entry.ahead_commits = std::stoull(trimmed(ahead.out));
            VESK_TRY(auto changed, git::run(repo, {"diff", "--name-only", "refs/heads/" + into + "...refs/heads/" + c.branch, "--"}));
            entry.changed_files = lines_of(changed.out);
            VESK_TRY(auto trial, trial_merge(repo, into, c.branch));
            entry.conflicts = std::move(trial.conflicts);
            if (dry_run || !entry.conflicts.empty() || entry.ahead_commits == 0) return {};
            auto message = fmt::format("Merge team worker branch {}", c.branch);
            if (into_checked_out) {
                auto merged = git::run(repo, {"merge", "--no-ff", "--no-edit", "-m", message, "refs/heads/" + c.branch});
                if (!merged) {
                    (void)git::run(repo, {"merge", "--abort"});
                    return std::unexpected(merged.error());
                }
            } else {
                // The target is not checked out: the merge commit is made from
                // the trial's tree and the branch moved only if unchanged.
                VESK_TRY(auto old, git::run(repo, {"rev-parse", "--verify", "refs/heads/" + into}));
                VESK_TRY(auto commit, git::run(repo, {"commit-tree", trial.tree, "-p", "refs/heads/" + into, "-p",
                                                      "refs/heads/" + c.branch, "-m", message}));
                VESK_TRY_STATUS(git::run(repo, {"update-ref", "refs/heads/" + into, trimmed(commit.out), trimmed(old.out)}));
            }
            entry.merged = true;
            return {};
        }();
        if (!filled) entry.error = filled.error().message();
        outcome.entries.push_back(std::move(entry));
    }
    return outcome;
}

}  // namespace vesk::daemon
