/*
 * Turns calendar dates into counts and back, and reads and writes the date forms used in log
 * files. The arithmetic rests on two inverses: local_millis makes a date a millisecond count from
 * 1970-01-01, and from_local_millis turns a count back into a date with its weekday. The parsers
 * eat a string_view from the front, check ranges with valid_date and then go through that count,
 * which carries a second 60 or a 31st of a short month onwards. The system's time zone comes in
 * through local_date_time and moment_of_local_date_time.
 */
#include "logfile/local_time.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iterator>
#include <fmt/format.h>
#include <string_view>

namespace narvo {

namespace {

constexpr std::string_view kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    // Years run from March here, which puts the leap day last: 2024-02-29 counts as a day of 2023.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first to round down;
    // year_of_era then stays within 0..399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    // Days since March 1: with March as 0, (153 * m + 2) / 5 gives the days before month m, 31 for
    // April and 61 for May.
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 400 years have 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01, which
    // therefore yields 0.
    return era * 146097 + day_of_era - 719468;
}

// The date of a day count from 1970-01-01, with its weekday.
LocalDateTime civil_from_days(std::int64_t days) {
    const std::int64_t shifted = days + 719468;
    const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const std::int64_t day_of_era = shifted - era * 146097;
    // Takes the leap days out before dividing by 365. Without that the last day of an era, 146096,
    // would give year 400; with it, 145999 / 365 gives 399.
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_index = (5 * day_of_year + 2) / 153;
    LocalDateTime time;
    time.day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    time.month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
    time.year = year_of_era + era * 400 + (time.month <= 2 ? 1 : 0);
    // Day 0 was a Thursday (4). The remainder may be as low as -6, so 11 (4 + 7) is added to keep
    // the sum positive: day -1 gives 10 % 7 = 3, Wednesday.
    time.weekday = static_cast<int>(((days % 7) + 11) % 7);
    return time;
}

// The local date and time of a millisecond count from 1970-01-01 00:00 on the local calendar.
LocalDateTime from_local_millis(std::int64_t millis) {
    constexpr std::int64_t kDay = 86'400'000;
    // Rounds down for counts before 1970, so the time of day is not negative: -1 ms is day -1 with
    // 86,399,999 ms, or 23:59:59.999.
    const std::int64_t days = millis >= 0 ? millis / kDay : (millis - kDay + 1) / kDay;
    std::int64_t of_day = millis - days * kDay;
    LocalDateTime time = civil_from_days(days);
    time.millisecond = static_cast<int>(of_day % 1000);
    of_day /= 1000;
    time.second = static_cast<int>(of_day % 60);
    time.minute = static_cast<int>(of_day / 60 % 60);
    time.hour = static_cast<int>(of_day / 3600);
    return time;
}

// The weekday is ignored, and a day or second past its range simply adds up: 2024-02-30 gives the
// count of 2024-03-01. The month has to be 1..12 for the day formula to hold.
std::int64_t local_millis(const LocalDateTime& time) {
    const std::int64_t millis_of_day =
        ((static_cast<std::int64_t>(time.hour) * 60 + time.minute) * 60 + time.second) * 1000 + time.millisecond;
    return days_from_civil(time.year, time.month, time.day) * 86'400'000 + millis_of_day;
}

// A whole number of `digits` decimal digits (any count when 0) and the rest of the text behind it.
std::optional<int> take_number(std::string_view& text, std::size_t digits = 0) {
    std::size_t length = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9' && (digits == 0 || length < digits)) ++length;
    // Nine digits at most, so that the value fits an int. On failure the text is left as it was.
    if (length == 0 || (digits != 0 && length != digits) || length > 9) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < length; ++i) value = value * 10 + (text[i] - '0');
    text.remove_prefix(length);
    return value;
}

