/*
 * Turns the mouse state of a canvas's invisible button into changes of the workspace. One template
 * runs a gesture from press to release, and two small adapters supply what differs between blocks
 * and widgets. In each frame it loads the drag, lets a press replace it, applies the mouse
 * movement, settles a release and stores the drag again. Hit tests and the marquee use canvas
 * coordinates, the mouse position less the canvas's origin. The marquee's start is kept in the
 * workspace state, apart from the drag.
 */
#include "views/app_builder/canvas_input.hpp"

#include "app_builder/editor_layout.hpp"
#include "app_builder/hit_test.hpp"
#include "app_builder/links.hpp"
#include "app_builder/selection.hpp"
#include "views/app_builder/edits.hpp"

#include <algorithm>
#include <imgui_internal.h>
#include <optional>
#include <vector>

namespace narvo {

namespace {

// None is 0, the default load_drag asks for, so a canvas with nothing stored yet loads as idle.
enum class Grip : std::uint8_t { None, Body, Resize, Marquee };

// The id names an item for Body and Resize only. Keeping an id instead of a pointer lets each
// frame look the item up again, so changes to the vector between frames leave nothing dangling.
struct Drag {
    Grip grip = Grip::None;
    std::uint64_t id = 0;
};

// The drag of the current window's canvas.
Drag load_drag() {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    Drag drag;
    drag.grip = static_cast<Grip>(storage->GetInt(ImGui::GetID("canvas_drag_grip"), 0));
    // The storage holds 32-bit ints, so the id is kept in halves. The cast to uint32_t stops a low
    // half with its top bit set from sign-extending over the high one: low 0x80000001 and high 2
    // give 0x280000001.
    const auto low = static_cast<std::uint32_t>(storage->GetInt(ImGui::GetID("canvas_drag_low"), 0));
    const auto high = static_cast<std::uint32_t>(storage->GetInt(ImGui::GetID("canvas_drag_high"), 0));
    drag.id = (std::uint64_t{high} << 32) | low;
    return drag;
}

void store_drag(const Drag& drag) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    storage->SetInt(ImGui::GetID("canvas_drag_grip"), static_cast<int>(drag.grip));
    storage->SetInt(ImGui::GetID("canvas_drag_low"), static_cast<int>(static_cast<std::uint32_t>(drag.id)));
    storage->SetInt(ImGui::GetID("canvas_drag_high"), static_cast<int>(static_cast<std::uint32_t>(drag.id >> 32)));
}

// What the logic canvas does with blocks where the canvases differ.
struct LogicCanvas {
    GuiAppWorkspaceState& state;

    std::vector<GuiBlock>& items() const { return state.blocks; }
    const std::vector<std::uint64_t>& group() const { return state.selected_blocks; }
    std::optional<GuiVec2>& marquee_start() const { return state.marquee_start; }
    std::optional<GuiHit> hit(GuiVec2 pointer) const { return hit_gui_node(state.blocks, pointer); }
    // A press on an output dot starts a link instead of a drag.
    bool take_press(std::uint64_t id, GuiHitPart part) const {
        // True leaves the grip at None, so the release of this press does not reach click(), which
        // would call finish_gui_link with the very node the link starts from.
        if (part != GuiHitPart::Output) return false;
        state.pending_link_from = id;
        click_gui_block(state, id, false);
        return true;
    }
    void click(std::uint64_t id, bool additive) const {
        click_gui_block(state, id, additive);
        finish_gui_link(state, id);
    }
    // A node of negative size counts as its corner.
    static GuiVec2 extent(const GuiBlock& block) { return {std::max(block.size[0], 0.0F), std::max(block.size[1], 0.0F)}; }
    void select(std::vector<std::uint64_t> ids) const { set_gui_block_selection(state, std::move(ids)); }
    void click_background(GuiVec2 pointer) const {
        // Clearing comes first so that it cannot undo the choice of a link below. The anchors are
        // taken at offset zero, which puts them in the same canvas coordinates as the pointer.
        clear_gui_selection(state);
        const auto anchors = gui_node_anchors(state.blocks, {0.0F, 0.0F});
        if (const auto link = gui_link_near(state.connections, anchors, pointer))
            state.selected_connection = GuiConnectionEnds{state.connections[*link].from, state.connections[*link].to};
    }
};

// What the layout canvas does with widgets where the canvases differ.
struct LayoutCanvas {
    GuiAppWorkspaceState& state;

