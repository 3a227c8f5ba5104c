/*
 * Changes a dock layout made of surfaces, each with a binary tree of nodes in one array. A node's
 * index is its place in the tree, so splitting and removing groups moves whole subtrees to other
 * indexes, and locations taken earlier may then name something else. Moving or closing a tab takes
 * it out of its group first, then collapses groups left empty, then frees windows left empty.
 * Freed surfaces in the middle are blanked rather than erased, which keeps the indexes of the
 * others. Focus has two levels: one surface, and a node in each tree.
 */
#include "app/dock/state.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace narvo::dock {

Rect Rect::nothing() {
    // Inside out, so it cannot be mistaken for a drawn area; the infinite corner is what
    // fit_inside tests for before leaving a rect alone.
    constexpr float inf = std::numeric_limits<float>::infinity();
    return Rect{{inf, inf}, {-inf, -inf}};
}

Node Node::leaf(std::vector<TabId> tabs) {
    Node node;
    node.kind = NodeKind::Leaf;
    node.tabs = std::move(tabs);
    return node;
}

// ---------------------------------------------------------------- Tree

bool Tree::has_tabs() const {
    return std::ranges::any_of(nodes, [](const Node& n) { return n.is_leaf() && !n.tabs.empty(); });
}

std::optional<std::size_t> Tree::first_leaf() const {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Array order goes level by level, so this is not always the leftmost group: one near the
        // root comes before deeper ones.
        if (nodes[i].is_leaf()) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> Tree::tallest_leaf() const {
    if (nodes.empty()) return std::nullopt;
    // Each node's share of the height: a vertical split gives its first
    // child the fraction above and its second child the rest.
    std::vector<float> share(nodes.size(), 0.0f);
    // The root has the full height. Parents stand before their children in the array, so one
    // forward pass finds each share ready.
    share[0] = 1.0f;
    std::optional<std::size_t> tallest;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node& node = nodes[i];
        if (node.is_split()) {
            const bool vertical = node.kind == NodeKind::Vertical;
            // Children side by side both keep the parent's height. A vertical root at 0.3 gives
            // 0.3 and 0.7; splitting the lower part at 0.5 gives 0.35 each, so the first of those
            // two wins.
            for (const auto& [child, part] : {std::pair(left_child(i), vertical ? node.fraction : 1.0f),
                                              std::pair(right_child(i), vertical ? 1.0f - node.fraction : 1.0f)}) {
                if (child < nodes.size()) share[child] = share[i] * part;
            }
        } else if (node.is_leaf() && (!tallest || share[i] > share[*tallest] + 1e-4f)) {
            tallest = i;
        }
    }
    // A focused group as tall as the tallest, within a margin for rounding, is preferred, so new
    // tabs do not jump between equal groups.
    if (tallest && focused_node && *focused_node < nodes.size() && nodes[*focused_node].is_leaf() &&
        share[*focused_node] >= share[*tallest] - 1e-4f) {
        return focused_node;
    }
    return tallest;
}

void Tree::clear_subtree(std::size_t index) {
    if (index >= nodes.size()) return;
    const bool split = nodes[index].is_split();
    nodes[index] = Node{};
    if (split) {
        clear_subtree(left_child(index));
        clear_subtree(right_child(index));
    }
}

// Copies the subtree out, clears the old places, then writes the copies. The two can overlap, as
// when split pushes a node down to its own child, so moving node by node could overwrite ones not
// yet moved.
void Tree::move_subtree(std::size_t from, std::size_t to) {
    if (from == to) return;
    struct Placed {
        std::size_t index;
        Node node;
    };
    std::vector<Placed> placed;
    std::optional<std::size_t> new_focus;
    const std::function<void(std::size_t, std::size_t)> collect = [&](std::size_t src, std::size_t dst) {
        if (!has_node(src)) return;
        placed.push_back({dst, nodes[src]});
        if (focused_node == src) new_focus = dst;
        if (nodes[src].is_split()) {
            collect(left_child(src), left_child(dst));
            collect(right_child(src), right_child(dst));
        }
    };
    collect(from, to);
    clear_subtree(from);
    for (auto& p : placed) {
        if (p.index >= nodes.size()) nodes.resize(p.index + 1);
        nodes[p.index] = std::move(p.node);
    }
    if (new_focus) focused_node = new_focus;
}

