// The desktop notification of an agent that finished or a session that
// waits, and bringing the window forward. Neither needs a daemon: both go
// to the window's host. The target is the page's own text; the host keeps
// it with the notification and hands it back, unread, on a click
// (`vesk:notification-activated`).
#include "app/core/commands.hpp"
#include "app/core/commands/blocking.hpp"
#include "app/core/state.hpp"

namespace vesk::app {
namespace {

Task<CommandAnswer> show_native_notification(AppState& state, const Args& args) {
    VESK_ARG(auto title, args.required<std::string>("title"));
    VESK_ARG(auto body, args.required<std::string>("body"));
    VESK_ARG(auto target, args.required<std::string>("target"));
    VESK_ARG(bool silent, args.required<bool>("silent"));
    NativeNotification notification{.title = std::move(title), .body = std::move(body), .target = std::move(target),
                                    .silent = silent};
    // The desktop's answer is awaited off the core thread. Named first:
    // g++ 12 destroys a temporary in an awaited call twice.
    std::function<CommandAnswer()> show = [&host = state.host, notification]() -> CommandAnswer {
        auto shown = host.show_notification(notification);
        if (!shown) return answer_error("show toast: " + shown.error().message());
        return answer_null();
    };
    auto answer = co_await run_blocking(std::move(show));
    co_return answer;
}

Task<CommandAnswer> focus_main_window(AppState& state, const Args&) {
    state.host.focus_window();
    co_return answer_null();
}

constexpr CommandRow rows[] = {
    {"show_native_notification", show_native_notification},
    {"focus_main_window", focus_main_window},
};

}  // namespace

std::span<const CommandRow> notification_commands() { return rows; }

}  // namespace vesk::app
