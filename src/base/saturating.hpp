#pragma once

// Unsigned arithmetic that stops at the type's ends instead of wrapping: a
// count or a time that would pass the largest value stays there, one that
// would fall below 0 stays at 0; a time point that would pass the clock's
// last one stays there.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <type_traits>

namespace narvo {

// The unsigned integer types, the 128-bit one included.
template <typename T>
concept SaturatingUnsigned = std::unsigned_integral<T> || std::same_as<T, unsigned __int128>;

// a + b, or the largest value of T when the sum would not fit.
template <SaturatingUnsigned T>
[[nodiscard]] constexpr T saturating_add(T a, std::type_identity_t<T> b) noexcept {
    const T sum = static_cast<T>(a + b);
    return sum < a ? static_cast<T>(~T{0}) : sum;
}

// a - b, or 0 when b is larger.
template <SaturatingUnsigned T>
[[nodiscard]] constexpr T saturating_sub(T a, std::type_identity_t<T> b) noexcept {
    return a > b ? static_cast<T>(a - b) : T{0};
}

// One more, unless the count is at the largest value of T already.
template <SaturatingUnsigned T>
constexpr void saturating_increment(T& count) noexcept {
    if (count != static_cast<T>(~T{0})) ++count;
}

// The time point `milliseconds` after t, or the clock's last time point when that lies past it.
template <typename Clock, typename Duration>
[[nodiscard]] constexpr std::chrono::time_point<Clock, Duration> saturating_add_milliseconds(
    std::chrono::time_point<Clock, Duration> t, std::uint64_t milliseconds) noexcept {
    using TimePoint = std::chrono::time_point<Clock, Duration>;
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(TimePoint::max() - t).count();
    if (milliseconds >= static_cast<std::uint64_t>(room)) return TimePoint::max();
    return t + std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(milliseconds));
}

}  // namespace narvo
