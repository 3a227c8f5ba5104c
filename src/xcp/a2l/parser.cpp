#include "xcp/a2l/parser.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <future>
#include <map>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/printable_text.hpp"
#include "base/text_trim.hpp"
#include "platform/memory_pages.hpp"
#include "xcp/a2l/annotations.hpp"

namespace narvo {

namespace {

using Tokens = std::span<const A2lToken>;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal without regard to ASCII case; `upper_word` is written in capitals.
bool is_word(std::string_view text, std::string_view upper_word) {
    if (text.size() != upper_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (upper(text[i]) != upper_word[i]) return false;
    }
    return true;
}

// Whether a BYTE_ORDER word names big-endian coding (MSB_FIRST, BIG_ENDIAN)
// or little-endian (MSB_LAST, LITTLE_ENDIAN); none for another word (a mixed
// order such as MSB_FIRST_MSW_LAST).
std::optional<bool> a2l_big_endian(std::string_view order) {
    if (is_word(order, "MSB_FIRST") || is_word(order, "BIG_ENDIAN")) return true;
    if (is_word(order, "MSB_LAST") || is_word(order, "LITTLE_ENDIAN")) return false;
    return std::nullopt;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper(c);
    return out;
}

bool is_begin(const A2lToken& t) { return is_word(t.text, "/BEGIN"); }
bool is_end(const A2lToken& t) { return is_word(t.text, "/END"); }

enum BlockKind : std::size_t { kMeasurement, kCharacteristic, kCompuMethod, kRecordLayout, kModCommon, kBlockKinds };
constexpr std::array<std::string_view, kBlockKinds> kBlockNames = {"MEASUREMENT", "CHARACTERISTIC", "COMPU_METHOD",
                                                                   "RECORD_LAYOUT", "MOD_COMMON"};

// The index of the first unquoted token equal to the keyword, or none.
std::optional<std::size_t> find_keyword(Tokens content, std::string_view keyword) {
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (!content[i].quoted && is_word(content[i].text, keyword)) return i;
    }
    return std::nullopt;
}

// What a MEASUREMENT or CHARACTERISTIC block says by keyword, found in one
// pass: where each keyword first stands unquoted, and the text of the first
// variable annotation.
class BlockKeywords {
public:
    enum Keyword : std::size_t {
        kEcuAddress,
        kReadWrite,
        kReadOnly,
        kSymbolLink,
        kPhysUnit,
        kMatrixDim,
        kNumber,
        kBitMask,
        kAddressExtension,
        kByteOrder,
        kCalibrationAccess,
        kKeywords
    };

    explicit BlockKeywords(Tokens content) : content_(content) {
        static constexpr std::array<std::string_view, kKeywords> kWords = {
            "ECU_ADDRESS", "READ_WRITE", "READ_ONLY",  "SYMBOL_LINK", "PHYS_UNIT",         "MATRIX_DIM",
            "NUMBER",      "BIT_MASK",   "ECU_ADDRESS_EXTENSION",     "BYTE_ORDER",        "CALIBRATION_ACCESS"};
        // How deep in the object's sub-blocks (IF_DATA, ANNOTATION ...) the token stands.
        std::size_t depth = 0;
        for (std::size_t i = 0; i < content.size(); ++i) {
            const A2lToken& token = content[i];
            if (!annotation_ && token.text.starts_with(kA2lVariablePrefix)) annotation_ = token.text.substr(kA2lVariablePrefix.size());
            if (!token.quoted && is_begin(token)) ++depth;
            if (!token.quoted && is_end(token) && depth > 0) --depth;
            // Every keyword is 6 to 21 bytes long.
            if (token.quoted || token.text.size() < 6 || token.text.size() > 21) continue;
            for (std::size_t k = 0; k < kKeywords; ++k) {
                if (!at_[k] && (depth == 0 || !own_only(static_cast<Keyword>(k))) && is_word(token.text, kWords[k])) {
                    at_[k] = i;
                    break;
                }
            }
        }
    }

    // The keywords that say how the master may apply the object: only the
    // object's own count, never one inside a sub-block of it.
    static constexpr bool own_only(Keyword keyword) {
        return keyword == kBitMask || keyword == kAddressExtension || keyword == kByteOrder || keyword == kCalibrationAccess;
    }

    [[nodiscard]] std::optional<std::size_t> at(Keyword keyword) const { return at_[keyword]; }
    [[nodiscard]] bool has(Keyword keyword) const { return at_[keyword].has_value(); }

    // The token after the keyword's first place, or none.
    [[nodiscard]] const A2lToken* value(Keyword keyword) const {
        const auto at = at_[keyword];
        if (!at || *at + 1 >= content_.size()) return nullptr;
        return &content_[*at + 1];
    }

