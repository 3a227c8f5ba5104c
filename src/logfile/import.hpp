#pragma once

#include "can/frame.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace narvo {

// Reads one ASC, BLF or TRC file (chosen by its extension in any case) into a
// frame list in file order. Lines and objects that cannot be decoded are
// skipped; only opening or reading the file fails ("ASC error: {}", "TRC
// error: {}", "BLF error: {}"), as does an unknown extension ("Unsupported log
// format: {}"). Meant to run as the body of a worker thread.
std::expected<std::vector<CanFrame>, std::string> run_cli_log_import(std::filesystem::path path);

}  // namespace narvo
