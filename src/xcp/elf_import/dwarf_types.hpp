#pragma once

// The variables an ELF file's DWARF describes, each with its type reduced to
// what calibration needs: a data type, a size and, for structures and arrays,
// the tree of members and elements with their offsets. A type that cannot be
// reduced to scalars of 1, 2, 4 or 8 bytes at fixed offsets gives no type.
// Each type entry of a unit is resolved once; the results are shared
// read-only and copied only into the symbols that take them.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <libelf.h>

#include "xcp/symbol.hpp"

namespace narvo {

struct DwarfTypeInfo {
    XcpDataType data_type = XcpDataType::U8;
    std::uint64_t size = 0;
    std::vector<XcpSymbolNode> children;  // empty for a scalar
};

using SharedDwarfType = std::shared_ptr<const DwarfTypeInfo>;

struct DwarfVariableIndex {
    std::unordered_map<std::uint64_t, SharedDwarfType> by_address;  // the first variable at an address
    std::unordered_map<std::string, std::vector<SharedDwarfType>> by_name;  // every variable of a name
    std::uint64_t resolved_type_entries = 0;  // type entries resolved, over all units
};

// The most leaves one array or structure may hold.
inline constexpr std::uint64_t kMaxDwarfLeaves = 65536;

// An empty index for a file without .debug_info or .zdebug_info; an error only
// when sections, unit headers, units or entry walks cannot be read.
std::expected<DwarfVariableIndex, std::string> collect_dwarf_variables(Elf* elf);

}  // namespace narvo
