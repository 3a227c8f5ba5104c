#include "logfile/local_time.hpp"

#include <ctime>
#include <fmt/format.h>
#include <string_view>

namespace narvo {

namespace {

constexpr std::string_view kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::optional<LocalDateTime> local_date_time(std::chrono::sys_time<std::chrono::microseconds> moment) {
    using namespace std::chrono;
    // Rounded down, so that a moment before a whole second keeps its own second.
    const auto since_epoch = floor<milliseconds>(moment.time_since_epoch());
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

std::optional<LocalDateTime> local_date_time_now() {
    return local_date_time(std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

std::string format_asc_header_date(const LocalDateTime& time) {
    const int hour12 = time.hour % 12 == 0 ? 12 : time.hour % 12;
    return fmt::format("{} {} {:02} {:02}:{:02}:{:02}.{:03} {} {:04}", kWeekdays[time.weekday % 7],
                       kMonths[(time.month + 11) % 12], time.day, hour12, time.minute, time.second, time.millisecond,
                       time.hour < 12 ? "am" : "pm", time.year);
}

std::string format_trc_start_time(const LocalDateTime& time) {
    return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}:{:02}.{:03}", time.day, time.month, time.year, time.hour,
                       time.minute, time.second, time.millisecond);
}

double days_since_1899_12_30(const LocalDateTime& time) {
    const std::int64_t days = days_from_civil(time.year, time.month, time.day) - days_from_civil(1899, 12, 30);
    const std::int64_t millis_of_day =
        ((static_cast<std::int64_t>(time.hour) * 60 + time.minute) * 60 + time.second) * 1000 + time.millisecond;
    return static_cast<double>(days * 86'400'000 + millis_of_day) / 86'400'000.0;
}

}  // namespace narvo
