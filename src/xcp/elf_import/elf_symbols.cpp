#include "xcp/elf_import/elf_symbols.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>
#include <gelf.h>

#include "base/utf8.hpp"
#include "platform/read_file.hpp"
#include "xcp/elf_import/dwarf_types.hpp"
#include "xcp/elf_import/elf_image.hpp"

namespace narvo {

namespace {

constexpr std::string_view kNoSymbols = "No usable data symbols were found in the ELF/AXF file.";

std::string libelf_error() { return elf_errmsg(-1) ? elf_errmsg(-1) : "unknown libelf error"; }

XcpDataType type_of_size(std::uint64_t size) {
    switch (size) {
        case 1: return XcpDataType::U8;
        case 2: return XcpDataType::U16;
        case 4: return XcpDataType::U32;
        case 8: return XcpDataType::U64;
        default: return XcpDataType::Bytes;
    }
}

bool is_data_symbol_type(unsigned type) {
    return type != STT_FUNC && type != STT_SECTION && type != STT_FILE && type != STT_TLS && type != STT_GNU_IFUNC;
}

struct NameAndValue {
    std::string_view name;
    std::uint64_t value;
    friend bool operator==(const NameAndValue&, const NameAndValue&) = default;
};

struct NameAndValueHash {
    std::size_t operator()(const NameAndValue& key) const noexcept {
        return std::hash<std::string_view>{}(key.name) ^ (std::hash<std::uint64_t>{}(key.value) * 0x9E3779B97F4A7C15ull);
    }
};

Elf_Scn* first_section_of_type(Elf* elf, std::uint32_t type) {
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr; section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) != nullptr && header.sh_type == type) return section;
    }
    return nullptr;
}

// The extended section indexes that belong to the symbol table at `table_index`.
Elf_Data* extended_indexes(Elf* elf, std::size_t table_index) {
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr; section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) != nullptr && header.sh_type == SHT_SYMTAB_SHNDX && header.sh_link == table_index) {
            return elf_getdata(section, nullptr);
        }
    }
    return nullptr;
}

class SymbolWalk {
public:
    explicit SymbolWalk(Elf* elf) : elf_(elf) { elf_getshdrnum(elf, &section_count_); }

    std::expected<void, std::string> walk(std::uint32_t table_type) {
        Elf_Scn* table = first_section_of_type(elf_, table_type);
        if (table == nullptr) return {};
        GElf_Shdr header;
        if (gelf_getshdr(table, &header) == nullptr) return std::unexpected(libelf_error());
        Elf_Data* data = elf_getdata(table, nullptr);
        if (data == nullptr) return std::unexpected(libelf_error());
        Elf_Data* extended = extended_indexes(elf_, elf_ndxscn(table));
        const std::size_t entry_size = gelf_fsize(elf_, ELF_T_SYM, 1, EV_CURRENT);
        const std::size_t count = entry_size == 0 ? 0 : data->d_size / entry_size;
        symbols_.reserve(symbols_.size() + count);
        seen_.reserve(seen_.size() + count);
        for (std::size_t i = 1; i < count; ++i) {
            GElf_Sym symbol;
            Elf32_Word extended_index = 0;
            if (gelf_getsymshndx(data, extended, static_cast<int>(i), &symbol, &extended_index) == nullptr) {
                return std::unexpected(libelf_error());
            }
            if (symbol.st_value == 0 || symbol.st_size == 0 || !is_data_symbol_type(GELF_ST_TYPE(symbol.st_info))) continue;
            const char* name = header.sh_link != 0 ? elf_strptr(elf_, header.sh_link, symbol.st_name) : nullptr;
            if (name == nullptr) continue;
            const std::string_view text(name);
            if (text.empty() || text.front() == '$' || !is_valid_utf8(text)) continue;
            if (!seen_.insert(NameAndValue{text, symbol.st_value}).second) continue;
            symbols_.push_back(XcpSymbol{calibration_symbol_id(symbol.st_value, text), std::string(text), symbol.st_value,
                                         type_of_size(symbol.st_size), symbol.st_size,
                                         writable(symbol.st_shndx, extended != nullptr ? &extended_index : nullptr), {}});
        }
        return {};
    }

