#pragma once
// Records what one module logger writes, as "level: message" lines.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "util/log.hpp"

namespace vesk::connect::testing {

class LogCapture {
public:
    explicit LogCapture(const std::string& module) : logger_(log::get(module)), old_level_(logger_->level()) {
        sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%l: %v"));
        logger_->sinks().push_back(sink_);
        logger_->set_level(spdlog::level::debug);
    }
    ~LogCapture() {
        auto& sinks = logger_->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        logger_->set_level(old_level_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        auto out = sink_->last_formatted();
        for (auto& line : out) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        }
        return out;
    }
    std::vector<std::string> lines_at(const std::string& level) const {
        std::vector<std::string> out;
        for (auto& line : lines()) {
            if (line.rfind(level + ": ", 0) == 0) out.push_back(line);
        }
        return out;
    }
    void clear() {
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(capacity);
        sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%l: %v"));
        auto& sinks = logger_->sinks();
        sinks.pop_back();
        sinks.push_back(sink_);
    }

private:
    static constexpr std::size_t capacity = 256;
    std::shared_ptr<spdlog::logger> logger_;
    spdlog::level::level_enum old_level_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(capacity);
};

}  // namespace vesk::connect::testing
