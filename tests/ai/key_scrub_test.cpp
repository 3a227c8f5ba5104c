#include "ai/key_scrub.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "base/printable_text.hpp"
#include "base/text_trim.hpp"
#include "base/utf8.hpp"

namespace narvo {
namespace {

// The text in ASCII lower case without its format characters and zero bytes.
std::string fold_for_test(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t from = at;
        const char32_t c = utf8_next(text, at);
        if (c == 0 || is_format_character(c)) continue;
        out += ascii_lower(text.substr(from, at - from));
    }
    return out;
}

// A key with characters that percent-encoding and JSON escape, in each
// spelling a service may echo it in; the text around it stays.
TEST(ScrubKey, TakesOutTheKeyInEverySpellingAServiceEchoes) {
    const std::string key = "sk-Live/9f+E&d=\"Q\"%7e";
    const std::vector<std::string> spellings{
        "sk-Live/9f+E&d=\"Q\"%7e",                     // as typed
        "SK-LIVE/9F+E&D=\"Q\"%7E",                     // upper case
        "sk-live/9f+e&d=\"q\"%7e",                     // lower case
        "sk-Live%2F9f%2BE%26d%3D%22Q%22%257e",         // percent-encoded, as sent in a URL
        "sk-Live%2f9f%2bE%26d%3d%22Q%22%257e",         // lower-case escapes
        "sk%2DLive%2F9f%2BE%26d%3D%22Q%22%257e",       // a character escaped that needs none
        "sk-Live/9f+E&d=\"Q\"~",                       // its own escape decoded
        "sk-Live\\/9f+E&d=\\\"Q\\\"%7e",               // JSON-escaped
        "\\u0073k-Live\\u002F9f\\u002be&d=\\u0022Q\\\"%7E",  // JSON \u escapes, mixed with other spellings
    };
    for (const std::string& echoed : spellings) {
        EXPECT_EQ(scrub_key("key=" + echoed + "; rejected", key), "key=***; rejected") << echoed;
        EXPECT_EQ(scrub_key(echoed + echoed, key), "******") << echoed;
    }
    // A blank in the key: "+" and "%20" in a query.
    EXPECT_EQ(scrub_key("a+key, a%20key, A KEY", "a key"), "***, ***, ***");
    // Not the key: fewer than twelve of its characters in a row.
    for (const char* text : {"sk-Live/9f+", "sk-Live-9f+E&d=", "d=\"Q\"%7e sk-Live/"}) {
        EXPECT_EQ(scrub_key(text, key), text);
    }
    EXPECT_EQ(scrub_key("nothing to hide", ""), "nothing to hide");
    // A key beyond U+FFFF written as a surrogate pair.
    EXPECT_EQ(scrub_key("k=\\ud83d\\ude00x!", "\xF0\x9F\x98\x80x"), "k=***!");
}

// Spellings that take more than one step to read: encoded again and again,
// character references, base64 anywhere inside longer encoded data, a key cut
// into two quoted strings.
TEST(ScrubKey, ReadsTheTextUntilNothingIsLeftToDecode) {
    const std::string key = "sk-Live/9f+E&d=Q";
    struct Case {
        std::string text, scrubbed;
    };
    const std::vector<Case> cases{
        {"next=sk-Live%25252F9f%25252BE%252526d%25253DQ&a=1", "next=***&a=1"},
        {"k=sk-Live&amp;#47;9f&#x2b;E&#38;d&#61;q.", "k=***."},
        {"\"sk-Live\\u002f9f%2BE&amp;d=Q\"", "\"***\""},
        // Base64: the characters that only the key's bytes decide go.
        {"Basic c2stTGl2ZS85ZitFJmQ9UQ== end", "Basic ***Q== end"},  // the key
        {"Basic YTpzay1MaXZlLzlmK0UmZD1R end", "Basic YT*** end"},   // "a:" + key
        {"t=eHlzay1MaXZlLzlmK0UmZD1RenE end", "t=eHl***enE end"},    // "xy" + key + "zq"
        {"t=eHlzay1MaXZlLzlmK0UmZD1RenE%3D end", "t=eHl***enE%3D end"},
        {"key 'sk-Live/9f' + '+E&d=Q' refused", "key '***' refused"},
        {"key \"sk-Li\"  \"ve/9f+E&d=Q\"", "key \"***\""},
        {"key \"sk-Li\", \"ve/9f+E&d=Q\"", "key \"sk-Li\", \"ve/9f+E&d=Q\""},  // not adjacent: two values
    };
    for (const Case& c : cases) EXPECT_EQ(scrub_key(c.text, key), c.scrubbed) << c.text;
    // Both base64 alphabets.
    EXPECT_EQ(scrub_key("a=c2stTGl2ZS85ZitFJmQ9UT8/Pj4= b=c2stTGl2ZS85ZitFJmQ9UT8_Pj4", "sk-Live/9f+E&d=Q?\?>>"), "a=***4= b=***4");
    // A short key has no base64 long enough to be told from ordinary text.
    EXPECT_EQ(scrub_key("YWJj", "abc"), "YWJj");
}

// Spellings a gateway or a model makes of the key: its hexadecimal dump, the
// key cut short before "..." as a log shows it, and invisible format
// characters between its characters. Text that only looks alike stays.
TEST(ScrubKey, TakesOutHexCutShortAndInterleavedSpellings) {
    const std::string key = "sk-Live/9f+E&d=Q7x2Kp4Wz8M";
    std::string hex, upper_colons;
    for (const char c : key) {
        hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
        upper_colons += fmt::format("{}{:02X}", upper_colons.empty() ? "" : ":", static_cast<unsigned char>(c));
    }
    std::string zero_width, soft_hyphen;
    for (const char c : key) {
        zero_width += std::string(zero_width.empty() ? "" : "\xE2\x80\x8B") + c;
        soft_hyphen += std::string(soft_hyphen.empty() ? "" : "\xC2\xAD") + c;
    }
    struct Case {
        std::string text, scrubbed;
    };
    const std::vector<Case> cases{
        {"dump " + hex + " end", "dump *** end"},
        {"dump " + upper_colons + " end", "dump *** end"},
        {"key=" + zero_width + ";", "key=***;"},
        {"key=" + soft_hyphen + ";", "key=***;"},
        {"Authorization: Bearer " + key.substr(0, 20) + "...", "Authorization: Bearer ***..."},
        {"key " + key.substr(3, 16) + "\xE2\x80\xA6 rejected", "key ***\xE2\x80\xA6 rejected"},
        {"key %5Cu0073k-Live%2F9f%2BE%26d%3DQ7x2K... rejected", "key ***... rejected"},
        // Eleven characters before the dots are not taken for the key, nor is a dump one byte short.
        {"key " + key.substr(0, 11) + "...", "key " + key.substr(0, 11) + "..."},
        {"dump " + hex.substr(2), "dump " + hex.substr(2)},
    };
    for (const Case& c : cases) EXPECT_EQ(scrub_key(c.text, key), c.scrubbed) << c.text;
}

// Near spellings of the key: any twelve of its characters in a row go,
// wherever they start, read through the format characters and zero bytes
// between them; the text around them keeps its own characters.
TEST(ScrubKey, TakesOutEveryRunOfTwelveOfTheKeysCharacters) {
    const std::string key = "sk-proj-7Qm2Xv9LwR4tZp8K";
    std::string bidi_marks, utf16_le, utf16_be;
    for (const char c : key) {
        bidi_marks += std::string(bidi_marks.empty() ? "" : (c % 2 ? "\xE2\x80\x8E" : "\xE2\x80\xAE")) + c;
        utf16_le += std::string{c, '\0'};
        utf16_be += std::string{'\0', c};
    }
    struct Case {
        std::string text, scrubbed;
    };
    const std::vector<Case> cases{
        {"Bearer " + key.substr(0, 12) + "*** refused", "Bearer ****** refused"},
        {"key=" + key.substr(0, key.size() - 4) + "****.", "key=*******."},
        {"key " + key.substr(0, 17) + "[truncated]", "key ***[truncated]"},
        {"middle " + key.substr(6, 13) + " only", "middle *** only"},
        {"KEY PROJ-7QM2XV9.", "KEY ***."},
        {"marks <" + bidi_marks + ">", "marks <***>"},
        {"\xE2\x81\xA6" + key.substr(0, 8) + "\xE2\x80\x8B" + key.substr(8, 8) + "\xE2\x81\xA9!", "\xE2\x81\xA6***\xE2\x81\xA9!"},
        {std::string("{\0\"\0k\0\"\0:\0 \0\"\0", 14) + utf16_le + std::string("\"\0}\0", 4),
         std::string("{\0\"\0k\0\"\0:\0 \0\"\0", 14) + "***" + std::string("\0\"\0}\0", 5)},
        {"be:" + utf16_be + ".", std::string("be:\0***.", 8)},
        // Eleven in a row stay, wherever they stand.
        {key.substr(0, 11) + "*** " + key.substr(13, 11), key.substr(0, 11) + "*** " + key.substr(13, 11)},
    };
    for (const Case& c : cases) EXPECT_EQ(scrub_key(c.text, key), c.scrubbed) << printable_text(c.text);
    // A key shorter than twelve characters goes only whole.
    EXPECT_EQ(scrub_key("a sk-9f2 b sk-9f2a", "sk-9f2a"), "a sk-9f2 b ***");
}

// For any key and any text around it, with format characters or zero bytes
// between its characters and cut anywhere, no twelve of the key's characters
// in a row are left to read once the text is folded as the scrub reads it.
RC_GTEST_PROP(ScrubKeyProperty, NoTwelveCharactersOfTheKeySurvive, ()) {
    const auto key_character = rc::gen::elementOf(std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_."));
    const std::string key = *rc::gen::container<std::string>(*rc::gen::inRange<std::size_t>(12, 64), key_character);
    const std::size_t first = *rc::gen::inRange<std::size_t>(0, key.size() - 11);
    const std::size_t length = *rc::gen::inRange<std::size_t>(12, key.size() - first + 1);
    const std::vector<std::string> between{"", "\xE2\x80\x8B", "\xE2\x80\x8E", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xC2\xAD", std::string(1, '\0')};
    std::string spelled;
    for (std::size_t i = first; i < first + length; ++i) {
        if (i > first) spelled += between[*rc::gen::inRange<std::size_t>(0, between.size())];
        spelled += *rc::gen::elementOf(std::string{key[i], static_cast<char>(std::toupper(static_cast<unsigned char>(key[i])))});
    }
    const auto around = rc::gen::container<std::string>(rc::gen::inRange<char>(' ', '~'));
    const std::string text = *around + spelled + *rc::gen::elementOf(std::vector<std::string>{"", "***", "****", "...", "[truncated]"}) + *around;
    const std::string scrubbed = scrub_key(text, key);
    const std::string folded = fold_for_test(scrubbed);
    const std::string lower_key = fold_for_test(key);
    for (std::size_t at = 0; at + 12 <= lower_key.size(); ++at) {
        RC_ASSERT(folded.find(lower_key.substr(at, 12)) == std::string::npos);
    }
}

// A stop set while the scrub decodes ends it before its next pass.
TEST(ScrubKey, AStopEndsTheScrubBetweenItsPasses) {
    const std::string text = "k=%25252525252578 and more";
    std::atomic<bool> stop{false};
    int passes = 0;
    ScrubWatch watch{&stop, [&](std::size_t) { ++passes; }};
    EXPECT_EQ(scrub_key_unless_stopped(text, "x", watch), "k=*** and more");
    const int whole = passes;
    EXPECT_GT(whole, 3);
    passes = 0;
    watch.on_pass = [&](std::size_t) {
        ++passes;
        stop = true;
    };
    EXPECT_EQ(scrub_key_unless_stopped(text, "x", watch), std::nullopt);
    EXPECT_EQ(passes, 1);
}

}  // namespace
}  // namespace narvo