    std::vector<XcpSymbol> take() { return std::move(symbols_); }

private:
    bool writable(std::uint16_t shndx, const Elf32_Word* extended) const {
        std::size_t index = shndx;
        if (shndx == SHN_XINDEX) {
            if (extended == nullptr) return true;
            index = *extended;
        } else if (shndx == SHN_UNDEF || shndx >= SHN_LORESERVE) {
            return true;
        }
        if (index == 0 || index >= section_count_) return true;
        GElf_Shdr header;
        Elf_Scn* section = elf_getscn(elf_, index);
        if (section == nullptr || gelf_getshdr(section, &header) == nullptr) return true;
        return (header.sh_flags & SHF_WRITE) != 0;
    }

    Elf* elf_;
    std::size_t section_count_ = 0;
    std::unordered_set<NameAndValue, NameAndValueHash> seen_;
    std::vector<XcpSymbol> symbols_;
};

const DwarfTypeInfo* dwarf_candidate(const DwarfVariableIndex& index, const XcpSymbol& symbol) {
    if (const auto by_address = index.by_address.find(symbol.address); by_address != index.by_address.end()) {
        return by_address->second.get();
    }
    const auto by_name = index.by_name.find(symbol.name);
    if (by_name != index.by_name.end() && by_name->second.size() == 1) return by_name->second.front().get();
    return nullptr;
}

}  // namespace

std::expected<std::vector<XcpSymbol>, std::string> elf_symbols_of_bytes(std::string bytes) {
    auto image = ElfImage::open(std::move(bytes));
    if (!image) return std::unexpected(fmt::format("Unsupported ELF/AXF file: {}", image.error()));
    SymbolWalk walk(image->elf());
    for (const std::uint32_t table : {std::uint32_t{SHT_SYMTAB}, std::uint32_t{SHT_DYNSYM}}) {
        if (auto walked = walk.walk(table); !walked) return std::unexpected(fmt::format("Unsupported ELF/AXF file: {}", walked.error()));
    }
    std::vector<XcpSymbol> symbols = walk.take();
    if (symbols.empty()) return std::unexpected(std::string(kNoSymbols));
    std::sort(symbols.begin(), symbols.end(), [](const XcpSymbol& a, const XcpSymbol& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.address < b.address;
    });

    const auto decompressed = image->with_zstd_sections_decompressed();
    const auto index = collect_dwarf_variables(decompressed ? decompressed->elf() : image->elf());
    if (!index) return symbols;
    for (auto& symbol : symbols) {
        const DwarfTypeInfo* candidate = dwarf_candidate(*index, symbol);
        if (candidate == nullptr || candidate->size == 0 || candidate->size != symbol.size) continue;
        symbol.data_type = candidate->data_type;
        symbol.children = candidate->children;
    }
    return symbols;
}

std::expected<std::vector<XcpSymbol>, std::string> load_elf_symbols(const std::filesystem::path& path) {
    auto bytes = platform::read_file_bytes(path, kSymbolFileSizeCap);
    if (!bytes) return std::unexpected(fmt::format("Failed to read symbol file: {}", bytes.error()));
    return elf_symbols_of_bytes(std::move(*bytes));
}

bool is_runtime_library_symbol(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kNames = {"_sf",          "_sglue",           "_impure_ptr",
                                                               "_impure_data", "_global_impure_ptr", "_global_locale",
                                                               "__global_locale"};
    static constexpr std::array<std::string_view, 13> kPrefixes = {"__lock_",  "_lock_",  "__malloc_", "_malloc_", "__mprec_",
                                                                   "_mprec_",  "__sfp",   "_sfp",      "__stdio_", "_stdio_",
                                                                   "_ctype_",  "_impure_", "_sbrk_"};
    if (std::find(kNames.begin(), kNames.end(), name) != kNames.end()) return true;
    return std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view p) { return name.starts_with(p); });
}

}  // namespace narvo
