#pragma once

// The colours of an image read back from a window (a back buffer or a grabbed
// screen): a pixel near a colour, and how many pixels of a rectangle are.

#include <algorithm>
#include <array>
#include <cstdlib>

namespace narvo::test {

// Red, green and blue of one pixel, 0..255 each.
using PixelColour = std::array<int, 3>;

// Whether each of red, green and blue of `a` lies within `tolerance` of `b`'s.
inline bool near_colour(PixelColour a, PixelColour b, int tolerance) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    }
    return true;
}

// The pixels x0 <= x < x1 and y0 <= y < y1 of an image.
struct PixelRect {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
};

// Whether a pixel is as dark as drawn text: red, green and blue summing below 250.
inline bool dark_text_pixel(PixelColour p) { return p[0] + p[1] + p[2] < 250; }

// How many pixels of `rect`, as far as it lies in `image`, satisfy `holds`
// (a PixelColour predicate). `Image` has a width, a height and at(x, y).
template <class Image, class Predicate>
int count_pixels_where(const Image& image, PixelRect rect, Predicate holds) {
    int n = 0;
    for (int y = std::max(rect.y0, 0); y < std::min(rect.y1, image.height); ++y) {
        for (int x = std::max(rect.x0, 0); x < std::min(rect.x1, image.width); ++x) {
            n += holds(image.at(x, y)) ? 1 : 0;
        }
    }
    return n;
}

// How many pixels of `rect`, as far as it lies in `image`, are within
// `tolerance` of `colour`.
template <class Image>
int count_pixels(const Image& image, PixelColour colour, int tolerance, PixelRect rect) {
    return count_pixels_where(image, rect, [&](PixelColour p) { return near_colour(p, colour, tolerance); });
}

}  // namespace narvo::test
