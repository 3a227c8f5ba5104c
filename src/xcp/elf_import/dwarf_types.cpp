#include "xcp/elf_import/dwarf_types.hpp"

#include <elfutils/libdw.h>
#include <dwarf.h>

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <limits>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "platform/memory_pages.hpp"
#include "xcp/elf_import/elf_image.hpp"
#include "xcp/elf_import/entry_attributes.hpp"

namespace narvo {

namespace {

constexpr int kMaxTypeDepth = 31;
constexpr std::uint64_t kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::string dwarf_error() { return dwarf_errmsg(-1) ? dwarf_errmsg(-1) : "unknown DWARF error"; }

// A constant attribute: its form and value, read unsigned and signed.
struct Constant {
    unsigned form = 0;
    Dwarf_Word unsigned_value = 0;
    Dwarf_Sword signed_value = 0;
    [[nodiscard]] bool is_signed() const { return form == DW_FORM_sdata || form == DW_FORM_implicit_const; }
    [[nodiscard]] bool is_narrow() const { return form == DW_FORM_data1 || form == DW_FORM_data2 || form == DW_FORM_data4; }
};

std::optional<Constant> constant(Dwarf_Die* die, unsigned name) {
    Dwarf_Attribute attr;
    if (dwarf_attr(die, name, &attr) == nullptr) return std::nullopt;
    Constant c;
    c.form = dwarf_whatform(&attr);
    switch (c.form) {
        case DW_FORM_data1:
        case DW_FORM_data2:
        case DW_FORM_data4:
        case DW_FORM_data8:
        case DW_FORM_udata:
            if (dwarf_formudata(&attr, &c.unsigned_value) != 0) return std::nullopt;
            return c;
        case DW_FORM_sdata:
        case DW_FORM_implicit_const:
            if (dwarf_formsdata(&attr, &c.signed_value) != 0) return std::nullopt;
            return c;
        default: return std::nullopt;
    }
}

// byte_size, count and data_member_location: unsigned, or signed when not negative.
std::optional<std::uint64_t> non_negative(Dwarf_Die* die, unsigned name, bool* refused = nullptr) {
    const auto c = constant(die, name);
    if (!c) return std::nullopt;
    if (c->is_signed()) {
        if (c->signed_value < 0) {
            if (refused) *refused = true;
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(c->signed_value);
    }
    return c->unsigned_value;
}

enum class Bound { Absent, Refused };

// lower_bound and upper_bound: signed values allowed; a wide unsigned value above 2^63-1 is `wide`.
std::variant<std::int64_t, Bound> bound(Dwarf_Die* die, unsigned name) {
    const auto c = constant(die, name);
    if (!c) return Bound::Absent;
    if (c->is_signed()) return static_cast<std::int64_t>(c->signed_value);
    if (c->is_narrow() || c->unsigned_value <= kMaxSigned) return static_cast<std::int64_t>(c->unsigned_value);
    return Bound::Refused;
}

bool is_unit_reference(unsigned form) {
    return form == DW_FORM_ref1 || form == DW_FORM_ref2 || form == DW_FORM_ref4 || form == DW_FORM_ref8 ||
           form == DW_FORM_ref_udata;
}

// The entry a same-unit reference attribute names; none for an absent attribute.
std::optional<Dwarf_Die> referenced(Dwarf_Attribute* attr) {
    if (attr == nullptr || !is_unit_reference(dwarf_whatform(attr))) return std::nullopt;
    Dwarf_Die target;
    if (dwarf_formref_die(attr, &target) == nullptr) return std::nullopt;
    return target;
}

std::optional<Dwarf_Die> referenced(Dwarf_Die* die, unsigned name) {
    Dwarf_Attribute attr;
    return referenced(dwarf_attr(die, name, &attr));
}

// A string attribute's text, viewing the DWARF data; none for an absent or empty one.
std::optional<std::string_view> attribute_text(Dwarf_Attribute* attr) {
    if (attr == nullptr) return std::nullopt;
    const char* text = dwarf_formstring(attr);
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::string_view(text);
}

std::optional<std::string_view> attribute_text(Dwarf_Die* die, unsigned name) {
    Dwarf_Attribute attr;
    return attribute_text(dwarf_attr(die, name, &attr));
}

// The single operation of an expression attribute, or none.
std::optional<Dwarf_Op> single_operation(Dwarf_Attribute* attr) {
    Dwarf_Op* ops = nullptr;
    std::size_t count = 0;
    if (dwarf_getlocation(attr, &ops, &count) != 0 || count != 1) return std::nullopt;
    return ops[0];
}

std::uint64_t leaf_count(const XcpSymbolNodes& nodes) {
    std::uint64_t total = 0;
    for (const auto& node : nodes) total += node.children.empty() ? 1 : leaf_count(node.children);
    return total;
}

using TypeStore = std::deque<DwarfTypeInfo>;

class UnitTypes {
public:
    UnitTypes(std::uint8_t address_size, TypeStore& store, std::uint64_t& resolved)
        : address_size_(address_size), store_(store), resolved_(resolved) {}

    // The type a usable DW_AT_type of `die` names, at `depth`.
    const DwarfTypeInfo* type_of(Dwarf_Die* die, int depth) {
        auto target = referenced(die, DW_AT_type);
        if (!target) return nullptr;
        return resolve(&*target, depth);
    }

    // The type of a variable whose type reference names `entry`.
    const DwarfTypeInfo* variable_type(Dwarf_Die* entry) {
        visiting_.clear();
        return resolve(entry, 0);
    }

private:
    const DwarfTypeInfo* resolve(Dwarf_Die* die, int depth) {
        const Dwarf_Off offset = dwarf_dieoffset(die);
        if (const auto cached = cache_.find(offset); cached != cache_.end()) return cached->second;
        if (depth > kMaxTypeDepth) return nullptr;
        if (std::find(visiting_.begin(), visiting_.end(), offset) != visiting_.end()) return nullptr;
        visiting_.push_back(offset);
        ++resolved_;
        const DwarfTypeInfo* result = resolve_entry(die, depth);
        visiting_.pop_back();
        cache_.emplace(offset, result);
        return result;
    }

    const DwarfTypeInfo* resolve_entry(Dwarf_Die* die, int depth) {
        switch (dwarf_tag(die)) {
            case DW_TAG_base_type: return base_type(die);
            case DW_TAG_pointer_type:
            case DW_TAG_reference_type: {
                const std::uint64_t size = non_negative(die, DW_AT_byte_size).value_or(address_size_);
                return unsigned_of_size(size);
            }
            case DW_TAG_typedef:
            case DW_TAG_const_type:
            case DW_TAG_volatile_type:
            case DW_TAG_restrict_type:
            case DW_TAG_atomic_type: return type_of(die, depth + 1);
            case DW_TAG_enumeration_type:
                if (referenced(die, DW_AT_type)) return type_of(die, depth + 1);
                return unsigned_of_size(non_negative(die, DW_AT_byte_size).value_or(0));
            case DW_TAG_array_type: return array(die, depth);
            case DW_TAG_structure_type:
            case DW_TAG_class_type: return structure(die, depth);
            default: return nullptr;
        }
    }

    const DwarfTypeInfo* stored(DwarfTypeInfo type) { return &store_.emplace_back(std::move(type)); }

    const DwarfTypeInfo* scalar(XcpDataType type, std::uint64_t size) { return stored(DwarfTypeInfo{type, size, {}}); }

    const DwarfTypeInfo* unsigned_of_size(std::uint64_t size) {
        switch (size) {
            case 1: return scalar(XcpDataType::U8, 1);
            case 2: return scalar(XcpDataType::U16, 2);
            case 4: return scalar(XcpDataType::U32, 4);
            case 8: return scalar(XcpDataType::U64, 8);
            default: return nullptr;
        }
    }

    const DwarfTypeInfo* base_type(Dwarf_Die* die) {
        const auto size = non_negative(die, DW_AT_byte_size);
        const auto encoding = non_negative(die, DW_AT_encoding);
        if (!size || !encoding || *encoding > 8) return nullptr;
        switch (*encoding) {
            case DW_ATE_address:
            case DW_ATE_boolean:
            case DW_ATE_unsigned:
            case DW_ATE_unsigned_char: return unsigned_of_size(*size);
            case DW_ATE_signed:
            case DW_ATE_signed_char:
                switch (*size) {
                    case 1: return scalar(XcpDataType::I8, 1);
                    case 2: return scalar(XcpDataType::I16, 2);
                    case 4: return scalar(XcpDataType::I32, 4);
                    case 8: return scalar(XcpDataType::I64, 8);
                    default: return nullptr;
                }
            case DW_ATE_float:
                if (*size == 4) return scalar(XcpDataType::F32, 4);
                if (*size == 8) return scalar(XcpDataType::F64, 8);
                return nullptr;
            default: return nullptr;
        }
    }

    const DwarfTypeInfo* array(Dwarf_Die* die, int depth) {
        const DwarfTypeInfo* element = type_of(die, depth + 1);
        if (!element) return nullptr;
        std::vector<std::uint64_t> dimensions;
        Dwarf_Die child;
        if (dwarf_child(die, &child) == 0) {
            do {
                if (dwarf_tag(&child) != DW_TAG_subrange_type) continue;
                std::uint64_t count = 0;
                if (const auto counted = non_negative(&child, DW_AT_count)) {
                    count = *counted;
                } else {
                    const auto lower = bound(&child, DW_AT_lower_bound);
                    const auto upper = bound(&child, DW_AT_upper_bound);
                    if (std::holds_alternative<Bound>(upper)) return nullptr;
                    const std::int64_t low = std::holds_alternative<std::int64_t>(lower) ? std::get<std::int64_t>(lower) : 0;
                    const std::int64_t high = std::get<std::int64_t>(upper);
                    if (high < low) return nullptr;
                    const auto span = static_cast<unsigned __int128>(static_cast<__int128>(high) - low) + 1;
                    if (span > std::numeric_limits<std::uint64_t>::max()) return nullptr;
                    count = static_cast<std::uint64_t>(span);
                }
                if (count == 0) return nullptr;
                dimensions.push_back(count);
            } while (dwarf_siblingof(&child, &child) == 0);
        }
        if (dimensions.empty()) return nullptr;
        unsigned __int128 leaves = std::max<std::uint64_t>(leaf_count(element->children), 1);
        for (const std::uint64_t n : dimensions) {
            leaves *= n;
            if (leaves > kMaxDwarfLeaves) return nullptr;
        }
        DwarfTypeInfo current{element->data_type, element->size, element->children};
        for (auto it = dimensions.rbegin(); it != dimensions.rend(); ++it) {
            const std::uint64_t n = *it;
            const std::uint64_t stride = current.size;
            if (stride != 0 && n > std::numeric_limits<std::uint64_t>::max() / stride) return nullptr;
            std::vector<XcpSymbolNode> nodes;
            nodes.reserve(static_cast<std::size_t>(n));
            for (std::uint64_t i = 0; i < n; ++i) {
                nodes.push_back(XcpSymbolNode{fmt::format("[{}]", i), i * stride, current.data_type, stride, current.children});
            }
            current = DwarfTypeInfo{XcpDataType::Bytes, stride * n, XcpSymbolNodes(std::move(nodes))};
        }
        return stored(std::move(current));
    }

    // The offset of a member: a constant, or one DW_OP_plus_uconst or unsigned constant push.
    static std::optional<std::uint64_t> member_offset(Dwarf_Die* member) {
        Dwarf_Attribute attr;
        if (dwarf_attr(member, DW_AT_data_member_location, &attr) == nullptr) return std::nullopt;
        bool refused = false;
        if (const auto value = non_negative(member, DW_AT_data_member_location, &refused)) return value;
        if (refused) return std::nullopt;
        const auto op = single_operation(&attr);
        if (!op) return std::nullopt;
        if (op->atom >= DW_OP_lit0 && op->atom <= DW_OP_lit31) return std::uint64_t{op->atom} - DW_OP_lit0;
        switch (op->atom) {
            case DW_OP_plus_uconst:
            case DW_OP_const1u:
            case DW_OP_const2u:
            case DW_OP_const4u:
            case DW_OP_const8u:
            case DW_OP_constu: return op->number;
            default: return std::nullopt;
        }
    }

    const DwarfTypeInfo* structure(Dwarf_Die* die, int depth) {
        const auto size = non_negative(die, DW_AT_byte_size);
        if (!size) return nullptr;
        std::vector<XcpSymbolNode> members;
        std::uint64_t leaves = 0;
        Dwarf_Die child;
        if (dwarf_child(die, &child) == 0) {
            do {
                if (dwarf_tag(&child) != DW_TAG_member) continue;
                if (dwarf_hasattr(&child, DW_AT_bit_size)) return nullptr;
                const auto name = attribute_text(&child, DW_AT_name);
                if (!name) return nullptr;
                const auto offset = member_offset(&child);
                if (!offset) return nullptr;
                const DwarfTypeInfo* type = type_of(&child, depth + 1);
                if (!type) return nullptr;
                if (*offset > std::numeric_limits<std::uint64_t>::max() - type->size || *offset + type->size > *size) {
                    return nullptr;
                }
                leaves += type->children.empty() ? 1 : leaf_count(type->children);
                if (leaves > kMaxDwarfLeaves) return nullptr;
                members.push_back(XcpSymbolNode{utf8_lossy(std::span<const char>(name->data(), name->size())), *offset, type->data_type, type->size, type->children});
            } while (dwarf_siblingof(&child, &child) == 0);
        }
        if (members.empty()) return nullptr;
        return stored(DwarfTypeInfo{XcpDataType::Bytes, *size, XcpSymbolNodes(std::move(members))});
    }

    std::uint8_t address_size_;
    TypeStore& store_;
    std::uint64_t& resolved_;
    std::unordered_map<Dwarf_Off, const DwarfTypeInfo*> cache_;
    std::vector<Dwarf_Off> visiting_;  // the entries being resolved for the current variable
};

// An address of `size` bytes in the file's byte order.
std::uint64_t read_address(const unsigned char* bytes, std::size_t size, bool big_endian) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{bytes[big_endian ? i : size - 1 - i]} << (8 * (size - 1 - i));
    return value;
}

// The address of a location of exactly one DW_OP_addr or DW_OP_addrx. The
// common form, an expression block holding one DW_OP_addr, is read from the
// block itself; the others through the expression reader.
std::optional<std::uint64_t> variable_address(Dwarf_Attribute* attr, std::uint8_t address_size, bool big_endian) {
    if (attr == nullptr) return std::nullopt;
    Dwarf_Block block;
    if (dwarf_whatform(attr) == DW_FORM_exprloc && dwarf_formblock(attr, &block) == 0 &&
        block.length == std::size_t{1} + address_size && block.data[0] == DW_OP_addr && (address_size == 4 || address_size == 8)) {
        return read_address(block.data + 1, address_size, big_endian);
    }
    Dwarf_Op* ops = nullptr;
    std::size_t count = 0;
    if (dwarf_getlocation(attr, &ops, &count) != 0 || count != 1) return std::nullopt;
    if (ops[0].atom == DW_OP_addr) return ops[0].number;
    if (ops[0].atom == DW_OP_addrx || ops[0].atom == DW_OP_GNU_addr_index) {
        Dwarf_Attribute address_attr;
        Dwarf_Addr address = 0;
        if (dwarf_getlocation_attr(attr, &ops[0], &address_attr) != 0 || dwarf_formaddr(&address_attr, &address) != 0) {
            return std::nullopt;
        }
        return address;
    }
    return std::nullopt;
}

// splitmix64's finaliser: every bit of the input moves every bit of the output.
std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A name of sixteen bytes or fewer is hashed from its prefix, without reading it again.
std::uint64_t name_hash(std::string_view name, const NamePrefix& prefix) {
    if (name.size() > 16) return std::hash<std::string_view>{}(name);
    return mix64(prefix.high ^ mix64(prefix.low + name.size()));
}

// The text of a string attribute as the reader gives it, not read yet; none for an absent one.
const char* raw_attribute_text(Dwarf_Attribute* attr) { return attr != nullptr ? dwarf_formstring(attr) : nullptr; }

// Numbers 0..count-1 by a key, as an open-addressing hash table with room for
// twice them. A slot holds the number plus one (0 for an empty slot) and the
// high half of its key's hash, so a lookup reads only the numbers whose hash
// agrees. Numbers of one key share a probe run, so a lookup visits them all.
class HashIndex {
public:
    template <typename Hash>
    HashIndex(std::size_t count, const Hash& hash_of) {
        const std::size_t size = count == 0 ? 0 : std::bit_ceil(count * 2);
        slots_.resize(size);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint64_t h = hash_of(k);
            std::size_t at = h & mask();
            while (slots_[at].number != 0) at = (at + 1) & mask();
            slots_[at] = Slot{static_cast<std::uint32_t>(k + 1), tag(h)};
        }
    }

