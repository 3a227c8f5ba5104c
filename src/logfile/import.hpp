#pragma once

#include "can/frame.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace narvo {

// What one log file gave: its frames in file order, how many objects or frame
// lines were skipped because they could not be read (BLF objects that do not
// decode, damaged containers, objects cut short; text frame lines with bytes
// that are not UTF-8), and the sentences to show the user about it (empty
// for a sound file).
struct LogImport {
    std::vector<CanFrame> frames;
    std::uint64_t skipped = 0;
    std::vector<std::string> warnings;
};

// Reads one ASC, BLF or TRC file (chosen by its extension in any case). Lines
// and objects that cannot be decoded are skipped; only opening or reading the
// file fails ("ASC error: {}", "TRC error: {}", "BLF error: {}"), as does an
// unknown extension ("Unsupported log format: {}"). Meant to run as the body
// of a worker thread.
std::expected<LogImport, std::string> run_cli_log_import(std::filesystem::path path);

}  // namespace narvo
