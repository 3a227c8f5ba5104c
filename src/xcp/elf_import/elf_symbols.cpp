#include "xcp/elf_import/elf_symbols.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <future>
#include <optional>
#include <span>

#include <fmt/format.h>
#include <gelf.h>

#include "base/utf8.hpp"
#include "platform/memory_pages.hpp"
#include "platform/read_file.hpp"
#include "xcp/elf_import/dwarf_types.hpp"
#include "xcp/elf_import/elf_image.hpp"

namespace narvo {

namespace {

constexpr std::string_view kNoSymbols = "No usable data symbols were found in the ELF/AXF file.";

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

// The symbol table entries that name data, in finding order: names (viewing
// the string table) and values, with what DWARF will say of them, and sizes
// and section flags.
// The import's lists are taken from the heap rather than mapped apart: the
// next import then reuses memory already backed instead of faulting in fresh
// pages, which costs more than the work on them.
struct FoundSymbols {
    struct Details {
        std::uint64_t size;
        bool writable;
    };
    std::vector<DwarfSymbolMatch> matches;
    std::vector<Details> details;
};

class SymbolWalk {
public:
    explicit SymbolWalk(Elf* elf) : elf_(elf) {
        std::size_t count = 0;
        if (elf_getshdrnum(elf, &count) != 0) count = 0;
        section_writable_.resize(count, true);
        for (std::size_t index = 1; index < count; ++index) {
            GElf_Shdr header;
            Elf_Scn* section = elf_getscn(elf_, index);
            if (section != nullptr && gelf_getshdr(section, &header) != nullptr) {
                section_writable_[index] = (header.sh_flags & SHF_WRITE) != 0;
            }
        }
    }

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
        platform::reserve_in_huge_pages(symbols_.matches, symbols_.matches.size() + count);
        platform::reserve_in_huge_pages(symbols_.details, symbols_.details.size() + count);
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
            symbols_.matches.emplace_back(text, symbol.st_value);
            symbols_.details.push_back(
                FoundSymbols::Details{symbol.st_size, writable(symbol.st_shndx, extended != nullptr ? &extended_index : nullptr)});
        }
        return {};
    }

    FoundSymbols take() { return std::move(symbols_); }

private:
    bool writable(std::uint16_t shndx, const Elf32_Word* extended) const {
        std::size_t index = shndx;
        if (shndx == SHN_XINDEX) {
            if (extended == nullptr) return true;
            index = *extended;
        } else if (shndx == SHN_UNDEF || shndx >= SHN_LORESERVE) {
            return true;
        }
        if (index == 0 || index >= section_writable_.size()) return true;
        return section_writable_[index];
    }

    Elf* elf_;
    std::vector<bool> section_writable_;  // by section index; true where the header cannot be read
    FoundSymbols symbols_;
};

// A symbol's place in the name order: its name's prefix as two numbers and
// its name's size (capped past sixteen bytes). Most comparisons are then a
// single one, and names of sixteen bytes or fewer are told equal without
// reading the symbols again. The address is read from the symbol only for
// equal names, which are few: a smaller key leaves fewer fresh pages to fill.
struct NameKey {
    std::uint64_t high;  // the name's prefix, first eight bytes
    std::uint64_t low;   // and the next eight
    std::uint32_t size;
    std::uint32_t index;
};

constexpr std::size_t kShortName = 16;

unsigned __int128 prefix_of(const NameKey& key) { return (static_cast<unsigned __int128>(key.high) << 64) | key.low; }

NameKey key_of(const DwarfSymbolMatch& symbol, std::size_t index) {
    return NameKey{symbol.prefix.high, symbol.prefix.low, static_cast<std::uint32_t>(std::min<std::size_t>(symbol.name.size(), kShortName + 1)),
                   static_cast<std::uint32_t>(index)};
}

// Of two names with the same prefix, both of sixteen bytes or fewer, the shorter is the smaller.
bool both_short(const NameKey& a, const NameKey& b) { return a.size <= kShortName && b.size <= kShortName; }

// By name, then address, then finding order.
struct NameKeyLess {
    std::span<const DwarfSymbolMatch> symbols;

