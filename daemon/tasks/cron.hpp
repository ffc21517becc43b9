#pragma once
// Cron schedules of five fields (minute hour day-of-month month
// day-of-week), in the daemon's local time zone as cron has it, or of six
// and seven with a leading second and a trailing year (the page's form),
// in UTC as the page shows and previews them: numbers, `*`, ranges
// `a-b`, steps `*/n` and `a-b/n`, lists `a,b`, month and day names
// (`jan`, `mon`), day-of-week 0 or 7 for Sunday. When both day fields are
// restricted, a day matching either one matches (as cron has it).
//
// At a clock change: a time that does not exist (the hour skipped in
// spring) runs once, when the clock jumps; a time that happens twice (the
// hour repeated in autumn) runs once, the first time.

#include <bitset>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vesk::daemon {

class CronSchedule {
public:
    static constexpr int first_year = 1970, first_year_out = 2200;

    static Result<CronSchedule> parse(std::string_view text);

    // The first time strictly after `after` (none within the next years).
    std::optional<std::time_t> next_after(std::time_t after) const;

private:
    std::bitset<60> seconds_ = 1;  // five fields: at the minute's start
    std::bitset<60> minutes_;
    std::bitset<24> hours_;
    std::bitset<32> days_;    // 1..31
    std::bitset<13> months_;  // 1..12
    std::bitset<7> weekdays_;  // 0 = Sunday
    std::bitset<first_year_out - first_year> years_;  // none set: any year
    bool any_day_ = true, any_weekday_ = true;
    bool utc_ = false;  // the page's form

    bool day_matches(int mday, int wday) const;
};

}  // namespace vesk::daemon
