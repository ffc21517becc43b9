#include "platform/dirs.hpp"

#include <cstdlib>
#include <optional>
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
    return xdg_base_dir("XDG_DOWNLOAD_DIR", "Downloads");
}

}  // namespace vesk::platform

namespace vesk::platform {

Result<std::filesystem::path> systemd_user_unit_dir() {
    VESK_TRY(auto base, xdg_base_dir("XDG_CONFIG_HOME", ".config"));
    return base / "systemd" / "user";
}

}  // namespace vesk::platform
