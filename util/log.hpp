#pragma once
// One structured logger for the whole process. Every record names the module
// it comes from ("vesk::connect", "veskd::session"): ask for a logger by that
// path with log::get(). Sinks are chosen once at start-up.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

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

// The app: records appended to `dir`/`base`.YYYY-MM-DD, one file per UTC
// day (the next file opens with the first record after midnight); old files
// stay. The folder is created.
Status init_daily_file(const std::filesystem::path& dir, std::string base, spdlog::level::level_enum level);

// The logger for one module path; created on first use with the current sinks.
std::shared_ptr<spdlog::logger> get(std::string_view module);

// The daily file writer, if its folder lies in `root`, closes its file and
// writes nothing more: `root` is about to be removed (a test's temporary
// folder) and a later line must not make it again. Other writers go on.
void let_go(const std::filesystem::path& root);

// Writes out what every logger holds (before exit, or before a file is read back).
void flush_all();

// Parses "trace", "debug", "info", "warn", "error" or "off".
Result<spdlog::level::level_enum> parse_level(std::string_view text);

}  // namespace vesk::log
