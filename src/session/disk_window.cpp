/*
 * Answers a request for the frames around an index: it works out a window of global indexes, then
 * collects the frames from the chunk files that overlap it. run_disk_log_window_loader fixes the
 * bounds once and sends back the frames, or the error text, with the window's first index. Global
 * indexes count across the whole session, while the two range readers count from the start of one
 * chunk, so read_disk_window converts between them. frame_index_at_time stands apart and estimates
 * an index from the manifest without opening a chunk.
 */
#include "session/disk_window.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/saturating.hpp"
#include "session/chunk_format.hpp"
#include "session/buffered_io.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWindowReadBuffer = 8 * 1024;

constexpr std::string_view kPartialExtension = ".partial";

// Appends the chunk's frames with local indexes [a, b); returns how many
// arrived. In a chunk still being written, the group the writer has not
// completed yet ends the chunk.
std::expected<std::uint64_t, std::string> read_v2_range(log_session_io::FileByteSource& source, std::uint64_t a,
                                                        std::uint64_t b, std::vector<CanFrame>& out, bool growing) {
    std::vector<CanFrame> group;
    std::vector<std::uint8_t> payload;
    std::uint64_t local = 0;
    std::uint64_t delivered = 0;
    while (local < b) {
        auto header = read_group_header(source);
        if (!header) {
            if (growing) break;
            return std::unexpected(header.error());
        }
        // The end of the file is no error here: the count returned falls short, and
        // read_disk_window decides whether that is acceptable.
        if (!*header) break;
        const GroupHeader& h = **header;
        // A group that ends at or before a is passed over by its payload length, without decoding.
        // With groups of 100 frames and the range [150, 250), the first is skipped, the second
        // gives its last 50 frames and the third its first 50; local is then 300 and the loop
        // ends.
        if (saturating_add(local, h.frame_count) <= a) {
            if (auto skipped = source.skip(h.payload_length); !skipped) return std::unexpected(skipped.error());
            local += h.frame_count;
            continue;
        }
        group.clear();
        if (auto frames = read_group_frames(h, source, group, payload); !frames) {
            if (growing) break;
            return std::unexpected(frames.error());
        }
        for (std::size_t i = 0; i < group.size(); ++i) {
            const std::uint64_t index = local + i;
            if (index >= a && index < b) {
                out.push_back(std::move(group[i]));
                ++delivered;
            }
        }
        local += group.size();
    }
    return delivered;
}

std::expected<std::uint64_t, std::string> read_v1_range(log_session_io::FileByteSource& source, std::uint64_t a,
                                                        std::uint64_t b, std::vector<CanFrame>& out) {
    // Records of this version have one fixed size, so frame a is one seek away, whereas
    // read_v2_range has to walk the groups from the start.
    if (auto moved = source.seek_to(kChunkMagicSize + kV1RecordSize * a); !moved) return std::unexpected(moved.error());
    std::uint64_t delivered = 0;
    for (std::uint64_t i = a; i < b; ++i) {
        auto frame = read_v1_frame_record(source);
        if (!frame) return std::unexpected(frame.error());
        if (!*frame) break;
        out.push_back(std::move(**frame));
        ++delivered;
    }
    return delivered;
}

std::uint64_t seconds_to_us(double seconds) {
    if (!(seconds > 0)) return 0;  // negative times and NaN
    const double us = seconds * 1'000'000.0;
    // The bound is 2^64, which a double holds exactly, unlike the largest 64-bit integer. Casting
    // a double beyond the integer's range is undefined, so this test must come before the cast.
    if (us >= 18'446'744'073'709'551'616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(us);
}

}  // namespace

fs::path present_chunk_path(const fs::path& path) {
    if (!path.string().ends_with(kPartialExtension)) return path;
    std::error_code error;
    // The ".partial" name is tried first, so a rename that happens between the two checks is still
    // noticed. A file system error counts as absent, and if neither name exists the path comes
    // back unchanged.
    if (fs::exists(path, error)) return path;
    fs::path finished = path;
    finished.replace_extension(".nrvbin");
    return fs::exists(finished, error) ? finished : path;
}

bool chunk_still_written(const fs::path& path) { return path.string().ends_with(kPartialExtension); }

