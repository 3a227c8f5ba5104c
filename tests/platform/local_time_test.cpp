#include "platform/local_time.hpp"

#include "test_support.hpp"

#include <clocale>
#include <ctime>

namespace narvo::platform {
namespace {

using namespace std::chrono;
using test::ScopedEnv;

// Tuesday 2024-03-05 14:14:07.123456789, 65th day of the year, UTC+01:30.
constexpr CivilTime kAfternoon{2024, 3, 5, 14, 14, 7, 123456789, 2, 65, 5400};

system_clock::time_point at(sys_days day, nanoseconds since_midnight) {
    return system_clock::time_point(duration_cast<system_clock::duration>(day.time_since_epoch() + since_midnight));
}

TEST(LocalTime, FormatsEveryDirective) {
    struct Case {
        std::string pattern;
        std::string expected;
    };
    const Case cases[] = {
        {"%H:%M:%S", "14:14:07"},
        {"%Y-%m-%d %H:%M:%S", "2024-03-05 14:14:07"},
        {"%a %b %d %I:%M:%S%.3f %p %Y", "Tue Mar 05 02:14:07.123 PM 2024"},
        {"%d.%m.%Y %H:%M:%S%.3f", "05.03.2024 14:14:07.123"},
        {"%A, %B %e (%h) day %j, weekday %u/%w", "Tuesday, March  5 (Mar) day 065, weekday 2/2"},
        {"%F %T|%D|%R|%C|%y", "2024-03-05 14:14:07|03/05/24|14:14|20|24"},
        {"%.6f %.9f %f %3f %6f %9f", ".123456 .123456789 123456789 123 123456 123456789"},
        {"%z %:z %P", "+0130 +01:30 pm"},
        {"a%nb%tc", "a\nb\tc"},
        {"100%% %Q %", "100% %Q %"},  // unknown directive and a lone '%' stay as written
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(format_time(kAfternoon, c.pattern), c.expected) << c.pattern;
}

TEST(LocalTime, TwelveHourClockAndNegativeOffsets) {
    struct Case {
        unsigned hour;
        int offset;
        std::string expected;
    };
    for (const auto& c : {Case{0, 0, "12 AM am +0000"}, Case{11, -12600, "11 AM am -0330"},
                          Case{12, 3600, "12 PM pm +0100"}, Case{23, -36000, "11 PM pm -1000"}}) {
        CivilTime t = kAfternoon;
        t.hour = c.hour;
        t.utc_offset_seconds = c.offset;
        EXPECT_EQ(format_time(t, "%I %p %P %z"), c.expected) << c.hour;
    }
}

TEST(LocalTime, AutomaticFractionUsesThreeSixOrNineDigits) {
    struct Case {
        std::uint32_t nanosecond;
        std::string expected;
    };
    for (const auto& c : {Case{0, ""}, Case{500000000, ".500"}, Case{123000000, ".123"}, Case{1000000, ".001"},
                          Case{123456000, ".123456"}, Case{1000, ".000001"}, Case{123456789, ".123456789"},
                          Case{1, ".000000001"}}) {
        CivilTime t = kAfternoon;
        t.nanosecond = c.nanosecond;
        EXPECT_EQ(format_time(t, "%S%.f"), "07" + c.expected) << c.nanosecond;
    }
}

TEST(LocalTime, Rfc3339InUtc) {
    struct Case {
        system_clock::time_point time;
        std::string expected;
    };
    const Case cases[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
        {at(2024y / February / 29, 23h + 59min + 59s + 500ms), "2024-02-29T23:59:59.500+00:00"},
        {at(2024y / March / 5, 14h + 14min + 7s + 123456us), "2024-03-05T14:14:07.123456+00:00"},
        {at(2038y / January / 19, 3h + 14min + 8s + 7ns), "2038-01-19T03:14:08.000000007+00:00"},
        {system_clock::time_point{} - 1ns, "1969-12-31T23:59:59.999999999+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(c.time), c.expected);
}

TEST(LocalTime, UtcFieldsIncludeWeekdayAndDayOfYear) {
    const CivilTime t = to_utc_time(at(2024y / December / 31, 23h + 1min));
    EXPECT_EQ(format_time(t, "%a %A %j %F %T %z"), "Tue Tuesday 366 2024-12-31 23:01:00 +0000");
}

// Switches the process time zone for one scope and back.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        env_.emplace("TZ", zone);
        ::tzset();
    }
    ~TimeZone() {
        env_.reset();
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<ScopedEnv> env_;
};

TEST(LocalTime, LocalFieldsFollowTheTimeZoneAndNamesStayEnglish) {
    {
        // POSIX zone text: five and a half hours east of UTC, no tz database needed.
        TimeZone zone("XYZ-5:30");
        const auto local = to_local_time(at(2024y / December / 31, 20h + 15min + 250ms));
        EXPECT_EQ(format_time(local, "%a %d %b %Y %H:%M:%S%.f %z"), "Wed 01 Jan 2025 01:45:00.250 +0530");
        EXPECT_EQ(local.day_of_year, 1u);

        // Names come from our own tables, never from the C locale.
        const std::string saved_locale = std::setlocale(LC_ALL, nullptr);
        for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
            if (std::setlocale(LC_ALL, name) == nullptr) continue;
            EXPECT_EQ(format_time(local, "%A %B"), "Wednesday January") << name;
        }
        std::setlocale(LC_ALL, saved_locale.c_str());
    }
    EXPECT_EQ(local_time_now("%H:%M:%S").size(), 8u);
}

} // namespace
} // namespace narvo::platform
