// The value tiles layout: the grid for the area's shape, the value each
// scope shows, the texts of a tile and where each tile lies.

#include "views/signal_graph/tiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace narvo {
namespace {

// The latest point is the last one even when its value is not a number, which lets a test check
// that such a value is skipped. The points are moved into the signal, so they are read back from
// there, and back() needs the check for an empty list.
PlottedSignal signal_with(GraphPoints points, PlotValueKind kind = PlotValueKind::Float) {
    PlottedSignal signal;
    signal.key = SignalKey{1, 0x100, "Speed"};
    signal.label = "Engine::Speed";
    signal.value_kind = kind;
    signal.points = std::make_shared<GraphPoints>(std::move(points));
    if (!signal.points->empty()) signal.latest = signal.points->back();
    return signal;
}

TEST(ValueTiles, ColumnsFollowTheAreasShape) {
    struct Case {
        std::size_t count;
        float width, height;
        std::size_t columns, rows;
    };
    // Rows are the count divided by the columns, rounded up: 12 in 6 columns give 2 rows, 9 in 2
    // give 5. Two tiles in a very wide area stay at 2 columns, leaving no empty ones.
    for (const Case& c : {Case{1, 900, 100, 1, 1}, Case{12, 400, 100, 6, 2}, Case{12, 100, 100, 4, 3},
                          Case{9, 35, 100, 2, 5}, Case{2, 1000, 10, 2, 1}, Case{3, 100, 100, 2, 2}}) {
        const ValueTileGrid grid = value_tile_grid(c.count, c.width, c.height);
        EXPECT_EQ(grid.columns, c.columns) << c.count << " in " << c.width << "x" << c.height;
        EXPECT_EQ(grid.rows, c.rows) << c.count << " in " << c.width << "x" << c.height;
    }
    // Tiles fill the area with 8 points between them.
    const ValueTileGrid grid = value_tile_grid(12, 808, 208);
    // Six columns have five gaps: 808 - 40 = 768, so 128 for each tile. Two rows have one gap: 208
    // - 8 = 200, so 100 each.
    EXPECT_FLOAT_EQ(grid.tile_width, (808.0F - 5 * 8.0F) / 6);
    EXPECT_FLOAT_EQ(grid.tile_height, (208.0F - 8.0F) / 2);
    // The 8-point gap alone is wider than this area, so the plain division would turn negative;
    // the width is held at 1.
    EXPECT_FLOAT_EQ(value_tile_grid(4, 2, 2).tile_width, 1.0F);
}

TEST(ValueTiles, EachScopeTakesItsLastFiniteValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const PlottedSignal signal = signal_with({{1.0, 5.0}, {2.0, 7.0}, {3.0, nan}, {4.0, 9.0}});
    EXPECT_EQ(value_tile_value(signal, ValueTileScope::Overall, std::nullopt), 9.0);
    // The window ends after the non-number at 3.0, so the search steps back past it to the 7.0 at
    // 2.0.
    EXPECT_EQ(value_tile_value(signal, ValueTileScope::Visible, TimeRange{0.0, 3.5}), 7.0);
    // A window of no width has no value, even though a point lies exactly at 1.0.
    EXPECT_EQ(value_tile_value(signal, ValueTileScope::Visible, TimeRange{1.0, 1.0}), std::nullopt);
    EXPECT_EQ(value_tile_value(signal, ValueTileScope::Visible, TimeRange{0.0, 0.5}), std::nullopt) << "before the first point";
    // The search stops at the window's start: the 7.0 at 2.0 is outside and must not stand in for
    // the non-number.
    EXPECT_EQ(value_tile_value(signal, ValueTileScope::Visible, TimeRange{2.5, 3.5}), std::nullopt) << "only a non-number";
    EXPECT_EQ(value_tile_value(signal, ValueTileScope::Visible, std::nullopt), std::nullopt);
    EXPECT_EQ(value_tile_value(signal_with({{1.0, nan}}), ValueTileScope::Overall, std::nullopt), std::nullopt);
}

TEST(ValueTiles, TextsOfATile) {
    // Halves round away from zero in both directions; rounding to even would give 12 here.
    EXPECT_EQ(value_tile_text(12.5, PlotValueKind::Unsigned), "13");
    EXPECT_EQ(value_tile_text(-12.5, PlotValueKind::Signed), "-13");
    // Rounding -0.2 can yield a negative zero, whose sign must not show in the text.
    EXPECT_EQ(value_tile_text(-0.2, PlotValueKind::Signed), "0");
    EXPECT_EQ(value_tile_text(12.5, PlotValueKind::Float), "12.500");
    EXPECT_EQ(value_tile_text(std::nullopt, PlotValueKind::Float), "No value");

    PlottedSignal door = signal_with({{1.0, 1.0}}, PlotValueKind::Unsigned);
    // Each line maps a number to a text, so 1.0 finds "Open". The parts are joined by slashes and
    // a missing one is left out together with its slash.
    door.value_descriptions = "0 = Closed\n1 = Open";
    EXPECT_EQ(value_tile_info(door, 1.0), "Open / unsigned int");
    door.unit = "state";
    EXPECT_EQ(value_tile_info(door, 1.0), "Open / state / unsigned int");
    EXPECT_EQ(value_tile_info(door, std::nullopt), "state / unsigned int");
    EXPECT_EQ(value_tile_info(signal_with({}, PlotValueKind::Signed), 3.0), "signed int");

    EXPECT_EQ(value_tile_range_text(TimeRange{0.5, 12.25}), "from 0.500s to 12.250s");
    EXPECT_EQ(value_tile_range_text(std::nullopt), "time range unavailable");
}

TEST(ValueTiles, TilesLieInRowsAndTheSelectedOneIsMarked) {
    std::vector<PlottedSignal> signals;
    for (int i = 0; i < 12; ++i) {
        // Signal i ends at time 1 + i with the value i, so a tile's text reveals its index and the
        // last signal's end at 12.0 sets the data span.
        signals.push_back(signal_with({{0.0, 1.0}, {1.0 + i, static_cast<double>(i)}}, PlotValueKind::Unsigned));
        signals.back().key.signal_name = "S" + std::to_string(i);
    }
    // The pointers are taken after the vector is complete, since a push_back that reallocates
    // would leave them dangling.
    std::vector<const PlottedSignal*> shown;
    for (const auto& s : signals) shown.push_back(&s);
    // The corners span 808 by 208, which gives 6 columns and 2 rows. Tile 7 is then column 1 of
    // row 1, starting at x 10 + 128 + 8 = 146 and y 128.
    const plot::Rect area{10, 20, 818, 228};
    const auto tiles = lay_out_value_tiles(shown, area, ValueTileScope::Overall, std::nullopt, SignalKey{1, 0x100, "S7"});
    ASSERT_EQ(tiles.size(), 12u);
    const float width = (808.0F - 40.0F) / 6;
    EXPECT_FLOAT_EQ(tiles[7].rect.x0, 10 + (width + 8) * 1);
    EXPECT_FLOAT_EQ(tiles[7].rect.y0, 20 + 100 + 8);
    EXPECT_FLOAT_EQ(tiles[11].rect.x1, 818);
    EXPECT_FLOAT_EQ(tiles[11].rect.y1, 228);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_EQ(tiles[i].selected, i == 7) << i;
        EXPECT_EQ(tiles[i].value_text, std::to_string(i)) << i;
    }
    EXPECT_EQ(value_tiles_data_span(shown), (TimeRange{0.0, 12.0}));
    EXPECT_TRUE(lay_out_value_tiles(shown, plot::Rect{0, 0, 1, 100}, ValueTileScope::Overall, std::nullopt, std::nullopt).empty());
}