    [[nodiscard]] std::optional<std::string_view> annotation() const { return annotation_; }

private:
    Tokens content_;
    std::array<std::optional<std::size_t>, kKeywords> at_{};
    std::optional<std::string_view> annotation_;
};

std::optional<XcpDataType> parse_a2l_data_type(std::string_view keyword) {
    static constexpr std::array<std::pair<std::string_view, XcpDataType>, 10> kTypes = {{
        {"UBYTE", XcpDataType::U8},
        {"SBYTE", XcpDataType::I8},
        {"UWORD", XcpDataType::U16},
        {"SWORD", XcpDataType::I16},
        {"ULONG", XcpDataType::U32},
        {"SLONG", XcpDataType::I32},
        {"A_UINT64", XcpDataType::U64},
        {"A_INT64", XcpDataType::I64},
        {"FLOAT32_IEEE", XcpDataType::F32},
        {"FLOAT64_IEEE", XcpDataType::F64},
    }};
    for (const auto& [word, type] : kTypes) {
        if (is_word(keyword, word)) return type;
    }
    return std::nullopt;
}

std::uint64_t multiply_saturating(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > ~std::uint64_t{0} / a) return ~std::uint64_t{0};
    return a * b;
}

// What a block says about its size, apart from its element's type: the
// dimensions after MATRIX_DIM (their product), else the count after NUMBER.
struct SizeRule {
    enum class Kind : std::uint8_t { Element, Matrix, Number } kind = Kind::Element;
    std::uint64_t factor = 1;
};

SizeRule a2l_size_rule(Tokens content, const BlockKeywords& keywords) {
    if (const auto at = keywords.at(BlockKeywords::kMatrixDim)) {
        SizeRule rule{SizeRule::Kind::Matrix, 1};
        bool any = false;
        for (std::size_t i = *at + 1; i < content.size(); ++i) {
            const auto dimension = parse_a2l_u64(content[i].text);
            if (!dimension) break;
            any = true;
            rule.factor = multiply_saturating(rule.factor, *dimension == 0 ? 1 : *dimension);
        }
        if (any) return rule;
    }
    if (const auto* number = keywords.value(BlockKeywords::kNumber)) {
        if (const auto count = parse_a2l_u64(number->text)) return SizeRule{SizeRule::Kind::Number, *count};
    }
    return SizeRule{};
}

// The size in bytes: a matrix's element size times the product of its
// dimensions (saturating: the same as multiplying one dimension at a time), a
// counted block's elements but at least one, else one element.
std::uint64_t a2l_symbol_size(const SizeRule& rule, XcpDataType type) {
    const std::uint64_t element = xcp_data_type_size(type);
    switch (rule.kind) {
        case SizeRule::Kind::Matrix: return multiply_saturating(element, rule.factor);
        case SizeRule::Kind::Number: return std::max(element, multiply_saturating(rule.factor, element));
        case SizeRule::Kind::Element: return element;
    }
    return element;
}

std::string_view a2l_name(Tokens content, const BlockKeywords& keywords) {
    const auto* link = keywords.value(BlockKeywords::kSymbolLink);
    if (link && !link->text.empty()) return link->text;
    return content[0].text;
}

// A variable as its block gives it. The views point into the read's texts.
// Its record layout and conversion may be defined further on in the file, so
// what they lend is looked up once every block is read; a view without data
// stands for nothing to look up.
struct ReadVariable {
    std::string_view name;           // the symbol: SYMBOL_LINK's, else the block's own name
    std::string_view block_name;     // the name the file gives the block
    std::string_view description;    // empty for none
    std::string_view unit;           // the block's own; empty for none
    std::string_view conversion;     // lends the unit when the block has none of its own
    std::string_view record_layout;  // lends the type when no annotation or type keyword gives one
    std::string_view deposit;        // a characteristic's record layout: where its values lie in the record
    std::uint64_t address = 0;
    SizeRule size;
    XcpDataType type = XcpDataType::Bytes;
    bool writable = false;
    bool characteristic = false;  // of equal ids, measurements come first
    A2lVariableAnnotation annotation;
    std::string_view bit_mask;            // the bits of its type the object owns; empty for all of them
    std::string_view address_extension;   // its memory space; empty for the one the master addresses
    std::string_view byte_order;          // its own BYTE_ORDER; empty for the module's
    std::string_view calibration_access;  // a characteristic's CALIBRATION_ACCESS; empty for none
    bool annotated = false;               // the program wrote the object (it carries a variable annotation)
};

