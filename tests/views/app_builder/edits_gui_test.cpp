// The inspector's fields, headless: a drag is one undo step however many
// frames it changes the value, a value shown within its range is not written
// back, and a typed "inf" or "nan" keeps the stored number.

#include "views/app_builder/edits.hpp"

#include "support/headless_gui.hpp"

namespace narvo {
namespace {

class GuiEditsField : public HeadlessGuiBase {
protected:
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("fields", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        if (state.undo_gesture_item && *state.undo_gesture_item != ImGui::GetActiveID()) state.undo_gesture_item.reset();
        GuiEdits edits(state);
        ImGui::SetNextItemWidth(200);
        edits.number("##free", free_number, 1.0F, 0.0, 0.0);
        ImGui::SetNextItemWidth(200);
        edits.number("##ranged", ranged, 1.0F, 80.0F, 600.0F);
        ImGui::End();
    }
    ImVec2 field(int row) const {
        const ImGuiStyle& style = ImGui::GetStyle();
        return ImVec2(style.WindowPadding.x + 100, style.WindowPadding.y + ImGui::GetFrameHeight() / 2 +
                                                       static_cast<float>(row) * (ImGui::GetFrameHeight() + style.ItemSpacing.y));
    }
    void double_click(ImVec2 at) {
        frame(at, false);
        frame(at, true);
        frame(at, false);
        frame(at, true);
        frame(at, false);
        frame(at, false);
    }

    GuiAppWorkspaceState state;
    double free_number = 5.0;
    float ranged = 1200.0F;
};

TEST_F(GuiEditsField, ADragIsOneUndoStepAndLookingWritesNothing) {
    frame({-100, -100}, false);
    EXPECT_EQ(ranged, 1200.0F) << "shown as 600, stored as it was";
    drag(field(0), ImVec2(field(0).x + 80, field(0).y));
    EXPECT_GT(free_number, 5.0);
    EXPECT_EQ(state.undo_stack.size(), 1u);
    for (int i = 0; i < 20; ++i) frame({-100, -100}, false);  // not a double click
    drag(field(0), ImVec2(field(0).x + 40, field(0).y));
    EXPECT_EQ(state.undo_stack.size(), 2u) << "a second drag is a second step";
}

TEST_F(GuiEditsField, NonFiniteTextKeepsTheNumber) {
    const std::pair<const char*, double> cases[] = {{"inf", 5.0}, {"nan", 5.0}, {"1e999", 1e99}};
    for (const auto& [text, kept] : cases) {
        free_number = 5.0;
        double_click(field(0));
        type(text);
        frame({-100, -100}, false);
        click(ImVec2(390, 190));
        EXPECT_EQ(free_number, kept) << text << ": the last finite value typed stays";
    }
}

}  // namespace
}  // namespace narvo
