/*
 * Turns a Value tree into JSON text and single floats into their shortest spelling. Both tree
 * writers walk the tree once with size_bound to reserve the string, then again with the recursive
 * write_value, which lays out arrays and objects itself and hands leaves to write_scalar. The
 * float formatters share append_float with the tree writers, so a number is spelled the same on
 * both paths.
 */
#include "json/value.hpp"

#include <charconv>
#include <cmath>

namespace narvo::json {

namespace {

// Where a float stops being written in plain decimals: values of at least
// 10^max_digits or below 10^min_exponent use the exponent form. A 32-bit float
// switches earlier than a 64-bit one.
struct FloatLayout {
    // Compared with kk, the place of the decimal point counted from the first digit: 123.45 has kk
    // 3 and 0.001 has kk -2.
    int max_digits;
    int min_exponent;
};
// Here 1e15 is still written out with all its zeros and 1e16 is not; 0.00001 is plain, 1e-6 is
// not.
constexpr FloatLayout kLayout64{16, -5};
constexpr FloatLayout kLayout32{13, -6};

// Appends shortest round-trip digits laid out as the stored files expect:
// "1.0", "0.001", "123.45", "1e20", "1.5e-7".
template <typename F>
void append_float(std::string& out, F value, FloatLayout layout) {
    // JSON has no spelling for infinity or NaN, so they become null. The scan below relies on this
    // exit, since to_chars writes them without an exponent.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    char sci[48];
    // Without a precision, to_chars gives the fewest digits that read back to the same F, at most
    // 17 for a double, so both buffers have room.
    const auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    const char* const end = result.ptr;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    // "d.ddddde±xx": gather the significant digits and the decimal exponent.
    char digits[24];
    int length = 0;
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.') digits[length++] = *p;
    }
    while (length > 1 && digits[length - 1] == '0') --length;
    int exponent = 0;
    ++p;  // 'e'
    const bool negative_exponent = *p == '-';
    ++p;  // sign
    // to_chars pads the exponent to two digits, so "e-07" is read as 7 and negated afterwards.
    for (; p != end; ++p) exponent = exponent * 10 + (*p - '0');
    if (negative_exponent) exponent = -exponent;

