/*
 * Turns a session into A2L text, returned as one string or streamed into a file. Both ways run
 * write_a2l_pieces, which writes the project head, the shared conversion and record layouts, then
 * a block per variable, and hands its buffer to a callback once it has grown to the piece size.
 * append_variable fills a block from the type table and closes it with an annotation for the
 * settings. Blocks refer to the conversion and the layouts by name, so the spelling must agree in
 * both places.
 */
#include "xcp/a2l/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <iterator>
#include <unordered_set>

#include <fmt/format.h>

#include "base/ascii_text.hpp"
#include "base/utf8.hpp"
#include "platform/atomic_file.hpp"

namespace narvo {

namespace {

struct TypeRow {
    std::string_view keyword;
    std::string_view lower;
    std::string_view upper;
};

// Indexed by the numeric value of XcpDataType, so the rows must stay in the order of that enum; a
// swapped row would give variables the wrong keyword and limits.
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

// There is no range check and no row for Bytes, so callers pass the result of element_type, which
// turns a byte block into unsigned bytes.
const TypeRow& row_of(XcpDataType type) { return kTypeRows[static_cast<std::size_t>(type)]; }

XcpDataType element_type(const XcpVariable& variable) {
    return variable.symbol.data_type == XcpDataType::Bytes ? XcpDataType::U8 : variable.symbol.data_type;
}

// Size divided by element size, rounded up, and at least 1: 10 bytes of a 4-byte type give 2 + 1 =
// 3 elements, and a size of 0 still gives one.
std::uint64_t element_count(const XcpVariable& variable) {
    const std::uint64_t t = xcp_data_type_size(element_type(variable));
    const std::uint64_t size = variable.symbol.size;
    return std::max<std::uint64_t>(1, size / t + (size % t != 0 ? 1 : 0));
}

// Only three rates have a word; every other kind reads "ecu", and the event_id written beside it
// tells the exact channel.
std::string_view event_word(const XcpEventRate& event) {
    switch (event.kind) {
        case XcpEventRate::Kind::Ms5: return "5ms";
        case XcpEventRate::Kind::Ms10: return "10ms";
        case XcpEventRate::Kind::Ms100: return "100ms";
        default: return "ecu";
    }
}

void append_decimal(std::string& out, std::uint64_t value) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Hex keeps the separators ':', ',' and ';' and the quote out of the annotation, whatever the path
// holds: "a.b" becomes 612E62.
void append_hex_bytes(std::string& out, std::string_view text) {
    for (const char c : text) {
        // A plain char may be negative for bytes from 0x80 up, and the shifted value would then
        // index before the digit string.
        const auto byte = static_cast<unsigned char>(c);
        out.push_back("0123456789ABCDEF"[byte >> 4]);
        out.push_back("0123456789ABCDEF"[byte & 0xF]);
    }
}

// "index:T|W:event:offset:type:size:hex path"; the element the index names fills in what the selection leaves open.
void append_element_entry(std::string& out, const XcpVariable& variable, const XcpArrayElement& selection) {
    std::optional<XcpElement> element;
    // The lookup is made only when at least one field is open. If the index names no element, the
    // open fields fall back to offset 0, one unsigned byte and an empty path.
    if (!selection.offset || !selection.data_type || !selection.size || !selection.path) element = variable.element_at(selection.index);
    const std::uint64_t offset = selection.offset.value_or(element ? element->offset : 0);
    const XcpDataType type = selection.data_type.value_or(element ? element->data_type : XcpDataType::U8);
    const std::uint64_t size = selection.size.value_or(element ? element->size : 1);
    const std::string_view path = selection.path ? std::string_view(*selection.path) : element ? std::string_view(element->path) : std::string_view();
    append_decimal(out, selection.index);
    out += selection.role == XcpVariableRole::Parameter ? ":T:" : ":W:";
    append_decimal(out, selection.event.number());
    out.push_back(':');
    append_decimal(out, offset);
    out.push_back(':');
    out += xcp_data_type_name(type);
    out.push_back(':');
    append_decimal(out, size);
    out.push_back(':');
    append_hex_bytes(out, path);
}

// Key=value pairs parted by ';', written straight between the quotes that append_variable opens,
// so nothing added here may contain an unescaped quote. The elements key comes last and is present
// even with no selections.
void append_variable_annotation(std::string& out, const XcpVariable& variable) {
    out += variable.enabled ? "NARVO_VARIABLE:enabled=1;event=" : "NARVO_VARIABLE:enabled=0;event=";
    out += event_word(variable.event);
    out += ";event_id=";
    append_decimal(out, variable.event.number());
    out += ";datatype=";
    out += xcp_data_type_name(variable.symbol.data_type);
    out += ";elements=";
    bool first = true;
    for (const auto& selection : variable.array_elements) {
        if (!first) out.push_back(',');
        first = false;
        append_element_entry(out, variable, selection);
    }
}

std::string session_annotation(const XcpSession& session) {
    // ';' and '=' part the fields of the annotation, so in the name they become '_': "a=b;c" is
    // saved as a_b_c and the original characters are not kept.
    std::string name = escape_a2l_text(session.name);
    std::replace(name.begin(), name.end(), ';', '_');
    std::replace(name.begin(), name.end(), '=', '_');
    const auto& t = session.transport;
    return fmt::format("NARVO_SESSION:name={};bus={};cro=0x{:X};dto=0x{:X};mode={};timeout={}", name, t.channel, t.cro_id,
                       t.dto_id, t.mode == XcpTransportMode::CanFd ? "CAN_FD" : "CAN", t.timeout_ms);
}

// Each character is handled once, so a backslash added for a quote is not escaped again. A CR LF
// pair becomes a backslash and an n.
void append_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\r') continue;
        else if (c == '\n') out += "\\n";
        else out.push_back(c);
    }
}

