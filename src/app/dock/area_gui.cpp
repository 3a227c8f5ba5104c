/*
 * Draws a dock layout with ImGui and turns mouse input into changes of it. Surface 0 is drawn
 * first, then the floating windows, and each tree is laid out just before its groups and splitters
 * are drawn. Clicks are queued in a Frame, next to the screen areas of the groups, because moving
 * or closing a tab can renumber nodes still to be drawn. After drawing, the clicked group gets the
 * focus, a running drag is shown or dropped, and the queued actions are applied, in that order.
 * Only the drag outlives the frame, in a global shared by all layouts.
 */
#include "app/dock/area_gui.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/dock/layout.hpp"
#include "app/dock/state.hpp"
#include "app/tab_viewer.hpp"
#include "widgets/imgui_color.hpp"

namespace narvo {
namespace {

using dock::DockState;
using dock::DropTarget;
using dock::Node;
using dock::Rect;
using dock::TabLocation;

constexpr float kTabPaddingX = 8.0f;
constexpr float kCloseSize = 14.0f;
const ImVec2 kEjectedWindowSize(480.0f, 320.0f);

ImVec2 to_im(dock::Point p) { return ImVec2(p.x, p.y); }
ImRect to_im(const Rect& r) { return ImRect(to_im(r.min), to_im(r.max)); }
dock::Point to_point(ImVec2 v) { return dock::Point{v.x, v.y}; }

// A tab being dragged, kept from frame to frame on the window thread.
struct TabDrag {
    TabId tab;
    TabLocation from;
    // Tells which layout the drag belongs to, since several can share g_drag; it is compared by
    // address and not read through.
    const DockState* layout = nullptr;
};
std::optional<TabDrag> g_drag;

// What a click asked for; applied after the whole layout was drawn.
struct PendingAction {
    enum class Kind { Activate, Close, Eject, CloseWindow } kind;
    TabLocation at;
    // Base point for Eject, filled with the top left corner of the context menu; the other kinds
    // leave it at zero.
    ImVec2 mouse;
};

// A tab group drawn this frame, for dropping a dragged tab on it.
struct DropCandidate {
    std::size_t surface;
    std::size_t node;
    ImRect bar;
    ImRect body;
    std::vector<float> tab_centres;  // screen x of each tab's middle
    // Root window the group was drawn in, matched with the hovered root so that a window on top
    // shields the groups behind it.
    ImGuiWindow* host;
};

struct Frame {
    AppTabViewer& viewer;
    DockState& state;
    dock::LayoutMetrics metrics;
    std::vector<PendingAction> actions;
    std::vector<DropCandidate> candidates;
    std::optional<std::pair<std::size_t, std::size_t>> focus;
};

// Both levels must match: each tree remembers its own focused node, but only the one in the
// focused surface counts. An unset optional equals no index, and the surface index is used only
// after it has matched.
bool is_focused_group(const DockState& state, std::size_t surface, std::size_t node) {
    return state.focused_surface == surface && state.surfaces[surface].tree.focused_node == node;
}

// Measures all titles first to learn the scroll range, then walks the tabs from left to right,
// pairing an invisible button for input with shapes drawn over it. Tab centres go to the candidate
// in tab order, and drive_drag works out the insert index from them.
void draw_tab_bar(Frame& f, std::size_t s, std::size_t n, const ImRect& bar, DropCandidate& candidate) {
    Node& leaf = f.state.surfaces[s].tree.nodes[n];
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(bar.Min, bar.Max, ImGui::GetColorU32(ImGuiCol_MenuBarBg));
    draw->AddLine(ImVec2(bar.Min.x, bar.Max.y - 1), ImVec2(bar.Max.x, bar.Max.y - 1), ImGui::GetColorU32(ImGuiCol_Border));

    // Tab widths and the scroll range of the bar.
    std::vector<std::string> titles;
    std::vector<float> widths;
    float total = 0.0f;
    for (const TabId& tab : leaf.tabs) {
        titles.push_back(f.viewer.title(tab));
        // Text, padding on both sides, the cross and 4 pixels beside it: a 60 pixel title gives 60
        // + 16 + 14 + 4 = 94. The gap of 2 between tabs is counted in the total only.
        widths.push_back(ImGui::CalcTextSize(titles.back().c_str()).x + 2 * kTabPaddingX + kCloseSize + 4);
        total += widths.back() + 2;
    }
    // With tabs 420 wide in a bar of 300 the scroll runs from 0 to 120; tabs that fit give 0 and
    // cannot scroll.
    const float max_scroll = std::max(0.0f, total - bar.GetWidth());
    if (ImGui::IsMouseHoveringRect(bar.Min, bar.Max) && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) {
        leaf.scroll -= ImGui::GetIO().MouseWheel * 40.0f + ImGui::GetIO().MouseWheelH * 40.0f;
    }
    // Clamped every frame, since closing a tab or widening the bar shrinks the range. A NaN would
    // pass through std::clamp, so a non-finite value becomes 0 first.
    leaf.scroll = std::clamp(std::isfinite(leaf.scroll) ? leaf.scroll : 0.0f, 0.0f, max_scroll);

    const bool group_focused = is_focused_group(f.state, s, n);
    draw->PushClipRect(bar.Min, bar.Max, true);
    float x = bar.Min.x + 2 - leaf.scroll;
    for (std::size_t t = 0; t < leaf.tabs.size(); ++t) {
        const TabId tab = leaf.tabs[t];
        const ImRect rect(ImVec2(x, bar.Min.y + 2), ImVec2(x + widths[t], bar.Max.y));
        candidate.tab_centres.push_back(rect.GetCenter().x);
        x += widths[t] + 2;

        // The tab's own id rather than its index names the item, so a pressed button or open menu
        // stays with its tab when the order changes.
        const std::string id = format_tab_id(tab);
        ImGui::PushID(id.c_str());
        ImGui::SetCursorScreenPos(rect.Min);
        const ImRect close(ImVec2(rect.Max.x - kCloseSize - 4, rect.GetCenter().y - kCloseSize / 2),
                           ImVec2(rect.Max.x - 4, rect.GetCenter().y + kCloseSize / 2));
        ImGui::InvisibleButton("##tab", rect.GetSize(), ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
        const bool hovered = ImGui::IsItemHovered();
        const bool over_close = hovered && close.Contains(ImGui::GetIO().MousePos);
        const TabLocation at{s, n, t};
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left) && !over_close) f.actions.push_back({PendingAction::Kind::Activate, at, {}});
        // The cross acts on release: sliding off it before letting go leaves over_close false and
        // closes nothing.
        if (ImGui::IsItemDeactivated() && over_close && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
            f.actions.push_back({PendingAction::Kind::Close, at, {}});
        }
        if (ImGui::IsItemClicked(ImGuiMouseButton_Middle)) f.actions.push_back({PendingAction::Kind::Close, at, {}});
        // The pointer must travel 6 pixels with the button down, so a click with a small jerk
        // stays a click. Only one drag can run at a time.
        if (ImGui::IsItemActive() && !over_close && !g_drag && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 6.0f)) {
            g_drag = TabDrag{tab, at, &f.state};
        }
        if (ImGui::BeginPopupContextItem("##tab_menu")) {
            if (ImGui::MenuItem(f.state.translations.close_button.c_str())) f.actions.push_back({PendingAction::Kind::Close, at, {}});
            if (ImGui::MenuItem(f.state.translations.eject_button.c_str())) {
                // Within the popup the current window is the menu itself, so this is the menu's
                // position.
                f.actions.push_back({PendingAction::Kind::Eject, at, ImGui::GetWindowPos()});
            }
            ImGui::EndPopup();
        }
        ImGui::PopID();

