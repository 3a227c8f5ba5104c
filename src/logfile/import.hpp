#pragma once

#include "can/frame.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace narvo {

// What one streamed read reported besides its frames: how many objects or
// frame lines were skipped because they could not be read (BLF objects that do
// not decode, damaged containers, objects cut short; text frame lines with
// bytes that are not UTF-8, and text lines longer than 1 MiB), and the
// sentences to show the user about it (empty for a sound file).
struct LogImportReport {
    std::uint64_t skipped = 0;
    std::vector<std::string> warnings;
};

inline constexpr std::size_t kLogImportBatchFrames = 65'536;

// Reads one ASC, BLF or TRC file (chosen by its extension in any case), handing
// the frames to `on_batch` in file order in batches of up to 65,536. Lines and
// objects that cannot be decoded are skipped; only opening or reading the file
// fails ("ASC error: {}", "TRC error: {}", "BLF error: {}"), as does an unknown
// extension ("Unsupported log format: {}").
// `keep_reading` is asked every few hundred KiB with the bytes read so far;
// false ends the read early (a success: the caller knows why). Each batch is
// read into a list from `next_buffer` when given (room for a whole batch is
// made when it has less).
std::expected<LogImportReport, std::string> import_log_batches(
    const std::filesystem::path& path, const std::function<void(std::vector<CanFrame>&& batch)>& on_batch,
    const std::function<bool(std::uint64_t bytes_read)>& keep_reading = {},
    const std::function<std::vector<CanFrame>()>& next_buffer = {});

}  // namespace narvo
