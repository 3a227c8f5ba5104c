#pragma once

// The App Builder's stored copy of one DBC signal's decoding.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace narvo {

enum class GuiByteOrder : std::uint8_t { LittleEndian = 0, BigEndian = 1 };
enum class GuiValueType : std::uint8_t { Unsigned = 0, Signed = 1 };

// One switch a stored multiplexed signal depends on: the multiplexor's bits
// (decoded as a snapshot's are) and the inclusive ranges of its switch value
// that select the signal. A switch without ranges selects nothing.
struct GuiSnapshotSwitch {
    std::uint64_t start_bit = 0;
    std::uint64_t bit_len = 0;
    GuiByteOrder byte_order = GuiByteOrder::LittleEndian;
    GuiValueType value_type = GuiValueType::Unsigned;
    double factor = 1.0;
    double offset = 0.0;
    std::vector<std::array<std::uint64_t, 2>> values{};

    friend bool operator==(const GuiSnapshotSwitch&, const GuiSnapshotSwitch&) = default;
};

struct GuiSignalSnapshot {
    std::string display_name;
    std::uint64_t start_bit = 0;
    std::uint64_t bit_len = 0;
    GuiByteOrder byte_order = GuiByteOrder::LittleEndian;
    GuiValueType value_type = GuiValueType::Unsigned;
    double factor = 1.0;
    double offset = 0.0;
    std::string unit;
    // Only for a multiplexed signal: the switches that decide whether a frame
    // carries it, its own multiplexor's first (the switch that multiplexor
    // depends on next); the signal is in a frame when each holds one of its
    // values. Empty for every other signal.
    std::vector<GuiSnapshotSwitch> multiplexors{};

    friend bool operator==(const GuiSignalSnapshot&, const GuiSignalSnapshot&) = default;
};

}  // namespace narvo
