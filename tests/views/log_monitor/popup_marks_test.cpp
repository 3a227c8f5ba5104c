// Which frame's signal-detail popup a Log Monitor tab shows, as the marks of
// the tab's model decide it.

#include "views/log_monitor/popup_marks.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

TEST(SignalDetailMarks, SpaceTogglesThePopupOfTheSelectedFrameWhileItStaysSelected) {
    SignalDetailMarks marks;
    press_signal_detail_space(marks, std::nullopt);
    EXPECT_FALSE(signal_detail_open(marks)) << "no selected frame, no popup";
    press_signal_detail_space(marks, 5);
    EXPECT_TRUE(signal_detail_shown_for(marks, 5));
    EXPECT_FALSE(signal_detail_shown_for(marks, 6));
    drop_space_mark_off_selection(marks, 5);
    EXPECT_TRUE(signal_detail_shown_for(marks, 5));
    press_signal_detail_space(marks, 5);
    EXPECT_FALSE(signal_detail_open(marks)) << "a second Space closes it";

    press_signal_detail_space(marks, 5);
    drop_space_mark_off_selection(marks, 6);
    EXPECT_FALSE(signal_detail_open(marks)) << "another frame was selected";
    press_signal_detail_space(marks, 5);
    drop_space_mark_off_selection(marks, std::nullopt);
    EXPECT_FALSE(signal_detail_open(marks)) << "the selection was cleared";
    press_signal_detail_space(marks, 5);
    close_signal_detail(marks);
    EXPECT_FALSE(signal_detail_open(marks)) << "a click on a row";
}

TEST(SignalDetailMarks, ARestOfASecondOpensAndEscapeKeepsItClosedUntilThePointerLeaves) {
    SignalDetailMarks marks;
    rest_on_data_cell(marks, 7, 10.0);
    rest_on_data_cell(marks, 7, 10.9);
    EXPECT_FALSE(signal_detail_open(marks));
    rest_on_data_cell(marks, 7, 11.0);
    EXPECT_TRUE(signal_detail_shown_for(marks, 7));
    rest_on_data_cell(marks, std::nullopt, 11.5);
    EXPECT_FALSE(signal_detail_open(marks)) << "the pointer left every Data cell";

    // Leaving one cell for another starts the rest again.
    rest_on_data_cell(marks, 7, 20.0);
    rest_on_data_cell(marks, 8, 20.8);
    rest_on_data_cell(marks, 8, 21.2);
    EXPECT_FALSE(signal_detail_shown_for(marks, 8));
    rest_on_data_cell(marks, 8, 21.8);
    EXPECT_TRUE(signal_detail_shown_for(marks, 8));

    // Escape closes it for as long as the pointer stays on that cell.
    press_signal_detail_escape(marks);
    EXPECT_FALSE(signal_detail_open(marks));
    rest_on_data_cell(marks, 8, 30.0);
    EXPECT_FALSE(signal_detail_open(marks));
    rest_on_data_cell(marks, std::nullopt, 30.1);
    rest_on_data_cell(marks, 8, 30.2);
    rest_on_data_cell(marks, 8, 31.2);
    EXPECT_TRUE(signal_detail_shown_for(marks, 8)) << "back on the cell after leaving it";

    // Escape while no popup is open leaves a rest in progress alone.
    rest_on_data_cell(marks, std::nullopt, 40.0);
    rest_on_data_cell(marks, 9, 40.1);
    press_signal_detail_escape(marks);
    rest_on_data_cell(marks, 9, 41.1);
    EXPECT_TRUE(signal_detail_shown_for(marks, 9));

    // Escape closes a popup Space opened too.
    SignalDetailMarks spaced;
    press_signal_detail_space(spaced, 3);
    press_signal_detail_escape(spaced);
    EXPECT_FALSE(signal_detail_open(spaced));
}

}  // namespace
}  // namespace narvo
