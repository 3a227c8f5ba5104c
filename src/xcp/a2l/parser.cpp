#include "xcp/a2l/parser.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text_trim.hpp"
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

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper(c);
    return out;
}

bool is_begin(const A2lToken& t) { return is_word(t.text, "/BEGIN"); }
bool is_end(const A2lToken& t) { return is_word(t.text, "/END"); }

std::optional<std::string> check_block_structure(Tokens tokens) {
    std::vector<std::string> open;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (is_end(tokens[i])) {
            if (i + 1 >= tokens.size()) return "A2L /end is missing its block name.";
            const std::string_view name = tokens[i + 1].text;
            if (open.empty()) return fmt::format("Unexpected /end {} in A2L file.", name);
            const std::string expected = std::move(open.back());
            open.pop_back();
            if (ascii_upper(name) != expected) {
                return fmt::format("A2L block mismatch: expected /end {}, found /end {}.", expected, name);
            }
            ++i;
        } else if (is_begin(tokens[i])) {
            if (i + 1 >= tokens.size()) return "A2L /begin is missing its block name.";
            open.push_back(ascii_upper(tokens[i + 1].text));
            ++i;
        }
    }
    if (!open.empty()) return fmt::format("A2L block {} is missing its /end marker.", open.back());
    return std::nullopt;
}

enum BlockKind : std::size_t { kMeasurement, kCharacteristic, kCompuMethod, kRecordLayout, kBlockKinds };
constexpr std::array<std::string_view, kBlockKinds> kBlockNames = {"MEASUREMENT", "CHARACTERISTIC", "COMPU_METHOD",
                                                                   "RECORD_LAYOUT"};

// The content of every block of the four kinds, each kind in file order. A
// block of one kind nested in a block of the same kind is not found apart.
std::array<std::vector<Tokens>, kBlockKinds> collect_a2l_blocks(Tokens tokens) {
    std::array<std::vector<Tokens>, kBlockKinds> blocks;
    std::array<std::size_t, kBlockKinds> resume{};
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (!is_begin(tokens[i])) continue;
        for (std::size_t kind = 0; kind < kBlockKinds; ++kind) {
            if (i < resume[kind] || !is_word(tokens[i + 1].text, kBlockNames[kind])) continue;
            const std::size_t first = i + 2;
            std::size_t level = 1;
            std::size_t j = first;
            while (j < tokens.size()) {
                if (is_begin(tokens[j])) {
                    ++level;
                    j += 2;
                } else if (is_end(tokens[j])) {
                    if (--level == 0) break;
                    j += 2;
                } else {
                    ++j;
                }
            }
            const std::size_t end = std::min(j, tokens.size());
            blocks[kind].push_back(tokens.subspan(first, end - first));
            resume[kind] = end + 2;
        }
    }
    return blocks;
}

// The index of the first unquoted token equal to the keyword, or none.
std::optional<std::size_t> find_keyword(Tokens content, std::string_view keyword) {
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (!content[i].quoted && is_word(content[i].text, keyword)) return i;
    }
    return std::nullopt;
}

const A2lToken* keyword_value(Tokens content, std::string_view keyword) {
    const auto at = find_keyword(content, keyword);
    if (!at || *at + 1 >= content.size()) return nullptr;
    return &content[*at + 1];
}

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

std::uint64_t a2l_symbol_size(Tokens content, XcpDataType type) {
    const std::uint64_t element = xcp_data_type_size(type);
    if (const auto at = find_keyword(content, "MATRIX_DIM")) {
        std::uint64_t size = element;
        bool any = false;
        for (std::size_t i = *at + 1; i < content.size(); ++i) {
            const auto dimension = parse_a2l_u64(content[i].text);
            if (!dimension) break;
            any = true;
            size = multiply_saturating(size, *dimension == 0 ? 1 : *dimension);
        }
        if (any) return size;
    }
    if (const auto* number = keyword_value(content, "NUMBER")) {
        if (const auto count = parse_a2l_u64(number->text)) return std::max(element, multiply_saturating(*count, element));
    }
    return element;
}

struct Maps {
    std::unordered_map<std::string, XcpDataType> record_layouts;
    std::unordered_map<std::string, std::string> conversion_units;
};

std::optional<XcpA2lMetadata> a2l_metadata(Tokens content, const A2lToken& long_identifier,
                                           const A2lToken& conversion, const Maps& maps) {
    XcpA2lMetadata metadata;
    const auto* unit = keyword_value(content, "PHYS_UNIT");
    if (unit && !unit->text.empty()) {
        metadata.unit = std::string(unit->text);
    } else if (const auto it = maps.conversion_units.find(std::string(conversion.text)); it != maps.conversion_units.end()) {
        metadata.unit = it->second;
    }
    if (!long_identifier.text.empty()) metadata.description = std::string(long_identifier.text);
    if (!metadata.unit && !metadata.description) return std::nullopt;
    return metadata;
}

std::optional<std::string_view> variable_annotation_text(Tokens content) {
    for (const auto& token : content) {
        if (token.text.size() >= kA2lVariablePrefix.size() && token.text.starts_with(kA2lVariablePrefix)) {
            return token.text.substr(kA2lVariablePrefix.size());
        }
    }
    return std::nullopt;
}

std::string a2l_name(Tokens content) {
    const auto* link = keyword_value(content, "SYMBOL_LINK");
    if (link && !link->text.empty()) return std::string(link->text);
    return std::string(content[0].text);
}

