// The App Builder tab's real drawing code, headless with simulated pointer
// and key input: palette clicks and drops, selection, moves and resizes,
// links, Delete and Ctrl+Z, the inspector's rows and their undo steps.

#include "views/app_builder/tab.hpp"

#include "app_builder/editor_layout.hpp"

#include "support/drawn_fill.hpp"
#include "support/drawn_text.hpp"
#include "support/gui_app_items.hpp"
#include "support/headless_gui.hpp"
#include "support/planted_text.hpp"
#include "widgets/metrics.hpp"
#include "widgets/palette.hpp"
#include "widgets/imgui_color.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace narvo {
namespace {

constexpr int kDeleteKey = 261;  // the GLFW key codes the window maps
constexpr int kZKey = 90;
constexpr const char* kEntryLabels[] = {"Constant", "Widget value", "Logic variable", "System variable", "Signal"};

class AppBuilderTabGui : public HeadlessGuiBase {
protected:
    void SetUp() override {
        HeadlessGuiBase::SetUp();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1600, 1000);
        io.KeyMap[ImGuiKey_Delete] = kDeleteKey;
        io.KeyMap[ImGuiKey_Z] = kZKey;
        state = GuiAppWorkspaceState::make_default();
        idle();
    }

    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("app_builder_host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        const AppBuilderTabInputs inputs{latest, dbcs, aliases, graph, {"crc_equation", "crc_func"}, variables, state, metrics};
        requests = show_app_builder_tab(inputs);
        ImGui::End();
    }

    // A point of a canvas, in canvas units, on screen.
    static ImVec2 on(const char* canvas, float x, float y) {
        const ImGuiWindow* window = active_window_named(canvas);
        EXPECT_NE(window, nullptr) << canvas;
        if (window == nullptr) return {};
        return ImVec2(window->DC.CursorStartPos.x + x, window->DC.CursorStartPos.y + y);
    }
    static ImVec2 on_widgets(float x, float y) { return on("gui_widget_canvas_scroll", x, y); }
    // The lines of text drawn in the windows whose names hold `part`.
    static std::vector<test::DrawnLine> drawn_in(const char* part) {
        std::vector<const ImDrawList*> lists;
        for (const ImGuiWindow* window : GImGui->Windows)
            if (window->Active && std::strstr(window->Name, part) != nullptr) lists.push_back(window->DrawList);
        return test::drawn_glyph_lines(lists);
    }
    static ImVec2 on_logic(float x, float y) { return on("gui_logic_canvas_scroll", x, y); }
    // The centre of palette button `index` (two a row) in the group window `group`.
    ImVec2 palette_button(const char* group, int index) {
        const ImGuiWindow* window = active_window_named(group);
        EXPECT_NE(window, nullptr) << group;
        if (window == nullptr) return {};
        const float spacing = metrics.item_spacing;
        const float width = std::max((window->ContentRegionRect.GetWidth() - 8.0F - spacing) / 2.0F, 64.0F);
        const float height = std::max(metrics.table_row_height, 20.0F);
        const ImVec2 start(window->DC.CursorStartPos.x + 4.0F,
                           window->DC.CursorStartPos.y + ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y);
        return ImVec2(start.x + static_cast<float>(index % 2) * (width + spacing) + width / 2.0F,
                      start.y + static_cast<float>(index / 2) * (height + spacing) + height / 2.0F);
    }
    // Opens the inspector's drop-down `combo` and picks its entry number `entry`, whose face is `label`.
    void pick_in_inspector(const char* combo, const char* label, int entry) {
        const ImGuiWindow* body = active_window_named("gui_inspector_body");
        ASSERT_NE(body, nullptr);
        ImGui::ActivateItem(ImHashStr(combo, 0, body->ID));  // opens the drop-down
        idle();
        const ImGuiWindow* list = active_window_named("##Combo_");
        ASSERT_NE(list, nullptr);
        ImGui::ActivateItem(ImHashStr(label, 0, ImHashData(&entry, sizeof entry, list->ID)));
        idle();
        idle();
    }
    void activate(const char* window_part, const char* label) {
        ImGuiWindow* found = active_window_named(window_part);
        ASSERT_NE(found, nullptr) << window_part;
        ImGui::ActivateItem(ImHashStr(label, 0, found->ID));
        idle();
        idle();
    }
    // A text field takes the keyboard as when tabbed into.
    void keys(std::initializer_list<int> pressed, bool ctrl) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        for (const int key : pressed) io.KeysDown[key] = true;
        frame({-100, -100}, false);
        for (const int key : pressed) io.KeysDown[key] = false;
        io.KeyCtrl = false;
        frame({-100, -100}, false);
    }
    void shift_click(ImVec2 at) {
        ImGui::GetIO().KeyShift = true;
        click(at);
        ImGui::GetIO().KeyShift = false;
    }
    void clear_document() {
        state.widgets.clear();
        state.blocks.clear();
        state.connections.clear();
        state.selected_widget.reset();
        state.undo_stack.clear();
        idle();
    }

    GuiAppWorkspaceState state;
    GuiLatestFrames latest;
    DbcDatabaseMap dbcs;
    BusAliasMap aliases;
    std::vector<SignalEntry> graph;
    std::vector<SystemVariable> variables;
    ViewUiMetrics metrics = ViewUiMetrics::app_builder_defaults();
    AppBuilderTabRequests requests;
};