void Tree::trim_trailing_empty() {
    // The array always holds whole levels: 1, 3, 7, 15, ... positions.
    std::size_t last = nodes.size();
    while (last > 0 && nodes[last - 1].is_empty()) --last;
    // With the last used position at index 3, last is 4 and whole grows 0, 1, 3, 7. No used node
    // at all leaves an empty array.
    std::size_t whole = 0;
    while (whole < last) whole = 2 * whole + 1;
    nodes.resize(whole);
    if (focused_node && *focused_node >= nodes.size()) focused_node.reset();
}

// Puts a split at target, with the old content and the new node as its children, and returns the
// new node's index. An empty tree takes the node as its root and ignores target and side;
// otherwise target must be in range.
std::size_t Tree::split(std::size_t target, SplitSide side, float fraction, Node new_node) {
    if (nodes.empty()) {
        nodes.push_back(std::move(new_node));
        return 0;
    }
    const bool new_first = side == SplitSide::Left || side == SplitSide::Above;
    const std::size_t old_pos = new_first ? right_child(target) : left_child(target);
    const std::size_t new_pos = new_first ? left_child(target) : right_child(target);
    const Rect old_rect = nodes[target].rect;
    // The old content has to leave before the split overwrites its place. This may resize the
    // array, so nodes are reached by index from here on.
    move_subtree(target, old_pos);
    Node split_node;
    split_node.kind = (side == SplitSide::Left || side == SplitSide::Right) ? NodeKind::Horizontal : NodeKind::Vertical;
    split_node.rect = old_rect;
    split_node.fraction = fraction;
    nodes[target] = std::move(split_node);
    if (new_pos >= nodes.size()) nodes.resize(new_pos + 1);
    nodes[new_pos] = std::move(new_node);
    trim_trailing_empty();
    return new_pos;
}

// Removes a leaf and lets its sibling, with all below it, take the parent's place, so that no
// split is left with one child.
void Tree::remove_leaf(std::size_t index) {
    if (index >= nodes.size()) return;
    if (index == 0) {
        nodes.clear();
        focused_node.reset();
        return;
    }
    const bool was_focused = focused_node == index;
    const std::size_t p = parent(index);
    const std::size_t sibling = (index == left_child(p)) ? right_child(p) : left_child(p);
    clear_subtree(index);
    if (was_focused) focused_node.reset();
    if (has_node(sibling)) {
        const bool sibling_focused = focused_node == sibling;
        nodes[p] = Node{};
        move_subtree(sibling, p);
        if (sibling_focused) focused_node = p;
    } else {
        nodes[p] = Node{};
    }
    trim_trailing_empty();
    if (was_focused) {
        // The search starts where the sibling landed, so focus stays near the removed group;
        // failing that, it goes to the first leaf.
        for (std::size_t i = p; i < nodes.size(); ++i) {
            if (nodes[i].is_leaf()) {
                focused_node = i;
                break;
            }
        }
        if (!focused_node) focused_node = first_leaf();
    }
}

void Tree::remove_empty_leaves() {
    // Starts over after each removal because remove_leaf moves nodes to other indexes. Each round
    // takes away a leaf, so the loop ends.
    for (;;) {
        const auto it = std::ranges::find_if(nodes, [](const Node& n) { return n.is_leaf() && n.tabs.empty(); });
        if (it == nodes.end()) return;
        remove_leaf(static_cast<std::size_t>(it - nodes.begin()));
    }
}

// ---------------------------------------------------------------- DockState

