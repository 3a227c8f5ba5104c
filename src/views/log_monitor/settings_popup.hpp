#pragma once

// The ranges of the Log Monitor settings popup's values.

#include <cstdint>

#include "session/storage_settings.hpp"

namespace narvo {

struct StorageValueRange {
    std::uint64_t min;
    std::uint64_t max;
};

inline constexpr StorageValueRange kScrollLinesRange{1, 200};
inline constexpr StorageValueRange kLargeLogMinutesRange{1, 10'080};
inline constexpr StorageValueRange kChunkMinutesRange{1, 1'440};
inline constexpr StorageValueRange kChunkSizeMbRange{16, 16'384};
inline constexpr StorageValueRange kRetentionMinutesRange{1, 1'440};
inline constexpr StorageValueRange kRamFrameLimitRange{1'000, 50'000'000};

}  // namespace narvo