    // The value is 0.d1d2...dn × 10^kk.
    const int kk = exponent + 1;
    const std::string_view ds(digits, static_cast<std::size_t>(length));
    // An integral value: 1500 has digits 15 and kk 4, giving 15, two zeros and ".0".
    if (length <= kk && kk <= layout.max_digits) {
        out += ds;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (0 < kk && kk <= layout.max_digits) {
        out += ds.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += ds.substr(static_cast<std::size_t>(kk));
    } else if (layout.min_exponent < kk && kk <= 0) {
        out += "0.";
        // kk is zero or negative here: 0.001 has kk -2, so two zeros go before the 1.
        out.append(static_cast<std::size_t>(-kk), '0');
        out += ds;
    } else {
        out.push_back(ds[0]);
        if (length > 1) {
            out.push_back('.');
            out += ds.substr(1);
        }
        out.push_back('e');
        char exp_text[8];
        // One digit stands before the point, so the exponent is kk - 1, written without plus sign
        // or padding: kk -6 gives e-7.
        const auto exp_end = std::to_chars(exp_text, exp_text + sizeof exp_text, kk - 1).ptr;
        out.append(exp_text, exp_end);
    }
}

template <typename I>
void append_integer(std::string& out, I value) {
    // The largest unsigned and the smallest signed 64-bit value both take 20 characters.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

// Takes an unsigned char because a byte of 0x80 or more would be negative in a signed char and
// pass for a control character. Such bytes, and so UTF-8 sequences, go out unchanged.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void write_string(std::string& out, const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        // Copy the longest run that needs no escaping in one go.
        const char* run = p;
        while (p != end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
        out.append(run, p);
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p++);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
    }
    out.push_back('"');
}

void write_scalar(std::string& out, const Value& value) {
    switch (value.kind()) {
        case Kind::Null: out += "null"; break;
        case Kind::Bool: out += value.as_bool() ? "true" : "false"; break;
        case Kind::U64: append_integer(out, value.as_u64()); break;
        case Kind::I64: append_integer(out, value.as_i64()); break;
        case Kind::F64: append_float(out, value.as_double(), kLayout64); break;
        case Kind::F32: append_float(out, value.as_f32(), kLayout32); break;
        case Kind::String: write_string(out, value.as_string()); break;
        default: break;
    }
}

// The length of a text once quoted and escaped.
std::size_t quoted_size(const std::string& text) {
    std::size_t size = text.size() + 2;
    for (const char c : text) {
        // The longest escape turns one byte into six; the two-character ones are counted as if
        // they were as long.
        if (needs_escape(static_cast<unsigned char>(c))) size += 5;
    }
    return size;
}

// An upper bound of the written length, so the text is built in one allocation
// instead of being copied at every growth step.
std::size_t size_bound(const Value& value, bool pretty, std::size_t depth) {
    // The longest float text, such as -2.2250738585072014e-308, has 24 characters.
    constexpr std::size_t kNumberBound = 32;
    switch (value.kind()) {
        case Kind::Null:
        case Kind::Bool: return 5;
        case Kind::U64:
        case Kind::I64:
        case Kind::F64:
        case Kind::F32: return kNumberBound;
        case Kind::String: return quoted_size(value.as_string());
        case Kind::Array: {
            // Each element: separator, line break and indentation; then the closing line.
            const std::size_t per_line = pretty ? 2 * (depth + 1) + 2 : 1;
            std::size_t size = 2 + per_line;
            for (const auto& element : value.as_array()) size += per_line + size_bound(element, pretty, depth + 1);
            return size;
        }
        case Kind::Object: {
            // Two bytes more than for an array element in pretty form, for the colon and blank
            // after the key; the compact form needs one more, for the colon.
            const std::size_t per_line = pretty ? 2 * (depth + 1) + 4 : 2;
            std::size_t size = 2 + per_line;
            for (const auto& member : value.as_object()) {
                size += per_line + quoted_size(member.key) + size_bound(member.value, pretty, depth + 1);
            }
            return size;
        }
    }
    return 0;
}

void newline_indent(std::string& out, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// depth is the level of the line holding the opening bracket: children go one level deeper and the
// closing bracket returns to it. The call stack grows with the nesting of the tree.
template <bool Pretty>
void write_value(std::string& out, const Value& value, int depth) {
    if (value.is_array()) {
        const auto& elements = value.as_array();
        if (elements.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i) out.push_back(',');
            if constexpr (Pretty) newline_indent(out, depth + 1);
            write_value<Pretty>(out, elements[i], depth + 1);
        }
        if constexpr (Pretty) newline_indent(out, depth);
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
            if constexpr (Pretty) newline_indent(out, depth + 1);
            write_string(out, members[i].key);
            if constexpr (Pretty) {
                out += ": ";
            } else {
                out.push_back(':');
            }
            write_value<Pretty>(out, members[i].value, depth + 1);
        }
        if constexpr (Pretty) newline_indent(out, depth);
        out.push_back('}');
    } else {
        write_scalar(out, value);
    }
}

}  // namespace

std::string format_f64(double value) {
    std::string out;
    append_float(out, value, kLayout64);
    return out;
}

// The value must stay a float up to to_chars: widened to double, 0.1f would print as
// 0.10000000149011612.
std::string format_f32(float value) {
    std::string out;
    append_float(out, value, kLayout32);
    return out;
}

std::string write_pretty(const Value& value) {
    std::string out;
    // size_bound mirrors the layout of write_value, so a change of separators or indentation
    // belongs in both; too small a bound would only cost a reallocation.
    out.reserve(size_bound(value, true, 0));
    write_value<true>(out, value, 0);
    return out;
}

std::string write_compact(const Value& value) {
    std::string out;
    out.reserve(size_bound(value, false, 0));
    write_value<false>(out, value, 0);
    return out;
}

}  // namespace narvo::json
