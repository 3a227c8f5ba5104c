// The running app's body, headless: the demo app drawn as the runner window
// draws it (908 x 404), read back from the draw lists: the buttons' labels,
// the gauge's caption against its arc, the result table's outer grid lines.

#include "views/app_builder/runtime_view.hpp"

#include <algorithm>
#include <cstring>

#include "support/drawn_text.hpp"
#include "support/headless_gui.hpp"
#include "views/app_builder/widget_geometry.hpp"

namespace narvo {
namespace {

class RuntimeViewGui : public HeadlessGuiBase {
protected:
    void SetUp() override {
        HeadlessGuiBase::SetUp();
        ImGui::GetIO().DisplaySize = ImVec2(908, 404);
        state = GuiAppWorkspaceState::make_default();
        state.is_preview = true;
        frame({-100, -100}, false);
        frame({-100, -100}, false);
    }
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("runner", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar();
        show_app_package_body(state);
        ImGui::End();
    }
    static std::vector<const ImDrawList*> lists() {
        std::vector<const ImDrawList*> out;
        for (const ImGuiWindow* window : GImGui->Windows)
            if (window->Active) out.push_back(window->DrawList);
        return out;
    }
    static const ImGuiWindow* window_named(const char* part) {
        for (const ImGuiWindow* window : GImGui->Windows)
            if (window->Active && std::strstr(window->Name, part) != nullptr) return window;
        return nullptr;
    }
    static test::DrawnLine line_with(std::string_view text) {
        for (test::DrawnLine& line : test::drawn_glyph_lines(lists()))
            if (line.text.find(text) != std::string::npos) return line;
        ADD_FAILURE() << "no drawn line holds " << text;
        return {};
    }
    // The screen rectangle of the demo widget drawn `index`-th (its child area).
    static ImRect widget_area(int index, std::uint64_t id) {
        const std::string name = "##gui_widget_" + std::to_string(index) + "_" + std::to_string(id);
        const ImGuiWindow* window = window_named(name.c_str());
        EXPECT_NE(window, nullptr) << name;
        return window == nullptr ? ImRect() : window->Rect();
    }
    GuiAppWorkspaceState state;
};

// At 160 x 48 the scaled size would be 11.2, smaller than the window's own
// text, though the label fits at that: it is drawn at the window's size, inside the button.
TEST_F(RuntimeViewGui, ButtonLabelsAreDrawnAtTheWindowsTextSizeWhereTheyFit) {
    const float body = ImGui::GetFontSize();
    for (const auto& [index, label] : {std::pair{0, "StartMeasurement"}, std::pair{1, "StopMeasurement"}}) {
        const ImRect button = widget_area(index, static_cast<std::uint64_t>(index) + 1);
        const test::DrawnLine line = line_with(label);
        EXPECT_NEAR(line.size, body, 0.5F) << label;
        const auto inside = [&](float x) { return x >= button.Min.x && x < button.Max.x; };
        EXPECT_EQ(std::ranges::count_if(line.lefts, inside), static_cast<long>(std::strlen(label))) << "every letter inside the button";
        EXPECT_GE(line.top, button.Min.y);
        EXPECT_LE(line.top + line.size, button.Max.y);
    }
}

// The caption sits above the track's outer edge; the specified 14 above the
// centre line at the nominal size would put a caption of 23 points across it.
TEST_F(RuntimeViewGui, GaugeCaptionClearsTheArc) {
    const ImRect gauge = widget_area(3, 4);
    const GuiWidgetScales scales = gui_widget_scales(gauge.GetWidth(), gauge.GetHeight(), state.widgets[3].style);
    const float centre_y = gauge.Max.y - 4.0F * scales.automatic;
    const float radius = gui_gauge_radius(gauge.GetWidth(), gauge.GetHeight(), scales.visual);
    const float track_top = centre_y - radius - 1.25F * scales.visual;
    const test::DrawnLine caption = line_with("EngineSpeed(RPM)");
    EXPECT_NEAR(caption.size, gui_scaled_size(11.0F, scales.font, 8.0F, 42.0F), 0.5F);
    EXPECT_LE(caption.top + caption.size, track_top) << "the caption's bottom reaches into the arc";
    EXPECT_GE(caption.top, gauge.Min.y) << "the caption stays inside the widget";
}

// The grid's last column and row lines lie inside the table's area, so its
// right and bottom border are drawn like its left and top.
TEST_F(RuntimeViewGui, TableGridKeepsItsOuterLinesInside) {
    const ImGuiWindow* table = window_named("##table_");
    ASSERT_NE(table, nullptr);
    const ImU32 border = IM_COL32(130, 145, 160, 255);
    ImVec2 low(1e9F, 1e9F), high(-1e9F, -1e9F);
    for (const ImDrawVert& vertex : table->DrawList->VtxBuffer) {
        if (vertex.col != border) continue;
        low = ImVec2(std::min(low.x, vertex.pos.x), std::min(low.y, vertex.pos.y));
        high = ImVec2(std::max(high.x, vertex.pos.x), std::max(high.y, vertex.pos.y));
    }
    // The outermost lines' centres: a line 1 wide is drawn as a quad 3 wide
    // with its smoothing fringe.
    low = ImVec2(low.x + 1.5F, low.y + 1.5F);
    high = ImVec2(high.x - 1.5F, high.y - 1.5F);
    const ImRect clip = table->ClipRect;
    EXPECT_GE(low.x, clip.Min.x);
    EXPECT_GE(low.y, clip.Min.y);
    EXPECT_LT(high.x, clip.Max.x) << "the right border lies outside the table and is cut off";
    EXPECT_GE(high.x, clip.Max.x - 1.0F);
    EXPECT_LT(high.y, clip.Max.y) << "the bottom border lies outside the table and is cut off";
    EXPECT_GE(high.y, clip.Max.y - 1.0F);
}

}  // namespace
}  // namespace narvo