    // Calls `visit` with every number in the probe run of `hash` whose hash agrees.
    template <typename Visit>
    void probe(std::uint64_t hash, const Visit& visit) const {
        if (slots_.empty()) return;
        const std::uint32_t wanted = tag(hash);
        for (std::size_t at = hash & mask(); slots_[at].number != 0; at = (at + 1) & mask()) {
            if (slots_[at].tag == wanted) visit(slots_[at].number - 1);
        }
    }

private:
    struct Slot {
        std::uint32_t number = 0;
        std::uint32_t tag = 0;
    };

    static std::uint32_t tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    [[nodiscard]] std::size_t mask() const { return slots_.size() - 1; }
    std::vector<Slot> slots_;
};

// The symbols in address order, each with the type of the first variable
// found at its address. They are found through a table of equal address
// ranges, about one symbol to a range: the variables of a unit come mostly in
// address order, so each lookup reads entries next to those of the one before,
// not random places.
class AddressIndex {
public:
    struct Entry {
        std::uint64_t address = 0;
        const DwarfTypeInfo* first = nullptr;  // the type of the first variable at the address
        std::uint32_t symbol = 0;              // the symbol's number
    };

    explicit AddressIndex(std::span<const DwarfSymbolMatch> symbols) {
        if (symbols.empty()) return;
        const auto [lowest, highest] = std::minmax_element(
            symbols.begin(), symbols.end(), [](const DwarfSymbolMatch& a, const DwarfSymbolMatch& b) { return a.address < b.address; });
        low_ = lowest->address;
        const std::uint64_t span = highest->address - low_;
        while ((span >> shift_) >= 2 * std::uint64_t{symbols.size()}) ++shift_;
        const auto ranges = static_cast<std::size_t>(span >> shift_) + 1;
        // A counting sort by range: `starts_[r]` first counts the range before
        // r, then is the end of r while the entries are placed, then its start.
        starts_.assign(ranges + 1, 0);
        for (const DwarfSymbolMatch& symbol : symbols) ++starts_[range_of(symbol.address) + 1];
        for (std::size_t r = 1; r <= ranges; ++r) starts_[r] += starts_[r - 1];
        platform::reserve_in_huge_pages(entries_, symbols.size());
        entries_.resize(symbols.size());
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            entries_[starts_[range_of(symbols[i].address)]++] = Entry{symbols[i].address, nullptr, static_cast<std::uint32_t>(i)};
        }
        for (std::size_t r = ranges; r > 0; --r) starts_[r] = starts_[r - 1];
        starts_[0] = 0;
        for (std::size_t r = 0; r < ranges; ++r) {
            if (starts_[r + 1] - starts_[r] < 2) continue;
            std::sort(entries_.begin() + starts_[r], entries_.begin() + starts_[r + 1],
                      [](const Entry& a, const Entry& b) { return a.address < b.address; });
        }
    }

