#include "app/window/own_glyphs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/utf8.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

// The contents of the string and character literals of a C++ source, comments
// skipped and universal character names (backslash-u and backslash-U escapes) decoded.
std::string literal_text(std::string_view src) {
    std::string out;
    std::size_t i = 0;
    while (i < src.size()) {
        if (src.compare(i, 2, "//") == 0) {
            i = std::min(src.find('\n', i), src.size());
        } else if (src.compare(i, 2, "/*") == 0) {
            i = std::min(src.find("*/", i + 2), src.size() - 2) + 2;
        } else if (src.compare(i, 2, "R\"") == 0) {
            const std::size_t open = src.find('(', i);
            const std::string close = ")" + std::string(src.substr(i + 2, open - i - 2)) + "\"";
            const std::size_t end = src.find(close, open);
            out += src.substr(open + 1, end - open - 1);
            i = end + close.size();
        } else if (src[i] == '"' || src[i] == '\'') {
            // UTF-32 literals are tables of code points to match, never drawn.
            const bool drawn = i == 0 || src[i - 1] != 'U';
            const char quote = src[i++];
            if (!drawn) {
                while (i < src.size() && src[i] != quote) i += src[i] == '\\' ? 2U : 1U;
                ++i;
                continue;
            }
            while (i < src.size() && src[i] != quote) {
                if (src[i] == '\\') {
                    ++i;
                    // A universal character name stands for the character it names.
                    const std::size_t digits = src[i] == 'u' ? 4 : src[i] == 'U' ? 8 : 0;
                    if (digits != 0 && i + digits < src.size()) {
                        const auto code = static_cast<char32_t>(std::stoul(std::string(src.substr(i + 1, digits)), nullptr, 16));
                        append_utf8(out, code);
                        i += digits + 1;
                        continue;
                    }
                }
                out += src[i++];
            }
            ++i;
        } else {
            ++i;
        }
    }
    return out;
}

bool own_glyph(char32_t c) {
    for (const GlyphRange& range : kOwnTextGlyphs) {
        if (c >= range.first && c <= range.last) return true;
    }
    return false;
}

// The atlas starts with what the program's own texts need: a sign used in a
// text of the sources but missing from the list would show as "?" until some
// text asks for it.
TEST(OwnGlyphs, CoverEveryCharacterInTheProgramsTexts) {
    std::set<char32_t> missing;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(NARVO_SOURCE_DIR) / "src")) {
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp") continue;
        // Font file names are paths, never shown; the command line prints to a terminal.
        if (entry.path().filename() == "font_files.hpp") continue;
        if (entry.path().parent_path().filename() == "cli") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string literals = literal_text(text.str());
        for (std::size_t pos = 0; pos < literals.size();) {
            const char32_t c = utf8_next(literals, pos);
            if (c >= 0x20 && !own_glyph(c)) missing.insert(c);
        }
    }
    std::string listed;
    for (char32_t c : missing) listed += fmt::format(" U+{:04X}", static_cast<std::uint32_t>(c));
    EXPECT_TRUE(missing.empty()) << "add to kOwnTextGlyphs:" << listed;
}

}  // namespace
}  // namespace narvo
