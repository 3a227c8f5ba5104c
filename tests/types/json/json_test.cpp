/*
 * These tests pin down the JSON layer from outside: parse errors with their positions, typed
 * reading of a struct, and the exact text the writer produces. A small struct and enum are
 * described to the library through two specialisations, which the record and writer tests then
 * share. Typed reading takes two routes, straight from text or from an already parsed value tree,
 * and the two differ on repeated keys, surplus array elements and positions. Error messages are
 * compared as whole strings, so a change of wording or column counts as a change of behaviour.
 */
#include "types/json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace narvo {
namespace {

enum class Colour { Red, Green, Blue };

// The initialisers differ from zero and from the first enumerator, so a test can tell a default
// that was kept from a member that was merely zeroed.
struct Sample {
    std::uint32_t count = 7;
    std::string label;
    std::optional<std::int32_t> offset;
    std::vector<bool> flags;
    Colour colour = Colour::Green;
    float gain = 0.5f;
};

}  // namespace

// A specialisation has to stand in a namespace that encloses the template, so the unnamed
// namespace is closed before this point and opened again after the two descriptions.
template <>
struct json::Enum<Colour> {
    static constexpr std::string_view name = "Colour";
    // The order here is the order in which the "expected one of" message lists the names.
    static constexpr std::array variants = {variant("Red", Colour::Red), variant("Green", Colour::Green),
                                            variant("Blue", Colour::Blue)};
};

template <>
struct json::Record<Sample> {
    static constexpr std::string_view name = "Sample";
    // The order matters twice: array input fills the fields by position, and the unsorted writer
    // emits them in this order. An absent kDefault field keeps the member's initialiser, an absent
    // kRequired field is an error, and a kOptional field also takes null.
    static constexpr auto fields = std::make_tuple(
        field("count", &Sample::count, kDefault), field("label", &Sample::label, kRequired),
        field("offset", &Sample::offset, kOptional), field("flags", &Sample::flags, kDefault),
        field("colour", &Sample::colour, kDefault), field("gain", &Sample::gain, kDefault));
};

namespace {

// Success becomes the text "ok", so an input that is wrongly accepted shows up as a plain mismatch
// in the caller's comparison.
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
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\u12", "unexpected end of hex escape at line 1 column 5"},
    };
    for (const auto& c : cases) {
        auto result = json::parse(c.text);
        // The error may be read only when there is no value, so a wrongly accepted text has to end
        // the test here.
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error().display(), c.message) << c.text;
    }
}

