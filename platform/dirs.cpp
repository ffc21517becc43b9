#include "platform/dirs.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform {
namespace {

constexpr const char* app_folder = "vesk";

// Relative values are invalid under the XDG rules and are ignored.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    std::filesystem::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

// One line of xdg-user-dirs' file, NAME="$HOME/path" or NAME="/path" (a
// backslash keeps the character after it); none for another form, as
// xdg-user-dirs itself reads it.
std::optional<std::filesystem::path> user_dir_line(std::string_view line, std::string_view name,
                                                   const std::filesystem::path& home) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(name) || line.substr(name.size()).rfind("=\"", 0) != 0) return std::nullopt;
    line.remove_prefix(name.size() + 2);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size() && !closed; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) value += line[++i];
        else if (line[i] == '"') closed = true;
        else value += line[i];
    }
    if (!closed) return std::nullopt;
    constexpr std::string_view home_word = "$HOME";
    if (value.starts_with(home_word) && (value.size() == home_word.size() || value[home_word.size()] == '/')) {
        auto rest = std::string_view(value).substr(home_word.size());
        while (rest.starts_with('/')) rest.remove_prefix(1);
        return rest.empty() ? home : home / rest;
    }
    if (value.starts_with('/')) return std::filesystem::path(value);
    return std::nullopt;
}

// The folder `name` names in the user-dirs file; the file's last line for it wins.
std::optional<std::filesystem::path> user_dir_in(const std::filesystem::path& file, std::string_view name,
                                                 const std::filesystem::path& home) {
    std::ifstream in(file);
    std::optional<std::filesystem::path> found;
    for (std::string line; std::getline(in, line);) {
        if (auto dir = user_dir_line(line, name, home)) found = std::move(dir);
    }
    return found;
}

}  // namespace

Result<std::filesystem::path> home_dir() {
    if (auto h = absolute_env("HOME")) return *h;
    return fail("cannot find the home directory: HOME is not set");
}

Result<std::filesystem::path> xdg_base_dir(const char* variable, std::string_view fallback_under_home) {
    if (auto p = absolute_env(variable)) return *p;
    VESK_TRY(auto h, home_dir());
    return h / fallback_under_home;
}

Result<std::filesystem::path> config_dir() {
    VESK_TRY(auto base, xdg_base_dir("XDG_CONFIG_HOME", ".config"));
    return base / app_folder;
}

Result<std::filesystem::path> data_dir() {
    VESK_TRY(auto base, xdg_base_dir("XDG_DATA_HOME", ".local/share"));
    return base / app_folder;
}

Result<std::filesystem::path> state_dir() {
    VESK_TRY(auto base, xdg_base_dir("XDG_STATE_HOME", ".local/state"));
    return base / app_folder;
}

Result<std::filesystem::path> runtime_dir() {
    if (auto p = absolute_env("XDG_RUNTIME_DIR")) return *p / app_folder;
    VESK_TRY(auto state, state_dir());
    return state / "run";
}

Result<std::filesystem::path> download_dir() {
    if (auto p = absolute_env("XDG_DOWNLOAD_DIR")) return *p;
    VESK_TRY(auto h, home_dir());
    if (auto config = xdg_base_dir("XDG_CONFIG_HOME", ".config")) {
        if (auto named = user_dir_in(*config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR", h)) return *named;
    }
    return h / "Downloads";
}

}  // namespace vesk::platform

namespace vesk::platform {

Result<std::filesystem::path> systemd_user_unit_dir() {
    VESK_TRY(auto base, xdg_base_dir("XDG_CONFIG_HOME", ".config"));
    return base / "systemd" / "user";
}

}  // namespace vesk::platform
