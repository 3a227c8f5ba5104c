#pragma once

// Our own dock layout: per workspace a list of surfaces (the main dock area and
// floating windows), each holding a binary tree of splits and tab groups kept
// in array form (children of node i at 2i+1 and 2i+2, "Empty" holes keep the
// positions). The model mirrors the stored form exactly, so a layout survives
// a save and load unchanged.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "views/tab.hpp"

namespace narvo::dock {

struct Point {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    Point min;
    Point max;
    // The rect of a node that has not been drawn: min at +inf, max at -inf.
    static Rect nothing();
    static Rect from_min_size(Point min, float width, float height) { return {min, {min.x + width, min.y + height}}; }
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    bool contains(Point p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }
    // Bitwise equality so that the not-yet-drawn rect (infinities) compares equal.
    friend bool operator==(const Rect&, const Rect&) = default;
};

enum class NodeKind { Empty, Leaf, Vertical, Horizontal };

// One position of the tree array. Leaves use rect, viewport, tabs, active and
// scroll; splits use rect and fraction (share of the first child: top or left).
struct Node {
    NodeKind kind = NodeKind::Empty;
    Rect rect = Rect::nothing();
    Rect viewport = Rect::nothing();
    std::vector<TabId> tabs;
    std::size_t active = 0;
    float scroll = 0.0f;
    float fraction = 0.5f;

    static Node leaf(std::vector<TabId> tabs);
    bool is_leaf() const { return kind == NodeKind::Leaf; }
    bool is_split() const { return kind == NodeKind::Vertical || kind == NodeKind::Horizontal; }
    bool is_empty() const { return kind == NodeKind::Empty; }
    friend bool operator==(const Node&, const Node&) = default;
};

// Where a new node goes relative to the node it splits.
enum class SplitSide { Left, Right, Above, Below };

struct Tree {
    std::vector<Node> nodes;
    std::optional<std::size_t> focused_node;

    static std::size_t left_child(std::size_t i) { return 2 * i + 1; }
    static std::size_t right_child(std::size_t i) { return 2 * i + 2; }
    static std::size_t parent(std::size_t i) { return (i - 1) / 2; }

    bool has_node(std::size_t i) const { return i < nodes.size() && !nodes[i].is_empty(); }
    bool has_tabs() const;
    std::optional<std::size_t> first_leaf() const;
    // The leaf with the largest share of the tree's height (as its splits
    // divide it): the focused leaf when it is among the tallest, else the
    // first of them in array order.
    std::optional<std::size_t> tallest_leaf() const;
    // Splits node `target`: it becomes a split whose children are the previous
    // subtree and `new_node` on the given side; returns the new node's index.
    std::size_t split(std::size_t target, SplitSide side, float fraction, Node new_node);
    // Removes the leaf at `index`; its sibling subtree takes the parent's place.
    void remove_leaf(std::size_t index);
    // Removes every empty leaf (a lone empty root leaves a tree without nodes).
    void remove_empty_leaves();
    friend bool operator==(const Tree&, const Tree&) = default;

private:
    void move_subtree(std::size_t from, std::size_t to);
    void clear_subtree(std::size_t index);
    void trim_trailing_empty();
};

struct WindowState {
    std::optional<Rect> screen_rect;
    bool dragged = false;
    std::optional<Point> next_position;
    std::optional<Point> next_size;
    bool is_new = true;
    friend bool operator==(const WindowState&, const WindowState&) = default;
};

enum class SurfaceKind { Empty, Main, Window };

struct Surface {
    SurfaceKind kind = SurfaceKind::Empty;
    Tree tree;
    WindowState window;  // floating windows only
    friend bool operator==(const Surface&, const Surface&) = default;
};

struct Translations {
    std::string close_button = "Close";
    std::string eject_button = "Eject";
    std::string close_button_tooltip = "This window contains non-closable tabs.";
    friend bool operator==(const Translations&, const Translations&) = default;
};

// Position of one tab in a layout.
struct TabLocation {
    std::size_t surface = 0;
    std::size_t node = 0;
    std::size_t tab = 0;
    friend bool operator==(const TabLocation&, const TabLocation&) = default;
};

// Where a dragged tab is dropped.
struct DropTarget {
    enum class Kind { AppendToLeaf, InsertInLeaf, SplitLeaf, NewWindow };
    Kind kind = Kind::AppendToLeaf;
    std::size_t surface = 0;
    std::size_t node = 0;
    std::size_t index = 0;           // InsertInLeaf: position in the tab bar
    SplitSide side = SplitSide::Right;  // SplitLeaf
    Rect window_rect;                // NewWindow: screen rect of the new window
};

struct DockState {
    std::vector<Surface> surfaces;
    std::optional<std::size_t> focused_surface;
    Translations translations;

    // A main surface holding one root leaf with `tabs`.
    static DockState with_tabs(std::vector<TabId> tabs);
    // A main surface without nodes.
    static DockState empty();

    Tree* main_tree();
    const Tree* main_tree() const;

    bool has_tabs() const;
    std::optional<TabLocation> find_tab(const TabId& tab) const;
    // Every tab, surface by surface, node by node, in tab-bar order.
    void for_each_tab(const std::function<void(const TabLocation&, const TabId&)>& visit) const;
    // Instance numbers of the tabs of one kind in visiting order (repeats kept).
    std::vector<std::uint64_t> tab_instances(TabKind kind) const;

    // Puts a newly opened tab into the main surface: into the focused leaf or
    // empty slot, else the first leaf or empty slot, else a new root leaf. The
    // tab becomes active and its leaf focused; the focused surface is kept.
    void place_new_tab(const TabId& tab);
    // The same, into the main surface's tallest leaf (see Tree::tallest_leaf).
    void place_new_tab_in_tallest_leaf(const TabId& tab);
    // With no focused surface or no focused node there, focuses the main
    // surface's first leaf (only when the layout holds some tab at all).
    void repair_focus();
    // The active tab of the focused leaf of the focused surface.
    std::optional<TabId> focused_tab() const;
    void focus(std::size_t surface, std::size_t node);
    void set_active_tab(const TabLocation& at);

    // Removes a tab; an emptied leaf collapses and an emptied window closes.
    void close_tab(const TabLocation& at);
    // Moves a tab to a drop target; the moved tab becomes active and focused.
    void move_tab(const TabLocation& from, const DropTarget& to);

    friend bool operator==(const DockState&, const DockState&) = default;

private:
    std::size_t add_window_surface(Tree tree, Rect rect);
    void drop_empty_surfaces();
};

}  // namespace narvo::dock
