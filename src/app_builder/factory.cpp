/*
 * Turns a palette kind into a finished widget or block and appends it to the document.
 * create_gui_item drives the rest: it takes an id, records the undo snapshot, looks up the kind's
 * defaults, finds a name and, without a drop point, a free slot, then moves the selection to the
 * new item. A block's defaults depend on the document, because blocks that refer to a widget get
 * their target from the current selection and widget list. These lookups read the lists before the
 * new item is pushed, so it can neither block its own slot nor clash with its own name.
 */
#include "app_builder/factory.hpp"

#include "app_builder/item_id.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace narvo {

namespace {

constexpr std::string_view kHello = "Hello from App Builder";

// The 120 x 40 size applies to each kind whose entry in widget_defaults leaves the size out; only
// the table gives its own.
struct WidgetDefaults {
    std::string_view name_base;
    GuiWidgetKind kind;
    GuiVec2 size{120.0F, 40.0F};
};

WidgetDefaults widget_defaults(GuiPaletteKind kind) {
    switch (kind) {
        case GuiPaletteKind::Button: return {"Button", GuiButton{"Button"}};
        case GuiPaletteKind::Label: return {"Label", GuiLabel{"Label"}};
        case GuiPaletteKind::Shape: return {"Shape", GuiShape{GuiShapeKind::Rectangle, 2.0F}};
        case GuiPaletteKind::Textbox: return {"Textbox", GuiTextbox{GuiTextboxMode::Input, "Text"}};
        case GuiPaletteKind::Line: return {"Line", GuiLine{2.0F, GuiLineStyle::Solid, GuiLineEnd::None, GuiLineEnd::None, 0.0F}};
        case GuiPaletteKind::Toggle: return {"Toggle", GuiToggle{"Toggle", false}};
        case GuiPaletteKind::Gauge: return {"Gauge", GuiGauge{"Signal", 0.0, 0.0, 100.0}};
        case GuiPaletteKind::StatusLight: return {"Status", GuiStatusLight{"Inspection", GuiStatusState::Running}};
        case GuiPaletteKind::Metric: return {"Metric", GuiMetric{"Torque", 0.0, "Nm"}};
        case GuiPaletteKind::Progress: return {"Progress", GuiProgress{"Progress", 0.35F}};
        // The default branch stands for the table, so a widget kind added to the palette needs its
        // own case above or it would be created as a table.
        default: return {"Table", GuiResultTable{}, {480.0F, 300.0F}};
    }
}

// The selected widget, else the first, else 0.
std::uint64_t default_widget(const GuiAppWorkspaceState& state) {
    if (state.selected_widget) return *state.selected_widget;
    return state.widgets.empty() ? 0 : state.widgets.front().id;
}

// The selected widget when it is of kind T, else the first widget of kind T, else the default widget.
template <typename T>
std::uint64_t widget_of_kind(const GuiAppWorkspaceState& state) {
    const auto is_kind = [](const GuiWidget& widget) { return std::holds_alternative<T>(widget.kind); };
    if (state.selected_widget) {
        const auto selected = std::ranges::find(state.widgets, *state.selected_widget, &GuiWidget::id);
        // A selection of another kind does not end the search. With a label selected, a new Status
        // block still targets the first status light, and gets the label only if the document has
        // no status light.
        if (selected != state.widgets.end() && is_kind(*selected)) return selected->id;
    }
    const auto first = std::ranges::find_if(state.widgets, is_kind);
    return first != state.widgets.end() ? first->id : default_widget(state);
}

// What a new Click block listens to: the selected widget when it can be
// clicked (a button or a toggle), else the one added last that can, else the
// default widget.
std::uint64_t clicked_widget(const GuiAppWorkspaceState& state) {
    const auto clickable = [](const GuiWidget& widget) {
        return std::holds_alternative<GuiButton>(widget.kind) || std::holds_alternative<GuiToggle>(widget.kind);
    };
    if (state.selected_widget) {
        const auto selected = std::ranges::find(state.widgets, *state.selected_widget, &GuiWidget::id);
        if (selected != state.widgets.end() && clickable(*selected)) return selected->id;
    }
    // The highest id stands for the widget added last, so the order of the list plays no part: of
    // buttons with the ids 4, 9 and 6 the one with 9 is taken.
    std::optional<std::uint64_t> newest;
    for (const GuiWidget& widget : state.widgets) {
        if (clickable(widget) && (!newest || widget.id > *newest)) newest = widget.id;
    }
    return newest.value_or(default_widget(state));
}

// Picks the widget whose value a new Condition compares. A selected widget wins whatever its kind;
// otherwise the first toggle, gauge, status light, metric or progress in list order is taken.
// There is no fallback to just any widget, so with nothing selected a document of buttons and
// labels gives nullopt.
std::optional<std::uint64_t> watched_widget(const GuiAppWorkspaceState& state) {
    if (state.selected_widget) return state.selected_widget;
    const auto watched = std::ranges::find_if(state.widgets, [](const GuiWidget& widget) {
        return std::holds_alternative<GuiToggle>(widget.kind) || std::holds_alternative<GuiGauge>(widget.kind) ||
               std::holds_alternative<GuiStatusLight>(widget.kind) || std::holds_alternative<GuiMetric>(widget.kind) ||
               std::holds_alternative<GuiProgress>(widget.kind);
    });
    if (watched == state.widgets.end()) return std::nullopt;
    return watched->id;
}

struct BlockDefaults {
    std::string_view name_base;
    GuiBlockKind kind;
};

BlockDefaults block_defaults(const GuiAppWorkspaceState& state, GuiPaletteKind kind) {
    const std::vector<std::uint8_t> no_data(8, 0);
    switch (kind) {
        case GuiPaletteKind::OnAppStart: return {"Startup", GuiOnAppStart{}};
        case GuiPaletteKind::OnWidgetClick: return {"Click", GuiOnWidgetClick{clicked_widget(state)}};
        case GuiPaletteKind::OnFrameReceived: return {"Frame Received", GuiOnFrameReceived{1, 0x100}};
        case GuiPaletteKind::Condition: {
            GuiCondition condition;
            condition.widget_id = watched_widget(state);
            // The left side refers to the same widget as widget_id. With no widget to watch it
            // keeps the value GuiCondition starts with, since there is no id to refer to. With
            // one, the new block reads "widget value >= 0".
            if (condition.widget_id) condition.left = GuiValueSource{GuiWidgetRef{*condition.widget_id}};
            condition.op = GuiCompareOp::GreaterOrEqual;
            condition.right = GuiValueSource{0.0};
            return {"Condition", GuiConditionBlock{"Signal within range?", condition}};
        }
        case GuiPaletteKind::Log: return {"Log", GuiLogBlock{std::string(kHello)}};
        case GuiPaletteKind::StartMeasurement: return {"Start", GuiStartMeasurement{}};
        case GuiPaletteKind::StopMeasurement: return {"Stop", GuiStopMeasurement{}};
        case GuiPaletteKind::SendFrame: return {"TX", GuiSendFrameBlock{1, 0x100, no_data}};
        case GuiPaletteKind::SetWidgetText: return {"Text", GuiSetWidgetText{default_widget(state), "Updated"}};
        case GuiPaletteKind::SetWidgetStatus:
            return {"Status", GuiSetWidgetStatus{widget_of_kind<GuiStatusLight>(state), GuiStatusState::Pass}};
        case GuiPaletteKind::SetWidgetProgress:
            return {"Progress", GuiSetWidgetProgress{widget_of_kind<GuiProgress>(state), 1.0F}};
        case GuiPaletteKind::Timer: return {"Timer", GuiTimerBlock{1000}};
        case GuiPaletteKind::Variable:
            return {"Variable", GuiVariableBlock{unique_gui_block_name(state.blocks, "var"), GuiVariableFormula{}}};
        case GuiPaletteKind::Set:
            return {"Set", GuiSetBlock{GuiSetConfig{GuiSetTarget::WidgetValue, default_widget(state), GuiValueSource{0.0},
                                                    GuiStatusState::Idle}}};
        case GuiPaletteKind::Action: return {"Action", GuiActionBlock{GuiWriteLogAction{std::string(kHello)}}};
        // As with the widgets, the last kind is the default branch: a block kind without a case of
        // its own would be created as an End block.
        default: return {"End", GuiEndBlock{}};
    }
}

}  // namespace

