#pragma once

// A running Timer block keeps an idle window drawing: the check on the app of
// test::ticking_label_app, in a window that keeps the repaints asked of it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>

#include "app_builder/runtime.hpp"
#include "support/gui_app_items.hpp"
#include "support/null_window.hpp"

namespace narvo::test {

// The window's clock reads `now`, moved on only here. Moved on by each of
// `waits` (together short of the timer's period), a frame drawn by `frame`
// asks for the next within 25 ms and the label still reads "start"; moved on
// by `past` (over the period), the next frame shows "tick", and the frame
// after it, the timer stopped by its run, asks for none within 25 ms.
inline void expect_timer_keeps_drawing(GuiClock::time_point& now, std::initializer_list<std::chrono::milliseconds> waits,
                                       std::chrono::milliseconds past, NullWindow& window, const std::function<void()>& frame,
                                       const GuiAppWorkspaceState& app) {
    using namespace std::chrono_literals;
    const auto next_repaint = [&] {
        window.take_soonest();
        frame();
        return window.take_soonest();
    };
    for (const auto step : waits) {
        now += step;
        const auto asked = next_repaint();
        ASSERT_TRUE(asked.has_value());
        EXPECT_LE(*asked, 25ms);
        EXPECT_EQ(label_text(app, 10), "start");
    }
    now += past;
    next_repaint();
    EXPECT_EQ(label_text(app, 10), "tick");
    const auto stopped = next_repaint();
    EXPECT_TRUE(!stopped || *stopped > 25ms) << stopped->count();
}

}  // namespace narvo::test
