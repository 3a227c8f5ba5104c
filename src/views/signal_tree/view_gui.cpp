/*
 * Draws the Signal Tree tab anew each frame with Dear ImGui. show_signal_tree builds and orders
 * the message rows first, then draws the toolbar, the table or a notice in its place, and last the
 * graph assignment popup. Clicks on sorting, expansion, search and columns change SignalTreeState
 * directly, while graph toggles and the DBC settings popup go out as requests for the caller to
 * carry out. Because the rows are built before any control runs, a new search, filter or sort
 * order shows in the next frame. Column widths travel both ways: a border drag is read back from
 * the ImGui table into the state, and the fitted widths are written into the table before its
 * layout is locked.
 */
#include "views/signal_tree/view.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "views/columns.hpp"
#include "views/message_drag.hpp"
#include "views/signal_tree/highlight.hpp"
#include "widgets/button.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/inside_work_area.hpp"
#include "widgets/text_field.hpp"

namespace narvo {
namespace {

// ImGui finds a popup by this string together with the current id stack, so the toolbar opens,
// queries and draws the menu at the same id level.
constexpr const char* kColumnMenu = "signal_column_menu";
// The search field holds up to 255 bytes.
constexpr std::size_t kSignalSearchMaxBytes = 255;

// A 22 x 22 icon button, filled light blue while on.
bool tool_button(const char* label, const char* hover, bool on = false) {
    return button(label, {.tone = on ? ButtonTone::On : ButtonTone::Plain, .size = ButtonSize::Icon, .hover = hover});
}

// The trailing SameLine keeps the next control on the toolbar's line, so a caller adds none of its
// own.
void toolbar_separator() {
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
}

// An alias replaces the number altogether: bus 2 reads "Bus 2" until it has an alias, then just
// the alias.
std::string bus_label(BusNumber bus, const BusAliasMap& aliases) {
    const auto found = aliases.find(bus);
    return found != aliases.end() ? found->second : fmt::format("Bus {}", bus);
}

// Looks only at the graphs now present, so a selection held for some other instance does not
// count; a present graph without an entry counts as empty.
bool plotted(const SignalTreeInputs& in, const SignalKey& signal) {
    for (std::uint64_t instance : in.graph_instances) {
        const auto list = in.graph_selections.find(instance);
        if (list != in.graph_selections.end() && std::find(list->second.begin(), list->second.end(), signal) != list->second.end()) {
            return true;
        }
    }
    return false;
}

// Paints the text at `at`, the marked runs black on yellow.
void paint_sections(ImDrawList* draw, ImVec2 at, std::string_view text, const std::vector<HighlightSection>& sections) {
    // Only paints on the draw list and creates no ImGui item, so the caller must already have
    // reserved the space.
    const float height = ImGui::GetTextLineHeight();
    const ImU32 normal = ImGui::GetColorU32(ImGuiCol_Text);
    for (const HighlightSection& section : sections) {
        const char* begin = text.data() + section.begin;
        const char* end = text.data() + section.end;
        const float width = ImGui::CalcTextSize(begin, end).x;
        if (section.marked) draw->AddRectFilled(at, ImVec2(at.x + width, at.y + height), to_imgui(palette::search_mark_fill));
        draw->AddText(at, section.marked ? to_imgui(palette::black) : normal, begin, end);
        // Each run starts where the one before it ended; `at` is a copy, so the caller's position
        // stays as it was.
        at.x += width;
    }
}

// Passes both ends because a string_view need not end in a null. Text after "##" is measured too,
// matching AddText, which draws it.
float text_width(std::string_view text) { return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x; }

// A plain, non-interactive label with the search matches marked.
void highlighted_text(std::string_view marker, std::string_view text, const std::vector<std::string>& terms) {
    // Read before Dummy, which reserves the space for layout and moves the cursor on; the text is
    // then painted back over that space.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float marker_width = text_width(marker);
    ImGui::Dummy(ImVec2(marker_width + text_width(text), ImGui::GetTextLineHeight()));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), marker.data(), marker.data() + marker.size());
    paint_sections(draw, ImVec2(at.x + marker_width, at.y), text, search_highlight_sections(text, terms));
}

// The emphasis shows only together with a highlight: without one, show_highlight_label looks at
// hovering alone.
struct LabelLook {
    std::optional<ImU32> highlight;  // the name's background, when set
    bool emphasis = false;           // outlined (a pending pick)
};