TEST(ValueTiles, TheVisibleWindowFallsBackToTheDataThenToTheNewestFrame) {
    struct Case {
        std::optional<TimeRange> shown, data;
        std::optional<double> newest;
        bool follow;
        std::optional<TimeRange> window;
    };
    const TimeRange shown{2.0, 4.0};
    const TimeRange data{1.0, 30.0};
    // A shown window of some width wins, then the data's span. From the newest frame alone,
    // following gives the 10 s before it, even below zero: 3.5 gives -6.5 to 3.5. Without
    // following the window starts at 0 and is at least 10 s long.
    for (const Case& c : {Case{shown, data, 50.0, true, shown},
                          Case{TimeRange{4.0, 4.0}, data, 50.0, true, data},
                          Case{std::nullopt, data, 50.0, false, data},
                          Case{std::nullopt, std::nullopt, 50.0, true, TimeRange{40.0, 50.0}},
                          Case{std::nullopt, std::nullopt, 50.0, false, TimeRange{0.0, 50.0}},
                          Case{std::nullopt, std::nullopt, 3.5, false, TimeRange{0.0, 10.0}},
                          Case{std::nullopt, std::nullopt, 3.5, true, TimeRange{-6.5, 3.5}},
                          Case{std::nullopt, std::nullopt, std::nullopt, true, std::nullopt}}) {
        EXPECT_EQ(value_tiles_window(c.shown, c.data, c.newest, c.follow), c.window)
            << c.newest.value_or(-1) << (c.follow ? " following" : "");
    }
}

TEST(ValueTiles, TheSelectedRingIsBrighterInLinearLight) {
    // Alpha is scaled directly, 100 × 1.25 = 125, while black stays black. The white case below
    // shows colour and alpha both stopping at 255.
    EXPECT_EQ(brightened_tile_color(Rgba{0, 0, 0, 100}), (Rgba{0, 0, 0, 125}));
    EXPECT_EQ(brightened_tile_color(Rgba{255, 255, 255, 255}), (Rgba{255, 255, 255, 255}));
    const Rgba mid = brightened_tile_color(Rgba{128, 64, 200, 255});
    EXPECT_EQ(mid.r, 142);  // 0.2159 linear × 1.25 = 0.2698 → 0.5562 sRGB → 142
    EXPECT_GT(mid.g, 64);
    EXPECT_GT(mid.b, 200);
}

}  // namespace
}  // namespace narvo