// Consumes the character just when it is next; a miss leaves the text unchanged, so callers can
// try alternatives in a row.
bool take(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

void skip_blanks(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// Gives an empty word at the end of the text. The word is a view into the caller's text and lives
// no longer than that.
std::string_view take_word(std::string_view& text) {
    skip_blanks(text);
    std::size_t length = 0;
    while (length < text.size() && text[length] != ' ' && text[length] != '\t') ++length;
    const auto word = text.substr(0, length);
    text.remove_prefix(length);
    return word;
}

// Checks ranges, not the length of the month; local_millis carries what is left over. Negative
// times need no check, since take_number reads no sign.
bool valid_date(const LocalDateTime& time) {
    return time.month >= 1 && time.month <= 12 && time.day >= 1 && time.day <= 31 && time.hour <= 23 &&
           time.minute <= 59 && time.second <= 60;
}

}  // namespace

// The offset is rounded down to milliseconds: 1,500 us adds 1 ms, while -1 us takes 1 ms away.
LocalDateTime local_date_time_after(const LocalDateTime& start, std::chrono::microseconds offset) {
    return from_local_millis(local_millis(start) +
                             std::chrono::floor<std::chrono::milliseconds>(offset).count());
}

std::optional<LocalDateTime> local_date_time_from_days_since_1899_12_30(double days) {
    // Written as a negation so that NaN, for which every comparison is false, is refused too. The
    // upper bound also stops infinity and keeps the product below within 64 bits.
    if (!(days >= 0) || days > 3'000'000) return std::nullopt;
    // Rounded to the nearest millisecond, because a fraction of a day is seldom exact in a double:
    // 0.5 gives 43,200,000, noon.
    const auto millis = static_cast<std::int64_t>(std::llround(days * 86'400'000.0));
    return from_local_millis(days_from_civil(1899, 12, 30) * 86'400'000 + millis);
}

std::optional<LocalDateTime> parse_asc_header_date(std::string_view text) {
    LocalDateTime time;
    (void)take_word(text);  // the weekday, recomputed from the date
    // The comparison is exact, so "Mar" is found and "mar" is not.
    const auto month = take_word(text);
    const auto found = std::find(std::begin(kMonths), std::end(kMonths), month);
    if (found == std::end(kMonths)) return std::nullopt;
    time.month = static_cast<int>(found - std::begin(kMonths)) + 1;
    skip_blanks(text);
    const auto day = take_number(text);
    skip_blanks(text);
    const auto hour = take_number(text);
    if (!day || !hour || !take(text, ':')) return std::nullopt;
    const auto minute = take_number(text);
    if (!minute || !take(text, ':')) return std::nullopt;
    const auto second = take_number(text);
    if (!second) return std::nullopt;
    time.day = *day;
    time.hour = *hour;
    time.minute = *minute;
    time.second = *second;
    if (take(text, '.')) {
        const auto fraction_start = text;
        const auto fraction = take_number(text);
        if (!fraction) return std::nullopt;
        // The digit count comes from how far the text moved, because the number itself loses
        // leading zeros: "007" is 7 with three digits.
        const std::size_t digits = fraction_start.size() - text.size();
        int millis = *fraction;
        // Scales to milliseconds whatever the number of digits: "5" becomes 500, and "123456" is
        // cut to 123.
        for (std::size_t i = digits; i < 3; ++i) millis *= 10;
        for (std::size_t i = 3; i < digits; ++i) millis /= 10;
        time.millisecond = millis;
    }
    auto word = take_word(text);
    if (word == "am" || word == "pm" || word == "AM" || word == "PM") {
        if (time.hour < 1 || time.hour > 12) return std::nullopt;
        // 12 counts as 0 before the afternoon is added: 12 am is 0, 12 pm is 12 and 2 pm is 14.
        time.hour = time.hour % 12 + (word == "pm" || word == "PM" ? 12 : 0);
        // Behind the marker comes the year; without a marker the word already read is the year.
        word = take_word(text);
    }
    auto year_text = word;
    const auto year = take_number(year_text, 4);
    if (!year || !year_text.empty() || !valid_date(time)) return std::nullopt;
    time.year = *year;
    // The round trip through the count fills in the weekday and carries a second 60 into the next
    // minute.
    return from_local_millis(local_millis(time));
}

std::optional<LocalDateTime> local_date_time_from_rfc3339_utc(std::string_view text) {
    const auto year = take_number(text, 4);
    if (!year || !take(text, '-')) return std::nullopt;
    const auto month = take_number(text, 2);
    if (!month || !take(text, '-')) return std::nullopt;
    const auto day = take_number(text, 2);
    if (!day || !(take(text, 'T') || take(text, 't') || take(text, ' '))) return std::nullopt;
    const auto hour = take_number(text, 2);
    if (!hour || !take(text, ':')) return std::nullopt;
    const auto minute = take_number(text, 2);
    if (!minute || !take(text, ':')) return std::nullopt;
    const auto second = take_number(text, 2);
    if (!second) return std::nullopt;
    std::int64_t micros = 0;
    if (take(text, '.')) {
        std::size_t digits = 0;
        while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
            // Digits past the sixth are dropped, not rounded, which also keeps a long fraction
            // from overflowing.
            if (digits < 6) micros = micros * 10 + (text.front() - '0');
            ++digits;
            text.remove_prefix(1);
        }
        // Fills a short fraction up to microseconds: ".5" gives 500,000.
        for (std::size_t i = digits; i < 6; ++i) micros *= 10;
    }
    // The whole rest has to be one of these spellings of UTC, so another offset or trailing text
    // is refused.
    if (text != "Z" && text != "z" && text != "+00:00") return std::nullopt;
    LocalDateTime utc;
    utc.year = *year;
    utc.month = *month;
    utc.day = *day;
    utc.hour = *hour;
    utc.minute = *minute;
    utc.second = *second;
    if (!valid_date(utc)) return std::nullopt;
    // Calendar arithmetic knows no time zone, so applied to UTC fields it gives the true count
    // since the epoch. The shift to local time follows in local_date_time.
    const std::int64_t since_epoch_us = local_millis(utc) * 1000 + micros;
    return local_date_time(std::chrono::sys_time<std::chrono::microseconds>(std::chrono::microseconds(since_epoch_us)));
}