XcpVariable build_variable(std::string name, std::uint64_t address, XcpDataType type, Tokens content, bool writable,
                           XcpVariableRole role, std::optional<XcpA2lMetadata> metadata, A2lVariableAnnotation annotation) {
    XcpVariable variable;
    variable.id = calibration_symbol_id(address, name);
    variable.symbol = XcpSymbol{variable.id, std::move(name), address, type, a2l_symbol_size(content, type), writable, {}};
    variable.role = role;
    variable.enabled = annotation.enabled;
    variable.event = annotation.event;
    variable.prescaler = 1;
    variable.metadata = std::move(metadata);
    variable.array_elements = std::move(annotation.elements);
    return variable;
}

std::optional<XcpVariable> measurement(Tokens content, const Maps& maps) {
    if (content.size() < 8) return std::nullopt;
    auto annotation = parse_a2l_variable_annotation(variable_annotation_text(content));
    const auto type = annotation.data_type ? annotation.data_type : parse_a2l_data_type(content[2].text);
    if (!type) return std::nullopt;
    const auto* address_token = keyword_value(content, "ECU_ADDRESS");
    const auto address = address_token ? parse_a2l_u64(address_token->text) : std::nullopt;
    if (!address) return std::nullopt;
    return build_variable(a2l_name(content), *address, *type, content, find_keyword(content, "READ_WRITE").has_value(),
                          XcpVariableRole::Measurement, a2l_metadata(content, content[1], content[3], maps),
                          std::move(annotation));
}

std::optional<XcpVariable> characteristic(Tokens content, const Maps& maps) {
    if (content.size() < 9) return std::nullopt;
    const auto address = parse_a2l_u64(content[3].text);
    if (!address) return std::nullopt;
    auto annotation = parse_a2l_variable_annotation(variable_annotation_text(content));
    XcpDataType type = XcpDataType::Bytes;
    if (annotation.data_type) {
        type = *annotation.data_type;
    } else if (const auto keyword = parse_a2l_data_type(content[4].text)) {
        type = *keyword;
    } else if (const auto it = maps.record_layouts.find(std::string(content[4].text)); it != maps.record_layouts.end()) {
        type = it->second;
    }
    const bool writable = !find_keyword(content, "READ_ONLY").has_value();
    return build_variable(a2l_name(content), *address, type, content, writable,
                          writable ? XcpVariableRole::Parameter : XcpVariableRole::Measurement,
                          a2l_metadata(content, content[1], content[6], maps), std::move(annotation));
}

}  // namespace

std::expected<A2lDefinition, std::string> parse_a2l_tokens(const std::vector<A2lToken>& token_list) {
    const Tokens tokens(token_list);
    if (auto problem = check_block_structure(tokens)) return std::unexpected(std::move(*problem));
    const auto blocks = collect_a2l_blocks(tokens);

    Maps maps;
    for (const Tokens content : blocks[kRecordLayout]) {
        if (content.empty()) continue;
        const auto at = find_keyword(content, "FNC_VALUES");
        if (!at || *at + 2 >= content.size()) continue;
        if (const auto type = parse_a2l_data_type(content[*at + 2].text)) maps.record_layouts[std::string(content[0].text)] = *type;
    }
    for (const Tokens content : blocks[kCompuMethod]) {
        if (content.size() < 5 || !content[4].quoted || content[4].text.empty()) continue;
        maps.conversion_units[std::string(content[0].text)] = std::string(content[4].text);
    }

    std::vector<XcpVariable> kept;
    kept.reserve(blocks[kMeasurement].size() + blocks[kCharacteristic].size());
    for (const Tokens content : blocks[kMeasurement]) {
        if (auto variable = measurement(content, maps)) kept.push_back(std::move(*variable));
    }
    for (const Tokens content : blocks[kCharacteristic]) {
        if (auto variable = characteristic(content, maps)) kept.push_back(std::move(*variable));
    }
    // Sorted through their positions, so each variable moves once. Equal ids
    // (the same name at the same address) end up side by side in their
    // original order: the first of them stays.
    std::vector<std::size_t> order(kept.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& x = kept[a].symbol;
        const auto& y = kept[b].symbol;
        if (x.name != y.name) return x.name < y.name;
        return x.address < y.address;
    });
    A2lDefinition definition;
    definition.variables.reserve(kept.size());
    for (const std::size_t i : order) {
        if (!definition.variables.empty() && definition.variables.back().id == kept[i].id) continue;
        definition.variables.push_back(std::move(kept[i]));
    }
    if (definition.variables.empty()) {
        return std::unexpected(std::string("No addressed MEASUREMENT or CHARACTERISTIC entries were found in the A2L file."));
    }
    for (const auto& token : token_list) {
        if (!token.text.starts_with(kA2lSessionPrefix)) continue;
        auto session = parse_a2l_session_annotation(token.text.substr(kA2lSessionPrefix.size()));
        definition.session_name = std::move(session.name);
        definition.transport = session.transport;
        break;
    }
    return definition;
}

std::expected<A2lDefinition, std::string> parse_a2l(const std::filesystem::path& path) {
    A2lActiveFiles active;
    const auto tokens = read_a2l_text(path, active, 0);
    if (!tokens) return std::unexpected(tokens.error());
    return parse_a2l_tokens(tokens->tokens);
}

}  // namespace narvo
