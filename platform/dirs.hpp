#pragma once
// The per-user folders. Every place that would use a Windows known folder
// calls one of these, so the whole system agrees on where files live.
// On Linux they follow the XDG base-directory rules.

#include <filesystem>
#include <string_view>

#include "util/error.hpp"

namespace vesk::platform {

// $HOME, when it is set to an absolute path.
Result<std::filesystem::path> home_dir();

// An XDG base folder: `variable` when it holds an absolute path, else
// `fallback_under_home` below the home folder ("XDG_CACHE_HOME", ".cache").
Result<std::filesystem::path> xdg_base_dir(const char* variable, std::string_view fallback_under_home);

// $XDG_CONFIG_HOME/vesk (default ~/.config/vesk): profiles.toml, config.toml.
Result<std::filesystem::path> config_dir();
// $XDG_DATA_HOME/vesk (default ~/.local/share/vesk): data the programs keep.
Result<std::filesystem::path> data_dir();
// $XDG_STATE_HOME/vesk (default ~/.local/state/vesk): logs.
Result<std::filesystem::path> state_dir();
// $XDG_RUNTIME_DIR/vesk (default: state_dir()/run): sockets and pid files.
Result<std::filesystem::path> runtime_dir();
// Where a user expects downloads: $XDG_DOWNLOAD_DIR, else the one that
// $XDG_CONFIG_HOME/user-dirs.dirs names (xdg-user-dirs), else ~/Downloads.
Result<std::filesystem::path> download_dir();

}  // namespace vesk::platform

namespace vesk::platform {

// $XDG_CONFIG_HOME/systemd/user (default ~/.config/systemd/user): the user's
// own systemd units.
Result<std::filesystem::path> systemd_user_unit_dir();

}  // namespace vesk::platform
