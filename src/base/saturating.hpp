#pragma once

// Unsigned arithmetic that stops at the type's ends instead of wrapping: a
// count or a time that would pass the largest value stays there, one that
// would fall below 0 stays at 0.

#include <concepts>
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

}  // namespace narvo
