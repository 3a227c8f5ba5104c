#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace narvo::platform {

// All bytes of a file. The error is the system's text, e.g.
// "No such file or directory (os error 2)".
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// All bytes of a file of at most `max_bytes` bytes; a larger file (or an endless
// device) gives "File is larger than {} MiB" without being read further.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes);

} // namespace narvo::platform