        const bool active = t == leaf.active;
        ImU32 fill = ImGui::GetColorU32(active ? ImGuiCol_TabActive : hovered ? ImGuiCol_TabHovered : ImGuiCol_Tab);
        ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
        ImU32 outline = ImGui::GetColorU32(ImGuiCol_Border);
        if (active && group_focused) {
            fill = to_imgui(palette::focused_tab_fill);
            outline = to_imgui(palette::focus);
            text = to_imgui(palette::accent_text);
        }
        draw->AddRectFilled(rect.Min, rect.Max, fill, 3.0f, ImDrawFlags_RoundCornersTop);
        draw->AddRect(rect.Min, rect.Max, outline, 3.0f, ImDrawFlags_RoundCornersTop);
        const float text_y = rect.GetCenter().y - ImGui::GetTextLineHeight() * 0.5f;
        draw->AddText(ImVec2(rect.Min.x + kTabPaddingX, text_y), text, titles[t].c_str());
        if (hovered || active) {
            const ImU32 cross = over_close ? to_imgui(palette::close_hover) : text;
            const ImVec2 c = close.GetCenter();
            const float r = kCloseSize * 0.25f;
            draw->AddLine(ImVec2(c.x - r, c.y - r), ImVec2(c.x + r, c.y + r), cross, 1.5f);
            draw->AddLine(ImVec2(c.x + r, c.y - r), ImVec2(c.x - r, c.y + r), cross, 1.5f);
        }
    }
    draw->PopClipRect();
}