std::uint64_t frame_index_at_time(double seconds, const LogSessionManifest& manifest,
                                  std::span<const std::uint64_t> chunk_first_index) {
    const auto& chunks = manifest.chunks;
    if (chunks.empty() || manifest.total_frames == 0) return 0;
    const std::uint64_t origin = manifest.timeline_origin_us.value_or(chunks.front().start_timestamp_us);
    const std::uint64_t target = saturating_add(seconds_to_us(seconds), origin);
    if (target <= chunks.front().start_timestamp_us) return 0;
    if (target >= chunks.back().end_timestamp_us) return manifest.total_frames - 1;
    // Relies on the chunks' end times not decreasing. The result is a real chunk and not end(),
    // because the test above has shown that the last chunk ends after the target.
    const auto found = std::partition_point(chunks.begin(), chunks.end(), [&](const LogChunkMetadata& chunk) {
        return chunk.end_timestamp_us < target;
    });
    const auto j = static_cast<std::size_t>(found - chunks.begin());
    const LogChunkMetadata& chunk = chunks[j];
    const std::uint64_t base = j < chunk_first_index.size() ? chunk_first_index[j] : 0;
    std::uint64_t offset = 0;
    if (chunk.end_timestamp_us > chunk.start_timestamp_us) {
        // Multiplied in 128 bits, as microseconds times frames can exceed 64 bits before the
        // division. For 1,000 frames between 2,000,000 and 4,000,000 us, a target of 2,500,000
        // gives 500,000 * 1,000 / 2,000,000 = 250. A target in the gap before the chunk gives
        // offset 0, its first frame.
        const unsigned __int128 scaled = static_cast<unsigned __int128>(saturating_sub(target, chunk.start_timestamp_us)) *
                                         chunk.frame_count / (chunk.end_timestamp_us - chunk.start_timestamp_us);
        offset = scaled > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                                     : static_cast<std::uint64_t>(scaled);
    }
    return std::min(saturating_add(base, offset), manifest.total_frames - 1);
}

std::uint64_t disk_window_frames(std::uint64_t ram_frame_limit) {
    return std::clamp<std::uint64_t>(ram_frame_limit, 10'000, 100'000);
}

DiskWindowBounds disk_window_bounds(std::uint64_t total_frames, std::uint64_t requested_index,
                                    std::uint64_t window_frames) {
    const std::uint64_t w = std::max<std::uint64_t>(window_frames, 1);
    // The window is centred on the request and pushed inwards at both ends. With 100,000 frames
    // and w = 10,000, index 98,000 gives [90,000, 100,000) and index 2,000 gives [0, 10,000). A
    // session shorter than w is taken whole.
    const std::uint64_t start = std::min(saturating_sub(total_frames, w), saturating_sub(requested_index, w / 2));
    return {start, std::min(total_frames, saturating_add(start, w))};
}

std::expected<std::vector<CanFrame>, std::string> read_disk_window(const DiskWindowRequest& request,
                                                                   DiskWindowBounds bounds) {
    std::vector<CanFrame> frames;
    frames.reserve(bounds.end - bounds.start);
    for (std::size_t i = 0; i < request.chunks.size() && i < request.chunk_first_index.size(); ++i) {
        const LogChunkMetadata& chunk = request.chunks[i];
        const std::uint64_t off = request.chunk_first_index[i];
        // The part of the window inside this chunk, still in global indexes. A chunk of 500 frames
        // starting at 1,000 and the window [1,200, 2,000) give lo = 1,200 and hi = 1,500, so local
        // frames 200 to 499 are read.
        const std::uint64_t lo = std::max(off, bounds.start);
        const std::uint64_t hi = std::min(saturating_add(off, chunk.frame_count), bounds.end);
        if (lo >= hi) continue;
        if (auto version = check_manifest_version(request.version); !version) return std::unexpected(version.error());

        const fs::path path = present_chunk_path(request.session_path / kChunksFolderName / chunk.file);
        // Judged by the resolved path: a chunk found under its final name must deliver its full
        // share, and only one still named ".partial" may come up short below.
        const bool growing = chunk_still_written(path);
        auto source = log_session_io::FileByteSource::open(path, kWindowReadBuffer);
        if (!source) return std::unexpected(source.error());
        auto chunk_version = read_chunk_magic(*source, path);
        if (!chunk_version) return std::unexpected(chunk_version.error());
        if (!chunk_matches_manifest(*chunk_version, request.version)) {
            return std::unexpected(chunk_format_mismatch_text(path));
        }
        auto delivered = *chunk_version == ChunkVersion::V2 ? read_v2_range(*source, lo - off, hi - off, frames, growing)
                                                            : read_v1_range(*source, lo - off, hi - off, frames);
        if (!delivered) return std::unexpected(delivered.error());
        if (*delivered < hi - lo && !growing) return std::unexpected(fmt::format("Truncated Narvo log chunk: {}", path.string()));
    }
    if (request.timeline_origin_us != 0) {
        // A frame stamped before the origin becomes 0 instead of wrapping round to a huge time.
        for (CanFrame& frame : frames) frame.timestamp_us = saturating_sub(frame.timestamp_us, request.timeline_origin_us);
    }
    return frames;
}

void run_disk_log_window_loader(DiskWindowRequest request) {
    const DiskWindowBounds bounds = disk_window_bounds(request.total_frames, request.requested_index, request.window_frames);
    // A failed read travels inside the result as its error text, so the receiver gets an answer in
    // that case too.
    DiskWindowResult result{read_disk_window(request, bounds), bounds.start};
    // A reply that nobody receives any more is discarded.
    (void)request.reply.send(std::move(result));
}

}  // namespace narvo