// A clickable label: an unmarked marker, then the text with its search
// matches marked, over its highlight. The label is the last item afterwards;
// true when it was clicked.
bool show_highlight_label(const char* id, std::string_view marker, std::string_view text, const std::vector<std::string>& terms,
                          const LabelLook& look, ImRect* rect = nullptr) {
    const float marker_width = text_width(marker);
    const float width = marker_width + text_width(text);
    const float height = ImGui::GetTextLineHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // InvisibleButton asserts on a zero size, hence the minimum of one point for empty text. It
    // draws nothing itself and comes first so that the hover state is known before the background
    // is painted.
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(std::max(width, 1.0f), height));
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The background reaches 2 points above and below the text; the clickable area and the
    // returned rect do not include that margin.
    const ImVec2 box_min(at.x, at.y - 2);
    const ImVec2 box_max(at.x + width, at.y + height + 2);
    if (look.highlight) {
        if (look.emphasis || hovered) {
            draw->AddRectFilled(box_min, box_max, scaled_color(*look.highlight, 0.92f), 2.0f);
            draw->AddRect(box_min, box_max, ImGui::GetColorU32(ImGuiCol_ButtonHovered), 2.0f);
        } else {
            draw->AddRectFilled(box_min, box_max, *look.highlight, 2.0f);
        }
    } else if (hovered) {
        draw->AddRectFilled(box_min, box_max, ImGui::GetColorU32(ImGuiCol_FrameBgHovered), 2.0f);
    }
    draw->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), marker.data(), marker.data() + marker.size());
    paint_sections(draw, ImVec2(at.x + marker_width, at.y), text, search_highlight_sections(text, terms));
    // In screen coordinates. The painting above added no item, so the button is still the last
    // item and a caller can attach a drag source to it.
    if (rect != nullptr) *rect = ImRect(at, ImVec2(at.x + width, at.y + height));
    return clicked;
}

// The three channels run from 0 to 1, so a sum under 1.5 means an average below half: 0.1 each
// gives 0.3, dark; 0.9 each gives 2.7, light.
bool dark_theme() {
    const ImVec4 background = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    return background.x + background.y + background.z < 1.5f;
}

// The floating preview of a dragged message, 14 points right of and below the pointer.
void show_message_drag_preview(const std::string& bus, const SignalTreeMessageRow& row) {
    const bool dark = dark_theme();
    const ImU32 fill = to_imgui(palette::drag_preview_fill.in(dark));
    const ImU32 text = to_imgui(palette::drag_preview_text.in(dark));
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    ImGui::SetNextWindowPos(inside_work_area(ImVec2(pointer.x + 14, pointer.y + 14), "##signal_tree_message_drag"));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 7));
    // ImGui fills tooltip windows with PopupBg and ordinary ones with WindowBg; setting both gives
    // the preview its fill either way. The two colours and the padding are popped after End.
    ImGui::PushStyleColor(ImGuiCol_PopupBg, ImGui::ColorConvertU32ToFloat4(fill));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(fill));
    // NoInputs lets the pointer reach the drop targets underneath, which the preview would
    // otherwise cover.
    ImGui::Begin("##signal_tree_message_drag", nullptr,
                 ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
    // In ImGui's default packing the top byte is alpha, so the OR makes the colour opaque before
    // it is scaled for the smaller first line.
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(scaled_color(text | 0xFF000000u, 0.72f)));
    ImGui::SetWindowFontScale(0.85f);
    ImGui::TextUnformatted(fmt::format("{} / 0x{:X}", bus, row.id).c_str());
    // The font scale belongs to the window and lasts until changed, so it goes back to 1 for the
    // label line.
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleColor();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(text));
    ImGui::TextUnformatted(row.label.c_str());
    ImGui::PopStyleColor();
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
}

