#pragma once

// Reading one Source Log of a Log Stream, whatever its kind: ASC, BLF and TRC
// files through the log import readers, ".nrvlog" session folders chunk by
// chunk. Both Log Stream loaders read through here and place the frames on
// one timeline with SourceTimeline.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "can/frame.hpp"

namespace narvo {

inline constexpr std::size_t kSourceFileBatchFrames = 65'536;
inline constexpr std::size_t kSourceChunkBatchFrames = 16'384;

struct SourceReadHooks {
    // Each batch, in reading order; false ends the read early (not a failure).
    std::function<bool(std::vector<CanFrame>& batch)> on_batch;
    // A file's progress: bytes read of its size (0 when the size is unknown).
    std::function<void(std::uint64_t done, std::uint64_t total)> on_bytes;
    // A session folder's progress: chunk `done` (from 0) of `count` was read.
    std::function<void(std::size_t done, std::size_t count)> on_chunk;
};

// Frame lines or objects the reader could not decode, with the sentences to show.
struct SourceReadReport {
    std::uint64_t skipped = 0;
    std::vector<std::string> warnings;
};

// Reads the Source Log listed as `path`. An extension other than asc, blf,
// trc, or nrvlog on a folder that is not a symbolic link, fails with
// "Unsupported file format: {path}". A session folder is read as its repair
// reads it: its "chunks" folder must be no link, a chunk file that is a link
// or no regular file is left out with a warning naming it, and a chunk that
// does not read fails with a text naming it.
std::expected<SourceReadReport, std::string> read_source_log(const std::string& path, const SourceReadHooks& hooks);

// Places the frames of the Source Logs of one run, read in list order, on one
// timeline from 0: each Source Log counts from its own first frame and starts
// where the previous ones ended, or later by its recorded gap when it begins
// after their end (measured from the run's first frame).
class SourceTimeline {
public:
    // The next frames belong to the next Source Log.
    void begin_source();
    // Replaces each timestamp by its place on the timeline.
    void place(std::vector<CanFrame>& batch);
    [[nodiscard]] std::uint64_t place(std::uint64_t timestamp_us);

private:
    std::optional<std::uint64_t> run_origin_;
    std::optional<std::uint64_t> source_first_;
    std::uint64_t source_base_ = 0;
    std::uint64_t previous_end_ = 0;
    std::uint64_t end_ = 0;
};

}  // namespace narvo
