#include "app/core/project_ui_state.hpp"

#include <chrono>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "util/env.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "wire/engine.hpp"

using namespace vesk::wire;
using vesk::app::ProjectCommandUsageEntry;
using vesk::app::ProjectRunnerEntry;
using vesk::app::ProjectUiState;
using vesk::app::ProjectUsageEntry;

VESK_WIRE_DESCRIBE(ProjectRunnerEntry, "ProjectRunnerEntry",
                   field<&ProjectRunnerEntry::id>("id"),
                   field<&ProjectRunnerEntry::label>("label"),
                   field<&ProjectRunnerEntry::command>("command"),
                   field<&ProjectRunnerEntry::cwd>("cwd", defaulted),
                   field<&ProjectRunnerEntry::custom>("custom", defaulted),
                   field<&ProjectRunnerEntry::pinned>("pinned", defaulted));
VESK_WIRE_DEFINE(ProjectRunnerEntry);

VESK_WIRE_DESCRIBE(ProjectCommandUsageEntry, "ProjectCommandUsageEntry",
                   field<&ProjectCommandUsageEntry::command>("command"),
                   field<&ProjectCommandUsageEntry::count>("count"),
                   field<&ProjectCommandUsageEntry::pinned>("pinned", defaulted));
VESK_WIRE_DEFINE(ProjectCommandUsageEntry);

VESK_WIRE_DESCRIBE(ProjectUsageEntry, "ProjectUsageEntry",
                   field<&ProjectUsageEntry::count>("count", defaulted),
                   field<&ProjectUsageEntry::last_used_at_ms>("last_used_at_ms", defaulted));
VESK_WIRE_DEFINE(ProjectUsageEntry);

VESK_WIRE_DESCRIBE(ProjectUiState, "ProjectUiState",
                   field<&ProjectUiState::command_usage>("command_usage", defaulted),
                   field<&ProjectUiState::project_usage>("project_usage", defaulted),
                   field<&ProjectUiState::runners>("runners", defaulted));
VESK_WIRE_DEFINE(ProjectUiState);

namespace vesk::app {
namespace {

namespace fs = std::filesystem;

auto logger() { return log::get("vesk_app_lib::project_ui_state"); }

// The length of the Unicode White_Space character `text` starts with, or 0.
std::size_t white_space_at(std::string_view text) {
    if (text.empty()) return 0;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (c == 0xc2 && text.size() >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
    if (text.size() < 3) return 0;
    std::uint32_t cp = 0;
    if ((c & 0xf0) == 0xe0) cp = ((c & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
    bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
                 cp == 0x205f || cp == 0x3000;
    return space ? 3 : 0;
}

// The length of the white space `text` ends with, one character at a time.
std::size_t white_space_before(std::string_view text) {
    for (std::size_t len : {1u, 2u, 3u}) {
        if (text.size() < len) break;
        auto tail = text.substr(text.size() - len);
        if (white_space_at(tail) == len) return len;
    }
    return 0;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string trim_white_space(const std::string& text) {
    std::string_view v = text;
    while (auto n = white_space_at(v)) v.remove_prefix(n);
    while (auto n = white_space_before(v)) v.remove_suffix(n);
    return std::string(v);
}

std::vector<ProjectRunnerEntry> normalize_project_runners(const std::vector<ProjectRunnerEntry>& entries) {
    std::map<std::string, ProjectRunnerEntry> by_id;
    for (const auto& e : entries) {
        ProjectRunnerEntry t{trim_white_space(e.id), trim_white_space(e.label), trim_white_space(e.command),
                             trim_white_space(e.cwd), e.custom, e.pinned};
        if (t.id.empty() || t.command.empty() || !(t.custom || t.pinned)) continue;
        by_id.insert_or_assign(t.id, std::move(t));
    }
    std::vector<ProjectRunnerEntry> out;
    for (auto& [id, e] : by_id) out.push_back(std::move(e));
    return out;
}

std::vector<ProjectCommandUsageEntry> normalize_command_usage(const std::vector<ProjectCommandUsageEntry>& entries) {
    std::map<std::string, ProjectCommandUsageEntry> by_command;
    for (const auto& e : entries) {
        auto command = trim_white_space(e.command);
        if (command.empty()) continue;
        auto& merged = by_command[command];
        merged.command = command;
        merged.count = saturating_add(merged.count, e.count);
        merged.pinned = merged.pinned || e.pinned;
    }
    std::vector<ProjectCommandUsageEntry> out;
    for (auto& [command, e] : by_command) out.push_back(std::move(e));
    return out;
}

fs::path project_ui_state_path(const fs::path& profiles_file) {
    if (auto set = env_text(env_var_prefixed("PROJECT_UI_STATE_PATH"))) return *set;
    return profiles_file.parent_path() / "project-ui-state.json";
}

ProjectUiState load_project_ui_state(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return {};
    auto text = read_whole_file(path);
    Result<ProjectUiState> state = text ? wire::read_json<ProjectUiState>(*text) : Result<ProjectUiState>(std::unexpected(text.error()));
    if (state) return std::move(*state);
    if (!fs::is_regular_file(path, ec)) {
        logger()->warn("project UI state {} is not a file; starting empty", path.string());
        return {};
    }
    // Kept aside: the next save would otherwise replace what it held.
    fs::path aside = path;
    aside += fmt::format(".corrupt-{}", now_ms());
    fs::rename(path, aside, ec);
    logger()->warn("project UI state {} could not be read ({}); starting empty, the old file is kept as {}",
                   path.string(), state.error().message(), ec ? std::string("(not moved: ") + ec.message() + ")" : aside.string());
    return {};
}

Status save_project_ui_state(const fs::path& path, const ProjectUiState& state) {
    if (auto parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec || !fs::is_directory(parent)) return fail("failed to create " + parent.string());
    }
    std::string text = wire::to_json(state, json::Layout::pretty);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (auto ok = write_file_atomically(path, text, 0600); !ok) return fail("failed to write " + path.string());
    return {};
}

}  // namespace vesk::app
