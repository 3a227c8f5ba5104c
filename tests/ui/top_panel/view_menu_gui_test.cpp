// A View menu button's colour areas: the workspaces that hold its kind, in
// ascending order, as one area, side-by-side stripes, or a 2 x 2 grid for four.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <vector>

#include "support/headless_imgui.hpp"
#include "ui/top_panel/panel.hpp"
#include "ui/top_panel/parts_gui.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/palette.hpp"

namespace narvo {
namespace {

// The box of the vertices drawn in each workspace colour, in the order of `positions`.
std::vector<std::optional<ImRect>> colour_areas(const std::vector<std::size_t>& positions) {
    start_headless_imgui(ImVec2(400, 100), false);
    TopPanelInputs in;
    ViewButton& button = in.view_buttons.emplace_back();
    button.icon = "S";
    button.positions = positions;
    std::vector<std::optional<ImRect>> boxes(positions.size());
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 100));
        ImGui::Begin("view menu");
        TopPanelRequests out;
        view_menu(in, out);
        if (frame == 1) {
            for (const ImDrawVert& vertex : ImGui::GetWindowDrawList()->VtxBuffer) {
                for (std::size_t i = 0; i < positions.size(); ++i) {
                    if (vertex.col != to_imgui(workspace_color(positions[i]))) continue;
                    if (!boxes[i]) boxes[i] = ImRect(vertex.pos, vertex.pos);
                    else boxes[i]->Add(vertex.pos);
                }
            }
        }
        ImGui::End();
        ImGui::Render();
    }
    ImGui::DestroyContext();
    return boxes;
}

// Whether box a lies wholly left of box b (they may share an edge), and wholly above.
bool left_of(const ImRect& a, const ImRect& b) { return a.Max.x <= b.Min.x + 0.5f; }
bool above(const ImRect& a, const ImRect& b) { return a.Max.y <= b.Min.y + 0.5f; }

TEST(TopPanelViewMenu, StripesRunInTheOrderOfTheHoldingWorkspaces) {
    // One holding workspace fills the area alone; more share it in stripes.
    std::optional<ImRect> area;
    for (const std::vector<std::size_t>& positions :
         {std::vector<std::size_t>{3}, std::vector<std::size_t>{1, 6}, std::vector<std::size_t>{0, 3, 4},
          std::vector<std::size_t>{0, 1, 2, 4, 7}, std::vector<std::size_t>{0, 1, 2, 3, 5, 6}}) {
        SCOPED_TRACE(::testing::PrintToString(positions));
        const auto boxes = colour_areas(positions);
        for (std::size_t i = 0; i < boxes.size(); ++i) ASSERT_TRUE(boxes[i].has_value()) << "position " << positions[i];
        for (std::size_t i = 0; i + 1 < boxes.size(); ++i) {
            EXPECT_TRUE(left_of(*boxes[i], *boxes[i + 1])) << "stripe " << i;
            // Each spans the area's height (a rounded corner draws its outermost vertices within a point of it).
            EXPECT_NEAR(boxes[i]->Min.y, boxes[i + 1]->Min.y, 1.0f) << "stripe " << i;
            EXPECT_NEAR(boxes[i]->Max.y, boxes[i + 1]->Max.y, 1.0f) << "stripe " << i;
        }
        ImRect covered = *boxes.front();
        for (const auto& box : boxes) covered.Add(*box);
        if (!area) area = covered;
        EXPECT_NEAR(covered.Min.x, area->Min.x, 1.0f);
        EXPECT_NEAR(covered.Max.x, area->Max.x, 1.0f);
        EXPECT_NEAR(covered.Min.y, area->Min.y, 1.0f);
        EXPECT_NEAR(covered.Max.y, area->Max.y, 1.0f);
    }
}

TEST(TopPanelViewMenu, FourWorkspacesFillAGridRowByRow) {
    const auto boxes = colour_areas({0, 2, 5, 7});
    for (const auto& box : boxes) ASSERT_TRUE(box.has_value());
    const ImRect& top_left = *boxes[0];
    const ImRect& top_right = *boxes[1];
    const ImRect& bottom_left = *boxes[2];
    const ImRect& bottom_right = *boxes[3];
    EXPECT_TRUE(left_of(top_left, top_right));
    EXPECT_TRUE(left_of(bottom_left, bottom_right));
    EXPECT_TRUE(above(top_left, bottom_left));
    EXPECT_TRUE(above(top_right, bottom_right));
}

}  // namespace
}  // namespace narvo
