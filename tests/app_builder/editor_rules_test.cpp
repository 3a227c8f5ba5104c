// The editor's rules as plain functions: selection, Delete, link making and
// finding, layout arithmetic, hit tests, undo.

#include "app_builder/deletion.hpp"
#include "app_builder/editor_layout.hpp"
#include "app_builder/hit_test.hpp"
#include "app_builder/links.hpp"
#include "app_builder/selection.hpp"

#include <gtest/gtest.h>

#include "support/gui_app_items.hpp"

namespace narvo {
namespace {

// Builds small editor states in memory and checks what the editing functions leave in them,
// without drawing anything. The selection, delete, link and undo tests work on one shared state
// object: they set selection fields or a pending link, call one function, then read the lists, the
// selection and the undo stack. The layout and hit tests pass plain numbers and compare exact
// results, so a changed margin or limit shows up as a failed figure. The block helper defaults to
// an End block at the origin, which leaves each test to name only what matters to it.
GuiBlock block(std::uint64_t id, GuiBlockKind kind = GuiEndBlock{}, GuiVec2 position = {0, 0}) {
    return test::make_block(id, "B", std::move(kind), position);
}

// Widgets take ids 1 to 3 and blocks 4 to 7, linked 4 to 5 to 6 to 7. The two id ranges do not
// overlap, so an id in a selection tells which list it came from.
GuiAppWorkspaceState three_widgets_and_chain() {
    GuiAppWorkspaceState state;
    for (const std::uint64_t id : {1U, 2U, 3U}) state.widgets.push_back(test::make_widget(id));
    for (const std::uint64_t id : {4U, 5U, 6U, 7U}) state.blocks.push_back(block(id));
    state.connections = {{4, 5, GuiBranch::Always}, {5, 6, GuiBranch::Always}, {6, 7, GuiBranch::Always}};
    return state;
}

TEST(GuiEditorSelection, AdditiveClicksSortAndToggle) {
    GuiAppWorkspaceState state = three_widgets_and_chain();
    click_gui_widget(state, 3, false);
    // The single selection 3 joins the added 1 in the list, sorted by id and not by click order,
    // and the single field is emptied. One selected widget lives in selected_widget, several in
    // selected_widgets.
    click_gui_widget(state, 1, true);
    EXPECT_EQ(state.selected_widgets, (std::vector<std::uint64_t>{1, 3}));
    EXPECT_FALSE(state.selected_widget);
    // Toggling 3 off leaves one id, which moves back to the single field and empties the list.
    click_gui_widget(state, 3, true);
    EXPECT_EQ(state.selected_widget, 1u);
    EXPECT_TRUE(state.selected_widgets.empty());
    state.selected_connection = GuiConnectionEnds{4, 5};
    click_gui_block(state, 5, false);
    EXPECT_FALSE(state.selected_widget) << "a block click clears the widget selection";
    EXPECT_FALSE(state.selected_connection);
    // Even an empty widget selection clears the block that the click above selected.
    set_gui_widget_selection(state, {});
    EXPECT_FALSE(state.selected_block);

    // The inspector: multiple over link, link over single items, widget over block.
    state.selected_widgets = {1, 2};
    state.selected_connection = GuiConnectionEnds{4, 5};
    state.selected_block = 4;
    normalize_gui_inspector_selection(state);
    EXPECT_FALSE(state.selected_connection);
    EXPECT_FALSE(state.selected_block);
    state.selected_widgets.clear();
    state.selected_widget = 1;
    state.selected_connection = GuiConnectionEnds{4, 5};
    normalize_gui_inspector_selection(state);
    EXPECT_FALSE(state.selected_widget);
    EXPECT_TRUE(state.selected_connection);
}

TEST(GuiEditorDelete, FirstApplicableCaseOnly) {
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers and the table
        // needs no std::function.
        void (*select)(GuiAppWorkspaceState&);
        std::size_t widgets, blocks, links;
        std::optional<std::uint64_t> widget_after, block_after;
    };
    const Case cases[] = {
        {"widgets over blocks", [](GuiAppWorkspaceState& s) { s.selected_widgets = {1, 2}, s.selected_blocks = {5, 6}; }, 1, 4, 3,
         std::nullopt, std::nullopt},
        {"blocks with their links", [](GuiAppWorkspaceState& s) { s.selected_blocks = {5, 6}, s.pending_link_from = 5; }, 3, 2, 0,
         std::nullopt, std::nullopt},
        {"one widget, the first stays selected", [](GuiAppWorkspaceState& s) { s.selected_widget = 2; }, 2, 4, 3, 1, std::nullopt},
        {"one block with its links", [](GuiAppWorkspaceState& s) { s.selected_block = 5; }, 3, 3, 1, std::nullopt, 4},
        {"a link by its ends", [](GuiAppWorkspaceState& s) {
             // A second link between 5 and 6 on another branch. The selection stores only the two
             // ends, so both links go and four become two.
             s.connections.push_back({5, 6, GuiBranch::True});
             s.selected_connection = GuiConnectionEnds{5, 6};
         }, 3, 4, 2, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // A new state for each case, since deletion and undo both change it.
        GuiAppWorkspaceState state = three_widgets_and_chain();
        c.select(state);
        EXPECT_TRUE(delete_gui_selection(state)) << c.name;
        EXPECT_EQ(state.widgets.size(), c.widgets) << c.name;
        EXPECT_EQ(state.blocks.size(), c.blocks) << c.name;
        EXPECT_EQ(state.connections.size(), c.links) << c.name;
        EXPECT_EQ(state.selected_widget, c.widget_after) << c.name;
        // Deleting block 5 alone selects block 4, the first one left, and of the three links only
        // 6 to 7 survives. Deleting several blocks selects none.
        EXPECT_EQ(state.selected_block, c.block_after) << c.name;
        EXPECT_TRUE(state.selected_widgets.empty() && state.selected_blocks.empty() && !state.selected_connection) << c.name;
        EXPECT_FALSE(state.pending_link_from) << c.name;
        // One snapshot for the whole deletion, however many items it removes, so a single undo
        // brings them all back.
        EXPECT_EQ(state.undo_stack.size(), 1u) << c.name;
        state.undo();
        EXPECT_EQ(state.widgets.size(), 3u) << c.name;
        EXPECT_EQ(state.blocks.size(), 4u) << c.name;
    }
    GuiAppWorkspaceState nothing = three_widgets_and_chain();
    // With nothing selected the call must report false and push no snapshot, or Delete would add
    // undo steps that change nothing.
    EXPECT_FALSE(delete_gui_selection(nothing));
    EXPECT_TRUE(nothing.undo_stack.empty());
    GuiAppWorkspaceState last;
    last.widgets.push_back(test::make_widget(9));
    last.selected_widget = 9;
    // Deleting the only widget leaves no first widget to select, so the selection ends empty.
    delete_gui_selection(last);
    EXPECT_FALSE(last.selected_widget);
}

TEST(GuiEditorLinks, BranchChoiceAndRefusals) {
    GuiAppWorkspaceState state;
    state.blocks = {block(1, GuiConditionBlock{}), block(2), block(3), block(4), block(5)};
    // The pending source is set again for every attempt because finishing a link clears it, even
    // when the link is refused.
    const auto link_from_1_to = [&](std::uint64_t to) {
        state.pending_link_from = 1;
        return finish_gui_link(state, to);
    };
    EXPECT_TRUE(link_from_1_to(2));
    EXPECT_TRUE(link_from_1_to(3));
    EXPECT_TRUE(link_from_1_to(4));
    // A Condition source hands out True first, then False, then Always once both are taken.
    EXPECT_EQ(state.connections[0].branch, GuiBranch::True);
    EXPECT_EQ(state.connections[1].branch, GuiBranch::False);
    EXPECT_EQ(state.connections[2].branch, GuiBranch::Always);
    // Removes the 1 to 2 link, the one holding True. False is still in use, so the next link takes
    // True again.
    state.connections.erase(state.connections.begin());
    EXPECT_TRUE(link_from_1_to(5));
    EXPECT_EQ(state.connections.back().branch, GuiBranch::True) << "a deleted True link is given again";
    EXPECT_FALSE(link_from_1_to(1)) << "no link to itself";
    EXPECT_FALSE(link_from_1_to(3)) << "no second link between the same pair";
    EXPECT_FALSE(state.pending_link_from);
    state.pending_link_from = 3;
    // Only the reverse direction exists so far, so this is not a duplicate. Block 3 is no
    // Condition, hence Always.
    EXPECT_TRUE(finish_gui_link(state, 1)) << "a link back is allowed";
    EXPECT_EQ(state.connections.back().branch, GuiBranch::Always);
    state.pending_link_from = 77;
    EXPECT_TRUE(finish_gui_link(state, 2));
    EXPECT_EQ(state.connections.back().branch, GuiBranch::Always) << "an unknown source links Always";
    // Three links, the renewed True link, the link back and the one from 77 make six. The two
    // refusals push no snapshot.
    EXPECT_EQ(state.undo_stack.size(), 6u);
}

TEST(GuiEditorLinks, ClicksFindTheFirstLinkWithinEight) {
    // Blocks 2 and 3 share a position, so the links to them lie exactly on top of each other and
    // only list order can decide between them.
    std::vector<GuiBlock> blocks = {block(1, GuiEndBlock{}, {0, 0}), block(2, GuiEndBlock{}, {300, 0}), block(3, GuiEndBlock{}, {300, 0})};
    const auto anchors = gui_node_anchors(blocks, {0, 0});
    EXPECT_EQ(anchors.at(1).output, (GuiVec2{112, 20}));
    EXPECT_EQ(anchors.at(2).input, (GuiVec2{308, 20}));
    const std::vector<GuiBlockConnection> links = {{1, 9}, {1, 2}, {1, 3}};
    // The link runs level at y 20 from x 112 to 308, so this point is 7 away. The result is an
    // index into links: entry 0 ends at block 9, which has no anchor.
    EXPECT_EQ(gui_link_near(links, anchors, {200, 27}), 1u) << "the dangling link is skipped; of two the first wins";
    EXPECT_FALSE(gui_link_near(links, anchors, {200, 28})) << "8 away is too far";
    // A segment of zero length has no direction, so the distance is that to its one point: 3 and 4
    // give 5.
    EXPECT_FLOAT_EQ(distance_to_gui_segment({3, 4}, {0, 0}, {0, 0}), 5.0F);
}

TEST(GuiEditorLayout, ColumnsCanvasesAndMoves) {
    // The wanted width is held between 260 and 640 even when the row has room to spare.
    EXPECT_EQ(gui_editor_columns(2000, 220, 100).inspector, 260.0F);
    EXPECT_EQ(gui_editor_columns(2000, 220, 900).inspector, 640.0F);
    EXPECT_EQ(gui_editor_columns(220 + 387 + 300, 220, 340).inspector, 300.0F);
    // Down to a 240-point canvas the Inspector stays beside it at 260; narrower, it stands below a column as wide as the rest.
    const GuiEditorColumns least = gui_editor_columns(220 + 240 + 7 + 260 + 20, 220, 340);
    EXPECT_FALSE(least.inspector_below);
    EXPECT_EQ(least.canvas, 240.0F);
    EXPECT_EQ(least.inspector, 260.0F);
    const GuiEditorColumns narrow = gui_editor_columns(220 + 240 + 7 + 260 + 19, 220, 340);
    EXPECT_TRUE(narrow.inspector_below);
    // One unit less than the least row, and the canvas takes over the divider and the Inspector's
    // place: 746 - 220 - 20 = 506.
    EXPECT_EQ(narrow.canvas, 240.0F + 7 + 260 - 1);
    EXPECT_EQ(gui_editor_row_width(narrow), 220 + 240 + 7 + 260 + 19);
    EXPECT_EQ(narrow.inspector, 260.0F) << "the width kept for a wider tab";
    EXPECT_EQ(gui_editor_columns(150, 64, 340).canvas, kGuiStackedColumnMinWidth) << "a tab narrower still scrolls sideways";
    // Each canvas: half the row less the gap; with the Inspector below, never under 120.
    EXPECT_EQ(gui_canvas_height(500, 6, false), 247.0F);
    EXPECT_EQ(gui_canvas_height(500, 6, true), 247.0F);
    EXPECT_EQ(gui_canvas_height(200, 6, false), 97.0F);
    EXPECT_EQ(gui_canvas_height(200, 6, true), kGuiStackedCanvasMinHeight);
    // A gap of 0 counts as 2, so (1 - 2) / 2 would be negative; the height stops at 0.
    EXPECT_EQ(gui_canvas_height(1, 0, false), 0.0F) << "the gap is at least 2";
    EXPECT_EQ(gui_inspector_below_height(500), 500.0F);
    // Dragging left widens the Inspector, so the offset is subtracted: 300 + 50 = 350, while 600 +
    // 50 stops at the limit of 640.
    EXPECT_EQ(dragged_gui_inspector_width(300, -50, 640), 350.0F);
    EXPECT_EQ(dragged_gui_inspector_width(600, -50, 640), 640.0F);
    EXPECT_EQ(gui_palette_width(false, 400), 64.0F);
    EXPECT_EQ(gui_palette_width(true, 10), 64.0F);

    EXPECT_EQ(gui_widget_canvas_size(700, 300), (GuiVec2{920, 520}));
    EXPECT_EQ(gui_logic_canvas_size({}, 100, 100), (GuiVec2{1120, 680}));
    GuiBlock far = block(1, GuiEndBlock{}, {1200, 700});
    far.size = {120, 40};
    // The canvas reaches 32 past the far edges of the block: 1200 + 120 + 32 = 1352 and 700 + 40 +
    // 32 = 772.
    EXPECT_EQ(gui_logic_canvas_size({far}, 100, 100), (GuiVec2{1352, 772}));
    far.size = {10, 10};
    EXPECT_EQ(gui_logic_canvas_size({far}, 100, 100), (GuiVec2{1312, 762})) << "small nodes count as 80 x 30";

    const GuiVec2 canvas{920, 520};
    EXPECT_EQ(moved_gui_position({10, 10}, {-50, -50}, {100, 40}, canvas), (GuiVec2{0, 0}));
    // The item must end inside the canvas, so its position stops at 920 - 100 = 820 and 520 - 40 =
    // 480.
    EXPECT_EQ(moved_gui_position({800, 480}, {500, 500}, {100, 40}, canvas), (GuiVec2{820, 480}));
    // An item larger than the canvas would get an upper limit below zero; it stays at the origin
    // instead.
    EXPECT_EQ(moved_gui_position({0, 0}, {30, 30}, {1000, 600}, canvas), (GuiVec2{0, 0}));
    EXPECT_EQ(resized_gui_size({100, 40}, {-500, -500}), (GuiVec2{80, 30}));
    EXPECT_EQ(resized_gui_size({100, 40}, {2000, 0}), (GuiVec2{2100, 40})) << "resizing passes the canvas edge";

    EXPECT_FALSE(is_gui_marquee({0, 0}, {6, 0}));
    // Neither axis passes 6 here, so the two count together. Exactly 6, as above, is not yet a
    // marquee.
    EXPECT_TRUE(is_gui_marquee({0, 0}, {5, 4}));
    EXPECT_TRUE(gui_rect_meets({10, 10}, {10, 10}, {20, 20}, {40, 40})) << "touching counts";
    EXPECT_FALSE(gui_rect_meets({10, 10}, {10, 10}, {21, 20}, {40, 40}));
    EXPECT_EQ(gui_palette_group_height(10, 6), 2.0F);
    EXPECT_EQ(gui_palette_group_height(3, 6), 0.0F);

    const GuiTileScales nominal = gui_tile_scales({80, 30}, 1, 1);
    EXPECT_EQ(nominal.s, 1.0F);
    const GuiTileScales big = gui_tile_scales({480, 180}, 1, 1);
    // Six times the nominal size on both sides gives a scale of 3, not 6.
    EXPECT_EQ(big.s, 3.0F);
    EXPECT_EQ(big.font, 3.0F);

    const GuiArea screen{0, 0, 1600, 1000};
    EXPECT_EQ(gui_guide_window_size(screen), (GuiVec2{520, 390}));
    EXPECT_EQ(gui_paste_window_size(screen), (GuiVec2{720, 520}));
    // The left edge is pulled in to 1600 - 520 - 8 = 1072, and the top sits 4 under the anchor at
    // 62 + 4 = 66.
    EXPECT_EQ(gui_popup_position({1500, 40, 1580, 62}, screen, 520, 390), (GuiVec2{1072, 66}));
    // Under the anchor the popup would end at 922 + 4 + 390 = 1316, past the screen's 1000, so it
    // goes above: 900 - 4 - 390 = 506.
    EXPECT_EQ(gui_popup_position({100, 900, 180, 922}, screen, 520, 390), (GuiVec2{100, 506})) << "above when it does not fit under";
}

TEST(GuiEditorHitTest, TopmostItemHandleBeforeBody) {
    std::vector<GuiWidget> widgets = {test::make_widget(1, "", GuiButton{}, {0, 0}, {100, 50}),
                                      test::make_widget(2, "", GuiButton{}, {50, 20}, {100, 50})};
    // Both widgets cover this point and the later one in the list wins. The first field of a hit
    // is the index, not the id.
    EXPECT_EQ(hit_gui_widget(widgets, {60, 30}), (GuiHit{1, GuiHitPart::Body}));
    EXPECT_EQ(hit_gui_widget(widgets, {10, 10}), (GuiHit{0, GuiHitPart::Body}));
    EXPECT_EQ(hit_gui_widget(widgets, {145, 65}), (GuiHit{1, GuiHitPart::Resize}));
    EXPECT_FALSE(hit_gui_widget(widgets, {300, 300}));
    std::vector<GuiBlock> blocks = {block(1, GuiEndBlock{}, {0, 0})};
    EXPECT_EQ(hit_gui_node(blocks, {112, 20}), (GuiHit{0, GuiHitPart::Output}));
    EXPECT_EQ(hit_gui_node(blocks, {118, 36}), (GuiHit{0, GuiHitPart::Resize}));
    EXPECT_EQ(hit_gui_node(blocks, {40, 20}), (GuiHit{0, GuiHitPart::Body}));
}

TEST(GuiEditorUndo, RestoresDocumentNotTitleAndKeepsFifty) {
    GuiAppWorkspaceState state;
    // Undo on an empty stack must leave the state as it is.
    state.undo();
    EXPECT_TRUE(state.widgets.empty());
    for (std::uint64_t edit = 1; edit <= 60; ++edit) {
        // The snapshot is taken before the edit, so the one for edit n holds n - 1 widgets.
        state.push_undo_snapshot();
        state.widgets.push_back(test::make_widget(edit));
    }
    state.app_style.background_color = {1, 2, 3, 4};
    state.push_undo_snapshot();
    state.app_style.background_color = {9, 9, 9, 9};
    state.title = "Renamed";
    // Both marquee starts stand for a drag in progress, which undo has to cancel.
    state.widget_marquee_start = GuiVec2{1, 1};
    state.marquee_start = GuiVec2{1, 1};
    state.undo();
    EXPECT_EQ(state.app_style.background_color, (GuiColor{1, 2, 3, 4}));
    EXPECT_EQ(state.title, "Renamed");
    EXPECT_FALSE(state.widget_marquee_start);
    EXPECT_FALSE(state.marquee_start);
    for (int i = 0; i < 49; ++i) state.undo();
    // 61 snapshots were pushed and 50 kept, so those holding 0 to 10 widgets are gone. One undo
    // above and 49 here use up the rest, down to the one holding 11.
    EXPECT_EQ(state.widgets.size(), 11u) << "the oldest snapshots were dropped";
    state.undo();
    EXPECT_EQ(state.widgets.size(), 11u);
}

}  // namespace
}  // namespace narvo
