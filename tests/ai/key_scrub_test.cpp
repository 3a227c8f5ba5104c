#include "ai/key_scrub.hpp"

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

}  // namespace
}  // namespace narvo