std::optional<LocalDateTime> local_date_time(std::chrono::sys_time<std::chrono::microseconds> moment) {
    using namespace std::chrono;
    // Rounded down, so that a moment before a whole second keeps its own second.
    const auto since_epoch = floor<milliseconds>(moment.time_since_epoch());
    // localtime_r works in whole seconds, so the milliseconds are split off and put back by hand.
    // Rounding down keeps them within 0..999: -1 ms becomes second -1 and 999 ms.
    const auto seconds_part = floor<seconds>(since_epoch);
    const auto millis = since_epoch - seconds_part;
    const std::time_t whole = static_cast<std::time_t>(seconds_part.count());
    std::tm parts{};
    if (::localtime_r(&whole, &parts) == nullptr) return std::nullopt;
    LocalDateTime time;
    time.year = static_cast<std::int64_t>(parts.tm_year) + 1900;
    time.month = parts.tm_mon + 1;
    time.day = parts.tm_mday;
    time.weekday = parts.tm_wday;
    time.hour = parts.tm_hour;
    time.minute = parts.tm_min;
    time.second = parts.tm_sec;
    time.millisecond = static_cast<int>(millis.count());
    return time;
}

std::optional<std::chrono::sys_time<std::chrono::microseconds>> moment_of_local_date_time(const LocalDateTime& time) {
    std::tm parts{};
    // The range keeps the cast to int below from losing anything.
    if (time.year < 1900 || time.year > 9999) return std::nullopt;
    parts.tm_year = static_cast<int>(time.year - 1900);
    parts.tm_mon = time.month - 1;
    parts.tm_mday = time.day;
    parts.tm_hour = time.hour;
    parts.tm_min = time.minute;
    parts.tm_sec = time.second;
    // A negative value lets mktime find out whether daylight saving applies. The 0 left by the
    // initialisation would claim standard time and shift summer dates.
    parts.tm_isdst = -1;
    const std::time_t whole = std::mktime(&parts);
    // mktime reports failure as -1. The milliseconds are added afterwards because std::tm has no
    // field for them.
    if (whole == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::sys_time<std::chrono::microseconds>(std::chrono::seconds(whole)) +
           std::chrono::milliseconds(time.millisecond);
}

std::optional<LocalDateTime> local_date_time_now() {
    // The clock may tick finer than microseconds, and such a time point does not convert without
    // explicit rounding.
    return local_date_time(std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

std::string format_asc_header_date(const LocalDateTime& time) {
    // Midnight and noon are both written as 12, the reverse of the parser's rule; 13 becomes 1.
    const int hour12 = time.hour % 12 == 0 ? 12 : time.hour % 12;
    // The weekday is printed as stored, so a date filled in by hand needs its own set. For the
    // month, + 11 and % 12 turn 1..12 into index 0..11 without a negative index for 0.
    return fmt::format("{} {} {:02} {:02}:{:02}:{:02}.{:03} {} {:04}", kWeekdays[time.weekday % 7],
                       kMonths[(time.month + 11) % 12], time.day, hour12, time.minute, time.second, time.millisecond,
                       time.hour < 12 ? "am" : "pm", time.year);
}

std::string format_trc_start_time(const LocalDateTime& time) {
    return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}:{:02}.{:03}", time.day, time.month, time.year, time.hour,
                       time.minute, time.second, time.millisecond);
}

// Adds up in whole milliseconds and divides once, so there is a single rounding: 1899-12-31 18:00
// is 151,200,000 ms, or 1.75.
double days_since_1899_12_30(const LocalDateTime& time) {
    const std::int64_t days = days_from_civil(time.year, time.month, time.day) - days_from_civil(1899, 12, 30);
    const std::int64_t millis_of_day =
        ((static_cast<std::int64_t>(time.hour) * 60 + time.minute) * 60 + time.second) * 1000 + time.millisecond;
    return static_cast<double>(days * 86'400'000 + millis_of_day) / 86'400'000.0;
}

}  // namespace narvo