TEST_F(AppBuilderTabGui, PaletteClicksAndDropsOnTheMatchingCanvas) {
    clear_document();
    activate("*App Layout Items", "Button");
    ASSERT_EQ(state.widgets.size(), 1u);
    EXPECT_EQ(state.widgets[0].name, "Button_1");
    EXPECT_EQ(state.selected_widget, state.widgets[0].id);

    drag(palette_button("*App Layout Items", 4), on_logic(300, 200));
    EXPECT_EQ(state.widgets.size(), 1u) << "a Button released on the logic canvas adds nothing";
    EXPECT_TRUE(state.blocks.empty());
    EXPECT_FALSE(state.dragged_palette_kind);

    drag(palette_button("*App Layout Items", 4), on_widgets(300, 200));
    ASSERT_EQ(state.widgets.size(), 2u);
    EXPECT_NEAR(state.widgets[1].position[0], 300.0F, 1.0F);
    EXPECT_NEAR(state.widgets[1].position[1], 200.0F, 1.0F);

    drag(palette_button("*Logic Flow Items", 2), on_logic(100, 150));
    ASSERT_EQ(state.blocks.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<GuiOnFrameReceived>(state.blocks[0].kind));
    EXPECT_EQ(state.blocks[0].name, "Frame Received_1");
    EXPECT_EQ(state.undo_stack.size(), 3u);

    drag(palette_button("*Logic Flow Items", 2), ImVec2(5, 990));
    EXPECT_FALSE(state.dragged_palette_kind) << "released outside both canvases, the drag ends";
    click(on_logic(500, 500));
    EXPECT_EQ(state.blocks.size(), 1u) << "and a later click adds nothing";
}

TEST_F(AppBuilderTabGui, SelectionMovesAndResizes) {
    // The demo: buttons 1 at (24, 40) and 2 at (200, 40), both 160 x 48.
    click(on_widgets(60, 60));
    EXPECT_EQ(state.selected_widget, 1u);
    shift_click(on_widgets(240, 60));
    EXPECT_EQ(state.selected_widgets, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_FALSE(state.selected_widget);

    // A selection rectangle with a diagonal of 6 changes nothing.
    drag(on_widgets(900, 100), on_widgets(906, 100));
    EXPECT_EQ(state.selected_widgets, (std::vector<std::uint64_t>{1, 2}));

    // A group move stops each widget at the edge; one undo step for the gesture.
    for (int i = 0; i < 10; ++i) idle();  // no double click with the first press
    const std::size_t undo = state.undo_stack.size();
    drag(on_widgets(60, 60), on_widgets(10, 0));
    EXPECT_EQ(state.widgets[0].position, (GuiVec2{0, 0}));
    EXPECT_EQ(state.widgets[1].position[1], 0.0F);
    EXPECT_EQ(state.widgets[1].position[0], 150.0F) << "each widget stops at the edge on its own";
    EXPECT_EQ(state.undo_stack.size(), undo + 1);
    state.undo();
    EXPECT_EQ(state.widgets[0].position, (GuiVec2{24, 40}));

    // The resize handle: no smaller than 80 x 30.
    drag(on_widgets(24 + 155, 40 + 43), on_widgets(24, 40));
    EXPECT_EQ(state.widgets[0].size, (GuiVec2{80, 30}));
}

// A selection rectangle that only touches a widget's edge selects it.
TEST_F(AppBuilderTabGui, AMarqueeTouchingAWidgetsEdgeSelectsIt) {
    // The demo: buttons 1 at (24, 40) and 2 at (200, 40), both 160 x 48, and
    // the next widget from y = 112.
    struct Case {
        ImVec2 from, to;
        std::vector<std::uint64_t> selected;
    };
    const Case cases[] = {
        {{190, 60}, {200, 100}, {2}},  // button 2's left edge
        {{195, 60}, {184, 100}, {1}},  // button 1's right edge
        {{300, 20}, {320, 40}, {2}},   // button 2's top edge
        {{300, 100}, {320, 88}, {2}},  // button 2's bottom edge
        {{300, 100}, {320, 89}, {}},   // a point below it
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 10; ++i) idle();  // no double click with the press
        drag(on_widgets(c.from.x, c.from.y), on_widgets(c.to.x, c.to.y));
        std::vector<std::uint64_t> selected = state.selected_widgets;
        if (state.selected_widget) selected.push_back(*state.selected_widget);
        EXPECT_EQ(selected, c.selected) << c.from.x << "," << c.from.y << " to " << c.to.x << "," << c.to.y;
    }
}

TEST_F(AppBuilderTabGui, OutputDotThenBodyMakesBranchedLinks) {
    clear_document();
    state.blocks.push_back(test::make_block(1, "C", GuiConditionBlock{}, {20, 20}));
    for (const std::uint64_t id : {2U, 3U, 4U})
        state.blocks.push_back(test::make_block(id, "E", GuiEndBlock{}, {static_cast<float>(id) * 160.0F, 200}));
    idle();
    for (const std::uint64_t id : {2U, 3U, 4U}) {
        click(on_logic(20 + 112, 40));  // the output dot of the Condition
        EXPECT_EQ(state.pending_link_from, 1u);
        click(on_logic(static_cast<float>(id) * 160.0F + 40, 215));
    }
    ASSERT_EQ(state.connections.size(), 3u);
    EXPECT_EQ(state.connections[0].branch, GuiBranch::True);
    EXPECT_EQ(state.connections[1].branch, GuiBranch::False);
    EXPECT_EQ(state.connections[2].branch, GuiBranch::Always);
    EXPECT_EQ(state.selected_block, 4u);
}

