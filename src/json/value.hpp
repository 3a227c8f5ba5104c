#pragma once

// The JSON document model shared by every stored record. Numbers keep their
// kind (unsigned, signed, 64-bit or 32-bit float) so the writer prints each in
// its own shortest form. Values parsed from text remember where they began and
// ended, so readers can report positions.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace narvo::json {

// Line (from 1) and column (bytes on that line up to the point); line 0 means "no position".
struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

struct Error {
    std::string message;
    Position position{};

    // The message, followed by " at line {} column {}" when a position is known.
    [[nodiscard]] std::string display() const;
};

template <typename T>
using Result = std::expected<T, Error>;

enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, F32, String, Array, Object };

struct Member;

class Value {
public:
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(std::uint64_t u) : data_(u) {}
    Value(std::int64_t i) : data_(i) {}
    Value(std::uint32_t u) : data_(std::uint64_t{u}) {}
    Value(std::int32_t i) : data_(std::int64_t{i}) {}
    Value(double d) : data_(d) {}
    Value(float f) : data_(f) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(Object o) : data_(std::move(o)) {}

    static Value array() { return Value(Array{}); }
    static Value object() { return Value(Object{}); }

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
    [[nodiscard]] bool is_null() const noexcept { return kind() == Kind::Null; }
    [[nodiscard]] bool is_bool() const noexcept { return kind() == Kind::Bool; }
    [[nodiscard]] bool is_number() const noexcept {
        const Kind k = kind();
        return k == Kind::U64 || k == Kind::I64 || k == Kind::F64 || k == Kind::F32;
    }
    [[nodiscard]] bool is_string() const noexcept { return kind() == Kind::String; }
    [[nodiscard]] bool is_array() const noexcept { return kind() == Kind::Array; }
    [[nodiscard]] bool is_object() const noexcept { return kind() == Kind::Object; }

    [[nodiscard]] bool as_bool() const { return std::get<bool>(data_); }
    [[nodiscard]] std::uint64_t as_u64() const { return std::get<std::uint64_t>(data_); }
    [[nodiscard]] std::int64_t as_i64() const { return std::get<std::int64_t>(data_); }
    // Any number as a 64-bit float.
    [[nodiscard]] double as_double() const;
    [[nodiscard]] float as_f32() const { return std::get<float>(data_); }
    [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(data_); }
    [[nodiscard]] const Array& as_array() const { return std::get<Array>(data_); }
    [[nodiscard]] Array& as_array() { return std::get<Array>(data_); }
    [[nodiscard]] const Object& as_object() const { return std::get<Object>(data_); }
    [[nodiscard]] Object& as_object() { return std::get<Object>(data_); }

    // The last member of that name in an object, or nullptr.
    [[nodiscard]] const Value* find(std::string_view key) const;
    [[nodiscard]] Value* find(std::string_view key);
    // Sets a member of an object: replaces the last one of that name, else appends.
    Value& set(std::string_view key, Value value);
    // Appends a member (no check for an existing one) and returns it.
    Value& push_member(std::string key, Value value);
    // Appends an element to an array and returns it.
    Value& push(Value value);

    // Where the value began (the point just before its first character) and
    // where it ended (just after its last character) in the parsed text.
    [[nodiscard]] Position begin() const noexcept { return begin_; }
    [[nodiscard]] Position end() const noexcept { return end_; }
    void set_span(Position begin, Position end) noexcept {
        begin_ = begin;
        end_ = end;
    }

    // Structural equality (positions ignored; numbers compare by kind and value).
    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, float, std::string, Array, Object> data_;
    Position begin_{};
    Position end_{};
};

struct Member {
    std::string key;
    Value value;
    Position key_end{};    // just after the key's closing quote
    Position key_begin{};  // just after the key's opening quote

    friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

// Parses one JSON text (nesting at most 127 levels). Objects keep every member
// in order, repeated keys included; values carry their positions.
Result<Value> parse(std::string_view text);

// Parses text into a plain value tree: every object holds its keys once, in
// ascending byte order, a repeated key keeping its last value.
Result<Value> parse_value_tree(std::string_view text);

// Sorts members by key (ascending bytes); of repeated keys the last one stays.
void sort_unique_keys(Value::Object& members);

// Reads the JSON number at the start of `text` (the rest is not looked at).
// Sets `consumed` to its length; the value's end and any error position are
// columns on line 1 counted from the start of `text`.
Result<Value> parse_number_prefix(std::string_view text, std::size_t& consumed);

// Two-space pretty form: one member or element per line, "[]" and "{}" when
// empty, ": " after keys, no final line end.
std::string write_pretty(const Value& value);
// No blanks, no line breaks.
std::string write_compact(const Value& value);

// A copy whose objects list their keys in ascending byte order at every depth
// and whose 32-bit floats become the 64-bit number of exactly their value.
Value sorted_tree(const Value& value);
// The same, taking the tree over: it is sorted in place, nothing is copied.
Value sorted_tree(Value&& value);

// Shortest text that reads back to the same float, with ".0" on integral values.
std::string format_f64(double value);
std::string format_f32(float value);

// How a value is named in "invalid type" messages: "integer `5`", "string \"x\"", "map", ...
std::string describe_unexpected(const Value& value);

}  // namespace narvo::json
