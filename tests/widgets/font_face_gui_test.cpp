/*
 * Draws a dimmed text and ImGui's disabled text in one headless window and sorts the vertex
 * colours of each into its own set. The test runs frames with idle() first, since the sets are
 * filled while drawing. It then compares both with a blend worked out from the style.
 */
#include "widgets/font_face.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/headless_gui.hpp"

namespace narvo {
namespace {

// A dimmed label and the toolkit's own disabled text, drawn in one window.
class DimmedLook : public HeadlessGuiBase {
protected:
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("dimmed", nullptr, ImGuiWindowFlags_NoDecoration);
        ImDrawList* list = ImGui::GetWindowDrawList();
        const int before_dimmed = list->VtxBuffer.Size;
        dimmed_text("dimmed hint");
        dimmed_vertices = colours_since(list, before_dimmed);
        const int before_disabled = list->VtxBuffer.Size;
        ImGui::TextDisabled("disabled text");
        disabled_vertices = colours_since(list, before_disabled);
        ImGui::End();
    }
    // Collects from `first` to the end of the buffer, so it has to run before anything else is
    // drawn into the same list.
    static std::set<ImU32> colours_since(const ImDrawList* list, int first) {
        std::set<ImU32> colours;
        for (int i = first; i < list->VtxBuffer.Size; ++i) colours.insert(list->VtxBuffer[i].col);
        return colours;
    }
    std::set<ImU32> dimmed_vertices;
    std::set<ImU32> disabled_vertices;
};

TEST_F(DimmedLook, DimmedAndDisabledTextShareTheHalfwayBlendOfTextAndBackground) {
    idle();
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec4 text = style.Colors[ImGuiCol_Text];
    const ImVec4 background = style.Colors[ImGuiCol_WindowBg];
    const ImU32 halfway = ImGui::ColorConvertFloat4ToU32(
        ImVec4((text.x + background.x) / 2, (text.y + background.y) / 2, (text.z + background.z) / 2, 1.0F));
    EXPECT_EQ(dimmed_text_colour(), halfway);
    // A set of exactly one colour also fails when the text drew no vertices.
    EXPECT_EQ(dimmed_vertices, std::set<ImU32>{halfway});
    EXPECT_EQ(disabled_vertices, std::set<ImU32>{halfway});
}

}  // namespace
}  // namespace narvo
