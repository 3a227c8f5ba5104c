#include "xcp/a2l/text_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "support/log_test_support.hpp"

namespace narvo {
namespace {

using testing::TempDir;

std::vector<A2lToken> words(std::initializer_list<std::pair<const char*, bool>> list) {
    std::vector<A2lToken> out;
    for (const auto& [text, quoted] : list) out.push_back(A2lToken{text, quoted});
    return out;
}

void write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The tokens' texts as owned strings, so they outlive the list read.
struct OwnedToken {
    std::string text;
    bool quoted = false;
    friend bool operator==(const OwnedToken&, const OwnedToken&) = default;
};

std::vector<OwnedToken> owned(const std::vector<A2lToken>& tokens) {
    std::vector<OwnedToken> out;
    for (const auto& t : tokens) out.push_back(OwnedToken{std::string(t.text), t.quoted});
    return out;
}

std::expected<std::vector<OwnedToken>, std::string> read(const std::filesystem::path& path) {
    A2lActiveFiles active;
    auto result = read_a2l_text(path, active, 0);
    EXPECT_TRUE(active.empty());
    if (!result) return std::unexpected(result.error());
    return owned(result->tokens);
}

TEST(A2lTokens, SplitsWordsStringsAndComments) {
    struct Case {
        std::string text;
        std::variant<std::vector<A2lToken>, std::string> expected;
    };
    const std::vector<Case> cases = {
        {"x \"a\\\"b\" y", words({{"x", false}, {"a\"b", true}, {"y", false}})},
        {"\"\\q\"", words({{"q", true}})},
        {"\"a\\nb\\tc\\\\\"", words({{"a\nb\tc\\", true}})},
        {"w\"q\"", words({{"w\"q\"", false}})},
        {"\"q\"w", words({{"q", true}, {"w", false}})},
        {"a/*c*/b", words({{"a", false}, {"b", false}})},
        {"a/b", words({{"a/b", false}})},
        {"/", words({{"/", false}})},
        {"a /* x /* y */ z */", words({{"a", false}, {"z", false}, {"*/", false}})},
        {"/*/ still */ b", words({{"b", false}})},
        {"\"// not a comment\"", words({{"// not a comment", true}})},
        {"a // rest\rb", words({{"a", false}, {"b", false}})},
        {"a//c", words({{"a", false}})},
        {"\"\"", words({{"", true}})},
        {"a\u00A0b\u2003c\u3000d\u0085e", words({{"a", false}, {"b", false}, {"c", false}, {"d", false}, {"e", false}})},
        {"", std::vector<A2lToken>{}},
        {" /* only */ // comments\n", std::vector<A2lToken>{}},
        {"a /* open", std::string("A2L file contains an unterminated comment.")},
        {"a \"open", std::string("A2L file contains an unterminated string.")},
        {"\"ends with \\", std::string("A2L file contains an unterminated string.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = split_a2l_tokens(c.text);
        if (const auto* expected = std::get_if<std::vector<A2lToken>>(&c.expected)) {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(result->tokens, *expected);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), std::get<std::string>(c.expected));
        }
    }
}

TEST(A2lTokens, DecodesUtf8Utf16AndLatin1) {
    struct Case {
        std::string bytes;
        std::variant<std::string, std::string> expected;  // index 0: text, 1: error
    };
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "abc", std::variant<std::string, std::string>(std::in_place_index<0>, "abc")},
        {"\xB0", std::variant<std::string, std::string>(std::in_place_index<0>, "\u00B0")},
        {"a\xB0 b", std::variant<std::string, std::string>(std::in_place_index<0>, "a\u00B0 b")},
        {"\xC0x\xFF\xFF", std::variant<std::string, std::string>(std::in_place_index<0>, "\u00C0x\u00FF\u00FF")},
        {"abcdefghij\xE9klmnopqrstuvwxyz01\xFC", std::variant<std::string, std::string>(std::in_place_index<0>, "abcdefghij\u00E9klmnopqrstuvwxyz01\u00FC")},
        {std::string("\xFF\xFE" "A\0\xAC\x20", 6), std::variant<std::string, std::string>(std::in_place_index<0>, "A\u20AC")},
        {std::string("\xFE\xFF\0A\xD8\x3D\xDE\x00", 8), std::variant<std::string, std::string>(std::in_place_index<0>, "A\U0001F600")},
        {std::string("\xFF\xFE\xFF\xFE" "A\0", 6), std::variant<std::string, std::string>(std::in_place_index<0>, "\uFEFFA")},
        {std::string("\xFF\xFE" "A\0B", 5),
         std::variant<std::string, std::string>(std::in_place_index<1>, "A2L file contains truncated UTF-16LE text.")},
        {std::string("\xFE\xFF\0A\xD8\x00", 6),
         std::variant<std::string, std::string>(std::in_place_index<1>, "A2L file contains invalid UTF-16BE text.")},
        {std::string("\xFF\xFE\x00\xDC", 4),
         std::variant<std::string, std::string>(std::in_place_index<1>, "A2L file contains invalid UTF-16LE text.")},
    };
    for (const auto& c : cases) {
        const auto result = decode_a2l_bytes(c.bytes);
        if (c.expected.index() == 0) {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(*result, std::get<0>(c.expected));
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), std::get<1>(c.expected));
        }
    }
}

