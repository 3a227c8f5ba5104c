// Drives the real drawing code of the window without a display: Dear ImGui
// runs headless with simulated mouse input, and the window record shows what
// the clicks and drags did.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/analyzer_app.hpp"
#include "app/console.hpp"
#include "support/drawn_text.hpp"
#include "support/headless_window.hpp"
#include "support/log_test_support.hpp"
#include "views/tab.hpp"

namespace narvo {
namespace {

class HeadlessWindow : public HeadlessWindowBase {
protected:
    dock::DockState& layout() { return app.active_workspace().dock_state; }
    // The screen rect of a tab in the tab bar, computed as the dock area lays it out.
    ImRect tab_rect(const TabId& tab) {
        const auto at = layout().find_tab(tab);
        EXPECT_TRUE(at.has_value());
        const dock::Node& leaf = layout().surfaces[at->surface].tree.nodes[at->node];
        const float bar_height = ImGui::GetFrameHeight() + 4.0f;
        float x = leaf.rect.min.x + 2 - leaf.scroll;
        for (std::size_t t = 0;; ++t) {
            const float width = ImGui::CalcTextSize(tab_title(leaf.tabs[t], false, false).c_str()).x + 2 * 8 + 14 + 4;
            if (t == at->tab) return ImRect(ImVec2(x, leaf.rect.min.y + 2), ImVec2(x + width, leaf.rect.min.y + bar_height));
            x += width + 2;
        }
    }
    dock::Rect body_of(const TabId& tab) {
        const auto at = layout().find_tab(tab);
        return layout().surfaces[at->surface].tree.nodes[at->node].viewport;
    }
};

TEST_F(HeadlessWindow, ClickingATabShowsItAndFocusesItsGroup) {
    click(tab_rect({TabKind::Transmit, 1}).GetCenter());
    EXPECT_EQ(layout().focused_tab(), (TabId{TabKind::Transmit, 1}));
    click(tab_rect({TabKind::Console, 1}).GetCenter());
    EXPECT_EQ(layout().focused_tab(), (TabId{TabKind::Console, 1}));
    EXPECT_EQ(layout().surfaces[0].tree.nodes[2].active, 1u);
}

// Every Console tab keeps its own level filter over the one shared list: the
// filter picked in one tab leaves the other's as it was, both ways round.
TEST_F(HeadlessWindow, EachConsoleTabKeepsItsOwnLevelFilter) {
    push_console_line(app, ConsoleLevel::Normal, "plain note");
    push_console_line(app, ConsoleLevel::Warning, "loud warning");
    const TabId first{TabKind::Console, 1};
    const TabId second{TabKind::Console, app.open_view_tab(TabKind::Console).instance};
    idle();
    const auto shows = [](const TabId& tab, std::string_view text) { return test::drawn(format_tab_id(tab), text); };

    click(tab_rect(first).GetCenter());
    activate_in(format_tab_id(first), "!");
    EXPECT_FALSE(shows(first, "plain note"));
    EXPECT_TRUE(shows(first, "loud warning"));

    click(tab_rect(second).GetCenter());
    EXPECT_TRUE(shows(second, "plain note")) << "the first tab's filter reached the second";
    EXPECT_TRUE(shows(second, "loud warning"));
    activate_in(format_tab_id(second), "N");
    EXPECT_TRUE(shows(second, "plain note"));
    EXPECT_FALSE(shows(second, "loud warning"));

    click(tab_rect(first).GetCenter());
    EXPECT_FALSE(shows(first, "plain note")) << "the second tab's filter reached the first";
    EXPECT_TRUE(shows(first, "loud warning"));
}

TEST_F(HeadlessWindow, CloseButtonAndDraggingToSplitAndToAFloatingWindow) {
    // The close cross at the right end of the Log Monitor tab.
    const ImRect log_tab = tab_rect({TabKind::LogMonitor, 1});
    click(ImVec2(log_tab.Max.x - 11, log_tab.GetCenter().y));
    EXPECT_FALSE(layout().find_tab({TabKind::LogMonitor, 1}).has_value());
    EXPECT_EQ(layout().surfaces[0].tree.nodes[4].tabs, (std::vector<TabId>{{TabKind::Transmit, 1}}));

    // Transmit dropped on the left edge of the Signal Tree's body: a split with Transmit on the left.
    const dock::Rect tree_body = body_of({TabKind::SignalTree, 1});
    drag(tab_rect({TabKind::Transmit, 1}).GetCenter(), ImVec2(tree_body.min.x + 10, (tree_body.min.y + tree_body.max.y) / 2));
    const auto& nodes = layout().surfaces[0].tree.nodes;
    ASSERT_EQ(nodes[1].kind, dock::NodeKind::Horizontal);
    EXPECT_EQ(nodes[3].tabs, (std::vector<TabId>{{TabKind::Transmit, 1}}));
    EXPECT_EQ(nodes[4].tabs, (std::vector<TabId>{{TabKind::SignalTree, 1}}));
    EXPECT_EQ(layout().focused_tab(), (TabId{TabKind::Transmit, 1}));

    // Console dropped over the workspaces bar (no tab group there): a floating window.
    frame({-100, -100}, false);
    drag(tab_rect({TabKind::Console, 1}).GetCenter(), ImVec2(600, 10));
    ASSERT_EQ(layout().surfaces.size(), 2u);
    EXPECT_EQ(layout().surfaces[1].kind, dock::SurfaceKind::Window);
    EXPECT_EQ(layout().find_tab({TabKind::Console, 1})->surface, 1u);
    frame({-100, -100}, false);
    ASSERT_TRUE(layout().surfaces[1].window.screen_rect.has_value()) << "the floating window was drawn";
    EXPECT_EQ(app.open_view_tab(TabKind::Console).instance, 5u) << "the floating Console(1) still counts";
}

TEST_F(HeadlessWindow, FloatingWindowsStayInsideTheMainWindow) {
    // Dropped at the right end of the workspaces bar: the new window lies wholly inside.
    drag(tab_rect({TabKind::Console, 1}).GetCenter(), ImVec2(1195, 10));
    ASSERT_EQ(layout().surfaces.size(), 2u);
    for (int i = 0; i < 2; ++i) frame({-100, -100}, false);
    const dock::Rect dropped = *layout().surfaces[1].window.screen_rect;
    EXPECT_LE(dropped.max.x, 1200.0f);
    EXPECT_GE(dropped.min.x, 0.0f);
    EXPECT_LE(dropped.max.y, 800.0f);

    // Its title bar dragged far past the bottom-left corner: the title bar stays inside.
    const ImVec2 title(dropped.min.x + 60, dropped.min.y + 8);
    drag(title, ImVec2(-500, 1400));
    for (int i = 0; i < 2; ++i) frame({-100, -100}, false);
    const dock::Rect moved = *layout().surfaces[1].window.screen_rect;
    EXPECT_GE(moved.min.x, 0.0f);
    EXPECT_GE(moved.min.y, 0.0f);
    EXPECT_LE(moved.min.y + ImGui::GetFrameHeight(), 800.0f) << "the whole title bar is on screen";
    EXPECT_GT(moved.min.y, 600.0f) << "it did move down";

    // The main window shrinks to its smallest size: the window follows.
    ImGui::GetIO().DisplaySize = ImVec2(640, 480);
    for (int i = 0; i < 3; ++i) frame({-100, -100}, false);
    const dock::Rect shrunk = *layout().surfaces[1].window.screen_rect;
    EXPECT_LE(shrunk.max.x, 640.0f);
    EXPECT_LE(shrunk.min.y + ImGui::GetFrameHeight(), 480.0f);
}

TEST_F(HeadlessWindow, EmptyWorkspaceShowsTheHintUntilATabIsOpened) {
    ASSERT_TRUE(app.workspaces.size() == 4);
    app.workspaces.push_back(Workspace{"Workspace 5", dock::DockState::empty()});
    app.active_workspace_index = 4;
    frame({-100, -100}, false);
    // The hint's two lines, one below the other, pointing at the menu that opens tabs.
    const auto first = test::drawn_at("", "There is currently no active window.");
    const auto second = test::drawn_at("", "Please click the menu to add a window.");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_GT(second[0].y, first[0].y);
    app.open_view_tab(TabKind::Console);
    frame({-100, -100}, false);
    EXPECT_FALSE(test::drawn("", "There is currently no active window."));
    EXPECT_EQ(layout().focused_tab(), (TabId{TabKind::Console, 5}));
    ASSERT_TRUE(layout().surfaces[0].tree.nodes[0].rect.width() > 1000) << "the new tab fills the dock area";
}

TEST_F(HeadlessWindow, ModalDialogsAreDrawnAndAnsweredInTurn) {
    std::vector<std::string> answers;
    const testing::TempDir own;
    app.dialogs.message_box({"Narvo", "Saved.", MessageIcon::Info, MessageButtons::Ok},
                            [&](AnalyzerApp&, DialogAnswer a) { answers.push_back(dialog_answer_label(a)); });
    app.dialogs.file_dialog({FileDialogMode::OpenFiles, "Open logs", own.path(), "", {{"Logs", {"blf", "asc"}}}},
                            [&](AnalyzerApp&, std::vector<std::filesystem::path> p) { answers.push_back("files " + std::to_string(p.size())); });
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = 302;
    const auto press_escape = [&] {
        frame({-100, -100}, false);
        io.KeysDown[302] = true;
        frame({-100, -100}, false);
        io.KeysDown[302] = false;
        frame({-100, -100}, false);
    };
    press_escape();
    EXPECT_EQ(answers, std::vector<std::string>{"OK"});
    // While a modal is up, the tabs below do not take clicks.
    click(tab_rect({TabKind::Transmit, 1}).GetCenter());
    EXPECT_EQ(layout().focused_tab(), (TabId{TabKind::SignalGraph, 1}));
    press_escape();
    EXPECT_EQ(answers, (std::vector<std::string>{"OK", "files 0"}));
    EXPECT_TRUE(app.dialogs.empty());
}

// Where the workspaces bar puts its items: label, separator, tabs, separator, "+".
struct BarGeometry {
    float first_tab_x;
    float tab_width;
    float gap;
    float centre_y;
    ImVec2 tab(std::size_t i) const { return ImVec2(first_tab_x + float(i) * (tab_width + gap) + 30, centre_y); }
    ImVec2 add_button(std::size_t count) const {
        return ImVec2(first_tab_x + float(count) * (tab_width + gap) - gap + 6 + 1 + 6 + 11, centre_y);
    }
};

// The bar lies below the top panel.
BarGeometry bar_geometry(const TopPanelUiMetrics& m, float panel_height) {
    const float label = ImGui::GetFont()->CalcTextSizeA(m.label_font_size, FLT_MAX, 0.0f, "Workspaces").x;
    return BarGeometry{m.group_gap + label + 6 + 1 + 6, m.workspace_button_width, m.group_gap,
                       panel_height + m.workspace_bar_height / 2};
}

// A workspace whose every tab lies in a floating window draws its dock area
// and the window, not the empty-workspace hint.
TEST_F(HeadlessWindow, AWorkspaceWithOnlyFloatingTabsShowsItsWindowNotTheHint) {
    app.workspaces.push_back(Workspace{"Workspace 5", dock::DockState::empty()});
    app.active_workspace_index = 4;
    app.open_view_tab(TabKind::Console);
    frame({-100, -100}, false);
    drag(tab_rect({TabKind::Console, 5}).GetCenter(), ImVec2(600, 10));
    ASSERT_EQ(layout().find_tab({TabKind::Console, 5})->surface, 1u);
    for (int i = 0; i < 2; ++i) frame({-100, -100}, false);
    EXPECT_FALSE(test::drawn("", "There is currently no active window."));
    EXPECT_TRUE(layout().surfaces[1].window.screen_rect.has_value()) << "the floating window was drawn";
}

TEST_F(HeadlessWindow, WorkspacesBarSwitchesAddsAndRenames) {
    const BarGeometry bar = bar_geometry(app.ui_tuning.top_panel, app.top.panel_height);
    click(bar.tab(1));
    EXPECT_EQ(app.active_workspace_index, 1u);

    click(bar.add_button(4));
    ASSERT_EQ(app.workspaces.size(), 5u);
    EXPECT_EQ(app.active_workspace_index, 4u);
    EXPECT_EQ(app.workspaces[4].name, "Workspace 5");

    // Double click the third tab, type over its name, and press Enter.
    const ImVec2 third = bar.tab(2);
    frame(third, false);
    frame(third, true);
    frame(third, false);
    frame(third, true);
    frame(third, false);
    ASSERT_EQ(app.renaming_workspace, 2u);
    frame({-100, -100}, false);
    frame({-100, -100}, false);
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Backspace] = 300;
    io.KeyMap[ImGuiKey_Enter] = 301;
    for (int i = 0; i < 12; ++i) {
        io.KeysDown[300] = true;
        frame({-100, -100}, false);
        io.KeysDown[300] = false;
        frame({-100, -100}, false);
    }
    for (const char* c = "  Lab  "; *c; ++c) io.AddInputCharacter(static_cast<unsigned>(*c));
    frame({-100, -100}, false);
    EXPECT_EQ(app.workspaces[2].name, "  Lab  ") << "the name changes while typing";
    io.KeysDown[301] = true;
    frame({-100, -100}, false);
    io.KeysDown[301] = false;
    frame({-100, -100}, false);
    EXPECT_FALSE(app.renaming_workspace.has_value());
    EXPECT_EQ(app.workspaces[2].name, "Lab");