ReadVariable read_variable(Tokens content, const BlockKeywords& keywords, std::uint64_t address, XcpDataType type, bool writable,
                           const A2lToken& long_identifier, const A2lToken& conversion, A2lVariableAnnotation annotation) {
    ReadVariable read;
    read.name = a2l_name(content, keywords);
    read.block_name = content[0].text;
    read.description = long_identifier.text;
    const auto* unit = keywords.value(BlockKeywords::kPhysUnit);
    if (unit && !unit->text.empty()) read.unit = unit->text;
    read.conversion = conversion.text;
    read.address = address;
    read.size = a2l_size_rule(content, keywords);
    read.type = type;
    read.writable = writable;
    read.annotation = std::move(annotation);
    if (const auto* mask = keywords.value(BlockKeywords::kBitMask)) read.bit_mask = mask->text;
    if (const auto* extension = keywords.value(BlockKeywords::kAddressExtension)) read.address_extension = extension->text;
    if (const auto* order = keywords.value(BlockKeywords::kByteOrder)) read.byte_order = order->text;
    if (const auto* access = keywords.value(BlockKeywords::kCalibrationAccess)) read.calibration_access = access->text;
    read.annotated = keywords.annotation().has_value();
    return read;
}

// An object as a note names it: its symbol, and the block's name in
// brackets when that is another name.
std::string note_name(std::string_view symbol, std::string_view block_name) {
    if (symbol == block_name) return printable_text(symbol);
    return fmt::format("{} [{}]", printable_text(symbol), printable_text(block_name));
}

// A measurement's variable; one of a data type this reader does not know is
// named, with that type, in `unknown_types`.
std::optional<ReadVariable> measurement(Tokens content, std::vector<std::string>& unknown_types) {
    if (content.size() < 8) return std::nullopt;
    const BlockKeywords keywords(content);
    auto annotation = parse_a2l_variable_annotation(keywords.annotation());
    const auto type = annotation.data_type ? annotation.data_type : parse_a2l_data_type(content[2].text);
    if (!type) {
        unknown_types.push_back(fmt::format("{} ({})", note_name(a2l_name(content, keywords), content[0].text), printable_text(content[2].text)));
        return std::nullopt;
    }
    const auto* address_token = keywords.value(BlockKeywords::kEcuAddress);
    const auto address = address_token ? parse_a2l_u64(address_token->text) : std::nullopt;
    if (!address) return std::nullopt;
    return read_variable(content, keywords, *address, *type, keywords.has(BlockKeywords::kReadWrite), content[1], content[3],
                         std::move(annotation));
}

std::optional<ReadVariable> characteristic(Tokens content) {
    if (content.size() < 9) return std::nullopt;
    const auto address = parse_a2l_u64(content[3].text);
    if (!address) return std::nullopt;
    const BlockKeywords keywords(content);
    auto annotation = parse_a2l_variable_annotation(keywords.annotation());
    const auto type = annotation.data_type ? annotation.data_type : parse_a2l_data_type(content[4].text);
    auto read = read_variable(content, keywords, *address, type.value_or(XcpDataType::Bytes),
                              !keywords.has(BlockKeywords::kReadOnly), content[1], content[6], std::move(annotation));
    if (!type) read.record_layout = content[4].text;
    read.deposit = content[4].text;
    read.characteristic = true;
    return read;
}

struct Maps {
    std::unordered_map<std::string, XcpDataType> record_layouts;  // of the layouts whose FNC_VALUES names a known type
    std::unordered_map<std::string, std::string> conversion_units;
    // Whether each conversion leaves the raw value as it is (only such a one lends its unit).
    std::unordered_map<std::string, bool> conversion_identity;
    // Record layouts with something (axis points, their count) stored before the values.
    std::unordered_set<std::string> values_not_first;
    // The module's BYTE_ORDER (MOD_COMMON); empty when it names none.
    std::string module_byte_order;
};

// The reserved name of the identity conversion.
constexpr std::string_view kNoConversion = "NO_COMPU_METHOD";

// Whether the raw value stands as it is under the conversion. A conversion
// the file names but does not define may change the value in a way no one
// can tell, so it counts as one not applied.
bool identity_conversion(std::string_view conversion, const Maps& maps) {
    if (conversion.data() == nullptr || conversion == kNoConversion) return true;
    const auto it = maps.conversion_identity.find(std::string(conversion));
    return it != maps.conversion_identity.end() && it->second;
}

// The numbers after the keyword, as many as asked for, or none.
std::optional<std::vector<double>> coefficients(Tokens content, std::string_view keyword, std::size_t count) {
    const auto at = find_keyword(content, keyword);
    if (!at || *at + count >= content.size()) return std::nullopt;
    std::vector<double> out;
    for (std::size_t i = 1; i <= count; ++i) {
        const std::string text(content[*at + i].text);
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size()) return std::nullopt;
        out.push_back(value);
    }
    return out;
}

