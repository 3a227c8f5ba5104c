#pragma once

// The variables an ELF file's DWARF describes, each with its type reduced to
// what calibration needs: a data type, a size and, for structures and arrays,
// the tree of members and elements with their offsets, matched to symbols by
// address and by name. A type that cannot be reduced to scalars of 1, 2, 4 or
// 8 bytes at fixed offsets gives no type. Each type entry of a unit is
// resolved once into one store; the matches point at the resolved types, and
// the member trees are shared.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <deque>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <libelf.h>

#include "xcp/symbol.hpp"

namespace narvo {

struct DwarfTypeInfo {
    XcpDataType data_type = XcpDataType::U8;
    std::uint64_t size = 0;
    XcpSymbolNodes children;  // empty for a scalar; shared with the symbols of this type
};

// A name's first sixteen bytes as two big-endian words, zero-padded. Names
// order as their prefixes do wherever these differ, and two names of sixteen
// bytes or fewer are equal when their sizes and prefixes are, so most
// comparisons never read the names themselves.
struct NamePrefix {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    static NamePrefix of(std::string_view name) {
        unsigned char bytes[16] = {};
        std::memcpy(bytes, name.data(), std::min<std::size_t>(name.size(), sizeof bytes));
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            high = (high << 8) | bytes[k];
            low = (low << 8) | bytes[8 + k];
        }
        return NamePrefix{high, low};
    }

    friend auto operator<=>(const NamePrefix&, const NamePrefix&) = default;
};

// Whether two names are equal, given their prefixes.
inline bool same_name(std::string_view a, const NamePrefix& a_prefix, std::string_view b, const NamePrefix& b_prefix) {
    if (a.size() != b.size() || a_prefix != b_prefix) return false;
    return a.size() <= 16 || a.substr(16) == b.substr(16);
}

// A symbol to be typed from DWARF, and what the variables say about it.
struct DwarfSymbolMatch {
    DwarfSymbolMatch(std::string_view symbol_name, std::uint64_t symbol_address = 0)
        : name(symbol_name), prefix(NamePrefix::of(symbol_name)), address(symbol_address) {}

    std::string_view name;
    NamePrefix prefix;  // of the name
    std::uint64_t address = 0;
    const DwarfTypeInfo* at_address = nullptr;  // the type of the first variable at the address
    // Without a variable at the address: the type of a variable of the name,
    // and the variables of the name (as name or linkage name).
    const DwarfTypeInfo* named = nullptr;
    std::uint32_t variables_named = 0;

    // The type of the first variable at the address; without one, the type
    // of the only variable of the name; else none.
    [[nodiscard]] const DwarfTypeInfo* type() const { return at_address != nullptr ? at_address : variables_named == 1 ? named : nullptr; }
};

// The resolved types the matches point at.
struct DwarfTypes {
    std::deque<DwarfTypeInfo> store;
    std::uint64_t resolved_type_entries = 0;  // type entries resolved, over all units
};

// The most leaves one array or structure may hold.
inline constexpr std::uint64_t kMaxDwarfLeaves = 65536;

// Walks every variable of the DWARF and fills in the matches of the symbols
// at its address, and of its names for the symbols left without a variable
// at their address. Nothing is filled in for a file without
// .debug_info or .zdebug_info; an error only when sections, unit headers,
// units or entry walks cannot be read (the matches may then be part filled).
std::expected<DwarfTypes, std::string> match_dwarf_variables(Elf* elf, std::span<DwarfSymbolMatch> symbols);

}  // namespace narvo
