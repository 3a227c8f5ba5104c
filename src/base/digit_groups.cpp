/*
 * Builds the decimal text left to right, inserting commas by digits remaining.
 */
#include "base/digit_groups.hpp"

namespace narvo {

std::string format_thousands(std::uint64_t count) {
    const std::string digits = std::to_string(count);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // With 1234567, commas precede i = 1 and 4; `i > 0` keeps 123 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

}  // namespace narvo
