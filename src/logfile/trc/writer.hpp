#pragma once

#include "logfile/local_time.hpp"
#include "logfile/output_file.hpp"
#include "can/frame.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace narvo {

// A TRC (version 2.1) file being written: its output and the number of the last line written.
struct TrcWriter {
    LogOutputFile output;
    std::uint64_t message_counter = 0;
};

// Creates the file and writes the seven header lines dated with the recording's
// start (local time), or with the local time now when it is not known.
std::expected<TrcWriter, std::string> write_trc_header(const std::filesystem::path& path,
                                                      ExistingTarget existing = ExistingTarget::Replace,
                                                      std::optional<LocalDateTime> start = std::nullopt);
// Writes the frame's numbered line (an error frame as an "ER" record).
std::expected<void, std::string> write_trc_frame(TrcWriter& writer, const CanFrame& frame);
// Flushes the file and gives it its final name (no trailer lines).
std::expected<void, std::string> write_trc_footer(TrcWriter&& writer);

// The line of one frame with the given number, without its line end.
std::string format_trc_frame(const CanFrame& frame, std::uint64_t number);

}  // namespace narvo