// A COMPU_METHOD that is the identity: IDENTICAL, LINEAR with 1 and 0, or a
// RAT_FUNC whose internal value is b·x / f with b equal to f.
bool compu_method_is_identity(Tokens content) {
    if (content.size() < 3) return false;
    const std::string_view kind = content[2].text;
    if (is_word(kind, "IDENTICAL")) return true;
    if (is_word(kind, "LINEAR")) {
        const auto c = coefficients(content, "COEFFS_LINEAR", 2);
        return c && (*c)[0] == 1.0 && (*c)[1] == 0.0;
    }
    if (is_word(kind, "RAT_FUNC")) {
        const auto c = coefficients(content, "COEFFS", 6);
        return c && (*c)[0] == 0.0 && (*c)[2] == 0.0 && (*c)[3] == 0.0 && (*c)[4] == 0.0 && (*c)[1] != 0.0 && (*c)[1] == (*c)[5];
    }
    return false;
}

// Whether a record layout stores something before its values: an item with a
// position below FNC_VALUES' position.
bool values_not_first(Tokens content, std::size_t fnc_values) {
    const auto position = [&](std::size_t at) { return at + 1 < content.size() ? parse_a2l_u64(content[at + 1].text) : std::nullopt; };
    const auto values_at = position(fnc_values);
    if (!values_at) return false;
    static constexpr std::array<std::string_view, 11> kPositioned = {"AXIS_PTS_", "NO_AXIS_PTS_", "AXIS_RESCALE_", "NO_RESCALE_",
                                                                     "SRC_ADDR_", "RIP_ADDR_",    "SHIFT_OP_",     "OFFSET_",
                                                                     "DIST_OP_",  "IDENTIFICATION", "RESERVED"};
    for (std::size_t i = 1; i < content.size(); ++i) {
        if (content[i].quoted || i == fnc_values) continue;
        const std::string word = ascii_upper(content[i].text);
        if (!std::ranges::any_of(kPositioned, [&](std::string_view p) { return word.starts_with(p); })) continue;
        if (const auto at = position(i); at && *at < *values_at) return true;
    }
    return false;
}

// The object's data type: its own, else its record layout's, else Bytes.
XcpDataType object_type(const ReadVariable& read, const Maps& maps) {
    if (read.record_layout.data() == nullptr) return read.type;
    const auto it = maps.record_layouts.find(std::string(read.record_layout));
    return it != maps.record_layouts.end() ? it->second : XcpDataType::Bytes;
}

// What a BIT_MASK leaves of an object's type: all of it (no mask kept), some
// bits (the mask), or nothing usable (a mask of 0, one with bits the type
// does not hold, or a type that is no integer).
struct OwnedBits {
    bool usable = false;
    std::optional<std::uint64_t> mask;
};

OwnedBits owned_bits(std::uint64_t mask, XcpDataType type) {
    if (type == XcpDataType::F32 || type == XcpDataType::F64 || type == XcpDataType::Bytes) return {};
    const std::uint64_t bits = xcp_data_type_size(type) * 8;
    const std::uint64_t all = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    if (mask == 0 || (mask & ~all) != 0) return {};
    if (mask == all) return {true, std::nullopt};
    return {true, mask};
}

XcpVariable build_variable(ReadVariable& read, const Maps& maps) {
    const XcpDataType type = object_type(read, maps);
    XcpA2lMetadata metadata;
    // The raw value is shown: a unit belongs to it only when the conversion leaves it as it is.
    const bool raw_is_physical = identity_conversion(read.conversion, maps);
    if (raw_is_physical && !read.unit.empty()) {
        metadata.unit = std::string(read.unit);
    } else if (raw_is_physical && read.conversion.data() != nullptr) {
        if (const auto it = maps.conversion_units.find(std::string(read.conversion)); it != maps.conversion_units.end()) {
            metadata.unit = it->second;
        }
    }
    if (!read.description.empty()) metadata.description = std::string(read.description);

    XcpVariable variable;
    variable.id = calibration_symbol_id(read.address, read.name);
    variable.symbol = XcpSymbol{variable.id, std::string(read.name), read.address, type, a2l_symbol_size(read.size, type),
                                read.writable, {}};
    variable.role = read.characteristic && read.writable ? XcpVariableRole::Parameter : XcpVariableRole::Measurement;
    variable.enabled = read.annotation.enabled;
    variable.event = read.annotation.event;
    variable.prescaler = 1;
    if (metadata.unit || metadata.description) variable.metadata = std::move(metadata);
    variable.array_elements = std::move(read.annotation.elements);
    return variable;
}

// What building the variables left out or doubts; objects are named as in a note.
struct BuildNotes {
    std::vector<std::string> values_not_first;  // characteristics whose record puts axis points first
    std::size_t raw_values = 0;                 // variables whose conversion is not applied
    std::vector<std::string> missing_layouts;   // characteristics offered as bytes: no record layout gives their type
    std::vector<std::string> at_address_zero;   // variables offered at address 0
    // Objects the master does not apply as the file gives them, each with what it names:
    std::vector<std::string> other_spaces;       // in another memory space (ECU_ADDRESS_EXTENSION): not offered
    std::vector<std::string> other_byte_orders;  // in a byte order the master does not code (a mixed one): not offered
    std::vector<std::string> unusable_masks;     // a BIT_MASK their type cannot hold: not offered
    std::vector<std::string> masked;             // owning some bits of their type: read-only, shown masked
    std::vector<std::string> not_calibrated;     // characteristics whose CALIBRATION_ACCESS forbids online tuning: read-only
};

