// The item factory: free ids, unique names, default places and kinds, the
// selection it leaves, and one undo step per item.

#include "app_builder/factory.hpp"

#include <gtest/gtest.h>

#include "support/gui_app_items.hpp"

#include <limits>

namespace narvo {
namespace {

GuiAppWorkspaceState empty_document() {
    GuiAppWorkspaceState state;
    state.next_id = 1;
    return state;
}

TEST(GuiItemFactory, IdsComeFromTheCounterAndNeverCollide) {
    GuiAppWorkspaceState state = empty_document();
    state.next_id = 0;
    create_gui_item(state, GuiPaletteKind::Button);
    EXPECT_EQ(state.widgets.back().id, 1u);
    EXPECT_EQ(state.next_id, 2u);

    // A loaded document whose counter lies below the ids in use.
    state.next_id = 2;
    state.blocks.push_back(test::make_block(2));
    state.widgets.push_back(test::make_widget(3));
    create_gui_item(state, GuiPaletteKind::Timer);
    EXPECT_EQ(state.blocks.back().id, 4u);
    EXPECT_EQ(state.next_id, 5u);

    state.next_id = std::numeric_limits<std::uint64_t>::max();
    create_gui_item(state, GuiPaletteKind::Label);
    EXPECT_EQ(state.widgets.back().id, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(state.next_id, std::numeric_limits<std::uint64_t>::max());
    // No id left: nothing is added, no undo step, and the log says why.
    const std::size_t widgets = state.widgets.size();
    const std::size_t undo = state.undo_stack.size();
    create_gui_item(state, GuiPaletteKind::Label);
    EXPECT_EQ(state.widgets.size(), widgets);
    EXPECT_EQ(state.undo_stack.size(), undo);
    ASSERT_FALSE(state.event_log.empty());
    EXPECT_EQ(state.event_log.back().message, "No free identifier is left for a new widget or block.");
}

TEST(GuiItemFactory, NamesAreUniqueWithinTheirList) {
    GuiAppWorkspaceState state = empty_document();
    create_gui_item(state, GuiPaletteKind::Gauge);
    create_gui_item(state, GuiPaletteKind::Gauge);
    EXPECT_EQ(state.widgets[0].name, "Gauge_1");
    EXPECT_EQ(state.widgets[1].name, "Gauge_2");
    state.widgets[0].name = "Dial";
    create_gui_item(state, GuiPaletteKind::Gauge);
    EXPECT_EQ(state.widgets[2].name, "Gauge_1");
    state.blocks.push_back(test::make_block(90, "Status_1"));
    create_gui_item(state, GuiPaletteKind::StatusLight);
    EXPECT_EQ(state.widgets[3].name, "Status_1") << "block names do not count for widgets";
    EXPECT_EQ(unique_gui_name("Gauge", {"gauge_1"}), "Gauge_1");
    create_gui_item(state, GuiPaletteKind::OnFrameReceived);
    EXPECT_EQ(state.blocks.back().name, "Frame Received_1");
    create_gui_item(state, GuiPaletteKind::Variable);
    const auto& variable = std::get<GuiVariableBlock>(state.blocks.back().kind);
    EXPECT_EQ(state.blocks.back().name, "Variable_1");
    EXPECT_EQ(variable.output, "var_1");
}

TEST(GuiItemFactory, WidgetPlacesFollowTheVisibleCanvas) {
    struct Case {
        float w, h;
        GuiVec2 first, second;
    };
    const Case cases[] = {
        {400, 400, {16, 16}, {164, 16}},  // room for a second column
        {200, 400, {16, 16}, {16, 70}},   // one column, a second row
        {200, 100, {16, 16}, {24, 72}},   // one slot: the fallback under it
        {100, 400, {24, 48}, {24, 104}},  // too narrow for the first slot
    };
    for (const Case& c : cases) {
        GuiAppWorkspaceState state = empty_document();
        state.widget_canvas_view = GuiArea{0, 0, c.w, c.h};
        create_gui_item(state, GuiPaletteKind::Button);
        create_gui_item(state, GuiPaletteKind::Button);
        EXPECT_EQ(state.widgets[0].position, c.first) << c.w << " x " << c.h;
        EXPECT_EQ(state.widgets[1].position, c.second) << c.w << " x " << c.h;
    }
    GuiAppWorkspaceState undrawn = empty_document();
    create_gui_item(undrawn, GuiPaletteKind::Button);
    create_gui_item(undrawn, GuiPaletteKind::Button);
    EXPECT_EQ(undrawn.widgets[0].position, (GuiVec2{24, 48}));
    EXPECT_EQ(undrawn.widgets[1].position, (GuiVec2{24, 104}));
    create_gui_item(undrawn, GuiPaletteKind::ResultTable, GuiVec2{300, 5});
    EXPECT_EQ(undrawn.widgets[2].position, (GuiVec2{300, 5}));
    EXPECT_EQ(undrawn.widgets[2].size, (GuiVec2{480, 300}));
}

// Items larger than the slot box are stepped around whole; blocks take the
// free slots of the logic canvas as widgets do those of theirs.
TEST(GuiItemFactory, NewItemsOverlapNoItem) {
    GuiAppWorkspaceState state = empty_document();
    state.widget_canvas_view = GuiArea{0, 0, 1000, 800};
    create_gui_item(state, GuiPaletteKind::ResultTable);
    create_gui_item(state, GuiPaletteKind::Button);
    EXPECT_EQ(state.widgets[0].position, (GuiVec2{16, 16}));
    EXPECT_EQ(state.widgets[1].position, (GuiVec2{608, 16})) << "right of the 480-wide table and 8 units clear of it";
    GuiAppWorkspaceState narrow = empty_document();
    narrow.widget_canvas_view = GuiArea{0, 0, 400, 300};
    create_gui_item(narrow, GuiPaletteKind::ResultTable);
    create_gui_item(narrow, GuiPaletteKind::Button);
    EXPECT_EQ(narrow.widgets[1].position, (GuiVec2{24, 332})) << "no free slot: below the table's bottom edge";

    GuiAppWorkspaceState logic = empty_document();
    logic.logic_canvas_view = GuiArea{0, 0, 400, 400};
    for (int i = 0; i < 3; ++i) create_gui_item(logic, GuiPaletteKind::End);
    logic.blocks[1].position = {200, 30};  // moved by the user
    create_gui_item(logic, GuiPaletteKind::Timer);
    create_gui_item(logic, GuiPaletteKind::Timer);
    const std::vector<GuiVec2> places = {{16, 16}, {200, 30}, {16, 70}, {16, 124}, {164, 124}};
    for (std::size_t i = 0; i < places.size(); ++i) EXPECT_EQ(logic.blocks[i].position, places[i]) << i;
    GuiAppWorkspaceState undrawn = empty_document();
    for (int i = 0; i < 2; ++i) create_gui_item(undrawn, GuiPaletteKind::End);
    EXPECT_EQ(undrawn.blocks[1].position, (GuiVec2{24, 104})) << "the canvas never drawn: below the lowest block";
}

TEST(GuiItemFactory, BlocksTakeTheirDefaults) {
    GuiAppWorkspaceState state = empty_document();
    for (int i = 0; i < 3; ++i) create_gui_item(state, GuiPaletteKind::End);
    create_gui_item(state, GuiPaletteKind::OnFrameReceived);
    EXPECT_EQ(std::get<GuiOnFrameReceived>(state.blocks[3].kind), (GuiOnFrameReceived{1, 0x100}));
    EXPECT_EQ(state.selected_block, state.blocks[3].id);
    EXPECT_FALSE(state.selected_widget);

    // A Condition watches the selected widget, else the first widget with a value.
    GuiAppWorkspaceState plain = empty_document();
    create_gui_item(plain, GuiPaletteKind::Button);
    create_gui_item(plain, GuiPaletteKind::Label);
    plain.selected_widget.reset();
    create_gui_item(plain, GuiPaletteKind::Condition);
    const auto& condition = std::get<GuiConditionBlock>(plain.blocks.back().kind).condition;
    EXPECT_FALSE(condition.widget_id);
    EXPECT_FALSE(condition.left);
    EXPECT_EQ(condition.right, GuiValueSource{0.0});

    // A SetWidgetStatus aims at a StatusLight when there is one.
    GuiAppWorkspaceState lights = empty_document();
    create_gui_item(lights, GuiPaletteKind::Gauge);
    create_gui_item(lights, GuiPaletteKind::StatusLight);
    lights.selected_widget = lights.widgets[0].id;
    create_gui_item(lights, GuiPaletteKind::SetWidgetStatus);
    EXPECT_EQ(std::get<GuiSetWidgetStatus>(lights.blocks.back().kind).widget_id, lights.widgets[1].id);

    // A multiple block selection and the selected link stay.
    state.selected_blocks = {1, 2};
    state.selected_connection = GuiConnectionEnds{1, 2};
    create_gui_item(state, GuiPaletteKind::Timer);
    EXPECT_EQ(state.selected_blocks, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(state.selected_connection);
}

// A new Click block listens to the button just added, not to the demo's
// first button: the selected button or toggle, else the one added last.
TEST(GuiItemFactory, AClickBlockListensToTheButtonJustAdded) {
    GuiAppWorkspaceState demo = GuiAppWorkspaceState::make_default();
    ASSERT_TRUE(std::holds_alternative<GuiButton>(demo.widgets.front().kind));
    create_gui_item(demo, GuiPaletteKind::Button);
    const std::uint64_t added = demo.widgets.back().id;
    create_gui_item(demo, GuiPaletteKind::OnWidgetClick);  // the new button is selected
    EXPECT_EQ(std::get<GuiOnWidgetClick>(demo.blocks.back().kind).widget_id, added);
    create_gui_item(demo, GuiPaletteKind::OnWidgetClick);  // now a block is selected, no widget
    EXPECT_EQ(std::get<GuiOnWidgetClick>(demo.blocks.back().kind).widget_id, added);
    create_gui_item(demo, GuiPaletteKind::Label);          // a label cannot be clicked
    create_gui_item(demo, GuiPaletteKind::OnWidgetClick);
    EXPECT_EQ(std::get<GuiOnWidgetClick>(demo.blocks.back().kind).widget_id, added);
    demo.selected_widget = demo.widgets.front().id;      // a button the user picked
    create_gui_item(demo, GuiPaletteKind::OnWidgetClick);
    EXPECT_EQ(std::get<GuiOnWidgetClick>(demo.blocks.back().kind).widget_id, demo.widgets.front().id);
    create_gui_item(demo, GuiPaletteKind::Toggle);
    create_gui_item(demo, GuiPaletteKind::OnWidgetClick);
    EXPECT_EQ(std::get<GuiOnWidgetClick>(demo.blocks.back().kind).widget_id, demo.widgets.back().id);
}

TEST(GuiItemFactory, EachItemIsOneUndoStep) {
    GuiAppWorkspaceState state = empty_document();
    create_gui_item(state, GuiPaletteKind::Button);
    create_gui_item(state, GuiPaletteKind::Timer);
    ASSERT_EQ(state.undo_stack.size(), 2u);
    state.undo();
    EXPECT_TRUE(state.blocks.empty());
    EXPECT_EQ(state.widgets.size(), 1u);
    state.undo();
    EXPECT_TRUE(state.widgets.empty());
    // Undo does not give ids back.
    create_gui_item(state, GuiPaletteKind::Button);
    EXPECT_EQ(state.widgets.back().id, 3u);
}

}  // namespace
}  // namespace narvo
