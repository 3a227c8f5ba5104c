/*
 * Follows one process-wide record of wanted characters: needing an unknown one adds it, and taking
 * empties the list but leaves its characters known.
 */
#include "base/glyph_demand.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

TEST(GlyphDemand, ReportsEachUnknownCharacterOnce) {
    (void)take_needed_glyphs();
    need_glyphs("plain ASCII text");
    EXPECT_TRUE(take_needed_glyphs().empty());

    // 엔진 (U+C5D4 U+C9C4), 速度 (U+901F U+5EA6).
    need_glyphs("엔진 速度");
    // The result is in code point order, not the order asked.
    EXPECT_EQ(take_needed_glyphs(), (std::vector<char32_t>{0x5EA6, 0x901F, 0xC5D4, 0xC9C4}));
    need_glyphs("엔진");
    need_glyph(0x901F);
    EXPECT_TRUE(take_needed_glyphs().empty()) << "asked for before";
    EXPECT_TRUE(glyph_known(0xC5D4));

    // Marked characters are never reported, leaving only U+CE74 below.
    mark_glyphs_known(0x3041, 0x3096);  // hiragana
    need_glyphs("ひらがな카");
    EXPECT_EQ(take_needed_glyphs(), (std::vector<char32_t>{0xCE74}));
    need_glyph(0x1F680);
    need_glyph(0x110000);  // beyond Unicode: ignored
    EXPECT_EQ(take_needed_glyphs(), (std::vector<char32_t>{0x1F680}));
}

}  // namespace
}  // namespace narvo
