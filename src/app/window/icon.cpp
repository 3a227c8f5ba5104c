/*
 * Decodes window icons from .ico and PNG bytes into top-down RGBA images and hands a big and a
 * small one to the window. For each of the first frames the icon file in the program's folder is
 * tried at both sizes, and the images built into the program stand in when either is missing. An
 * .ico is searched for its nearest entry, which is then decoded as a PNG or as a bitmap. Failures
 * travel up as empty optionals, so bad data leads to the fallback.
 */
#include "app/window/icon.hpp"

#include <climits>
#include <cstdlib>
#include <system_error>

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"
#include "platform/read_file.hpp"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace narvo {
namespace {

constexpr int kLargestIconSide = 256;

// Little-endian, as .ico files store numbers: bytes 34 12 (hex) read as 0x1234. Neither reader
// checks the range, so callers test the size first.
std::uint32_t read_u16(std::span<const std::uint8_t> b, std::size_t at) { return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8; }
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) { return read_u16(b, at) | read_u16(b, at + 2) << 16; }

// A bitmap entry: a BITMAPINFOHEADER, the colour rows bottom-up, then the
// 1-bit transparency mask (set bits are transparent), each row padded to 4 bytes.
std::optional<IconImage> decode_bitmap(std::span<const std::uint8_t> data) {
    if (data.size() < 40 || read_u32(data, 0) < 40) return std::nullopt;
    const auto width = std::int32_t(read_u32(data, 4));
    const auto stored_height = std::int32_t(read_u32(data, 8));  // colour rows plus mask rows
    const std::uint32_t bits = read_u16(data, 14);
    const std::uint32_t compression = read_u32(data, 16);
    const std::int32_t height = stored_height / 2;
    // The limits also keep the size arithmetic below small, so it cannot overflow.
    if (width <= 0 || height <= 0 || width > kLargestIconSide || height > kLargestIconSide) return std::nullopt;
    if ((bits != 24 && bits != 32) || compression != 0) return std::nullopt;

    const std::size_t w = std::size_t(width), h = std::size_t(height);
    // Both strides round up to 4 bytes. At a width of 33 and 24 bits, 99 colour bytes become 100,
    // and the 33 mask bits take 8 bytes.
    const std::size_t colour_stride = (w * bits / 8 + 3) / 4 * 4;
    const std::size_t mask_stride = (w + 31) / 32 * 4;
    const std::size_t colour_at = read_u32(data, 0);
    const std::size_t mask_at = colour_at + colour_stride * h;
    if (colour_at > data.size() || mask_at > data.size()) return std::nullopt;
    // A 32-bit entry may lack the mask, as it can carry its own alpha; a 24-bit one has no other
    // transparency and is refused without it.
    const bool has_mask = data.size() - mask_at >= mask_stride * h;
    if (bits == 24 && !has_mask) return std::nullopt;

    IconImage image{width, height, std::vector<std::uint8_t>(w * h * 4)};
    bool any_alpha = false;
    for (std::size_t y = 0; y < h; ++y) {
        // The last stored row is the top of the image.
        const std::size_t row = colour_at + (h - 1 - y) * colour_stride;
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t p = row + x * (bits / 8);
            std::uint8_t* out = &image.rgba[(y * w + x) * 4];
            // Bitmaps store blue, green, red; the image wants red first.
            out[0] = data[p + 2];
            out[1] = data[p + 1];
            out[2] = data[p];
            out[3] = bits == 32 ? data[p + 3] : 255;
            any_alpha = any_alpha || (bits == 32 && out[3] != 0);
        }
    }
    // Old 32-bit icons leave the alpha bytes zero and rely on the mask alone.
    if (has_mask && (bits == 24 || !any_alpha)) {
        for (std::size_t y = 0; y < h; ++y) {
            const std::size_t row = mask_at + (h - 1 - y) * mask_stride;
            for (std::size_t x = 0; x < w; ++x) {
                // The leftmost pixel is the highest bit: x 10 is in byte 1, at bit 7 - 2 = 5.
                const bool transparent = (data[row + x / 8] >> (7 - x % 8)) & 1;
                image.rgba[(y * w + x) * 4 + 3] = transparent ? 0 : 255;
            }
        }
    }
    return image;
}

// The link names the running executable itself, so the folder does not depend on the working
// directory or on how the program was started.
std::optional<std::filesystem::path> program_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

}  // namespace

