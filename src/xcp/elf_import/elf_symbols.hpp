#pragma once

// The data symbols of an ECU program's linked image (ELF/AXF) as calibration
// symbols: address, size, a data type from the size or from DWARF, whether
// the section is writable, and the DWARF member and element tree.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "xcp/symbol.hpp"

namespace narvo {

// The most bytes a symbol file may hold; it is read whole into memory.
inline constexpr std::uint64_t kSymbolFileSizeCap = 1ULL << 30;

// The symbols of the static and dynamic symbol tables that name data, sorted
// by name and address, or one error text (never part of a list).
std::expected<std::vector<XcpSymbol>, std::string> load_elf_symbols(const std::filesystem::path& path);

// The same for an image already read.
std::expected<std::vector<XcpSymbol>, std::string> elf_symbols_of_bytes(std::string bytes);

// Whether the name is one of the C runtime library's own global objects.
bool is_runtime_library_symbol(std::string_view name);

}  // namespace narvo
