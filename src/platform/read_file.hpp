#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace narvo::platform {

// The most bytes a file of each kind may hold when it is read whole.
inline constexpr std::uint64_t kManifestFileSizeCap = 64ULL << 20;
inline constexpr std::uint64_t kSettingsFileSizeCap = 16ULL << 20;
inline constexpr std::uint64_t kProjectFileSizeCap = 256ULL << 20;  // projects and packages
// Every other file read whole (DBC files, fonts, images).
inline constexpr std::uint64_t kDefaultFileSizeCap = kProjectFileSizeCap;

// All bytes of a regular file of at most size_cap bytes. Every failure names
// the file: one to open or read gives the system's reason ("Cannot read {path}:
// No such file or directory (os error 2)", a folder "...: Is a directory (os
// error 21)"); a special file (FIFO, device) or a file over the cap is refused.
// A FIFO is never waited on.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path,
                                                        std::uint64_t size_cap = kDefaultFileSizeCap);

// Checks that the open descriptor is a regular file of at most size_cap bytes
// (every refusal names path); returns its size.
std::expected<std::uint64_t, std::string> check_regular_file(int fd, const std::filesystem::path& path,
                                                             std::uint64_t size_cap);

} // namespace narvo::platform
