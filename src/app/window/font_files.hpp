#pragma once

// Choosing the font files the window installs.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace narvo {

// Font files that can show Korean, Japanese and Chinese text, tried in order.
// The first faces of the system font folders on this and other desktops.
inline constexpr std::string_view kCjkFontCandidates[] = {
    "/System/Library/Fonts/AppleSDGothicNeo.ttc",
    "/System/Library/Fonts/Supplemental/AppleGothic.ttf",
    "/System/Library/Fonts/ヒラギノ角ゴシック W3.ttc",
    "/Library/Fonts/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/noto/NotoSansCJKkr-Regular.otf",
};

struct FontFile {
    std::filesystem::path path;
    std::string bytes;
};

// The first candidate that is a regular file and can be read whole (an empty
// file holds no font); none when no candidate can be read.
std::optional<FontFile> read_first_font(std::span<const std::string_view> candidates);

}  // namespace narvo
