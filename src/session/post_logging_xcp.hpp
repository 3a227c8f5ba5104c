#pragma once

// "post-logging-xcp.nrvbin": XCP frames seen after logging stopped, kept in
// the session folder. Magic "NRVXCP01", then records of a u32 length L
// (24..88) followed by one v2 frame record of L bytes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "can/frame.hpp"

namespace narvo {

inline constexpr std::string_view kPostLoggingXcpFileName = "post-logging-xcp.nrvbin";
inline constexpr std::string_view kPostLoggingXcpMagic = "NRVXCP01";

// Appends one length-prefixed record (the writer's side of the format).
void append_post_logging_xcp_record(std::vector<std::uint8_t>& out, const CanFrame& frame);
// Appends the frames' records to the session's file, creating it with its
// magic when it is missing or empty (written through an 8 KiB buffer).
std::expected<void, std::string> append_post_logging_xcp_file(const std::filesystem::path& session_folder,
                                                              std::span<const CanFrame> frames);
// The frames of the session's file; a missing file gives an empty list and an
// incomplete last record is dropped.
std::expected<std::vector<CanFrame>, std::string> read_post_logging_xcp_frames(const std::filesystem::path& session_folder);

}  // namespace narvo
