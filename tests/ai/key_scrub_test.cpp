#include "ai/key_scrub.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace narvo {
namespace {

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
    // Not the key: one character short, or one different.
    for (const char* text : {"sk-Live/9f+E&d=\"Q\"%7", "sk-Live/9f+E&d=\"Q\"%7f", "sk-Live-9f+E&d=\"Q\"%7e"}) {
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
        // Fifteen characters before the dots are not taken for the key, nor is a dump one byte short.
        {"key " + key.substr(0, 15) + "...", "key " + key.substr(0, 15) + "..."},
        {"dump " + hex.substr(2), "dump " + hex.substr(2)},
    };
    for (const Case& c : cases) EXPECT_EQ(scrub_key(c.text, key), c.scrubbed) << c.text;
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