// An object as a note names it: as the catalogue lists it (its symbol), and
// the block's name in the file in brackets when that is another name.
std::string note_name(const ReadVariable& read) { return note_name(read.name, read.block_name); }

// The objects a note names: the first kNoteNamesShown, and a count of the rest.
constexpr std::size_t kNoteNamesShown = 20;

std::string note_objects(const std::vector<std::string>& names) {
    if (names.size() <= kNoteNamesShown) return fmt::format("{}", fmt::join(names, ", "));
    const auto shown = names.begin() + static_cast<std::ptrdiff_t>(kNoteNamesShown);
    return fmt::format("{} and {} more", fmt::join(names.begin(), shown, ", "), names.size() - kNoteNamesShown);
}

// Whether a characteristic takes its type from a record layout that gives
// none: the file does not define it, or its FNC_VALUES names no type this
// reader knows (or none at all).
bool layout_missing(const ReadVariable& read, const Maps& maps) {
    return read.record_layout.data() != nullptr && !maps.record_layouts.contains(std::string(read.record_layout));
}

// How the master applies an object as the file gives it, when it does.
struct Admission {
    std::optional<std::uint64_t> bit_mask;  // the bits it owns; none: the whole type
    std::optional<bool> big_endian;         // the byte order the file codes it in; none: the ECU's
};

// The rules that decide whether the master applies an object, and how: each
// leaves it out or keeps it read-only, naming it in its note. Only the
// object's own keywords count, never those of its sub-blocks. Its byte order
// is compared with the ECU's at Connect.
std::optional<Admission> admit_object(ReadVariable& read, const Maps& maps, BuildNotes& notes) {
    // One scalar at the record's start would show, and a tune overwrite, its axis points.
    if (read.characteristic && maps.values_not_first.contains(std::string(read.deposit))) {
        notes.values_not_first.push_back(note_name(read));
        return std::nullopt;
    }
    // The master addresses extension 0 only: a read or write would reach another memory.
    if (!read.address_extension.empty() && parse_a2l_u64(read.address_extension) != 0u) {
        notes.other_spaces.push_back(fmt::format("{} (extension {})", note_name(read), printable_text(read.address_extension)));
        return std::nullopt;
    }
    Admission admission;
    // Its own byte order, else the module's; none in a file that names none,
    // or one the program wrote (always MSB_LAST, whatever the ECU's).
    const std::string_view order = read.byte_order.empty() ? std::string_view(maps.module_byte_order) : read.byte_order;
    if (!order.empty() && !read.annotated) {
        admission.big_endian = a2l_big_endian(order);
        // The master codes values in one of the two plain orders.
        if (!admission.big_endian) {
            notes.other_byte_orders.push_back(fmt::format("{} ({})", note_name(read), printable_text(order)));
            return std::nullopt;
        }
    }
    if (!read.bit_mask.empty()) {
        const XcpDataType type = object_type(read, maps);
        const std::string named = fmt::format("{} (mask {})", note_name(read), printable_text(read.bit_mask));
        const auto value = parse_a2l_u64(read.bit_mask);
        const OwnedBits bits = value ? owned_bits(*value, type) : OwnedBits{};
        if (!bits.usable) {
            notes.unusable_masks.push_back(named);
            return std::nullopt;
        }
        admission.bit_mask = bits.mask;
        // A write of the whole type would overwrite the bits the object does not own.
        if (bits.mask && read.writable) {
            notes.masked.push_back(named);
            read.writable = false;
        }
    }
    if (read.characteristic && !read.calibration_access.empty() && !is_word(read.calibration_access, "CALIBRATION")) {
        if (read.writable) notes.not_calibrated.push_back(fmt::format("{} ({})", note_name(read), printable_text(read.calibration_access)));
        read.writable = false;
    }
    if (layout_missing(read, maps)) {
        notes.missing_layouts.push_back(note_name(read));
        // Without its layout the object's type and size are unknown (a write of one byte could
        // cut a float in two), and a curve's or map's axis counts could lie under a write.
        read.writable = false;
    }
    return admission;
}

