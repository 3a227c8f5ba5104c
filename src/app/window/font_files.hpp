#pragma once

// Choosing the font files the window installs.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "platform/mapped_file.hpp"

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

// No font file is larger (the CJK collections are about 20 MB).
inline constexpr std::size_t kMaxFontFileBytes = std::size_t(256) << 20;

struct FontFile {
    std::filesystem::path path;
    // Mapped rather than read: the window touches only the tables and glyphs it uses.
    platform::MappedFile bytes;
};

// The first candidate that is a regular, non-empty file no larger than
// kMaxFontFileBytes and can be opened; none when no candidate can.
std::optional<FontFile> read_first_font(std::span<const std::string_view> candidates);

}  // namespace narvo
