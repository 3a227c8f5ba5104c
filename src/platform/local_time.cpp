/*
 * Turns a clock time into calendar fields, in local time or UTC, and writes those fields out by a
 * pattern. Both conversions share one split into whole seconds and nanoseconds, and both yield the
 * same field structure, so the formatter needs no knowledge of the zone beyond the stored offset.
 * The formatter copies plain text and hands what follows each percent sign to a directive handler,
 * whose returned length tells it how far to move on.
 */
#include "platform/local_time.hpp"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <iterator>

namespace narvo::platform {
namespace {

// Indexed by the weekday field, so Sunday must stay first.
constexpr std::array<std::string_view, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                        "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};

using Seconds = std::chrono::sys_seconds;

struct SplitTime {
    Seconds seconds;
    std::uint32_t nanosecond;
};

// Rounds down rather than towards zero, so the remainder is never negative and fits the unsigned
// field: 0.25 s before the epoch becomes second -1 with 750000000 ns.
SplitTime split(std::chrono::system_clock::time_point time) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds);
    return {Seconds(seconds.time_since_epoch()), static_cast<std::uint32_t>(rest.count())};
}

// Adding 11 maps 1..12 to 0..11 without underflow (1 gives 0, 12 gives 11), and the remainder
// keeps any month value inside the table.
std::string_view month_name(const CivilTime& t) { return kMonthNames[(t.month + 11) % 12]; }
std::string_view day_name(const CivilTime& t) { return kDayNames[t.weekday % 7]; }