// The variables ordered by symbol name, then address, measurements before
// characteristics, each kind in file order; of equal ids (the same name at
// the same address) the first stays.
std::vector<XcpVariable> build_variables(std::span<ReadVariable> reads, const Maps& maps, BuildNotes& notes) {
    struct Key {
        std::uint64_t prefix;  // the name's first eight bytes, big-endian, zero-padded
        std::size_t index;
    };
    platform::HugePageVector<Key> keys;
    keys.reserve(reads.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const std::string_view name = reads[i].name;
        std::uint64_t prefix = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            prefix = (prefix << 8) | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0u);
        }
        keys.push_back(Key{prefix, i});
    }
    std::vector<XcpVariable> variables;
    platform::reserve_in_huge_pages(variables, keys.size());
    // The list's memory is made ready on a second thread while the keys are
    // sorted and the first variables built, so that building them seldom
    // stops for a fresh page.
    auto ready = platform::fault_in_pages_ahead(variables.data(), variables.capacity() * sizeof(XcpVariable));
    // File order breaks the remaining ties, so no stable sort (and no buffer for one) is needed.
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const ReadVariable& x = reads[a.index];
        const ReadVariable& y = reads[b.index];
        if (x.name != y.name) return x.name < y.name;
        if (x.address != y.address) return x.address < y.address;
        if (x.characteristic != y.characteristic) return x.characteristic < y.characteristic;
        return a.index < b.index;
    });
    const ReadVariable* kept = nullptr;
    for (const Key& key : keys) {
        ReadVariable& read = reads[key.index];
        if (kept != nullptr && kept->name == read.name && kept->address == read.address) continue;
        const auto admission = admit_object(read, maps, notes);
        if (!admission) continue;
        if (!identity_conversion(read.conversion, maps)) ++notes.raw_values;
        if (read.address == 0) notes.at_address_zero.push_back(note_name(read));
        variables.push_back(build_variable(read, maps));
        variables.back().bit_mask = admission->bit_mask;
        variables.back().a2l_big_endian = admission->big_endian;
        kept = &read;
    }
    ready.wait();
    return variables;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// Reads a token list in one pass: checks the /begin ... /end structure and
// takes the content of every MEASUREMENT, CHARACTERISTIC, COMPU_METHOD and
// RECORD_LAYOUT block (with the blocks nested in it) as the block ends. Only
// the tokens of blocks still open are held.
class A2lReader {
public:
    // Makes room for the variables of about `text_bytes` of text at once,
    // as a variable's block rarely takes less than 256 bytes: the list is
    // then not moved while it grows.
    explicit A2lReader(std::uint64_t text_bytes = 0) { reads_.reserve(static_cast<std::size_t>(text_bytes / 256)); }

    // Makes the memory of the variables' list ready ahead of its filling, on
    // another thread: it is left alone when the list outgrows it.
    [[nodiscard]] std::future<void> prepare_memory() { return platform::fault_in_pages_ahead(reads_.data(), reads_.capacity() * sizeof(ReadVariable)); }

    void take(const A2lToken& token) {
        if (fault_) return;
        const bool marker = !token.text.empty() && token.text.front() == '/';
        // Most tokens are neither a marker nor a block's name: the open blocks only hold them.
        if (!marker && awaiting_ == Awaiting::Nothing && !previous_begins_ && !skip_pending_) {
            if (open_blocks_ > 0) held_.push_back(token);
            if (!session_ && token.text.starts_with(kA2lSessionPrefix)) {
                session_ = parse_a2l_session_annotation(token.text.substr(kA2lSessionPrefix.size()));
            }
            ++position_;
            return;
        }
        const bool begins = marker && is_begin(token);
        const bool ends = marker && !begins && is_end(token);
        check_structure(token, begins, ends);
        if (fault_) return;
        follow_blocks(token, begins, ends);
        if (!session_ && token.text.starts_with(kA2lSessionPrefix)) {
            session_ = parse_a2l_session_annotation(token.text.substr(kA2lSessionPrefix.size()));
        }
        ++position_;
    }

