#include "app/core/events_ts.hpp"

#include <fmt/format.h>

#include "app/core/events.hpp"

namespace vesk::app {
namespace {

// "session-created" -> "SessionCreated"
std::string pascal_case(std::string_view kebab) {
    std::string out;
    bool upper = true;
    for (char c : kebab) {
        if (c == '-') {
            upper = true;
            continue;
        }
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}

}  // namespace

std::string events_typescript() {
    std::string out =
        "// Generated from app/core/events.hpp by vesk_app_events_ts; do not edit.\n"
        "// Regenerate: cmake --build build --target app_events_ts\n"
        "\n"
        "export const VeskEvent = {\n";
    for (const auto& row : event_table()) {
        out += fmt::format("  {}: \"{}\",\n", pascal_case(row.name.substr(5)), row.name);
    }
    out +=
        "} as const;\n"
        "\n"
        "export type VeskEventName = (typeof VeskEvent)[keyof typeof VeskEvent];\n"
        "\n"
        "export const VESK_EVENT_NAMES: readonly VeskEventName[] = Object.values(VeskEvent);\n";
    return out;
}

}  // namespace vesk::app
