#pragma once

// Loading a log or a DBC file on a worker thread while a spinner runs.

#include <expected>
#include <string>
#include <vector>

#include "can/frame.hpp"
#include "dbc/database.hpp"
#include "logfile/export.hpp"
#include "measure/frame_list.hpp"

namespace narvo {

// Reads an ASC, BLF or TRC file, batch by batch into a packed frame list.
// The spinner ends with "✔ Successfully analyzed {} frames from {}" or
// "✘ Error: {}"; a worker that throws gives "Thread panicked".
std::expected<FrameList, std::string> load_log_with_spinner(const std::string& path);

// Reads a log straight into an export file (see stream_log_to_file) under
// the same spinner and texts as load_log_with_spinner.
std::expected<StreamedExport, std::string> stream_log_with_spinner(const std::string& input, const std::string& output);

// Reads and parses a DBC file; the spinner ends with "✔ Successfully parsed
// DBC: {}" or "✘ Error: {}".
std::expected<DbcDatabase, std::string> load_dbc_with_spinner(const std::string& path);

}  // namespace narvo
