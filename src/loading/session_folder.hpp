#pragma once

// Reading a recorded log session folder (.nrvlog) front to back through the
// frame sink, and the spans its lost chunk files leave.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "loading/sink_thread.hpp"

namespace narvo {

inline constexpr std::size_t kChunkBatchFrames = 16'384;

// A path's file stem read as a decimal number (an optional leading "+"); 0
// for anything else or on overflow. Chunk files are read in this order,
// equal keys (the writer's "000001_<time>" names) in path order.
std::uint64_t chunk_file_key(const std::filesystem::path& path);
void sort_chunk_files(std::vector<std::filesystem::path>& chunk_files);

// The chunks that manifests list whose files are not in their "chunks" folder.
struct MissingChunks {
    // (start, end) of each, absolute microseconds.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    // "{session}: {file} is missing ({frames} frames)" for each.
    std::vector<std::string> warnings;
};
// For every .nrvlog path whose manifest reads: each chunk the manifest lists
// whose file is not in the "chunks" folder, matched by file name, in path and
// manifest order.
MissingChunks find_missing_chunks(const std::vector<std::filesystem::path>& paths);

// Reads every completed chunk of the session folder in batches of 16,384
// frames, handed to `on_batch`; stops within one batch once the sink takes
// no more. `on_chunk_done(k, m)` runs after chunk k (from 0) of m.
std::expected<void, std::string> load_session_folder(const FrameSinkThread& sink, const std::filesystem::path& folder,
                                                     const std::function<void(std::vector<CanFrame>&&)>& on_batch,
                                                     const std::function<void(std::size_t, std::size_t)>& on_chunk_done);

}  // namespace narvo
