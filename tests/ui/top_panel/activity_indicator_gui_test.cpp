// The activity line's dot beside the top panel's status text: red beside a
// failed job's "Failed", never the calm green of a job that went well.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "support/headless_imgui.hpp"
#include "ui/top_panel/model.hpp"
#include "ui/top_panel/parts_gui.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/palette.hpp"

namespace narvo {
namespace {

// The colours of every vertex drawn for the line as the panel shows it.
std::vector<ImU32> activity_dot_colours(const ActivityLine& line) {
    start_headless_imgui(ImVec2(400, 100), false);
    std::vector<ImU32> colours;
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 100));
        ImGui::Begin("status");
        activity_indicator(float(line.seconds), line.highlight, line.text, line.failed);
        if (frame == 1) {
            for (const ImDrawVert& vertex : ImGui::GetWindowDrawList()->VtxBuffer) colours.push_back(vertex.col);
        }
        ImGui::End();
        ImGui::Render();
    }
    ImGui::DestroyContext();
    return colours;
}

bool drawn_in(const std::vector<ImU32>& colours, Rgba colour) {
    return std::ranges::find(colours, to_imgui(colour)) != colours.end();
}

TEST(TopPanelActivityDot, AFailedJobsDotIsRedAndADoneJobsGreen) {
    FileProgress failed;
    failed.label = "Saving BLF";
    failed.seconds = 1.5;
    failed.finished = true;
    failed.failed = true;
    const auto failed_line = activity_line(std::nullopt, failed);
    ASSERT_TRUE(failed_line.has_value());
    ASSERT_TRUE(failed_line->text.starts_with("Failed (")) << failed_line->text;
    const auto red = activity_dot_colours(*failed_line);
    EXPECT_TRUE(drawn_in(red, palette::alert_error));
    EXPECT_FALSE(drawn_in(red, palette::idle_activity));

    FileProgress done = failed;
    done.failed = false;
    const auto done_line = activity_line(std::nullopt, done);
    ASSERT_TRUE(done_line.has_value());
    const auto green = activity_dot_colours(*done_line);
    EXPECT_TRUE(drawn_in(green, palette::idle_activity));
    EXPECT_FALSE(drawn_in(green, palette::alert_error));
}

}  // namespace
}  // namespace narvo
