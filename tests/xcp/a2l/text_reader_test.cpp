/*
 * Checks how A2L bytes become tokens at three levels: decoding bytes to UTF-8, splitting text into
 * tokens, and reading files from disk with their includes expanded. Literal tables pin the exact
 * tokens, texts and error messages of the first two. The ISO-8859-1 tests mostly compare two
 * routes instead: the raw bytes are split directly, and the same bytes widened to UTF-8 are split
 * as UTF-8, and both must agree on tokens or on error. The file tests write small files into a
 * temporary directory and go through one helper, which also checks that no file is left marked as
 * active.
 */
#include "xcp/a2l/text_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "base/utf8.hpp"
#include "support/log_test_support.hpp"
#include "support/xorshift.hpp"

namespace narvo {
namespace {

using testing::TempDir;

// The texts are string literals, which live for the whole program, so the tokens stay valid
// however long a table keeps them.
std::vector<A2lToken> words(std::initializer_list<std::pair<const char*, bool>> list) {
    std::vector<A2lToken> out;
    for (const auto& [text, quoted] : list) out.push_back(A2lToken{text, quoted});
    return out;
}

// Binary mode keeps the bytes exactly as given. The stream is a temporary, so it is flushed and
// closed by the end of the statement, and a read that follows sees the whole file.
void write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The tokens' texts as owned strings, so they outlive the list read.
struct OwnedToken {
    std::string text;
    bool quoted = false;
    // Lets vectors of tokens, and std::expected results holding them, be compared whole. The flag
    // counts too, so a quoted x differs from a bare x.
    friend bool operator==(const OwnedToken&, const OwnedToken&) = default;
};

std::vector<OwnedToken> owned(const std::vector<A2lToken>& tokens) {
    std::vector<OwnedToken> out;
    for (const auto& t : tokens) out.push_back(OwnedToken{std::string(t.text), t.quoted});
    return out;
}

// Starts as a top-level read, with no active files and depth 0. The active list is checked before
// the result is looked at, so a failed read, such as a cycle or a missing include, must also leave
// it empty. The tokens are copied out while the result still exists.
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
        // Names the failing input in the output, since all rows share the same assertions.
        SCOPED_TRACE(c.text);
        const auto result = split_a2l_tokens(c.text);
        if (const auto* expected = std::get_if<std::vector<A2lToken>>(&c.expected)) {
            // Stops the test here on failure, because the next line dereferences the result.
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
        // Both alternatives have the same type, so a row must be built with in_place_index and
        // read by index; access by type would not compile.
        std::variant<std::string, std::string> expected;  // index 0: text, 1: error
    };
    // Rows with embedded zero bytes give their length, as a plain literal would end at the first
    // zero. In the little-endian row AC 20 is the unit 20AC, the euro sign; in the big-endian one
    // D83D DE00 is a surrogate pair giving 10000 + F400 + 200 = 1F600 (hex). A repeated UTF-8
    // byte-order mark is dropped, while a second UTF-16 one stays as text. The error rows hold an
    // odd byte count, a lone high surrogate and a lone low surrogate.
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

// ISO-8859-1 bytes as UTF-8, one code point at a time.
std::string widened(std::string_view latin1) {
    std::string out;
    // The cast matters where char is signed: E9 would otherwise become a negative number and then
    // a huge code point instead of U+00E9, which is C3 A9 in UTF-8.
    for (const char b : latin1) append_utf8(out, static_cast<unsigned char>(b));
    return out;
}

// Errors are returned as values too, so comparing two calls checks that both fail with the same
// message as well as that both succeed with the same tokens.
std::expected<std::vector<OwnedToken>, std::string> split(std::string text, A2lTextEncoding encoding) {
    auto result = split_a2l_tokens(std::move(text), encoding);
    if (!result) return std::unexpected(result.error());
    return owned(result->tokens);
}

// ISO-8859-1 text is tokenised as it is: each token and error must be what
// the same text widened to UTF-8 gives.
TEST(A2lLatin1, GivesTheTokensOfTheTextWidenedToUtf8) {
    // Literals are broken up after some escapes because a hex escape takes every hex digit that
    // follows: \xB0 directly before C would be read as one escape.
    const std::vector<std::string> cases = {
        "/begin MEASUREMENT m \"plain ASCII\" UBYTE /* c */ // c\n/end MEASUREMENT",
        "m\xE9ter \xB0" "C x\xFF \xFF\xFEy \xE9",
        "\"Temp\xE9rature \xB0" "C\" \"\xE9\" \"a\\\xE9" "b\" \"\\\xFF\" \"\xE9\\n\\\"\xE9\"",
        "a /* \xE9t\xE9 \xFF*/ b // \xFC\xA0\x85 \"\n c/*\xE9*/d\xE9//\xE9",
        "a\xA0" "b\x85" "c\xA0\xA0\x85\"\xA0\x85\"\xA0",
        // UTF-8 white space and byte-order marks read as ISO-8859-1 are letters.
        "a\xE2\x80\x83" "b \xC2\xA0 \xE3\x80\x80 \xEF\xBB\xBF \xE9",
        // High bytes on either side of the eight-byte steps of the widening.
        "abcdefg\xE9 abcdefgh\xE9 \xE9" "bcdefghi\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9z \"0123456\xE9" "89abcde\xE9\"",
        "\xE9 \"open",
        "\xE9 /* open",
        "\"\xE9 ends with \\",
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(split(c, A2lTextEncoding::Latin1), split(widened(c), A2lTextEncoding::Utf8));
    }
    // Pinned literally as well, because comparing the two routes would not notice both being wrong
    // in the same way. Here A0 and 85 separate tokens, and the trailing A0 adds none.
    EXPECT_EQ(split("Temp\xE9rature\xA0\"\xB0" "C\"\x85x\xA0", A2lTextEncoding::Latin1),
              (std::vector<OwnedToken>{{"Temp\u00E9rature", false}, {"\u00B0" "C", true}, {"x", false}}));
    EXPECT_EQ(split("\xE9 \"open", A2lTextEncoding::Latin1).error(), "A2L file contains an unterminated string.");
}

// Generated text of words, strings, escapes and comments with high bytes
// throughout, long enough that its widened tokens fill many blocks; whole,
// cut short and with single bytes changed.
TEST(A2lLatin1, GeneratedTextGivesWhatItsUtf8FormGives) {
    // The fixed seed gives the same text on every run, so a failure can be repeated.
    test::Xorshift64 random{40};
    const auto high = [&] { return static_cast<char>(0x80 + random.below(0x80)); };
    // About one character in three is a high byte, which can be A0 or 85, so a generated word may
    // itself split. Quotes, slashes, stars and backslashes are left out of the plain letters; the
    // cases below add them where they are wanted.
    const auto letter = [&] {
        static constexpr std::string_view kLetters = "abcXYZ019_.[]-+";
        return random.below(3) == 0 ? high() : kLetters[random.below(kLetters.size())];
    };
    static constexpr std::string_view kBlanks = " \n\t\r\v\xA0\x85";
    std::string text;
    while (text.size() < 400'000) {
        const std::size_t length = 1 + random.below(24);
        switch (random.below(5)) {
            case 0:
            case 1:
                for (std::size_t i = 0; i < length; ++i) text += letter();
                break;
            case 2:
                text += '"';
                for (std::size_t i = 0; i < length; ++i) {
                    const std::size_t kind = random.below(8);
                    // A letter always follows the backslash in the same round, so it can never
                    // escape the closing quote and leave the string open.
                    if (kind == 0) text += '\\';  // escapes what follows
                    text += kind == 1 ? kBlanks[random.below(kBlanks.size())] : kind == 2 ? '/' : letter();
                }
                text += '"';
                break;
            case 3:
                text += "//";
                for (std::size_t i = 0; i < length; ++i) text += random.below(4) == 0 ? ' ' : letter();
                text += '\n';
                break;
            default:
                text += "/*";
                for (std::size_t i = 0; i < length; ++i) text += random.below(4) == 0 ? '*' : letter();
                text += "*/";
                break;
        }
        // Separates the items: a quote or comment opener placed right after a word could otherwise
        // be taken as part of that word.
        text += kBlanks[random.below(kBlanks.size())];
    }
    const auto whole = split(text, A2lTextEncoding::Latin1);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    // Guards against a comparison that passes because both sides hold next to nothing.
    EXPECT_GT(whole->size(), 10'000u);
    EXPECT_EQ(whole, split(widened(text), A2lTextEncoding::Utf8));
    for (std::size_t part = 1; part < 16; ++part) {
        // Cuts near each sixteenth, shifted by 0 to 63 bytes, so the end can fall inside a string
        // or comment, where both routes must give the same error.
        const std::string cut = text.substr(0, text.size() * part / 16 + random.below(64));
        EXPECT_EQ(split(cut, A2lTextEncoding::Latin1), split(widened(cut), A2lTextEncoding::Utf8)) << cut.size();
    }
    const std::string_view start = std::string_view(text).substr(0, 2'000);
    for (int i = 0; i < 2'000; ++i) {
        // A fresh copy each round keeps the text at one changed byte at most. The new value can be
        // anything, including a quote, a backslash or zero.
        std::string changed(start);
        changed[random.below(changed.size())] = static_cast<char>(random.next());
        ASSERT_EQ(split(changed, A2lTextEncoding::Latin1), split(widened(changed), A2lTextEncoding::Utf8)) << i;
    }
}

// A file that is not UTF-8 nor UTF-16 is ISO-8859-1, whatever it includes.
TEST(A2lLatin1, FilesReadAsTheirUtf8Forms) {
    TempDir dir;
    const std::string top = "a\xE9 /include \"part\xE9.a2l\" \"\xB0" "C\" /* \xFF */ b\xA0" "c";
    const std::string part = "\"\xE9t\xE9\" x";
    write(dir / "top.a2l", top);
    // The name on disk is UTF-8 while the include in top.a2l spells it with the single byte E9, so
    // the file is found only if the name is widened before it is opened.
    write(dir / "part\u00E9.a2l", part);
    // This form still includes the ISO-8859-1 part, so the encoding has to be settled for each
    // file by itself.
    write(dir / "top-utf8.a2l", widened(top));
    const auto tokens = read(dir / "top.a2l");
    ASSERT_TRUE(tokens.has_value()) << tokens.error();
    EXPECT_EQ(*tokens, read(dir / "top-utf8.a2l").value());
    EXPECT_EQ(*tokens, (std::vector<OwnedToken>{{"a\u00E9", false},
                                                {"\u00E9t\u00E9", true},
                                                {"x", false},
                                                {"\u00B0" "C", true},
                                                {"b", false},
                                                {"c", false}}));
    // All ASCII is UTF-8.
    write(dir / "ascii.a2l", "/begin A \"b\" /end A");
    EXPECT_EQ(read(dir / "ascii.a2l").value(), (std::vector<OwnedToken>{{"/begin", false}, {"A", false}, {"b", true}, {"/end", false}, {"A", false}}));
}

TEST(A2lIncludes, ExpandInPlaceAndRefuseCyclesAndDepth) {
    TempDir dir;
    // Covers the keyword in either case and the name both quoted and bare. Including the same file
    // twice in a row is not a cycle, since the first inclusion has ended before the second starts.
    write(dir / "top.a2l", "a /INCLUDE \"sub/part.a2l\" b /include sub/part.a2l c");
    std::filesystem::create_directories(dir / "sub");
    // The leaf is named without its directory, so it must be looked up beside part.a2l, not beside
    // top.a2l.
    write(dir / "sub" / "part.a2l", "x /include leaf.a2l");
    write(dir / "sub" / "leaf.a2l", "\"y\"");
    const auto tokens = read(dir / "top.a2l");
    ASSERT_TRUE(tokens.has_value()) << tokens.error();
    // Each inclusion of part.a2l contributes x and then the quoted y from the leaf, in the place
    // of the include itself.
    EXPECT_EQ(*tokens, owned(words({{"a", false}, {"x", false}, {"y", true}, {"b", false}, {"x", false}, {"y", true}, {"c", false}})));

    write(dir / "self.a2l", "a /include self.a2l");
    EXPECT_EQ(read(dir / "self.a2l").error(), fmt::format("Cyclic A2L include detected at {}.", (dir / "self.a2l").string()));
    write(dir / "ping.a2l", "/include pong.a2l");
    write(dir / "pong.a2l", "/include ping.a2l");
    // The error names the file that is met again while still being read: ping includes pong, which
    // leads back to ping.
    EXPECT_EQ(read(dir / "ping.a2l").error(), fmt::format("Cyclic A2L include detected at {}.", (dir / "ping.a2l").string()));

    write(dir / "dangling.a2l", "a /include");
    EXPECT_EQ(read(dir / "dangling.a2l").error(),
              fmt::format("A2L /include in {} has no file name.", (dir / "dangling.a2l").string()));
    // Only the start of the message is pinned, up to the system's own error text.
    EXPECT_TRUE(read(dir / "missing.a2l").error().starts_with(
        fmt::format("Failed to resolve A2L file {}: No such file or directory", (dir / "missing.a2l").string())));

    // A chain of 16 includes below the top file is read; 17 are refused.
    for (int depth = 0; depth <= 17; ++depth) {
        write(dir / fmt::format("chain{}.a2l", depth), fmt::format("d{} /include chain{}.a2l", depth, depth + 1));
    }
    // Replaces the version the loop wrote, which names a chain18.a2l that does not exist, and so
    // ends the chain here.
    write(dir / "chain17.a2l", "end");
    // From chain0 to chain17 there are 17 includes, one too many; starting at chain1 leaves
    // exactly 16.
    const auto too_deep = read(dir / "chain0.a2l");
    EXPECT_EQ(too_deep.error(), "A2L include nesting exceeds the supported depth of 16.");
    const auto deep_enough = read(dir / "chain1.a2l");
    ASSERT_TRUE(deep_enough.has_value()) << deep_enough.error();
    EXPECT_EQ(deep_enough->back().text, "end");
    // The words d1 to d16 plus the final end.
    EXPECT_EQ(deep_enough->size(), 17u);
}

TEST(A2lIncludes, RefuseFifosAndDevicesWithoutWaiting) {
    TempDir dir;
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a reader that waited would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "pipe.a2l").c_str(), 0600), 0);
    const auto fifo = read(dir / "pipe.a2l");
    ASSERT_FALSE(fifo.has_value());
    EXPECT_TRUE(fifo.error().starts_with(fmt::format("Failed to read A2L file {}: ", (dir / "pipe.a2l").string())))
        << fifo.error();
    EXPECT_NE(fifo.error().find("not a regular file"), std::string::npos);
    // An absolute include name is used as it is, not joined to the including file's directory.
    // Reading /dev/zero never reaches an end, so it has to be refused before its content is read
    // in full.
    write(dir / "dev.a2l", "/include /dev/zero");
    const auto device = read(dir / "dev.a2l");
    ASSERT_FALSE(device.has_value());
    EXPECT_TRUE(device.error().starts_with("Failed to read A2L file /dev/zero: ")) << device.error();
}

}  // namespace
}  // namespace narvo
