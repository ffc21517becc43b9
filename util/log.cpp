#include "util/log.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace vesk::log {
namespace {

constexpr const char* record_pattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v";

struct State {
    std::mutex mutex;
    std::vector<spdlog::sink_ptr> sinks;
    spdlog::level::level_enum level = spdlog::level::info;
};

State& state() {
    static State s;
    return s;
}

// Replaces the sinks of every logger made so far, so early loggers follow.
void install(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum level) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (auto& sink : sinks) {
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(record_pattern, spdlog::pattern_time_type::utc));
    }
    s.sinks = std::move(sinks);
    s.level = level;
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) {
        logger->sinks() = s.sinks;
        logger->set_level(level);
    });
}

}  // namespace

void init_stderr(spdlog::level::level_enum level) {
    install({std::make_shared<spdlog::sinks::stderr_sink_mt>()}, level);
}

Status init_file(const std::filesystem::path& path, spdlog::level::level_enum level, Rotation rotation) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(Error(ec.message()).wrap(fmt::format("creating {}", path.parent_path().string())));
    try {
        spdlog::sink_ptr sink;
        if (rotation.max_bytes > 0) {
            sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), rotation.max_bytes,
                                                                          std::max<std::size_t>(1, rotation.kept_files));
        } else {
            sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false);
        }
        install({sink}, level);
    } catch (const spdlog::spdlog_ex& e) {
        return fail(Error(e.what()).wrap(fmt::format("opening {}", path.string())));
    }
    // Records are few and an operator reads them while the process runs.
    spdlog::flush_every(std::chrono::seconds(1));
    return {};
}

std::shared_ptr<spdlog::logger> get(std::string_view module) {
    std::string name(module);
    if (auto existing = spdlog::get(name)) return existing;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, s.sinks.begin(), s.sinks.end());
    logger->set_level(s.level);
    spdlog::register_logger(logger);
    return logger;
}

void flush_all() {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
}

Result<spdlog::level::level_enum> parse_level(std::string_view text) {
    static constexpr std::pair<std::string_view, spdlog::level::level_enum> levels[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
        {"error", spdlog::level::err},   {"off", spdlog::level::off},
    };
    for (auto [name, level] : levels) {
        if (name == text) return level;
    }
    return fail(fmt::format("unknown log level \"{}\"", text));
}

}  // namespace vesk::log
