#include "app/core/state.hpp"

#include <algorithm>

#include "platform/dirs.hpp"
#include "wire/json_value.hpp"
#include "wire/json_writer.hpp"

namespace vesk::app {

void ActiveConnection::abort_tasks() {
    reader_handle.abort();
    ping_handle.abort();
    writer_handle.abort();
    if (socket) socket->close();
}

AppState::AppState(Executor executor_, ShellHost& host_, AppPaths paths_, TokenVault vault_, ConnectionTimes times_)
    : executor(std::move(executor_)), mailbox(executor), host(host_), paths(std::move(paths_)), vault(std::move(vault_)), times(times_) {
    profiles = load_profiles(profiles_file(), vault);
}

std::filesystem::path AppState::profiles_file() const { return profiles_path(paths.config_dir); }

void AppState::save_profiles_now() const { (void)save_profiles(profiles_file(), profiles, vault); }

void AppState::clear_active_connection() {
    if (!active_connection) return;
    auto record = std::move(*active_connection);
    active_connection.reset();
    record.abort_tasks();
}

bool AppState::install_active_connection_if_current(ActiveConnection record, std::uint64_t attempt_id) {
    if (attempt != attempt_id) {
        record.abort_tasks();
        return false;
    }
    // The old record leaves the slot before its tasks are stopped, so a task
    // that ends at once never finds a half-stopped record installed.
    clear_active_connection();
    active_connection = std::move(record);
    return true;
}

Result<std::shared_ptr<WsWriter>> AppState::writer() const {
    if (!active_connection) return fail("not connected to daemon");
    return active_connection->writer;
}

TaskHandle AppState::spawn(Task<> task) {
    std::erase_if(tasks_, [](const TaskHandle& t) { return t.finished(); });
    tasks_.push_back(spawn_task(executor, std::move(task)));
    return tasks_.back();
}

void AppState::abort_all_tasks() {
    for (auto& t : tasks_) t.abort();
}

Result<std::filesystem::path> AppState::downloads_folder() const {
    if (!paths.download_dir.empty()) return paths.download_dir;
    return platform::download_dir();
}

// The payload's own keys in byte order, as the router's objects are built;
// the records inside it in their declared order, as the wire writer wrote
// them (free-form values in it stay as that writer sorted them).
void AppState::emit(Event event, const json::Value& payload) const {
    std::string text;
    json::Writer writer(text);
    if (const auto* members = payload.get<json::Object>()) {
        json::Object sorted = *members;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const json::Member& a, const json::Member& b) { return a.first < b.first; });
        json::write_value_in_order(writer, json::Value(std::move(sorted)));
    } else {
        json::write_value_in_order(writer, payload);
    }
    host.emit(std::string(event_name(event)), std::move(text));
}

}  // namespace vesk::app
