#pragma once

#include "can/frame.hpp"

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace narvo {

// Writes a frame list as ASC, BLF or TRC, chosen by the path's extension in any
// case. The target appears only when complete; a failed export leaves a file
// that was there before untouched. Errors: "Unsupported export format. Use
// .asc, .blf or .trc" or the writer's error text.
std::expected<void, std::string> export_frames_to_file(const std::filesystem::path& path, std::span<const CanFrame> frames);

}  // namespace narvo
