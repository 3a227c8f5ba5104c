/*
 * Turns a JSON value tree into text by one recursive walk that appends to a single string, so the
 * pretty and compact forms differ only in a flag. Arrays and objects recurse, and other kinds go
 * to the scalar writer; string values and object keys share one escaping routine. Floating-point
 * numbers are rendered as shortest scientific text, reduced to bare digits and an exponent, then
 * laid out again as a plain decimal or in exponent form.
 */
#include "types/json/value.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace narvo::json {

namespace {

// Lays out shortest round-trip digits the way the stored files expect:
// plain decimals for exponents in a readable range, else "1e20" / "1.5e-7".
std::string layout_digits(std::string_view digits, int exponent10, bool negative) {
    // digits d1d2...dn with value 0.d1...dn * 10^kk
    const int length = static_cast<int>(digits.size());
    // kk places the decimal point relative to the first digit: 1.5 arrives as "15" with kk 1, and
    // 0.0015 as "15" with kk -2.
    const int kk = exponent10;
    std::string out;
    if (negative) out.push_back('-');
    // The digits end at or before the point, so zeros fill the gap: "12" with kk 4 becomes
    // "1200.0". The ".0" keeps a whole number recognisable as floating point.
    if (length <= kk && kk <= 16) {
        out.append(digits);
        out.append(static_cast<std::size_t>(kk - length), '0');
        out.append(".0");
    } else if (0 < kk && kk <= 16) {
        // The point falls inside the digits: "125" with kk 2 becomes "12.5".
        out.append(digits.substr(0, static_cast<std::size_t>(kk)));
        out.push_back('.');
        out.append(digits.substr(static_cast<std::size_t>(kk)));
    } else if (-5 < kk && kk <= 0) {
        // The smallest kk taken here is -4, so 1.5e-5 becomes "0.000015", while 1.5e-6 falls
        // through to the exponent form.
        out.append("0.");
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits);
    } else if (length == 1) {
        out.append(digits);
        out.push_back('e');
        // Exponent form has one digit ahead of the point instead of none, hence kk - 1: 1e16
        // arrives with kk 17.
        out.append(std::to_string(kk - 1));
    } else {
        out.push_back(digits[0]);
        out.push_back('.');
        out.append(digits.substr(1));
        out.push_back('e');
        out.append(std::to_string(kk - 1));
    }
    return out;
}

template <typename F>
std::string format_float(F value) {
    // JSON has no literal for infinity or NaN, so these lose their number type in the output.
    if (!std::isfinite(value)) return "null";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    // With no precision given, to_chars yields the fewest digits that read back to the same F. A
    // float must therefore arrive as float: widened to double, 0.1f would show many more digits.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exponent = 0;
    const auto exp_text = sci.substr(e_pos + 1);
    // from_chars rejects a leading plus but accepts a minus, so only the plus in "e+20" is
    // skipped.
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);
    // Scientific text is d.ddd, while the layout expects 0.dddd, hence one more power of ten.
    return layout_digits(digits, exponent + 1, negative);
}

void write_string(std::string& out, const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    // Reading bytes as unsigned keeps those from 0x80 up out of the control range below, so UTF-8
    // sequences pass through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    // Two hex digits are enough because c is below 0x20: byte 0x1F ends in "1f".
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

void write_scalar(std::string& out, const Value& value) {
    switch (value.kind()) {
        case Kind::Null: out += "null"; break;
        case Kind::Bool: out += value.as_bool() ? "true" : "false"; break;
        case Kind::U64: out += std::to_string(value.as_u64()); break;
        case Kind::I64: out += std::to_string(value.as_i64()); break;
        case Kind::F64: out += format_f64(value.as_double()); break;
        case Kind::F32: out += format_f32(value.as_f32()); break;
        case Kind::String: write_string(out, value.as_string()); break;
        // Arrays and objects never arrive here, since write_value handles them itself.
        default: break;
    }
}

void newline_indent(std::string& out, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// `depth` is the level of the value itself: children are indented one level deeper and the closing
// bracket returns to `depth`. The opening bracket gets no indent because the caller has already
// placed the cursor.
void write_value(std::string& out, const Value& value, bool pretty, int depth) {
    if (value.is_array()) {
        const auto& elements = value.as_array();
        // Returning early keeps an empty array as "[]" in pretty output too, instead of splitting
        // the brackets over two lines.
        if (elements.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i) out.push_back(',');
            if (pretty) newline_indent(out, depth + 1);
            write_value(out, elements[i], pretty, depth + 1);
        }
        if (pretty) newline_indent(out, depth);
        out.push_back(']');
    } else if (value.is_object()) {
        const auto& members = value.as_object();
        if (members.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i) out.push_back(',');
            if (pretty) newline_indent(out, depth + 1);
            write_string(out, members[i].key);
            out += pretty ? ": " : ":";
            write_value(out, members[i].value, pretty, depth + 1);
        }
        if (pretty) newline_indent(out, depth);
        out.push_back('}');
    } else {
        write_scalar(out, value);
    }
}

}  // namespace

std::string format_f64(double value) { return format_float(value); }
std::string format_f32(float value) { return format_float(value); }

std::string write_pretty(const Value& value) {
    std::string out;
    write_value(out, value, true, 0);
    return out;
}

std::string write_compact(const Value& value) {
    std::string out;
    write_value(out, value, false, 0);
    return out;
}

}  // namespace narvo::json