TEST(JsonSyntax, NestingLimitIs127) {
    // The brackets balance in both inputs, which leaves depth as the one difference: 127 levels
    // pass and 128 do not.
    EXPECT_TRUE(json::parse(std::string(127, '[') + std::string(127, ']')).has_value());
    auto deep = json::parse(std::string(128, '[') + std::string(128, ']'));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

TEST(JsonSyntax, StringsAndNumbers) {
    // In a raw string the escapes reach the parser undecoded. The pair d83d de00 combines to
    // U+1F600, four bytes in UTF-8, and 00e9 becomes two.
    auto v = json::parse(R"(["\u00e9\ud83d\ude00\n\/", 18446744073709551615, -9223372036854775808, 1.5, -0])");
    ASSERT_TRUE(v.has_value()) << v.error().display();
    const auto& a = v->as_array();
    EXPECT_EQ(a[0].as_string(), "\xC3\xA9\xF0\x9F\x98\x80\n/");
    // The largest unsigned and the smallest signed 64-bit values must come back exactly, so
    // neither may pass through another number type on the way.
    EXPECT_EQ(a[1].as_u64(), 18446744073709551615ULL);
    EXPECT_EQ(a[2].as_i64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(a[3].as_double(), 1.5);
    // An integer has no negative zero, so -0 is held as a double to keep its sign.
    EXPECT_EQ(a[4].kind(), json::Kind::F64);
}

TEST(JsonRecord, ReadsObjectsArraysAndDefaults) {
    // The keys are out of field order, the unknown key's nested value has to be skipped whole, and
    // the integer 2 is accepted for a float.
    auto full = json::read_text<Sample>(
        R"({"unknown": {"deep": [1]}, "label": "x", "count": 3, "offset": -4, "flags": [true], "colour": "Blue", "gain": 2})");
    ASSERT_TRUE(full.has_value()) << full.error().display();
    EXPECT_EQ(full->count, 3u);
    EXPECT_EQ(full->offset, -4);
    EXPECT_EQ(full->colour, Colour::Blue);
    EXPECT_EQ(full->gain, 2.0f);

    // A null offset reads as an empty optional, while the absent count and colour keep their
    // initialisers.
    auto minimal = json::read_text<Sample>(R"({"label": "y", "offset": null})");
    ASSERT_TRUE(minimal.has_value());
    EXPECT_EQ(minimal->count, 7u);
    EXPECT_FALSE(minimal->offset.has_value());
    EXPECT_EQ(minimal->colour, Colour::Green);

    // Two elements are enough, because each field after label can be absent.
    auto from_array = json::read_text<Sample>(R"([1, "z"])");
    ASSERT_TRUE(from_array.has_value());
    EXPECT_EQ(from_array->count, 1u);
    EXPECT_EQ(from_array->label, "z");

    // A variant may also be written as an object whose key is its name and whose value is null.
    // The empty label still counts as present.
    auto variant_object = json::read_text<Sample>(R"({"label": "", "colour": {"Red": null}})");
    ASSERT_TRUE(variant_object.has_value());
    EXPECT_EQ(variant_object->colour, Colour::Red);
}

TEST(JsonRecord, TextRouteErrors) {
    struct Case { std::string_view text; std::string_view message; };
    // Each position shows how far the reader had got: a duplicate is refused right after its
    // second key, at column 20, before the value is read. "[]" reports length 1 like "[1]", since
    // count falls back to its default and label, at index 1, is the first field that cannot. The
    // integers 4294967296 and 2147483648 lie one above the u32 and i32 maxima.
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
    };
    for (const auto& c : cases) EXPECT_EQ(text_error(c.text), c.message) << c.text;
}

TEST(JsonRecord, ValueRouteKeepsLastKeyAndHasNoPosition) {
    // The tree has already settled the repeated key, with the last value winning, before the
    // record is read; the text route rejects the same input.
    auto tree = json::parse_value_tree(R"({"label":"a","label":"b","count":2})");
    ASSERT_TRUE(tree.has_value());
    auto sample = json::read_value<Sample>(*tree);
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(sample->label, "b");

    auto missing = json::read_value<Sample>(*json::parse_value_tree("{}"));
    EXPECT_EQ(missing.error().display(), "missing field `label`");
    // The tree knows its full length, so the surplus seventh element is reported as length 7, not
    // as trailing characters.
    auto long_array = json::read_value<Sample>(*json::parse_value_tree(R"([1,"a",null,[],"Red",1,2])"));
    EXPECT_EQ(long_array.error().display(), "invalid length 7, expected fewer elements in array");
    auto number_enum = json::read_value<Colour>(json::Value(std::uint64_t{5}));
    EXPECT_EQ(number_enum.error().display(), "invalid type: integer `5`, expected string or map");
}

TEST(JsonWriter, PrettyCompactAndSortedForms) {
    Sample s;
    s.label = "q\"\x01";
    s.flags = {};
    // 0.7 has no exact float. It prints as 0.7 while treated as a float, but the sorted tree
    // prints the digits of its double value, 0.699999988079071.
    s.gain = 0.7f;
    const std::string pretty = json::to_pretty_text(s);
    EXPECT_EQ(pretty,
              "{\n  \"count\": 7,\n  \"label\": \"q\\\"\\u0001\",\n  \"offset\": null,\n  \"flags\": [],\n"
              "  \"colour\": \"Green\",\n  \"gain\": 0.7\n}");
    EXPECT_EQ(json::write_compact(json::to_value(s)),
              R"({"count":7,"label":"q\"\u0001","offset":null,"flags":[],"colour":"Green","gain":0.7})");
    EXPECT_EQ(json::write_compact(json::sorted_tree(json::to_value(s))),
              R"({"colour":"Green","count":7,"flags":[],"gain":0.699999988079071,"label":"q\"\u0001","offset":null})");
    auto back = json::read_text<Sample>(pretty);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->label, s.label);
    // Exact equality holds because the shortest text of a float reads back to the same float.
    EXPECT_EQ(back->gain, s.gain);
}

TEST(JsonWriter, ShortestFloatForms) {
    struct Case { double value; std::string_view text; };
    // The notation changes between 1e15, written out with ".0", and 1e16, written with an
    // exponent. On the small side 0.00012 is still written out and 1.5e-7 is not.
    const Case cases[] = {{1.0, "1.0"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"},
                          {1.5e-7, "1.5e-7"}, {0.00012, "0.00012"}, {123456.789, "123456.789"}, {0.0, "0.0"},
                          {1.2345678901234568e17, "1.2345678901234568e17"}};
    for (const auto& c : cases) EXPECT_EQ(json::format_f64(c.value), c.text) << c.value;
    EXPECT_EQ(json::format_f32(0.1f), "0.1");
    // The same float widened to double needs many more digits, so floats need a formatter of their
    // own.
    EXPECT_EQ(json::format_f64(static_cast<double>(0.1f)), "0.10000000149011612");
    // JSON has no NaN, so null is written in its place.
    EXPECT_EQ(json::write_compact(json::Value(std::nan(""))), "null");
}

TEST(JsonRecord, IntegerKeyedMaps) {
    auto map = json::read_text<std::map<std::uint32_t, std::string>>(R"({"2":"b","10":"c","1":"a"})");
    ASSERT_TRUE(map.has_value());
    // The keys are sorted as numbers, giving 1, 2, 10; sorted as text, "10" would come before "2".
    EXPECT_EQ(json::write_compact(json::to_value(*map)), R"({"1":"a","2":"b","10":"c"})");
    auto bad = json::read_text<std::map<std::uint32_t, std::string>>(R"({"x":"b"})");
    EXPECT_EQ(bad.error().display(), "invalid value: expected key to be a number in quotes at line 1 column 4");
}

}  // namespace
}  // namespace narvo
