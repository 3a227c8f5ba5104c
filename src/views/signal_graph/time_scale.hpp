#pragma once

namespace narvo {

// Frames are stamped in microseconds; the graph's times are seconds.
inline constexpr double kMicrosPerSecond = 1'000'000.0;

}  // namespace narvo
