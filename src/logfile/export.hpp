#pragma once

#include "can/frame.hpp"
#include "logfile/frame_writer.hpp"
#include "logfile/local_time.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace narvo {

// Writes a frame list (any range of frames) as ASC, BLF or TRC, chosen by the path's extension in any
// case. The target appears only when complete; a failed export leaves a file
// that was there before untouched. Errors: "Cannot write {path}: {reason}"
// (a folder, a full disk), "Unsupported export format. Use .asc, .blf or .trc"
// or the writer's error text. The file is dated with `start`, the recording's
// start (local time), or with the local time now when it is not known.
template <typename Frames = std::span<const CanFrame>>
std::expected<void, std::string> export_frames_to_file(const std::filesystem::path& path, const Frames& frames,
                                                       std::optional<LocalDateTime> start = std::nullopt) {
    auto writer = LogFrameWriter::begin(path, ExistingTarget::Replace, start);
    if (!writer) return std::unexpected(writer.error());
    for (const CanFrame& frame : frames) {
        if (auto written = writer->write(frame); !written) return written;
    }
    return std::move(*writer).finish();
}


// A log read straight into an export file: the frames go to the file batch
// by batch as they are read, so the whole log is never held in memory.
struct StreamedExport {
    std::uint64_t frames = 0;           // frames read (and written while writing went well)
    std::uint64_t skipped = 0;          // objects or frame lines that could not be read
    std::vector<std::string> warnings;  // what the reader had to leave out
    std::expected<void, std::string> written;  // the output's result: the writer's error, or the file in place
};

// Reads an ASC, BLF or TRC input and writes each frame to the output (ASC,
// BLF or TRC by its extension) as it comes, in file order, dated with the
// input's own start time when it has one. Fails as the import does ("BLF
// error: {}", "Unsupported log format: {}") when the input cannot be read,
// leaving no output; the output appears only when every frame is written,
// and never for an input without frames (`frames` is 0).
std::expected<StreamedExport, std::string> stream_log_to_file(const std::filesystem::path& input,
                                                              const std::filesystem::path& output);

}  // namespace narvo