    // Gives `type` to the symbols at `address` that have no variable's type yet.
    void note(std::uint64_t address, const DwarfTypeInfo* type) {
        if (entries_.empty() || address < low_ || ((address - low_) >> shift_) >= starts_.size() - 1) return;
        const std::size_t r = range_of(address);
        const auto end = entries_.begin() + starts_[r + 1];
        auto at = std::lower_bound(entries_.begin() + starts_[r], end, address, [](const Entry& e, std::uint64_t a) { return e.address < a; });
        for (; at != end && at->address == address; ++at) {
            if (at->first == nullptr) at->first = type;
        }
    }

    [[nodiscard]] std::span<const Entry> entries() const { return entries_; }

private:
    [[nodiscard]] std::size_t range_of(std::uint64_t address) const { return static_cast<std::size_t>((address - low_) >> shift_); }

    std::uint64_t low_ = 0;
    unsigned shift_ = 0;                // a range spans 2^shift_ addresses
    std::vector<std::uint32_t> starts_;  // by range, the first entry; then the end
    std::vector<Entry> entries_;
};

// The attributes of a variable entry that matter here, read in one pass.
struct VariableAttributes {
    enum Slot : std::size_t { kDeclaration, kSpecification, kAbstractOrigin, kType, kLocation, kName, kLinkageName, kMipsLinkageName, kSlots };
    static constexpr std::array<unsigned, kSlots> kNames = {DW_AT_declaration, DW_AT_specification, DW_AT_abstract_origin, DW_AT_type,
                                                            DW_AT_location,    DW_AT_name,          DW_AT_linkage_name,    DW_AT_MIPS_linkage_name};
    std::array<Dwarf_Attribute, kSlots> attributes{};
    std::array<bool, kSlots> present{};

