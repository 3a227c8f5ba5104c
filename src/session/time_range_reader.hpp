#pragma once

// Reads the frames of one chunk file that lie in a time range, skipping what
// lies outside without decoding it: v2 groups outside the range are passed
// over by seeking, v1 chunks are entered by binary search over their fixed
// records. A chunk the writer still appends to is read up to its last
// complete group.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "can/frame.hpp"

namespace narvo {

// Timestamps in microseconds as stored in the chunk, both ends included.
struct ChunkTimeRange {
    std::uint64_t start_us = 0;
    std::uint64_t end_us = 0;
};

// Visits, in file order, the chunk's frames from the first at or after the
// range start up to the last before the first frame past the range end.
// `frame_count` (the manifest's) bounds the v1 binary search. Errors: open
// and read texts, "Narvo log chunk format does not match manifest: {}" and
// "Truncated Narvo log chunk: {}" with the path.
std::expected<void, std::string> read_chunk_time_range(const std::filesystem::path& chunk_path,
                                                       std::uint32_t manifest_version, std::uint64_t frame_count,
                                                       ChunkTimeRange range,
                                                       const std::function<void(const CanFrame&)>& visit);

}  // namespace narvo