std::optional<IconImage> decode_png(std::span<const std::uint8_t> png, int largest_side) {
    // stb_image takes the length as an int.
    if (png.size() > std::size_t(INT_MAX)) return std::nullopt;
    int width = 0, height = 0, channels = 0;
    // The last argument asks for four channels whatever the file holds; `channels` receives the
    // file's own count and is not used.
    stbi_uc* pixels = stbi_load_from_memory(png.data(), int(png.size()), &width, &height, &channels, 4);
    if (!pixels) return std::nullopt;
    IconImage image;
    // An image over the limit is not copied, so `image` stays empty and gives none below, after
    // stb_image's pixels have been freed.
    if (width > 0 && height > 0 && width <= largest_side && height <= largest_side) {
        image.width = width;
        image.height = height;
        image.rgba.assign(pixels, pixels + std::size_t(width) * std::size_t(height) * 4);
    }
    stbi_image_free(pixels);
    if (image.rgba.empty()) return std::nullopt;
    return image;
}

std::optional<WindowIcons> app_window_icons() {
    auto big = decode_png(app_icon_big_png(), kAppIconBigSide);
    auto small = decode_png(app_icon_small_png(), kAppIconSmallSide);
    // decode_png only limits the sides from above, so a smaller image gets this far and is turned
    // away by its width.
    if (!big || !small || big->width != kAppIconBigSide || small->width != kAppIconSmallSide) return std::nullopt;
    return WindowIcons{std::move(*big), std::move(*small)};
}

std::optional<IconImage> decode_ico(std::span<const std::uint8_t> bytes, int size) {
    if (bytes.size() < 6 || read_u16(bytes, 0) != 0 || read_u16(bytes, 2) != 1) return std::nullopt;
    const std::size_t count = read_u16(bytes, 4);
    // The header is 6 bytes and each directory entry 16, so 3 entries need at least 54 bytes.
    if (count == 0 || bytes.size() < 6 + count * 16) return std::nullopt;

    // The entry nearest in size; a larger one wins a tie.
    std::optional<std::size_t> best;
    int best_side = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The width is stored in one byte, where 0 means 256.
        const int side = bytes[6 + i * 16] == 0 ? kLargestIconSide : bytes[6 + i * 16];
        // For size 32, entries of 24 and 40 are both 8 away and 40 wins. Among entries of the same
        // width the first is kept.
        const bool nearer = !best || std::abs(side - size) < std::abs(best_side - size) ||
                            (std::abs(side - size) == std::abs(best_side - size) && side > best_side);
        if (nearer) {
            best = i;
            best_side = side;
        }
    }
    const std::size_t entry = 6 + *best * 16;
    const std::size_t length = read_u32(bytes, entry + 8);
    const std::size_t offset = read_u32(bytes, entry + 12);
    // Compared by subtraction, after the offset is known to be inside the file, so that offset
    // plus length cannot wrap.
    if (offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
    const auto data = bytes.subspan(offset, length);
    static constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The directory does not say how an entry is stored, so its first bytes decide.
    if (data.size() >= 8 && std::equal(std::begin(kPngSignature), std::end(kPngSignature), data.begin())) return decode_png(data, kLargestIconSide);
    return decode_bitmap(data);
}

std::optional<IconImage> load_window_icon_from(const std::filesystem::path& folder, bool big) {
    const auto file = folder / "narvo.ico";
    std::error_code ec;
    // With an error code the check does not throw; a missing file or a folder of that name gives
    // none.
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    const auto bytes = platform::read_file_bytes(file);
    if (!bytes) return std::nullopt;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    return decode_ico(std::span(data, bytes->size()), big ? kBigIconSize : kSmallIconSize);
}

// The window's first frames, on each of which the icon is applied.
constexpr int kWindowIconFrames = 60;

void apply_window_icon_from(AnalyzerApp& app, WindowPort& window, const std::optional<std::filesystem::path>& folder,
                            const std::optional<WindowIcons>& fallback) {
    if (app.window_icon_frames >= kWindowIconFrames) return;
    const auto big = folder ? load_window_icon_from(*folder, true) : std::nullopt;
    const auto small = folder ? load_window_icon_from(*folder, false) : std::nullopt;
    // Both sizes must come from the file: if one fails, the fallback supplies the pair, so the two
    // never show different images.
    if (big && small) window.set_icons(*big, *small);
    else if (fallback) window.set_icons(fallback->big, fallback->small);
    // Counts up even when no icon was set, so the file is not looked for beyond the first 60
    // frames.
    ++app.window_icon_frames;
}

void apply_window_icon(AnalyzerApp& app, WindowPort& window) {
    // The same test as in the function called below, made early so that later frames skip the
    // lookup of the program's folder.
    if (app.window_icon_frames >= kWindowIconFrames) return;
    // Decoded at the first call that gets here; a failure is remembered too and not tried again.
    static const std::optional<WindowIcons> stored = app_window_icons();
    apply_window_icon_from(app, window, program_folder(), stored);
}

}  // namespace narvo
