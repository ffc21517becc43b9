#include "app/core/app_log.hpp"

#include <algorithm>
#include <deque>
#include <fstream>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/env.hpp"
#include "util/log.hpp"

namespace vesk::app {

std::vector<std::filesystem::path> list_app_log_files(const std::filesystem::path& log_dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    std::string prefix = std::string(app_log_base_name) + ".";
    for (const auto& entry : std::filesystem::directory_iterator(log_dir, ec)) {
        // A name that is no Unicode text is none of ours.
        auto name = entry.path().filename().string();
        if (is_valid_utf8(name) && name.starts_with(prefix)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());  // the date in the name sorts by day
    return files;
}

std::expected<std::vector<std::string>, std::string> read_app_log_tail(const std::filesystem::path& log_dir,
                                                                       std::optional<std::uint32_t> lines) {
    if (log_dir.empty()) return std::unexpected(std::string("could not determine data directory"));
    std::error_code ec;
    if (!std::filesystem::is_directory(log_dir, ec)) return std::vector<std::string>{"(no app log directory found)"};
    std::filesystem::directory_iterator probe(log_dir, ec);
    if (ec) return std::unexpected("failed to read data dir: " + ec.message());
    // Lines still queued first: after a clear, the file of today exists only
    // once the writer has taken the first line since.
    log::flush_all();
    auto files = list_app_log_files(log_dir);
    if (files.empty()) return std::vector<std::string>{"(no app log files found)"};
    std::size_t wanted = lines.value_or(default_app_log_lines);
    std::deque<std::string> tail;
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        std::ifstream in(*file, std::ios::binary);
        if (!in) return std::unexpected(fmt::format("failed to open {}: {}", file->string(), std::strerror(errno)));
        std::vector<std::string> these;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!is_valid_utf8(line)) {
                return std::unexpected(fmt::format("failed to read {}: stream did not contain valid UTF-8", file->string()));
            }
            these.push_back(std::move(line));
        }
        tail.insert(tail.begin(), std::make_move_iterator(these.begin()), std::make_move_iterator(these.end()));
        if (tail.size() >= wanted) break;
    }
    while (tail.size() > wanted) tail.pop_front();
    return std::vector<std::string>(tail.begin(), tail.end());
}

std::expected<void, std::string> clear_app_log_files(const std::filesystem::path& log_dir) {
    if (log_dir.empty()) return std::unexpected(std::string("could not determine data directory"));
    std::error_code ec;
    if (!std::filesystem::is_directory(log_dir, ec)) return {};
    std::filesystem::directory_iterator probe(log_dir, ec);
    if (ec) return std::unexpected("failed to read data dir: " + ec.message());
    std::vector<std::string> failures;
    for (const auto& file : list_app_log_files(log_dir)) {
        std::error_code removed;
        std::filesystem::remove(file, removed);
        if (removed) failures.push_back(fmt::format("{}: {}", file.string(), removed.message()));
    }
    if (failures.empty()) return {};
    return std::unexpected(fmt::format("failed to delete {}", fmt::join(failures, ", ")));
}

}  // namespace vesk::app
