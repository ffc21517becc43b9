#pragma once
// One structured logger for the whole process. Every record names the module
// it comes from ("vesk::connect", "veskd::session"): ask for a logger by that
// path with log::get(). Sinks are chosen once at start-up.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "util/error.hpp"

namespace vesk::log {

// Command-line program: everything to standard error, so standard output
// carries only results (tables, JSON, protocol lines).
void init_stderr(spdlog::level::level_enum level);

// How a log file is kept from growing without bound: past `max_bytes` it is
// renamed (`name.1.ext`, older ones shifted up to `kept_files`) and a fresh
// one begun. Zero `max_bytes`: it grows.
struct Rotation {
    std::size_t max_bytes = 0;
    std::size_t kept_files = 0;
};

// Daemon and app: records appended to `path`; its folder is created.
Status init_file(const std::filesystem::path& path, spdlog::level::level_enum level, Rotation rotation = {});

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

// The app: records appended to `dir`/`base`.YYYY-MM-DD, one file per UTC
// day (the next file opens with the first record after midnight); old files
// stay. The folder is created. A thread of its own writes the lines from a
// queue of `queue_lines`: a logging thread never waits, and lines that find
// the queue full are dropped.
Status init_daily_file(const std::filesystem::path& dir, std::string base, Filter filter, std::size_t queue_lines);

// The logger for one module path; created on first use with the current sinks.
std::shared_ptr<spdlog::logger> get(std::string_view module);

// Writes out what every logger holds (before exit, or before a file is read back).
void flush_all();

// Parses "trace", "debug", "info", "warn", "error" or "off".
Result<spdlog::level::level_enum> parse_level(std::string_view text);

}  // namespace vesk::log
