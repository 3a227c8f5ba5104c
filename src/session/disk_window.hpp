#pragma once

// Reads one window of consecutive frames of a session back from its chunk
// files, for frames that are no longer held in memory.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "session/manifest.hpp"
#include "base/channel.hpp"
#include "can/frame.hpp"

namespace narvo {

struct DiskWindowResult {
    std::expected<std::vector<CanFrame>, std::string> frames;
    std::uint64_t first_index = 0;
};

struct DiskWindowRequest {
    std::filesystem::path session_path;
    std::uint32_t version = 2;
    std::vector<LogChunkMetadata> chunks;
    std::vector<std::uint64_t> chunk_first_index;
    std::uint64_t total_frames = 0;
    std::uint64_t requested_index = 0;
    std::uint64_t window_frames = 0;
    Sender<DiskWindowResult> reply;
    // Subtracted from the frames' stored timestamps (0 at least): the window
    // shows them on the same timeline as the frames the session loaded with.
    std::uint64_t timeline_origin_us = 0;
};

struct DiskWindowBounds {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// The chunk file to read for `path`: a chunk that the writer finished after
// the index named it ".partial" now has its final name.
std::filesystem::path present_chunk_path(const std::filesystem::path& path);
// Whether the writer still appends to the chunk (its name ends ".partial"):
// reads stop quietly at its last complete group.
bool chunk_still_written(const std::filesystem::path& path);

// The global index of the frame at `seconds` on the session's timeline, from
// the manifest alone: the first chunk ending at or after the time, linear
// within it. Times before the first chunk give 0, after the last chunk the
// last frame; 0 for a session without frames.
std::uint64_t frame_index_at_time(double seconds, const LogSessionManifest& manifest,
                                  std::span<const std::uint64_t> chunk_first_index);

// The frames of a `ram_frame_limit` setting that one disk window holds (10,000..100,000).
std::uint64_t disk_window_frames(std::uint64_t ram_frame_limit);
// The on-disk index range [start, end) of the window around `requested_index`.
DiskWindowBounds disk_window_bounds(std::uint64_t total_frames, std::uint64_t requested_index, std::uint64_t window_frames);
// Reads the window's frames (used by the loader thread), on the request's
// timeline. A chunk the writer still holds (".partial") is read up to its
// last complete group, and one it has finished since the index was taken is
// read under its final name.
std::expected<std::vector<CanFrame>, std::string> read_disk_window(const DiskWindowRequest& request, DiskWindowBounds bounds);
// Thread body: reads the window and sends exactly one result.
void run_disk_log_window_loader(DiskWindowRequest request);

}  // namespace narvo
