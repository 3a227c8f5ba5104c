#pragma once

// How live logging stores frames: large-log threshold, chunk splitting, the
// window's memory limits, the temporary-session folder and auto recovery.

#include <cstdint>
#include <string>

namespace narvo {

struct LogStorageSettings {
    std::uint32_t large_log_threshold_minutes = 60;
    std::uint32_t chunk_minutes = 60;
    std::uint32_t chunk_size_mb = 1024;
    std::uint32_t ram_retention_minutes = 10;
    std::uint64_t ram_frame_limit = 1'000'000;
    std::string temp_directory;
    bool auto_recover = true;

    friend bool operator==(const LogStorageSettings&, const LogStorageSettings&) = default;
};

// The values each setting takes (where it is typed in, and when a project is loaded).
struct StorageValueRange {
    std::uint64_t min;
    std::uint64_t max;
};
inline constexpr StorageValueRange kLargeLogMinutesRange{1, 10'080};
inline constexpr StorageValueRange kChunkMinutesRange{1, 1'440};
inline constexpr StorageValueRange kChunkSizeMbRange{16, 16'384};
inline constexpr StorageValueRange kRetentionMinutesRange{1, 1'440};
inline constexpr StorageValueRange kRamFrameLimitRange{1'000, 50'000'000};

}  // namespace narvo
