/*
 * Checks the conversions between calendar times, the date texts in ASC and TRC headers, and the
 * day count from 1899-12-30. Fixed tables cover both directions, and the TRC text serves as the
 * common form for comparing parsed times. Results that depend on the time zone are compared with
 * each other or by milliseconds alone.
 */
#include "logfile/local_time.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace narvo {
namespace {

// The weekday is passed in, not derived, and counts from Sunday as 0; month and day count from 1.
LocalDateTime at(std::int64_t year, int month, int day, int weekday, int hour, int minute, int second, int millisecond) {
    return LocalDateTime{year, month, day, weekday, hour, minute, second, millisecond};
}

TEST(LogLocalTime, HeaderDatesOfTheTextLogs) {
    struct Case {
        LocalDateTime time;
        const char* asc;
        const char* trc;
        const char* days;  // ten decimals, as the TRC header writes them
    };
    // Midnight and noon both print as hour 12, told apart by am and pm, and years are padded to
    // four digits. Before 1899 the time of day is still added forwards: day -333307 plus
    // 23:59:59.999 gives -333306.0000000116.
    const Case cases[] = {
        {at(2024, 3, 5, 2, 14, 14, 7, 123), "Tue Mar 05 02:14:07.123 pm 2024", "05.03.2024 14:14:07.123", "45356.5931379977"},
        {at(2024, 12, 31, 2, 0, 5, 0, 9), "Tue Dec 31 12:05:00.009 am 2024", "31.12.2024 00:05:00.009", "45657.0034723264"},
        {at(2023, 1, 1, 0, 12, 0, 0, 0), "Sun Jan 01 12:00:00.000 pm 2023", "01.01.2023 12:00:00.000", "44927.5000000000"},
        {at(1899, 12, 30, 6, 0, 0, 0, 0), "Sat Dec 30 12:00:00.000 am 1899", "30.12.1899 00:00:00.000", "0.0000000000"},
        {at(987, 6, 7, 4, 23, 59, 59, 999), "Thu Jun 07 11:59:59.999 pm 0987", "07.06.0987 23:59:59.999", "-333306.0000000116"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_asc_header_date(c.time), c.asc);
        EXPECT_EQ(format_trc_start_time(c.time), c.trc);
        EXPECT_EQ(fmt::format("{:.10f}", days_since_1899_12_30(c.time)), c.days) << c.trc;
    }
}

TEST(LogLocalTime, HeaderDatesReadBack) {
    // Without am or pm the hour is read on the 24-hour clock. Single digits are accepted, and the
    // fraction is a decimal one, so .5 means 500 ms.
    const std::pair<const char*, const char*> asc_cases[] = {
        {"Tue Mar 05 02:14:07.123 pm 2024", "05.03.2024 14:14:07.123"},
        {"Tue Dec 31 12:05:00.009 am 2024", "31.12.2024 00:05:00.009"},
        {"Thu Feb 01 18:34:39 2024", "01.02.2024 18:34:39.000"},
        {"Mon Jan 8 7:05:04.5 2024", "08.01.2024 07:05:04.500"},
    };
    for (const auto& [text, expected] : asc_cases) {
        const auto time = parse_asc_header_date(text);
        ASSERT_TRUE(time.has_value()) << text;
        EXPECT_EQ(format_trc_start_time(*time), expected) << text;
    }
    // The TRC text used above shows no weekday, so it is checked here.
    EXPECT_EQ(parse_asc_header_date("Tue Mar 05 02:14:07.123 pm 2024")->weekday, 2);
    for (const char* bad : {"", "Tue Foo 05 02:14:07 2024", "Tue Mar 05 13:14:07 pm 2024", "Tue Mar 05 02:14 2024",
                            "Tue Mar 05 02:14:07 24"}) {
        EXPECT_FALSE(parse_asc_header_date(bad).has_value()) << bad;
    }
    // One millisecond is about 0.0000000116 days, so equal text to ten decimals proves that the
    // right millisecond came back.
    for (const double days : {45356.5931379977, 45657.0034723264, 0.0}) {
        const auto time = local_date_time_from_days_since_1899_12_30(days);
        ASSERT_TRUE(time.has_value());
        EXPECT_EQ(fmt::format("{:.10f}", days_since_1899_12_30(*time)), fmt::format("{:.10f}", days));
    }
    // The way back refuses negative counts, although days_since_1899_12_30 produces them for
    // earlier dates.
    EXPECT_FALSE(local_date_time_from_days_since_1899_12_30(-1).has_value());
    EXPECT_EQ(format_trc_start_time(local_date_time_after(at(2024, 2, 28, 3, 23, 59, 59, 999), std::chrono::milliseconds(2))),
              "29.02.2024 00:00:00.001");
    EXPECT_FALSE(local_date_time_from_rfc3339_utc("2024-03-05 garbage").has_value());
    const auto utc = local_date_time_from_rfc3339_utc("2024-03-05T13:14:07.123456+00:00");
    // The same instant as the text above, in microseconds since the epoch. Both sides end in local
    // time, so the check holds in whatever zone the machine uses.
    const auto expected = local_date_time(std::chrono::sys_time<std::chrono::microseconds>(
        std::chrono::microseconds(1'709'644'447'123'456)));
    ASSERT_TRUE(utc.has_value());
    EXPECT_EQ(format_trc_start_time(*utc), format_trc_start_time(*expected));
}

TEST(LogLocalTime, MillisecondsAreCutNotRounded) {
    using namespace std::chrono;
    const sys_time<microseconds> moment{seconds(1'700'000'000) + microseconds(999'999)};
    const auto time = local_date_time(moment);
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(time->millisecond, 999);
    // The cut goes towards earlier time, not towards zero: -1 us lies in the second before the
    // epoch, at 999 ms.
    const auto before_epoch = local_date_time(sys_time<microseconds>{microseconds(-1)});
    ASSERT_TRUE(before_epoch.has_value());
    EXPECT_EQ(before_epoch->millisecond, 999) << "one microsecond before a whole second";
}

}  // namespace
}  // namespace narvo
