#include "daemon/tasks/cron.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace vesk::daemon {
namespace {

// How far ahead a schedule is searched (a 29 February on a Monday recurs
// within 28 years).
constexpr int years_searched = 30;

constexpr std::array<std::string_view, 12> month_names{"jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> day_names{"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

struct FieldSpec {
    const char* name;
    int low, high;
    const std::string_view* names;  // names for low, low + 1, ...
    std::size_t name_count;
};

Result<int> value_of(std::string_view text, const FieldSpec& shape) {
    for (std::size_t i = 0; i < shape.name_count; ++i) {
        if (text.size() == 3 && std::equal(text.begin(), text.end(), shape.names[i].begin(),
                                           [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
            return shape.low + static_cast<int>(i);
        }
    }
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return fail(fmt::format("`{}` is not a value of the {} field", text, shape.name));
    }
    if (v < shape.low || v > shape.high) {
        return fail(fmt::format("{} is outside the {} field ({}-{})", v, shape.name, shape.low, shape.high));
    }
    return v;
}

// The values a field allows; `any` is set when the field is a bare `*`.
Result<std::vector<int>> parse_field(std::string_view text, const FieldSpec& shape, bool& any) {
    any = text == "*";
    std::vector<int> out;
    while (true) {
        auto comma = text.find(',');
        auto item = text.substr(0, comma);
        int step = 1;
        if (auto slash = item.find('/'); slash != std::string_view::npos) {
            auto s = item.substr(slash + 1);
            auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), step);
            if (ec != std::errc() || end != s.data() + s.size() || step < 1) {
                return fail(fmt::format("`{}` is not a step of the {} field", s, shape.name));
            }
            item = item.substr(0, slash);
        }
        int from = shape.low, to = shape.high;
        if (item.empty()) return fail(fmt::format("an empty item in the {} field", shape.name));
        if (item != "*") {
            auto dash = item.find('-');
            VESK_TRY(from, value_of(item.substr(0, dash), shape));
            to = from;
            if (dash != std::string_view::npos) {
                VESK_TRY(to, value_of(item.substr(dash + 1), shape));
            } else if (step > 1) {
                to = shape.high;  // "5/15" runs from 5 on
            }
            if (to < from) return fail(fmt::format("the range {}-{} of the {} field runs backwards", from, to, shape.name));
        }
        for (int v = from; v <= to; v += step) out.push_back(v);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

// Wall-clock fields compared in order.
bool same_wall(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min;
}

long wall_key(const std::tm& t) {
    return ((((t.tm_year * 12L + t.tm_mon) * 31 + t.tm_mday) * 24 + t.tm_hour) * 60) + t.tm_min;
}

// The instants at which the local clock shows `wall` (none, one or two).
std::vector<std::time_t> instants_of(const std::tm& wall) {
    std::vector<std::time_t> out;
    for (int dst : {1, 0}) {
        std::tm t = wall;
        t.tm_isdst = dst;
        t.tm_sec = 0;
        std::time_t at = std::mktime(&t);
        std::tm back{};
        localtime_r(&at, &back);
        if (same_wall(back, wall) && (out.empty() || out.front() != at)) out.push_back(at);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A UTC wall time has exactly one instant.
std::vector<std::time_t> utc_instant_of(const std::tm& wall) {
    std::tm t = wall;
    t.tm_sec = 0;
    return {timegm(&t)};
}

// A wall-clock time inside a skipped interval: the instant the clock jumps
// over it.
std::time_t jump_over(const std::tm& wall) {
    std::tm t = wall;
    t.tm_isdst = 0;
    std::time_t guess = std::mktime(&t);
    constexpr int longest_jump_minutes = 180;
    for (std::time_t at = guess - longest_jump_minutes * 60; at <= guess + longest_jump_minutes * 60; at += 60) {
        std::tm local{};
        localtime_r(&at, &local);
        if (wall_key(local) > wall_key(wall)) return at - at % 60;
    }
    return guess;
}

}  // namespace

Result<CronSchedule> CronSchedule::parse(std::string_view text) {
    std::vector<std::string_view> fields;
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        auto start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) fields.push_back(text.substr(start, i - start));
    }
    if (fields.size() < 5 || fields.size() > 7) {
        return fail(fmt::format(
            "a cron schedule has five fields (minute hour day month weekday), or six and seven with a leading second "
            "and a trailing year, not {}",
            fields.size()));
    }
    const FieldSpec shapes[] = {
        {"second", 0, 59, nullptr, 0},
        {"minute", 0, 59, nullptr, 0},
        {"hour", 0, 23, nullptr, 0},
        {"day-of-month", 1, 31, nullptr, 0},
        {"month", 1, 12, month_names.data(), month_names.size()},
        {"day-of-week", 0, 7, day_names.data(), day_names.size()},
        {"year", first_year, first_year_out - 1, nullptr, 0},
    };
    CronSchedule out;
    bool any = false;
    // Five fields start at the minute; six and seven start at the second.
    std::size_t at = 0;
    const FieldSpec* shape = fields.size() == 5 ? shapes + 1 : shapes;
    if (fields.size() > 5) {
        VESK_TRY(auto seconds, parse_field(fields[at++], *shape++, any));
        out.seconds_.reset();
        for (int v : seconds) out.seconds_.set(v);
    }
    VESK_TRY(auto minutes, parse_field(fields[at++], *shape++, any));
    VESK_TRY(auto hours, parse_field(fields[at++], *shape++, any));
    VESK_TRY(auto days, parse_field(fields[at++], *shape++, out.any_day_));
    VESK_TRY(auto months, parse_field(fields[at++], *shape++, any));
    // The page's form counts the days of the week from 1 = Sunday to 7.
    const FieldSpec page_weekday{"day-of-week", 1, 7, day_names.data(), day_names.size()};
    const bool long_form = fields.size() > 5;
    out.utc_ = long_form;
    VESK_TRY(auto weekdays, parse_field(fields[at++], long_form ? page_weekday : *shape, out.any_weekday_));
    ++shape;
    if (long_form)
        for (int& v : weekdays) v -= 1;
    if (fields.size() == 7) {
        bool any_year = false;
        VESK_TRY(auto years, parse_field(fields[at], *shape, any_year));
        if (!any_year)
            for (int v : years) out.years_.set(v - first_year);
    }
    for (int v : minutes) out.minutes_.set(v);
    for (int v : hours) out.hours_.set(v);
    for (int v : days) out.days_.set(v);
    for (int v : months) out.months_.set(v);
    for (int v : weekdays) out.weekdays_.set(v % 7);
    return out;
}

bool CronSchedule::day_matches(int mday, int wday) const {
    bool d = days_.test(mday), w = weekdays_.test(wday);
    if (!any_day_ && !any_weekday_) return d || w;
    return d && w;
}

std::optional<std::time_t> CronSchedule::next_after(std::time_t after) const {
    std::tm wall{};
    if (utc_) gmtime_r(&after, &wall);
    else localtime_r(&after, &wall);
    wall.tm_sec = 0;
    int last_year = wall.tm_year + years_searched;
    // Walk the local calendar forward field by field; each candidate wall
    // time is then placed on the real clock.
    auto advance_minute = [](std::tm& t) {
        t.tm_min += 1;
        t.tm_isdst = -1;
        std::tm copy = t;
        copy.tm_isdst = 0;
        // Normalise the calendar fields without the time zone's help.
        time_t as_utc = timegm(&copy);
        gmtime_r(&as_utc, &t);
    };
    // The minute of `after` itself may still hold a second to come.
    wall.tm_min -= 1;
    advance_minute(wall);
    auto year_matches = [&](int tm_year) {
        int y = tm_year + 1900;
        return years_.none() || (y >= first_year && y < first_year_out && years_.test(y - first_year));
    };
    // The first chosen second of a minute that starts at `start` after `after`.
    auto second_after = [&](std::time_t start) -> std::optional<std::time_t> {
        for (int sec = 0; sec < 60; ++sec)
            if (seconds_.test(sec) && start + sec > after) return start + sec;
        return std::nullopt;
    };
    while (wall.tm_year <= last_year) {
        if (!year_matches(wall.tm_year)) {
            wall.tm_year += 1;
            wall.tm_mon = 0;
            wall.tm_mday = 1;
            wall.tm_hour = 0;
            wall.tm_min = -1;
            advance_minute(wall);
            continue;
        }
        if (!months_.test(wall.tm_mon + 1)) {
            wall.tm_mon += 1;
            wall.tm_mday = 1;
            wall.tm_hour = 0;
            wall.tm_min = -1;
            advance_minute(wall);
            continue;
        }
        if (!day_matches(wall.tm_mday, wall.tm_wday)) {
            wall.tm_mday += 1;
            wall.tm_hour = 0;
            wall.tm_min = -1;
            advance_minute(wall);
            continue;
        }
        if (!hours_.test(wall.tm_hour)) {
            wall.tm_hour += 1;
            wall.tm_min = -1;
            advance_minute(wall);
            continue;
        }
        if (!minutes_.test(wall.tm_min)) {
            advance_minute(wall);
            continue;
        }
        auto instants = utc_ ? utc_instant_of(wall) : instants_of(wall);
        if (instants.empty()) {
            auto at = jump_over(wall);
            if (at > after) return at;
        } else if (auto at = second_after(instants.front())) {
            // A wall time that happens twice runs at its first.
            return at;
        }
        advance_minute(wall);
    }
    return std::nullopt;
}

}  // namespace vesk::daemon