    bool operator()(const NameKey& a, const NameKey& b) const {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        if (both_short(a, b)) {
            if (a.size != b.size) return a.size < b.size;
        } else {
            const std::string_view x = symbols[a.index].name;
            const std::string_view y = symbols[b.index].name;
            if (x != y) return x < y;
        }
        const std::uint64_t x = symbols[a.index].address;
        const std::uint64_t y = symbols[b.index].address;
        if (x != y) return x < y;
        return a.index < b.index;
    }
};

// The keys of one prefix byte after `place_by_byte`: where each byte's keys start, and how many there are.
struct ByteBuckets {
    std::array<std::size_t, 256> starts{};
    std::array<std::size_t, 256> counts{};
};

// The shift that brings the first byte in which the prefixes differ (those
// whose differences are or-ed together in `differing`, not zero) down to the
// lowest byte.
int shift_of_first_differing_byte(unsigned __int128 differing) {
    const auto high = static_cast<std::uint64_t>(differing >> 64);
    const auto low = static_cast<std::uint64_t>(differing);
    const int first_bit = high != 0 ? std::countl_zero(high) : 64 + std::countl_zero(low);
    return 120 - 8 * (first_bit / 8);
}

// Places the `count` keys `key_at(i)` into `out` by their prefix byte at `shift`, keeping their order within a byte.
template <typename KeyAt>
ByteBuckets place_by_byte(std::size_t count, const KeyAt& key_at, int shift, std::span<NameKey> out) {
    const auto byte_of = [shift](const NameKey& key) { return static_cast<std::uint8_t>(prefix_of(key) >> shift); };
    ByteBuckets buckets;
    for (std::size_t i = 0; i < count; ++i) ++buckets.counts[byte_of(key_at(i))];
    for (std::size_t b = 1; b < 256; ++b) buckets.starts[b] = buckets.starts[b - 1] + buckets.counts[b - 1];
    std::array<std::size_t, 256> next = buckets.starts;
    for (std::size_t i = 0; i < count; ++i) {
        const NameKey key = key_at(i);
        out[next[byte_of(key)]++] = key;
    }
    return buckets;
}

// Sorts keys by their prefix bytes, most significant first, into buckets,
// starting at the first byte where the keys' prefixes differ; small buckets
// and keys with equal prefixes are sorted by comparison. `spare` holds at
// least as many keys as `keys`.
void sort_by_prefix_bytes(std::span<NameKey> keys, std::span<NameKey> spare, const NameKeyLess& less) {
    constexpr std::size_t kCompared = 16;
    unsigned __int128 differing = 0;
    if (keys.size() > kCompared) {
        for (const NameKey& key : keys) differing |= prefix_of(key) ^ prefix_of(keys.front());
    }
    if (differing == 0) {
        std::sort(keys.begin(), keys.end(), less);
        return;
    }
    const ByteBuckets buckets = place_by_byte(keys.size(), [keys](std::size_t i) { return keys[i]; }, shift_of_first_differing_byte(differing), spare);
    std::copy(spare.begin(), spare.begin() + static_cast<std::ptrdiff_t>(keys.size()), keys.begin());
    for (std::size_t b = 0; b < 256; ++b) {
        if (buckets.counts[b] > 1) sort_by_prefix_bytes(keys.subspan(buckets.starts[b], buckets.counts[b]), spare, less);
    }
}

