#pragma once
// The path plugin's commands: path arithmetic on this system's paths and the
// well-known folders, numbered as the page's path library numbers them.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace vesk::app {

std::string normalize_path(const std::string& path);
std::string join_paths(const std::vector<std::string>& parts);
Result<std::string> path_dirname(const std::string& path);
Result<std::string> path_extname(const std::string& path);
Result<std::string> path_basename(const std::string& path, const std::optional<std::string>& ext);
bool path_is_absolute(const std::string& path);
// Joined onto the current folder, then normalized.
std::string resolve_paths(const std::vector<std::string>& parts);
// The folder of one of the page's directory numbers (3 config, 4 data, 7
// downloads, 12 temporary, 13 the app's config, ...), with `path` below it.
Result<std::string> resolve_directory(int directory, const std::optional<std::string>& path);

}  // namespace vesk::app
