#include "app/window/icon.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"
#include "support/log_test_support.hpp"
#include "support/null_window.hpp"
#include "support/resident_memory.hpp"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace narvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A square bitmap entry whose pixel (x, y) (top-down) is colour(x, y) = {r, g, b, a};
// the mask marks the top-left pixel transparent.
Bytes bitmap_entry(int side, int bits, std::uint8_t alpha) {
    Bytes b;
    put32(b, 40);
    put32(b, std::uint32_t(side));
    put32(b, std::uint32_t(side * 2));
    put16(b, 1);
    put16(b, std::uint32_t(bits));
    for (int i = 0; i < 6; ++i) put32(b, 0);
    const int stride = (side * bits / 8 + 3) / 4 * 4;
    for (int y = side - 1; y >= 0; --y) {  // bottom-up
        Bytes row;
        for (int x = 0; x < side; ++x) {
            row.push_back(std::uint8_t(y));       // blue
            row.push_back(std::uint8_t(x));       // green
            row.push_back(std::uint8_t(side));    // red
            if (bits == 32) row.push_back(alpha);
        }
        row.resize(std::size_t(stride));
        b.insert(b.end(), row.begin(), row.end());
    }
    const int mask_stride = (side + 31) / 32 * 4;
    for (int y = side - 1; y >= 0; --y) {
        Bytes row(std::size_t(mask_stride), 0);
        if (y == 0) row[0] = 0x80;
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

Bytes png_entry(int side) {
    std::vector<unsigned char> rgba(std::size_t(side * side * 4), 0);
    for (int i = 0; i < side * side; ++i) {
        rgba[std::size_t(i) * 4] = 200;
        rgba[std::size_t(i) * 4 + 3] = 255;
    }
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(rgba.data(), side * 4, side, side, 4, &length);
    Bytes out(png, png + length);
    STBIW_FREE(png);
    return out;
}

Bytes ico(const std::vector<std::pair<int, Bytes>>& entries) {
    Bytes b;
    put16(b, 0);
    put16(b, 1);
    put16(b, std::uint32_t(entries.size()));
    std::uint32_t offset = std::uint32_t(6 + 16 * entries.size());
    for (const auto& [side, data] : entries) {
        b.push_back(std::uint8_t(side == 256 ? 0 : side));
        b.push_back(std::uint8_t(side == 256 ? 0 : side));
        b.push_back(0);
        b.push_back(0);
        put16(b, 1);
        put16(b, 32);
        put32(b, std::uint32_t(data.size()));
        put32(b, offset);
        offset += std::uint32_t(data.size());
    }
    for (const auto& entry : entries) b.insert(b.end(), entry.second.begin(), entry.second.end());
    return b;
}

std::array<int, 4> pixel(const IconImage& image, int x, int y) {
    const auto* p = &image.rgba[std::size_t(y * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(WindowIcon, ReadsBitmapAndPngEntriesNearestInSize) {
    const Bytes file = ico({{16, bitmap_entry(16, 32, 255)}, {32, bitmap_entry(32, 24, 0)}, {48, png_entry(48)}});
    const auto small = decode_ico(file, kSmallIconSize);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->width, 16);
    EXPECT_EQ(pixel(*small, 3, 5), (std::array{16, 3, 5, 255}));  // rows come out top-down, BGR turned RGB
    EXPECT_EQ(pixel(*small, 0, 0)[3], 255) << "a 32-bit entry with alpha ignores the mask";

    const auto big = decode_ico(file, kBigIconSize);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->width, 32);
    EXPECT_EQ(pixel(*big, 0, 0)[3], 0) << "a 24-bit entry takes its transparency from the mask";
    EXPECT_EQ(pixel(*big, 1, 0), (std::array{32, 1, 0, 255}));

    const auto large = decode_ico(file, 64);
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->width, 48);
    EXPECT_EQ(pixel(*large, 47, 47), (std::array{200, 0, 0, 255}));

    // A 32-bit entry whose alpha bytes are all zero relies on its mask.
    const auto old_style = decode_ico(ico({{16, bitmap_entry(16, 32, 0)}}), 16);
    ASSERT_TRUE(old_style.has_value());
    EXPECT_EQ(pixel(*old_style, 0, 0)[3], 0);
    EXPECT_EQ(pixel(*old_style, 1, 0)[3], 255);
}

TEST(WindowIcon, DamagedFilesGiveNoIcon) {
    const Bytes good = ico({{16, bitmap_entry(16, 32, 255)}});
    Bytes cursor = good;
    cursor[2] = 2;  // a cursor file, not an icon
    Bytes past_end = good;
    past_end[6 + 12] = 0xFF;  // the entry's offset lies beyond the file
    Bytes huge = good;
    huge[6 + 16 + 4] = 0x00;
    huge[6 + 16 + 5] = 0x10;  // 4096 pixels wide
    Bytes palette = ico({{16, bitmap_entry(16, 8, 0)}});
    Bytes cut_png = png_entry(16);
    cut_png.resize(cut_png.size() - 20);
    const Bytes corrupt_png = ico({{16, cut_png}});
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"header only", Bytes(good.begin(), good.begin() + 6)},
        {"no entries", Bytes{0, 0, 1, 0, 0, 0}},
        {"cursor", cursor},
        {"entry past the end", past_end},
        {"truncated bitmap", Bytes(good.begin(), good.begin() + 6 + 16 + 60)},
        {"too large", huge},
        {"palette bitmap", palette},
        {"cut png", corrupt_png},
    };
    for (const auto& [name, bytes] : cases) EXPECT_FALSE(decode_ico(bytes, 16).has_value()) << name;
}