void show_signal_column_menu(SignalColumnLayout& layout) {
    // An empty item 170 points wide gives the auto-sized popup its minimum width.
    ImGui::Dummy(ImVec2(170, 0));
    ImGui::TextUnformatted("Column Setting");
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ensure_signal_columns(layout.order);
    // Counted once before the loop, so the limit below rests on the columns as they stood when the
    // menu began.
    const std::size_t visible = visible_columns(layout.order, layout.hidden).size();
    ColumnMoveRequest move;
    for (std::size_t i = 0; i < layout.order.size(); ++i) {
        const SignalColumn column = layout.order[i];
        ImGui::PushID(static_cast<int>(i));
        bool shown = !layout.hidden.contains(column);
        // The last visible column cannot be unticked: with a count of 1 its box is disabled while
        // the hidden ones stay enabled. The table thus keeps at least one column, which BeginTable
        // requires.
        const bool enabled = !shown || visible > 1;
        if (!enabled) ImGui::BeginDisabled();
        if (ImGui::Checkbox(std::string(signal_column_label(column)).c_str(), &shown)) {
            if (shown) layout.hidden.erase(column);
            else layout.hidden.insert(column);
        }
        // Tests `enabled`, not `shown`, since the checkbox may have flipped `shown` by now and
        // BeginDisabled must be matched exactly.
        if (!enabled) ImGui::EndDisabled();
        show_column_move_buttons(i, layout.order.size(), move);
        ImGui::PopID();
    }
    // Applied after the loop, so the order does not change while it is being walked by index.
    apply_column_move(layout.order, move);
}

void toolbar(SignalTreeState& state, const SignalTreeInputs& in, SignalTreeRequests& out,
             const std::vector<SignalTreeMessageRow>& rows) {
    const float height = std::max(in.metrics.toolbar_height, kToolbarButtonSize);
    const ImVec2 start = ImGui::GetCursorPos();
    const float right_edge = ImGui::GetWindowContentRegionMax().x - 6;
    // Centres the buttons in the bar: with a bar of 30 points and buttons of 22, they start 4
    // points down.
    ImGui::SetCursorPos(ImVec2(start.x + 6, start.y + (height - kToolbarButtonSize) / 2));
    if (button("Logged", {.tone = state.logged_only ? ButtonTone::On : ButtonTone::Plain,
                          .height = kToolbarButtonSize,
                          .hover = "Show only actively logged signals"})) {
        state.logged_only = !state.logged_only;
    }
    toolbar_separator();
    if (tool_button("➕", "Expand All")) {
        // Adds only the rows listed now, so messages left out by the search or the row limit keep
        // their state. Messages without signals get in too, which is harmless because drawing also
        // checks for signals.
        for (const SignalTreeMessageRow& row : rows) state.expanded_messages.insert({row.bus, row.id});
    }
    ImGui::SameLine();
    // Clears the whole set, including messages the current search does not list.
    if (tool_button("➖", "Collapse All")) state.expanded_messages.clear();
    toolbar_separator();

    // Leaves 110 points for what follows, within 60 to 110: 300 points available give 110, 190
    // give 80, and 150 would give 40 but are raised to 60.
    const float box_width = std::min(110.0f, std::max(60.0f, ImGui::GetContentRegionAvail().x - 110));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    // A frame is as high as its text plus twice the vertical padding, so this padding makes the
    // field exactly as tall as the toolbar buttons.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, (kToolbarButtonSize - ImGui::GetTextLineHeight()) / 2));
    ImGui::PushStyleColor(ImGuiCol_Border, to_imgui(palette::outline));
    bounded_text_field("##signal_search", "Search signals, messages or IDs...", state.search_text, kSignalSearchMaxBytes, box_width);
    if (ImGui::IsItemActive()) {
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                            to_imgui(palette::search_focus.in(dark_theme())), 4.0f, 0, 1.5f);
    }
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    ImGui::SameLine();
    if (tool_button("✖", "Clear Search")) state.search_text.clear();
    toolbar_separator();

    // From the right edge leftwards: "⚙", then "☰".
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Places two buttons and one gap against the right edge, but never left of the cursor, where
    // they would cover the search controls. With an edge at 400, buttons of 22 and a gap of 8, "☰"
    // starts at 348 and "⚙" at 378.
    const float columns_x = std::max(ImGui::GetCursorPosX(), right_edge - 2 * kToolbarButtonSize - spacing);
    ImGui::SameLine(columns_x);
    // Read before the button is drawn, because the button is tinted while its menu is open.
    const bool menu_open = ImGui::IsPopupOpen(kColumnMenu);
    toggle_popup_below(kColumnMenu, tool_button("☰", "Columns", menu_open));
    keep_popup_inside_work_area(kColumnMenu);
    if (ImGui::BeginPopup(kColumnMenu)) {
        show_signal_column_menu(state.columns);
        ImGui::EndPopup();
    }
    ImGui::SameLine(columns_x + kToolbarButtonSize + spacing);
    if (tool_button("⚙", "DBC/Bus Settings", in.dbc_popup_open)) out.toggle_dbc_popup = true;
    // GetItemRect describes the last item, so this has to follow the "⚙" button directly. The rect
    // is reported every frame, clicked or not.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    out.dbc_button_rect = std::array<float, 4>{min.x, min.y, max.x, max.y};
    // Sets the cursor from the saved start, so the bar takes exactly `height` points whatever its
    // items did to the layout.
    ImGui::SetCursorPos(ImVec2(start.x, start.y + height));
    ImGui::Separator();
}

