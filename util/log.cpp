#include "util/log.hpp"

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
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

// One file per UTC day, named after the day of the record being written.
class DailyUtcSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    DailyUtcSink(std::filesystem::path dir, std::string base) : dir_(std::move(dir)), base_(std::move(base)) {}

    std::filesystem::path path_for(std::chrono::system_clock::time_point t) const {
        std::time_t secs = std::chrono::system_clock::to_time_t(t);
        std::tm day{};
        gmtime_r(&secs, &day);
        return dir_ / fmt::format("{}.{:04}-{:02}-{:02}", base_, day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        auto path = path_for(msg.time);
        if (path != open_path_) {
            file_.open(path.string(), false);
            open_path_ = path;
        }
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        file_.write(formatted);
    }
    void flush_() override { file_.flush(); }

private:
    std::filesystem::path dir_;
    std::string base_;
    std::filesystem::path open_path_;
    spdlog::details::file_helper file_;
};

}  // namespace

Status init_daily_file(const std::filesystem::path& dir, std::string base, spdlog::level::level_enum level) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(Error(ec.message()).wrap(fmt::format("creating {}", dir.string())));
    auto sink = std::make_shared<DailyUtcSink>(dir, std::move(base));
    auto first = sink->path_for(std::chrono::system_clock::now());
    try {
        // Opened once here so that an unwritable folder fails the start.
        spdlog::details::file_helper probe;
        probe.open(first.string(), false);
    } catch (const spdlog::spdlog_ex& e) {
        return fail(Error(e.what()).wrap(fmt::format("opening {}", first.string())));
    }
    install({sink}, level);
    spdlog::flush_every(std::chrono::seconds(1));
    return {};
}

void init_stderr(spdlog::level::level_enum level) {
    install({std::make_shared<spdlog::sinks::stderr_sink_mt>()}, level);
}

Status init_file(const std::filesystem::path& path, spdlog::level::level_enum level) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(Error(ec.message()).wrap(fmt::format("creating {}", path.parent_path().string())));
    try {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false);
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