    std::expected<A2lDefinition, std::string> finish() {
        if (!fault_) {
            if (awaiting_ == Awaiting::EndName) fault_ = "A2L /end is missing its block name.";
            else if (awaiting_ == Awaiting::BeginName) fault_ = "A2L /begin is missing its block name.";
            else if (!names_.empty()) {
                fault_ = fmt::format("A2L block {} is missing its /end marker.", printable_text(ascii_upper(names_.back())));
            }
        }
        if (fault_) return std::unexpected(std::move(*fault_));
        // A block whose level count never comes back to zero runs to the end.
        for (std::size_t kind = 0; kind < kBlockKinds; ++kind) {
            if (candidates_[kind].open) read_block(kind, Tokens(held_).subspan(candidates_[kind].first));
        }

        BuildNotes built;
        std::vector<XcpVariable> variables = build_variables(reads_, maps_, built);
        // A note lists its objects in byte order.
        for (auto* names : {&built.values_not_first, &built.missing_layouts, &built.at_address_zero, &built.other_spaces,
                            &built.other_byte_orders, &built.unusable_masks, &built.masked, &built.not_calibrated}) {
            std::ranges::sort(*names);
        }
        const std::optional<std::string> unread = unread_blocks_note();
        if (variables.empty()) {
            std::string refusal = "No addressed MEASUREMENT or CHARACTERISTIC entries were found in the A2L file.";
            if (unread) refusal += " " + *unread;
            return std::unexpected(std::move(refusal));
        }
        A2lDefinition definition;
        if (!built.values_not_first.empty()) {
            definition.notes.push_back(fmt::format("{} CHARACTERISTIC block(s) store axis points before their values and are not "
                                                   "offered: {}.",
                                                   built.values_not_first.size(), note_objects(built.values_not_first)));
        }
        if (built.raw_values > 0) {
            definition.notes.push_back(
                fmt::format("{} variable(s) show raw values because their conversion is not applied.", built.raw_values));
        }
        if (!built.missing_layouts.empty()) {
            definition.notes.push_back(fmt::format("{} CHARACTERISTIC block(s) have a RECORD_LAYOUT that names no usable data type "
                                                   "and are offered as read-only Bytes: {}.",
                                                   built.missing_layouts.size(), note_objects(built.missing_layouts)));
        }
        const auto note = [&](const std::vector<std::string>& names, std::string_view what) {
            if (!names.empty()) definition.notes.push_back(fmt::format("{} variable(s) {}: {}.", names.size(), what, note_objects(names)));
        };
        note(built.other_spaces, "lie in another memory space (ECU_ADDRESS_EXTENSION) and are neither measured nor tuned");
        note(built.other_byte_orders, "name a BYTE_ORDER the master does not code and are neither measured nor tuned");
        note(built.unusable_masks, "have a BIT_MASK their data type cannot hold and are neither measured nor tuned");
        note(built.masked, "own only the bits of their BIT_MASK and are offered read-only, their values masked");
        note(built.not_calibrated, "do not allow online calibration (CALIBRATION_ACCESS) and are offered read-only");
        if (!unknown_types_.empty()) {
            std::ranges::sort(unknown_types_);
            definition.notes.push_back(fmt::format("{} MEASUREMENT block(s) have a data type this reader does not know and are "
                                                   "not offered: {}.",
                                                   unknown_types_.size(), note_objects(unknown_types_)));
        }
        if (unread) definition.notes.push_back(*unread);
        if (built.at_address_zero.size() == variables.size()) {
            definition.notes.push_back("Every variable of the A2L file is at address 0: its addresses were not filled in.");
        } else if (!built.at_address_zero.empty()) {
            definition.notes.push_back(fmt::format("{} variable(s) are at address 0, where the file may have left their "
                                                   "addresses unfilled: {}.",
                                                   built.at_address_zero.size(), note_objects(built.at_address_zero)));
        }
        definition.variables = std::move(variables);
        if (session_) {
            definition.session_name = std::move(session_->name);
            definition.transport = session_->transport;
        }
        return definition;
    }

private:
    enum class Awaiting { Nothing, BeginName, EndName };

    // A block of one of the four kinds being read: its content starts at
    // `first` in the held tokens; /begin and /end (each with the token after
    // it, which is passed over) count its level.
    struct OpenBlock {
        bool open = false;
        std::size_t first = 0;
        std::size_t level = 0;
        bool skip = false;
    };

    // The blocks that hold variables this reader does not take, counted by kind.
    std::optional<std::string> unread_blocks_note() const {
        std::vector<std::string> parts;
        std::size_t total = 0;
        for (const auto& [kind, count] : unread_) {
            parts.push_back(fmt::format("{} {} block{}", count, kind, count == 1 ? "" : "s"));
            total += count;
        }
        if (parts.empty()) return std::nullopt;
        return fmt::format("{} {} not read.", fmt::join(parts, ", "), total == 1 ? "is" : "are");
    }

    void count_unread(std::string_view name) {
        if (name.size() < 8) return;
        const std::string word = ascii_upper(name);
        if (word == "AXIS_PTS" || word == "INSTANCE" || word.starts_with("TYPEDEF_")) ++unread_[word];
    }

    void check_structure(const A2lToken& token, bool begins, bool ends) {
        switch (awaiting_) {
            case Awaiting::BeginName:
                count_unread(token.text);
                names_.push_back(token.text);
                awaiting_ = Awaiting::Nothing;
                return;
            case Awaiting::EndName: {
                awaiting_ = Awaiting::Nothing;
                if (names_.empty()) {
                    fault_ = fmt::format("Unexpected /end {} in A2L file.", printable_text(token.text));
                    return;
                }
                const std::string_view expected = names_.back();
                names_.pop_back();
                if (!same_ignoring_case(token.text, expected)) {
                    fault_ = fmt::format("A2L block mismatch: expected /end {}, found /end {}.",
                                         printable_text(ascii_upper(expected)), printable_text(token.text));
                }
                return;
            }
            case Awaiting::Nothing:
                if (ends) awaiting_ = Awaiting::EndName;
                else if (begins) awaiting_ = Awaiting::BeginName;
                return;
        }
    }

