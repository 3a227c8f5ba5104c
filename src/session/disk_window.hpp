#pragma once

// Reads one window of consecutive frames of a session back from its chunk
// files, for frames that are no longer held in memory.

#include <cstdint>
#include <expected>
#include <filesystem>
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
};

struct DiskWindowBounds {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// The frames of a `ram_frame_limit` setting that one disk window holds (10,000..100,000).
std::uint64_t disk_window_frames(std::uint64_t ram_frame_limit);
// The on-disk index range [start, end) of the window around `requested_index`.
DiskWindowBounds disk_window_bounds(std::uint64_t total_frames, std::uint64_t requested_index, std::uint64_t window_frames);
// Reads the window's frames (used by the loader thread).
std::expected<std::vector<CanFrame>, std::string> read_disk_window(const DiskWindowRequest& request, DiskWindowBounds bounds);
// Thread body: reads the window and sends exactly one result.
void run_disk_log_window_loader(DiskWindowRequest request);

}  // namespace narvo
