#pragma once
// project-ui-state.json: the app's own per-project data (how often and when
// each project was used, its runners, its command lines), kept beside the
// profiles file. Each command loads the whole file, changes one project's
// entry and saves it whole again; nothing stays in memory between commands.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "wire/codec.hpp"

namespace vesk::app {

struct ProjectRunnerEntry {
    std::string id;
    std::string label;
    std::string command;
    std::string cwd;
    bool custom = false;
    bool pinned = false;
    bool operator==(const ProjectRunnerEntry&) const = default;
};

struct ProjectCommandUsageEntry {
    std::string command;
    std::uint64_t count = 0;
    bool pinned = false;
    bool operator==(const ProjectCommandUsageEntry&) const = default;
};

struct ProjectUsageEntry {
    std::uint64_t count = 0;
    std::int64_t last_used_at_ms = 0;
    bool operator==(const ProjectUsageEntry&) const = default;
};

struct ProjectUiState {
    std::map<std::string, std::vector<ProjectCommandUsageEntry>> command_usage;
    std::map<std::string, ProjectUsageEntry> project_usage;
    std::map<std::string, std::vector<ProjectRunnerEntry>> runners;
    bool operator==(const ProjectUiState&) const = default;
};

// PROJECT_UI_STATE_PATH (either prefix), else beside the profiles file.
std::filesystem::path project_ui_state_path(const std::filesystem::path& profiles_file);

// Never fails: a missing file is the empty state. A file that cannot be read
// as the state is moved aside (`<name>.corrupt-<ms>`, with a warning in the
// log) so the next save does not destroy what it held.
ProjectUiState load_project_ui_state(const std::filesystem::path& path);

// Writes the whole state atomically: "failed to create {dir}",
// "failed to serialize project UI state" or "failed to write {path}".
Status save_project_ui_state(const std::filesystem::path& path, const ProjectUiState& state);

// Trimmed (Unicode white space), custom or pinned, id and command not
// empty, one per id (the later wins), ordered by id.
std::vector<ProjectRunnerEntry> normalize_project_runners(const std::vector<ProjectRunnerEntry>& entries);
// Trimmed, command not empty, one per command (counts summed, saturating;
// pinned when any is), ordered by command.
std::vector<ProjectCommandUsageEntry> normalize_command_usage(const std::vector<ProjectCommandUsageEntry>& entries);

// Text without the Unicode White_Space characters at either end.
std::string trim_white_space(const std::string& text);

}  // namespace vesk::app

VESK_WIRE_DECLARE(vesk::app::ProjectRunnerEntry);
VESK_WIRE_DECLARE(vesk::app::ProjectCommandUsageEntry);
VESK_WIRE_DECLARE(vesk::app::ProjectUsageEntry);
VESK_WIRE_DECLARE(vesk::app::ProjectUiState);
