// The inspector's fields, headless: a drag is one undo step however many
// frames it changes the value, a value shown within its range is not written
// back, a typed "inf" or "nan" keeps the stored number, and the id and data
// fields show and take hexadecimal digits.

#include "views/app_builder/edits.hpp"

#include "support/drawn_text.hpp"
#include "support/headless_gui.hpp"

namespace narvo {
namespace {

// Draws four fields, one per row: 0 is free_number, 1 is ranged, 2 is id and 3 is byte. The tests
// point at a row through field(row), then read these members and the undo stack.
class GuiEditsField : public HeadlessGuiBase {
protected:
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("fields", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // Drops the recorded gesture once its field is no longer the active item, so that a later
        // drag on the same field can count as a new undo step.
        if (state.undo_gesture_item && *state.undo_gesture_item != ImGui::GetActiveID()) state.undo_gesture_item.reset();
        GuiEdits edits(state);
        ImGui::SetNextItemWidth(200);
        // Equal bounds of 0 mean no limit here: 1e99 is accepted.
        edits.number("##free", free_number, 1.0F, 0.0, 0.0);
        ImGui::SetNextItemWidth(200);
        edits.number("##ranged", ranged, 1.0F, 80.0F, 600.0F);
        ImGui::SetNextItemWidth(200);
        edits.hex("##id", id, 3);
        ImGui::SetNextItemWidth(200);
        edits.hex("##byte", byte, 2, 0xFF);
        ImGui::End();
    }
    // Centre of a field: 100 is half the item width of 200, and each row lies one frame height
    // plus the item spacing below the last. It holds only while draw() puts the fields first, in
    // this order, with nothing between them.
    ImVec2 field(int row) const {
        const ImGuiStyle& style = ImGui::GetStyle();
        return ImVec2(style.WindowPadding.x + 100, style.WindowPadding.y + ImGui::GetFrameHeight() / 2 +
                                                       static_cast<float>(row) * (ImGui::GetFrameHeight() + style.ItemSpacing.y));
    }

    GuiAppWorkspaceState state;
    double free_number = 5.0;
    // Starts above the field's limit of 600, so that writing back the shown value would change it.
    float ranged = 1200.0F;
    std::uint32_t id = 0x1A0;
    std::uint32_t byte = 0x0F;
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
    // Text is taken in as it is typed: "1e99" is still finite and gets stored, then the third 9
    // overflows a double and is refused, leaving 1e99. "inf" and "nan" never form a finite number,
    // so 5.0 stays.
    const std::pair<const char*, double> cases[] = {{"inf", 5.0}, {"nan", 5.0}, {"1e999", 1e99}};
    for (const auto& [text, kept] : cases) {
        free_number = 5.0;
        double_click(field(0));
        type(text);
        frame({-100, -100}, false);
        // An empty corner of the 400 x 200 window, right of the fields, so the click takes the
        // focus away from the field.
        click(ImVec2(390, 190));
        EXPECT_EQ(free_number, kept) << text << ": the last finite value typed stays";
    }
}

TEST_F(GuiEditsField, HexadecimalFieldsShowAndTakeHexadecimalDigits) {
    frame({-100, -100}, false);
    const std::vector<std::string> lines = test::drawn_lines({ImGui::GetDrawData()->CmdLists[0]});
    EXPECT_NE(std::find(lines.begin(), lines.end(), "1A0"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "0F"), lines.end()) << "a byte shows at least two digits";

    struct Case {
        int row;
        const char* typed;
        std::uint32_t expected;
        const char* why;
    };
    const Case cases[] = {
        {2, "7ff", 0x7FF, "lower-case digits"},
        {2, "DeadBeef", 0xDEADBEEF, "the whole 32 bits, either case"},
        {2, "123456789", 0x12345678, "a ninth digit does not fit"},
        {2, "0x5", 0x5, "the x is not a digit"},
        {2, "zz", 0x1A0, "nothing but junk keeps the value"},
        {3, "c3", 0xC3, "a byte"},
        {3, "1ff", 0xFF, "a byte stops at FF"},
    };
    for (const Case& c : cases) {
        id = 0x1A0;
        byte = 0x0F;
        state.undo_stack.clear();
        double_click(field(c.row));
        type(c.typed);
        frame({-100, -100}, false);
        click(ImVec2(390, 190));
        EXPECT_EQ(c.row == 2 ? id : byte, c.expected) << c.typed << ": " << c.why;
        // At most one rather than exactly one, because "zz" leaves the value alone and need not
        // add a step.
        EXPECT_LE(state.undo_stack.size(), 1u) << c.typed << ": one typing gesture, one undo step";
    }

    // Ctrl+click also opens the field for typing.
    id = 0x1A0;
    ImGui::GetIO().KeyCtrl = true;
    click(field(2));
    // Ctrl is released before typing because ImGui text fields ignore characters while it is held.
    ImGui::GetIO().KeyCtrl = false;
    type("abc");
    click(ImVec2(390, 190));
    EXPECT_EQ(id, 0xABCu);
}

TEST_F(GuiEditsField, DraggingAHexadecimalFieldStepsFromItsValue) {
    for (int i = 0; i < 20; ++i) frame({-100, -100}, false);
    drag(field(2), ImVec2(field(2).x + 40, field(2).y));
    EXPECT_GT(id, 0x1A0u);
    // 0x1A0 is 416, so the result must lie in 417..435; "1A0" read as decimal would restart from
    // 1.
    EXPECT_LT(id, 0x1A0u + 20) << "the shown digits are not read back as decimal";
    for (int i = 0; i < 20; ++i) frame({-100, -100}, false);
    // The byte starts at 15 and the pointer goes 150 to the left, far enough to pass 0; an
    // unsigned value that wrapped would end up large instead.
    drag(field(3), ImVec2(field(3).x - 150, field(3).y));
    EXPECT_EQ(byte, 0u) << "a byte stops at 0";
}

}  // namespace
}  // namespace narvo
