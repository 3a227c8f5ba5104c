#pragma once

#include "logfile/local_time.hpp"

#include <filesystem>
#include <optional>

namespace narvo {

// The local date and time a log says its recording started: a BLF file
// header's start time, an ASC "date" line, a TRC ";$STARTTIME=". Nothing when
// the file cannot be read, has another extension or does not say (a BLF
// header with year 0, no such line before the first frame line). Only the
// first 16 KiB of a regular file are read; a FIFO or a device is not opened.
std::optional<LocalDateTime> read_log_start_time(const std::filesystem::path& path);

}  // namespace narvo
