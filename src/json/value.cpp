/*
 * Looks up, edits, normalises and describes JSON value trees. An object is a sequence of members,
 * so a key may occur twice: appending doesn't check for it, and lookup settles it by taking the
 * last one. Both forms of sorted_tree work from the leaves up and give a tree with ordered keys,
 * no source spans and floats widened to double. The text helpers at the end turn a value into the
 * wording of a type error.
 */
#include "json/value.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "base/quoted_name.hpp"

namespace narvo::json {

std::string Error::display() const {
    if (position.line == 0) return message;
    return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

// Any kind that is not a number gives 0.0, so check the kind first if zero matters. Integers
// beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
double Value::as_double() const {
    switch (kind()) {
        case Kind::U64: return static_cast<double>(std::get<std::uint64_t>(data_));
        case Kind::I64: return static_cast<double>(std::get<std::int64_t>(data_));
        case Kind::F64: return std::get<double>(data_);
        case Kind::F32: return static_cast<double>(std::get<float>(data_));
        default: return 0.0;
    }
}

const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    const auto& members = as_object();
    // Searching from the back makes the last duplicate win: in {"a":1,"a":2}, "a" finds 2.
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->key == key) return &it->value;
    }
    return nullptr;
}

Value* Value::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

Value& Value::set(std::string_view key, Value value) {
    // Replaces only the member that find returns, which keeps its place; earlier duplicates of the
    // key stay.
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    return push_member(std::string(key), std::move(value));
}

Value& Value::push_member(std::string key, Value value) {
    auto& members = as_object();
    members.push_back(Member{std::move(key), std::move(value), {}});
    // The reference is good only until the members move, as a later append may cause.
    return members.back().value;
}

Value& Value::push(Value value) {
    auto& elements = as_array();
    elements.push_back(std::move(value));
    return elements.back();
}

// The held alternatives must match too, so an unsigned 1 differs from a double 1.0.
bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

Value sorted_tree(const Value& value) {
    switch (value.kind()) {
        case Kind::F32: return Value(static_cast<double>(value.as_f32()));
        case Kind::Array: {
            Value::Array out;
            out.reserve(value.as_array().size());
            for (const auto& element : value.as_array()) out.push_back(sorted_tree(element));
            return Value(std::move(out));
        }
        case Kind::Object: {
            Value::Object out;
            out.reserve(value.as_object().size());
            for (const auto& member : value.as_object()) out.push_back(Member{member.key, sorted_tree(member.value), {}});
            sort_unique_keys(out);
            return Value(std::move(out));
        }
        default: {
            Value copy = value;
            // The copy brings the source's span with it, so it is cleared here.
            copy.set_span({}, {});
            return copy;
        }
    }
}

namespace {

void sort_tree_in_place(Value& value) {
    switch (value.kind()) {
        // The float is read before the assignment replaces the value that holds it.
        case Kind::F32: value = Value(static_cast<double>(value.as_f32())); return;
        case Kind::Array:
            for (auto& element : value.as_array()) sort_tree_in_place(element);
            break;
        case Kind::Object:
            for (auto& member : value.as_object()) {
                sort_tree_in_place(member.value);
                member.key_end = {};
                member.key_begin = {};
            }
            sort_unique_keys(value.as_object());
            break;
        default: break;
    }
    value.set_span({}, {});
}

}  // namespace

Value sorted_tree(Value&& value) {
    sort_tree_in_place(value);
    return std::move(value);
}

namespace {

// Quotes a text the way a debug print of a string does: quotes, backslashes,
// "\0", "\t", "\r", "\n", and other control characters (C0, DEL, C1 and the
// soft hyphen) as "\u{hex}".
std::string debug_quoted(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, 0xC2 would be negative and pass the c < 0x20 test below.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\0': out += "\\0"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else if (c == 0xC2 && i + 1 < text.size()) {
                    // U+0080..U+009F and U+00AD are two bytes, 0xC2 and the code point's low byte.
                    const auto low = static_cast<unsigned char>(text[i + 1]);
                    if ((low >= 0x80 && low <= 0x9F) || low == 0xAD) {
                        out += fmt::format("\\u{{{:x}}}", low);
                        // Skips the second byte, which would otherwise be copied after its own
                        // escape.
                        ++i;
                    } else {
                        // U+00A9 is C2 A9: C2 is copied here and A9 on the next pass.
                        out.push_back(static_cast<char>(c));
                    }
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string describe_unexpected(const Value& value) {
    switch (value.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return fmt::format("boolean `{}`", value.as_bool());
        case Kind::U64: return fmt::format("integer `{}`", value.as_u64());
        case Kind::I64: return fmt::format("integer `{}`", value.as_i64());
        case Kind::F64:
        case Kind::F32: return fmt::format("floating point `{}`", format_f64(value.as_double()));
        // Control characters are escaped before the text is handed to quoted_name.
        case Kind::String: return "string " + quoted_name(debug_quoted(value.as_string()));
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

}  // namespace narvo::json
