#include "xcp/elf_import/dwarf_types.hpp"

#include <elfutils/libdw.h>
#include <dwarf.h>

#include <array>
#include <limits>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "xcp/elf_import/elf_image.hpp"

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

// The entry a same-unit reference names.
std::optional<Dwarf_Die> referenced(Dwarf_Die* die, unsigned name) {
    Dwarf_Attribute attr;
    if (dwarf_attr(die, name, &attr) == nullptr || !is_unit_reference(dwarf_whatform(&attr))) return std::nullopt;
    Dwarf_Die target;
    if (dwarf_formref_die(&attr, &target) == nullptr) return std::nullopt;
    return target;
}

std::optional<std::string> dwarf_attribute_text(Dwarf_Die* die, unsigned name) {
    Dwarf_Attribute attr;
    if (dwarf_attr(die, name, &attr) == nullptr) return std::nullopt;
    const char* text = dwarf_formstring(&attr);
    if (text == nullptr || *text == '\0') return std::nullopt;
    const std::string_view view(text);
    return utf8_lossy(std::span<const char>(view.data(), view.size()));
}

// The single operation of an expression attribute, or none.
std::optional<Dwarf_Op> single_operation(Dwarf_Attribute* attr) {
    Dwarf_Op* ops = nullptr;
    std::size_t count = 0;
    if (dwarf_getlocation(attr, &ops, &count) != 0 || count != 1) return std::nullopt;
    return ops[0];
}

std::uint64_t leaf_count(const std::vector<XcpSymbolNode>& nodes) {
    std::uint64_t total = 0;
    for (const auto& node : nodes) total += node.children.empty() ? 1 : leaf_count(node.children);
    return total;
}

class UnitTypes {
public:
    UnitTypes(std::uint8_t address_size, std::uint64_t& resolved) : address_size_(address_size), resolved_(resolved) {}

    // The type a usable DW_AT_type of `die` names, at `depth`.
    SharedDwarfType type_of(Dwarf_Die* die, int depth) {
        auto target = referenced(die, DW_AT_type);
        if (!target) return nullptr;
        return resolve(&*target, depth);
    }

    void start_variable() { visiting_.clear(); }

private:
    SharedDwarfType resolve(Dwarf_Die* die, int depth) {
        const Dwarf_Off offset = dwarf_dieoffset(die);
        if (const auto cached = cache_.find(offset); cached != cache_.end()) return cached->second;
        if (depth > kMaxTypeDepth) return nullptr;
        if (!visiting_.insert(offset).second) return nullptr;
        ++resolved_;
        SharedDwarfType result = resolve_entry(die, depth);
        visiting_.erase(offset);
        cache_.emplace(offset, result);
        return result;
    }