void append_a2l_string(std::string& out, std::string_view text) {
    out.push_back('"');
    append_escaped(out, text);
    out.push_back('"');
}

// A parameter becomes a CHARACTERISTIC and anything else a MEASUREMENT; the two headers order
// their fields differently, while the optional lines after them are mostly shared. The name is the
// cleaned identifier that write_a2l_pieces chose, not the raw symbol name.
void append_variable(std::string& out, const XcpVariable& variable, std::string_view name) {
    const auto& symbol = variable.symbol;
    const XcpDataType type = element_type(variable);
    const TypeRow& row = row_of(type);
    const std::uint64_t count = element_count(variable);
    const std::string_view description =
        variable.metadata && variable.metadata->description ? std::string_view(*variable.metadata->description) : std::string_view();
    const bool parameter = variable.role == XcpVariableRole::Parameter;
    const auto word = [&](std::string_view text) {
        out.push_back(' ');
        out += text;
    };
    if (parameter) {
        out += "    /begin CHARACTERISTIC ";
        out += name;
        out.push_back(' ');
        append_a2l_string(out, description);
        word(count == 1 ? "VALUE" : "VAL_BLK");
        out += " 0x";
        append_upper_hex(out, symbol.address);
        // Must spell the same name as the RECORD_LAYOUT blocks in write_a2l_pieces, which use the
        // same prefix and xcp_data_type_name.
        out += " Narvo_";
        out += xcp_data_type_name(type);
        out += " 0 Narvo_Identity";
        word(row.lower);
        word(row.upper);
        out.push_back('\n');
        // In A2L a characteristic is adjustable unless marked READ_ONLY, and a measurement is
        // read-only unless marked READ_WRITE, so each branch writes only the exception.
        if (!symbol.writable) out += "      READ_ONLY\n";
    } else {
        out += "    /begin MEASUREMENT ";
        out += name;
        out.push_back(' ');
        append_a2l_string(out, description);
        word(row.keyword);
        out += " Narvo_Identity 1 0";
        word(row.lower);
        word(row.upper);
        out += "\n      ECU_ADDRESS 0x";
        append_upper_hex(out, symbol.address);
        out.push_back('\n');
        if (symbol.writable) out += "      READ_WRITE\n";
    }
    if (variable.bit_mask) {
        out += "      BIT_MASK 0x";
        append_upper_hex(out, *variable.bit_mask);
        out.push_back('\n');
    }
    if (name != symbol.name) {
        out += "      SYMBOL_LINK ";
        append_a2l_string(out, symbol.name);
        out += " 0\n";
    }
    if (count > 1) {
        out += "      MATRIX_DIM ";
        append_decimal(out, count);
        out.push_back('\n');
        if (parameter) {
            out += "      NUMBER ";
            append_decimal(out, count);
            out.push_back('\n');
        }
    }
    if (variable.metadata && variable.metadata->unit) {
        out += "      PHYS_UNIT ";
        append_a2l_string(out, *variable.metadata->unit);
        out.push_back('\n');
    }
    out += "      /begin ANNOTATION\n"
           "        ANNOTATION_LABEL \"Narvo Variable Settings\"\n"
           "        /begin ANNOTATION_TEXT\n"
           "          \"";
    append_variable_annotation(out, variable);
    out += "\"\n"
           "        /end ANNOTATION_TEXT\n"
           "      /end ANNOTATION\n";
    out += parameter ? "    /end CHARACTERISTIC\n\n" : "    /end MEASUREMENT\n\n";
}

// The text is made and written a piece at a time, so a large session is never held whole.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// Hands the text to `put` in pieces of about kPieceBytes, in order.
void write_a2l_pieces(const XcpSession& session, const std::function<void(std::string_view)>& put) {
    std::string out;
    // The size is tested only after a whole variable has been appended, so the buffer can run past
    // the piece size; the extra 64 KiB spares a reallocation while the overrun stays below that.
    out.reserve(kPieceBytes + 64 * 1024);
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
    names.reserve(session.variables.size());
    for (std::size_t i = 0; i < session.variables.size(); ++i) {
        const auto& variable = session.variables[i];
        // Different symbols can clean to the same identifier: with a.b at index 0 and a_b at index
        // 7, the second is written as a_b_7.
        auto [name, fresh] = names.insert(a2l_identifier(variable.symbol.name));
        if (!fresh) name = names.insert(fmt::format("{}_{}", *name, i)).first;
        append_variable(out, variable, *name);
        // The view given to put is valid only during the call, as the buffer is cleared and reused
        // right after.
        if (out.size() >= kPieceBytes) {
            put(out);
            out.clear();
        }
    }
    out += "  /end MODULE\n/end PROJECT\n";
    put(out);
}

}  // namespace

// Builds the name one character at a time. A multi-byte character gives a single '_', so "Größe"
// becomes Gr__e, and "2nd" becomes _2nd.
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
    append_escaped(out, text);
    return out;
}

std::string a2l_text(const XcpSession& session) {
    std::string text;
    write_a2l_pieces(session, [&text](std::string_view piece) { text += piece; });
    return text;
}

// The text is generated while the file is being written, so the session is only borrowed and must
// not change until the call returns.
std::expected<void, std::string> write_a2l(const std::filesystem::path& path, const XcpSession& session) {
    const auto written = platform::write_file_atomically_streamed(
        path, [&session](const platform::FileBytesSink& sink) { write_a2l_pieces(session, sink); });
    if (!written) return std::unexpected(fmt::format("Failed to save A2L file: {}", written.error()));
    return {};
}

}  // namespace narvo