// Draws the bar, then the active tab's body, and records the group as a drop candidate. Needs the
// rect and viewport that layout_tree has just written.
void draw_leaf(Frame& f, std::size_t s, std::size_t n) {
    Node& leaf = f.state.surfaces[s].tree.nodes[n];
    const ImRect rect = to_im(leaf.rect);
    const ImRect bar(rect.Min, ImVec2(rect.Max.x, std::min(rect.Max.y, rect.Min.y + f.metrics.tab_bar_height)));
    const ImRect body = to_im(leaf.viewport);
    DropCandidate candidate{s, n, bar, body, {}, ImGui::GetCurrentWindow()->RootWindow};

    // Surface and node make one id, such as 2005 for node 5 of surface 2; ids stay distinct as
    // long as a tree has fewer than 1000 nodes.
    ImGui::PushID(int(s * 1000 + n));
    draw_tab_bar(f, s, n, bar, candidate);
    // An empty group has no valid active index, and a body squeezed to nothing is not handed to
    // the viewer.
    if (leaf.active < leaf.tabs.size() && body.GetWidth() > 0 && body.GetHeight() > 0) {
        ImGui::SetCursorScreenPos(body.Min);
        f.viewer.ui(leaf.tabs[leaf.active], leaf.viewport);
    }
    ImGui::PopID();

    const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right);
    // Only the window under the pointer reacts, so a click on a floating window does not focus a
    // group behind it. The extra flag keeps this working when the click has just made an item
    // active.
    if (clicked && ImGui::IsMouseHoveringRect(rect.Min, rect.Max) &&
        ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
        f.focus = std::pair{s, n};
    }
    f.candidates.push_back(std::move(candidate));
}