    std::vector<GuiWidget>& items() const { return state.widgets; }
    const std::vector<std::uint64_t>& group() const { return state.selected_widgets; }
    std::optional<GuiVec2>& marquee_start() const { return state.widget_marquee_start; }
    std::optional<GuiHit> hit(GuiVec2 pointer) const { return hit_gui_widget(state.widgets, pointer); }
    // A double click on a body opens the widget's appearance window instead of a drag.
    bool take_press(std::uint64_t id, GuiHitPart part) const {
        // The second press of a double click lands here; the first has already run as an ordinary
        // press. A double click on the resize handle still starts a resize.
        if (part != GuiHitPart::Body || !ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) return false;
        state.style_window_widget = id;
        click_gui_widget(state, id, false);
        return true;
    }
    void click(std::uint64_t id, bool additive) const { click_gui_widget(state, id, additive); }
    static GuiVec2 extent(const GuiWidget& widget) { return widget.size; }
    void select(std::vector<std::uint64_t> ids) const { set_gui_widget_selection(state, std::move(ids)); }
    void click_background(GuiVec2) const { clear_gui_selection(state); }
};

template <typename Item>
Item* item_with_id(std::vector<Item>& items, std::uint64_t id) {
    const auto found = std::ranges::find(items, id, &Item::id);
    return found != items.end() ? &*found : nullptr;
}

// Moves the dragged item, or the whole multiple selection it belongs to.
template <typename Canvas>
void move_items(const Canvas& canvas, std::uint64_t id, GuiVec2 delta, GuiVec2 size) {
    const auto& group = canvas.group();
    // With 2 and 5 selected, dragging 5 moves both, while dragging 7 moves 7 alone and leaves the
    // selection as it is.
    const bool together = group.size() >= 2 && std::ranges::find(group, id) != group.end();
    auto& items = canvas.items();
    const auto* dragged = item_with_id(items, id);
    for (auto& item : items) {
        const bool moves = together ? std::ranges::find(group, item.id) != group.end() : &item == dragged;
        if (moves) item.position = moved_gui_position(item.position, delta, item.size, size);
    }
}

template <typename Canvas>
void handle_input(const Canvas& canvas, GuiAppWorkspaceState& state, ImVec2 origin, GuiVec2 size) {
    // The item queries below, and the id GuiEdits::record() reads, all concern the item submitted
    // last, so no other item may come between the canvas's button and this call.
    const ImGuiIO& io = ImGui::GetIO();
    const GuiVec2 pointer{io.MousePos.x - origin.x, io.MousePos.y - origin.y};
    Drag drag = load_drag();
    if (ImGui::IsItemActivated()) {
        drag = {};
        if (const auto hit = canvas.hit(pointer)) {
            const std::uint64_t id = canvas.items()[hit->index].id;
            if (!canvas.take_press(id, hit->part)) drag = {hit->part == GuiHitPart::Resize ? Grip::Resize : Grip::Body, id};
        } else {
            drag.grip = Grip::Marquee;
            canvas.marquee_start() = pointer;
        }
    }
    const GuiVec2 delta{io.MouseDelta.x, io.MouseDelta.y};
    // A press held still changes nothing and therefore takes no undo snapshot.
    if (ImGui::IsItemActive() && (delta[0] != 0.0F || delta[1] != 0.0F) && (drag.grip == Grip::Body || drag.grip == Grip::Resize)) {
        if (auto* item = item_with_id(canvas.items(), drag.id)) {
            // Must precede the write. The canvas's button is the gesture's item, so later frames
            // of the same drag add no further snapshot.
            GuiEdits(state).record();
            if (drag.grip == Grip::Resize) item->size = resized_gui_size(item->size, delta);
            else move_items(canvas, drag.id, delta, size);
        }
    }
    if (ImGui::IsItemDeactivated()) {
        // Dear ImGui compares the greatest distance since the press, so a drag that returns to its
        // start is still no click.
        const bool clicked = !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left);
        if (drag.grip == Grip::Body && clicked) canvas.click(drag.id, io.KeyShift || io.KeyCtrl);
        if (drag.grip == Grip::Marquee && canvas.marquee_start()) {
            const GuiVec2 start = *canvas.marquee_start();
            // When the rectangle is no marquee and the release no click, the selection stays as it
            // was.
            if (is_gui_marquee(start, pointer)) {
                std::vector<std::uint64_t> ids;
                for (const auto& item : canvas.items())
                    if (gui_rect_meets(item.position, Canvas::extent(item), start, pointer)) ids.push_back(item.id);
                canvas.select(std::move(ids));
            } else if (clicked) {
                canvas.click_background(pointer);
            }
        }
        canvas.marquee_start().reset();
        drag = {};
    }
    store_drag(drag);
}

}  // namespace

void handle_gui_canvas_input(GuiAppWorkspaceState& state, GuiCanvas canvas, ImVec2 origin, GuiVec2 size) {
    if (canvas == GuiCanvas::Logic) handle_input(LogicCanvas{state}, state, origin, size);
    else handle_input(LayoutCanvas{state}, state, origin, size);
}

}  // namespace narvo
