#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "base/console_line.hpp"

namespace narvo {

// The height each console line takes when wrapped at a width, kept per width:
// a line is measured once at each width it is shown at, so a frame measures
// only the lines that came since the last one. The list is followed as the
// console changes it: lines appended at its end, the oldest dropped from its
// front, the whole list cleared.
class ConsoleRowHeights {
public:
    using Measure = std::function<float(const ConsoleEntry&)>;

    // The height of each of `lines` at `width` in the font `font` names (its
    // size and the glyphs it holds), in list order.
    const std::vector<float>& heights(const std::vector<ConsoleEntry>& lines, float width, std::uint64_t font, const Measure& measure);
    // Lines measured since this object was made, and the bytes of text handed
    // to the measure (for tests and benches).
    [[nodiscard]] std::uint64_t measured() const { return measured_; }
    [[nodiscard]] std::uint64_t measured_bytes() const { return measured_bytes_; }

private:
    struct AtWidth {
        float width = 0.0f;
        std::uint64_t font = 0;
        std::vector<std::uint64_t> fingerprints;  // of the lines measured, in list order
        std::vector<float> heights;
        std::uint64_t last_used = 0;
    };
    std::vector<AtWidth> widths_;  // the few widths shown lately
    std::uint64_t uses_ = 0;
    std::uint64_t measured_ = 0;
    std::uint64_t measured_bytes_ = 0;
};

// The rows of a list of heights that meet the view [top, bottom): the first
// and one past the last, found from the rows' tops (`tops` ascending, one per
// row, each row `heights` high).
std::pair<std::size_t, std::size_t> console_rows_in_view(const std::vector<float>& tops, const std::vector<float>& heights, float top,
                                                         float bottom);

}  // namespace narvo
