#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace narvo {

// A local wall-clock date and time, to the millisecond.
struct LocalDateTime {
    std::int64_t year = 1970;
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int weekday = 4;  // 0 = Sunday .. 6 = Saturday
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// The local date and time of a moment, or nothing when the system cannot represent it.
std::optional<LocalDateTime> local_date_time(std::chrono::sys_time<std::chrono::microseconds> moment);
// The moment a local date and time names (daylight saving as the system's
// time zone rules say), or nothing when the system cannot represent it.
std::optional<std::chrono::sys_time<std::chrono::microseconds>> moment_of_local_date_time(const LocalDateTime& time);
// The local date and time now.
std::optional<LocalDateTime> local_date_time_now();

// The local date and time `offset` after `start`, counted on the calendar
// (local time taken as a clock without shifts).
LocalDateTime local_date_time_after(const LocalDateTime& start, std::chrono::microseconds offset);
// The local date and time of a day count since 1899-12-30 00:00 with the time
// of day as its fraction; nothing for a value below 0, above year 9999 or not a number.
std::optional<LocalDateTime> local_date_time_from_days_since_1899_12_30(double days);
// An ASC header date ("Tue Mar 05 02:14:07.123 pm 2024", also without the
// milliseconds or the am/pm, as a 24-hour time); nothing for any other text.
std::optional<LocalDateTime> parse_asc_header_date(std::string_view text);
// The local date and time of an RFC 3339 UTC moment ("2024-03-05T13:14:07.123+00:00" or "...Z").
std::optional<LocalDateTime> local_date_time_from_rfc3339_utc(std::string_view text);

// "Tue Mar 05 02:14:07.123 pm 2024": English names whatever the locale.
std::string format_asc_header_date(const LocalDateTime& time);
// "05.03.2024 14:14:07.123".
std::string format_trc_start_time(const LocalDateTime& time);
// Days since 1899-12-30 00:00 of the same clock, with the time of day as the fraction.
double days_since_1899_12_30(const LocalDateTime& time);

}  // namespace narvo
