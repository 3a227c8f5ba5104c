#pragma once

// Counts written for people: digits grouped by three.

#include <cstdint>
#include <string>

namespace narvo {

// "1,234,567".
std::string format_thousands(std::uint64_t count);

}  // namespace narvo
