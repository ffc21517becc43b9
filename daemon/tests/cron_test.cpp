// Cron schedules and their next times, in a time zone with clock changes.
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "daemon/tasks/cron.hpp"

namespace vesk::daemon {
namespace {

// Berlin: the clock jumps from 02:00 to 03:00 on 29 March 2026 and goes
// back from 03:00 to 02:00 on 25 October 2026.
class CronTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    void TearDown() override {
        if (saved_.empty()) ::unsetenv("TZ");
        else ::setenv("TZ", saved_.c_str(), 1);
        ::tzset();
    }
    std::string saved_;
};

std::time_t at(const char* text) {
    std::tm t{};
    strptime(text, "%Y-%m-%d %H:%M", &t);
    t.tm_isdst = -1;
    return std::mktime(&t);
}

std::string shown(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M %Z", &local);
    return buffer;
}

TEST_F(CronTest, NextTimesAcrossMonthEndsWeekdaysAndClockChanges) {
    struct Case {
        const char* schedule;
        const char* after;
        std::vector<std::string> next;
    };
    const Case cases[] = {
        {"*/20 * * * *", "2026-01-31 23:50", {"2026-02-01 00:00 CET", "2026-02-01 00:20 CET", "2026-02-01 00:40 CET"}},
        {"0 0 1 * *", "2026-01-15 10:00", {"2026-02-01 00:00 CET", "2026-03-01 00:00 CET", "2026-04-01 00:00 CEST"}},
        {"0 0 31 * *", "2026-01-31 12:00", {"2026-03-31 00:00 CEST", "2026-05-31 00:00 CEST", "2026-07-31 00:00 CEST"}},
        {"0 12 * * mon-fri", "2026-01-16 13:00", {"2026-01-19 12:00 CET", "2026-01-20 12:00 CET", "2026-01-21 12:00 CET"}},
        {"0 9 * * 0,7", "2026-01-01 00:00", {"2026-01-04 09:00 CET", "2026-01-11 09:00 CET", "2026-01-18 09:00 CET"}},
        // Both day fields restricted: either matches.
        {"0 0 10 * fri", "2026-02-01 00:00", {"2026-02-06 00:00 CET", "2026-02-10 00:00 CET", "2026-02-13 00:00 CET"}},
        {"5-20/5,59 3 * * *", "2026-01-01 00:00", {"2026-01-01 03:05 CET", "2026-01-01 03:10 CET", "2026-01-01 03:15 CET"}},
        {"0 0 29 feb *", "2026-03-01 00:00", {"2028-02-29 00:00 CET", "2032-02-29 00:00 CET", "2036-02-29 00:00 CET"}},
        // The skipped hour runs once, when the clock jumps.
        {"30 2 * * *", "2026-03-28 12:00", {"2026-03-29 03:00 CEST", "2026-03-30 02:30 CEST", "2026-03-31 02:30 CEST"}},
        {"*/15 2 * * *", "2026-03-29 01:50", {"2026-03-29 03:00 CEST", "2026-03-30 02:00 CEST", "2026-03-30 02:15 CEST"}},
        // The repeated hour runs once, the first time.
        {"30 2 * * *", "2026-10-24 12:00", {"2026-10-25 02:30 CEST", "2026-10-26 02:30 CET", "2026-10-27 02:30 CET"}},
        {"0 * * * *", "2026-10-25 01:30", {"2026-10-25 02:00 CEST", "2026-10-25 03:00 CET", "2026-10-25 04:00 CET"}},
        // The page's form (a leading second, days of the week 1 = Sunday to
        // 7, an optional year) is evaluated in UTC: 09:00 UTC is 10:00 CET
        // in winter and 11:00 CEST in summer, and no clock change moves it.
        {"0 0 9 * * 2-6", "2026-01-16 11:00", {"2026-01-19 10:00 CET", "2026-01-20 10:00 CET", "2026-01-21 10:00 CET"}},
        {"0 0 0 1 1 *", "2026-06-01 00:00", {"2027-01-01 01:00 CET", "2028-01-01 01:00 CET", "2029-01-01 01:00 CET"}},
        {"0 0 0 1 1 * 2030", "2026-06-01 00:00", {"2030-01-01 01:00 CET"}},
        {"0 30 9 * * 1", "2026-01-01 00:00", {"2026-01-04 10:30 CET", "2026-01-11 10:30 CET", "2026-01-18 10:30 CET"}},
        {"0 0 9 * * *", "2026-03-28 12:00", {"2026-03-29 11:00 CEST", "2026-03-30 11:00 CEST", "2026-03-31 11:00 CEST"}},
        {"0 30 0 * * *", "2026-10-24 12:00", {"2026-10-25 02:30 CEST", "2026-10-26 01:30 CET", "2026-10-27 01:30 CET"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schedule);
        auto schedule = CronSchedule::parse(c.schedule);
        ASSERT_TRUE(schedule) << schedule.error().message();
        std::vector<std::string> got;
        auto t = at(c.after);
        for (std::size_t i = 0; i < c.next.size(); ++i) {
            auto next = schedule->next_after(t);
            ASSERT_TRUE(next);
            got.push_back(shown(*next));
            t = *next;
        }
        EXPECT_EQ(got, c.next);
    }
}

TEST_F(CronTest, AStartInsideTheRepeatedHourDoesNotRunItAgain) {
    auto schedule = CronSchedule::parse("45 2 * * *");
    ASSERT_TRUE(schedule);
    // 02:50 on the second pass (after the clock went back): 02:45 was run
    // on the first pass.
    std::time_t second_pass = at("2026-10-25 02:50") + 3600;
    ASSERT_EQ(shown(second_pass).substr(17), "CET");
    EXPECT_EQ(shown(*schedule->next_after(second_pass)), "2026-10-26 02:45 CET");
}

TEST_F(CronTest, SecondsOfThePageFormRunWithinTheMinute) {
    auto schedule = CronSchedule::parse("15,45 * * * * *");
    ASSERT_TRUE(schedule) << schedule.error().message();
    auto start = at("2026-01-01 10:00");
    EXPECT_EQ(*schedule->next_after(start), start + 15);
    EXPECT_EQ(*schedule->next_after(start + 15), start + 45);
    EXPECT_EQ(*schedule->next_after(start + 45), start + 75);
}

TEST_F(CronTest, MalformedSchedulesAreRefusedWithAReason) {
    for (const char* bad : {"", "* * * *", "* * * * * * * *", "60 * * * * *", "* * * * * 0", "* * * * * * 1969", "60 * * * *", "* 24 * * *", "* * 0 * *", "* * * 13 *",
                            "* * * * 8", "5-1 * * * *", "*/0 * * * *", "* * * foo *", "1,,2 * * * *", "a * * * *"}) {
        SCOPED_TRACE(bad);
        auto schedule = CronSchedule::parse(bad);
        ASSERT_FALSE(schedule);
        EXPECT_FALSE(schedule.error().message().empty());
    }
}

}  // namespace
}  // namespace vesk::daemon