    SharedDwarfType resolve_entry(Dwarf_Die* die, int depth) {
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

    static SharedDwarfType scalar(XcpDataType type, std::uint64_t size) {
        return std::make_shared<const DwarfTypeInfo>(DwarfTypeInfo{type, size, {}});
    }

    static SharedDwarfType unsigned_of_size(std::uint64_t size) {
        switch (size) {
            case 1: return scalar(XcpDataType::U8, 1);
            case 2: return scalar(XcpDataType::U16, 2);
            case 4: return scalar(XcpDataType::U32, 4);
            case 8: return scalar(XcpDataType::U64, 8);
            default: return nullptr;
        }
    }

    static SharedDwarfType base_type(Dwarf_Die* die) {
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

    SharedDwarfType array(Dwarf_Die* die, int depth) {
        const SharedDwarfType element = type_of(die, depth + 1);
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
            current = DwarfTypeInfo{XcpDataType::Bytes, stride * n, std::move(nodes)};
        }
        return std::make_shared<const DwarfTypeInfo>(std::move(current));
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

    SharedDwarfType structure(Dwarf_Die* die, int depth) {
        const auto size = non_negative(die, DW_AT_byte_size);
        if (!size) return nullptr;
        std::vector<XcpSymbolNode> members;
        std::uint64_t leaves = 0;
        Dwarf_Die child;
        if (dwarf_child(die, &child) == 0) {
            do {
                if (dwarf_tag(&child) != DW_TAG_member) continue;
                if (dwarf_hasattr(&child, DW_AT_bit_size)) return nullptr;
                auto name = dwarf_attribute_text(&child, DW_AT_name);
                if (!name) return nullptr;
                const auto offset = member_offset(&child);
                if (!offset) return nullptr;
                const SharedDwarfType type = type_of(&child, depth + 1);
                if (!type) return nullptr;
                if (*offset > std::numeric_limits<std::uint64_t>::max() - type->size || *offset + type->size > *size) {
                    return nullptr;
                }
                leaves += type->children.empty() ? 1 : leaf_count(type->children);
                if (leaves > kMaxDwarfLeaves) return nullptr;
                members.push_back(XcpSymbolNode{std::move(*name), *offset, type->data_type, type->size, type->children});
            } while (dwarf_siblingof(&child, &child) == 0);
        }
        if (members.empty()) return nullptr;
        return std::make_shared<const DwarfTypeInfo>(DwarfTypeInfo{XcpDataType::Bytes, *size, std::move(members)});
    }

    std::uint8_t address_size_;
    std::uint64_t& resolved_;
    std::unordered_map<Dwarf_Off, SharedDwarfType> cache_;
    std::unordered_set<Dwarf_Off> visiting_;
};

// The address of a location of exactly one DW_OP_addr or DW_OP_addrx.
std::optional<std::uint64_t> variable_address(Dwarf_Die* die) {
    Dwarf_Attribute attr;
    if (dwarf_attr(die, DW_AT_location, &attr) == nullptr) return std::nullopt;
    Dwarf_Op* ops = nullptr;
    std::size_t count = 0;
    if (dwarf_getlocation(&attr, &ops, &count) != 0 || count != 1) return std::nullopt;
    if (ops[0].atom == DW_OP_addr) return ops[0].number;
    if (ops[0].atom == DW_OP_addrx || ops[0].atom == DW_OP_GNU_addr_index) {
        Dwarf_Attribute address_attr;
        Dwarf_Addr address = 0;
        if (dwarf_getlocation_attr(&attr, &ops[0], &address_attr) != 0 || dwarf_formaddr(&address_attr, &address) != 0) {
            return std::nullopt;
        }
        return address;
    }
    return std::nullopt;
}

bool is_declaration(Dwarf_Die* die) {
    Dwarf_Attribute attr;
    bool flag = false;
    return dwarf_attr(die, DW_AT_declaration, &attr) != nullptr && dwarf_formflag(&attr, &flag) == 0 && flag;
}

void add_variable(Dwarf_Die* die, UnitTypes& types, DwarfVariableIndex& index) {
    if (is_declaration(die)) return;
    std::optional<Dwarf_Die> origin = referenced(die, DW_AT_specification);
    if (!origin) origin = referenced(die, DW_AT_abstract_origin);
    types.start_variable();
    SharedDwarfType type;
    if (referenced(die, DW_AT_type)) type = types.type_of(die, 0);
    else if (origin && referenced(&*origin, DW_AT_type)) type = types.type_of(&*origin, 0);
    else return;
    if (!type) return;
    if (const auto address = variable_address(die)) index.by_address.emplace(*address, type);
    std::array<std::optional<std::string>, 3> names;
    std::size_t count = 0;
    for (const unsigned attribute : {DW_AT_name, DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
        auto text = dwarf_attribute_text(die, attribute);
        if (!text && origin) text = dwarf_attribute_text(&*origin, attribute);
        if (text && std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(count), text) ==
                        names.begin() + static_cast<std::ptrdiff_t>(count)) {
            names[count++] = std::move(text);
        }
    }
    for (std::size_t i = 0; i < count; ++i) index.by_name[std::move(*names[i])].push_back(type);
}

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

std::expected<DwarfVariableIndex, std::string> collect_dwarf_variables(Elf* elf) {
    DwarfVariableIndex index;
    if (!has_debug_info(elf)) return index;
    const DwarfHandle handle{dwarf_begin_elf(elf, DWARF_C_READ, nullptr)};
    if (handle.dwarf == nullptr) return std::unexpected(fmt::format("Failed to load DWARF sections: {}", dwarf_error()));

    Dwarf_Off offset = 0;
    while (true) {
        Dwarf_Off next = 0;
        std::size_t header_size = 0;
        Dwarf_Half version = 0;
        Dwarf_Off abbreviations = 0;
        std::uint8_t address_size = 0;
        std::uint8_t offset_size = 0;
        const int status = dwarf_next_unit(handle.dwarf, offset, &next, &header_size, &version, &abbreviations,
                                           &address_size, &offset_size, nullptr, nullptr);
        if (status == 1) break;
        if (status != 0) return std::unexpected(fmt::format("Failed to read DWARF unit: {}", dwarf_error()));
        Dwarf_Die unit;
        if (dwarf_offdie(handle.dwarf, offset + header_size, &unit) == nullptr) {
            return std::unexpected(fmt::format("Failed to parse DWARF unit: {}", dwarf_error()));
        }
        UnitTypes types(address_size, index.resolved_type_entries);
        // Depth first over every entry of the unit; `parents` holds the entries whose children are walked.
        std::vector<Dwarf_Die> parents;
        Dwarf_Die current = unit;
        while (true) {
            if (dwarf_tag(&current) == DW_TAG_variable) add_variable(&current, types, index);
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
    return index;
}

}  // namespace narvo