DockState DockState::with_tabs(std::vector<TabId> tabs) {
    DockState state;
    Surface main;
    main.kind = SurfaceKind::Main;
    main.tree.nodes.push_back(Node::leaf(std::move(tabs)));
    state.surfaces.push_back(std::move(main));
    return state;
}

DockState DockState::empty() {
    DockState state;
    Surface main;
    main.kind = SurfaceKind::Main;
    state.surfaces.push_back(std::move(main));
    return state;
}

Tree* DockState::main_tree() {
    return (!surfaces.empty() && surfaces[0].kind == SurfaceKind::Main) ? &surfaces[0].tree : nullptr;
}

const Tree* DockState::main_tree() const {
    return (!surfaces.empty() && surfaces[0].kind == SurfaceKind::Main) ? &surfaces[0].tree : nullptr;
}

bool DockState::has_tabs() const {
    return std::ranges::any_of(surfaces, [](const Surface& s) { return s.kind != SurfaceKind::Empty && s.tree.has_tabs(); });
}

// Visits in surface, node and tab order. The visitor is given references into the layout and must
// not change it.
void DockState::for_each_tab(const std::function<void(const TabLocation&, const TabId&)>& visit) const {
    for (std::size_t s = 0; s < surfaces.size(); ++s) {
        if (surfaces[s].kind == SurfaceKind::Empty) continue;
        const auto& nodes = surfaces[s].tree.nodes;
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            if (!nodes[n].is_leaf()) continue;
            for (std::size_t t = 0; t < nodes[n].tabs.size(); ++t) visit(TabLocation{s, n, t}, nodes[n].tabs[t]);
        }
    }
}

std::optional<TabLocation> DockState::find_tab(const TabId& tab) const {
    std::optional<TabLocation> found;
    for_each_tab([&](const TabLocation& at, const TabId& id) {
        if (!found && id == tab) found = at;
    });
    return found;
}

std::vector<std::uint64_t> DockState::tab_instances(TabKind kind) const {
    std::vector<std::uint64_t> out;
    for_each_tab([&](const TabLocation&, const TabId& id) {
        if (id.kind == kind) out.push_back(id.instance);
    });
    return out;
}

void DockState::place_new_tab_in_tallest_leaf(const TabId& tab) {
    if (Tree* tree = main_tree()) {
        // place_new_tab appends to the focused group, so choosing the group means moving the focus
        // there.
        if (const auto tallest = tree->tallest_leaf()) tree->focused_node = tallest;
    }
    place_new_tab(tab);
}

// Makes sure surface 0 is the main one, then adds the tab to its focused group, or else to the
// first node that is not a split. The tab becomes active in its group, but focused_surface is not
// turned to it.
void DockState::place_new_tab(const TabId& tab) {
    if (surfaces.empty() || surfaces[0].kind == SurfaceKind::Empty) {
        if (surfaces.empty()) surfaces.emplace_back();
        surfaces[0].kind = SurfaceKind::Main;
        surfaces[0].tree = Tree{};
    } else if (surfaces[0].kind != SurfaceKind::Main) {
        // Inserting in front shifts the other surfaces up by one, and the focused index has to
        // follow.
        surfaces.insert(surfaces.begin(), Surface{SurfaceKind::Main, Tree{}, WindowState{}});
        if (focused_surface) ++*focused_surface;
    }
    Tree& tree = surfaces[0].tree;
    const bool no_nodes = std::ranges::all_of(tree.nodes, [](const Node& n) { return n.is_empty(); });
    if (no_nodes) {
        tree.nodes.assign(1, Node::leaf({tab}));
        tree.focused_node = 0;
        return;
    }
    std::optional<std::size_t> target;
    if (tree.focused_node && *tree.focused_node < tree.nodes.size() && !tree.nodes[*tree.focused_node].is_split()) {
        target = tree.focused_node;
    } else {
        for (std::size_t i = 0; i < tree.nodes.size() && !target; ++i) {
            if (!tree.nodes[i].is_split()) target = i;
        }
    }
    Node& node = tree.nodes[*target];
    if (node.is_empty()) {
        node = Node::leaf({tab});
    } else {
        node.tabs.push_back(tab);
    }
    node.active = node.tabs.size() - 1;
    tree.focused_node = target;
}

