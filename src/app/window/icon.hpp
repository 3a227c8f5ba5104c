#pragma once

// The window's icon: "narvo.ico" beside the running program, applied on each
// of the window's first frames (window managers may map the window late).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace narvo {

class AnalyzerApp;
class WindowPort;

inline constexpr int kWindowIconFrames = 60;
inline constexpr int kBigIconSize = 32;
inline constexpr int kSmallIconSize = 16;

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top-down
    friend bool operator==(const IconImage&, const IconImage&) = default;
};

// The image of an .ico file whose size is nearest to `size` (a larger one on a
// tie). Entries stored as PNG or as 24- or 32-bit bitmaps are read; anything
// else, or a damaged file, gives none.
std::optional<IconImage> decode_ico(std::span<const std::uint8_t> bytes, int size);

// "narvo.ico" in `folder`, at the big or small icon size; none when it is not
// a regular file or cannot be read.
std::optional<IconImage> load_window_icon_from(const std::filesystem::path& folder, bool big);
// The same beside the running program.
std::optional<IconImage> load_window_icon(bool big);

// Sets the big and small icons while the record's countdown runs, then counts
// it down; a window that cannot take icons only counts down. Without a
// readable icon the window keeps the icon it has.
void apply_window_icon(AnalyzerApp& app, WindowPort& window);

}  // namespace narvo
