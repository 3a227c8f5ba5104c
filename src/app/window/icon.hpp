#pragma once

// The window's icon: "narvo.ico" beside the running program, else Narvo's own
// application image stored in the program, applied on each of the window's
// first frames (window managers may map the window late).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace narvo {

class AnalyzerApp;
class WindowPort;

inline constexpr int kBigIconSize = 32;
inline constexpr int kSmallIconSize = 16;
// The sides of the application image as the program stores it, scaled down
// when the image was drawn: the title bar and task switchers of today's
// desktops draw icons this large.
inline constexpr int kAppIconBigSide = 128;
inline constexpr int kAppIconSmallSide = 32;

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

// The application image as stored in the program: 8-bit RGBA PNGs of
// kAppIconBigSide and kAppIconSmallSide that scripts/make_app_icon.py draws
// (the build embeds them).
std::span<const std::uint8_t> app_icon_big_png();
std::span<const std::uint8_t> app_icon_small_png();
// A PNG's pixels as 8-bit RGBA; none when it cannot be decoded or a side is
// larger than `largest_side`.
std::optional<IconImage> decode_png(std::span<const std::uint8_t> png, int largest_side);

struct WindowIcons {
    IconImage big;
    IconImage small;
};
// The application image at the window's sizes, decoded from the stored
// images; none when one of them does not decode at its side.
std::optional<WindowIcons> app_window_icons();

// "narvo.ico" in `folder`, at the big or small icon size; none when it is not
// a regular file or cannot be read.
std::optional<IconImage> load_window_icon_from(const std::filesystem::path& folder, bool big);

// Sets the icons while the record's countdown runs, then counts it down: the
// big and small images of "narvo.ico" in `folder` when both can be read, else
// `fallback`; with neither the window keeps the icon it has. A window that
// cannot take icons only counts down.
void apply_window_icon_from(AnalyzerApp& app, WindowPort& window, const std::optional<std::filesystem::path>& folder,
                            const std::optional<WindowIcons>& fallback);
// The same with the program's folder and the application image (decoded once per process).
void apply_window_icon(AnalyzerApp& app, WindowPort& window);

}  // namespace narvo
