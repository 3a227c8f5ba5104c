#pragma once

#include "logfile/blf/format.hpp"
#include "logfile/local_time.hpp"
#include "logfile/output_file.hpp"
#include "can/frame.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace narvo {

// Streams frames into a BLF file: a 144-byte file header, then zlib-compressed
// LOG_CONTAINER objects of 128 KiB of frame objects each (CAN message, type 1,
// or CAN FD message, type 100; error frames as CAN_ERROR_EXT, type 73, or
// CAN_FD_ERROR_64, type 104).
class BlfWriter {
public:
    static constexpr std::size_t kContainerSlice = 131'072;

    // The header's start time is the recording's start (local time) when
    // given, else the local time now.
    static std::expected<BlfWriter, std::string> begin(const std::filesystem::path& path,
                                                       ExistingTarget existing = ExistingTarget::Replace,
                                                       std::optional<LocalDateTime> start = std::nullopt);

    BlfWriter(BlfWriter&&) noexcept;
    BlfWriter& operator=(BlfWriter&&) noexcept;
    ~BlfWriter();

    std::expected<void, std::string> write_frame(const CanFrame& frame);
    // Writes the last container and the file header; the file takes its final name.
    std::expected<void, std::string> finish() &&;

private:
    struct Compressor;
    BlfWriter(LogOutputFile output, LocalDateTime start);
    // Appends a zeroed object of the given size behind its 32-byte header; returns its body.
    std::uint8_t* add_object(std::uint32_t size, std::uint32_t type, std::uint64_t timestamp_us);
    // Counts the object just added and hands full containers to the compressor.
    std::expected<void, std::string> object_added(std::uint32_t size, std::uint64_t timestamp_us);
    std::expected<void, std::string> flush_container(std::span<const std::uint8_t> slice);

    LogOutputFile output_;
    std::vector<std::uint8_t> container_;
    std::size_t container_start_ = 0;  // bytes of container_ already written out
    std::uint64_t uncompressed_total_ = blf::kFileHeaderSize;
    std::uint64_t last_timestamp_us_ = 0;
    std::uint32_t object_count_ = 0;
    LocalDateTime start_time_;
    std::unique_ptr<Compressor> compressor_;
};

// Writes a whole frame list as a BLF file; the first error ends it.
std::expected<void, std::string> write_blf_frames(const std::filesystem::path& path, std::span<const CanFrame> frames,
                                                  std::optional<LocalDateTime> start = std::nullopt);

}  // namespace narvo
