/*
 * Checks the layer that turns text into a ParsedCommand, and the readers that turn one argument
 * into a number, time, flag or id. A malformed argument does not make parsing fail: it is noted in
 * the errors list and the rest of the line stays readable. The readers give nullopt for text they
 * cannot use, except limit, which gives the caller's fallback. Their tests fill the argument map
 * directly, so they do not depend on how a line is split.
 */
#include "command/syntax.hpp"

#include <limits>

#include <gtest/gtest.h>


namespace narvo {
namespace {

TEST(CommandSyntax, LinesThatAreCommandsAndLinesThatAreNot) {
    struct Case {
        std::string_view line;
        std::optional<std::string_view> name;
    };
    // Only blanks or a backtick may stand before the @, and the ideographic space U+3000 counts as
    // a blank. A value attached to the name is split off for log.go alone; goto=10.1 stays one
    // name, which no command has. The last case needs its explicit length because a NUL inside a
    // name is kept.
    const Case cases[] = {
        {"  `@PING`  ", "ping"},
        {"- @ping", std::nullopt},
        {"see @ping", std::nullopt},
        {"@", std::nullopt},
        {"@    ", std::nullopt},
        {"@\u3000", std::nullopt},
        {"@LOG.GO=10.1", "log.go"},
        {"@goto=10.1", "goto=10.1"},
        {"@dbc.load=x", "dbc.load=x"},
        {std::string_view("@ping\0x", 7), std::string_view("ping\0x", 6)},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_command_line(c.line);
        ASSERT_EQ(parsed.has_value(), c.name.has_value()) << c.line;
        if (parsed) {
            EXPECT_EQ(parsed->name, *c.name) << c.line;
        }
    }
}

TEST(CommandSyntax, ArgumentsErrorsAndQuotes) {
    // The value attached to the name is stored as time, and a later time= replaces it.
    const auto go = parse_command_line("@log.go=10.1 time=5");
    ASSERT_TRUE(go);
    EXPECT_EQ(go->text("time"), "5");
    EXPECT_EQ(parse_command_line("@LOG.GO=10.1")->text("time"), "10.1");

    const auto frames = parse_command_line("@log.frames bus=1 id");
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->errors, std::vector<std::string>{"invalid argument, expected key=value: id"});
    EXPECT_EQ(frames->text("bus"), "1");

    // Quotes do not hold a value together: the line is split at blanks first, so the path ends at
    // /tmp/my and the remainder becomes an error.
    const auto load = parse_command_line(R"(@log.load path="/tmp/my logs/a.asc")");
    ASSERT_TRUE(load);
    EXPECT_EQ(load->text("path"), "/tmp/my");
    EXPECT_EQ(load->errors, std::vector<std::string>{R"(invalid argument, expected key=value: logs/a.asc")"});

    // Keys are lowered before they are stored, so BUS and bus are one key and the last value wins.
    // Nested pairs of quotes are all removed, and an empty key is accepted.
    const auto keys = parse_command_line("@log.ids BUS='2' bus=\"'3'\" =x");
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->text("bus"), "3");
    EXPECT_EQ(keys->text(""), "x");
    EXPECT_EQ(unquote_value(R"( "'a"b'" )"), "a\"b");
}

TEST(CommandSyntax, LinesOfATextWithCrLf) {
    // The carriage return and the leading blanks are gone from raw, which is what error blocks
    // repeat to the user.
    const auto commands = parse_command_lines("hello\r\n@ping\r\n  @log.ids limit=2\r\n- @x\r\n");
    ASSERT_EQ(commands.size(), 2U);
    EXPECT_EQ(commands[1].raw, "@log.ids limit=2");
    EXPECT_EQ(extract_reply_commands("@a\n@b x=1"), (std::vector<std::string>{"@a", "@b x=1"}));
}

ParsedCommand with(std::string_view key, std::string_view value) {
    ParsedCommand parsed;
    parsed.args[std::string(key)] = std::string(value);
    return parsed;
}

TEST(CommandSyntax, IdentifierReadings) {
    // Digits alone are decimal, so 208 is 208, but one hexadecimal letter makes the whole text
    // hexadecimal, so 20A is 0x20A. The range is that of 32 bits; the smaller CAN limit is not
    // applied by this reader.
    const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
        {"0x208", 0x208}, {"20A", 0x20A},       {"20a", 0x20A},       {"208", 208},      {"0x", std::nullopt},
        {"0xG1", std::nullopt}, {"-5", std::nullopt}, {"4294967296", std::nullopt}, {"FFFFFFFF", 4294967295U},
        {"0x+1F", 0x1F}, {"+12", 12},           {"", std::nullopt},   {" 0X10 ", 0x10},  {"1FFFFFFFF", std::nullopt},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(with("id", text).can_id("id"), id) << text;
}

TEST(CommandSyntax, TimeReadingsSaturate) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // A number without a unit means seconds. Values out of range are clamped instead of refused:
    // 1e400s gives the largest time, while negative values and nan give 0. Only text without a
    // number gives nullopt.
    const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
        {"900s", 900'000'000}, {"900", 900'000'000}, {"1500ms", 1'500'000}, {"12.5us", 12},
        {"-3s", 0},            {"abc", std::nullopt}, {"2.5ms", 2'500},      {"1e3ms", 1'000'000},
        {"1e400s", kMax},      {"-1e400", 0},         {"1e-400s", 0},        {"nan", 0},
        {"", std::nullopt},    {"s", std::nullopt},   {"+2s", 2'000'000},    {"18446744073709551616us", kMax},
    };
    for (const auto& [text, time] : cases) EXPECT_EQ(with("t", text).time_us("t"), time) << text;
}

