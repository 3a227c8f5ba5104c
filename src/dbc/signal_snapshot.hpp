#pragma once

// The App Builder's stored copy of one DBC signal's decoding.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dbc/model.hpp"

namespace narvo {

// Where a stored signal's bits lie in a frame and how they read as a value:
// what a snapshot and each of its switches decode by.
struct StoredSignalBits {
    std::uint64_t start_bit = 0;
    std::uint64_t bit_len = 0;
    ByteOrder byte_order = ByteOrder::LittleEndian;
    ValueType value_type = ValueType::Unsigned;
    double factor = 1.0;
    double offset = 0.0;

    friend bool operator==(const StoredSignalBits&, const StoredSignalBits&) = default;
};

// One switch a stored multiplexed signal depends on: the multiplexor's bits
// and the inclusive ranges of its switch value that select the signal. A
// switch without ranges selects nothing.
struct GuiSnapshotSwitch : StoredSignalBits {
    std::vector<std::array<std::uint64_t, 2>> values{};

    friend bool operator==(const GuiSnapshotSwitch&, const GuiSnapshotSwitch&) = default;
};

struct GuiSignalSnapshot : StoredSignalBits {
    std::string display_name;
    std::string unit;
    // Only for a multiplexed signal: the switches that decide whether a frame
    // carries it, its own multiplexor's first (the switch that multiplexor
    // depends on next); the signal is in a frame when each holds one of its
    // values. Empty for every other signal.
    std::vector<GuiSnapshotSwitch> multiplexors{};

    friend bool operator==(const GuiSignalSnapshot&, const GuiSignalSnapshot&) = default;
};

}  // namespace narvo
