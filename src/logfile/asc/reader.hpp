#pragma once

#include "logfile/frame_record.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace narvo {

// The number base of identifiers, DLCs and data bytes, from the header line
// "base hex ..." or "base dec ...".
enum class AscNumberBase { Hex, Dec };

struct AscIdentifier {
    std::uint32_t id = 0;
    bool is_extended = false;
};

// One ASC line (without its line end) to a frame record, or nothing for every
// other line (header, comments, events, statistics, malformed lines).
std::optional<LogFrameRecord> parse_asc_log(std::string_view line, AscNumberBase base = AscNumberBase::Hex);
// The same, setting `dlc_disagrees` when a CAN FD line gave no frame because
// its DLC does not stand for its data length.
std::optional<LogFrameRecord> parse_asc_line(std::string_view line, AscNumberBase base, bool& dlc_disagrees);

// The base a header line sets ("base hex", "base dec" in any case), or nothing
// for every other line.
std::optional<AscNumberBase> parse_asc_base_line(std::string_view line);

// Reads the lines of one file in order: a "base" header line sets the number
// base of the frame lines after it (hexadecimal until one does).
class AscLineReader {
public:
    std::optional<LogFrameRecord> read(std::string_view line);
    // The CAN FD lines read so far that gave no frame because their DLC does
    // not stand for their data length.
    [[nodiscard]] std::uint64_t dlc_disagreements() const { return dlc_disagreements_; }

private:
    AscNumberBase base_ = AscNumberBase::Hex;
    std::uint64_t dlc_disagreements_ = 0;
};

// "123", "123x", "0x1ABCDEF0x": identifier below 0x20000000 in the given base
// (the "0x" prefix only in base hex).
std::optional<AscIdentifier> parse_asc_hex_id(std::string_view field, AscNumberBase base = AscNumberBase::Hex);
// "Rx" / "Tx" in any case: whether the frame was received.
std::optional<bool> parse_asc_direction(std::string_view field);

}  // namespace narvo
