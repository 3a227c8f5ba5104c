/*
 * Walks the raw bytes of a DWARF entry and hands the wanted attributes to a callback. The first
 * entry of an abbreviation has its attribute forms turned into a plan, which later entries with
 * the same abbreviation reuse. Reading then steps a pointer through the entry by the plan,
 * measuring each value to find the next, with the unit's end as the limit. When the plan is not
 * readable, or the entry's abbreviation code cannot be measured, the entry goes through
 * dwarf_getattrs with a filter on the wanted names instead.
 */
#include "xcp/elf_import/entry_attributes.hpp"

#include <dwarf.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace narvo {

namespace {

// Larger than the room left in a unit can be, so a bounds check refuses it like a value that is
// too long. Zero could not serve, as it is a real size.
constexpr std::size_t kUnknownSize = std::numeric_limits<std::size_t>::max();

// The bytes of a value of `form` that do not depend on the value; 0 for a
// form whose value says its size, kUnknownSize for a form not read here.
std::size_t fixed_size(unsigned form, const DwarfUnitShape& unit) {
    switch (form) {
        case DW_FORM_flag_present: return 0;
        case DW_FORM_data1:
        case DW_FORM_ref1:
        case DW_FORM_flag:
        case DW_FORM_strx1:
        case DW_FORM_addrx1: return 1;
        case DW_FORM_data2:
        case DW_FORM_ref2:
        case DW_FORM_strx2:
        case DW_FORM_addrx2: return 2;
        case DW_FORM_strx3:
        case DW_FORM_addrx3: return 3;
        case DW_FORM_data4:
        case DW_FORM_ref4:
        case DW_FORM_strx4:
        case DW_FORM_addrx4:
        case DW_FORM_ref_sup4: return 4;
        case DW_FORM_data8:
        case DW_FORM_ref8:
        case DW_FORM_ref_sig8:
        case DW_FORM_ref_sup8: return 8;
        case DW_FORM_data16: return 16;
        case DW_FORM_addr: return unit.address_size;
        // DWARF 2 gives this form the width of an address, later versions that of an offset: with
        // 8-byte addresses and 4-byte offsets it takes 8 bytes in version 2 and 4 in version 4.
        case DW_FORM_ref_addr: return unit.version == 2 ? unit.address_size : unit.offset_size;
        case DW_FORM_strp:
        case DW_FORM_line_strp:
        case DW_FORM_sec_offset:
        case DW_FORM_strp_sup:
        case DW_FORM_GNU_ref_alt:
        case DW_FORM_GNU_strp_alt: return unit.offset_size;
        // Strings, blocks and LEB128 forms end here too, so callers test for those first.
        default: return kUnknownSize;
    }
}

// The forms whose value is one LEB128 number.
constexpr unsigned kLeb128Forms[] = {DW_FORM_sdata,    DW_FORM_udata,     DW_FORM_ref_udata,
                                     DW_FORM_strx,     DW_FORM_addrx,     DW_FORM_loclistx,
                                     DW_FORM_rnglistx, DW_FORM_GNU_addr_index, DW_FORM_GNU_str_index};

bool is_leb128_form(unsigned form) { return std::ranges::find(kLeb128Forms, form) != std::end(kLeb128Forms); }

// A form accepted here needs its own way of being measured in `value_size`, or the walk stops at
// it.
bool is_sized_by_value(unsigned form) {
    if (is_leb128_form(form)) return true;
    switch (form) {
        case DW_FORM_string:
        case DW_FORM_block1:
        case DW_FORM_block2:
        case DW_FORM_block4:
        case DW_FORM_block:
        case DW_FORM_exprloc: return true;
        default: return false;
    }
}

// The bytes of a LEB128 number at `at`, or none when it runs past `end`.
std::optional<std::size_t> leb128_size(const unsigned char* at, const unsigned char* end) {
    for (const unsigned char* p = at; p < end; ++p) {
        if ((*p & 0x80) == 0) return static_cast<std::size_t>(p - at) + 1;
    }
    return std::nullopt;
}

// An unsigned LEB128 number at `at` and its bytes, or none when it runs past
// `end` or does not fit 64 bits.
std::optional<std::pair<std::uint64_t, std::size_t>> uleb128(const unsigned char* at, const unsigned char* end) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; at + k < end; ++k) {
        // The tenth byte is shifted by 63; an eleventh would be shifted by 70, which is undefined
        // for a 64-bit value.
        if (k == 10) return std::nullopt;
        // The low seven bits come first: bytes 0x80 0x02 give 0 + (2 << 7) = 256, in two bytes.
        value |= std::uint64_t{at[k] & 0x7Fu} << (7 * k);
        if ((at[k] & 0x80) == 0) return std::pair{value, k + 1};
    }
    return std::nullopt;
}

std::uint64_t read_unsigned(const unsigned char* at, std::size_t width, bool big_endian) {
    std::uint64_t value = 0;
    // Byte i of the sum is the i-th least significant: 01 02 reads as 258 in big-endian order and
    // 513 in little-endian.
    for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{at[big_endian ? width - 1 - i : i]} << (8 * i);
    return value;
}

