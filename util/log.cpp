// Log files are opened close-on-exec, so no program we start holds one.
// Only this file opens files through spdlog.
#define SPDLOG_PREVENT_CHILD_FD
#include "util/log.hpp"
#include "util/log_filter.hpp"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/details/file_helper.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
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
    Filter filter;
};

State& state() {
    static State s;
    return s;
}

// Replaces the sinks of every logger made so far, so early loggers follow.
void install(std::vector<spdlog::sink_ptr> sinks, Filter filter) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (auto& sink : sinks) {
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(record_pattern, spdlog::pattern_time_type::utc));
    }
    s.sinks = std::move(sinks);
    s.filter = std::move(filter);
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) {
        logger->sinks() = s.sinks;
        logger->set_level(s.filter.level_for(logger->name()));
    });
}

void install(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum level) {
    install(std::move(sinks), Filter{level, {}});
}

// One file per UTC day, named after the day of the record being written.
class DailyUtcFile {
public:
    DailyUtcFile(std::filesystem::path dir, std::string base) : dir_(std::move(dir)), base_(std::move(base)) {}

    std::filesystem::path path_for(std::chrono::system_clock::time_point t) const {
        std::time_t secs = std::chrono::system_clock::to_time_t(t);
        std::tm day{};
        gmtime_r(&secs, &day);
        return dir_ / fmt::format("{}.{:04}-{:02}-{:02}", base_, day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
    }

    void write(std::chrono::system_clock::time_point t, const std::string& line) {
        auto path = path_for(t);
        try {
            // A file deleted under the writer (the app's log cleared) is
            // made anew, so the rest of the day can still be read.
            std::error_code ec;
            if (path != open_path_ || !std::filesystem::exists(path, ec)) {
                file_.open(path.string(), false);
                open_path_ = path;
            }
            spdlog::memory_buf_t buf;
            buf.append(line.data(), line.data() + line.size());
            file_.write(buf);
        } catch (const spdlog::spdlog_ex&) {
            open_path_.clear();  // tried again with the next line
        }
    }

    void flush() {
        if (!open_path_.empty()) file_.flush();
    }

    void close() {
        file_.close();
        open_path_.clear();
    }

    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::string base_;
    std::filesystem::path open_path_;
    spdlog::details::file_helper file_;
};

// Lines wait in a bounded queue for the one thread that writes them; a
// logging thread only formats and queues. The writer lives as long as the
// process (lines still queued at exit are lost).
class QueuedDailySink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    QueuedDailySink(std::filesystem::path dir, std::string base, std::size_t capacity)
        : shared_(std::make_shared<Shared>(std::move(dir), std::move(base), capacity)) {
        std::thread([shared = shared_] { shared->run(); }).detach();
    }

    std::filesystem::path path_for(std::chrono::system_clock::time_point t) const { return shared_->file.path_for(t); }

    // Closes the file for good if its folder lies in `root`; the lines that
    // follow are dropped, so no write makes that folder again.
    void let_go_of(const std::filesystem::path& root) {
        auto within = shared_->file.dir().lexically_normal().lexically_relative(root.lexically_normal());
        if (within.empty() || *within.begin() == "..") return;
        std::lock_guard lock(shared_->file_mutex);
        shared_->released = true;
        shared_->file.close();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::lock_guard lock(shared_->mutex);
        if (shared_->queue.size() >= shared_->capacity) return;  // full: the line is dropped
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        shared_->queue.emplace_back(msg.time, std::string(formatted.data(), formatted.size()));
        shared_->wake.notify_one();
    }

    // Waits until every queued line is in the file (the log is read back).
    void flush_() override {
        std::unique_lock lock(shared_->mutex);
        std::uint64_t target = shared_->queued_total + shared_->queue.size();
        shared_->flushed.wait(lock, [&] { return shared_->written_total >= target; });
    }

    void set_formatter_(std::unique_ptr<spdlog::formatter> f) override {
        std::lock_guard lock(shared_->mutex);
        formatter_ = std::move(f);
    }

private:
    struct Shared {
        Shared(std::filesystem::path dir, std::string base, std::size_t c)
            : file(std::move(dir), std::move(base)), capacity(c) {}

        void run() {
            std::unique_lock lock(mutex);
            for (;;) {
                wake.wait(lock, [&] { return !queue.empty(); });
                std::deque<std::pair<spdlog::log_clock::time_point, std::string>> batch;
                batch.swap(queue);
                queued_total += batch.size();
                lock.unlock();
                {
                    std::lock_guard file_lock(file_mutex);
                    if (!released) {
                        for (const auto& [time, line] : batch) file.write(time, line);
                        file.flush();
                    }
                }
                lock.lock();
                written_total += batch.size();
                flushed.notify_all();
            }
        }

        DailyUtcFile file;  // the writer thread's, under file_mutex
        std::mutex file_mutex;
        bool released = false;  // let go of: nothing more is written
        std::size_t capacity;
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable flushed;
        std::deque<std::pair<spdlog::log_clock::time_point, std::string>> queue;
        std::uint64_t queued_total = 0;   // lines taken by the writer
        std::uint64_t written_total = 0;  // lines it has written out
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace

spdlog::level::level_enum Filter::level_for(std::string_view module) const {
    spdlog::level::level_enum chosen = level;
    std::size_t best = 0;
    for (const auto& [target, target_level] : targets) {
        bool covers = module == target || (module.starts_with(target) && module.substr(target.size()).starts_with("::"));
        if (covers && target.size() >= best) {
            best = target.size();
            chosen = target_level;
        }
    }
    return chosen;
}

std::optional<Filter> parse_filter(std::string_view text) {
    Filter filter;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto directive = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (directive.empty()) continue;
        auto equals = directive.find('=');
        if (equals == std::string_view::npos) {
            auto level = parse_level(directive);
            if (!level) return std::nullopt;
            filter.level = *level;
            continue;
        }
        auto target = directive.substr(0, equals);
        auto level = parse_level(directive.substr(equals + 1));
        if (target.empty() || !level) return std::nullopt;
        filter.targets.emplace_back(std::string(target), *level);
    }
    return filter;
}

Status init_daily_file(const std::filesystem::path& dir, std::string base, Filter filter, std::size_t queue_lines) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    DailyUtcFile probe_paths(dir, base);
    auto first = probe_paths.path_for(std::chrono::system_clock::now());
    auto open_once = [&]() -> Status {
        try {
            // Opened once here so that an unwritable folder fails the start.
            spdlog::details::file_helper probe;
            probe.open(first.string(), false);
        } catch (const spdlog::spdlog_ex& e) {
            return fail(Error(e.what()).wrap(fmt::format("opening {}", first.string())));
        }
        return {};
    };
    if (!open_once()) {
        std::filesystem::create_directories(dir, ec);
        VESK_TRY_STATUS(open_once());
    }
    install({std::make_shared<QueuedDailySink>(dir, std::move(base), queue_lines)}, std::move(filter));
    spdlog::flush_every(std::chrono::seconds(1));
    return {};
}

Status init_daily_file(const std::filesystem::path& dir, std::string base, spdlog::level::level_enum level) {
    constexpr std::size_t default_queue_lines = 128'000;
    return init_daily_file(dir, std::move(base), Filter{level, {}}, default_queue_lines);
}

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
    logger->set_level(s.filter.level_for(name));
    spdlog::register_logger(logger);
    return logger;
}

void let_go(const std::filesystem::path& root) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (auto& sink : s.sinks) {
        if (auto daily = std::dynamic_pointer_cast<QueuedDailySink>(sink)) daily->let_go_of(root);
    }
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