TEST(CommandSyntax, IntegerFlagLimitAndValueReadings) {
    EXPECT_EQ(with("bus", "-2").int_value("bus"), -2);
    EXPECT_EQ(with("bus", "+2").int_value("bus"), 2);
    // One more than the largest 32-bit int, so it is refused and not wrapped to a negative bus.
    EXPECT_EQ(with("bus", "2147483648").int_value("bus"), std::nullopt);
    EXPECT_EQ(with("bus", "x").int_value("bus"), std::nullopt);
    EXPECT_EQ(with("f", "TRUE").flag("f"), true);
    EXPECT_EQ(with("f", "off").flag("f"), false);
    EXPECT_EQ(with("f", "y").flag("f"), std::nullopt);
    EXPECT_EQ(with("f", "").flag("f"), std::nullopt);
    for (const char* word : {"1", "on", "yes", "true", "On", "YES"}) EXPECT_EQ(with("f", word).flag("f"), true) << word;
    for (const char* word : {"0", "no", "off", "false", "No", "OFF"}) EXPECT_EQ(with("f", word).flag("f"), false) << word;
    EXPECT_EQ(with("limit", "+7").limit(30), 7U);
    // A negative or overflowing limit falls back to 30 as if it were absent, while 2^64 - 1 passes
    // unchanged; the largest value of each command is enforced later, when its line is checked.
    EXPECT_EQ(with("limit", "-1").limit(30), 30U);
    EXPECT_EQ(with("limit", "18446744073709551616").limit(30), 30U);
    EXPECT_EQ(with("limit", "18446744073709551615").limit(30), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(with("value", "1e-7").value_f64(), 1e-7);
    EXPECT_EQ(with("value", "abc").value_f64(), std::nullopt);
}

TEST(CommandSyntax, FirstUnknownOptionIsTheAlphabeticallyFirst) {
    ParsedCommand parsed = with("zeta", "1");
    parsed.args["alpha"] = "2";
    const std::string_view allowed[] = {"q"};
    EXPECT_EQ(parsed.first_unknown_option(allowed), "alpha");
    parsed.args.erase("alpha");
    parsed.args.erase("zeta");
    parsed.args["q"] = "x";
    EXPECT_EQ(parsed.first_unknown_option(allowed), std::nullopt);
    // With an empty list of allowed options every option is unknown, which is how a command
    // without options refuses them.
    EXPECT_EQ(parsed.first_unknown_option({}), "q");
}

TEST(CommandSyntax, TimePrefixWindows) {
    using Window = std::pair<std::uint64_t, std::uint64_t>;
    // The window covers the times that begin with the typed digits, so it is one unit of the last
    // decimal wide: 10.1 spans 0.1 s and 10.123456 a single microsecond. In the last case the
    // start still fits into 64 bits, but the end, one microsecond later, does not, so the whole
    // prefix is refused.
    const std::pair<std::string_view, std::optional<Window>> cases[] = {
        {"10.1", Window{10'100'000, 10'200'000}},
        {"10.1s", Window{10'100'000, 10'200'000}},
        {"10.123456", Window{10'123'456, 10'123'457}},
        {"10", Window{10'000'000, 11'000'000}},
        {"0.05", Window{50'000, 60'000}},
        {"10.1234567", std::nullopt},
        {"+10", std::nullopt},
        {"10.", std::nullopt},
        {".5", std::nullopt},
        {"", std::nullopt},
        {"1a", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"18446744073709.551615", std::nullopt},
    };
    for (const auto& [text, window] : cases) EXPECT_EQ(parse_time_seconds(text), window) << text;
}

TEST(CommandSyntax, DataBytesAreHexadecimalOrAnErrorNamingThePiece) {
    using Bytes = std::vector<std::uint8_t>;
    // Separated pieces are one byte each and may have a single digit, while one unbroken piece is
    // read in pairs. Empty text is valid and means zero bytes.
    const std::pair<std::string_view, Bytes> good[] = {
        {"01,02,03", {1, 2, 3}},   {"10,20,FF", {0x10, 0x20, 0xFF}}, {"0x11,0x22", {0x11, 0x22}}, {"01 02 0A", {1, 2, 0x0A}},
        {"01020A", {1, 2, 0x0A}},  {"A1B2C3", {0xA1, 0xB2, 0xC3}},   {"0x11", {0x11}},           {"", {}},
        {" 1 , a ", {0x01, 0x0A}},
    };
    for (const auto& [text, bytes] : good) EXPECT_EQ(parse_data_bytes(text), bytes) << text;
    // 255 is refused rather than taken as decimal, since pieces are always hexadecimal. The two
    // bytes of the last case make an even length, so this also shows that the digits themselves
    // are checked.
    const std::pair<std::string_view, std::string_view> bad[] = {
        {"10,20,255", R"("255" is not a hexadecimal byte (00 to FF))"},
        {"01,,02", R"("" is not a hexadecimal byte (00 to FF))"},
        {"01,zz", R"("zz" is not a hexadecimal byte (00 to FF))"},
        {"012", R"("012" is not an even number of hexadecimal digits)"},
        {"zz", R"("zz" is not an even number of hexadecimal digits)"},
        {"\xC3\xA9", "\"\xC3\xA9\" is not an even number of hexadecimal digits"},
    };
    for (const auto& [text, error] : bad) {
        const auto bytes = parse_data_bytes(text);
        ASSERT_FALSE(bytes) << text;
        EXPECT_EQ(bytes.error(), error);
    }
}

}  // namespace
}  // namespace narvo
