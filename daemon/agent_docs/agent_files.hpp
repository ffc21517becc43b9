#pragma once
// Agent documents (the instruction files of coding agents: CLAUDE.md,
// AGENTS.md, ...) and agent assets (their skills, subagents and commands),
// kept in the store per scope and written out on request. A scope's folder
// is the daemon user's home (user scope) or a project's folder; every path
// is confined to it (daemon/projects/paths.hpp), a link that leads out of it is
// reported and never written through, and each write is atomic.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/store/store.hpp"
#include "util/error.hpp"
#include "wire/records/agent_asset.hpp"
#include "wire/records/agent_doc.hpp"

namespace vesk::daemon::agent_docs {

// The user scope's document has this one id; a project's has the project's.
inline constexpr std::string_view user_doc_id = "11f70d0c-0a9e-4d0c-a9e4-d0ca9e4d0ca9";
// Larger asset files are listed but not read.
inline constexpr std::size_t max_asset_bytes = 256 * 1024;
inline constexpr std::size_t max_doc_bytes = 1024 * 1024;
// A discovery lists at most this many asset files.
inline constexpr std::size_t max_discovered_assets = 2000;

struct TargetEntry {
    std::string_view key;
    std::string_view label;
    std::string_view rel_path;
};
// The instruction files the daemon knows, per scope.
const std::vector<TargetEntry>& doc_targets(const wire::AgentDocScope& scope);

struct AssetDir {
    std::string_view provider;
    std::string_view provider_label;
    wire::AgentAssetKind kind;
    std::string_view dir;
};
const std::vector<AssetDir>& asset_dirs(const wire::AgentDocScope& scope);
// The directory entry an asset path lies in (the longest match), if any.
const AssetDir* asset_dir_of(const wire::AgentDocScope& scope, std::string_view rel_path);

// Line ends as LF, trailing line breaks trimmed, one LF after non-empty text.
std::string normalised(std::string_view text);

class AgentFiles {
public:
    AgentFiles(Store& store, std::filesystem::path user_home);

    Result<std::vector<wire::AgentDocRecord>> docs();
    Result<wire::AgentDocRecord> save_doc(wire::AgentDocRecord doc);
    Result<bool> delete_doc(const Uuid& id);
    Result<std::vector<wire::DiscoveredAgentFile>> discover_docs(const wire::AgentDocScope& scope);
    Result<std::vector<wire::AgentDocTargetStatus>> doc_status(const Uuid& doc_id);
    // Writes the enabled targets (only those named, when `keys` is given).
    Result<std::vector<wire::AgentDocApplyResult>> apply_doc(const Uuid& doc_id,
                                                             const std::optional<std::vector<std::string>>& keys);

    Result<std::vector<wire::AgentAssetRecord>> assets();
    // One asset per scope and path: saving the same path again replaces it.
    Result<wire::AgentAssetRecord> save_asset(const wire::AgentDocScope& scope, wire::AgentAssetKind kind,
                                              std::string rel_path, std::string content);
    Result<bool> delete_asset(const Uuid& id);
    Result<std::vector<wire::DiscoveredAgentAsset>> discover_assets(const wire::AgentDocScope& scope);
    Result<std::vector<wire::AgentAssetStatusItem>> asset_status(const wire::AgentDocScope& scope);
    Result<std::vector<wire::AgentAssetApplyResult>> apply_assets(const std::vector<Uuid>& ids);

private:
    Result<std::filesystem::path> scope_root(const wire::AgentDocScope& scope);
    Result<std::optional<wire::AgentDocRecord>> doc(const Uuid& id);

    Store& store_;
    std::filesystem::path user_home_;
    std::mutex mutex_;  // one save, delete or apply at a time
};

}  // namespace vesk::daemon::agent_docs