class IconRecorder : public NullWindow {
public:
    int icons_set = 0;
    int big_width = 0;
    int small_width = 0;
    void set_icons(const IconImage& big, const IconImage& small) override {
        ++icons_set;
        big_width = big.width;
        small_width = small.width;
    }
};

TEST(WindowIcon, FileBesideTheProgramAndTheSixtyFrameCountdown) {
    const testing::TempDir own;
    const std::filesystem::path& dir = own.path();
    std::filesystem::create_directories(dir / "folder" / "narvo.ico");
    EXPECT_FALSE(load_window_icon_from(dir / "folder", true).has_value()) << "a folder is not an icon file";
    const auto write = [&](const Bytes& bytes) {
        std::ofstream(dir / "narvo.ico", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    write({0, 0, 1, 0});
    EXPECT_FALSE(load_window_icon_from(dir, true).has_value());

    // No icon file and no application image: nothing is set, the countdown still runs.
    AnalyzerApp app;
    EXPECT_EQ(app.window_icon_frames, 0);
    IconRecorder window;
    for (int frame = 0; frame < 70; ++frame) apply_window_icon_from(app, window, dir, std::nullopt);
    EXPECT_EQ(app.window_icon_frames, 60);
    EXPECT_EQ(window.icons_set, 0);

    // A broken icon file gives way to the application image, on each of the 60 frames.
    const auto stored = app_window_icons();
    ASSERT_TRUE(stored.has_value());
    AnalyzerApp second;
    IconRecorder fallback;
    for (int frame = 0; frame < 70; ++frame) apply_window_icon_from(second, fallback, dir, stored);
    EXPECT_EQ(fallback.icons_set, 60);
    EXPECT_EQ(fallback.big_width, kAppIconBigSide);
    EXPECT_EQ(fallback.small_width, kAppIconSmallSide);

    // A readable narvo.ico wins over the application image.
    write(ico({{16, bitmap_entry(16, 32, 255)}, {32, bitmap_entry(32, 32, 255)}}));
    EXPECT_EQ(load_window_icon_from(dir, true)->width, 32);
    EXPECT_EQ(load_window_icon_from(dir, false)->width, 16);
    AnalyzerApp third;
    IconRecorder beside;
    apply_window_icon_from(third, beside, dir, stored);
    EXPECT_EQ(beside.icons_set, 1);
    EXPECT_EQ(beside.big_width, 32);
    EXPECT_EQ(beside.small_width, 16);
}

// The stored images are PNGs of 8-bit RGBA at the window's two sides: a
// rounded tile, clear in its corners and opaque in its middle at both.
TEST(WindowIcon, TheApplicationImageIsStoredAtTheWindowsTwoSidesAsRgbaPngs) {
    for (const auto& [png, side] : {std::pair(app_icon_big_png(), kAppIconBigSide), std::pair(app_icon_small_png(), kAppIconSmallSide)}) {
        ASSERT_GE(png.size(), 33u);
        const auto u32 = [&](std::size_t at) {
            return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8 | png[at + 3];
        };
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.data()) + 12, 4), "IHDR");
        EXPECT_EQ(u32(16), std::uint32_t(side));
        EXPECT_EQ(u32(20), std::uint32_t(side));
        EXPECT_EQ(png[24], 8) << "bit depth";
        EXPECT_EQ(png[25], 6) << "colour type: RGBA";
        EXPECT_FALSE(decode_png(png.first(png.size() / 2), side).has_value());
        EXPECT_FALSE(decode_png(png, side - 1).has_value()) << "larger than the largest side asked for";
    }
    const std::optional<WindowIcons> icons = app_window_icons();
    ASSERT_TRUE(icons.has_value());
    for (const auto& [image, side] : {std::pair(&icons->big, kAppIconBigSide), std::pair(&icons->small, kAppIconSmallSide)}) {
        EXPECT_EQ(image->width, side);
        EXPECT_EQ(image->height, side);
        EXPECT_EQ(image->rgba.size(), std::size_t(side) * std::size_t(side) * 4);
        EXPECT_EQ(pixel(*image, 0, 0)[3], 0) << side;
        EXPECT_EQ(pixel(*image, side - 1, side - 1)[3], 0) << side;
        EXPECT_EQ(pixel(*image, side / 2, side * 7 / 8)[3], 255) << side;
    }
}

// Making the window's icons holds no image larger than the icons themselves:
// nothing of a full-size picture (1024 x 1024 RGBA, 4 MiB) stays resident once
// they are made. The bound is half of it: the icons' own 69 KB and the
// decoder's freed buffers, which the sanitizer build keeps resident in its
// quarantine (about 1.05 MiB there), stay well under it.
TEST(WindowIcon, TheWindowIconsKeepNoMoreThanTheirOwnPixels) {
    const std::uint64_t before = test::resident_bytes();
    const std::optional<WindowIcons> icons = app_window_icons();
    ASSERT_TRUE(icons.has_value());
    const std::uint64_t kept = test::resident_bytes() - std::min(before, test::resident_bytes());
    EXPECT_LT(kept, 2u * 1024u * 1024u) << "resident growth in bytes";
}

}  // namespace
}  // namespace narvo
