#pragma once

// The disk index of the live session: while a measurement runs and the Log
// Monitor no longer follows the newest frames, frames that left memory are
// read back from the live session's chunk files. The index lists the
// finished chunks of the manifest and the chunks the writer still holds as
// ".partial" files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "session/manifest.hpp"

namespace narvo {

struct LiveSessionIndex {
    std::filesystem::path session_path;
    LogSessionManifest manifest;                 // with the partial chunks appended
    std::vector<std::uint64_t> chunk_first_index;  // global index of each chunk's first frame
    std::uint64_t total_frames = 0;              // frames ingested since the measurement started
    std::uint64_t window_start = 0;              // global index of the in-memory list's first frame
    std::uint64_t window_length = 0;
};

// Builds the index of the session folder. Fails (the caller tries again at
// its next frame) when the manifest cannot be read, a chunk cannot be
// scanned, a chunk's format does not match the manifest, or the manifest
// lists no chunk yet.
std::expected<LiveSessionIndex, std::string> build_live_session_index(const std::filesystem::path& session_folder,
                                                                      std::uint64_t live_frames_ingested,
                                                                      std::uint64_t frames_in_memory);

}  // namespace narvo
