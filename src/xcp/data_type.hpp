#pragma once

// The data type of a calibration symbol, variable or element: how many bytes
// the ECU holds for one element and how they read as a number. Stored by name.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/record.hpp"

namespace narvo {

enum class XcpDataType : std::uint8_t { U8, I8, U16, I16, U32, I32, U64, I64, F32, F64, Bytes };

inline constexpr std::array<std::string_view, 11> kXcpDataTypeNames = {"U8",  "I8",  "U16", "I16", "U32", "I32",
                                                                      "U64", "I64", "F32", "F64", "Bytes"};

constexpr std::string_view xcp_data_type_name(XcpDataType type) noexcept {
    return kXcpDataTypeNames[static_cast<std::size_t>(type)];
}

// Bytes of one element: 1, 2, 4 or 8 (1 for Bytes, an array of single bytes).
constexpr std::uint64_t xcp_data_type_size(XcpDataType type) noexcept {
    switch (type) {
        case XcpDataType::U16:
        case XcpDataType::I16: return 2;
        case XcpDataType::U32:
        case XcpDataType::I32:
        case XcpDataType::F32: return 4;
        case XcpDataType::U64:
        case XcpDataType::I64:
        case XcpDataType::F64: return 8;
        default: return 1;
    }
}

constexpr bool is_integer_data_type(XcpDataType type) noexcept {
    return type != XcpDataType::F32 && type != XcpDataType::F64 && type != XcpDataType::Bytes;
}

constexpr bool is_signed_data_type(XcpDataType type) noexcept {
    return type == XcpDataType::I8 || type == XcpDataType::I16 || type == XcpDataType::I32 || type == XcpDataType::I64;
}

// The exact, case-sensitive names U8 ... F64 and Bytes.
constexpr std::optional<XcpDataType> parse_xcp_data_type_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kXcpDataTypeNames.size(); ++i) {
        if (kXcpDataTypeNames[i] == name) return static_cast<XcpDataType>(i);
    }
    return std::nullopt;
}

}  // namespace narvo

namespace narvo::json {

template <>
struct Enum<XcpDataType> {
    static constexpr std::string_view name = "XcpDataType";
    static constexpr std::array variants = {
        variant("U8", XcpDataType::U8),   variant("I8", XcpDataType::I8),   variant("U16", XcpDataType::U16),
        variant("I16", XcpDataType::I16), variant("U32", XcpDataType::U32), variant("I32", XcpDataType::I32),
        variant("U64", XcpDataType::U64), variant("I64", XcpDataType::I64), variant("F32", XcpDataType::F32),
        variant("F64", XcpDataType::F64), variant("Bytes", XcpDataType::Bytes),
    };
};

}  // namespace narvo::json
