#include "daemon/agent_docs/agent_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "daemon/projects/file_ops.hpp"
#include "daemon/projects/paths.hpp"
#include "daemon/sessions/session_info.hpp"
#include "wire/codec.hpp"

namespace vesk::daemon::agent_docs {
namespace {

namespace scope_kind = wire::agent_doc_scope;
using Kind = wire::AgentAssetKind;

constexpr std::string_view doc_kind = "agent_doc";
constexpr std::string_view asset_kind = "agent_asset";
constexpr std::string_view link_leads_out = "the link leads outside the scope's folder";

wire::Timestamp now() { return to_timestamp(std::chrono::system_clock::now()); }

bool is_user(const wire::AgentDocScope& scope) { return std::holds_alternative<scope_kind::User>(scope); }

template <class T>
Result<std::vector<T>> read_records(Store& store, std::string_view kind) {
    VESK_TRY(auto bodies, store.records(kind));
    std::vector<T> out;
    for (const auto& body : bodies) {
        VESK_TRY(auto value, with_context(wire::read_json<T>(body), [&] { return fmt::format("reading a stored {}", kind); }));
        out.push_back(std::move(value));
    }
    return out;
}

// What lies at one path of a scope, and where a write would go.
struct Look {
    std::filesystem::path abs;
    bool exists = false;
    std::optional<std::string> link_target;
    std::optional<std::string> blocked;
    std::optional<std::filesystem::path> write_path;
    std::optional<std::string> content;
    bool binary = false;
    bool too_large = false;
};

void read_content(Look& look, const std::filesystem::path& file, std::size_t max_bytes) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec) return;
    if (size > max_bytes) {
        look.too_large = true;
        return;
    }
    auto place = place_of(file);
    if (!place) return;
    auto data = files::read_whole(*place, max_bytes);
    if (!data) return;
    if (data->find('\0') != std::string::npos || !files::is_utf8(*data)) {
        look.binary = true;
        return;
    }
    look.content = std::move(*data);
}

Look look_at(const std::filesystem::path& root, std::string_view rel, std::size_t max_bytes) {
    Look look;
    look.abs = root / std::filesystem::path(std::string(rel)).lexically_normal();
    auto kept = confine(root, rel, LastLink::keep);
    if (!kept) {
        // Said as what it is when the path itself is a link that leads out.
        struct stat st {};
        if (::lstat(look.abs.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            std::error_code ec;
            look.link_target = std::filesystem::read_symlink(look.abs, ec).string();
            look.blocked = std::string(link_leads_out);
            look.exists = true;
        } else {
            look.blocked = kept.error().message();
        }
        return look;
    }
    look.abs = *kept;
    struct stat st {};
    if (::lstat(kept->c_str(), &st) != 0) {
        look.write_path = *kept;  // nothing there yet: it can be made
        return look;
    }
    std::filesystem::path file = *kept;
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        look.link_target = std::filesystem::read_symlink(*kept, ec).string();
        auto followed = confine(root, rel, LastLink::follow);
        if (!followed) {
            look.blocked = std::string(link_leads_out);
            look.exists = true;
            return look;
        }
        file = *followed;
        if (::stat(file.c_str(), &st) != 0) {
            look.write_path = file;  // a link to a file not made yet
            return look;
        }
    }
    if (!S_ISREG(st.st_mode)) {
        look.blocked = "not a regular file";
        look.exists = true;
        return look;
    }
    look.exists = true;
    look.write_path = file;
    read_content(look, file, max_bytes);
    return look;
}

wire::AgentDocFileState state_of(const Look& look, std::string_view expected) {
    if (!look.exists) return wire::AgentDocFileState::Missing;
    if (look.content && normalised(*look.content) == normalised(expected)) return wire::AgentDocFileState::InSync;
    return wire::AgentDocFileState::Diverged;
}

