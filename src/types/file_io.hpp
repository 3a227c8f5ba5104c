#pragma once

// Whole-file reading and writing with the system's error texts.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace narvo {

// All bytes of a file; the error is the system's description ("No such file or directory").
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// Writes the bytes to a ".tmp" sibling, flushes it to disk and renames it over
// `path`. On failure the sibling is removed and `path` keeps what it held; the
// error is the system's description.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace narvo
