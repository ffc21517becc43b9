#include "app/core/app_log.hpp"

#include <algorithm>
#include <deque>
#include <fstream>

#include "util/log.hpp"

namespace vesk::app {

std::vector<std::filesystem::path> list_app_log_files(const std::filesystem::path& log_dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    std::string prefix = std::string(app_log_base_name) + ".";
    for (const auto& entry : std::filesystem::directory_iterator(log_dir, ec)) {
        if (entry.path().filename().string().starts_with(prefix)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());  // the date in the name sorts by day
    return files;
}

std::expected<std::vector<std::string>, std::string> read_app_log_tail(const std::filesystem::path& log_dir,
                                                                       std::optional<std::uint32_t> lines) {
    if (log_dir.empty()) return std::unexpected(std::string("could not determine data directory"));
    std::error_code ec;
    if (!std::filesystem::is_directory(log_dir, ec)) return std::vector<std::string>{"(no app log directory found)"};
    auto files = list_app_log_files(log_dir);
    if (files.empty()) return std::vector<std::string>{"(no app log files found)"};
    log::flush_all();
    std::size_t wanted = lines.value_or(default_app_log_lines);
    std::deque<std::string> tail;
    for (const auto& file : files) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            tail.push_back(std::move(line));
            if (tail.size() > wanted) tail.pop_front();
        }
    }
    return std::vector<std::string>(tail.begin(), tail.end());
}

}  // namespace vesk::app
