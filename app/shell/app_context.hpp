#pragma once
// The app's fixed context, assembled once at start-up before the window
// event loop: who the app is, its one window, the commands granted to the
// window and the embedded front end. Read-only after it is built.
#include <array>
#include <cstdint>
#include <string_view>

#include "app/shell/assets.hpp"
#include "app/shell/grants.hpp"
#include "util/error.hpp"

namespace vesk::app {

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    bool operator==(const SemanticVersion&) const = default;
};

Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct AppIdentity {
    std::string_view product_name = "Vesk";
    std::string_view version_text = "1.14.2";
    SemanticVersion version;
    std::string_view identifier = "com.vesk.app";
    std::string_view package_name = "vesk-app";
    std::string_view description = "Vesk Desktop & Mobile App";
    std::string_view authors = "";
};

struct WindowSettings {
    std::string_view label = "main";
    std::string_view title = "Vesk";
    std::string_view entry_page = "index.html";  // opened at the origin's root
    int width = 1200, height = 800;              // logical pixels
    int min_width = 800, min_height = 600;
};

inline constexpr int window_icon_side = 32;
using WindowIcon = std::array<std::uint8_t, window_icon_side * window_icon_side * 4>;  // RGBA rows

struct AppContext {
    AppIdentity identity;
    WindowSettings window;
    const WindowIcon* icon = nullptr;
    const GrantTable* grants = nullptr;
    const AssetTable* assets = nullptr;
};

// Fails only on a broken build (the version text does not parse).
Result<AppContext> build_app_context(const AssetTable& assets);

// Builds the context on a thread of its own with an 8 MiB stack, as the
// start-up order asks, and waits for it.
Result<AppContext> build_app_context_on_thread(const AssetTable& assets);

}  // namespace vesk::app
