#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace narvo::platform {

// All bytes of a file. The error is the system's text, e.g.
// "No such file or directory (os error 2)".
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// All bytes of a file that must be a regular file (checked on the opened
// file, so a link swapped in between cannot slip through) of at most
// max_bytes; else an error naming the path.
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

} // namespace narvo::platform