void show_no_dbc(SignalTreeRequests& out) {
    ImGui::BeginGroup();
    ImGui::TextUnformatted("No CAN Databases (DBC) loaded.");
    ImGui::TextUnformatted("Please map DBC files to your CAN Buses first.");
    if (button("⚙ Open DBC/Bus Settings", kPanelButton)) out.open_dbc_popup = true;
    ImGui::EndGroup();
}

// Mostly references, so it must not outlive the rows_table call that makes it. `visible` has to be
// the list the table was set up with, since cells are filled by position.
struct RowContext {
    SignalTreeState& state;
    const SignalTreeInputs& in;
    SignalTreeRequests& out;
    const std::vector<SignalColumn>& visible;
    const std::vector<std::string>& terms;
    float row_height = 22.0f;
};

void message_name_cell(RowContext& c, const SignalTreeMessageRow& row, const std::string& bus) {
    const bool expandable = !row.signals.empty();
    // The expanded set may name a message that has no signals, so membership counts only for an
    // expandable one.
    const bool expanded = expandable && c.state.expanded_messages.contains({row.bus, row.id});
    const char* marker = !expandable ? "    " : (expanded ? "[−] " : "[+] ");
    // A message without signals gets a plain label that can be neither clicked nor dragged; its
    // blank marker stands where the others have [+] or [−].
    if (!expandable) {
        highlighted_text(marker, row.label, c.terms);
        return;
    }
    // One plotted signal is enough to fill the message's name, so it can be spotted while the
    // message is collapsed.
    const bool message_plotted = !c.in.graph_instances.empty() &&
                                 std::any_of(row.signals.begin(), row.signals.end(), [&](const SignalTreeSignalRow& s) {
                                     return plotted(c.in, SignalKey{row.bus, row.id, s.name});
                                 });
    const LabelLook look{message_plotted ? std::optional(to_imgui(palette::plotted_message_fill)) : std::nullopt, false};
    const bool clicked = show_highlight_label("##message", marker, row.label, c.terms, look);
    // Attaches to the last item, the label's invisible button. ImGui's own tooltip is turned off
    // because the preview window takes its place.
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
        const auto drag = SignalTreeMessageDrag::of(row.bus, row.id, row.label);
        // ImGui copies the payload's bytes, so the local `drag` may go out of scope, but the type
        // must be one that can be copied bytewise. ImGuiCond_Once stores it when the drag begins
        // and not again on later frames.
        ImGui::SetDragDropPayload(kSignalTreeMessageDragType, &drag, sizeof drag, ImGuiCond_Once);
        show_message_drag_preview(bus, row);
        ImGui::EndDragDropSource();
    }
    // A drag that ends over the name is not a click.
    if (clicked && !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left)) {
        // erase returns how many entries it removed: 1 means the message was open and is now
        // closed, 0 means it was closed and gets inserted.
        if (!c.state.expanded_messages.erase({row.bus, row.id})) c.state.expanded_messages.insert({row.bus, row.id});
    }
}