// Writes `content` where `look` says, making missing folders inside the scope.
// Each folder and the file are reached from the scope's root without
// following a link, so one swapped in since the look cannot lead the write out.
std::optional<std::string> write_at(const std::filesystem::path& root, const Look& look, std::string_view content) {
    if (look.blocked) return look.blocked;
    if (!look.write_path) return std::string("nothing can be written there");
    std::filesystem::path rel(relative_to(root, *look.write_path));
    std::filesystem::path folder;
    for (const auto& part : rel.parent_path()) {
        folder /= part;
        auto place = confine_place(root, folder.string(), LastLink::keep);
        if (!place) return place.error().message();
        struct stat st {};
        if (::fstatat(place->dir.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (auto made = files::create_directory(*place); !made) return made.error().message();
    }
    auto place = confine_place(root, rel.string(), LastLink::keep);
    if (!place) return place.error().message();
    auto written = files::write_atomic(*place, content);
    if (!written) return written.error().message();
    return std::nullopt;
}

Status check_rel_path(std::string_view rel) {
    if (rel.empty()) return fail("a relative path is required");
    std::filesystem::path p{std::string(rel)};
    if (p.is_absolute()) return fail(fmt::format("\"{}\" is not a relative path", rel));
    for (const auto& part : p) {
        if (part == "..") return fail(fmt::format("\"{}\" leaves the scope's folder", rel));
    }
    return {};
}

}  // namespace

const std::vector<TargetEntry>& doc_targets(const wire::AgentDocScope& scope) {
    static const std::vector<TargetEntry> user{
        {"claude", "Claude Code", ".claude/CLAUDE.md"},
        {"codex", "Codex", ".codex/AGENTS.md"},
        {"gemini", "Gemini CLI", ".gemini/GEMINI.md"},
        {"opencode", "opencode", ".config/opencode/AGENTS.md"},
    };
    static const std::vector<TargetEntry> project{
        {"codex", "Codex", "AGENTS.md"},
        {"claude", "Claude Code", "CLAUDE.md"},
        {"gemini", "Gemini CLI", "GEMINI.md"},
        {"cursor", "Cursor", ".cursorrules"},
        {"copilot", "GitHub Copilot", ".github/copilot-instructions.md"},
        {"windsurf", "Windsurf", ".windsurfrules"},
        {"cline", "Cline", ".clinerules"},
        {"junie", "JetBrains Junie", ".junie/guidelines.md"},
    };
    return is_user(scope) ? user : project;
}

const std::vector<AssetDir>& asset_dirs(const wire::AgentDocScope& scope) {
    static const std::vector<AssetDir> user{
        {"claude", "Claude Code", Kind::Skill, ".claude/skills"},
        {"claude", "Claude Code", Kind::Agent, ".claude/agents"},
        {"claude", "Claude Code", Kind::Command, ".claude/commands"},
        {"codex", "Codex", Kind::Skill, ".codex/skills"},
        {"codex", "Codex", Kind::Command, ".codex/prompts"},
        {"opencode", "opencode", Kind::Skill, ".config/opencode/skills"},
        {"opencode", "opencode", Kind::Agent, ".config/opencode/agents"},
        {"opencode", "opencode", Kind::Agent, ".config/opencode/agent"},
        {"opencode", "opencode", Kind::Command, ".config/opencode/commands"},
        {"opencode", "opencode", Kind::Command, ".config/opencode/command"},
        {"cursor", "Cursor", Kind::Command, ".cursor/commands"},
        {"gemini", "Gemini CLI", Kind::Command, ".gemini/commands"},
    };
    static const std::vector<AssetDir> project{
        {"claude", "Claude Code", Kind::Skill, ".claude/skills"},
        {"claude", "Claude Code", Kind::Agent, ".claude/agents"},
        {"claude", "Claude Code", Kind::Command, ".claude/commands"},
        {"codex", "Codex", Kind::Skill, ".codex/skills"},
        {"opencode", "opencode", Kind::Skill, ".opencode/skills"},
        {"opencode", "opencode", Kind::Agent, ".opencode/agents"},
        {"opencode", "opencode", Kind::Agent, ".opencode/agent"},
        {"opencode", "opencode", Kind::Command, ".opencode/commands"},
        {"opencode", "opencode", Kind::Command, ".opencode/command"},
        {"cursor", "Cursor", Kind::Command, ".cursor/commands"},
        {"gemini", "Gemini CLI", Kind::Command, ".gemini/commands"},
        {"windsurf", "Windsurf", Kind::Command, ".windsurf/workflows"},
        {"cline", "Cline", Kind::Command, ".clinerules/workflows"},
    };
    return is_user(scope) ? user : project;
}

const AssetDir* asset_dir_of(const wire::AgentDocScope& scope, std::string_view rel_path) {
    const AssetDir* best = nullptr;
    for (const auto& d : asset_dirs(scope)) {
        bool inside = rel_path.size() > d.dir.size() && rel_path.starts_with(d.dir) && rel_path[d.dir.size()] == '/';
        if (inside && (!best || d.dir.size() > best->dir.size())) best = &d;
    }
    return best;
}

std::string normalised(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (!out.empty()) out += '\n';
    return out;
}

AgentFiles::AgentFiles(Store& store, std::filesystem::path user_home) : store_(store), user_home_(std::move(user_home)) {}

Result<std::filesystem::path> AgentFiles::scope_root(const wire::AgentDocScope& scope) {
    if (is_user(scope)) return user_home_;
    const auto& id = std::get<scope_kind::Project>(scope).project_id;
    VESK_TRY(auto project, store_.project(id));
    if (!project) return fail(fmt::format("unknown project {}", id.to_string()));
    return std::filesystem::path(project->working_dir);
}

Result<std::vector<wire::AgentDocRecord>> AgentFiles::docs() { return read_records<wire::AgentDocRecord>(store_, doc_kind); }

Result<std::optional<wire::AgentDocRecord>> AgentFiles::doc(const Uuid& id) {
    VESK_TRY(auto body, store_.record(doc_kind, id.to_string()));
    if (!body) return std::optional<wire::AgentDocRecord>();
    VESK_TRY(auto d, wire::read_json<wire::AgentDocRecord>(*body));
    return std::optional<wire::AgentDocRecord>(std::move(d));
}

Result<wire::AgentDocRecord> AgentFiles::save_doc(wire::AgentDocRecord d) {
    std::lock_guard lock(mutex_);
    // One document per scope, named by it.
    auto scope_id = is_user(d.scope) ? std::string(user_doc_id)
                                     : std::get<scope_kind::Project>(d.scope).project_id.to_string();
    if (d.id.to_string() != scope_id) return fail(fmt::format("the document of this scope has the id {}", scope_id));
    VESK_TRY([[maybe_unused]] auto root, scope_root(d.scope));
    const auto& table = doc_targets(d.scope);
    std::vector<std::string> seen;
    for (auto& t : d.targets) {
        auto entry = std::find_if(table.begin(), table.end(), [&](const TargetEntry& e) { return e.key == t.key; });
        if (entry == table.end()) return fail(fmt::format("unknown instruction file \"{}\" for this scope", t.key));
        if (std::find(seen.begin(), seen.end(), t.key) != seen.end()) {
            return fail(fmt::format("the instruction file \"{}\" is given twice", t.key));
        }
        if (t.content.size() > max_doc_bytes) return fail(fmt::format("the content of \"{}\" is too large", t.key));
        seen.push_back(t.key);
        t.rel_path = std::string(entry->rel_path);
    }
    VESK_TRY(auto existing, doc(d.id));
    if (existing) d.created_at = existing->created_at;
    d.updated_at = now();
    VESK_TRY_STATUS(store_.put_record(doc_kind, d.id.to_string(), wire::to_json(d)));
    return d;
}

Result<bool> AgentFiles::delete_doc(const Uuid& id) {
    std::lock_guard lock(mutex_);
    return store_.delete_record(doc_kind, id.to_string());
}

Result<std::vector<wire::DiscoveredAgentFile>> AgentFiles::discover_docs(const wire::AgentDocScope& scope) {
    VESK_TRY(auto root, scope_root(scope));
    std::vector<wire::DiscoveredAgentFile> out;
    for (const auto& entry : doc_targets(scope)) {
        auto look = look_at(root, entry.rel_path, max_doc_bytes);
        out.push_back({.key = std::string(entry.key),
                       .label = std::string(entry.label),
                       .rel_path = std::string(entry.rel_path),
                       .abs_path = look.abs.string(),
                       .exists = look.exists,
                       .content = look.content,
                       .symlink_target = look.link_target,
                       .apply_blocked_reason = look.blocked});
    }
    return out;
}

Result<std::vector<wire::AgentDocTargetStatus>> AgentFiles::doc_status(const Uuid& doc_id) {
    VESK_TRY(auto d, doc(doc_id));
    if (!d) return fail(fmt::format("no saved agent document {}", doc_id.to_string()));
    VESK_TRY(auto root, scope_root(d->scope));
    std::vector<wire::AgentDocTargetStatus> out;
    for (const auto& t : d->targets) {
        auto look = look_at(root, t.rel_path, max_doc_bytes);
        out.push_back({.key = t.key,
                       .rel_path = t.rel_path,
                       .abs_path = look.abs.string(),
                       .enabled = t.enabled,
                       .state = state_of(look, t.content),
                       .expected = t.content,
                       .current = look.content,
                       .symlink_target = look.link_target,
                       .apply_blocked_reason = look.blocked});
    }
    return out;
}

Result<std::vector<wire::AgentDocApplyResult>> AgentFiles::apply_doc(const Uuid& doc_id,
                                                                     const std::optional<std::vector<std::string>>& keys) {
    std::lock_guard lock(mutex_);
    VESK_TRY(auto d, doc(doc_id));
    if (!d) return fail(fmt::format("no saved agent document {}", doc_id.to_string()));
    VESK_TRY(auto root, scope_root(d->scope));
    std::vector<wire::AgentDocApplyResult> out;
    auto wanted = [&](const std::string& key) {
        return !keys || std::find(keys->begin(), keys->end(), key) != keys->end();
    };
    for (const auto& t : d->targets) {
        if (!t.enabled || !wanted(t.key)) continue;
        auto look = look_at(root, t.rel_path, max_doc_bytes);
        auto error = write_at(root, look, t.content);
        out.push_back({.key = t.key, .rel_path = t.rel_path, .abs_path = look.abs.string(), .written = !error, .error = error});
    }
    if (keys) {
        for (const auto& key : *keys) {
            bool found = std::any_of(d->targets.begin(), d->targets.end(),
                                     [&](const wire::AgentDocTarget& t) { return t.enabled && t.key == key; });
            if (!found) out.push_back({.key = key, .error = fmt::format("\"{}\" is not an enabled file of this document", key)});
        }
    }
    return out;
}

Result<std::vector<wire::AgentAssetRecord>> AgentFiles::assets() {
    return read_records<wire::AgentAssetRecord>(store_, asset_kind);
}

Result<wire::AgentAssetRecord> AgentFiles::save_asset(const wire::AgentDocScope& scope, wire::AgentAssetKind kind,
                                                      std::string rel_path, std::string content) {
    std::lock_guard lock(mutex_);
    VESK_TRY_STATUS(check_rel_path(rel_path));
    rel_path = std::filesystem::path(rel_path).lexically_normal().generic_string();
    if (!asset_dir_of(scope, rel_path)) {
        return fail(fmt::format("\"{}\" is not in a skill, subagent or command folder of this scope", rel_path));
    }
    if (content.size() > max_asset_bytes) return fail(fmt::format("\"{}\" is too large to keep", rel_path));
    VESK_TRY([[maybe_unused]] auto root, scope_root(scope));
    VESK_TRY(auto all, assets());
    wire::AgentAssetRecord record{.id = Uuid::random_v4(), .scope = scope, .created_at = now()};
    for (const auto& a : all) {
        if (a.scope == scope && a.rel_path == rel_path) {
            record.id = a.id;
            record.created_at = a.created_at;
        }
    }
    record.kind = kind;
    record.rel_path = std::move(rel_path);
    record.content = std::move(content);
    record.updated_at = now();
    VESK_TRY_STATUS(store_.put_record(asset_kind, record.id.to_string(), wire::to_json(record)));
    return record;
}

Result<bool> AgentFiles::delete_asset(const Uuid& id) {
    std::lock_guard lock(mutex_);
    return store_.delete_record(asset_kind, id.to_string());
}

Result<std::vector<wire::DiscoveredAgentAsset>> AgentFiles::discover_assets(const wire::AgentDocScope& scope) {
    VESK_TRY(auto root, scope_root(scope));
    std::vector<wire::DiscoveredAgentAsset> out;
    for (const auto& d : asset_dirs(scope)) {
        auto dir = confine(root, d.dir, LastLink::follow);
        std::error_code ec;
        if (!dir || !std::filesystem::is_directory(*dir, ec)) continue;
        // Links are not followed down: they could lead out of the scope.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 *dir, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (out.size() >= max_discovered_assets) return out;
            if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
            auto rel = d.dir.empty() ? std::string() : fmt::format("{}/{}", d.dir, it->path().lexically_relative(*dir).generic_string());
            // A path inside a deeper listed folder belongs to that one.
            if (asset_dir_of(scope, rel) != &d) continue;
            Look look;
            read_content(look, it->path(), max_asset_bytes);
            out.push_back({.kind = d.kind,
                           .provider = std::string(d.provider),
                           .provider_label = std::string(d.provider_label),
                           .rel_path = rel,
                           .abs_path = it->path().string(),
                           .content = std::move(look.content),
                           .binary = look.binary,
                           .too_large = look.too_large});
        }
    }
    return out;
}