void DockState::repair_focus() {
    // A focus already set is kept; otherwise the first group of the main surface gets it. Without
    // tabs there is nothing to focus.
    if (!has_tabs()) return;
    if (focused_surface && *focused_surface < surfaces.size() &&
        surfaces[*focused_surface].kind != SurfaceKind::Empty && surfaces[*focused_surface].tree.focused_node) {
        return;
    }
    if (Tree* tree = main_tree()) {
        if (const auto leaf = tree->first_leaf()) {
            focused_surface = 0;
            tree->focused_node = leaf;
        }
    }
}

std::optional<TabId> DockState::focused_tab() const {
    if (!focused_surface || *focused_surface >= surfaces.size()) return std::nullopt;
    const Surface& surface = surfaces[*focused_surface];
    if (surface.kind == SurfaceKind::Empty || !surface.tree.focused_node) return std::nullopt;
    const std::size_t n = *surface.tree.focused_node;
    if (n >= surface.tree.nodes.size() || !surface.tree.nodes[n].is_leaf()) return std::nullopt;
    const Node& leaf = surface.tree.nodes[n];
    if (leaf.active >= leaf.tabs.size()) return std::nullopt;
    return leaf.tabs[leaf.active];
}

void DockState::focus(std::size_t surface, std::size_t node) {
    if (surface >= surfaces.size()) return;
    focused_surface = surface;
    surfaces[surface].tree.focused_node = node;
}

void DockState::set_active_tab(const TabLocation& at) {
    if (at.surface >= surfaces.size()) return;
    auto& nodes = surfaces[at.surface].tree.nodes;
    if (at.node >= nodes.size() || at.tab >= nodes[at.node].tabs.size()) return;
    nodes[at.node].active = at.tab;
    focus(at.surface, at.node);
}

namespace {

// Takes one tab out of its leaf, keeping the active index on the same tab
// where possible. Returns the removed tab.
std::optional<TabId> take_tab(std::vector<Surface>& surfaces, const TabLocation& at) {
    if (at.surface >= surfaces.size()) return std::nullopt;
    auto& nodes = surfaces[at.surface].tree.nodes;
    if (at.node >= nodes.size() || !nodes[at.node].is_leaf() || at.tab >= nodes[at.node].tabs.size()) return std::nullopt;
    Node& leaf = nodes[at.node];
    const TabId tab = leaf.tabs[at.tab];
    leaf.tabs.erase(leaf.tabs.begin() + static_cast<std::ptrdiff_t>(at.tab));
    // With tabs A, B, C and C active, taking A moves active from 2 to 1, still C. Taking an active
    // B leaves 1, now C; taking an active C falls back to B. Taking the last tab leaves 0.
    if (leaf.active > at.tab || leaf.active >= leaf.tabs.size()) leaf.active = leaf.active > 0 ? leaf.active - 1 : 0;
    return tab;
}

}  // namespace

void DockState::drop_empty_surfaces() {
    for (std::size_t s = 1; s < surfaces.size(); ++s) {
        // Blanked, not erased: later surfaces keep their indexes, on which their ImGui window
        // names depend. Only blank slots at the end are dropped.
        if (surfaces[s].kind == SurfaceKind::Window && !surfaces[s].tree.has_tabs()) surfaces[s] = Surface{};
    }
    while (surfaces.size() > 1 && surfaces.back().kind == SurfaceKind::Empty) surfaces.pop_back();
    if (focused_surface && (*focused_surface >= surfaces.size() || surfaces[*focused_surface].kind == SurfaceKind::Empty)) {
        focused_surface.reset();
    }
}