std::string unique_gui_name(std::string_view base, const std::vector<std::string>& existing) {
    // Counting starts at 1 on each call, so gaps are filled: with "Button_1" and "Button_3" taken
    // the result is "Button_2". The loop needs no bound, as a list of n names can refuse at most n
    // candidates.
    for (std::uint64_t n = 1;; ++n) {
        std::string name = fmt::format("{}_{}", base, n);
        if (std::ranges::find(existing, name) == existing.end()) return name;
    }
}

std::string unique_gui_widget_name(const std::vector<GuiWidget>& widgets, std::string_view base) {
    std::vector<std::string> names;
    names.reserve(widgets.size());
    for (const GuiWidget& widget : widgets) names.push_back(widget.name);
    return unique_gui_name(base, names);
}

std::string unique_gui_block_name(const std::vector<GuiBlock>& blocks, std::string_view base) {
    std::vector<std::string> names;
    names.reserve(blocks.size());
    for (const GuiBlock& block : blocks) names.push_back(block.name);
    return unique_gui_name(base, names);
}

GuiVec2 free_gui_slot(const std::optional<GuiArea>& view, const std::vector<GuiArea>& items) {
    // The same box is tried for each new item, whatever size that item will have.
    constexpr GuiVec2 kBox{132.0F, 38.0F};
    constexpr float kMargin = 8.0F;
    constexpr float kEdge = 16.0F;
    // The far edges of an item, as at least the box.
    const auto far = [&](const GuiArea& item, std::size_t axis) { return item[axis] + std::max(item[axis + 2] - item[axis], kBox[axis]); };
    if (view) {
        const auto [left, top, right, bottom] = *view;
        // The search starts 16 units inside the visible part, but never at less than 16 on the
        // canvas itself, even where the view begins at a negative coordinate.
        const GuiVec2 start{std::max(left + kEdge, kEdge), std::max(top + kEdge, kEdge)};
        // The last top-left corner that keeps the whole box and a 16 unit edge inside the view. A
        // view from (0, 0) to (400, 200) gives the limit (252, 146), so the steps of 148 and 54
        // try x = 16 and 164 with y = 16, 70 and 124. In a view narrower than 164 or lower than 70
        // the limit falls before the start, no slot is tried and the item goes below the others.
        const GuiVec2 limit{right - kBox[0] - kEdge, bottom - kBox[1] - kEdge};
        for (float y = start[1]; y <= limit[1]; y += kBox[1] + kEdge) {
            for (float x = start[0]; x <= limit[0]; x += kBox[0] + kEdge) {
                // Two boxes are in each other's way only if they come closer than 8 units on both
                // axes; a gap of exactly 8 is free. A 120 x 40 item at (16, 16) blocks x up to 156
                // and y up to 64, so the neighbouring slots at x = 164 and y = 70 stay usable.
                const bool taken = std::ranges::any_of(items, [&](const GuiArea& item) {
                    return x < far(item, 0) + kMargin && item[0] < x + kBox[0] + kMargin && y < far(item, 1) + kMargin &&
                           item[1] < y + kBox[1] + kMargin;
                });
                if (!taken) return {x, y};
            }
        }
    }
    // Reached when no view was drawn or when it has no free slot. An empty canvas has no lowest
    // item to measure from, so it gets a fixed place.
    if (items.empty()) return {24.0F, 48.0F};
    float lowest = 0.0F;
    // Here an item counts with its real height, not with the box as its least size, and a negative
    // height counts as 0. Since the search starts from 0, the result is never above y = 16, even
    // if all items lie at negative coordinates.
    for (const GuiArea& item : items) lowest = std::max(lowest, item[1] + std::max(item[3] - item[1], 0.0F));
    return {24.0F, lowest + kEdge};
}

