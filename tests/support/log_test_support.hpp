#pragma once

// Helpers shared by the log file format tests.

#include "can/frame.hpp"
#include "support/scratch_folder.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace narvo::testing {

using TempDir = test::ScratchFolder;

// A frame made by new_can_frame, stamped `timestamp_us`.
CanFrame frame_of(std::uint32_t id, std::vector<std::uint8_t> data, std::uint32_t bus, std::uint64_t timestamp_us);

// One frame as a line: "ts bus id ext rx err fd brs esi remote dlc data" (the
// form the python-can helper script reads and prints).
std::string frame_line(const CanFrame& frame);
std::vector<std::string> frame_lines(const std::vector<CanFrame>& frames);
// Frames from such lines.
std::vector<CanFrame> frames_from_lines(const std::vector<std::string>& lines);

// A Python interpreter that has python-can, when there is one.
std::optional<std::string> python_with_can();
// Runs the python-can helper script; its standard output split into lines, or nothing on failure.
std::optional<std::vector<std::string>> run_python_can_tool(const std::vector<std::string>& arguments);

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);
void write_file_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::string read_file_text(const std::filesystem::path& path);

// A BLF log of `frame_count` frames with poorly compressible payloads (several
// containers), written to `path` and then cut to `kept_per_mille` thousandths
// of its length, as a logger killed mid-write leaves it. The cut must fall
// inside a container; returns the bytes of that container the file lacks.
std::uint64_t write_cut_blf(const std::filesystem::path& path, std::size_t frame_count, std::size_t kept_per_mille);

}  // namespace narvo::testing