    Dwarf_Attribute* get(Slot slot) { return present[slot] ? &attributes[slot] : nullptr; }

    static int keep(Dwarf_Attribute* attr, void* self) {
        auto& found = *static_cast<VariableAttributes*>(self);
        const auto slot = static_cast<std::size_t>(std::find(kNames.begin(), kNames.end(), dwarf_whatattr(attr)) - kNames.begin());
        if (slot < kSlots && !found.present[slot]) {
            found.attributes[slot] = *attr;
            found.present[slot] = true;
        }
        return DWARF_CB_OK;
    }
};

// Fills in the matches of the variables met during the walk of every unit:
// the types at the symbols' addresses as the variables come, and at the end,
// for the symbols with no variable at their address, the variables of their
// names.
class VariableMatcher {
public:
    explicit VariableMatcher(std::span<DwarfSymbolMatch> symbols)
        : symbols_(symbols), by_address_(symbols), attributes_({VariableAttributes::kNames.begin(), VariableAttributes::kNames.end()}) {
        platform::reserve_in_huge_pages(names_, symbols.size());
    }

    void add_variable(Dwarf_Die* die, UnitTypes& types, const DwarfUnitShape& unit) {
        VariableAttributes found;
        attributes_.read(die, unit, &VariableAttributes::keep, &found);
        bool declaration = false;
        if (auto* attr = found.get(VariableAttributes::kDeclaration); attr && dwarf_formflag(attr, &declaration) == 0 && declaration) {
            return;
        }
        std::optional<Dwarf_Die> origin = referenced(found.get(VariableAttributes::kSpecification));
        if (!origin) origin = referenced(found.get(VariableAttributes::kAbstractOrigin));
        std::optional<Dwarf_Die> type_entry = referenced(found.get(VariableAttributes::kType));
        if (!type_entry && origin) type_entry = referenced(&*origin, DW_AT_type);
        if (!type_entry) return;
        const DwarfTypeInfo* type = types.variable_type(&*type_entry);
        if (type == nullptr) return;
        if (const auto address = variable_address(found.get(VariableAttributes::kLocation), unit.address_size, unit.big_endian)) {
            by_address_.note(*address, type);
        }
        // The names' texts are read at the end, and only if a symbol is left
        // without a type from its address. A variable with only its own name
        // (the common case) is kept as found; the names of others are read now.
        constexpr std::array<std::pair<VariableAttributes::Slot, unsigned>, 3> kNameAttributes = {{
            {VariableAttributes::kName, DW_AT_name},
            {VariableAttributes::kLinkageName, DW_AT_linkage_name},
            {VariableAttributes::kMipsLinkageName, DW_AT_MIPS_linkage_name},
        }};
        std::array<std::array<const char*, 2>, 3> texts{};
        std::size_t own_texts = 0;
        for (std::size_t k = 0; k < kNameAttributes.size(); ++k) {
            const auto [slot, attribute] = kNameAttributes[k];
            const char* inherited = nullptr;
            if (origin) {
                Dwarf_Attribute attr;
                inherited = raw_attribute_text(dwarf_attr(&*origin, attribute, &attr));
            }
            texts[k] = {raw_attribute_text(found.get(slot)), inherited};
            if (texts[k][0] != nullptr) ++own_texts;
        }
        if (!origin && own_texts == 1) {
            const auto only = std::find_if(texts.begin(), texts.end(), [](const auto& t) { return t[0] != nullptr; });
            names_.push_back(VariableName{(*only)[0], type});
            return;
        }
        std::array<std::string_view, 3> names;
        const std::size_t count = names_of(texts, names);
        for (std::size_t n = 0; n < count; ++n) names_.push_back(VariableName{names[n].data(), type});
    }

