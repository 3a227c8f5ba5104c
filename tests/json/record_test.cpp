/*
 * Checks the JSON reader and writer by comparing exact output and exact error texts, so wording
 * and positions count as behaviour. Typed values are read along two routes: read_text goes
 * straight from text and reports line and column, while parse_value_tree followed by read_value
 * goes through a tree that holds each key once and has no positions. The sample types are
 * described by specialisations of json::Record and json::Enum, whose field order also sets the
 * order of the array form and of the written members. The specialisations stand outside the
 * unnamed namespace, after the types they describe and before the first test that uses them.
 */
#include "json/record.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

namespace narvo {
namespace {

enum class Colour { Red, Green, Blue };

// The initial values double as the defaults for absent members: an object that gives just a label
// yields count 7, colour Green and gain 0.5.
struct Sample {
    std::uint32_t count = 7;
    std::string label;
    std::optional<std::int32_t> offset;
    std::vector<bool> flags;
    Colour colour = Colour::Green;
    float gain = 0.5f;
};

// One required member: its array form names "1 element".
struct One {
    std::uint32_t x = 0;
};

// The fields of an enumeration variant whose optional member comes first.
struct OnFrame {
    std::optional<std::uint8_t> bus;
    std::uint32_t id = 0;
};

// Unsigned members kept in memory and stored as signed numbers.
struct Stored {
    std::uint32_t one = 1;
    std::set<std::uint32_t> some;
    std::map<std::uint32_t, std::string> named;
    std::optional<std::uint32_t> maybe;
    // Lets a record that was read be compared with a freshly made one.
    friend bool operator==(const Stored&, const Stored&) = default;
};

// An optional member that the array form must still reach.
struct Placed {
    std::uint32_t a = 0;
    std::optional<std::string> path;
    std::uint32_t b = 9;
};

// A record that keeps two members for another owner to read.
struct Holder {
    std::uint32_t id = 0;
    // Holds an optional JSON value: empty when the member was absent, otherwise what the owner
    // made of it or, with no owner, the value as it stood.
    json::Kept first;
    json::Kept second;
};

// A record that keeps, beside its one field, the members other owners read.
struct Open {
    std::uint32_t id = 0;
    json::KeptMap others;
};

}  // namespace

// Naming a member as kept_others makes the reader offer the keys not listed in fields to the
// owner. For a record without it, such as Sample, unknown keys are skipped.
template <>
struct json::Record<Open> {
    static constexpr std::string_view name = "Open";
    static constexpr auto fields = std::make_tuple(field("id", &Open::id, kRequired));
    static constexpr auto kept_others = &Open::others;
};

// The kept members are ordinary fields here, so they have a fixed place in the array form and are
// written as null when empty. kDefault allows them to be absent.
template <>
struct json::Record<Holder> {
    static constexpr std::string_view name = "Holder";
    static constexpr auto fields = std::make_tuple(field("id", &Holder::id, kRequired), field("first", &Holder::first, kDefault),
                                                   field("second", &Holder::second, kDefault));
};

// With no presence mode given the field is required, so an empty array is refused at place 0.
template <>
struct json::Record<One> {
    static constexpr std::string_view name = "One";
    static constexpr auto fields = std::make_tuple(field("x", &One::x));
};

// is_variant changes the wording of errors from "struct" to "struct variant"; the name is printed
// as given, qualifier included.
template <>
struct json::Record<OnFrame> {
    static constexpr std::string_view name = "Kind::OnFrame";
    static constexpr bool is_variant = true;
    static constexpr auto fields =
        std::make_tuple(field("bus", &OnFrame::bus, kOptional), field("id", &OnFrame::id));
};

// kNullable differs from kOptional in the array form: both may be absent from an object, but a
// nullable place has to be present in an array, if just as null.
template <>
struct json::Record<Placed> {
    static constexpr std::string_view name = "Placed";
    static constexpr auto fields = std::make_tuple(field("a", &Placed::a, kDefault), field("path", &Placed::path, kNullable),
                                                   field("b", &Placed::b, kDefault));
};

// field_as names the form used in the JSON, which differs from the member's own type. Values keep
// their bits, so 4294967295 in memory is -1 in the text, and the range check follows the signed
// type.
template <>
struct json::Record<Stored> {
    static constexpr std::string_view name = "Stored";
    static constexpr auto fields =
        std::make_tuple(field_as<std::int32_t>("one", &Stored::one, kDefault),
                        field_as<std::set<std::int32_t>>("some", &Stored::some, kDefault),
                        field_as<std::map<std::int32_t, std::string>>("named", &Stored::named, kDefault),
                        field_as<std::optional<std::int32_t>>("maybe", &Stored::maybe, kOptional));
};

// The order of this list is the order in which the error for an unknown name prints the choices.
template <>
struct json::Enum<Colour> {
    static constexpr std::string_view name = "Colour";
    static constexpr std::array variants = {variant("Red", Colour::Red), variant("Green", Colour::Green),
                                            variant("Blue", Colour::Blue)};
};

// The order gives each field its place in the array form. label, at place 1, is the one required
// field, so an array that is too short is reported as length 1 whether it holds one element or
// none.
template <>
struct json::Record<Sample> {
    static constexpr std::string_view name = "Sample";
    static constexpr auto fields = std::make_tuple(
        field("count", &Sample::count, kDefault), field("label", &Sample::label, kRequired),
        field("offset", &Sample::offset, kOptional), field("flags", &Sample::flags, kDefault),
        field("colour", &Sample::colour, kDefault), field("gain", &Sample::gain, kDefault));
};

namespace {

// Returns "ok" on success, so a text that is wrongly accepted shows up as a plain mismatch in the
// tables.
std::string text_error(std::string_view text) {
    auto result = json::read_text<Sample>(text);
    return result ? std::string("ok") : result.error().display();
}

TEST(JsonSyntax, MessagesAndPositions) {
    struct Case { std::string_view text; std::string_view message; };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1}\n x", "trailing characters at line 2 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"@", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\\uDC00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"{\"a\":1, ", "EOF while parsing a value at line 1 column 8"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        // A leading surrogate must be followed by a trailing one; the byte that breaks the pair counts as read.
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        {"\"\\uD800\\", "EOF while parsing a string at line 1 column 8"},
        {"\"\\uD800\\u00", "EOF while parsing a string at line 1 column 11"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"[\n  1,\n  2\n  3]", "expected `,` or `]` at line 4 column 3"},
        // Strings hold well-formed UTF-8 only; the first byte of a broken sequence counts as read.
        {"\"a\xC0\xAF\"", "invalid unicode code point at line 1 column 3"},          // overlong "/"
        {"\"\xE0\x80\xAF\"", "invalid unicode code point at line 1 column 2"},      // overlong, three bytes
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},      // encoded surrogate
        {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // above U+10FFFF
        {"\"\x80\"", "invalid unicode code point at line 1 column 2"},              // stray continuation byte
        {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 2"},          // cut sequence
        {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
        {"{\"k\xC3\":1}", "invalid unicode code point at line 1 column 4"},         // in a key
    };
    for (const auto& c : cases) {
        auto result = json::parse(c.text);
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error().display(), c.message) << c.text;
    }
}

TEST(JsonSyntax, NestingLimitIs127) {
    // 127 open brackets are the deepest nesting accepted; the 128th is refused at its own column,
    // before anything behind it is read.
    EXPECT_TRUE(json::parse(std::string(127, '[') + std::string(127, ']')).has_value());
    auto deep = json::parse(std::string(128, '[') + std::string(128, ']'));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().display(), "recursion limit exceeded at line 1 column 128");
    // Objects and arrays share one depth count: 127 arrays with an object inside reach level 128.
    auto deep_object = json::parse(std::string(127, '[') + "{\"a\":1}" + std::string(127, ']'));
    ASSERT_FALSE(deep_object.has_value());
    EXPECT_EQ(deep_object.error().display(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonSyntax, StringsAndNumbers) {
    // The raw string passes the escapes on to the parser. The surrogate pair must join into a
    // single four-byte character, and the two long integers are the largest unsigned and the
    // smallest signed 64-bit values.
    auto v = json::parse(R"(["\u00e9\ud83d\ude00\n\/", 18446744073709551615, -9223372036854775808, 1.5, -0])");
    ASSERT_TRUE(v.has_value()) << v.error().display();
    const auto& a = v->as_array();
    EXPECT_EQ(a[0].as_string(), "\xC3\xA9\xF0\x9F\x98\x80\n/");
    EXPECT_EQ(a[1].as_u64(), 18446744073709551615ULL);
    EXPECT_EQ(a[2].as_i64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(a[3].as_double(), 1.5);
    // An integer cannot hold the sign of zero, so -0 is kept as a floating point number.
    EXPECT_EQ(a[4].kind(), json::Kind::F64);
}

TEST(JsonRecord, ReadsObjectsArraysAndDefaults) {
    // The unknown key is skipped together with its nested value, and the integer 2 is accepted for
    // a float member.
    auto full = json::read_text<Sample>(
        R"({"unknown": {"deep": [1]}, "label": "x", "count": 3, "offset": -4, "flags": [true], "colour": "Blue", "gain": 2})");
    ASSERT_TRUE(full.has_value()) << full.error().display();
    EXPECT_EQ(full->count, 3u);
    EXPECT_EQ(full->offset, -4);
    EXPECT_EQ(full->colour, Colour::Blue);
    EXPECT_EQ(full->gain, 2.0f);

    // A null for an optional member means the same as leaving it out.
    auto minimal = json::read_text<Sample>(R"({"label": "y", "offset": null})");
    ASSERT_TRUE(minimal.has_value());
    EXPECT_EQ(minimal->count, 7u);
    EXPECT_FALSE(minimal->offset.has_value());
    EXPECT_EQ(minimal->colour, Colour::Green);

    // The elements fill the fields from the front, here count and label. The places left over keep
    // their defaults.
    auto from_array = json::read_text<Sample>(R"([1, "z"])");
    ASSERT_TRUE(from_array.has_value());
    EXPECT_EQ(from_array->count, 1u);
    EXPECT_EQ(from_array->label, "z");

    // A variant without data may also be written as an object with its name as the key and null as
    // the value.
    auto variant_object = json::read_text<Sample>(R"({"label": "", "colour": {"Red": null}})");
    ASSERT_TRUE(variant_object.has_value());
    EXPECT_EQ(variant_object->colour, Colour::Red);
}

TEST(JsonRecord, TextRouteErrors) {
    struct Case { std::string_view text; std::string_view message; };
    // The place reported depends on the fault. A missing field is noticed after the closing brace,
    // column 2 for an empty object, and a duplicate right after the second key's closing quote,
    // column 20. A string or number of the wrong type is reported at its end, but a wrong map
    // before its opening brace: that brace is at column 22 and the error says 21.
    const Case cases[] = {
        {"{}", "missing field `label` at line 1 column 2"},
        {"{\"label\":\"a\",\"label\":\"b\"}", "duplicate field `label` at line 1 column 20"},
        {"{\"label\":\"a\",\"count\":\"5\"}", "invalid type: string \"5\", expected u32 at line 1 column 24"},
        {"{\"label\":\"a\",\"count\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 23"},
        {"{\"label\":\"a\",\"count\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
        {"{\"label\":\"a\",\"count\":1.5}", "invalid type: floating point `1.5`, expected u32 at line 1 column 24"},
        {"{\"label\":null}", "invalid type: null, expected a string at line 1 column 13"},
        {"{\"label\":\"a\",\"flags\":{}}", "invalid type: map, expected a sequence at line 1 column 21"},
        {"{\"label\":\"a\",\"colour\":\"Pink\"}", "unknown variant `Pink`, expected one of `Red`, `Green`, `Blue` at line 1 column 28"},
        {"[1]", "invalid length 1, expected struct Sample with 6 elements at line 1 column 3"},
        {"[]", "invalid length 1, expected struct Sample with 6 elements at line 1 column 2"},
        {"{\"label\":\"a\",\"colour\":{\"Red\":5}}", "invalid type: integer `5`, expected unit at line 1 column 30"},
        {"[1,\"a\",null,[],\"Red\",1,2]", "trailing characters at line 1 column 24"},
        {"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        {"{\"label\":\"a\",\"offset\":2147483648}", "invalid value: integer `2147483648`, expected i32 at line 1 column 32"},
        // Enumerations in text: the name is read, then its value, then the closing brace.
        {"{\"label\":\"a\",\"colour\":{}}", "expected value at line 1 column 24"},
        {"{\"label\":\"a\",\"colour\":{\"Red\":null,\"Blue\":null}}", "expected value at line 1 column 33"},
        {"{\"label\":\"a\",\"colour\":{\"Pink\":null}}",
         "unknown variant `Pink`, expected one of `Red`, `Green`, `Blue` at line 1 column 29"},
        {"{\"label\":\"a\",\"colour\":{\"Pink\":null,\"Red\":null}}",
         "unknown variant `Pink`, expected one of `Red`, `Green`, `Blue` at line 1 column 29"},
        {"{\"label\":\"a\",\"colour\":5}", "expected value at line 1 column 23"},
        {"{\"label\":\"a\",\"colour\":\"red\"}", "unknown variant `red`, expected one of `Red`, `Green`, `Blue` at line 1 column 27"},
        {R"({"label":"a","count":"\u0000\u007f\u0085"})",
         R"(invalid type: string "\0\u{7f}\u{85}", expected u32 at line 1 column 41)"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_error(c.text), c.message) << c.text;
}

// The same helper for results of any type. Errors from the value route have no position, so their
// text ends after the message.
template <typename T>
std::string error_of(json::Result<T> result) {
    return result ? std::string("ok") : result.error().display();
}

TEST(JsonRecord, IntegerRangesOfEveryWidth) {
    // Most widths are tried with the last value that fits, the first that does not, or both. The
    // position is the end of the number, so 256 fails at column 3.
    EXPECT_EQ(error_of(json::read_text<std::uint8_t>("255")), "ok");
    EXPECT_EQ(error_of(json::read_text<std::uint8_t>("256")), "invalid value: integer `256`, expected u8 at line 1 column 3");
    EXPECT_EQ(error_of(json::read_text<std::int8_t>("-128")), "ok");
    EXPECT_EQ(error_of(json::read_text<std::int8_t>("-129")), "invalid value: integer `-129`, expected i8 at line 1 column 4");
    EXPECT_EQ(error_of(json::read_text<std::int8_t>("128")), "invalid value: integer `128`, expected i8 at line 1 column 3");
    EXPECT_EQ(error_of(json::read_text<std::uint16_t>("65536")), "invalid value: integer `65536`, expected u16 at line 1 column 5");
    EXPECT_EQ(error_of(json::read_text<std::int16_t>("-32769")), "invalid value: integer `-32769`, expected i16 at line 1 column 6");
    EXPECT_EQ(error_of(json::read_text<std::uint32_t>("4294967295")), "ok");
    EXPECT_EQ(error_of(json::read_text<std::int32_t>("-2147483649")),
              "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
    EXPECT_EQ(error_of(json::read_text<std::uint64_t>("18446744073709551615")), "ok");
    EXPECT_EQ(error_of(json::read_text<std::uint64_t>("-1")), "invalid value: integer `-1`, expected u64 at line 1 column 2");
    // Beyond 64 bits a number is a float, so it is of the wrong type.
    EXPECT_EQ(error_of(json::read_text<std::uint64_t>("18446744073709551616")),
              "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20");
    // This is 2 to the power 63, one too many for i64. It still fits 64 unsigned bits, so it stays
    // an integer and the error speaks of its value, not its type.
    EXPECT_EQ(error_of(json::read_text<std::int64_t>("9223372036854775808")),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    EXPECT_EQ(error_of(json::read_text<std::int64_t>("-9223372036854775808")), "ok");
    EXPECT_EQ(error_of(json::read_text<std::int32_t>("-0")), "invalid type: floating point `-0.0`, expected i32 at line 1 column 2");
    // An exponent makes a number floating point even when its value is whole, so an integer member
    // refuses it.
    EXPECT_EQ(error_of(json::read_text<std::uint32_t>("1e2")), "invalid type: floating point `100.0`, expected u32 at line 1 column 3");
    EXPECT_EQ(error_of(json::read_value<std::uint8_t>(json::Value(std::int64_t{-1}))), "invalid value: integer `-1`, expected u8");
}

TEST(JsonRecord, ArrayFormLengths) {
    // Too short: the index of the first place that must be filled; "1 element" in the singular.
    EXPECT_EQ(error_of(json::read_text<One>("[]")), "invalid length 0, expected struct One with 1 element at line 1 column 2");
    // The value route needs a tree first. The dereference relies on the text being valid JSON,
    // which holds for the constants used here.
    EXPECT_EQ(error_of(json::read_value<One>(*json::parse_value_tree("[]"))), "invalid length 0, expected struct One with 1 element");
    // Too long: text stops at the extra element, a parsed value counts the whole array.
    EXPECT_EQ(error_of(json::read_text<One>("[1, 2]")), "trailing characters at line 1 column 5");
    EXPECT_EQ(error_of(json::read_value<One>(*json::parse_value_tree("[1, 2]"))),
              "invalid length 2, expected fewer elements in array");
    // A fixed-size array follows the same rules as a record: the length in the message is the
    // first place left unfilled, here 1.
    EXPECT_EQ(error_of(json::read_text<std::array<float, 2>>("[1]")), "invalid length 1, expected an array of length 2 at line 1 column 3");
    EXPECT_EQ(error_of(json::read_text<std::array<float, 2>>("[1,2,3]")), "trailing characters at line 1 column 6");

    // An optional member that comes first may be left out; the required one after it may not.
    EXPECT_EQ(error_of(json::read_text<OnFrame>("[]")),
              "invalid length 1, expected struct variant Kind::OnFrame with 2 elements at line 1 column 2");
    // The 3 goes to bus, which stands at place 0, and not to the required id. What is missing is
    // therefore place 1, as with the empty array.
    EXPECT_EQ(error_of(json::read_text<OnFrame>("[3]")),
              "invalid length 1, expected struct variant Kind::OnFrame with 2 elements at line 1 column 3");
    EXPECT_EQ(error_of(json::read_text<OnFrame>("\"x\"")), "invalid type: string \"x\", expected struct variant Kind::OnFrame at line 1 column 3");
    auto frame = json::read_text<OnFrame>("[null, 5]");
    ASSERT_TRUE(frame.has_value());
    EXPECT_FALSE(frame->bus.has_value());
    EXPECT_EQ(frame->id, 5u);

    // A nullable member may be absent from an object but must be present (null allowed) in an array.
    EXPECT_EQ(error_of(json::read_text<Placed>("[1]")), "invalid length 1, expected struct Placed with 3 elements at line 1 column 3");
    // The null fills the place of path, and b, which has a default, may be left off the end.
    auto placed = json::read_text<Placed>("[1, null]");
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->b, 9u);
    EXPECT_TRUE(json::read_text<Placed>("{}").has_value());
}

TEST(JsonRecord, EnumerationsOnTheValueRoute) {
    struct Case { std::string_view text; std::string_view message; };
    // On this route the whole value is known before it is read. An object with no key or two keys
    // is therefore refused with a message about its shape, where the text route runs into the
    // unexpected character and says "expected value".
    const Case cases[] = {
        {"\"Blue\"", "ok"},
        {"{\"Blue\": null}", "ok"},
        {"{}", "invalid value: map, expected map with a single key"},
        {"{\"Red\": null, \"Blue\": null}", "invalid value: map, expected map with a single key"},
        {"{\"Red\": 5}", "invalid type: integer `5`, expected unit"},
        {"{\"Pink\": null}", "unknown variant `Pink`, expected one of `Red`, `Green`, `Blue`"},
        {"\"blue\"", "unknown variant `blue`, expected one of `Red`, `Green`, `Blue`"},
        {"null", "invalid type: null, expected string or map"},
        {"[]", "invalid type: sequence, expected string or map"},
        {"1.5", "invalid type: floating point `1.5`, expected string or map"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(json::read_value<Colour>(*json::parse_value_tree(c.text))), c.message) << c.text;
    }
    // A key repeated inside the variant object collapses in the tree.
    EXPECT_EQ(error_of(json::read_value<Colour>(*json::parse_value_tree(R"({"Red": null, "Red": null})"))), "ok");
}

// The tree has already merged the repeated label, so the later "b" is read without complaint. The
// text route refuses the same repetition as a duplicate field.
TEST(JsonRecord, ValueRouteKeepsLastKeyAndHasNoPosition) {
    auto tree = json::parse_value_tree(R"({"label":"a","label":"b","count":2})");
    ASSERT_TRUE(tree.has_value());
    auto sample = json::read_value<Sample>(*tree);
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(sample->label, "b");

    auto missing = json::read_value<Sample>(*json::parse_value_tree("{}"));
    EXPECT_EQ(missing.error().display(), "missing field `label`");
    // Seven elements for six fields: the value route knows the full length and names it, while the
    // text route stops at the seventh element with "trailing characters".
    auto long_array = json::read_value<Sample>(*json::parse_value_tree(R"([1,"a",null,[],"Red",1,2])"));
    EXPECT_EQ(long_array.error().display(), "invalid length 7, expected fewer elements in array");
    auto number_enum = json::read_value<Colour>(json::Value(std::uint64_t{5}));
    EXPECT_EQ(number_enum.error().display(), "invalid type: integer `5`, expected string or map");
}

TEST(JsonWriter, PrettyCompactAndSortedForms) {
    Sample s;
    s.label = "q\"\x01";
    s.flags = {};
    s.gain = 0.7f;
    const std::string pretty = json::to_pretty_text(s);
    // Members follow the order of the record's fields, indented by two spaces; an empty sequence
    // stays on one line and an empty optional is written as null.
    EXPECT_EQ(pretty,
              "{\n  \"count\": 7,\n  \"label\": \"q\\\"\\u0001\",\n  \"offset\": null,\n  \"flags\": [],\n"
              "  \"colour\": \"Green\",\n  \"gain\": 0.7\n}");
    EXPECT_EQ(json::write_compact(json::to_value(s)),
              R"({"count":7,"label":"q\"\u0001","offset":null,"flags":[],"colour":"Green","gain":0.7})");
    // Sorting also widens floats to doubles. The float 0.7 prints as 0.7 in its own shortest form,
    // but as 0.699999988079071 once it is a double.
    EXPECT_EQ(json::write_compact(json::sorted_tree(json::to_value(s))),
              R"({"colour":"Green","count":7,"flags":[],"gain":0.699999988079071,"label":"q\"\u0001","offset":null})");
    // Reading the written text back must give the same float bit for bit, which shows that the
    // shortest form loses nothing.
    auto back = json::read_text<Sample>(pretty);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->label, s.label);
    EXPECT_EQ(back->gain, s.gain);
}

TEST(JsonWriter, ShortestFloatForms) {
    struct Case { double value; std::string_view text; };
    // Whole numbers keep ".0", so they read back as floating point. The switch to an exponent lies
    // between 1e15, printed in full, and 1e16.
    const Case cases[] = {{1.0, "1.0"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"},
                          {1.5e-7, "1.5e-7"}, {0.00012, "0.00012"}, {123456.789, "123456.789"}, {0.0, "0.0"},
                          {1.2345678901234568e17, "1.2345678901234568e17"}};
    for (const auto& c : cases) EXPECT_EQ(json::format_f64(c.value), c.text) << c.value;
    // 64-bit: plain decimals from 1e-5 up to below 1e16.
    const Case more64[] = {{1e-5, "0.00001"}, {1e-6, "1e-6"}, {-0.0, "-0.0"}, {5e-324, "5e-324"},
                           {1.7976931348623157e308, "1.7976931348623157e308"}, {9007199254740993.0, "9007199254740992.0"},
                           {123456789012345680.0, "1.2345678901234568e17"}, {0.3, "0.3"}};
    // 9007199254740993 lies halfway between two doubles, so the constant itself is already
    // 9007199254740992. 5e-324 and 1.7976931348623157e308 are the smallest and largest positive
    // doubles.
    for (const auto& c : more64) EXPECT_EQ(json::format_f64(c.value), c.text) << c.value;
    // 32-bit floats in their own shortest form and bounds: plain from 1e-6 up to below 1e13.
    struct Case32 { float value; std::string_view text; };
    // The constants are rounded to float before they are formatted: 16777217 becomes 16777216, and
    // 1.5e-45 becomes the smallest positive float, whose shortest form is 1e-45.
    const Case32 cases32[] = {{0.1f, "0.1"},       {0.7f, "0.7"},   {1e12f, "1000000000000.0"}, {1e13f, "1e13"},
                              {1e-6f, "0.000001"}, {1e-7f, "1e-7"}, {3.4028235e38f, "3.4028235e38"}, {1.5e-45f, "1e-45"},
                              {16777217.0f, "16777216.0"}, {-2.5e15f, "-2.5e15"}};
    for (const auto& c : cases32) EXPECT_EQ(json::format_f32(c.value), c.text) << c.value;
    EXPECT_EQ(json::format_f64(static_cast<double>(0.1f)), "0.10000000149011612");
    EXPECT_EQ(json::write_compact(json::Value(1e13f)), "1e13");
    // The float nearest to 1e13 is exactly 9999999827968. Widened to a double by sorting, it shows
    // that value in full, while the line above prints the short float form.
    EXPECT_EQ(json::write_compact(json::sorted_tree(json::Value(1e13f))), "9999999827968.0");
    // JSON has no way to write infinity or NaN, so both come out as null.
    EXPECT_EQ(json::write_compact(json::Value(std::numeric_limits<float>::infinity())), "null");
    EXPECT_EQ(*json::read_text<float>("0.1"), 0.1f);
    EXPECT_EQ(*json::read_text<float>("7"), 7.0f);
    EXPECT_EQ(json::write_compact(json::Value(std::nan(""))), "null");
}

TEST(JsonRecord, IntegerKeyedMaps) {
    auto map = json::read_text<std::map<std::uint32_t, std::string>>(R"({"2":"b","10":"c","1":"a"})");
    ASSERT_TRUE(map.has_value());
    // The keys are ordered as numbers. Ordered as text, "10" would come before "2".
    EXPECT_EQ(json::write_compact(json::to_value(*map)), R"({"1":"a","2":"b","10":"c"})");

    // The key is read as a number standing in quotes; the position is inside the key.
    struct Case { std::string_view text; std::string_view message; };
    // A key that does not begin like a number fails at column 2, just after the opening quote. One
    // that begins well fails where it breaks: the x in "1x" is at column 4. A number out of range
    // is reported at its last digit, column 12 for 4294967296.
    const Case cases[] = {
        {R"({"x":"b"})", "invalid value: expected key to be a number in quotes at line 1 column 2"},
        {R"({"":"b"})", "invalid value: expected key to be a number in quotes at line 1 column 2"},
        {R"({" 1":"b"})", "invalid value: expected key to be a number in quotes at line 1 column 2"},
        {R"({"+1":"b"})", "invalid value: expected key to be a number in quotes at line 1 column 2"},
        {R"({"1x":"b"})", "invalid value: expected key to be a number in quotes at line 1 column 4"},
        {R"({"01":"b"})", "invalid number at line 1 column 4"},
        {R"({"-":"b"})", "invalid number at line 1 column 4"},
        {R"({"-1":"b"})", "invalid value: integer `-1`, expected u32 at line 1 column 4"},
        {R"({"4294967296":"b"})", "invalid value: integer `4294967296`, expected u32 at line 1 column 12"},
        {R"({"1.5":"b"})", "invalid type: floating point `1.5`, expected u32 at line 1 column 5"},
        {"{\"1\":\"a\",\n \"2x\":\"b\"}", "invalid value: expected key to be a number in quotes at line 2 column 4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(json::read_text<std::map<std::uint32_t, std::string>>(c.text)), c.message) << c.text;
    }
    EXPECT_EQ(error_of(json::read_value<std::map<std::uint32_t, std::string>>(*json::parse_value_tree(R"({"x":"b"})"))),
              "invalid value: expected key to be a number in quotes");
    EXPECT_EQ(error_of(json::read_value<std::map<std::uint32_t, std::string>>(*json::parse_value_tree(R"({"-1":"b"})"))),
              "invalid value: integer `-1`, expected u32");
    // The sign is accepted when the key type is signed, down to the smallest 32-bit value.
    EXPECT_EQ(error_of(json::read_text<std::map<std::int32_t, std::string>>(R"({"-2147483648":"b"})")), "ok");

    // In a map a repeated key keeps its later value, on both routes.
    using BusMap = std::map<std::uint32_t, std::string>;
    EXPECT_EQ(json::read_text<BusMap>(R"({"1":"a","1":"b"})")->at(1), "b");
    EXPECT_EQ(json::read_value<BusMap>(*json::parse_value_tree(R"({"1":"a","1":"b"})"))->at(1), "b");
}

// A member stored in another form reads and writes that form's numbers, bit for
// bit, and refuses what that form cannot hold.
TEST(JsonRecord, MembersStoredInAnotherForm) {
    const std::string text = R"({"one":-1,"some":[-2147483648,2,-1],"named":{"-1":"a","3":"b"},"maybe":-3})";
    // Both routes have to give the same record and the same output, so the checks run once for
    // each.
    for (const auto& read : {json::read_text<Stored>(text), json::read_value<Stored>(*json::parse_value_tree(text))}) {
        ASSERT_TRUE(read.has_value()) << read.error().display();
        EXPECT_EQ(read->one, 4294967295u);
        // In memory the set is ordered as unsigned numbers: 2, then 2147483648 (from -2147483648),
        // then 4294967295 (from -1). The writer orders the signed values instead, so the text
        // begins with -2147483648, -1, 2.
        EXPECT_EQ(read->some, (std::set<std::uint32_t>{2, 2147483648u, 4294967295u}));
        EXPECT_EQ(read->named, (std::map<std::uint32_t, std::string>{{3, "b"}, {4294967295u, "a"}}));
        EXPECT_EQ(read->maybe, 4294967293u);
        EXPECT_EQ(json::write_compact(json::to_value(*read)),
                  R"({"one":-1,"some":[-2147483648,-1,2],"named":{"-1":"a","3":"b"},"maybe":-3})");
    }
    // Null leaves the optional member empty and the absent ones keep their defaults, so the record
    // equals a new one.
    EXPECT_EQ(json::read_text<Stored>(R"({"maybe":null})"), Stored{});

    struct Case { std::string_view text; std::string_view message; };
    // The stored form sets the limits: 4294967295 would fit the unsigned member but is refused,
    // because the text must hold an i32.
    const Case cases[] = {
        {R"({"one":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 17"},
        {R"({"some":[1,4294967295]})", "invalid value: integer `4294967295`, expected i32 at line 1 column 21"},
        {R"({"named":{"2147483648":"x"}})", "invalid value: integer `2147483648`, expected i32 at line 1 column 21"},
        {R"({"one":"1"})", "invalid type: string \"1\", expected i32 at line 1 column 10"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(json::read_text<Stored>(c.text)), c.message) << c.text;
}

TEST(JsonValue, TreeHoldsEachKeyOnceInByteOrder) {
    auto tree = json::parse_value_tree(R"({"b":1,"a":{"z":1,"y":2,"z":3},"B":2,"b":3})");
    ASSERT_TRUE(tree.has_value());
    // Byte order puts capital B before the lower case letters. The rule holds inside nested
    // objects too, where the later value 3 replaces the first z.
    EXPECT_EQ(json::write_compact(*tree), R"({"B":2,"a":{"y":2,"z":3},"b":3})");
    // The text tree keeps every member as written.
    EXPECT_EQ(json::write_compact(*json::parse(R"({"b":1,"a":2,"b":3})")), R"({"b":1,"a":2,"b":3})");
    // sorted_tree brings a text tree to the same state: keys in order, the last of a repeated key
    // kept.
    EXPECT_EQ(json::write_compact(json::sorted_tree(*json::parse(R"({"b":1,"a":2,"b":3})"))), R"({"a":2,"b":3})");
}

// Small and large objects alike list each key once, the last one written kept.
TEST(JsonValue, TreeOrdersObjectsOfEverySizeKeepingTheLastOfARepeatedKey) {
    // These are the numbers of distinct keys. With the repeated one added, the parsed objects hold
    // 3, 17, 18 and 41 members.
    for (const int count : {2, 16, 17, 40}) {
        std::string text = "{";
        std::string expected = "{";
        // The keys are written in falling order, so none of the objects arrives sorted. Two digits
        // make byte order agree with number order.
        for (int i = count - 1; i >= 0; --i) text += fmt::format("\"k{:02}\":{},", i, i);
        // Repeats the first key at the very end with a value of its own. The result must show -1
        // for k00, not 0.
        text += "\"k00\":-1}";
        for (int i = 0; i < count; ++i) expected += fmt::format("{}\"k{:02}\":{}", i == 0 ? "" : ",", i, i == 0 ? -1 : i);
        expected += "}";
        const auto tree = json::parse_value_tree(text);
        ASSERT_TRUE(tree.has_value()) << count;
        EXPECT_EQ(json::write_compact(*tree), expected) << count;
    }
}

// Sorting a tree taken over gives what sorting a copy gives, at every depth.
TEST(JsonValue, SortingInPlaceMatchesSortingACopy) {
    auto parsed = json::parse(R"({"z":[{"b":1,"a":[3,{"d":1,"c":2}]},"t"],"y":{"b":1,"a":2,"b":3},"x":null})");
    ASSERT_TRUE(parsed.has_value());
    json::Value tree = std::move(*parsed);
    // Parsed numbers are doubles, so a float is added by hand to have the widening checked as
    // well. It becomes 0.10000000149011612 in the sorted text.
    tree.as_object().push_back(json::Member{"f", json::Value(0.1f), {}});
    // The cast to a const reference selects the version that copies. It has to run first, because
    // the next line gives the tree away.
    const json::Value copied = json::sorted_tree(static_cast<const json::Value&>(tree));
    const json::Value taken = json::sorted_tree(std::move(tree));
    EXPECT_EQ(taken, copied);
    EXPECT_EQ(json::write_compact(taken), json::write_compact(copied));
    EXPECT_EQ(json::write_compact(taken), R"({"f":0.10000000149011612,"x":null,"y":{"a":2,"b":3},"z":[{"a":[3,{"c":2,"d":1}],"b":1},"t"]})");
}

// The owner reads kept members as the record's reader meets them: its error
// stops the reading there, in the text's order (or the tree's byte order),
// with the route's positions; what it gives back is kept.
TEST(JsonRecord, KeptMembersAreReadByTheirOwnerInReadingOrder) {
    std::vector<std::string> met;
    // The owner's answer has three forms: no value for a key it does not know, an error that stops
    // the reading, or the value to keep. This one knows whatever it is asked, notes the key, and
    // doubles the number so that its result can be told from the stored one.
    const json::KeptReader owner = [&](std::string_view key, const json::Value& stored,
                                       const json::ReadContext& ctx) -> std::optional<json::Result<json::Kept>> {
        met.emplace_back(key);
        // Passing the context on gives errors found here the position of the route in use, or none
        // on the value route.
        auto count = json::Codec<std::uint8_t>::read(stored, ctx);
        if (!count) return std::unexpected(std::move(count.error()));
        return json::Kept{json::Value(std::uint64_t{*count} * 2)};
    };
    const auto text_error = [&](std::string_view text) { return error_of(json::read_text<Holder>(text, owner)); };
    const auto value_error = [&](std::string_view text) {
        return error_of(json::read_value<Holder>(*json::parse_value_tree(text), owner));
    };

    auto read = json::read_text<Holder>(R"({"second": 4, "id": 1, "first": 3})", owner);
    ASSERT_TRUE(read.has_value());
    // The keys were met in the order of the text, not in the order of the record's fields, where
    // first precedes second.
    EXPECT_EQ(met, (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(read->first.value, json::Value(std::uint64_t{6}));
    EXPECT_EQ(read->second.value, json::Value(std::uint64_t{8}));
    EXPECT_FALSE(json::read_text<Holder>(R"({"id": 1})", owner)->first.value) << "a member the record lacks stays empty";

    // The first fault in reading order wins, whoever reads the member.
    EXPECT_EQ(text_error(R"({"second": 300, "id": "x"})"), "invalid value: integer `300`, expected u8 at line 1 column 14");
    // The same two faults in the other order: now id is met first, so its error is the one
    // reported.
    EXPECT_EQ(text_error(R"({"id": "x", "second": 300})"), "invalid type: string \"x\", expected u32 at line 1 column 10");
    EXPECT_EQ(text_error(R"({"second": 300})"), "invalid value: integer `300`, expected u8 at line 1 column 14");
    // The repeated key is refused before its value is read, so the 300 behind it does not come up.
    EXPECT_EQ(text_error(R"({"first": 1, "first": 300, "id": 1})"), "duplicate field `first` at line 1 column 20");
    // In the array form the owner is asked by place: 300 stands at place 2, which belongs to
    // second.
    EXPECT_EQ(text_error(R"([1, 2, 300])"), "invalid value: integer `300`, expected u8 at line 1 column 10");
    // The tree lists its keys in byte order, so id is read before second although the text has
    // them the other way round. With the same text the text route reports second.
    EXPECT_EQ(value_error(R"({"second": 300, "id": "x"})"), "invalid type: string \"x\", expected u32");
    EXPECT_EQ(value_error(R"({"id": 1, "second": 1, "first": 300})"), "invalid value: integer `300`, expected u8");

    // Without an owner they are kept as they stand.
    auto kept = json::read_text<Holder>(R"({"id": 1, "first": {"any": [300]}})");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(json::write_compact(*kept->first.value), R"({"any":[300]})");
    // An empty kept member that is a field of the record is still written, as null.
    EXPECT_EQ(json::write_compact(json::to_value(*kept)), R"({"id":1,"first":{"any":[300]},"second":null})");
}

// A record whose kept members are not its own to name keeps, beside its
// fields, the members whose keys an owner knows, as the owner reads them;
// other keys are skipped. A key met twice is refused on the text route and
// the later value wins on the value route; what the owner keeps empty is not
// kept. The writer puts the kept members after the fields.
TEST(JsonRecord, MembersOfOtherOwnersAreKeptByTheirKeys) {
    // Unlike the owner above, this one answers for two keys. For others it returns no value, which
    // tells the reader to skip them; for a null note it returns an empty result, which the record
    // does not store.
    const json::KeptReader owners = [](std::string_view key, const json::Value& stored,
                                       const json::ReadContext& ctx) -> std::optional<json::Result<json::Kept>> {
        if (key != "count" && key != "note") return std::nullopt;
        if (key == "note") return json::Kept{stored.is_null() ? std::nullopt : std::optional(stored)};
        auto count = json::Codec<std::uint8_t>::read(stored, ctx);
        if (!count) return std::unexpected(std::move(count.error()));
        return json::Kept{json::Value(std::uint64_t{*count})};
    };
    auto read = json::read_text<Open>(R"({"note": "a", "other": [1], "id": 2, "count": 7})", owners);
    ASSERT_TRUE(read.has_value()) << read.error().display();
    EXPECT_EQ(read->id, 2u);
    // Two of the three foreign members remain, because no owner knows "other".
    ASSERT_EQ(read->others.size(), 2u);
    EXPECT_EQ(read->others.at("count").value, json::Value(std::uint64_t{7}));
    // The field id comes first, then the kept members in key order: count before note, although
    // the text had note first.
    EXPECT_EQ(json::write_compact(json::to_value(*read)), R"({"id":2,"count":7,"note":"a"})");

    EXPECT_EQ(error_of(json::read_text<Open>(R"({"id": 1, "count": 300})", owners)),
              "invalid value: integer `300`, expected u8 at line 1 column 22");
    EXPECT_EQ(error_of(json::read_text<Open>(R"({"count": 1, "count": 2, "id": 1})", owners)),
              "duplicate field `count` at line 1 column 20");
    // Kept members do not stand in for the record's own fields, so the missing id is still
    // reported, at the closing brace.
    EXPECT_EQ(error_of(json::read_text<Open>(R"({"count": 1})", owners)), "missing field `id` at line 1 column 12");
    // The tree has already dropped the first note, so the owner sees the null alone and nothing is
    // kept.
    auto later = json::read_value<Open>(*json::parse_value_tree(R"({"id": 1, "note": "a", "note": null})"), owners);
    ASSERT_TRUE(later.has_value());
    EXPECT_FALSE(later->others.contains("note")) << "the later, empty value wins";
    // With no owner given, keys outside the fields are skipped without an error. Holder differs
    // here: its kept members are named fields, so they are stored even then.
    auto without_owners = json::read_text<Open>(R"({"id": 1, "count": 7})");
    ASSERT_TRUE(without_owners.has_value());
    EXPECT_TRUE(without_owners->others.empty());
}

}  // namespace
}  // namespace narvo
