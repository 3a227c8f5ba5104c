#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>

#include "platform/unique_fd.hpp"

namespace narvo::platform {

// The most bytes a file of each kind may hold when it is read whole.
inline constexpr std::uint64_t kManifestFileSizeCap = 64ULL << 20;
inline constexpr std::uint64_t kSettingsFileSizeCap = 16ULL << 20;
inline constexpr std::uint64_t kProjectFileSizeCap = 256ULL << 20;  // projects and packages
// Every other file read whole (DBC files, fonts, images).
inline constexpr std::uint64_t kDefaultFileSizeCap = kProjectFileSizeCap;
// Files read piece by piece (logs of every format, session chunks) have no cap.
inline constexpr std::uint64_t kNoFileSizeCap = std::numeric_limits<std::uint64_t>::max();

// A regular file opened for reading, and its size when it was opened.
struct OpenedFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Opens a file named by path for reading when it is a regular file of at most
// size_cap bytes, checked on the opened descriptor. Every failure names the
// file: a FIFO is never waited on and a device never read ("Refusing to read
// {path}: it is not a regular file"); one to open gives the system's reason
// ("Cannot read {path}: No such file or directory (os error 2)", a folder
// "...: Is a directory (os error 21)").
std::expected<OpenedFile, std::string> open_regular_file(const std::filesystem::path& path,
                                                         std::uint64_t size_cap = kNoFileSizeCap);

// All bytes of a regular file of at most size_cap bytes (opened as
// open_regular_file does); a file that grows past the cap while it is read is
// refused as well, and a failed read names the file.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path,
                                                        std::uint64_t size_cap = kDefaultFileSizeCap);

// Checks that the open descriptor is a regular file of at most size_cap bytes
// (every refusal names path); returns its size.
std::expected<std::uint64_t, std::string> check_regular_file(int fd, const std::filesystem::path& path,
                                                             std::uint64_t size_cap);

} // namespace narvo::platform