void draw_tree(Frame& f, std::size_t s, const ImRect& area) {
    dock::Tree& tree = f.state.surfaces[s].tree;
    dock::layout_tree(tree, Rect{to_point(area.Min), to_point(area.Max)}, f.metrics);
    for (std::size_t n = 0; n < tree.nodes.size(); ++n) {
        Node& node = tree.nodes[n];
        if (node.is_leaf()) {
            draw_leaf(f, s, n);
        } else if (node.is_split()) {
            const ImRect handle = to_im(dock::splitter_rect(node, f.metrics));
            ImGui::PushID(int(s * 1000 + n));
            ImGui::SetCursorScreenPos(handle.Min);
            ImGui::InvisibleButton("##splitter", ImVec2(std::max(1.0f, handle.GetWidth()), std::max(1.0f, handle.GetHeight())));
            // Horizontal means children side by side, so the handle between them is an upright bar
            // that moves left and right.
            const bool horizontal = node.kind == dock::NodeKind::Horizontal;
            if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
                ImGui::SetMouseCursor(horizontal ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
            }
            // IsItemActive holds while the button stays down, even when the pointer leaves the
            // narrow handle. The rects were already computed, so the new fraction shows at the
            // next layout.
            if (ImGui::IsItemActive()) node.fraction = dock::fraction_at(node, to_point(ImGui::GetIO().MousePos));
            ImGui::GetWindowDrawList()->AddRectFilled(handle.Min, handle.Max,
                                                      ImGui::GetColorU32(ImGui::IsItemActive() ? ImGuiCol_SeparatorActive
                                                                         : ImGui::IsItemHovered() ? ImGuiCol_SeparatorHovered
                                                                                                  : ImGuiCol_Separator));
            ImGui::PopID();
        }
    }
}

std::string window_title(Frame& f, std::size_t s) {
    const dock::Tree& tree = f.state.surfaces[s].tree;
    for (const Node& node : tree.nodes) {
        if (node.is_leaf() && node.active < node.tabs.size()) return f.viewer.title(node.tabs[node.active]);
    }
    return {};
}

// A window just dropped lies wholly inside the main window; any other keeps
// its whole title bar inside it (the main window may also have shrunk).
void place_floating_window(dock::WindowState& w, const std::string& title, const Rect& bounds) {
    // Both requests are used once and cleared; otherwise the window would be set back here each
    // frame and could not be dragged.
    const auto pos = std::exchange(w.next_position, std::nullopt);
    const auto size = std::exchange(w.next_size, std::nullopt);
    std::optional<Rect> now;
    if (pos) {
        const ImVec2 wanted = size ? ImVec2(size->x, size->y) : kEjectedWindowSize;
        now = Rect::from_min_size(*pos, wanted.x, wanted.y);
        now = dock::keep_window_inside(*now, bounds);
    } else if (const ImGuiWindow* window = ImGui::FindWindowByName(title.c_str())) {
        now = Rect{to_point(window->Pos), to_point(ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y))};
    }
    if (!now) return;
    const Rect fixed = dock::keep_title_bar_inside(*now, bounds, ImGui::GetFrameHeight());
    // Without a request, a value is forced only where the fit changed it, leaving moves and
    // resizes to the user. A window at x = -30 in bounds starting at 0 is put at 0 and keeps its
    // size.
    if (pos || fixed.min != now->min) ImGui::SetNextWindowPos(to_im(fixed.min));
    if (pos || fixed.width() != now->width() || fixed.height() != now->height()) {
        ImGui::SetNextWindowSize(ImVec2(fixed.width(), fixed.height()));
    }
}

void draw_floating_windows(Frame& f, const Rect& bounds) {
    for (std::size_t s = 1; s < f.state.surfaces.size(); ++s) {
        dock::Surface& surface = f.state.surfaces[s];
        if (surface.kind != dock::SurfaceKind::Window) continue;
        dock::WindowState& w = surface.window;
        // ImGui takes the window's identity from the part starting at ###, so the visible title
        // may change with the active tab without making a new window. The slot number keeps the
        // windows apart.
        const std::string title = window_title(f, s) + "###narvo_dock_window_" + std::to_string(s);
        place_floating_window(w, title, bounds);
        w.is_new = false;
        bool open = true;
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        const bool visible = ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                                                                    ImGuiWindowFlags_NoScrollWithMouse);
        ImGui::PopStyleVar();
        const ImVec2 pos = ImGui::GetWindowPos();
        const ImVec2 size = ImGui::GetWindowSize();
        w.screen_rect = Rect{to_point(pos), {pos.x + size.x, pos.y + size.y}};
        w.dragged = ImGui::IsWindowFocused() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
        if (visible) {
            const ImVec2 min = ImGui::GetCursorScreenPos();
            const ImVec2 avail = ImGui::GetContentRegionAvail();
            draw_tree(f, s, ImRect(min, ImVec2(min.x + avail.x, min.y + avail.y)));
        }
        ImGui::End();
        if (!open) f.actions.push_back({PendingAction::Kind::CloseWindow, TabLocation{s, 0, 0}, {}});
    }
}

