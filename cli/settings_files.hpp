#pragma once
// Reading and writing the small per-user files of this program
// ("profiles.toml", the local daemon's "config.toml").

#include <filesystem>
#include <string>

#include "util/error.hpp"

namespace vesk::cli {

// The per-user configuration folder; "could not determine config directory"
// when the platform cannot name it.
Result<std::filesystem::path> config_dir();

// The whole file as UTF-8 text; the error is the system's (or "stream did
// not contain valid UTF-8"), without context.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Replaces the file through a temporary file in the same folder and a
// rename, so a failed write leaves the old content; the file is readable by
// its owner only (mode 0600), as it may hold tokens.
Status write_private_file(const std::filesystem::path& path, const std::string& text);

// A path as text, with any part that is not valid UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace vesk::cli
