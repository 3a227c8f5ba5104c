#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace narvo::platform {

// A wall-clock time broken into its calendar fields.
struct CivilTime {
    int year = 1970;
    unsigned month = 1;        // 1..12
    unsigned day = 1;          // 1..31
    unsigned hour = 0;         // 0..23
    unsigned minute = 0;
    unsigned second = 0;       // 0..60
    std::uint32_t nanosecond = 0;
    unsigned weekday = 4;      // 0 = Sunday .. 6 = Saturday
    unsigned day_of_year = 1;  // 1..366
    int utc_offset_seconds = 0;
};

// The time in this process's time zone (TZ, else the system zone).
CivilTime to_local_time(std::chrono::system_clock::time_point time);
CivilTime to_utc_time(std::chrono::system_clock::time_point time);

// strftime-style formatting with English day and month names whatever the locale.
// %Y %C %y %m %d %e %H %I %M %S %p (AM/PM) %P (am/pm) %a %A %b %h %B %j %u %w
// %F %T %D %R %z (+hhmm) %:z (+hh:mm) %n %t %%; fractions of a second:
// %f (nine digits), %3f %6f %9f, %.3f %.6f %.9f (with the point) and %.f
// (point and 3, 6 or 9 digits as needed, nothing for a whole second).
// An unknown directive is copied as written.
std::string format_time(const CivilTime& time, std::string_view pattern);

// format_time(to_local_time(now), pattern), e.g. local_time_now("%H:%M:%S").
std::string local_time_now(std::string_view pattern);

// RFC 3339 in UTC: "2024-03-05T14:14:07.123+00:00", with 0, 3, 6 or 9 fraction
// digits as the value needs.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

} // namespace narvo::platform
