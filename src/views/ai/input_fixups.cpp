/*
 * Works out edits to the prompt's text in two independent ways, with no state kept between calls.
 * missed_shifted_symbol picks a character through shifted_symbol, in a form insert_text_at_cursor
 * can take. compose_hangul_jamo decodes the text to code points, scans them once from left to
 * right and builds a new string with the caret mapped onto it. Carets count characters while
 * std::string counts bytes, so positions are converted before the string is touched.
 */
#include "views/ai/input_fixups.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "ai/provider.hpp"
#include "base/utf8.hpp"

namespace narvo {
namespace {

constexpr char32_t kFirstJamo = 0x3131;
constexpr char32_t kLastJamo = 0x3163;
// Splits the range: consonants lie below this value, vowels from here to kLastJamo.
constexpr char32_t kFirstVowel = 0x314F;

// Compatibility jamo of the initial consonants, in choseong order.
constexpr std::array<char32_t, 19> kInitials = {0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141,
                                                0x3142, 0x3143, 0x3145, 0x3146, 0x3147, 0x3148, 0x3149,
                                                0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
// Single final consonants and their jongseong index.
constexpr std::array<std::pair<char32_t, int>, 16> kFinals = {{{0x3131, 1},  {0x3132, 2},  {0x3134, 4},  {0x3137, 7},
                                                               {0x3139, 8},  {0x3141, 16}, {0x3142, 17}, {0x3145, 19},
                                                               {0x3146, 20}, {0x3147, 21}, {0x3148, 22}, {0x314A, 23},
                                                               {0x314B, 24}, {0x314C, 25}, {0x314D, 26}, {0x314E, 27}}};
// Two jamo typed one after the other that merge into one, with the index the merged jamo has in
// the syllable formula.
struct Pair {
    char32_t first;
    char32_t second;
    int index;
};
// Single vowels need no table, since their index is the distance from kFirstVowel: 0x3157 gives 8.
// Merged with 0x314F it becomes 9.
constexpr std::array<Pair, 7> kCompoundVowels = {{{0x3157, 0x314F, 9},
                                                  {0x3157, 0x3150, 10},
                                                  {0x3157, 0x3163, 11},
                                                  {0x315C, 0x3153, 14},
                                                  {0x315C, 0x3154, 15},
                                                  {0x315C, 0x3163, 16},
                                                  {0x3161, 0x3163, 19}}};
constexpr std::array<Pair, 11> kCompoundFinals = {{{0x3131, 0x3145, 3},
                                                   {0x3134, 0x3148, 5},
                                                   {0x3134, 0x314E, 6},
                                                   {0x3139, 0x3131, 9},
                                                   {0x3139, 0x3141, 10},
                                                   {0x3139, 0x3142, 11},
                                                   {0x3139, 0x3145, 12},
                                                   {0x3139, 0x314C, 13},
                                                   {0x3139, 0x314D, 14},
                                                   {0x3139, 0x314E, 15},
                                                   {0x3142, 0x3145, 18}}};

// None is -1 here because 0 is a real index, that of 0x3131.
int initial_index(char32_t c) {
    const auto* it = std::find(kInitials.begin(), kInitials.end(), c);
    return it == kInitials.end() ? -1 : static_cast<int>(it - kInitials.begin());
}
bool is_vowel(char32_t c) { return c >= kFirstVowel && c <= kLastJamo; }
// 0 means no final consonant, which is also what the syllable formula expects. 0x3138, 0x3143 and
// 0x3149 can start a syllable but not end one, so they give 0 too.
int final_index(char32_t c) {
    for (const auto& [jamo, index] : kFinals) {
        if (jamo == c) return index;
    }
    return 0;
}
// 0 can stand for no match because the smallest index in either table is 3.
int pair_index(std::span<const Pair> table, char32_t first, char32_t second) {
    for (const Pair& pair : table) {
        if (pair.first == first && pair.second == second) return pair.index;
    }
    return 0;
}

// The character before character index `index`, or none.
std::optional<char32_t> character_before(std::string_view text, std::size_t index) {
    if (index == 0) return std::nullopt;
    std::size_t pos = utf8_offset_of_character(text, index - 1);
    if (pos >= text.size()) return std::nullopt;
    return utf8_next(text, pos);
}

}  // namespace

std::size_t insert_text_at_cursor(std::string& text, PromptCursor cursor, std::string_view insert) {
    const std::size_t length = count_characters(text);
    // The caret may lie on either side of the anchor. With "hello", caret 4 and anchor 1,
    // inserting "X" replaces characters 1 to 3, giving "hXo" and a new caret of 2.
    const std::size_t start = std::min(std::min(cursor.caret, cursor.anchor), length);
    const std::size_t end = std::min(std::max(cursor.caret, cursor.anchor), length);
    const std::size_t first = utf8_offset_of_character(text, start);
    const std::size_t last = utf8_offset_of_character(text, end);
    text.replace(first, last - first, insert);
    return start + count_characters(insert);
}

std::optional<char> shifted_symbol(char unshifted_key) {
    // The two strings run in parallel, so a key added to one needs its symbol at the same place in
    // the other. Characters that are already shifted, such as '?' and '+', map to themselves.
    static constexpr std::string_view kKeys = ":;,./?\\|[]`-+='1234567890";
    static constexpr std::string_view kSymbols = "::<>??||{}~_++\"!@#$%^&*()";
    const std::size_t at = kKeys.find(unshifted_key);
    if (at == std::string_view::npos || unshifted_key == '\0') return std::nullopt;
    return kSymbols[at];
}

std::optional<char> missed_shifted_symbol(std::span<const char> shifted_keys, bool received_text,
                                          std::string_view text, std::optional<PromptCursor> cursor) {
    if (received_text) return std::nullopt;
    std::optional<char> symbol;
    for (const char key : shifted_keys) {
        // A key without a symbol leaves the earlier find in place: '2' then 'a' still gives '@'.
        if (const std::optional<char> s = shifted_symbol(key)) symbol = s;
    }
    if (!symbol) return std::nullopt;
    // With no cursor known, the end of the text stands in for the caret. A non-empty selection
    // skips the duplicate test.
    if (!cursor) {
        if (!text.empty() && text.back() == *symbol) return std::nullopt;
    } else if (cursor->caret == cursor->anchor && character_before(text, cursor->caret) == char32_t(*symbol)) {
        return std::nullopt;
    }
    return symbol;
}

std::optional<ComposedText> compose_hangul_jamo(std::string_view text, std::size_t caret) {
    // Every jamo starts with one of these two byte pairs: a text without them is passed over at once.
    if (text.find("\xE3\x84") == std::string_view::npos && text.find("\xE3\x85") == std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<char32_t> chars;
    chars.reserve(text.size());
    bool any_jamo = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t before = pos;
        const char32_t c = utf8_next(text, pos);
        // Bytes that are not UTF-8 stay as they are: only jamo are rewritten.
        if (c == kReplacementCharacter && pos - before == 1 && static_cast<unsigned char>(text[before]) >= 0x80) {
            // Stores the raw byte above 0x10FFFF, the last Unicode value, so it cannot collide
            // with a character and can be written back unchanged below. A genuine replacement
            // character takes three bytes and does not come this way.
            chars.push_back(0x110000 + static_cast<unsigned char>(text[before]));
        } else {
            chars.push_back(c);
        }
        // The byte pairs searched for above also begin characters outside the jamo range, so the
        // decoded values are tested again.
        any_jamo = any_jamo || (c >= kFirstJamo && c <= kLastJamo);
    }
    if (!any_jamo) return std::nullopt;

    ComposedText out;
    out.text.reserve(text.size());
    std::optional<std::size_t> new_caret;
    bool composed = false;
    std::size_t produced = 0;
    const std::size_t n = chars.size();
    // Past the end this gives 0, which is no vowel and is in no table, so the look-ahead below
    // needs no bounds checks.
    const auto at = [&](std::size_t i) { return i < n ? chars[i] : char32_t{0}; };
    for (std::size_t i = 0; i < n;) {
        const std::size_t start = i;
        const int initial = initial_index(chars[i]);
        // A syllable needs a loose initial followed by a loose vowel. Anything else is copied, so
        // a finished syllable is not joined with a jamo after it.
        if (initial >= 0 && is_vowel(at(i + 1))) {
            int vowel = static_cast<int>(chars[i + 1] - kFirstVowel);
            std::size_t j = i + 2;
            if (const int compound = pair_index(kCompoundVowels, chars[i + 1], at(j))) {
                vowel = compound;
                ++j;
            }
            int final = 0;
            // A consonant before a vowel starts the next syllable instead of ending this one: ㄱㅏㄴㅏ
            // becomes 가나, not 간ㅏ.
            if (const int single = final_index(at(j)); single != 0 && !is_vowel(at(j + 1))) {
                const int compound = pair_index(kCompoundFinals, at(j), at(j + 1));
                // Two consonants merge only when no vowel follows: ㄱㅏㅂㅅ gives 값, but with another
                // ㅏ the ㅅ moves on and the result is 갑사.
                if (compound != 0 && !is_vowel(at(j + 2))) {
                    final = compound;
                    j += 2;
                } else {
                    final = single;
                    j += 1;
                }
            }
            // Unicode orders syllables by initial, then vowel, then final, with 21 vowels and 28
            // finals counting none. For ㅎㅏㄴ, (18 * 21 + 0) * 28 + 4 = 10588, which added to 0xAC00
            // gives 0xD55C, 한.
            append_utf8(out.text, 0xAC00 + static_cast<char32_t>((initial * 21 + vowel) * 28 + final));
            composed = true;
            i = j;
        } else {
            const char32_t c = chars[i];
            if (c >= 0x110000) out.text += static_cast<char>(c - 0x110000);
            else append_utf8(out.text, c);
            i += 1;
        }
        // The first output character whose source reaches the caret fixes the new position; a
        // caret inside a syllable lands after it. For ㅎㅏㄴ, carets 1 to 3 all become 1, and 0 stays
        // 0. This must run before produced counts the current character.
        if (!new_caret && i >= caret) new_caret = produced + (caret > start ? 1 : 0);
        ++produced;
    }
    if (!composed) return std::nullopt;
    // A caret beyond the text was not met in the loop and goes to the end.
    out.caret = new_caret.value_or(produced);
    return out;
}

}  // namespace narvo