void signal_row(RowContext& c, const SignalTreeMessageRow& row, const SignalTreeSignalRow& signal) {
    const SignalKey ref{row.bus, row.id, signal.name};
    const bool is_plotted = !c.in.graph_instances.empty() && plotted(c.in, ref);
    const bool pending = c.state.pending && c.state.pending->signal == ref;
    LabelLook look;
    // Being plotted decides the fill before a pending pick does; the pick still shows through the
    // outline set below.
    if (is_plotted) look.highlight = to_imgui(selection_fill(c.in.metrics));
    else if (pending) look.highlight = ImGui::GetColorU32(ImGuiCol_FrameBgHovered);
    look.emphasis = pending;
    ImGui::TableNextRow(ImGuiTableRowFlags_None, c.row_height);
    // Nests under the bus and message ids pushed by message_rows, so the fixed "##signal" label
    // differs from row to row.
    ImGui::PushID(signal.name.c_str());
    for (SignalColumn column : c.visible) {
        ImGui::TableNextColumn();
        switch (column) {
            case SignalColumn::Name: {
                // Indents the name by 24 points under its message; SameLine(0, 0) adds no further
                // gap.
                ImGui::Dummy(ImVec2(24, 0));
                ImGui::SameLine(0, 0);
                ImRect rect;
                if (show_highlight_label("##signal", "", signal.name, c.terms, look, &rect)) {
                    // Keeps the name's rectangle in screen coordinates: assignment_popup places
                    // itself beside it and ignores releases inside it.
                    const PendingGraphAssignment where{ref, rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y};
                    // An empty result means the click asked for no toggle, as when it only picks
                    // or drops the pending signal.
                    if (auto request = click_signal_name(c.state, ref, c.in.graph_instances, where)) c.out.graph.push_back(*request);
                }
                break;
            }
            case SignalColumn::CH: break;
            case SignalColumn::ID:
                // Shows the size, then the bit range: size 8 over bits 0 to 7 reads "8[b0-7]", and
                // a signal whose lowest and highest bits are both 5 reads "1[b5]" for size 1.
                ImGui::TextUnformatted((signal.min_bit == signal.max_bit
                                            ? fmt::format(" {}[b{}]", signal.size, signal.min_bit)
                                            : fmt::format(" {}[b{}-{}]", signal.size, signal.min_bit, signal.max_bit))
                                           .c_str());
                break;
            case SignalColumn::Min:
            case SignalColumn::Max: {
                const auto stats = c.in.statistics.find(SignalStatsKey{row.bus, row.id, signal.name});
                const double value = stats == c.in.statistics.end() ? 0.0
                                     : column == SignalColumn::Min  ? stats->second.min
                                                                    : stats->second.max;
                // A signal without statistics shows "-", so it differs from an observed zero,
                // shown as "0.00". The formatted temporary lives until the call returns, which
                // keeps its c_str() valid.
                ImGui::TextUnformatted(stats == c.in.statistics.end() ? "-" : fmt::format("{:.2f}", value).c_str());
                break;
            }
        }
    }
    ImGui::PopID();
}

void message_rows(RowContext& c, const SignalTreeMessageRow& row) {
    const std::string bus = bus_label(row.bus, c.in.buses.aliases());
    // Bus and identifier together form the id, so the same identifier on two buses gives two
    // separate rows.
    ImGui::PushID(static_cast<int>(row.bus));
    ImGui::PushID(static_cast<int>(row.id));
    ImGui::TableNextRow(ImGuiTableRowFlags_None, c.row_height);
    for (SignalColumn column : c.visible) {
        ImGui::TableNextColumn();
        switch (column) {
            case SignalColumn::Name: message_name_cell(c, row, bus); break;
            case SignalColumn::CH: ImGui::TextUnformatted(bus.c_str()); break;
            // Upper-case hexadecimal without a prefix: identifier 291 shows as "123".
            case SignalColumn::ID: highlighted_text("", fmt::format("{:X}", row.id), c.terms); break;
            case SignalColumn::Min:
            case SignalColumn::Max: break;
        }
    }
    // Read after the cells are drawn, so a click on the name adds or removes the signal rows in
    // the same frame, while its [+] or [−] marker follows in the next.
    if (!row.signals.empty() && c.state.expanded_messages.contains({row.bus, row.id})) {
        for (const SignalTreeSignalRow& signal : row.signals) signal_row(c, row, signal);
    }
    ImGui::PopID();
    ImGui::PopID();
}

// The columns as drawn in `room` points and the width the table needs: their
// own widths, the last one widened to fill the room; in a narrow table every
// column but the one the user resized at this room shrinks towards its
// minimum, and past the minimums the table is wider than the room.
struct SignalTableFit {
    std::vector<float> widths;  // by visible column, in whole points
    float needed = 0;
};

