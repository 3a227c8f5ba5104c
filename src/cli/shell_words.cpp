/*
 * Splits a line in one pass, collecting characters in `word` until a separator or the end of the
 * line completes it. Quoted and unquoted pieces that touch are appended to the same word, so a'b
 * c'"d" gives the single word ab cd.
 */
#include "cli/shell_words.hpp"

namespace narvo {

std::optional<std::vector<std::string>> split_shell_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from `word` being empty, because a pair of quotes with nothing between them still
    // makes a word: pjt-save '' gives two words, the second empty.
    bool in_word = false;
    std::size_t i = 0;
    const auto is_separator = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    while (i < line.size()) {
        const char c = line[i];
        if (is_separator(c)) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            ++i;
        } else if (c == '#' && !in_word) {
            // A # inside a word is literal, so a#b stays whole; the words before a comment are
            // kept.
            break;
        } else if (c == '\\') {
            if (i + 1 >= line.size()) return std::nullopt;
            // A backslash before a line break joins the lines.
            if (line[i + 1] != '\n') word.push_back(line[i + 1]);
            in_word = true;
            i += 2;
        } else if (c == '\'') {
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(line.substr(i + 1, close - i - 1));
            in_word = true;
            i = close + 1;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char d = line[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < line.size()) {
                    const char next = line[i + 1];
                    if (next == '"' || next == '\\' || next == '$' || next == '`') {
                        word.push_back(next);
                        i += 2;
                        continue;
                    }
                    if (next == '\n') {
                        i += 2;
                        continue;
                    }
                }
                // A backslash before any other character stays in the word, so "a\d" keeps both
                // characters while "a\$" becomes a$.
                word.push_back(d);
                ++i;
            }
            if (!closed) return std::nullopt;
            in_word = true;
        } else {
            word.push_back(c);
            in_word = true;
            ++i;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

}  // namespace narvo
