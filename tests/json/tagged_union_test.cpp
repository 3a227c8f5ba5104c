// Tagged unions: unit variants by name or {"Name": null}, newtype variants as
// {"Name": payload}, struct variants as {"Name": {fields}} (fields as an array
// in text only), with the reader's messages for everything else.

#include "json/tagged_union.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace narvo {
namespace {

struct Idle {
    // Idle has no members, so two values always compare equal. The operator must still exist,
    // because comparing two Commands needs == on each alternative.
    friend bool operator==(const Idle&, const Idle&) = default;
};
struct Move {
    std::uint32_t to = 0;
    // Stays empty when the key is left out: {"to": 4} reads as to = 4 with no speed.
    std::optional<std::int32_t> speed;
    friend bool operator==(const Move&, const Move&) = default;
};
using Command = std::variant<Idle, double, Move>;

}  // namespace
}  // namespace narvo

namespace narvo::json {

// The specialization has to sit in narvo::json and come before the first read or write of a
// Command, since a template can't be specialized after it has been implicitly instantiated.
template <>
struct Record<Move> {
    // Appears word for word in the expected error messages below, so changing it means changing
    // those strings too.
    static constexpr std::string_view name = "Command::Move";
    static constexpr bool is_variant = true;
    // The order matters twice: objects are written in it, and a field array is matched by
    // position, so [4, 9] gives to = 4 and speed = 9. kOptional lets speed be absent from an
    // object.
    static constexpr auto fields = std::make_tuple(field("to", &Move::to), field("speed", &Move::speed, kOptional));
};

template <>
struct Union<Command> {
    static constexpr std::string_view name = "Command";
    // Names pair with the variant's alternatives by index: 0 is Idle, 1 is double under the name
    // Wait, 2 is Move. Reordering either list alone would attach tags to the wrong payloads.
    static constexpr std::array<std::string_view, 3> names = {"Idle", "Wait", "Move"};
};

}  // namespace narvo::json

namespace narvo {
namespace {

TEST(TaggedUnionJson, EachVariantFormReadsBackAsWritten) {
    const std::vector<Command> commands = {Idle{}, 2.5, Move{7, -1}};
    const json::Value written = json::to_value(commands);
    EXPECT_EQ(json::write_compact(written), R"(["Idle",{"Wait":2.5},{"Move":{"to":7,"speed":-1}}])");
    // Both routes must give back the same commands: one through indented text, the other straight
    // from the value tree. The loop body then checks each result alike.
    for (const auto& read : {json::read_text<std::vector<Command>>(json::write_pretty(written)),
                             json::read_value<std::vector<Command>>(written)}) {
        ASSERT_TRUE(read.has_value()) << read.error().display();
        EXPECT_EQ(*read, commands);
    }
}

TEST(TaggedUnionJson, AcceptedSpellingsOnBothRoutes) {
    struct Case {
        const char* text;
        Command expected;
    };
    // The Wait case has an integer literal, 3, which must still arrive as the double 3.0.
    const Case cases[] = {
        {R"({"Idle": null})", Idle{}},
        {R"({"Wait": 3})", 3.0},
        {R"({"Move": {"to": 4}})", Move{4, std::nullopt}},
    };
    for (const Case& c : cases) {
        const auto text = json::read_text<Command>(c.text);
        // The assertion ends the test on a failed read, so the dereference after it only sees a
        // result that holds a value.
        ASSERT_TRUE(text.has_value()) << c.text << ": " << text.error().display();
        EXPECT_EQ(*text, c.expected) << c.text;
        const auto value = json::read_value<Command>(*json::parse_value_tree(c.text));
        ASSERT_TRUE(value.has_value()) << c.text << ": " << value.error().display();
        EXPECT_EQ(*value, c.expected) << c.text;
    }
}

TEST(TaggedUnionJson, FieldArraysAreTakenFromTextOnly) {
    const auto text = json::read_text<Command>(R"({"Move": [4, 9]})");
    ASSERT_TRUE(text.has_value()) << text.error().display();
    // The expected Move is wrapped in a Command because std::variant's == compares two variants,
    // not a variant with a bare alternative.
    EXPECT_EQ(*text, Command(Move{4, 9}));
    const auto value = json::read_value<Command>(*json::parse_value_tree(R"({"Move": [4, 9]})"));
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().message, "invalid type: sequence, expected struct variant Command::Move");
    // An empty array supplies no element for the required first field. The error position, column
    // 11, is the closing bracket.
    const auto short_text = json::read_text<Command>(R"({"Move": []})");
    ASSERT_FALSE(short_text.has_value());
    EXPECT_EQ(short_text.error().display(),
              "invalid length 0, expected struct variant Command::Move with 2 elements at line 1 column 11");
}

TEST(TaggedUnionJson, WrongFormsFailWithTheReadersMessage) {
    struct Case {
        const char* text;
        const char* text_message;   // the text route's, with its position
        const char* value_message;  // the value route's
    };
    // Text positions name the last character consumed, not the start of the bad token: "Wait" with
    // its quotes ends at column 6, and the null in {"Wait": null} spans columns 10 to 13. With two
    // keys the text route stops at column 13, before the comma, while the value route rejects the
    // map for its key count.
    const Case cases[] = {
        {R"("Wait")", "invalid type: unit variant, expected newtype variant at line 1 column 6",
         "invalid type: unit variant, expected newtype variant"},
        {R"("Move")", "invalid type: string \"Move\", expected struct variant Command::Move at line 1 column 6",
         "invalid type: string \"Move\", expected struct variant Command::Move"},
        {R"("Run")", "unknown variant `Run`, expected one of `Idle`, `Wait`, `Move` at line 1 column 5",
         "unknown variant `Run`, expected one of `Idle`, `Wait`, `Move`"},
        {R"({"Idle": 1})", "invalid type: integer `1`, expected unit at line 1 column 10", "invalid type: integer `1`, expected unit"},
        {R"({"Wait": null})", "invalid type: null, expected f64 at line 1 column 13", "invalid type: null, expected f64"},
        {R"({"Move": 5})", "invalid type: integer `5`, expected struct variant Command::Move at line 1 column 10",
         "invalid type: integer `5`, expected struct variant Command::Move"},
        {R"({})", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
        {R"({"Idle": null, "Wait": 1})", "expected value at line 1 column 13", "invalid value: map, expected map with a single key"},
        {"7", "expected value at line 1 column 1", "invalid type: integer `7`, expected string or map"},
    };
    for (const Case& c : cases) {
        const auto text = json::read_text<Command>(c.text);
        ASSERT_FALSE(text.has_value()) << c.text;
        EXPECT_EQ(text.error().display(), c.text_message) << c.text;
        // Every text in the table has to be well-formed JSON, even where the text route reports
        // "expected value", because the tree is built before the Command is read from it.
        const auto value = json::read_value<Command>(*json::parse(c.text));
        ASSERT_FALSE(value.has_value()) << c.text;
        // display() adds no line or column here, as a value tree read has no text position to
        // report.
        EXPECT_EQ(value.error().display(), c.value_message) << c.text;
    }
}

}  // namespace
}  // namespace narvo