SignalTableFit fit_signal_table(const SignalTreeState& state, const std::vector<SignalColumn>& visible, float room) {
    // What each column takes besides its width: cell padding on both sides and one point for the
    // border. With a padding of 4 that is 9, so five columns in a room of 445 leave 400 for the
    // widths.
    const float per_column = 2 * ImGui::GetStyle().CellPadding.x + 1;
    const float columns_room = room - per_column * static_cast<float>(visible.size());
    // The resized column is favoured only while the room is the one it was resized in, to within
    // half a point; a different room makes it shrink like the others.
    const bool resized_here = state.resized_column && std::abs(state.resized_column->second - room) < 0.5f;
    std::vector<float> own;
    std::vector<float> minimums;
    std::optional<std::size_t> kept;
    for (const SignalColumn column : visible) {
        // Taken before the push, the size of `own` is this column's index among the visible ones.
        if (resized_here && state.resized_column->first == column) kept = own.size();
        own.push_back(signal_column_start_width(state.columns.widths, column));
        minimums.push_back(signal_column_min_width(column));
    }
    SignalTableFit fit;
    fit.widths = fit_column_widths(own, minimums, columns_room, kept);
    float total = 0;
    // Rounds each width down in place and sums the results; fit_signal_table_columns relies on
    // whole points to notice a drag.
    for (float& width : fit.widths) total += (width = std::floor(width));
    // The last column takes the spare room, again in whole points: 380 used of 400.6 adds 20 to it
    // and to the total.
    if (!fit.widths.empty() && total < columns_room) {
        fit.widths.back() += std::floor(columns_room - total);
        total += std::floor(columns_room - total);
    }
    // Puts padding and borders back, so the result can be compared directly with `room`.
    fit.needed = total + per_column * static_cast<float>(visible.size());
    return fit;
}

// Takes a width the user gave a column since the last frame (a drag of its
// border) as its own width, then sets this frame's widths before the table's
// layout is made. Widths are whole points, so a column whose requested width
// is not the width it was given has been resized by the user.
void fit_signal_table_columns(SignalTreeState& state, const std::vector<SignalColumn>& visible, float room) {
    ImGuiTable* table = ImGui::GetCurrentTable();
    // Skipped while the table is initializing, when its columns have no widths from an earlier
    // frame to compare.
    for (std::size_t c = 0; c < visible.size() && !table->IsInitializing; ++c) {
        const ImGuiTableColumn& column = table->Columns[static_cast<int>(c)];
        if (static_cast<int>(c) == table->LastResizedColumn || column.WidthRequest != column.WidthGiven) {
            // A drag below the column's minimum is stored as the minimum, so the stored width
            // stays usable by the next fit.
            state.columns.widths[visible[c]] = std::max(column.WidthRequest, signal_column_min_width(visible[c]));
            state.resized_column = std::pair{visible[c], room};
        }
    }
    // Fitted again because the loop may just have stored a new width; the fit made by rows_table
    // before BeginTable does not know of it.
    const SignalTableFit fit = fit_signal_table(state, visible, room);
    for (std::size_t c = 0; c < visible.size(); ++c) table->Columns[static_cast<int>(c)].WidthRequest = fit.widths[c];
}

void header_row(SignalTreeState& state, const std::vector<SignalColumn>& visible, float height) {
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, height);
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const SignalColumn column = visible[i];
        ImGui::TableNextColumn();
        const std::string label(signal_column_label(column));
        const std::optional<SignalTreeSortField> field = signal_column_sort_field(column);
        if (!field) {
            ImGui::TextUnformatted(label.c_str());
            continue;
        }
        std::string caption = label;
        // Each header shows the direction of its own key, so several headers carry arrows when
        // sorting by several keys.
        for (const SignalTreeSortKey& key : state.sort_keys) {
            if (key.field == *field) caption += key.descending ? " ▼" : " ▲";
        }
        // The rows were ordered before the table was drawn, so the click takes effect on them in
        // the next frame.
        if (button((caption + "##" + label).c_str(), kSmallPanelButton)) click_sort_header(state.sort_keys, *field);
    }
}

