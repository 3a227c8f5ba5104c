#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace narvo::platform {

// All bytes of a file. The error is the system's text, e.g.
// "No such file or directory (os error 2)".
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

} // namespace narvo::platform