    // Gives the symbols the types found at their addresses; those without one
    // are matched to the variables of their names.
    void finish() {
        std::vector<std::uint32_t> unmatched;
        const auto entries = by_address_.entries();
        constexpr std::size_t kAhead = 16;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            if (k + kAhead < entries.size()) __builtin_prefetch(&symbols_[entries[k + kAhead].symbol], 1);
            DwarfSymbolMatch& symbol = symbols_[entries[k].symbol];
            if (symbol.at_address == nullptr) symbol.at_address = entries[k].first;
            if (symbol.at_address == nullptr) unmatched.push_back(entries[k].symbol);
        }
        if (!unmatched.empty()) match_names(unmatched);
        names_.clear();
    }

private:
    // A name of a variable met, with its type. Its text is as found (maybe
    // empty or not valid UTF-8) or, for a variable of several names, read
    // already: then each name of the variable once, valid UTF-8.
    struct VariableName {
        const char* text;
        const DwarfTypeInfo* type;
    };

    void match_names(std::span<const std::uint32_t> unmatched) {
        const HashIndex by_name(unmatched.size(), [&](std::size_t k) {
            const DwarfSymbolMatch& symbol = symbols_[unmatched[k]];
            return name_hash(symbol.name, symbol.prefix);
        });
        // The first bytes of the names sought: a name beginning with another
        // ASCII byte (which making it valid UTF-8 keeps) is passed over unread.
        std::bitset<128> first_bytes;
        for (const std::uint32_t symbol : unmatched) {
            const std::string_view name = symbols_[symbol].name;
            if (!name.empty() && static_cast<unsigned char>(name.front()) < first_bytes.size()) {
                first_bytes.set(static_cast<unsigned char>(name.front()));
            }
        }
        constexpr std::size_t kAhead = 16;
        for (std::size_t v = 0; v < names_.size(); ++v) {
            if (v + kAhead < names_.size()) __builtin_prefetch(names_[v + kAhead].text);
            const auto first = static_cast<unsigned char>(*names_[v].text);
            if (first < first_bytes.size() && !first_bytes.test(first)) continue;
            std::string_view name(names_[v].text);
            if (name.empty()) continue;
            if (!is_valid_utf8(name)) name = repaired_.emplace_back(utf8_lossy(std::span<const char>(name.data(), name.size())));
            const NamePrefix prefix = NamePrefix::of(name);
            by_name.probe(name_hash(name, prefix), [&](std::size_t k) {
                DwarfSymbolMatch& symbol = symbols_[unmatched[k]];
                if (!same_name(symbol.name, symbol.prefix, name, prefix)) return;
                symbol.named = names_[v].type;
                ++symbol.variables_named;
            });
        }
    }

    // The names of a variable from the texts of its name attributes: of each
    // attribute its own text, or without one (or an empty one) that of the
    // entry it completes; made valid UTF-8; each name once.
    std::size_t names_of(const std::array<std::array<const char*, 2>, 3>& texts, std::array<std::string_view, 3>& names) {
        std::size_t count = 0;
        for (const auto& [own, inherited] : texts) {
            const char* text = own != nullptr && *own != '\0' ? own : inherited != nullptr && *inherited != '\0' ? inherited : nullptr;
            if (text == nullptr) continue;
            std::string_view name(text);
            if (!is_valid_utf8(name)) name = repaired_.emplace_back(utf8_lossy(std::span<const char>(name.data(), name.size())));
            const auto named = names.begin() + static_cast<std::ptrdiff_t>(count);
            if (std::find(names.begin(), named, name) != named) continue;
            names[count++] = name;
        }
        return count;
    }

    std::span<DwarfSymbolMatch> symbols_;
    AddressIndex by_address_;
    EntryAttributeReader attributes_;
    std::vector<VariableName> names_;  // of the variables met, in walk order
    std::deque<std::string> repaired_;             // names that were not valid UTF-8, made so
};