void rows_table(SignalTreeState& state, const SignalTreeInputs& in, SignalTreeRequests& out,
                const std::vector<SignalTreeMessageRow>& rows, const std::vector<SignalColumn>& visible,
                const std::vector<std::string>& terms) {
    // ImGui keeps table state per id, so a project load or a new column order starts with a new
    // table instead of the old one's widths.
    const std::string id = signal_table_id(in.project_load_count, state.columns.order);
    const int count = static_cast<int>(visible.size());
    // A table narrower than its columns' minimums scrolls sideways.
    const float room = ImGui::GetContentRegionAvail().x;
    const SignalTableFit fit = fit_signal_table(state, visible, room);
    // The half point of tolerance keeps rounding from switching on the sideways scrolling.
    const bool sideways = fit.needed > room + 0.5f;
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg |
                                  ImGuiTableFlags_SizingFixedFit | (sideways ? ImGuiTableFlags_ScrollX : 0);
    // On false nothing was begun, so EndTable must not be called. The inner width is given only
    // when scrolling sideways, to hold every column at its minimum.
    if (!ImGui::BeginTable(id.c_str(), count, flags, ImVec2(0, 0), sideways ? fit.needed : 0.0f)) return;
    for (int i = 0; i < count; ++i) {
        const std::string label(signal_column_label(visible[static_cast<std::size_t>(i)]));
        ImGui::TableSetupColumn(label.c_str(), ImGuiTableColumnFlags_WidthFixed, fit.widths[static_cast<std::size_t>(i)]);
    }
    ImGui::TableSetupScrollFreeze(0, 1);
    // Has to come after the columns are set up and before the first row, because that row locks
    // the layout and later width changes would miss this frame.
    fit_signal_table_columns(state, visible, room);
    header_row(state, visible, in.metrics.table_header_height);
    RowContext context{state, in, out, visible, terms, in.metrics.table_row_height};
    for (const SignalTreeMessageRow& row : rows) message_rows(context, row);
    ImGui::EndTable();
}

void assignment_popup(SignalTreeState& state, const SignalTreeInputs& in, SignalTreeRequests& out) {
    if (!state.pending) return;
    // Refers into the state, so the reset at the end must stay the last use of it.
    const PendingGraphAssignment& pending = *state.pending;
    ImGui::SetNextWindowPos(inside_work_area(ImVec2(pending.x1 + 6, pending.y0), "signal_assign_popup"));
    ImGui::Begin("signal_assign_popup", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    for (std::uint64_t instance : in.graph_instances) {
        const auto list = in.graph_selections.find(instance);
        const bool ticked = list != in.graph_selections.end() &&
                            std::find(list->second.begin(), list->second.end(), pending.signal) != list->second.end();
        const std::string line = fmt::format("{} add to graph({})", ticked ? "☑" : "☐", instance);
        // The popup stays open after a click, so a signal can be put in several graphs in turn.
        // The tick is read from the selections and changes once the caller has applied the
        // request.
        if (ImGui::Selectable(line.c_str(), ticked, 0, ImVec2(150, 0))) out.graph.push_back({pending.signal, instance});
    }
    // Measured before End, after which these calls would describe another window.
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 max(min.x + ImGui::GetWindowWidth(), min.y + ImGui::GetWindowHeight());
    ImGui::End();
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
        const ImVec2 p = ImGui::GetIO().MousePos;
        const bool in_popup = p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
        // The label's click fires on mouse release and this runs later in the same frame, so
        // without the anchor test the release that opened the popup would close it at once.
        const bool in_anchor = p.x >= pending.x0 && p.x <= pending.x1 && p.y >= pending.y0 && p.y <= pending.y1;
        if (!in_popup && !in_anchor) state.pending.reset();
    }
}

}  // namespace

void show_signal_tree(SignalTreeState& state, const SignalTreeInputs& in, SignalTreeRequests& out) {
    // Scrolling moves the name away from its stored rectangle, so the popup would be left beside
    // another row.
    if (state.pending && ImGui::GetIO().MouseWheel != 0.0f) state.pending.reset();
    const std::vector<SignalColumn> visible = normalize_signal_columns(state.columns);
    const std::vector<std::string> terms = highlight_terms(state.search_text);
    std::vector<SignalTreeMessageRow> rows =
        signal_tree_rows(in.buses.databases(), in.logged, state.search_text, state.logged_only, kSignalTreeRowLimit);
    order_signal_tree_rows(rows, state.sort_keys, in.buses.aliases());
    // Runs after the rows are built because Expand All needs the list.
    toolbar(state, in, out, rows);
    // Keeps apart the two reasons for an empty list: no database loaded, which offers the settings
    // button, and a search or filter that matches nothing.
    const bool any_dbc = !in.buses.databases().empty();
    if (!any_dbc) {
        show_no_dbc(out);
    } else if (rows.empty()) {
        ImGui::TextUnformatted("No signals match your search or filter.");
    } else {
        rows_table(state, in, out, rows, visible, terms);
    }
    // Drawn after the table, so a name clicked in this frame gets its popup right away.
    assignment_popup(state, in, out);
}

}  // namespace narvo