// Digits of the fraction as "%.f" wants them: none, 3, 6 or 9.
int automatic_fraction_digits(std::uint32_t nanosecond) {
    if (nanosecond == 0) return 0;
    if (nanosecond % 1'000'000 == 0) return 3;
    if (nanosecond % 1'000 == 0) return 6;
    return 9;
}

// Cuts the fraction instead of rounding it, so it can never carry into the seconds already
// written. For 7000000 ns and 3 digits, six divisions leave 7, which is padded to "007".
void append_fraction(std::string& out, std::uint32_t nanosecond, int digits, bool point) {
    if (digits == 0) return;
    if (point) out += '.';
    std::uint32_t value = nanosecond;
    for (int i = digits; i < 9; ++i) value /= 10;
    fmt::format_to(std::back_inserter(out), "{:0{}}", value, digits);
}

// The sign is taken off first, because dividing a negative offset would leave a minus in both
// parts. -12600 gives 3 hours and 30 minutes, written "-0330" or, with the colon, "-03:30".
// Seconds beyond a whole minute are dropped.
void append_offset(std::string& out, int offset_seconds, bool colon) {
    const char sign = offset_seconds < 0 ? '-' : '+';
    const int magnitude = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    fmt::format_to(std::back_inserter(out), "{}{:02}{}{:02}", sign, magnitude / 3600, colon ? ":" : "",
                   magnitude / 60 % 60);
}

template <typename... Args>
void put(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

// Handles the directive starting at pattern[0] (just after '%'); returns its length,
// or 0 when it is not a known directive.
std::size_t append_directive(std::string& out, const CivilTime& t, std::string_view d) {
    // The longer forms are tried before the switch, which looks at a single character and always
    // reports a length of 1.
    if (d.starts_with(".f")) {
        append_fraction(out, t.nanosecond, automatic_fraction_digits(t.nanosecond), true);
        return 2;
    }
    for (const char digits : {'3', '6', '9'}) {
        if (d.size() >= 3 && d[0] == '.' && d[1] == digits && d[2] == 'f') {
            append_fraction(out, t.nanosecond, digits - '0', true);
            return 3;
        }
        if (d.size() >= 2 && d[0] == digits && d[1] == 'f') {
            append_fraction(out, t.nanosecond, digits - '0', false);
            return 2;
        }
    }
    if (d.starts_with(":z")) {
        append_offset(out, t.utc_offset_seconds, true);
        return 2;
    }
    // A percent sign at the very end of the pattern leaves nothing to read; d[0] below needs at
    // least one character.
    if (d.empty()) return 0;
    // Midnight and noon both show as 12, while 13 becomes 1.
    const unsigned hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    switch (d[0]) {
    case 'Y': put(out, "{:04}", t.year); break;
    case 'C': put(out, "{:02}", t.year / 100); break;
    // The added 100 keeps the result in 0..99 for years below zero, where % gives a negative
    // remainder: -1 becomes 99.
    case 'y': put(out, "{:02}", (t.year % 100 + 100) % 100); break;
    case 'm': put(out, "{:02}", t.month); break;
    case 'd': put(out, "{:02}", t.day); break;
    case 'e': put(out, "{:2}", t.day); break;
    case 'H': put(out, "{:02}", t.hour); break;
    case 'I': put(out, "{:02}", hour12); break;
    case 'M': put(out, "{:02}", t.minute); break;
    case 'S': put(out, "{:02}", t.second); break;
    case 'p': out += t.hour < 12 ? "AM" : "PM"; break;
    case 'P': out += t.hour < 12 ? "am" : "pm"; break;
    case 'a': out += day_name(t).substr(0, 3); break;
    case 'A': out += day_name(t); break;
    case 'b':
    case 'h': out += month_name(t).substr(0, 3); break;
    case 'B': out += month_name(t); break;
    case 'j': put(out, "{:03}", t.day_of_year); break;
    // Counts Monday as 1 to Sunday as 7, so only Sunday's 0 has to change.
    case 'u': put(out, "{}", t.weekday == 0 ? 7 : t.weekday); break;
    case 'w': put(out, "{}", t.weekday); break;
    case 'F': put(out, "{:04}-{:02}-{:02}", t.year, t.month, t.day); break;
    case 'T': put(out, "{:02}:{:02}:{:02}", t.hour, t.minute, t.second); break;
    case 'D': put(out, "{:02}/{:02}/{:02}", t.month, t.day, (t.year % 100 + 100) % 100); break;
    case 'R': put(out, "{:02}:{:02}", t.hour, t.minute); break;
    case 'z': append_offset(out, t.utc_offset_seconds, false); break;
    case 'f': append_fraction(out, t.nanosecond, 9, false); break;
    case 'n': out += '\n'; break;
    case 't': out += '\t'; break;
    case '%': out += '%'; break;
    default: return 0;
    }
    return 1;
}

} // namespace

CivilTime to_local_time(std::chrono::system_clock::time_point time) {
    const auto [seconds, nanosecond] = split(time);
    const std::time_t raw = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm fields{};
    // The call fails when the year does not fit in the tm structure; the fields are then UTC with
    // an offset of 0.
    if (::localtime_r(&raw, &fields) == nullptr) return to_utc_time(time);
    // tm counts years from 1900 and both months and days of the year from 0, hence the additions.
    return CivilTime{fields.tm_year + 1900,
                     static_cast<unsigned>(fields.tm_mon + 1),
                     static_cast<unsigned>(fields.tm_mday),
                     static_cast<unsigned>(fields.tm_hour),
                     static_cast<unsigned>(fields.tm_min),
                     static_cast<unsigned>(fields.tm_sec),
                     nanosecond,
                     static_cast<unsigned>(fields.tm_wday),
                     static_cast<unsigned>(fields.tm_yday + 1),
                     static_cast<int>(fields.tm_gmtoff)};
}

CivilTime to_utc_time(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto [seconds, nanosecond] = split(time);
    // Rounding down to the day keeps the time of day from 0 up to 24 hours for dates before 1970
    // too.
    const auto days = floor<std::chrono::days>(seconds);
    const year_month_day date(days);
    const hh_mm_ss clock(seconds - days);
    // The day of the year is the distance from 1 January plus one: 5 March 2024 lies 64 days after
    // it and is day 65.
    const auto new_year = sys_days(date.year() / January / 1);
    return CivilTime{static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()),
                     static_cast<unsigned>(clock.hours().count()),
                     static_cast<unsigned>(clock.minutes().count()),
                     static_cast<unsigned>(clock.seconds().count()),
                     nanosecond,
                     weekday(days).c_encoding(),
                     static_cast<unsigned>((days - new_year).count() + 1),
                     0};
}

std::string format_time(const CivilTime& time, std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 16);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        const std::size_t used = append_directive(out, time, pattern.substr(i + 1));
        // With nothing used, only the percent sign is written and the next turn copies the
        // following character as plain text, so "%q" stays "%q".
        if (used == 0) out += '%';
        i += used;
    }
    return out;
}

std::string local_time_now(std::string_view pattern) {
    return format_time(to_local_time(std::chrono::system_clock::now()), pattern);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
    // The offset is written as fixed text because the fields are in UTC.
    return format_time(to_utc_time(time), "%Y-%m-%dT%H:%M:%S%.f+00:00");
}

} // namespace narvo::platform