TEST(A2lIncludes, ExpandInPlaceAndRefuseCyclesAndDepth) {
    TempDir dir;
    write(dir / "top.a2l", "a /INCLUDE \"sub/part.a2l\" b /include sub/part.a2l c");
    std::filesystem::create_directories(dir / "sub");
    write(dir / "sub" / "part.a2l", "x /include leaf.a2l");
    write(dir / "sub" / "leaf.a2l", "\"y\"");
    const auto tokens = read(dir / "top.a2l");
    ASSERT_TRUE(tokens.has_value()) << tokens.error();
    EXPECT_EQ(*tokens, owned(words({{"a", false}, {"x", false}, {"y", true}, {"b", false}, {"x", false}, {"y", true}, {"c", false}})));

    write(dir / "self.a2l", "a /include self.a2l");
    EXPECT_EQ(read(dir / "self.a2l").error(), fmt::format("Cyclic A2L include detected at {}.", (dir / "self.a2l").string()));
    write(dir / "ping.a2l", "/include pong.a2l");
    write(dir / "pong.a2l", "/include ping.a2l");
    EXPECT_EQ(read(dir / "ping.a2l").error(), fmt::format("Cyclic A2L include detected at {}.", (dir / "ping.a2l").string()));

    write(dir / "dangling.a2l", "a /include");
    EXPECT_EQ(read(dir / "dangling.a2l").error(),
              fmt::format("A2L /include in {} has no file name.", (dir / "dangling.a2l").string()));
    EXPECT_TRUE(read(dir / "missing.a2l").error().starts_with(
        fmt::format("Failed to resolve A2L file {}: No such file or directory", (dir / "missing.a2l").string())));

    // A chain of 16 includes below the top file is read; 17 are refused.
    for (int depth = 0; depth <= 17; ++depth) {
        write(dir / fmt::format("chain{}.a2l", depth), fmt::format("d{} /include chain{}.a2l", depth, depth + 1));
    }
    write(dir / "chain17.a2l", "end");
    const auto too_deep = read(dir / "chain0.a2l");
    EXPECT_EQ(too_deep.error(), "A2L include nesting exceeds the supported depth of 16.");
    const auto deep_enough = read(dir / "chain1.a2l");
    ASSERT_TRUE(deep_enough.has_value()) << deep_enough.error();
    EXPECT_EQ(deep_enough->back().text, "end");
    EXPECT_EQ(deep_enough->size(), 17u);
}

TEST(A2lIncludes, RefuseFifosAndDevicesWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.a2l").c_str(), 0600), 0);
    const auto fifo = read(dir / "pipe.a2l");
    ASSERT_FALSE(fifo.has_value());
    EXPECT_TRUE(fifo.error().starts_with(fmt::format("Failed to read A2L file {}: ", (dir / "pipe.a2l").string())))
        << fifo.error();
    EXPECT_NE(fifo.error().find("not a regular file"), std::string::npos);
    write(dir / "dev.a2l", "/include /dev/zero");
    const auto device = read(dir / "dev.a2l");
    ASSERT_FALSE(device.has_value());
    EXPECT_TRUE(device.error().starts_with("Failed to read A2L file /dev/zero: ")) << device.error();
}

}  // namespace
}  // namespace narvo
