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

}  // namespace
}  // namespace narvo
