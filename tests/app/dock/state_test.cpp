#include "app/dock/layout.hpp"
#include "app/dock/state.hpp"
#include "app/workspace.hpp"

#include <gtest/gtest.h>

namespace narvo::dock {
namespace {

TabId T(TabKind kind, std::uint64_t n) { return TabId{kind, n}; }

// A compact picture of a tree: one entry per array position.
std::vector<std::string> shape(const Tree& tree) {
    std::vector<std::string> out;
    for (const Node& n : tree.nodes) {
        switch (n.kind) {
            case NodeKind::Empty: out.push_back("-"); break;
            case NodeKind::Vertical: out.push_back("V"); break;
            case NodeKind::Horizontal: out.push_back("H"); break;
            case NodeKind::Leaf: {
                std::string s = "[";
                for (std::size_t i = 0; i < n.tabs.size(); ++i) {
                    if (i) s += ",";
                    s += format_tab_id(n.tabs[i]);
                    if (i == n.active) s += "*";
                }
                out.push_back(s + "]");
                break;
            }
        }
    }
    return out;
}

using Shape = std::vector<std::string>;

TEST(DefaultLayout, MatchesTheDocumentedTree) {
    const DockState s = default_workspace_dock_state(3);
    ASSERT_EQ(s.surfaces.size(), 1u);
    const Tree& t = s.surfaces[0].tree;
    EXPECT_EQ(shape(t), (Shape{"V", "H", "[SignalGraph(3)*,Console(3)]", "[SignalView(3)*]", "[LogView(3)*,Transmit(3)]", "-", "-"}));
    EXPECT_FLOAT_EQ(t.nodes[0].fraction, 0.7f);
    EXPECT_FLOAT_EQ(t.nodes[1].fraction, 0.5f);
    EXPECT_EQ(t.focused_node, 2u);
    EXPECT_EQ(s.focused_surface, 0u);
    EXPECT_EQ(s.focused_tab(), T(TabKind::SignalGraph, 3));
    EXPECT_EQ(s.translations.close_button, "Close");
    EXPECT_EQ(s.translations.eject_button, "Eject");
    EXPECT_EQ(s.translations.close_button_tooltip, "This window contains non-closable tabs.");
    EXPECT_EQ(t.nodes[3].rect, Rect::nothing());
}

TEST(DockTree, SplittingMovesTheWholeSubtreeDown) {
    DockState s = default_workspace_dock_state(1);
    Tree& t = s.surfaces[0].tree;
    // Split the root once more to the right: the whole previous tree moves under node 1.
    const std::size_t added = t.split(0, SplitSide::Right, 0.8f, Node::leaf({T(TabKind::Script, 1)}));
    EXPECT_EQ(added, 2u);
    EXPECT_EQ(shape(t), (Shape{"H", "V", "[Script(1)*]", "H", "[SignalGraph(1)*,Console(1)]", "-", "-", "[SignalView(1)*]",
                               "[LogView(1)*,Transmit(1)]", "-", "-", "-", "-", "-", "-"}));
    EXPECT_EQ(t.focused_node, 4u) << "focus follows the moved leaf";
}

TEST(DockTree, ClosingTheLastTabOfALeafCollapsesItsParent) {
    DockState s = default_workspace_dock_state(1);
    // Close SignalView(1): the Log Monitor group takes the place of the horizontal split.
    s.close_tab(*s.find_tab(T(TabKind::SignalTree, 1)));
    EXPECT_EQ(shape(s.surfaces[0].tree), (Shape{"V", "[LogView(1)*,Transmit(1)]", "[SignalGraph(1)*,Console(1)]"}));
    EXPECT_EQ(s.surfaces[0].tree.focused_node, 2u);
    // Close everything: the main tree ends without nodes and the layout has no tabs.
    for (TabId tab : {T(TabKind::LogMonitor, 1), T(TabKind::Transmit, 1), T(TabKind::SignalGraph, 1), T(TabKind::Console, 1)}) {
        s.close_tab(*s.find_tab(tab));
    }
    EXPECT_TRUE(s.surfaces[0].tree.nodes.empty());
    EXPECT_FALSE(s.has_tabs());
}

TEST(DockTree, ClosingTheActiveTabKeepsANeighbourActive) {
    DockState s = DockState::with_tabs({T(TabKind::LogMonitor, 1), T(TabKind::Transmit, 1), T(TabKind::Console, 1)});
    s.set_active_tab({0, 0, 2});
    s.close_tab({0, 0, 2});
    EXPECT_EQ(shape(s.surfaces[0].tree), (Shape{"[LogView(1),Transmit(1)*]"}));
    s.close_tab({0, 0, 0});
    EXPECT_EQ(shape(s.surfaces[0].tree), (Shape{"[Transmit(1)*]"}));
}

TEST(DockTree, DraggingATabSplitsInFourDirections) {
    struct Case {
        SplitSide side;
        Shape expected;
    };
    const Case cases[] = {
        {SplitSide::Left, {"H", "[Transmit(1)*]", "[LogView(1)*]"}},
        {SplitSide::Right, {"H", "[LogView(1)*]", "[Transmit(1)*]"}},
        {SplitSide::Above, {"V", "[Transmit(1)*]", "[LogView(1)*]"}},
        {SplitSide::Below, {"V", "[LogView(1)*]", "[Transmit(1)*]"}},
    };
    for (const Case& c : cases) {
        DockState s = DockState::with_tabs({T(TabKind::LogMonitor, 1), T(TabKind::Transmit, 1)});
        DropTarget to;
        to.kind = DropTarget::Kind::SplitLeaf;
        to.node = 0;
        to.side = c.side;
        s.move_tab({0, 0, 1}, to);
        EXPECT_EQ(shape(s.surfaces[0].tree), c.expected);
        EXPECT_EQ(s.focused_tab(), T(TabKind::Transmit, 1));
    }
}

TEST(DockTree, MovingTheOnlyTabOfAGroupElsewhereRemovesTheGroup) {
    DockState s = default_workspace_dock_state(1);
    DropTarget to;
    to.kind = DropTarget::Kind::InsertInLeaf;
    to.node = 4;  // the Log Monitor group
    to.index = 1;
    s.move_tab(*s.find_tab(T(TabKind::SignalTree, 1)), to);
    EXPECT_EQ(shape(s.surfaces[0].tree), (Shape{"V", "[LogView(1),SignalView(1)*,Transmit(1)]", "[SignalGraph(1)*,Console(1)]"}));
    EXPECT_EQ(s.focused_tab(), T(TabKind::SignalTree, 1));
}

TEST(DockTree, ReorderingWithinAGroup) {
    DockState s = DockState::with_tabs({T(TabKind::LogMonitor, 1), T(TabKind::Transmit, 1), T(TabKind::Console, 1)});
    DropTarget to;
    to.kind = DropTarget::Kind::InsertInLeaf;
    to.node = 0;
    to.index = 3;  // after the last tab
    s.move_tab({0, 0, 0}, to);
    EXPECT_EQ(shape(s.surfaces[0].tree), (Shape{"[Transmit(1),Console(1),LogView(1)*]"}));
    to.index = 0;
    s.move_tab({0, 0, 2}, to);
    EXPECT_EQ(shape(s.surfaces[0].tree), (Shape{"[LogView(1)*,Transmit(1),Console(1)]"}));
}

TEST(DockTree, FloatingWindowsOpenAndClose) {
    DockState s = DockState::with_tabs({T(TabKind::LogMonitor, 1), T(TabKind::Transmit, 1)});
    DropTarget to;
    to.kind = DropTarget::Kind::NewWindow;
    to.window_rect = Rect{{100, 100}, {500, 400}};
    s.move_tab({0, 0, 1}, to);
    ASSERT_EQ(s.surfaces.size(), 2u);
    EXPECT_EQ(s.surfaces[1].kind, SurfaceKind::Window);
    EXPECT_EQ(s.surfaces[1].window.next_position, (Point{100, 100}));
    EXPECT_EQ(s.surfaces[1].window.next_size, (Point{400, 300}));
    EXPECT_EQ(s.focused_surface, 1u);
    EXPECT_EQ(s.tab_instances(TabKind::Transmit), std::vector<std::uint64_t>{1});
    EXPECT_EQ(s.find_tab(T(TabKind::Transmit, 1)), (TabLocation{1, 0, 0}));

    // Dragged back into the main group, the window closes.
    DropTarget back;
    back.kind = DropTarget::Kind::AppendToLeaf;
    back.surface = 0;
    back.node = 0;
    s.move_tab({1, 0, 0}, back);
    EXPECT_EQ(s.surfaces.size(), 1u);
    EXPECT_EQ(shape(s.surfaces[0].tree), (Shape{"[LogView(1),Transmit(1)*]"}));
    EXPECT_EQ(s.focused_surface, 0u);

    s.move_tab({0, 0, 1}, to);
    s.close_tab({1, 0, 0});
    EXPECT_EQ(s.surfaces.size(), 1u) << "an emptied window closes";
    EXPECT_FALSE(s.focused_surface.has_value());
}

TEST(DockTree, InstancesAreListedMainAreaFirstInNodeAndTabOrder) {
    DockState s = DockState::with_tabs({T(TabKind::LogMonitor, 1), T(TabKind::LogMonitor, 3)});
    DropTarget to;
    to.kind = DropTarget::Kind::NewWindow;
    to.window_rect = Rect{{0, 0}, {10, 10}};
    s.surfaces[0].tree.nodes[0].tabs.push_back(T(TabKind::LogMonitor, 2));
    s.move_tab({0, 0, 2}, to);
    EXPECT_EQ(s.tab_instances(TabKind::LogMonitor), (std::vector<std::uint64_t>{1, 3, 2}));
}

TEST(FocusRepair, FollowsTheDocumentedRules) {
    // Tabs only in a floating window and no focus: the main surface's first leaf (even empty) is focused.
    DockState s = DockState::with_tabs({});
    Surface window;
    window.kind = SurfaceKind::Window;
    window.tree.nodes.push_back(Node::leaf({T(TabKind::Console, 1)}));
    s.surfaces.push_back(window);
    s.repair_focus();
    EXPECT_EQ(s.focused_surface, 0u);
    EXPECT_EQ(s.surfaces[0].tree.focused_node, 0u);

    // A focused split is kept.
    DockState d = default_workspace_dock_state(1);
    d.surfaces[0].tree.focused_node = 1;
    d.repair_focus();
    EXPECT_EQ(d.surfaces[0].tree.focused_node, 1u);
    EXPECT_FALSE(d.focused_tab().has_value());

    // A focused surface without a focused node gets the first leaf.
    d.surfaces[0].tree.focused_node.reset();
    d.repair_focus();
    EXPECT_EQ(d.surfaces[0].tree.focused_node, 2u);

    // No tabs at all: nothing is touched.
    DockState e = DockState::empty();
    e.repair_focus();
    EXPECT_FALSE(e.focused_surface.has_value());
}

TEST(NewTabPlacement, LandsByFocus) {
    // Default layout: the focused group is the Signal Graph / Console group.
    DockState s = default_workspace_dock_state(1);
    s.place_new_tab(T(TabKind::Script, 1));
    EXPECT_EQ(shape(s.surfaces[0].tree)[2], "[SignalGraph(1),Console(1),Script(1)*]");

    // A focused split: the first leaf in array order.
    s.surfaces[0].tree.focused_node = 0;
    s.place_new_tab(T(TabKind::Calibration, 1));
    EXPECT_EQ(shape(s.surfaces[0].tree)[2], "[SignalGraph(1),Console(1),Script(1),Calibration(1)*]");
    EXPECT_EQ(s.surfaces[0].tree.focused_node, 2u);

    // A focused empty slot becomes a leaf.
    DockState hole = DockState::with_tabs({T(TabKind::LogMonitor, 1)});
    hole.surfaces[0].tree.nodes.push_back(Node{});
    hole.surfaces[0].tree.focused_node = 1;
    hole.place_new_tab(T(TabKind::Console, 1));
    EXPECT_EQ(shape(hole.surfaces[0].tree), (Shape{"[LogView(1)*]", "[Console(1)*]"}));

    // No nodes: a new root leaf.
    DockState empty = DockState::empty();
    empty.place_new_tab(T(TabKind::Console, 5));
    EXPECT_EQ(shape(empty.surfaces[0].tree), (Shape{"[Console(5)*]"}));
    EXPECT_EQ(empty.surfaces[0].tree.focused_node, 0u);

    // A layout without a main surface still gets one and does not fail.
    DockState broken;
    broken.place_new_tab(T(TabKind::Console, 1));
    EXPECT_EQ(broken.surfaces.at(0).kind, SurfaceKind::Main);
}

// A tab that needs height lands in the tallest pane: in the default layout
// the upper panes (the first of them, the Signal Tree's) rather than the
// focused lower one; the focused pane when it is as tall as any; the lower
// pane once it is the taller.
TEST(NewTabPlacement, TheTallestLeafTakesATabThatNeedsHeight) {
    DockState s = default_workspace_dock_state(1);
    s.place_new_tab_in_tallest_leaf(T(TabKind::AppBuilder, 1));
    EXPECT_EQ(shape(s.surfaces[0].tree)[3], "[SignalView(1),AppBuilder(1)*]");
    EXPECT_EQ(s.surfaces[0].tree.focused_node, 3u);

    DockState beside = default_workspace_dock_state(1);
    beside.surfaces[0].tree.focused_node = 4;
    beside.place_new_tab_in_tallest_leaf(T(TabKind::AppBuilder, 1));
    EXPECT_EQ(shape(beside.surfaces[0].tree)[4], "[LogView(1),Transmit(1),AppBuilder(1)*]");

    DockState low = default_workspace_dock_state(1);
    low.surfaces[0].tree.nodes[0].fraction = 0.3f;
    low.surfaces[0].tree.focused_node = 3;
    low.place_new_tab_in_tallest_leaf(T(TabKind::AppBuilder, 1));
    EXPECT_EQ(shape(low.surfaces[0].tree)[2], "[SignalGraph(1),Console(1),AppBuilder(1)*]");

    DockState empty = DockState::empty();
    empty.place_new_tab_in_tallest_leaf(T(TabKind::AppBuilder, 1));
    EXPECT_EQ(shape(empty.surfaces[0].tree), (Shape{"[AppBuilder(1)*]"}));
}

TEST(DockGeometry, LayoutDropZonesAndSplitters) {
    DockState s = default_workspace_dock_state(1);
    Tree& t = s.surfaces[0].tree;
    LayoutMetrics m;
    m.tab_bar_height = 20;
    m.splitter_width = 4;
    layout_tree(t, Rect{{0, 0}, {1000, 1000}}, m);
    EXPECT_EQ(t.nodes[2].rect, (Rect{{0, 702}, {1000, 1000}}));
    EXPECT_EQ(t.nodes[3].rect, (Rect{{0, 0}, {498, 698}}));
    EXPECT_EQ(t.nodes[4].rect, (Rect{{502, 0}, {1000, 698}}));
    EXPECT_EQ(t.nodes[4].viewport, (Rect{{502, 20}, {1000, 698}}));
    EXPECT_EQ(splitter_rect(t.nodes[0], m), (Rect{{0, 698}, {1000, 702}}));
    EXPECT_FLOAT_EQ(fraction_at(t.nodes[0], {0, 250}), 0.25f);
    EXPECT_FLOAT_EQ(fraction_at(t.nodes[0], {0, 999}), 0.95f);

    const Rect body{{0, 0}, {100, 100}};
    EXPECT_EQ(drop_zone(body, {50, 50}), DropZone::Center);
    EXPECT_EQ(drop_zone(body, {5, 50}), DropZone::Left);
    EXPECT_EQ(drop_zone(body, {95, 40}), DropZone::Right);
    EXPECT_EQ(drop_zone(body, {50, 3}), DropZone::Top);
    EXPECT_EQ(drop_zone(body, {60, 90}), DropZone::Bottom);
    EXPECT_EQ(drop_preview_rect(body, DropZone::Right), (Rect{{50, 0}, {100, 100}}));
}

TEST(DockGeometry, FloatingWindowsKeepTheirTitleBarInsideTheMainWindow) {
    const Rect bounds{{0, 0}, {640, 480}};
    struct Case {
        Rect window;
        Rect title_bar_inside;
        Rect wholly_inside;
    };
    const Case cases[] = {
        // Already inside: unchanged.
        {Rect::from_min_size({100, 100}, 300, 200), Rect::from_min_size({100, 100}, 300, 200), Rect::from_min_size({100, 100}, 300, 200)},
        // Dropped at the bottom edge: the title bar comes up; a dropped window comes up whole.
        {Rect::from_min_size({100, 470}, 480, 320), Rect::from_min_size({100, 461}, 480, 320), Rect::from_min_size({100, 160}, 480, 320)},
        // Past the right edge, and past the top-left corner.
        {Rect::from_min_size({620, 100}, 480, 320), Rect::from_min_size({160, 100}, 480, 320), Rect::from_min_size({160, 100}, 480, 320)},
        {Rect::from_min_size({-300, -50}, 480, 320), Rect::from_min_size({0, 0}, 480, 320), Rect::from_min_size({0, 0}, 480, 320)},
        // Larger than the main window: shrunk to it.
        {Rect::from_min_size({50, 50}, 900, 700), Rect::from_min_size({0, 50}, 640, 480), Rect::from_min_size({0, 0}, 640, 480)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keep_title_bar_inside(c.window, bounds, 19), c.title_bar_inside) << c.window.min.x << "," << c.window.min.y;
        EXPECT_EQ(keep_window_inside(c.window, bounds), c.wholly_inside) << c.window.min.x << "," << c.window.min.y;
    }
    EXPECT_EQ(keep_title_bar_inside(Rect::nothing(), bounds, 19), Rect::nothing()) << "a window not drawn yet";
}

}  // namespace
}  // namespace narvo::dock