TEST_F(AppBuilderTabGui, TheLogicCanvasSelectsMovesAndResizesBlocksAndPicksALinkBesideTheBackground) {
    clear_document();
    // Nodes of 120 x 40; the link runs from 1's output dot to 2's input dot.
    state.blocks = {test::make_block(1, "A", GuiOnAppStart{}, {20, 20}), test::make_block(2, "B", GuiEndBlock{}, {300, 200}),
                    test::make_block(3, "C", GuiEndBlock{}, {20, 300})};
    state.connections = {{1, 2}};
    idle();

    drag(on_logic(5, 250), on_logic(200, 360));
    EXPECT_EQ(state.selected_block, 3u) << "a rectangle meeting one node selects it alone";
    drag(on_logic(5, 5), on_logic(450, 260));
    EXPECT_EQ(state.selected_blocks, (std::vector<std::uint64_t>{1, 2}));

    const std::size_t undo = state.undo_stack.size();
    drag(on_logic(60, 45), on_logic(70, 55));
    EXPECT_EQ(state.blocks[0].position, (GuiVec2{30, 30}));
    EXPECT_EQ(state.blocks[1].position, (GuiVec2{310, 210})) << "the selection moves together";
    EXPECT_EQ(state.blocks[2].position, (GuiVec2{20, 300}));
    EXPECT_EQ(state.undo_stack.size(), undo + 1);

    drag(on_logic(20 + 117, 300 + 37), on_logic(60, 310));
    EXPECT_EQ(state.blocks[2].size, (GuiVec2{80, 30})) << "the resize handle, no smaller than 80 x 30";

    // From (142, 50) to (318, 230): a click beside its middle picks the link.
    click(on_logic(232, 138));
    EXPECT_TRUE(state.selected_connection == (GuiConnectionEnds{1, 2}));
    EXPECT_TRUE(state.selected_blocks.empty());
    click(on_logic(500, 380));  // the background, far from the link
    EXPECT_FALSE(state.selected_connection);
    EXPECT_FALSE(state.selected_block);
}

TEST_F(AppBuilderTabGui, DeleteAndUndoKeys) {
    click(on_widgets(60, 60));
    ASSERT_EQ(state.selected_widget, 1u);
    // With the title field taking text, Delete leaves the canvas alone.
    focus_field("gui_app_toolbar", "##gui_app_title");
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    ImGui::GetIO().KeysDown[kDeleteKey] = true;
    frame({-100, -100}, false);
    ImGui::GetIO().KeysDown[kDeleteKey] = false;
    frame({-100, -100}, false);
    EXPECT_EQ(state.widgets.size(), 5u);
    click(on_widgets(60, 60));
    keys({kDeleteKey}, false);
    EXPECT_EQ(state.widgets.size(), 4u);
    EXPECT_EQ(state.selected_widget, 2u);
    keys({kDeleteKey, kZKey}, true);
    EXPECT_EQ(state.widgets.size(), 4u) << "Delete then undo in one frame";
    keys({kZKey}, true);
    EXPECT_EQ(state.widgets.size(), 5u);
}

TEST_F(AppBuilderTabGui, InspectorEditsAreUndoStepsAndLookingChangesNothing) {
    // Looking: a widget wider than its row allows, a Timer faster than allowed, an older condition.
    state.widgets[0].size[0] = 1200;
    state.blocks.push_back(test::make_block(300, "T", GuiTimerBlock{20}));
    GuiConditionBlock older;
    older.condition.widget_id = 4;
    older.condition.value = 2.5;
    older.condition.left.reset();
    older.condition.right.reset();
    state.blocks.push_back(test::make_block(301, "C", older));
    const std::size_t undo = state.undo_stack.size();
    for (const std::uint64_t block : {300U, 301U}) {
        state.selected_widget.reset();
        state.selected_block = block;
        idle();
    }
    state.selected_block.reset();
    state.selected_widget = 1;
    idle();
    EXPECT_EQ(state.widgets[0].size[0], 1200.0F);
    EXPECT_EQ(std::get<GuiTimerBlock>(state.blocks[state.blocks.size() - 2].kind).period_ms, 20u);
    EXPECT_EQ(std::get<GuiConditionBlock>(state.blocks.back().kind), older);
    EXPECT_EQ(state.undo_stack.size(), undo);

    // A typed name is one undo step, stored with underscores.
    state.widgets[0].name.clear();
    idle();
    focus_field("gui_inspector_body", "##gui_widget_name");
    type("Start Button");
    EXPECT_EQ(state.widgets[0].name, "Start_Button");
    EXPECT_EQ(state.undo_stack.size(), undo + 1);
    click(on_widgets(900, 100));  // the field lets go
    state.undo();
    EXPECT_EQ(state.widgets[0].name, "");

    // The first edit of the older condition stores it completed: left from its widget, right from its constant.
    state.selected_widget.reset();
    state.selected_block = 301;
    idle();
    pick_in_inspector("##gui_compare", "<", 0);
    GuiCondition completed = older.condition;
    completed.left = GuiValueSource{GuiWidgetRef{4}};
    completed.right = GuiValueSource{2.5};
    completed.op = GuiCompareOp::Less;
    EXPECT_EQ(std::get<GuiConditionBlock>(state.blocks.back().kind).condition, completed);
    state.undo();
    EXPECT_EQ(std::get<GuiConditionBlock>(state.blocks.back().kind), older);
}

TEST_F(AppBuilderTabGui, WidgetValueIsGreyedWhenNoWidgetHasAValue) {
    clear_document();
    state.widgets = {test::make_widget(1, "T", GuiResultTable{}), test::make_widget(2, "S", GuiShape{}),
                     test::make_widget(3, "L", GuiLine{})};
    state.blocks = {test::make_block(301, "C", GuiConditionBlock{})};
    state.selected_block = 301;
    idle();
    const ImGuiWindow* body = active_window_named("gui_inspector_body");
    ASSERT_NE(body, nullptr);
    const ImGuiID group = ImHashStr("##gui_source_group", 0, ImHashStr("condition_left_301", 0, body->ID));
    const auto choose = [&](int entry) {
        ImGui::ActivateItem(group);  // opens the drop-down
        idle();
        const ImGuiWindow* list = active_window_named("##Combo_");
        ASSERT_NE(list, nullptr);
        ImGui::ActivateItem(ImHashStr(kEntryLabels[entry], 0, ImHashData(&entry, sizeof entry, list->ID)));
        idle();
        idle();
    };
    const GuiBlockKind before = state.blocks[0].kind;
    choose(1);
    EXPECT_EQ(state.blocks[0].kind, before) << "\"Widget value\" cannot be chosen";
    choose(2);
    EXPECT_TRUE(std::holds_alternative<GuiVariableRef>(*std::get<GuiConditionBlock>(state.blocks[0].kind).condition.left))
        << "the other entries can";
}

