/*
 * Passes the frames of one chunk that lie in a time range to a callback, walking v2 groups from
 * the front and entering v1 records by binary search. The entry point checks the manifest version,
 * then reads the chunk's magic and compares the two before it picks a reader. Both readers stop at
 * the first frame past the range end, so they rely on timestamps that never decrease within the
 * file. Frames are visited as the reading goes on, so an error can follow frames already
 * delivered.
 */
#include "session/time_range_reader.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "session/buffered_io.hpp"
#include "session/chunk_format.hpp"
#include "session/disk_window.hpp"
#include "session/manifest.hpp"

namespace narvo {

namespace {

constexpr std::size_t kRangeReadBuffer = 8 * 1024;

std::string truncated_text(const std::filesystem::path& path) {
    return fmt::format("Truncated Narvo log chunk: {}", path.string());
}

std::expected<void, std::string> read_v2(log_session_io::FileByteSource& source, ChunkTimeRange range, bool growing,
                                         const std::function<void(const CanFrame&)>& visit) {
    std::vector<CanFrame> group;
    std::vector<std::uint8_t> payload;
    for (;;) {
        auto header = read_group_header(source);
        // While the writer still appends, a header that cannot be read ends the visit without an
        // error; in a finished chunk it is reported.
        if (!header) return growing ? std::expected<void, std::string>() : std::unexpected(header.error());
        if (!*header) return {};
        const GroupHeader& h = **header;
        if (h.first_timestamp_us > range.end_us) return {};  // every later group is later still
        // With a range of 500 to 900, a group of 100 to 400 is skipped here, while one of 450 to
        // 600 is decoded and its frames before 500 are dropped below.
        if (h.last_timestamp_us < range.start_us) {
            if (auto skipped = source.skip(h.payload_length); !skipped) return std::unexpected(skipped.error());
            continue;
        }
        group.clear();
        // No frame of a group is visited until the whole group has been read.
        if (auto frames = read_group_frames(h, source, group, payload); !frames) {
            return growing ? std::expected<void, std::string>() : std::unexpected(frames.error());
        }
        for (const CanFrame& frame : group) {
            if (frame.timestamp_us < range.start_us) continue;
            if (frame.timestamp_us > range.end_us) return {};
            visit(frame);
        }
    }
}

std::expected<std::optional<CanFrame>, std::string> read_v1_at(log_session_io::FileByteSource& source, std::uint64_t index) {
    if (auto moved = source.seek_to(kChunkMagicSize + kV1RecordSize * index); !moved) return std::unexpected(moved.error());
    return read_v1_frame_record(source);
}

std::expected<void, std::string> read_v1(log_session_io::FileByteSource& source, const std::filesystem::path& path,
                                         std::uint64_t frame_count, ChunkTimeRange range,
                                         const std::function<void(const CanFrame&)>& visit) {
    // The first record whose timestamp is not before the range start.
    std::uint64_t lo = 0;
    std::uint64_t hi = frame_count;
    // For timestamps 10, 20, 20, 30 and a start of 20, the probes at 2, 1 and 0 end with lo = 1,
    // the first of the equal ones.
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        auto frame = read_v1_at(source, mid);
        if (!frame) return std::unexpected(frame.error());
        if (!*frame) return std::unexpected(truncated_text(path));
        if ((*frame)->timestamp_us < range.start_us) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // Either the chunk has no frames or all of them lie before the range.
    if (lo >= frame_count) return {};
    // The last probe need not have been at `lo`, so the source is placed again before reading in
    // sequence.
    if (auto moved = source.seek_to(kChunkMagicSize + kV1RecordSize * lo); !moved) return std::unexpected(moved.error());
    for (std::uint64_t i = lo; i < frame_count; ++i) {
        auto frame = read_v1_frame_record(source);
        if (!frame) return std::unexpected(frame.error());
        if (!*frame) return std::unexpected(truncated_text(path));
        if ((*frame)->timestamp_us > range.end_us) return {};
        visit(**frame);
    }
    return {};
}

}  // namespace

std::expected<void, std::string> read_chunk_time_range(const std::filesystem::path& chunk_path,
                                                       std::uint32_t manifest_version, std::uint64_t frame_count,
                                                       ChunkTimeRange range,
                                                       const std::function<void(const CanFrame&)>& visit) {
    if (auto version = check_manifest_version(manifest_version); !version) return std::unexpected(version.error());
    const std::filesystem::path path = present_chunk_path(chunk_path);
    auto source = log_session_io::FileByteSource::open(path, kRangeReadBuffer);
    if (!source) return std::unexpected(source.error());
    auto version = read_chunk_magic(*source, path);
    if (!version) return std::unexpected(version.error());
    if (!chunk_matches_manifest(*version, manifest_version)) return std::unexpected(chunk_format_mismatch_text(path));
    if (*version == ChunkVersion::V2) return read_v2(*source, range, chunk_still_written(path), visit);
    return read_v1(*source, path, frame_count, range, visit);
}

}  // namespace narvo
