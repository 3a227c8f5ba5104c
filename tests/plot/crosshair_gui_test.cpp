// The hover crosshair's colour is premultiplied: where the renderer offers a
// premultiplied blend, the lines are drawn between its command and a reset
// of the render state, their soft edges fading in colour and alpha together.

#include "plot/draw_gui.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include "support/headless_imgui.hpp"

namespace narvo::plot {
namespace {

void test_blend(const ImDrawList*, const ImDrawCmd*) {}

class HoverCrosshair : public ::testing::Test {
protected:
    void SetUp() override {
        start_headless_imgui(ImVec2(400, 300), false);
        ImGui::NewFrame();
    }
    void TearDown() override {
        set_premultiplied_blend_command(nullptr);
        ImGui::EndFrame();
        ImGui::DestroyContext();
    }
    // The crosshair of the dark background through (100, 50) in a frame, on a list of its own.
    static ImDrawList* crosshair(ImDrawList& list) {
        list._ResetForNewFrame();
        list.PushClipRectFullScreen();
        list.PushTextureID(ImGui::GetIO().Fonts->TexID);
        draw_crosshair(&list, Rect{20, 10, 300, 200}, ImVec2(100, 50), IM_COL32(234, 234, 234, 210));
        return &list;
    }
};

TEST_F(HoverCrosshair, IsDrawnInThePremultipliedBlendWithItsEdgesFadingInColour) {
    set_premultiplied_blend_command(&test_blend);
    ImDrawList list(ImGui::GetDrawListSharedData());
    crosshair(list);
    int blend_at = -1;
    int reset_at = -1;
    for (int i = 0; i < list.CmdBuffer.Size; ++i) {
        if (list.CmdBuffer[i].UserCallback == &test_blend) blend_at = i;
        if (list.CmdBuffer[i].UserCallback == ImDrawCallback_ResetRenderState) reset_at = i;
    }
    ASSERT_GE(blend_at, 0) << "the premultiplied blend starts before the lines";
    ASSERT_GT(reset_at, blend_at) << "and ends after them";
    int lines = 0;
    for (int i = blend_at + 1; i < reset_at; ++i) lines += static_cast<int>(list.CmdBuffer[i].ElemCount);
    EXPECT_GT(lines, 0) << "the lines lie between the two";
    int solid = 0;
    int clear = 0;
    for (const ImDrawVert& v : list.VtxBuffer) {
        if (v.col == IM_COL32(234, 234, 234, 210)) ++solid;
        if (v.col == IM_COL32(0, 0, 0, 0)) ++clear;
        EXPECT_TRUE(v.col == IM_COL32(234, 234, 234, 210) || v.col == IM_COL32(0, 0, 0, 0)) << std::hex << v.col;
    }
    EXPECT_GT(solid, 0);
    EXPECT_GT(clear, 0) << "an edge of no alpha adds no colour";
}

// Without the renderer's blend (headless) the lines are drawn as before, in
// the colour as a straight one, with no command around them.
TEST_F(HoverCrosshair, WithoutABlendCommandIsDrawnAsAStraightColour) {
    ImDrawList list(ImGui::GetDrawListSharedData());
    crosshair(list);
    for (const ImDrawCmd& cmd : list.CmdBuffer) EXPECT_EQ(cmd.UserCallback, nullptr);
    int solid = 0;
    for (const ImDrawVert& v : list.VtxBuffer) solid += v.col == IM_COL32(234, 234, 234, 210);
    EXPECT_GT(solid, 0);
}

}  // namespace
}  // namespace narvo::plot
