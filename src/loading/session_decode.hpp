#pragma once

// Parallel decode of a recorded log session folder (.nrvlog): a pool of chunk
// decode workers reads the chunk files side by side while the loader thread
// merges their summaries in chunk order and streams snapshots (with the
// plotted signals' points), the per-message summary and progress to the
// window. No frame list of the whole session is built: the window
// gets the counts, the error frames, the message counts, the summary, the
// signal statistics and the session's last frames; the frames stay in the chunks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "loading/messages.hpp"

namespace narvo {

// Workers for `chunk_files` chunks: the hardware threads minus one, within
// 2..8 (3 when the hardware threads are unknown, given as 0), never more
// than the chunks and at least 1.
std::size_t session_decode_worker_count(unsigned hardware_threads, std::size_t chunk_files);

struct SessionDecodeRequest {
    std::vector<std::filesystem::path> paths;  // the first is the session folder
    // Absolute (start, end) of the manifest's chunks whose files are missing.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> missing_ranges;
    DbcDatabaseMap databases;
    // The signals the graphs plot: every chunk's snapshot carries their points.
    std::vector<SignalKey> plotted;
    // Workers to run; by default as `session_decode_worker_count` says.
    std::optional<std::size_t> worker_count;
};

// Decodes the session on the calling thread (the loader) and sends every
// message that follows `LoadStarted`, ending with exactly one `LoadFinished`
// unless the window stopped listening.
void decode_nrvlog_chunks_parallel(SessionDecodeRequest request, const Sender<LogLoadMessage>& loader);

}  // namespace narvo