    // A long name (say, from a project file) is edited whole, not cut short.
    const std::string long_name(400, 'x');
    app.workspaces[1].name = long_name;
    const ImVec2 second = bar.tab(1);
    frame(second, false);
    frame(second, true);
    frame(second, false);
    frame(second, true);
    frame(second, false);
    ASSERT_EQ(app.renaming_workspace, 1u);
    frame({-100, -100}, false);
    // A click near the field's right edge drops the selection and puts the cursor in the text.
    const ImVec2 field_end(second.x - 30 + app.ui_tuning.top_panel.workspace_button_width - 4, second.y);
    frame(field_end, false);
    frame(field_end, true);
    frame(field_end, false);
    io.AddInputCharacter('!');
    frame({-100, -100}, false);
    io.KeysDown[301] = true;
    frame({-100, -100}, false);
    io.KeysDown[301] = false;
    frame({-100, -100}, false);
    const std::string& renamed = app.workspaces[1].name;
    EXPECT_EQ(renamed.size(), long_name.size() + 1);
    EXPECT_EQ(std::ranges::count(renamed, 'x'), 400);
}

// Every tuning value at either end of its range: the window draws without
// an abort, at the default and the smallest window size, and every tab group
// keeps its tab bar on screen.
TEST_F(HeadlessWindow, TuningValuesAtTheEndsOfTheirRangesKeepTheTabsOnScreen) {
    for (const bool at_max : {false, true}) {
        std::map<std::string, std::string> sections;
        for (const UiTuningKey& key : ui_tuning_keys()) {
            std::string& text = sections[std::string(key.section)];
            if (!text.empty()) text += ",";
            const double bound = at_max ? key.max : key.min;
            text += fmt::format(R"("{}":{})", key.key, key.kind == UiTuningValueKind::Flag ? (at_max ? "true" : "false") : fmt::format("{}", bound));
        }
        std::string file = "{";
        for (const auto& [name, keys] : sections) file += fmt::format(R"({}"{}":{{{}}})", file.size() > 1 ? "," : "", name, keys);
        file += "}";
        app.ui_tuning = parse_ui_tuning_config(file);
        for (const UiTuningKey& key : ui_tuning_keys()) {
            ASSERT_EQ(*ui_tuning_value(app.ui_tuning, key.section, key.key), at_max ? key.max : key.min) << key.key;
        }
        for (const ImVec2 display : {ImVec2(1200, 800), ImVec2(640, 480)}) {
            ImGui::GetIO().DisplaySize = display;
            for (int i = 0; i < 3; ++i) frame({-100, -100}, false);
            const float bar_height = ImGui::GetFrameHeight() + 4.0f;
            for (const dock::Node& node : layout().surfaces[0].tree.nodes) {
                if (!node.is_leaf()) continue;
                EXPECT_GE(node.rect.min.y, app.ui_tuning.top_panel.workspace_bar_height) << at_max;
                EXPECT_LE(node.rect.min.y + bar_height, display.y) << at_max << " " << display.x;
                EXPECT_GE(node.rect.min.x, 0.0f);
                EXPECT_LT(node.rect.min.x, display.x);
            }
        }
    }
}

}  // namespace
}  // namespace narvo