Result<std::vector<wire::AgentAssetStatusItem>> AgentFiles::asset_status(const wire::AgentDocScope& scope) {
    VESK_TRY(auto root, scope_root(scope));
    VESK_TRY(auto all, assets());
    std::vector<wire::AgentAssetStatusItem> out;
    for (const auto& a : all) {
        if (a.scope != scope) continue;
        auto look = look_at(root, a.rel_path, max_asset_bytes);
        out.push_back({.id = a.id,
                       .kind = a.kind,
                       .rel_path = a.rel_path,
                       .abs_path = look.abs.string(),
                       .state = state_of(look, a.content),
                       .current = look.content});
    }
    return out;
}

Result<std::vector<wire::AgentAssetApplyResult>> AgentFiles::apply_assets(const std::vector<Uuid>& ids) {
    std::lock_guard lock(mutex_);
    VESK_TRY(auto all, assets());
    std::vector<wire::AgentAssetApplyResult> out;
    for (const auto& id : ids) {
        auto a = std::find_if(all.begin(), all.end(), [&](const wire::AgentAssetRecord& r) { return r.id == id; });
        if (a == all.end()) {
            out.push_back({.id = id, .error = fmt::format("no saved agent asset {}", id.to_string())});
            continue;
        }
        auto root = scope_root(a->scope);
        if (!root) {
            out.push_back({.id = id, .rel_path = a->rel_path, .error = root.error().message()});
            continue;
        }
        auto look = look_at(*root, a->rel_path, max_asset_bytes);
        auto error = write_at(*root, look, a->content);
        out.push_back({.id = id, .rel_path = a->rel_path, .abs_path = look.abs.string(), .written = !error, .error = error});
    }
    return out;
}

}  // namespace vesk::daemon::agent_docs