// While a tab is dragged: show where it would land; on release, move it.
void drive_drag(Frame& f) {
    if (!g_drag) return;
    if (g_drag->layout != &f.state) {
        // Another layout's drag is left to that layout, except that a released button ends it here
        // too, in case its owner is no longer drawn.
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) g_drag.reset();
        return;
    }
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    ImGuiWindow* hovered_root = GImGui->HoveredWindow ? GImGui->HoveredWindow->RootWindow : nullptr;

    std::optional<DropTarget> target;
    ImRect preview;
    for (auto it = f.candidates.rbegin(); it != f.candidates.rend() && !target; ++it) {
        if (it->host != hovered_root) continue;
        DropTarget t;
        t.surface = it->surface;
        t.node = it->node;
        if (it->bar.Contains(mouse)) {
            t.kind = DropTarget::Kind::InsertInLeaf;
            // Counts the tabs whose middle lies left of the pointer: centres 50, 120 and 190 with
            // the pointer at 130 give index 2. The dragged tab is counted as well, and move_tab
            // corrects for that.
            t.index = std::size_t(std::ranges::count_if(it->tab_centres, [&](float c) { return c < mouse.x; }));
            preview = it->bar;
            target = t;
        } else if (it->body.Contains(mouse)) {
            const Rect body{to_point(it->body.Min), to_point(it->body.Max)};
            const dock::DropZone zone = dock::drop_zone(body, to_point(mouse));
            if (zone == dock::DropZone::Center) {
                t.kind = DropTarget::Kind::AppendToLeaf;
            } else {
                t.kind = DropTarget::Kind::SplitLeaf;
                t.side = dock::split_side_of(zone);
            }
            preview = to_im(dock::drop_preview_rect(body, zone));
            target = t;
        }
    }
    if (!target) {
        DropTarget t;
        t.kind = DropTarget::Kind::NewWindow;
        // Puts the pointer 40 pixels right of and 10 below the new corner: released at (500, 300),
        // the rect starts at (460, 290).
        t.window_rect = Rect::from_min_size({mouse.x - 40, mouse.y - 10}, kEjectedWindowSize.x, kEjectedWindowSize.y);
        preview = to_im(t.window_rect);
        target = t;
    }

    ImDrawList* fg = ImGui::GetForegroundDrawList();
    fg->AddRectFilled(preview.Min, preview.Max, to_imgui(palette::drop_preview_fill));
    fg->AddRect(preview.Min, preview.Max, to_imgui(palette::drop_preview_outline), 0.0f, 0, 2.0f);
    const std::string label = f.viewer.title(g_drag->tab);
    const ImVec2 text_size = ImGui::CalcTextSize(label.c_str());
    fg->AddRectFilled(ImVec2(mouse.x + 12, mouse.y + 8), ImVec2(mouse.x + 20 + text_size.x, mouse.y + 12 + text_size.y),
                      to_imgui(palette::dragged_tab_fill), 3.0f);
    fg->AddText(ImVec2(mouse.x + 16, mouse.y + 10), to_imgui(palette::accent_text), label.c_str());

    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        // The drag is cleared before the move, so it ends even if the tab cannot be moved.
        const TabDrag drag = *std::exchange(g_drag, std::nullopt);
        // The dragged tab must still be where the drag began.
        const auto now = f.state.find_tab(drag.tab);
        if (now && *now == drag.from) f.state.move_tab(drag.from, *target);
    }
}

