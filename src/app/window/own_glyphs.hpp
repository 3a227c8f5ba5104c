#pragma once

// The characters of the program's own texts: what the font atlas holds from
// the start. Every other character is added when some text first needs it
// (base/glyph_demand.hpp). A test checks that every character in a string of
// the sources is listed here; add a new sign here when a text uses it.

namespace narvo {

struct GlyphRange {
    char32_t first;
    char32_t last;
};

inline constexpr GlyphRange kOwnTextGlyphs[] = {
    {0x0020, 0x007E},  // ASCII
    {0x00A0, 0x00FF},  // Latin-1: degree, micro, multiplication sign and the accented letters
    {0x0394, 0x0394},  // Δ (time differences)
    {0x03BC, 0x03BC},  // μ
    {0x2010, 0x2027},  // dashes, quotes, bullet, ellipsis
    {0x2139, 0x2139},  // ℹ information
    {0x2190, 0x2193},  // arrows
    {0x2212, 0x2212},  // − an expanded Signal Tree message
    {0x2197, 0x2197},  // ↗ open in the browser
    {0x23E9, 0x23EA},  // ⏩ ⏪ the Log Monitor's pass/stop panel toggle
    {0x23F9, 0x23F9},  // ⏹ stop
    {0x25B2, 0x25B2},  // ▲ ascending sort
    {0x25B6, 0x25B6},  // ▶ start
    {0x25BC, 0x25BD},  // ▼ descending sort, ▽ filter
    {0x2610, 0x2611},  // ☐ ☑ graph assignment
    {0x2630, 0x2630},  // ☰ columns
    {0x2699, 0x2699},  // ⚙ settings
    {0x26A0, 0x26A0},  // ⚠
    {0x26D4, 0x26D4},  // ⛔
    {0x2705, 0x2705},  // ✅
    {0x274C, 0x274C},  // ❌
    {0x2753, 0x2753},  // ❓
    {0x2716, 0x2716},  // ✖ clear search
    {0x2795, 0x2796},  // ➕ new, ➖ collapse
    {0x2B06, 0x2B06},  // ⬆
    {0x2B07, 0x2B07},  // ⬇ import
    {0x2B1B, 0x2B1C},  // ⬛ ⬜ background switches
    {0x2B50, 0x2B50},  // ⭐
    {0x318D, 0x318D},  // ㆍ section titles
    {0xFFFD, 0xFFFD},  // the replacement character, shown for bytes that are not UTF-8
    {0x1F331, 0x1F331},  // 🌱
    {0x1F332, 0x1F332},  // 🌲
    {0x1F3AF, 0x1F3AF},  // 🎯
    {0x1F4BE, 0x1F4BE},  // 💾
    {0x1F4C1, 0x1F4C1},  // 📁
    {0x1F4C2, 0x1F4C2},  // 📂
    {0x1F4C8, 0x1F4C8},  // 📈
    {0x1F4CA, 0x1F4CA},  // 📊
    {0x1F4CB, 0x1F4CB},  // 📋 copy rows
    {0x1F4CC, 0x1F4CC},  // 📌 bookmarks
    {0x1F4DC, 0x1F4DC},  // 📜
    {0x1F4DD, 0x1F4DD},  // 📝 notes
    {0x1F4E4, 0x1F4E4},  // 📤
    {0x1F4E8, 0x1F4E8},  // 📨
    {0x1F501, 0x1F501},  // 🔁
    {0x1F50C, 0x1F50C},  // 🔌
    {0x1F50D, 0x1F50D},  // 🔍 search
    {0x1F514, 0x1F514},  // 🔔
    {0x1F527, 0x1F527},  // 🔧
    {0x1F5A5, 0x1F5A5},  // 🖥
    {0x1F5D1, 0x1F5D1},  // 🗑
};

}  // namespace narvo