// The numbers of the symbols by name, then address; of a name and address
// found twice, the first found. The keys are placed by their first differing
// byte as they are made, so the room to sort a bucket is that of the largest.
std::vector<std::uint32_t> name_order(std::span<const DwarfSymbolMatch> symbols) {
    const NameKeyLess less{symbols};
    unsigned __int128 differing = 0;
    const auto wide = [](const NamePrefix& prefix) { return (static_cast<unsigned __int128>(prefix.high) << 64) | prefix.low; };
    for (const DwarfSymbolMatch& symbol : symbols) differing |= wide(symbol.prefix) ^ wide(symbols.front().prefix);
    std::vector<NameKey> keys(symbols.size());
    const auto key_at = [symbols](std::size_t i) { return key_of(symbols[i], i); };
    if (differing == 0) {
        for (std::size_t i = 0; i < symbols.size(); ++i) keys[i] = key_at(i);
        std::sort(keys.begin(), keys.end(), less);
    } else {
        const ByteBuckets buckets = place_by_byte(symbols.size(), key_at, shift_of_first_differing_byte(differing), keys);
        std::vector<NameKey> spare(*std::max_element(buckets.counts.begin(), buckets.counts.end()));
        for (std::size_t b = 0; b < 256; ++b) {
            if (buckets.counts[b] > 1) sort_by_prefix_bytes(std::span(keys).subspan(buckets.starts[b], buckets.counts[b]), spare, less);
        }
    }
    std::vector<std::uint32_t> order;
    order.reserve(keys.size());
    const NameKey* kept = nullptr;
    for (const NameKey& key : keys) {
        if (kept != nullptr && kept->high == key.high && kept->low == key.low &&
            symbols[kept->index].address == symbols[key.index].address &&
            (both_short(*kept, key) ? kept->size == key.size : symbols[kept->index].name == symbols[key.index].name)) {
            continue;
        }
        order.push_back(key.index);
        kept = &key;
    }
    return order;
}

// The symbols in name order (`order` gives each one's number among those
// found) with their types from their sizes.
struct NamedSymbols {
    std::vector<std::uint32_t> order;
    std::vector<XcpSymbol> symbols;
};

NamedSymbols symbols_in_name_order(const FoundSymbols& found) {
    NamedSymbols named{name_order(found.matches), {}};
    const auto& order = named.order;
    std::vector<XcpSymbol>& symbols = named.symbols;
    platform::reserve_in_huge_pages(symbols, order.size());
    // The symbols are read in name order, at random places: those a few
    // steps ahead, and then their names, are asked for before they are needed.
    constexpr std::size_t kAhead = 16;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k + kAhead < order.size()) {
            __builtin_prefetch(&found.matches[order[k + kAhead]]);
            __builtin_prefetch(&found.details[order[k + kAhead]]);
        }
        if (k + kAhead / 2 < order.size()) __builtin_prefetch(found.matches[order[k + kAhead / 2]].name.data());
        const DwarfSymbolMatch& match = found.matches[order[k]];
        const auto [size, writable] = found.details[order[k]];
        symbols.emplace_back(calibration_symbol_id(match.address, match.name), std::string(match.name), match.address,
                             type_of_size(size), size, writable, XcpSymbolNodes{});
    }
    return named;
}

}  // namespace

std::expected<std::vector<XcpSymbol>, std::string> elf_symbols_of_bytes(std::string bytes) {
    auto image = ElfImage::open(std::move(bytes));
    if (!image) return std::unexpected(fmt::format("Unsupported ELF/AXF file: {}", image.error()));
    SymbolWalk walk(image->elf());
    for (const std::uint32_t table : {std::uint32_t{SHT_SYMTAB}, std::uint32_t{SHT_DYNSYM}}) {
        if (auto walked = walk.walk(table); !walked) return std::unexpected(fmt::format("Unsupported ELF/AXF file: {}", walked.error()));
    }
    FoundSymbols found = walk.take();
    if (found.matches.empty()) return std::unexpected(std::string(kNoSymbols));

    // DWARF is read on a second thread while this one makes the symbols in
    // name order with what the symbol tables say of them: this thread reads
    // the symbols' names, addresses and sizes, the DWARF walk writes only
    // what the variables say of them. The list and its texts are thus taken
    // from this thread's heap, which keeps its memory between imports.
    auto typed = std::async(std::launch::async, [&image, &found] {
        const auto decompressed = image->with_zstd_sections_decompressed();
        return match_dwarf_variables(decompressed ? decompressed->elf() : image->elf(), found.matches);
    });
    auto [order, symbols] = symbols_in_name_order(found);
    const auto types = typed.get();
    // DWARF faults leave the symbols their types from the sizes.
    if (!types) return std::move(symbols);
    constexpr std::size_t kAhead = 16;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k + kAhead < order.size()) __builtin_prefetch(&found.matches[order[k + kAhead]]);
        const DwarfTypeInfo* type = found.matches[order[k]].type();
        XcpSymbol& symbol = symbols[k];
        if (type == nullptr || type->size == 0 || type->size != symbol.size) continue;
        symbol.data_type = type->data_type;
        symbol.children = type->children;
    }
    return std::move(symbols);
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
