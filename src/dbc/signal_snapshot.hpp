#pragma once

// The App Builder's stored copy of one DBC signal's decoding.

#include <cstdint>
#include <string>

namespace narvo {

enum class GuiByteOrder : std::uint8_t { LittleEndian = 0, BigEndian = 1 };
enum class GuiValueType : std::uint8_t { Unsigned = 0, Signed = 1 };

struct GuiSignalSnapshot {
    std::string display_name;
    std::uint64_t start_bit = 0;
    std::uint64_t bit_len = 0;
    GuiByteOrder byte_order = GuiByteOrder::LittleEndian;
    GuiValueType value_type = GuiValueType::Unsigned;
    double factor = 1.0;
    double offset = 0.0;
    std::string unit;

    friend bool operator==(const GuiSignalSnapshot&, const GuiSignalSnapshot&) = default;
};

}  // namespace narvo