// The bytes of the value of `form` at `at`, or none when it runs past `end`.
std::optional<std::size_t> value_size(unsigned form, const unsigned char* at, const DwarfUnitShape& unit) {
    // `at` must not lie past the unit's end, or this difference would wrap to a huge room.
    const auto room = static_cast<std::size_t>(unit.end - at);
    const auto sized = [&](std::size_t size) -> std::optional<std::size_t> {
        if (size > room) return std::nullopt;
        return size;
    };
    const auto block = [&](std::size_t width) -> std::optional<std::size_t> {
        if (width > room) return std::nullopt;
        const std::uint64_t length = read_unsigned(at, width, unit.big_endian);
        // Subtracting from the room, rather than adding to the length, cannot overflow. With 5
        // bytes left, a one-byte length of 4 fits exactly and 5 is refused.
        if (length > room - width) return std::nullopt;
        return width + static_cast<std::size_t>(length);
    };
    switch (form) {
        case DW_FORM_string: {
            const void* terminator = std::memchr(at, 0, room);
            if (terminator == nullptr) return std::nullopt;
            return static_cast<std::size_t>(static_cast<const unsigned char*>(terminator) - at) + 1;
        }
        case DW_FORM_block1: return block(1);
        case DW_FORM_block2: return block(2);
        case DW_FORM_block4: return block(4);
        case DW_FORM_block:
        case DW_FORM_exprloc: {
            const auto length = uleb128(at, unit.end);
            if (!length || length->first > room - length->second) return std::nullopt;
            return length->second + static_cast<std::size_t>(length->first);
        }
        default: return is_leb128_form(form) ? leb128_size(at, unit.end) : sized(fixed_size(form, unit));
    }
}

}  // namespace

const EntryAttributeReader::Plan& EntryAttributeReader::plan_of(Dwarf_Abbrev* abbreviation) {
    if (abbreviation == last_abbreviation_) return *last_plan_;
    // References into an unordered_map survive rehashing, so `last_plan_` stays valid as plans are
    // added. The key is the abbreviation's address, so the plans hold only while libdw keeps those
    // abbreviations alive.
    auto [at, added] = plans_.try_emplace(abbreviation);
    Plan& plan = at->second;
    if (added) {
        std::size_t count = 0;
        plan.readable = dwarf_getattrcnt(abbreviation, &count) == 0;
        for (std::size_t i = 0; plan.readable && i < count; ++i) {
            unsigned name = 0;
            unsigned form = 0;
            Dwarf_Off offset = 0;
            plan.readable = dwarf_getabbrevattr(abbreviation, i, &name, &form, &offset) == 0;
            const bool wanted = std::find(wanted_.begin(), wanted_.end(), name) != wanted_.end();
            // An implicit constant takes no bytes of the entry.
            const bool sized = is_sized_by_value(form) || fixed_size(form, DwarfUnitShape{}) != kUnknownSize ||
                               (form == DW_FORM_implicit_const && !wanted);
            plan.readable = plan.readable && sized;
            plan.attributes.push_back(Attribute{name, form, wanted});
        }
    }
    last_abbreviation_ = abbreviation;
    last_plan_ = &plan;
    return plan;
}

void EntryAttributeReader::read(Dwarf_Die* die, const DwarfUnitShape& unit, Visit visit, void* arg) {
    Dwarf_Abbrev* abbreviation = die->abbrev;
    // DWARF_END_ABBREV is a marker rather than an abbreviation, so it must not reach `plan_of`.
    const Plan* plan = abbreviation != nullptr && abbreviation != DWARF_END_ABBREV ? &plan_of(abbreviation) : nullptr;
    auto* at = static_cast<unsigned char*>(die->addr);
    const auto code = at < unit.end ? leb128_size(at, unit.end) : std::nullopt;
    if (plan == nullptr || !plan->readable || !code) {
        // The callback is a plain function pointer and its lambda can capture nothing, so the
        // names, visitor and argument travel through the context pointer.
        struct Wanted {
            const std::vector<unsigned>& names;
            Visit visit;
            void* arg;
        } wanted{wanted_, visit, arg};
        dwarf_getattrs(
            die,
            [](Dwarf_Attribute* attr, void* context) {
                const auto& [names, inner, inner_arg] = *static_cast<Wanted*>(context);
                if (std::find(names.begin(), names.end(), attr->code) == names.end()) return int{DWARF_CB_OK};
                return inner(attr, inner_arg);
            },
            &wanted, 0);
        return;
    }
    // The values start after the abbreviation code. With a one-byte code, a data2 and then a
    // 4-byte strp, they lie at offsets 1 and 3, and the entry ends at 7.
    at += *code;
    for (const Attribute& attribute : plan->attributes) {
        if (attribute.wanted) {
            // This lives only for the call, so a visitor that keeps the attribute must copy it.
            Dwarf_Attribute found{attribute.name, attribute.form, at, die->cu};
            if (visit(&found, arg) != DWARF_CB_OK) return;
        }
        // Only unwanted ones get here, and `at` must stay put; measuring one would find no size
        // and end the walk early.
        if (attribute.form == DW_FORM_implicit_const) continue;
        // Unwanted values are measured as well, since the next attribute starts where this one
        // ends.
        const auto size = value_size(attribute.form, at, unit);
        if (!size) return;
        at += *size;
    }
}

}  // namespace narvo
