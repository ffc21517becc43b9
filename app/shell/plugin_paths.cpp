#include "app/shell/plugin_paths.hpp"

#include "platform/dirs.hpp"

namespace vesk::app {
namespace {

namespace fs = std::filesystem;

// The page's directory numbers that name a folder this system has.
enum class Directory {
    cache = 2, config = 3, data = 4, local_data = 5, download = 7, temp = 12, app_config = 13, app_data = 14,
    app_local_data = 15, app_cache = 16, app_log = 17, home = 21,
};

Result<fs::path> folder_of(int directory) {
    switch (static_cast<Directory>(directory)) {
        case Directory::cache: return platform::xdg_base_dir("XDG_CACHE_HOME", ".cache");
        case Directory::config: return platform::xdg_base_dir("XDG_CONFIG_HOME", ".config");
        case Directory::data:
        case Directory::local_data: return platform::xdg_base_dir("XDG_DATA_HOME", ".local/share");
        case Directory::download: return platform::download_dir();
        case Directory::temp: {
            std::error_code ec;
            auto t = fs::temp_directory_path(ec);
            if (ec) return fail(ec.message());
            return t;
        }
        // The app's own folders are the ones its core uses.
        case Directory::app_config: {
            VESK_TRY(auto c, platform::config_dir());
            return c / "app";
        }
        case Directory::app_data:
        case Directory::app_local_data: {
            VESK_TRY(auto d, platform::data_dir());
            return d / "app";
        }
        case Directory::app_cache: {
            VESK_TRY(auto c, platform::xdg_base_dir("XDG_CACHE_HOME", ".cache"));
            return c / "vesk" / "app";
        }
        case Directory::app_log: {
            VESK_TRY(auto d, platform::data_dir());
            return d / "app";
        }
        case Directory::home: return platform::home_dir();
    }
    return fail("unknown path");
}

}  // namespace

std::string normalize_path(const std::string& path) {
    if (path.empty()) return ".";
    std::string out = fs::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string join_paths(const std::vector<std::string>& parts) {
    fs::path joined;
    for (const auto& p : parts) joined /= p;
    return normalize_path(joined.string());
}

Result<std::string> path_dirname(const std::string& path) {
    fs::path p(normalize_path(path));
    if (!p.has_parent_path() || p == p.root_path()) return fail("path has no parent");
    return p.parent_path().string();
}

Result<std::string> path_extname(const std::string& path) {
    auto ext = fs::path(path).extension().string();
    if (ext.size() < 2) return fail("path has no extension");
    return ext.substr(1);
}

Result<std::string> path_basename(const std::string& path, const std::optional<std::string>& ext) {
    auto name = fs::path(normalize_path(path)).filename().string();
    if (name.empty() || name == "." || name == "..") return fail("path has no file name");
    if (ext) {
        std::string suffix = ext->starts_with('.') ? *ext : "." + *ext;
        if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    }
    return name;
}

bool path_is_absolute(const std::string& path) { return fs::path(path).is_absolute(); }

std::string resolve_paths(const std::vector<std::string>& parts) {
    std::error_code ec;
    fs::path joined = fs::current_path(ec);
    for (const auto& p : parts) joined /= p;
    return normalize_path(joined.string());
}

Result<std::string> resolve_directory(int directory, const std::optional<std::string>& path) {
    VESK_TRY(auto folder, folder_of(directory));
    if (path && !path->empty()) {
        fs::path below(*path);
        // A relative path stays inside the folder it was asked below.
        if (below.is_absolute() || normalize_path(below.string()).starts_with("..")) return fail("path must stay inside the folder");
        folder /= below;
    }
    return normalize_path(folder.string());
}

}  // namespace vesk::app
