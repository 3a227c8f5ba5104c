// The top panel drawn headless at the widths the window allows: a stopped
// recording's reason is shown at each of them.

#include "ui/top_panel/panel.hpp"

#include <gtest/gtest.h>

#include "app/top_panel.hpp"
#include "support/drawn_text.hpp"
#include "support/headless_gui.hpp"
#include "views/tab.hpp"

namespace narvo {
namespace {

// Draws the top panel without a screen at three window widths and searches the text that was
// drawn. The test fills one set of inputs, then changes only the width and lets a few frames pass
// before it looks. The fixture's draw() reads both members afresh, so a new width takes effect
// with the next frame. The failure text is long, with a path and a frame count, so that it
// competes for room with the other items.
constexpr std::string_view kFailure =
    "Recording stopped: No space left on device in /home/ana/.local/state/Narvo/log-sessions/20261225-101500.nrvlog; "
    "1,204,117 frames recorded, later frames are not kept";

class TopPanelGui : public HeadlessGuiBase {
protected:
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width_, 200));
        ImGui::Begin("top", nullptr, ImGuiWindowFlags_NoDecoration);
        TopPanelRequests out;
        draw_top_panel(0, 0, width_, in_, out);
        ImGui::End();
    }

    float width_ = 1024;
    TopPanelInputs in_;
};

TEST_F(TopPanelGui, AStoppedRecordingsReasonShowsAtEveryWidth) {
    const std::vector<HardwareChannelConfig> inputs{HardwareChannelConfig{}, HardwareChannelConfig{}};
    // The inputs keep only a pointer to this vector, so it must outlive the frames drawn below.
    in_.inputs = &inputs;
    in_.measuring = true;
    in_.measurement_seconds = 754.2;
    in_.recording_failure = std::string(kFailure);
    in_.dbc_label = "2 DBC files";
    in_.totals = FrameTotals{11'204'117, 0, 12};
    for (BusNumber bus = 1; bus <= 2; ++bus) in_.bus_rows.push_back(BusLoadRow{bus, {}, 41.5});
    for (const ViewMenuEntry& entry : view_menu_entries()) {
        ViewButton& button = in_.view_buttons.emplace_back();
        button.icon = tab_kind_names(entry.kind).icon;
        button.hover = tab_kind_names(entry.kind).name;
        button.separator_before = entry.separator_before;
    }
    for (const float width : {1024.0f, 1280.0f, 1600.0f}) {
        SCOPED_TRACE(width);
        width_ = width;
        // ImGui lays some items out from sizes measured in the frame before, so a new width needs
        // several frames to settle.
        for (int i = 0; i < 4; ++i) idle();
        EXPECT_TRUE(test::drawn("top", "Recording stopped:")) << "the reason is shown";
        EXPECT_FALSE(test::drawn("top", "Collecting log"));
    }
}

}  // namespace
}  // namespace narvo