namespace {

// Turns position and size into the corner form that free_gui_slot expects. Widgets and blocks both
// have these two members, so one template serves both lists.
template <typename Item>
std::vector<GuiArea> areas_of(const std::vector<Item>& items) {
    std::vector<GuiArea> areas;
    areas.reserve(items.size());
    for (const Item& item : items)
        areas.push_back({item.position[0], item.position[1], item.position[0] + item.size[0], item.position[1] + item.size[1]});
    return areas;
}

}  // namespace

void create_gui_item(GuiAppWorkspaceState& state, GuiPaletteKind kind, std::optional<GuiVec2> drop_point) {
    // The id comes first: with none left the document stays as it is. The
    // snapshot does not hold next_id, so taking it first changes nothing undone.
    const auto id = take_gui_item_id(state);
    if (!id) {
        state.push_log(id.error());
        return;
    }
    // The snapshot has to come before the item is pushed; taken later, it would already contain
    // the item and undo could not remove it.
    state.push_undo_snapshot();
    if (is_widget_palette_kind(kind)) {
        WidgetDefaults defaults = widget_defaults(kind);
        GuiWidget widget;
        widget.id = *id;
        // A drop point is used as it is, without being kept inside the canvas or clear of other
        // items. The argument of value_or is evaluated either way, so the slot search also runs
        // for a drop; it changes nothing.
        widget.position = drop_point.value_or(free_gui_slot(state.widget_canvas_view, areas_of(state.widgets)));
        widget.name = unique_gui_widget_name(state.widgets, defaults.name_base);
        widget.kind = std::move(defaults.kind);
        widget.size = defaults.size;
        state.widgets.push_back(std::move(widget));
        state.selected_widget = *id;
        // Making an item clears the selection of the other canvas, so a widget and a block are not
        // left selected together.
        state.selected_block.reset();
        state.scroll_to_widget = *id;
        return;
    }
    // This must run while the old selection still stands: a Click, Condition or Set block takes
    // its target from selected_widget, which is reset further down.
    BlockDefaults defaults = block_defaults(state, kind);
    GuiBlock block;
    block.id = *id;
    block.position = drop_point.value_or(free_gui_slot(state.logic_canvas_view, areas_of(state.blocks)));
    block.name = unique_gui_block_name(state.blocks, defaults.name_base);
    block.kind = std::move(defaults.kind);
    block.size = {120.0F, 40.0F};
    block.enabled = true;
    state.blocks.push_back(std::move(block));
    state.selected_block = *id;
    state.selected_widget.reset();
    state.scroll_to_block = *id;
}

}  // namespace narvo