bool has_debug_info(Elf* elf) {
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr; section = elf_nextscn(elf, section)) {
        const std::string_view name = elf_section_name(elf, section);
        if (name == ".debug_info" || name == ".zdebug_info") return true;
    }
    return false;
}

struct DwarfHandle {
    Dwarf* dwarf;
    ~DwarfHandle() {
        if (dwarf != nullptr) dwarf_end(dwarf);
    }
};

}  // namespace

std::expected<DwarfTypes, std::string> match_dwarf_variables(Elf* elf, std::span<DwarfSymbolMatch> symbols) {
    DwarfTypes types_found;
    if (!has_debug_info(elf)) return types_found;
    const DwarfHandle handle{dwarf_begin_elf(elf, DWARF_C_READ, nullptr)};
    if (handle.dwarf == nullptr) return std::unexpected(fmt::format("Failed to load DWARF sections: {}", dwarf_error()));
    Dwarf* dwarf = handle.dwarf;
    const char* ident = elf_getident(elf, nullptr);
    const bool big_endian = ident != nullptr && ident[EI_DATA] == ELFDATA2MSB;
    VariableMatcher matcher(symbols);
    // The variables met before the walk ends, or fails, are matched whatever way this returns.
    struct FinishAtEnd {
        VariableMatcher& matcher;
        ~FinishAtEnd() { matcher.finish(); }
    } finish_at_end{matcher};

    Dwarf_Off offset = 0;
    while (true) {
        Dwarf_Off next = 0;
        std::size_t header_size = 0;
        Dwarf_Half version = 0;
        Dwarf_Off abbreviations = 0;
        std::uint8_t address_size = 0;
        std::uint8_t offset_size = 0;
        const int status =
            dwarf_next_unit(dwarf, offset, &next, &header_size, &version, &abbreviations, &address_size, &offset_size, nullptr, nullptr);
        if (status == 1) break;
        if (status != 0) return std::unexpected(fmt::format("Failed to read DWARF unit: {}", dwarf_error()));
        Dwarf_Die unit;
        if (dwarf_offdie(dwarf, offset + header_size, &unit) == nullptr) {
            return std::unexpected(fmt::format("Failed to parse DWARF unit: {}", dwarf_error()));
        }
        UnitTypes types(address_size, types_found.store, types_found.resolved_type_entries);
        const DwarfUnitShape shape{version, address_size, offset_size, big_endian,
                                   static_cast<const unsigned char*>(unit.addr) - header_size + (next - offset)};
        // Depth first over every entry of the unit; `parents` holds the entries whose children are walked.
        std::vector<Dwarf_Die> parents;
        Dwarf_Die current = unit;
        while (true) {
            if (dwarf_tag(&current) == DW_TAG_variable) matcher.add_variable(&current, types, shape);
            Dwarf_Die child;
            const int has_child = dwarf_child(&current, &child);
            if (has_child < 0) return std::unexpected(fmt::format("Failed to walk DWARF entries: {}", dwarf_error()));
            if (has_child == 0) {
                parents.push_back(current);
                current = child;
                continue;
            }
            bool done = parents.empty();
            while (!done) {
                Dwarf_Die sibling;
                const int has_sibling = dwarf_siblingof(&current, &sibling);
                if (has_sibling < 0) return std::unexpected(fmt::format("Failed to walk DWARF entries: {}", dwarf_error()));
                if (has_sibling == 0) {
                    current = sibling;
                    break;
                }
                current = parents.back();
                parents.pop_back();
                done = parents.empty();
            }
            if (done) break;
        }
        offset = next;
    }
    return types_found;
}

}  // namespace narvo
