#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace narvo::platform {

// All bytes of a file. The error is the system's text, e.g.
// "No such file or directory (os error 2)".
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// All bytes of a file read by a path that outside input may name: it must be a
// regular file (checked after opening) of at most max_bytes, else an English
// sentence says why ("... is not a regular file.", "... is larger than ...").
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

inline constexpr std::uint64_t kSettingsFileCap = 16ull << 20;   // settings.json
inline constexpr std::uint64_t kProjectFileCap = 256ull << 20;   // project files

} // namespace narvo::platform