void apply_actions(Frame& f) {
    // Later positions first, so earlier locations stay valid.
    std::ranges::sort(f.actions, [](const PendingAction& a, const PendingAction& b) {
        return std::tie(b.at.surface, b.at.node, b.at.tab) < std::tie(a.at.surface, a.at.node, a.at.tab);
    });
    for (const PendingAction& action : f.actions) {
        switch (action.kind) {
            case PendingAction::Kind::Activate: f.state.set_active_tab(action.at); break;
            case PendingAction::Kind::Close: {
                const auto& nodes = f.state.surfaces[action.at.surface].tree.nodes;
                // The viewer can refuse by returning false, and the tab then stays.
                if (f.viewer.on_close(nodes[action.at.node].tabs[action.at.tab])) f.state.close_tab(action.at);
                break;
            }
            case PendingAction::Kind::Eject: {
                DropTarget t;
                t.kind = DropTarget::Kind::NewWindow;
                t.window_rect = Rect::from_min_size({action.mouse.x + 40, action.mouse.y + 40}, kEjectedWindowSize.x,
                                                    kEjectedWindowSize.y);
                f.state.move_tab(action.at, t);
                break;
            }
            case PendingAction::Kind::CloseWindow: {
                auto& surface = f.state.surfaces[action.at.surface];
                std::vector<TabLocation> tabs;
                for (std::size_t n = 0; n < surface.tree.nodes.size(); ++n) {
                    for (std::size_t t = 0; t < surface.tree.nodes[n].tabs.size(); ++t) tabs.push_back({action.at.surface, n, t});
                }
                for (auto it = tabs.rbegin(); it != tabs.rend(); ++it) {
                    if (f.viewer.on_close(surface.tree.nodes[it->node].tabs[it->tab])) f.state.close_tab(*it);
                }
                break;
            }
        }
    }
}

void show_empty_workspace_hint(const ImRect& area) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(area.Min, area.Max, ImGui::GetColorU32(ImGuiCol_WindowBg));
    constexpr float kSize = 20.0f;
    const ImU32 weak = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    float y = area.Min.y + 8.0f;
    std::string_view rest = empty_workspace_hint_text;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        // With a first line of 2 characters this removes 3; the last line has no line feed, so the
        // count is capped at what is left.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // A line inside the view does not end in a null character, so ImGui needs both ends of the
        // text.
        const ImVec2 size = ImGui::GetFont()->CalcTextSizeA(kSize, FLT_MAX, 0.0f, line.data(), line.data() + line.size());
        draw->AddText(ImGui::GetFont(), kSize, ImVec2(area.GetCenter().x - size.x * 0.5f, y), weak, line.data(),
                      line.data() + line.size());
        y += size.y;
    }
}

}  // namespace

void show_dock_area(AppTabViewer& viewer, DockState& state, const ImRect& area) {
    if (!state.has_tabs()) {
        show_empty_workspace_hint(area);
        return;
    }
    Frame f{viewer, state, {}, {}, {}, std::nullopt};
    f.metrics.tab_bar_height = ImGui::GetFrameHeight() + 4.0f;
    f.metrics.splitter_width = 4.0f;
    if (!state.surfaces.empty() && state.surfaces[0].kind == dock::SurfaceKind::Main) draw_tree(f, 0, area);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    draw_floating_windows(f, Rect::from_min_size(to_point(viewport->WorkPos), viewport->WorkSize.x, viewport->WorkSize.y));
    // Focus, drag and actions use indexes gathered during drawing, so they wait until all drawing
    // is done. Focus comes before the other two, which can renumber nodes and set a focus of their
    // own.
    if (f.focus) state.focus(f.focus->first, f.focus->second);
    drive_drag(f);
    apply_actions(f);
}

}  // namespace narvo
