#pragma once
// The app's log: a filter with levels per module path, and the daily files
// written by a thread of their own (util/log.hpp holds the logger itself).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/common.h>

#include "util/error.hpp"

namespace vesk::log {

// Which records pass: a level for every module, and levels of their own for
// some module paths (a path covers the paths below it: "a::b" covers "a::b::c";
// the longest matching path wins).
struct Filter {
    spdlog::level::level_enum level = spdlog::level::info;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

    spdlog::level::level_enum level_for(std::string_view module) const;
};

// Directives separated by commas, each a level ("debug") or a module path and
// its level ("vesk_app_lib::ws=trace"). None when any directive does not read.
std::optional<Filter> parse_filter(std::string_view text);

// Records appended to `dir`/`base`.YYYY-MM-DD, one file per UTC day (the next
// file opens with the first record after midnight); old files stay. The
// folder is created. A thread of its own writes the lines from a queue of
// `queue_lines`: a logging thread never waits, and lines that find the queue
// full are dropped.
Status init_daily_file(const std::filesystem::path& dir, std::string base, Filter filter, std::size_t queue_lines);

}  // namespace vesk::log