// The inspector's status counts every issue of the document and lists the first three.
TEST_F(AppBuilderTabGui, TheStatusCountsTheIssuesAndListsTheFirstThree) {
    clear_document();
    state.connections = {GuiBlockConnection{7, 8, GuiBranch::Always}};
    idle();
    const auto shown = [](std::string_view text) {
        const std::vector<test::DrawnLine> lines = drawn_in("gui_inspector");
        return std::any_of(lines.begin(), lines.end(), [&](const test::DrawnLine& l) { return l.text.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(shown("4issue(s)"));
    EXPECT_TRUE(shown("Noruntimeblocks")) << "the second issue";
    EXPECT_TRUE(shown("#7.")) << "the third issue: the connection starts at a missing block";
    EXPECT_FALSE(shown("#8.")) << "the fourth issue: the connection ends at a missing block";
}

// An edit-mode tile reads its value: a Metric with one decimal and its unit, a Progress in whole percent,
// not limited to 100.
TEST_F(AppBuilderTabGui, MetricAndProgressTilesReadTheirValues) {
    clear_document();
    state.widgets = {test::make_widget(1, "M", GuiMetric{"Volts", 3.14159, "V"}, {24.0F, 24.0F}, {200.0F, 60.0F}),
                     test::make_widget(2, "P", GuiProgress{"Load", 0.5F}, {24.0F, 120.0F}, {200.0F, 60.0F}),
                     test::make_widget(3, "Q", GuiProgress{"Over", 1.5F}, {24.0F, 200.0F}, {200.0F, 60.0F})};
    idle();
    EXPECT_TRUE(test::drawn("gui_widget_canvas", "Volts: 3.1 V"));
    EXPECT_TRUE(test::drawn("gui_widget_canvas", "Load 50%"));
    EXPECT_TRUE(test::drawn("gui_widget_canvas", "Over 150%"));
}

// Choosing an action kind starts it from that kind's defaults, also when it already is of that kind.
TEST_F(AppBuilderTabGui, ActionKindsStartFromTheirDefaults) {
    clear_document();
    state.widgets = {test::make_widget(7, "B", GuiButton{"b"})};
    state.blocks = {test::make_block(301, "A", GuiActionBlock{GuiWriteLogAction{"x"}}), test::make_block(9, "T", GuiTimerBlock{100})};
    state.selected_block = 301;
    idle();
    const auto choose = [&](int entry) {
        constexpr const char* kKinds[] = {"Log", "Measurement", "Timer", "TX frame", "Run script", "Table"};
        pick_in_inspector("##gui_action_kind", kKinds[entry], entry);
    };
    const auto action = [&] { return std::get<GuiActionBlock>(state.blocks[0].kind).action; };
    choose(0);
    EXPECT_EQ(action(), GuiActionConfig(GuiWriteLogAction{"Hello from App Builder"}));
    state.blocks[0].kind = GuiActionBlock{GuiMeasurementAction{GuiRunOperation::Stop}};
    idle();
    choose(1);
    EXPECT_EQ(action(), GuiActionConfig(GuiMeasurementAction{GuiRunOperation::Start}));
    choose(2);
    EXPECT_EQ(action(), GuiActionConfig(GuiTimerAction{9, GuiRunOperation::Start}));
    choose(3);
    EXPECT_EQ(action(), GuiActionConfig(GuiSendFrameAction{1, 0x100, std::vector<std::uint8_t>(8, 0)}));
    choose(4);
    EXPECT_EQ(action(), GuiActionConfig(GuiRunScriptAction{"crc_equation"}));
    choose(5);
    GuiTableAction table;
    table.widget_id = 7;
    table.operation = GuiTableOperation::SetRow;
    table.row = 1.0;
    table.values = {GuiValueSource{std::string()}};
    EXPECT_EQ(action(), GuiActionConfig(table));
}

// Each block kind and action kind draws its own rows in the inspector: the
// texts, the faces its drop-downs and fields show, and what it leaves out.
TEST_F(AppBuilderTabGui, EachBlockAndActionKindDrawsItsRows) {
    clear_document();
    state.widgets = {test::make_widget(7, "Results", GuiResultTable{})};
    const auto table_of = [](GuiTableOperation operation, std::size_t values) {
        GuiTableAction table;
        table.widget_id = 7;
        table.operation = operation;
        table.row = 1.0;
        table.values.assign(values, GuiValueSource{std::string()});
        return GuiActionBlock{table};
    };
    GuiVariableBlock variable{"speed", GuiVariableFormula{GuiValueSource{0.0}, {GuiFormulaStep{GuiFormulaOp::Multiply, GuiValueSource{2.0}}}, 0.0}};
    GuiSetBlock set;
    set.config.target = GuiSetTarget::WidgetText;
    set.config.value = std::string("x");
    struct Case {
        const char* what;
        GuiBlockKind kind;
        std::vector<const char*> shown;
        std::vector<const char*> absent;
    };
    const Case cases[] = {
        {"start trigger", GuiOnAppStart{}, {"Runs when the package starts."}, {}},
        {"end", GuiEndBlock{}, {"Stops this visual flow."}, {}},
        {"older start", GuiStartMeasurement{}, {"Starts the active measurement."}, {}},
        {"older stop", GuiStopMeasurement{}, {"Stops the active measurement."}, {}},
        {"frame on any bus", GuiOnFrameReceived{std::nullopt, 0x1A}, {"Any bus", "Frame ID", "01A"}, {"Bus"}},
        {"frame on bus 0, shown in range", GuiOnFrameReceived{0, 0x1A}, {"Any bus", "Bus1", "01A"}, {}},
        {"timer faster than allowed", GuiTimerBlock{20}, {"Period", "50 ms"}, {"20 ms"}},
        {"variable", variable, {"Output name", "speed", "Formula", "Initial", "x Remove", "Source", "Add operation", "Fallback"}, {}},
        {"set text", set, {"Widget text", "Target", "Value"}, {"Widget value"}},
        {"all timers", GuiActionBlock{GuiTimerAction{std::nullopt, GuiRunOperation::Stop}}, {"All timers", "Operation", "Stop"}, {}},
        {"a deleted timer", GuiActionBlock{GuiTimerAction{123, GuiRunOperation::Start}}, {"Timer 123", "Start"}, {"All timers"}},
        {"no script", GuiActionBlock{GuiRunScriptAction{}}, {"Select script"}, {}},
        {"a missing script", GuiActionBlock{GuiRunScriptAction{"gone"}}, {"gone"}, {"Select script"}},
        {"older stop action", GuiActionBlock{GuiStopMeasurement{}}, {"Measurement", "Operation", "Stop"}, {}},
        {"frame on a negative bus", GuiActionBlock{GuiSendFrameAction{-3, 0x7FF, {0xAB, 0x01}}}, {"Bus-3", "ID7FF", "DataAB01"}, {}},
        {"legacy append",
         table_of(GuiTableOperation::AppendRow, 1),
         {"Legacy automatic row placement can be ambiguous.", "Convert to Set Row", "Cell values", "Column 1", "Add value"},
         {"Row (1-based)"}},
        {"clear rows", table_of(GuiTableOperation::ClearRows, 2), {"Table", "Clear rows"}, {"Cell values", "Column 1", "Add value", "Row (1-based)"}},
        {"seven values", table_of(GuiTableOperation::SetRow, 7), {"Row (1-based)", "Column 7", "Add value"}, {"Legacy"}},
        {"eight values", table_of(GuiTableOperation::SetRow, 8), {"Column 8"}, {"Add value"}},
    };
    const auto squeezed = [](std::string_view text) {
        std::string out;
        for (const char c : text)
            if (c != ' ') out += c;
        return out;
    };
    for (const Case& c : cases) {
        state.blocks = {test::make_block(301, "N", c.kind)};
        state.selected_block = 301;
        idle();
        // What the body draws from its top and, scrolled to its end, from its bottom.
        std::vector<std::string> lines = test::drawn_lines(test::lists_of("gui_inspector_body"));
        ImGuiWindow* body = active_window_named("gui_inspector_body");
        ASSERT_NE(body, nullptr);
        body->ScrollTarget.y = body->ScrollMax.y;
        body->ScrollTargetCenterRatio.y = 0.0f;
        idle();
        for (std::string& line : test::drawn_lines(test::lists_of("gui_inspector_body"))) lines.push_back(std::move(line));
        const auto drawn = [&](const char* text) {
            return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(squeezed(text)) != std::string::npos; });
        };
        for (const char* text : c.shown) EXPECT_TRUE(drawn(text)) << c.what << ": \"" << text << "\" is not drawn";
        for (const char* text : c.absent) EXPECT_FALSE(drawn(text)) << c.what << ": \"" << text << "\" is drawn";
        EXPECT_EQ(state.blocks[0].kind, c.kind) << c.what << ": looking changes nothing";
    }
}

// "Any bus" unticked gives bus 1 whatever bus the block had; "Convert to Set
// Row" keeps the row and the values.
TEST_F(AppBuilderTabGui, AnyBusAndConvertToSetRowWriteTheBlock) {
    clear_document();
    state.blocks = {test::make_block(301, "F", GuiOnFrameReceived{9, 0x10})};
    state.selected_block = 301;
    idle();
    const auto frame_bus = [&] { return std::get<GuiOnFrameReceived>(state.blocks[0].kind).bus; };
    activate("gui_inspector_body", "Any bus");
    EXPECT_EQ(frame_bus(), std::nullopt);
    activate("gui_inspector_body", "Any bus");
    EXPECT_EQ(frame_bus(), std::optional<std::int32_t>(1));

    GuiTableAction table;
    table.widget_id = 7;
    table.operation = GuiTableOperation::AppendRow;
    table.row = 4.0;
    table.values = {GuiValueSource{std::string("a")}, GuiValueSource{2.0}};
    state.blocks = {test::make_block(301, "T", GuiActionBlock{table})};
    idle();
    activate("gui_inspector_body", "Convert to Set Row");
    GuiTableAction converted = table;
    converted.operation = GuiTableOperation::SetRow;
    EXPECT_EQ(std::get<GuiActionBlock>(state.blocks[0].kind).action, GuiActionConfig(converted));
    EXPECT_TRUE(test::drawn("gui_inspector_body", "Row (1-based)")) << "the row editor is drawn at once";
}

// The boxes filled in the field colour in a draw list: each run of vertices
// of that colour (and of its clear fringe) is one shape, given by its bounds.
std::vector<ImRect> field_filled_shapes(const ImDrawList& list) {
    const ImU32 fill = ImGui::GetColorU32(ImGuiCol_FrameBg);
    const ImU32 fringe = fill & ~IM_COL32_A_MASK;
    std::vector<ImRect> shapes;
    bool inside = false;
    for (const ImDrawVert& v : list.VtxBuffer) {
        if (v.col != fill && v.col != fringe) {
            inside = false;
            continue;
        }
        if (!inside) shapes.emplace_back(v.pos, v.pos);
        shapes.back().Add(v.pos);
        inside = true;
    }
    return shapes;
}

// The Table action's row editor and each of its cell values stand in a box
// of their own, framed with 6 points around what it holds; no box holds two
// cells.
TEST_F(AppBuilderTabGui, TheTableRowEditorAndEachCellValueStandInTheirOwnGroupBox) {
    clear_document();
    state.widgets = {test::make_widget(7, "Results", GuiResultTable{})};
    GuiTableAction table;
    table.widget_id = 7;
    table.operation = GuiTableOperation::SetRow;
    table.row = 2.0;
    table.values = {GuiValueSource{std::string("a")}, GuiValueSource{3.0}, GuiValueSource{true}};
    state.blocks = {test::make_block(301, "Fill", GuiActionBlock{table})};
    state.selected_block = 301;
    idle();
    const ImGuiWindow* body = active_window_named("gui_inspector_body");
    ASSERT_NE(body, nullptr);
    const std::vector<ImRect> boxes = field_filled_shapes(*body->DrawList);
    // The box around a text drawn at `at`, 6 points clear of it on the left and above.
    const auto box_of = [&](ImVec2 at) -> std::optional<ImRect> {
        for (const ImRect& box : boxes) {
            if (box.Min.x <= at.x - 5.5f && box.Min.y <= at.y - 5.5f && box.Max.x > at.x + 40.0f && box.Max.y > at.y + ImGui::GetFontSize())
                return box;
        }
        return std::nullopt;
    };
    const auto row = test::drawn_at("gui_inspector_body", "Row (1-based)");
    const auto hint = test::drawn_at("gui_inspector_body", "Use a number");
    ASSERT_EQ(row.size(), 1u);
    ASSERT_EQ(hint.size(), 1u);
    const auto row_box = box_of(row.front());
    ASSERT_TRUE(row_box.has_value()) << "the row editor stands in no box";
    EXPECT_TRUE(row_box->Contains(ImRect(hint.front(), ImVec2(hint.front().x + 1, hint.front().y + ImGui::GetFontSize()))));
    EXPECT_LE(row_box->Max.x, body->InnerClipRect.Max.x + 0.5f) << "the box ends inside the Inspector";
    std::vector<ImRect> cells;
    for (const char* column : {"Column 1", "Column 2", "Column 3"}) {
        const auto label = test::drawn_at("gui_inspector_body", column);
        ASSERT_EQ(label.size(), 1u) << column;
        const auto box = box_of(label.front());
        ASSERT_TRUE(box.has_value()) << column << " stands in no box";
        EXPECT_GT(box->Min.y, row_box->Max.y - 0.5f) << column;
        for (const ImRect& before : cells) EXPECT_GE(box->Min.y, before.Max.y - 0.5f) << column << " shares a box";
        cells.push_back(*box);
    }
    // Each cell's "Remove value" button lies in its box.
    const auto removes = test::drawn_at("gui_inspector_body", "Remove value");
    ASSERT_EQ(removes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(cells[i].Contains(removes[i])) << i;
}

// The collapsed palette's "Tool" over "box" is drawn a point larger than the body text.
TEST_F(AppBuilderTabGui, TheCollapsedPalettesLabelIsAPointLargerThanTheBody) {
    state.palette_expanded = false;
    idle();
    const std::vector<test::DrawnLine> lines = drawn_in("gui_palette");
    const auto line = [&](const char* text) {
        return std::ranges::find_if(lines, [&](const test::DrawnLine& l) { return l.text == text; });
    };
    ASSERT_NE(line("Tool"), lines.end());
    ASSERT_NE(line("box"), lines.end());
    EXPECT_NEAR(line("Tool")->size, ImGui::GetFontSize() + 1.0f, 0.05f);
    EXPECT_NEAR(line("box")->size, ImGui::GetFontSize() + 1.0f, 0.05f);
    EXPECT_GT(line("box")->top, line("Tool")->top);
}

TEST_F(AppBuilderTabGui, PlayQueuesOneStart) {
    state.selected_widget = 1;
    activate("gui_app_toolbar", "##gui_play");
    EXPECT_TRUE(state.is_preview);
    EXPECT_FALSE(state.selected_widget);
    EXPECT_EQ(state.pending_requests, (std::vector<GuiAppRuntimeRequest>{GuiAppStartRequest{}}));
    // Runtime mode: a Button click queues its trigger once; the background and drags do nothing.
    click(on_widgets(104, 64));
    drag(on_widgets(900, 100), on_widgets(950, 150));
    EXPECT_EQ(state.pending_requests, (std::vector<GuiAppRuntimeRequest>{GuiAppStartRequest{}, GuiWidgetClickRequest{1}}));
    EXPECT_EQ(state.widgets[0].position, (GuiVec2{24, 40}));
    state.pending_requests.resize(1);
    state.external_actions_disabled = true;
    activate("gui_app_toolbar", "##gui_play");
    EXPECT_FALSE(state.is_preview);
    EXPECT_EQ(state.pending_requests.size(), 1u);
    EXPECT_TRUE(state.external_actions_disabled) << "Stop ended Safe Preview";
}

// The status line names the mode; Undo is offered in edit mode only; Clear Log empties the event log.
TEST_F(AppBuilderTabGui, ToolbarSaysTheModeAndClearsTheLog) {
    EXPECT_TRUE(test::drawn("gui_app_toolbar", "Edit Mode"));
    EXPECT_FALSE(test::drawn("gui_app_toolbar", "Runtime Mode"));
    EXPECT_TRUE(test::drawn("gui_app_toolbar", "Undo"));
    state.is_preview = true;
    idle();
    EXPECT_TRUE(test::drawn("gui_app_toolbar", "Runtime Mode"));
    EXPECT_FALSE(test::drawn("gui_app_toolbar", "Undo")) << "Undo is not offered in preview";
    state.push_log("one");
    state.push_log("two");
    activate("gui_app_toolbar", "Clear Log");
    EXPECT_TRUE(state.event_log.empty());
}

// The status line counts the document's widgets, blocks and links; each turn
// of the actions switch says in the event log what it now allows.
TEST_F(AppBuilderTabGui, ToolbarCountsTheDocumentAndLogsTheActionsSwitch) {
    clear_document();
    state.widgets = {test::make_widget(1, "B", GuiButton{"b"}), test::make_widget(2, "C", GuiButton{"c"})};
    state.blocks = {test::make_block(10, "T", GuiTimerBlock{100}, {20, 20}), test::make_block(11, "U", GuiTimerBlock{100}, {20, 120}),
                    test::make_block(12, "E", GuiEndBlock{}, {200, 20})};
    state.connections = {GuiBlockConnection{10, 12}};
    idle();
    for (const char* count : {"2 widgets", "3 blocks", "1 links"}) EXPECT_TRUE(test::drawn("gui_app_toolbar", count)) << count;
    state.event_log.clear();
    state.external_actions_disabled = false;
    activate("gui_app_toolbar", "##gui_actions");
    ASSERT_TRUE(state.external_actions_disabled);
    ASSERT_EQ(state.event_log.size(), 1u);
    EXPECT_EQ(state.event_log.back().message, "External actions disabled for safety (Safe Preview).");
    activate("gui_app_toolbar", "##gui_actions");
    ASSERT_FALSE(state.external_actions_disabled);
    ASSERT_EQ(state.event_log.size(), 2u);
    EXPECT_EQ(state.event_log.back().message, "External actions enabled.");
}

// Opening the AI guide settles choices that cannot hold: graph signals with
// no signal in a graph, a bus or all buses with no DBC loaded, and a bus that
// has no DBC fall back to none.
TEST_F(AppBuilderTabGui, CopyAiGuideFallsBackFromChoicesThatCannotHold) {
    for (const GuideDbcScope scope : {GuideDbcScope::GraphSignals, GuideDbcScope::SpecificBus, GuideDbcScope::AllLoadedBuses}) {
        state.guide_window_open = false;
        state.guide_dbc_scope = scope;
        state.guide_bus = 3;
        activate("gui_app_toolbar", "Copy AI Guide");
        EXPECT_TRUE(state.guide_window_open);
        EXPECT_EQ(state.guide_dbc_scope, GuideDbcScope::None) << static_cast<int>(scope);
        EXPECT_FALSE(state.guide_bus) << static_cast<int>(scope);
    }
}

// The toolbar's colours: Play's mark green and "Enable" in its green while
// editing with actions allowed; Stop's mark and "Disable" red in preview with
// actions blocked.
TEST_F(AppBuilderTabGui, TheToolbarColoursFollowThePreviewAndTheActionsSwitch) {
    const auto vertices_of = [](ImU32 colour) {
        int count = 0;
        for (const ImDrawList* list : test::lists_of("gui_app_toolbar"))
            for (const ImDrawVert& v : list->VtxBuffer) count += v.col == colour;
        return count;
    };
    const auto text_in = [](ImU32 colour) {
        std::string all;
        for (const std::string& line : test::drawn_lines(test::lists_of("gui_app_toolbar"), colour)) all += line;
        return all;
    };
    const ImU32 green = to_imgui(palette::builder_play);
    const ImU32 red = to_imgui(palette::builder_alert);
    const ImU32 enable = to_imgui(palette::builder_enable);
    idle();
    EXPECT_GT(vertices_of(green), 0) << "Play's mark";
    EXPECT_EQ(text_in(enable), "Enable");
    EXPECT_EQ(vertices_of(red), 0);
    state.is_preview = true;
    state.external_actions_disabled = true;
    idle();
    EXPECT_EQ(vertices_of(green), 0);
    EXPECT_EQ(vertices_of(enable), 0);
    EXPECT_EQ(text_in(red), "Disable");
    EXPECT_GT(vertices_of(red), 4 * 7) << "Stop's mark besides the seven letters";
}

// The Startup node's disc is narrower than its caption: every letter of the
// light caption lies on the node's dark fill, none on the light canvas paper.
TEST_F(AppBuilderTabGui, TheStartupCaptionLiesOnTheNodesFill) {
    const std::vector<test::DrawnLine> lines = drawn_in("gui_logic_canvas_scroll");
    constexpr std::string_view kCaption = "Whenappstarts";  // blanks draw no glyph
    const auto caption = std::ranges::find_if(lines, [&](const test::DrawnLine& line) { return line.text.find(kCaption) != std::string::npos; });
    ASSERT_NE(caption, lines.end());
    const std::size_t first = caption->text.find(kCaption);
    const ImGuiWindow* canvas = active_window_named("gui_logic_canvas_scroll");
    ASSERT_NE(canvas, nullptr);
    const ImU32 startup_fill = IM_COL32(28, 58, 44, 255);
    for (std::size_t i = first; i < first + kCaption.size(); ++i) {
        const ImVec2 letter(caption->lefts[i] + 2.0F, caption->top + caption->size / 2.0F);
        EXPECT_TRUE(test::on_fill(*canvas->DrawList, letter, startup_fill)) << "letter " << i << " '" << caption->text[i] << "' at " << letter.x;
    }
}

// Each link row's branch drop-down shows its whole face: "Always" is not cut.
TEST_F(AppBuilderTabGui, LinkBranchDropDownsShowTheirWholeFace) {
    const std::vector<test::DrawnLine> lines = drawn_in("gui_inspector");
    const auto always = std::ranges::count_if(lines, [](const test::DrawnLine& line) { return line.text.starts_with("Always"); });
    const auto links = std::ranges::count(state.connections, GuiBranch::Always, &GuiBlockConnection::branch);
    EXPECT_EQ(always, links) << "every Always row shows the whole word";
}

// The paste window's text box fills the window: the window has its full
// height from the first frame on and keeps it, rather than growing a little each frame.
TEST_F(AppBuilderTabGui, ThePasteWindowKeepsItsHeight) {
    activate("gui_app_toolbar", "Paste AI App");
    ASSERT_TRUE(state.paste_window_open);
    const ImGuiWindow* window = active_window_named("gui_paste_window");
    ASSERT_NE(window, nullptr);
    const float first = window->Size.y;
    for (int i = 0; i < 30; ++i) frame({-100, -100}, false);
    EXPECT_FLOAT_EQ(window->Size.y, first);
    EXPECT_FLOAT_EQ(first, 520.0F);
}

// A tab too narrow for the Inspector beside the canvases stands it below
// them: the canvases keep the height they have with the Inspector beside
// (together the row's height, or 120 points each at least); the row scrolls
// down to the Inspector, which then fills the row and scrolls its own rows.
TEST_F(AppBuilderTabGui, ANarrowTabKeepsTheCanvasHeightsAndScrollsDownToTheInspector) {
    const float gap = std::max(metrics.item_spacing, 2.0F);
    struct Drawn {
        ImRect widgets, logic, column, inspector, row;
    };
    const auto drawn_at = [&](ImVec2 pane) {
        ImGui::GetIO().DisplaySize = pane;
        if (ImGuiWindow* row = active_window_named("gui_editor_row")) ImGui::SetScrollY(row, 0.0F);
        idle();
        Drawn drawn;
        for (auto [part, rect] : {std::pair{"gui_widget_canvas_scroll", &drawn.widgets}, std::pair{"gui_logic_canvas_scroll", &drawn.logic},
                                  std::pair{"gui_canvas_column", &drawn.column}, std::pair{"gui_inspector_column", &drawn.inspector}}) {
            const ImGuiWindow* window = active_window_named(part);
            EXPECT_NE(window, nullptr) << part;
            if (window != nullptr) *rect = window->Rect();
        }
        if (const ImGuiWindow* row = active_window_named("gui_editor_row")) drawn.row = row->InnerRect;
        return drawn;
    };
    for (const float width : {1600.0F, 700.0F}) {
        SCOPED_TRACE(width);
        const Drawn d = drawn_at(ImVec2(width, 500));
        EXPECT_FLOAT_EQ(d.column.GetHeight(), d.row.GetHeight()) << "the two canvases fill the row's height";
        EXPECT_GE(d.widgets.GetHeight(), d.row.GetHeight() / 2.0F - gap - ImGui::GetFrameHeightWithSpacing() - 1.0F);
        EXPECT_NEAR(d.widgets.GetHeight(), d.logic.GetHeight(), 1.0F);
        if (width > 1000.0F) {
            EXPECT_GT(d.inspector.Min.x, d.widgets.Max.x) << "a wide tab has the Inspector beside the canvases";
        } else {
            EXPECT_GE(d.inspector.Min.y, d.column.Max.y) << "a narrow tab has the Inspector below the canvases";
        }
    }
    ImGuiWindow* row = active_window_named("gui_editor_row");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->ScrollMax.x, 0.0F) << "the narrow row fits beside its scrollbar";
    ImGui::SetScrollY(row, row->ScrollMax.y);
    idle();
    const ImGuiWindow* inspector = active_window_named("gui_inspector_column");
    ASSERT_NE(inspector, nullptr);
    EXPECT_NEAR(inspector->Pos.y, row->InnerRect.Min.y, 1.0F) << "scrolled down, the Inspector fills the row";
    EXPECT_NEAR(inspector->Rect().Max.y, row->InnerRect.Max.y, 1.0F);
    EXPECT_NE(active_window_named("gui_inspector_body"), nullptr) << "the Inspector's rows scroll in their own area";

    const Drawn low = drawn_at(ImVec2(700, 260));
    EXPECT_FLOAT_EQ(low.column.GetHeight(), 2.0F * kGuiStackedCanvasMinHeight + gap) << "each canvas keeps 120 points";
    EXPECT_GT(low.column.GetHeight(), low.row.GetHeight());
}

// The paste window's problem lines quote the pasted text: a script's and a
// widget's name with control characters, bidirectional controls or a line
// separator in them are shown written out, each problem on its own line.
TEST_F(AppBuilderTabGui, ThePasteWindowShowsThePastedNamesEscaped) {
    for (const test::Plant& plant : test::kPlants) {
        if (plant.json.empty()) continue;
        SCOPED_TRACE(plant.name);
        state.paste_window_open = false;
        state.paste_message.reset();
        idle();
        state.paste_text = fmt::format(R"({{"schema_version": 2, "title": "T",
 "widgets": [{{"id": 1, "name": "W{0}", "kind": {{"Gauge": {{"label": "", "value": 0, "min": 0, "max": 1}}}},
              "binding": {{"bus": 5, "message_id": 100, "signal": "X"}}}}],
 "blocks": [{{"id": 2, "name": "S", "kind": "OnAppStart"}},
            {{"id": 3, "name": "R", "kind": {{"Action": {{"action": {{"RunScript": {{"script_name": "S{0}"}}}}}}}}}}],
 "connections": [{{"from": 2, "to": 3}}]}})",
                                       plant.json);
        activate("gui_app_toolbar", "Paste AI App");
        activate("gui_paste_window", "Validate & Preview");
        ASSERT_TRUE(state.paste_message.has_value());
        const auto script = test::drawn_at("gui_paste_window", "references unavailable script 'S" + plant.shown + "'.");
        const auto widget = test::drawn_at("gui_paste_window", "Widget #1 (W" + plant.shown + ")");
        ASSERT_EQ(script.size(), 1U) << *state.paste_message;
        ASSERT_EQ(widget.size(), 1U) << *state.paste_message;
        EXPECT_NE(script.front().y, widget.front().y);
    }
}

}  // namespace
}  // namespace narvo
