#pragma once

#include "logfile/local_time.hpp"
#include "logfile/output_file.hpp"
#include "can/frame.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace narvo {

// An ASC file being written: its output and the largest frame time written (seconds).
struct AscWriter {
    LogOutputFile output;
    double last_time_s = 0;
    std::string line;  // the text of the frame being written, reused from frame to frame
};

// Creates the file and writes the seven header lines dated with the recording's
// start (local time), or with the local time now when it is not known.
std::expected<AscWriter, std::string> write_asc_header(const std::filesystem::path& path,
                                                      ExistingTarget existing = ExistingTarget::Replace,
                                                      std::optional<LocalDateTime> start = std::nullopt);
// Writes the frame's line (error, CAN FD, remote or data form).
std::expected<void, std::string> write_asc_frame(AscWriter& writer, const CanFrame& frame);
// Writes the two footer lines and gives the file its final name.
std::expected<void, std::string> write_asc_footer(AscWriter&& writer);

// The line of one frame, without its line end.
std::string format_asc_frame(const CanFrame& frame);

}  // namespace narvo
