#include "xcp/a2l/writer.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_set>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "platform/atomic_file.hpp"

namespace narvo {

namespace {

struct TypeRow {
    std::string_view keyword;
    std::string_view lower;
    std::string_view upper;
};

constexpr std::array<TypeRow, 10> kTypeRows = {{
    {"UBYTE", "0", "255"},
    {"SBYTE", "-128", "127"},
    {"UWORD", "0", "65535"},
    {"SWORD", "-32768", "32767"},
    {"ULONG", "0", "4294967295"},
    {"SLONG", "-2147483648", "2147483647"},
    {"A_UINT64", "0", "18446744073709551615"},
    {"A_INT64", "-9223372036854775808", "9223372036854775807"},
    {"FLOAT32_IEEE", "-3.40282347E+38", "3.40282347E+38"},
    {"FLOAT64_IEEE", "-1.7976931348623157E+308", "1.7976931348623157E+308"},
}};

const TypeRow& row_of(XcpDataType type) { return kTypeRows[static_cast<std::size_t>(type)]; }

XcpDataType element_type(const XcpVariable& variable) {
    return variable.symbol.data_type == XcpDataType::Bytes ? XcpDataType::U8 : variable.symbol.data_type;
}

std::uint64_t element_count(const XcpVariable& variable) {
    const std::uint64_t t = xcp_data_type_size(element_type(variable));
    const std::uint64_t size = variable.symbol.size;
    return std::max<std::uint64_t>(1, size / t + (size % t != 0 ? 1 : 0));
}

std::string_view event_word(const XcpEventRate& event) {
    switch (event.kind) {
        case XcpEventRate::Kind::Ms5: return "5ms";
        case XcpEventRate::Kind::Ms10: return "10ms";
        case XcpEventRate::Kind::Ms100: return "100ms";
        default: return "ecu";
    }
}

std::string hex_bytes(std::string_view text) {
    std::string out;
    for (const char c : text) fmt::format_to(std::back_inserter(out), "{:02X}", static_cast<unsigned char>(c));
    return out;
}

std::string element_entry(const XcpVariable& variable, const XcpArrayElement& selection) {
    const auto element = variable.element_at(selection.index);
    const std::uint64_t offset = selection.offset.value_or(element ? element->offset : 0);
    const XcpDataType type = selection.data_type.value_or(element ? element->data_type : XcpDataType::U8);
    const std::uint64_t size = selection.size.value_or(element ? element->size : 1);
    const std::string path = selection.path.value_or(element ? element->path : std::string());
    return fmt::format("{}:{}:{}:{}:{}:{}:{}", selection.index, selection.role == XcpVariableRole::Parameter ? "T" : "W",
                       selection.event.number(), offset, xcp_data_type_name(type), size, hex_bytes(path));
}

std::string variable_annotation(const XcpVariable& variable) {
    std::string elements;
    for (const auto& selection : variable.array_elements) {
        if (!elements.empty()) elements.push_back(',');
        elements += element_entry(variable, selection);
    }
    return fmt::format("NARVO_VARIABLE:enabled={};event={};event_id={};datatype={};elements={}", variable.enabled ? 1 : 0,
                       event_word(variable.event), variable.event.number(), xcp_data_type_name(variable.symbol.data_type),
                       elements);
}

std::string session_annotation(const XcpSession& session) {
    std::string name = escape_a2l_text(session.name);
    std::replace(name.begin(), name.end(), ';', '_');
    std::replace(name.begin(), name.end(), '=', '_');
    const auto& t = session.transport;
    return fmt::format("NARVO_SESSION:name={};bus={};cro=0x{:X};dto=0x{:X};mode={};timeout={}", name, t.channel, t.cro_id,
                       t.dto_id, t.mode == XcpTransportMode::CanFd ? "CAN_FD" : "CAN", t.timeout_ms);
}

std::string a2l_string(std::string_view text) { return fmt::format("\"{}\"", escape_a2l_text(text)); }

void append_variable(std::string& out, const XcpVariable& variable, const std::string& name) {
    const auto& symbol = variable.symbol;
    const XcpDataType type = element_type(variable);
    const TypeRow& row = row_of(type);
    const std::uint64_t count = element_count(variable);
    const std::string description =
        a2l_string(variable.metadata && variable.metadata->description ? *variable.metadata->description : std::string());
    const bool parameter = variable.role == XcpVariableRole::Parameter;
    auto line = std::back_inserter(out);
    if (parameter) {
        fmt::format_to(line, "    /begin CHARACTERISTIC {} {} {} 0x{:X} Narvo_{} 0 Narvo_Identity {} {}\n", name, description,
                       count == 1 ? "VALUE" : "VAL_BLK", symbol.address, xcp_data_type_name(type), row.lower, row.upper);
        if (!symbol.writable) out += "      READ_ONLY\n";
    } else {
        fmt::format_to(line, "    /begin MEASUREMENT {} {} {} Narvo_Identity 1 0 {} {}\n", name, description, row.keyword,
                       row.lower, row.upper);
        fmt::format_to(line, "      ECU_ADDRESS 0x{:X}\n", symbol.address);
        if (symbol.writable) out += "      READ_WRITE\n";
    }
    if (name != symbol.name) fmt::format_to(line, "      SYMBOL_LINK {} 0\n", a2l_string(symbol.name));
    if (count > 1) {
        fmt::format_to(line, "      MATRIX_DIM {}\n", count);
        if (parameter) fmt::format_to(line, "      NUMBER {}\n", count);
    }
    if (variable.metadata && variable.metadata->unit) fmt::format_to(line, "      PHYS_UNIT {}\n", a2l_string(*variable.metadata->unit));
    out += "      /begin ANNOTATION\n";
    out += "        ANNOTATION_LABEL \"Narvo Variable Settings\"\n";
    out += "        /begin ANNOTATION_TEXT\n";
    fmt::format_to(line, "          \"{}\"\n", variable_annotation(variable));
    out += "        /end ANNOTATION_TEXT\n";
    out += "      /end ANNOTATION\n";
    out += parameter ? "    /end CHARACTERISTIC\n\n" : "    /end MEASUREMENT\n\n";
}

}  // namespace

std::string a2l_identifier(std::string_view text) {
    if (text.empty()) return "Narvo_Object";
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        const bool ascii_word = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (ascii_word) {
            out.push_back(c);
            ++pos;
        } else {
            utf8_next(text, pos);
            out.push_back('_');
        }
    }
    if (out.front() >= '0' && out.front() <= '9') out.insert(out.begin(), '_');
    return out;
}

