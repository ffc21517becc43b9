#include "app/core/events.hpp"

#include <array>

namespace vesk::app {
namespace {

constexpr auto events = std::to_array<EventRow>({
#define VESK_APP_EVENT_ROW(e, n) EventRow{Event::e, "vesk:" n},
    VESK_APP_EVENTS(VESK_APP_EVENT_ROW)
#undef VESK_APP_EVENT_ROW
});

}  // namespace

std::span<const EventRow> event_table() { return events; }

std::string_view event_name(Event e) { return events[static_cast<std::size_t>(e)].name; }

}  // namespace vesk::app
