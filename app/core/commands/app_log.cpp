// The app's own log: its last lines, clearing it, and its folder. The same
// tail answers a daemon's `app_log_request` (event_loop.cpp).
#include "app/core/app_log.hpp"
#include "app/core/commands.hpp"
#include "app/core/commands/blocking.hpp"
#include "app/core/state.hpp"

namespace vesk::app {
namespace {

Task<CommandAnswer> read_app_log(AppState& state, const Args& args) {
    VESK_ARG(auto limit, args.optional<std::uint32_t>("limit"));
    auto dir = state.paths.readable_log_dir();
    // Named first: g++ 12 destroys a temporary in an awaited call twice.
    std::function<CommandAnswer()> body = [dir, limit]() -> CommandAnswer {
        auto lines = read_app_log_tail(dir, limit);
        if (!lines) return answer_error(lines.error());
        json::Array out;
        for (auto& line : *lines) out.emplace_back(std::move(line));
        return answer_value(json::Value(std::move(out)));
    };
    auto answer = co_await run_blocking(std::move(body));
    co_return answer;
}

Task<CommandAnswer> clear_app_log(AppState& state, const Args&) {
    auto dir = state.paths.readable_log_dir();
    // Named first: g++ 12 destroys a temporary in an awaited call twice.
    std::function<CommandAnswer()> body = [dir]() -> CommandAnswer {
        auto cleared = clear_app_log_files(dir);
        if (!cleared) return answer_error(cleared.error());
        return answer_null();
    };
    auto answer = co_await run_blocking(std::move(body));
    co_return answer;
}

Task<CommandAnswer> open_log_folder(AppState& state, const Args&) {
    auto dir = state.paths.readable_log_dir();
    if (dir.empty()) co_return answer_error("could not determine data directory");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (auto opened = state.host.open_url("file://" + dir.string()); !opened) {
        co_return answer_error("failed to open folder: " + opened.error().message());
    }
    co_return answer_value(json::Value(dir.string()));
}

const CommandRow rows[] = {
    {"read_app_log", read_app_log},
    {"clear_app_log", clear_app_log},
    {"open_log_folder", open_log_folder},
};

}  // namespace

std::span<const CommandRow> app_log_commands() { return rows; }

}  // namespace vesk::app