std::string escape_a2l_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\r') continue;
        else if (c == '\n') out += "\\n";
        else out.push_back(c);
    }
    return out;
}

std::string a2l_text(const XcpSession& session) {
    std::string out;
    out.reserve(4096 + session.variables.size() * 640);
    auto line = std::back_inserter(out);
    out += "ASAP2_VERSION 1 71\n\n";
    fmt::format_to(line, "/begin PROJECT {} \"Narvo XCP project\"\n", a2l_identifier("Narvo_" + session.name));
    out += "  /begin HEADER \"Generated by Narvo\" VERSION \"1.0\" /end HEADER\n\n";
    fmt::format_to(line, "  /begin MODULE {} \"{}\"\n", a2l_identifier(session.name), session_annotation(session));
    out += "    /begin MOD_COMMON \"Narvo defaults\"\n"
           "      BYTE_ORDER MSB_LAST\n"
           "      ALIGNMENT_BYTE 1\n"
           "      ALIGNMENT_WORD 1\n"
           "      ALIGNMENT_LONG 1\n"
           "      ALIGNMENT_FLOAT32_IEEE 1\n"
           "      ALIGNMENT_FLOAT64_IEEE 1\n"
           "    /end MOD_COMMON\n\n"
           "    /begin COMPU_METHOD Narvo_Identity \"Identity conversion\" IDENTICAL \"%12.6\" \"\"\n"
           "    /end COMPU_METHOD\n\n";
    for (std::size_t i = 0; i < kTypeRows.size(); ++i) {
        fmt::format_to(line, "    /begin RECORD_LAYOUT Narvo_{}\n      FNC_VALUES 1 {} ROW_DIR DIRECT\n    /end RECORD_LAYOUT\n",
                       xcp_data_type_name(static_cast<XcpDataType>(i)), kTypeRows[i].keyword);
    }
    out += "\n";
    std::unordered_set<std::string> names;
    for (std::size_t i = 0; i < session.variables.size(); ++i) {
        const auto& variable = session.variables[i];
        std::string name = a2l_identifier(variable.symbol.name);
        if (!names.insert(name).second) {
            name = fmt::format("{}_{}", name, i);
            names.insert(name);
        }
        append_variable(out, variable, name);
    }
    out += "  /end MODULE\n/end PROJECT\n";
    return out;
}

std::expected<void, std::string> write_a2l(const std::filesystem::path& path, const XcpSession& session) {
    const auto written = platform::write_file_atomically(path, a2l_text(session));
    if (!written) return std::unexpected(fmt::format("Failed to save A2L file: {}", written.error()));
    return {};
}

}  // namespace narvo
