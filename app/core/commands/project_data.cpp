// The project data commands: usage, runners and command usage of each
// project, kept in project-ui-state.json on this machine (no daemon). Each
// loads the file, changes one project's entry and saves it whole; the
// project key is the parsed projectId in its canonical text.
#include <limits>

#include "app/core/commands.hpp"
#include "app/core/commands/ids.hpp"
#include "app/core/project_ui_state.hpp"
#include "app/core/state.hpp"
#include "wire/engine.hpp"

namespace vesk::app {

namespace {

std::filesystem::path state_file(const AppState& state) { return project_ui_state_path(state.profiles_file()); }

template <class T>
CommandAnswer compact(const T& value) {
    std::string out;
    json::Writer w(out);
    wire::engine::write_member(w, value, 0);
    return out;
}

// The key of a project's entries: its id in the one spelling.
std::expected<std::string, std::string> project_key(const std::string& text) {
    auto id = parse_id(text);
    if (!id) return std::unexpected(id.error());
    return id->to_string();
}

CommandAnswer saved(const Status& status) {
    if (!status) return answer_error(status.error().message());
    return answer_null();
}

Task<CommandAnswer> load_project_usage(AppState& state, const Args&) {
    co_return compact(load_project_ui_state(state_file(state)).project_usage);
}

Task<CommandAnswer> record_project_usage(AppState& state, const Args& args) {
    VESK_ARG(auto project_text, args.required<std::string>("projectId"));
    VESK_CHECK(std::string key, project_key(project_text));
    auto now = static_cast<std::int64_t>(wall_clock_ms());
    auto path = state_file(state);
    auto ui = load_project_ui_state(path);
    auto& entry = ui.project_usage[key];
    if (entry.count < std::numeric_limits<std::uint64_t>::max()) ++entry.count;
    entry.last_used_at_ms = now;
    auto result = entry;
    if (auto ok = save_project_ui_state(path, ui); !ok) co_return answer_error(ok.error().message());
    co_return compact(result);
}

Task<CommandAnswer> forget_project_usage(AppState& state, const Args& args) {
    VESK_ARG(auto project_text, args.required<std::string>("projectId"));
    VESK_CHECK(std::string key, project_key(project_text));
    auto path = state_file(state);
    auto ui = load_project_ui_state(path);
    if (ui.project_usage.erase(key) == 0) co_return answer_null();
    co_return saved(save_project_ui_state(path, ui));
}

Task<CommandAnswer> load_project_runners(AppState& state, const Args& args) {
    VESK_ARG(auto project_text, args.required<std::string>("projectId"));
    VESK_CHECK(std::string key, project_key(project_text));
    auto ui = load_project_ui_state(state_file(state));
    auto it = ui.runners.find(key);
    co_return compact(normalize_project_runners(it == ui.runners.end() ? std::vector<ProjectRunnerEntry>{} : it->second));
}

Task<CommandAnswer> load_project_command_usage(AppState& state, const Args& args) {
    VESK_ARG(auto project_text, args.required<std::string>("projectId"));
    VESK_CHECK(std::string key, project_key(project_text));
    auto ui = load_project_ui_state(state_file(state));
    auto it = ui.command_usage.find(key);
    co_return compact(
        normalize_command_usage(it == ui.command_usage.end() ? std::vector<ProjectCommandUsageEntry>{} : it->second));
}

// Stores the normalised list under the key, or removes the key when the
// list is empty; saves either way.
template <class Entry, auto Map, auto Normalise>
Task<CommandAnswer> save_list(AppState& state, const Args& args) {
    VESK_ARG(auto project_text, args.required<std::string>("projectId"));
    VESK_ARG(auto entries, args.required<std::vector<Entry>>("entries"));
    VESK_CHECK(std::string key, project_key(project_text));
    auto path = state_file(state);
    auto ui = load_project_ui_state(path);
    auto list = Normalise(entries);
    if (list.empty()) {
        (ui.*Map).erase(key);
    } else {
        (ui.*Map)[key] = std::move(list);
    }
    co_return saved(save_project_ui_state(path, ui));
}

constexpr CommandRow rows[] = {
    {"load_project_usage", load_project_usage},
    {"record_project_usage", record_project_usage},
    {"forget_project_usage", forget_project_usage},
    {"load_project_runners", load_project_runners},
    {"save_project_runners", save_list<ProjectRunnerEntry, &ProjectUiState::runners, normalize_project_runners>},
    {"load_project_command_usage", load_project_command_usage},
    {"save_project_command_usage",
     save_list<ProjectCommandUsageEntry, &ProjectUiState::command_usage, normalize_command_usage>},
};

}  // namespace

std::span<const CommandRow> project_data_commands() { return rows; }

}  // namespace vesk::app
