#pragma once

// Reading a whole log file into one list, as the tests compare against: the
// program itself streams logs in batches.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "logfile/import.hpp"

namespace narvo {

// What one log file gave: its frames in file order, the objects or frame lines
// skipped and the warnings of the read.
struct LogImport {
    std::vector<CanFrame> frames;
    std::uint64_t skipped = 0;
    std::vector<std::string> warnings;
};

// Reads one ASC, BLF or TRC file whole, with the errors of import_log_batches.
inline std::expected<LogImport, std::string> run_cli_log_import(const std::filesystem::path& path) {
    std::vector<CanFrame> frames;
    auto report = import_log_batches(path, [&](std::vector<CanFrame>&& batch) {
        frames.insert(frames.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    });
    if (!report) return std::unexpected(report.error());
    return LogImport{std::move(frames), report->skipped, std::move(report->warnings)};
}

}  // namespace narvo
