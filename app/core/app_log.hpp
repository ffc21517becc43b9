#pragma once
// The app's own rolling log files (vesk-app.log.YYYY-MM-DD in its log folder).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk::app {

inline constexpr std::string_view app_log_base_name = "vesk-app.log";
inline constexpr std::uint32_t default_app_log_lines = 500;

// The folder's entries whose names begin with "vesk-app.log.", oldest first.
std::vector<std::filesystem::path> list_app_log_files(const std::filesystem::path& log_dir);

// The last `lines` lines (500 when none) over the log files, oldest first.
// Files are read newest first until enough lines are in; a file that cannot
// be read (or is not UTF-8) fails the whole reading.
std::expected<std::vector<std::string>, std::string> read_app_log_tail(const std::filesystem::path& log_dir,
                                                                       std::optional<std::uint32_t> lines);

// Deletes every log file; "failed to delete " and the failures otherwise.
std::expected<void, std::string> clear_app_log_files(const std::filesystem::path& log_dir);

}  // namespace vesk::app