    void follow_blocks(const A2lToken& token, bool begins, bool ends) {
        if (open_blocks_ > 0) {
            held_.push_back(token);
            for (std::size_t kind = 0; kind < kBlockKinds; ++kind) {
                OpenBlock& block = candidates_[kind];
                if (!block.open) continue;
                if (block.skip) {
                    block.skip = false;
                } else if (begins) {
                    ++block.level;
                    block.skip = true;
                } else if (ends) {
                    if (--block.level == 0) {
                        block.open = false;
                        --open_blocks_;
                        resume_[kind] = position_ + 2;
                        read_block(kind, Tokens(held_).subspan(block.first, held_.size() - 1 - block.first));
                    } else {
                        block.skip = true;
                    }
                }
            }
            if (open_blocks_ == 0) held_.clear();
        }
        skip_pending_ = std::any_of(candidates_.begin(), candidates_.end(), [](const OpenBlock& b) { return b.open && b.skip; });
        // "/begin KIND" opens a block unless one of that kind is open or has just ended.
        if (previous_begins_) {
            for (std::size_t kind = 0; kind < kBlockKinds; ++kind) {
                if (candidates_[kind].open || position_ - 1 < resume_[kind] || !is_word(token.text, kBlockNames[kind])) continue;
                candidates_[kind] = OpenBlock{true, held_.size(), 1, false};
                ++open_blocks_;
            }
        }
        previous_begins_ = begins;
    }

    void read_block(std::size_t kind, Tokens content) {
        switch (kind) {
            case kRecordLayout: {
                if (content.empty()) return;
                const std::string name(content[0].text);
                const auto at = find_keyword(content, "FNC_VALUES");
                if (!at) return;
                if (values_not_first(content, *at)) maps_.values_not_first.insert(name);
                else maps_.values_not_first.erase(name);
                if (*at + 2 >= content.size()) return;
                if (const auto type = parse_a2l_data_type(content[*at + 2].text)) maps_.record_layouts[name] = *type;
                return;
            }
            case kModCommon:
                if (const auto at = find_keyword(content, "BYTE_ORDER"); at && *at + 1 < content.size()) {
                    maps_.module_byte_order = std::string(content[*at + 1].text);
                }
                return;
            case kCompuMethod:
                if (content.empty()) return;
                maps_.conversion_identity[std::string(content[0].text)] = compu_method_is_identity(content);
                if (content.size() < 5 || !content[4].quoted || content[4].text.empty()) return;
                maps_.conversion_units[std::string(content[0].text)] = std::string(content[4].text);
                return;
            case kMeasurement:
            case kCharacteristic:
                if (auto read = kind == kMeasurement ? measurement(content, unknown_types_) : characteristic(content)) {
                    reads_.push_back(std::move(*read));
                }
                return;
            default: return;
        }
    }

    std::optional<std::string> fault_;
    Awaiting awaiting_ = Awaiting::Nothing;
    std::vector<std::string_view> names_;  // of the blocks open, innermost last

    std::size_t position_ = 0;  // of the token taken, from the first
    bool previous_begins_ = false;
    std::array<OpenBlock, kBlockKinds> candidates_{};
    std::array<std::size_t, kBlockKinds> resume_{};  // the first position a block of each kind may begin at
    std::size_t open_blocks_ = 0;
    bool skip_pending_ = false;  // an open block passes over the next token
    std::vector<A2lToken> held_;  // every token since the outermost open block began

    Maps maps_;
    std::map<std::string, std::size_t> unread_;  // AXIS_PTS, INSTANCE and TYPEDEF_ blocks by kind
    std::vector<std::string> unknown_types_;      // measurements left out for their data type, with it
    platform::HugePageVector<ReadVariable> reads_;  // in file order
    std::optional<A2lSessionAnnotation> session_;
};

}  // namespace

std::expected<A2lDefinition, std::string> parse_a2l_tokens(const std::vector<A2lToken>& tokens) {
    A2lReader reader;
    for (const auto& token : tokens) reader.take(token);
    return reader.finish();
}

std::expected<A2lDefinition, std::string> parse_a2l(const std::filesystem::path& path) {
    A2lActiveFiles active;
    A2lTextStorage texts;
    A2lTokenStream stream(path, active, 0, texts);
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    A2lReader reader(ec ? 0 : std::min<std::uintmax_t>(bytes, kA2lFileSizeCap));
    // While the file is read, so that reading its blocks seldom stops for a fresh page.
    const std::future<void> ready = reader.prepare_memory();
    A2lToken token;
    // A faulty structure ends the parse but not the read: a fault of the text
    // itself, further on, is the one reported.
    while (true) {
        auto got = stream.next(token);
        if (!got) return std::unexpected(got.error());
        if (!*got) break;
        reader.take(token);
    }
    return reader.finish();
}

}  // namespace narvo