void DockState::close_tab(const TabLocation& at) {
    if (!take_tab(surfaces, at)) return;
    surfaces[at.surface].tree.remove_empty_leaves();
    drop_empty_surfaces();
}

std::size_t DockState::add_window_surface(Tree tree, Rect rect) {
    Surface window;
    window.kind = SurfaceKind::Window;
    window.tree = std::move(tree);
    window.window.next_position = rect.min;
    window.window.next_size = Point{rect.width(), rect.height()};
    // Fills a slot freed earlier before growing the list. Slot 0 is never used, as it belongs to
    // the main surface.
    for (std::size_t s = 1; s < surfaces.size(); ++s) {
        if (surfaces[s].kind == SurfaceKind::Empty) {
            surfaces[s] = std::move(window);
            return s;
        }
    }
    if (surfaces.empty()) surfaces.push_back(Surface{SurfaceKind::Main, Tree{}, WindowState{}});
    surfaces.push_back(std::move(window));
    return surfaces.size() - 1;
}

void DockState::move_tab(const TabLocation& from, const DropTarget& to) {
    const bool target_ok = to.kind == DropTarget::Kind::NewWindow ||
                           (to.surface < surfaces.size() && to.node < surfaces[to.surface].tree.nodes.size() &&
                            surfaces[to.surface].tree.nodes[to.node].is_leaf());
    // Checked before the tab is taken out, so a bad target cannot lose it.
    if (!target_ok) return;
    const auto tab = take_tab(surfaces, from);
    if (!tab) return;

    std::size_t target_surface = to.surface;
    switch (to.kind) {
        case DropTarget::Kind::AppendToLeaf:
        case DropTarget::Kind::InsertInLeaf: {
            Node& leaf = surfaces[to.surface].tree.nodes[to.node];
            std::size_t index = leaf.tabs.size();
            if (to.kind == DropTarget::Kind::InsertInLeaf) {
                index = to.index;
                // The index was counted with the tab still in place. Moving B in A, B, C, D to
                // index 3 becomes 2 after removal and gives A, C, B, D.
                if (from.surface == to.surface && from.node == to.node && index > from.tab) --index;
                index = std::min(index, leaf.tabs.size());
            }
            leaf.tabs.insert(leaf.tabs.begin() + static_cast<std::ptrdiff_t>(index), *tab);
            break;
        }
        case DropTarget::Kind::SplitLeaf:
            // The source group may be the one being split, even if the tab was its only one; the
            // emptied half collapses below.
            surfaces[to.surface].tree.split(to.node, to.side, 0.5f, Node::leaf({*tab}));
            break;
        case DropTarget::Kind::NewWindow: {
            Tree tree;
            tree.nodes.push_back(Node::leaf({*tab}));
            tree.focused_node = 0;
            target_surface = add_window_surface(std::move(tree), to.window_rect);
            break;
        }
    }

    // The moved tab is the only copy in the target surface that was inserted
    // just now; find it again after emptied leaves collapsed.
    const std::size_t source_surface = from.surface;
    // Emptied groups collapse only now, since doing it earlier could have changed the index the
    // target names.
    surfaces[source_surface].tree.remove_empty_leaves();
    if (target_surface != source_surface) surfaces[target_surface].tree.remove_empty_leaves();
    const auto& nodes = surfaces[target_surface].tree.nodes;
    std::optional<TabLocation> landed;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        if (!nodes[n].is_leaf()) continue;
        for (std::size_t t = 0; t < nodes[n].tabs.size(); ++t) {
            if (nodes[n].tabs[t] == *tab) landed = TabLocation{target_surface, n, t};
        }
    }
    // Activates and focuses the tab before the surfaces are cleaned up; the target surface holds a
    // tab, so its slot survives that.
    if (landed) set_active_tab(*landed);
    drop_empty_surfaces();
}

}  // namespace narvo::dock
