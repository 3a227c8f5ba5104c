/*
 * Clamps a typed count to its range, catching negatives before the unsigned cast would wrap them
 * to huge values.
 */
#include "views/count_field.hpp"

#include <algorithm>

namespace narvo {

std::uint64_t clamp_count(std::int64_t typed, CountRange range) {
    if (typed < 0) return range.min;
    return std::clamp(static_cast<std::uint64_t>(typed), range.min, range.max);
}

}  // namespace narvo
