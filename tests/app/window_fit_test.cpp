// A project's window size and position fitted to the monitors' work areas
// and the minimum window, and said once on the console.

#include "app/window_fit.hpp"

#include <gtest/gtest.h>

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"
#include "app/window_steps.hpp"

namespace narvo {
namespace {

using Pair = std::pair<float, float>;

// Two monitors side by side: the primary less a 30-pixel panel on top, and a
// smaller one to its right.
const std::vector<dock::Rect> kAreas = {dock::Rect{{0, 30}, {1920, 1080}}, dock::Rect{{1920, 0}, {3200, 1024}}};

// Covers the order of a fit: a monitor is picked first, then the size is held between 640 x 480
// and what that work area leaves inside the frame, and the position is moved only as far as the
// fitted window needs to stay inside.
TEST(WindowFit, SizeAndPositionStayWithinTheWorkAreaTheyLandOn) {
    struct Case {
        const char* what;
        WindowPlacement wanted;
        FrameMargins frame;
        // Compared for exact equality, position included; nullopt here means that a missing
        // position stays missing and none is made up.
        WindowPlacement fitted;
    };
    // The frame case leaves 1920 - 2 - 2 = 1916 by 1050 - 24 - 2 = 1024. On the second monitor a
    // 1000 x 900 window is pulled back from 3000, 500 to 3200 - 1000 = 2200 and 1024 - 900 = 124.
    // A point on neither monitor uses the primary: 5000, -4000 becomes 1920 - 800 = 1120 and the
    // area's top, 30.
    const Case cases[] = {
        {"fits as it is", {{1200, 800}, Pair{100, 100}}, {}, {{1200, 800}, Pair{100, 100}}},
        {"huge on the primary", {{1e9f, 1e9f}, Pair{0, 30}}, {}, {{1920, 1050}, Pair{0, 30}}},
        {"huge without a position", {{20000, 20000}, std::nullopt}, {}, {{1920, 1050}, std::nullopt}},
        {"frame included", {{20000, 20000}, Pair{0, 30}}, {2, 24, 2, 2}, {{1916, 1024}, Pair{0, 30}}},
        {"below the minimum", {{100, 50}, Pair{10, 40}}, {}, {{640, 480}, Pair{10, 40}}},
        {"off the right edge of the second monitor", {{1000, 900}, Pair{3000, 500}}, {}, {{1000, 900}, Pair{2200, 124}}},
        {"too big for the second monitor", {{1600, 1200}, Pair{2000, 0}}, {}, {{1280, 1024}, Pair{1920, 0}}},
        {"nowhere: goes to the primary", {{800, 600}, Pair{5000, -4000}}, {}, {{800, 600}, Pair{1120, 30}}},
        {"far off and huge", {{1e9f, 1e9f}, Pair{-1e9f, 1e9f}}, {}, {{1920, 1050}, Pair{0, 30}}},
    };
    for (const Case& c : cases) {
        // The area depends on the wanted position alone. With no current window point given
        // either, the case without a position falls back to the primary.
        const auto area = work_area_for(c.wanted.position, kAreas, std::nullopt);
        EXPECT_EQ(fit_window_to_work_area(c.wanted, area, c.frame), c.fitted) << c.what;
    }
    // Without a position the window stays on the monitor it is on.
    const auto second = work_area_for(std::nullopt, kAreas, dock::Point{2500, 300});
    // The point 2500, 300 lies on the second monitor, so the limit is 3200 - 1920 = 1280 by 1024,
    // not the primary's 1920 x 1050.
    EXPECT_EQ(fit_window_to_work_area({{5000, 5000}, std::nullopt}, second, {}), (WindowPlacement{{1280, 1024}, std::nullopt}));
    // With no monitor known only the minimum and the 16-bit coordinates of X11 hold.
    EXPECT_EQ(fit_window_to_work_area({{1e9f, 10}, Pair{-1e9f, 0}}, std::nullopt, {}),
              (WindowPlacement{{32767, 480}, Pair{-32767, 0}}));
}

TEST(WindowFit, NotesNameTheValueTheRangeAndTheValueUsed) {
    // 1e9f is a whole number that a float holds exactly, so the note can print it digit for digit.
    const WindowPlacement wanted{{1e9f, 1e9f}, Pair{5000, 5000}};
    const auto area = work_area_for(wanted.position, kAreas, std::nullopt);
    const WindowPlacement fitted = fit_window_to_work_area(wanted, area, {});
    // The size note comes before the position note. The fitted window fills the area, which leaves
    // 0, 30 as its only possible position.
    EXPECT_EQ(window_fit_notes(wanted, fitted, area),
              (std::vector<std::string>{
                  "Project value window_size [1000000000, 1000000000] is out of range (640 x 480 up to the work area's 1920 x "
                  "1050); using [1920, 1050].",
                  "Project value window_position [5000, 5000] is out of range (the window inside the work area from 0, 30 to "
                  "1920, 1080); using [0, 30]."}));
    // Notes come from the difference between wanted and fitted, so equal placements give none.
    EXPECT_TRUE(window_fit_notes(fitted, fitted, area).empty());
}

// Stands in for the real window: it answers with a geometry set by the test and records size and
// position commands in the order they arrive.
class PlacementWindow : public WindowPort {
public:
    // Stays as the test set it; the setters below do not change it, so a sent size is never read
    // back from here.
    ViewportInfo info;
    std::vector<std::string> commands;
    ViewportInfo viewport() const override { return info; }
    void cancel_close() override {}
    void close() override {}
    void set_title(std::string_view) override {}
    void set_inner_size(float w, float h) override { commands.push_back(fmt::format("size {}x{}", w, h)); }
    void set_outer_position(float x, float y) override { commands.push_back(fmt::format("pos {},{}", x, y)); }
    void set_maximized(bool) override {}
    void set_fullscreen(bool) override {}
    void request_repaint() override {}
    void request_repaint_after(std::chrono::milliseconds) override {}
    void request_repaint_for_new_data() override {}
};

TEST(WindowFit, AProjectsPlacementIsFittedAndSaidOnceWhenTheWindowAppliesIt) {
    AnalyzerApp app;
    PlacementWindow window;
    window.info.work_areas = kAreas;
    // The inner top of 124 against the outer top of 100 gives the 24-pixel frame; the other three
    // sides coincide.
    window.info.inner_rect = dock::Rect{{100, 124}, {1300, 924}};
    window.info.outer_rect = dock::Rect{{100, 100}, {1300, 924}};  // a 24-pixel title bar
    window.info.maximized = true;  // the geometry read back is not kept: only what was applied
    app.pending_inner_size = Pair{20000, 20000};
    // This point is on neither monitor, so the primary's area applies.
    app.pending_outer_position = Pair{-50, 10};
    sync_window_geometry(app, window);
    // The second call finds nothing pending: it must neither repeat a command nor add a console
    // line.
    sync_window_geometry(app, window);
    // The height is 1050 - 24 = 1026. At full width x can only be 0, and y rises from 10 to the
    // area's top, 30.
    EXPECT_EQ(window.commands, (std::vector<std::string>{"size 1920x1026", "pos 0,30"}));
    // The applied size is kept, not the 1200 x 800 that the inner rectangle still reports.
    EXPECT_EQ(app.window_size, (Pair{1920, 1026}));
    EXPECT_EQ(app.window_position, (Pair{0, 30}));
    // Stops the test here on a wrong count, since the lines below index both entries.
    ASSERT_EQ(app.console_lines.size(), 2u);
    EXPECT_EQ(app.console_lines[0].level, ConsoleLevel::Warning);
    // The range names the whole work area, 1050 high, while the value used is already less the
    // title bar.
    EXPECT_EQ(app.console_lines[0].text, "Project value window_size [20000, 20000] is out of range (640 x 480 up to the work "
                                         "area's 1920 x 1050); using [1920, 1026].");
    EXPECT_EQ(app.console_lines[1].text, "Project value window_position [-50, 10] is out of range (the window inside the work "
                                         "area from 0, 30 to 1920, 1080); using [0, 30].");

    // A placement that fits goes as it is, without a word.
    window.commands.clear();
    // Only a size is pending, so no position command follows.
    app.pending_inner_size = Pair{1000, 700};
    sync_window_geometry(app, window);
    EXPECT_EQ(window.commands, (std::vector<std::string>{"size 1000x700"}));
    EXPECT_EQ(app.console_lines.size(), 2u);
}

}  // namespace
}  // namespace narvo
