/*
 * Checks the repairs made to what the prompt editor received: loose Hangul letters are joined into
 * syllables, and a symbol typed with Shift that never arrived is worked out from the key. Each
 * repair works on the text together with its caret, counted in code points and not in bytes. A
 * repair with nothing to do returns an empty optional, so a caller can tell it from a changed
 * text.
 */
#include "views/ai/input_fixups.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

TEST(ComposeHangulJamo, ComposesSyllablesAsTheFinalRulesSay) {
    struct Case {
        const char* typed;
        const char* composed;  // nullptr: unchanged
    };
    // A consonant closes the syllable until a vowel follows and takes it over: the ㄴ of "한" moves
    // on in "하나". Of a double final only the second half moves, so "닭" becomes "달가". ㄸ cannot
    // close a syllable and stays loose.
    for (const Case& c : std::initializer_list<Case>{{"ㅎㅏㄴ", "한"},
                                                     {"ㅎㅏㄴㅏ", "하나"},
                                                     {"ㄷㅏㄹㄱ", "닭"},
                                                     {"ㄷㅏㄹㄱㅏ", "달가"},
                                                     {"ㅇㅗㅏ", "와"},
                                                     {"ㅇㅡㅣ", "의"},
                                                     {"ㅂㅏㅂㅅ", "밦"},
                                                     {"ㄱㅏㄸ", "가ㄸ"},
                                                     {"rpm ㅎㅏ 2", "rpm 하 2"},
                                                     {"ㅋㅋㅋ", nullptr},
                                                     {"ㅏ", nullptr},
                                                     {"한국", nullptr},
                                                     {"plain", nullptr}}) {
        const std::optional<ComposedText> out = compose_hangul_jamo(c.typed, 0);
        if (c.composed == nullptr) {
            EXPECT_EQ(out, std::nullopt) << c.typed;
        } else {
            ASSERT_TRUE(out.has_value()) << c.typed;
            EXPECT_EQ(out->text, c.composed) << c.typed;
        }
    }
}

TEST(ComposeHangulJamo, MovesTheCaretWithTheSyllables) {
    // (text, caret before, caret after)
    for (const auto& [text, before, after] : std::initializer_list<std::tuple<const char*, std::size_t, std::size_t>>{
             {"ㅎㅏ", 0, 0}, {"ㅎㅏ", 1, 1}, {"ㅎㅏ", 2, 1}, {"aㅎㅏㄴb", 1, 1}, {"aㅎㅏㄴb", 4, 2},
             {"aㅎㅏㄴb", 5, 3}, {"ㅎㅏ", 99, 1}}) {
        // A caret between two joined letters ends up after their syllable, and 99 counts as the
        // end. The result is read without a check, so each text listed here must be one that
        // composes.
        EXPECT_EQ(compose_hangul_jamo(text, before)->caret, after) << text << " " << before;
    }
}

TEST(ComposeHangulJamo, KeepsBytesThatAreNotUtf8) {
    const std::string text = std::string("\xFF") + "ㅎㅏ";
    EXPECT_EQ(compose_hangul_jamo(text, 0)->text, std::string("\xFF") + "하");
}

TEST(InsertTextAtCursor, ReplacesTheSelectionOrInsertsAtTheCaret) {
    std::string text = "가나다";
    // The same text runs through all three steps, so their order matters. The backwards range from
    // 3 to 1 covers "@나"; the last one lies past the 3 characters left and becomes an insertion at
    // the end.
    EXPECT_EQ(insert_text_at_cursor(text, {1, 1}, "@"), 2u);
    EXPECT_EQ(text, "가@나다");
    EXPECT_EQ(insert_text_at_cursor(text, {3, 1}, "#"), 2u) << "a selection made backwards";
    EXPECT_EQ(text, "가#다");
    EXPECT_EQ(insert_text_at_cursor(text, {50, 40}, "!"), 4u) << "ends past the text count as its end";
    EXPECT_EQ(text, "가#다!");
}

TEST(ShiftedSymbols, FollowTheUsLayout) {
    // The two strings are read side by side and must keep equal length. Keys that are already
    // symbols, such as ? and +, give themselves.
    const std::string keys = "1234567890;:,./?\\|[]`-=+'";
    const std::string symbols = "!@#$%^&*()::<>??||{}~_++\"";
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(shifted_symbol(keys[i]), symbols[i]) << keys[i];
    for (const char key : std::string("aZ \t")) EXPECT_EQ(shifted_symbol(key), std::nullopt) << key;
}

TEST(MissedShiftedSymbol, InsertsOnlyWhatTheEditorDidNotReceive) {
    const std::vector<char> two = {'2'};
    EXPECT_EQ(missed_shifted_symbol(two, false, "mail", PromptCursor{4, 4}), '@');
    EXPECT_EQ(missed_shifted_symbol(two, false, "mail@", PromptCursor{5, 5}), std::nullopt) << "already there";
    // With a selection the symbol before the caret is about to be replaced, so it does not count
    // as received. Without a cursor the end of the text is looked at.
    EXPECT_EQ(missed_shifted_symbol(two, false, "mail@", PromptCursor{0, 5}), '@') << "replaces a selection";
    EXPECT_EQ(missed_shifted_symbol(two, false, "mail@", std::nullopt), std::nullopt);
    EXPECT_EQ(missed_shifted_symbol(two, false, "mail", std::nullopt), '@');
    // Another layout: Shift+7 gave "/" as a typed character, so nothing is added.
    const std::vector<char> seven = {'7'};
    EXPECT_EQ(missed_shifted_symbol(seven, true, "a/", PromptCursor{2, 2}), std::nullopt);
    const std::vector<char> later = {'2', 'a', '/'};
    EXPECT_EQ(missed_shifted_symbol(later, false, "", PromptCursor{0, 0}), '?') << "the last symbol wins";
    EXPECT_EQ(missed_shifted_symbol(std::vector<char>{'a'}, false, "", PromptCursor{0, 0}), std::nullopt);
}

}  // namespace
}  // namespace narvo
