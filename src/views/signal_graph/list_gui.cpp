#include "views/signal_graph/list.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "plot/axis.hpp"
#include "views/signal_graph/list_columns.hpp"
#include "widgets/font_face.hpp"
#include "widgets/grab_cursor.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/settling_window.hpp"

namespace narvo {

namespace {

constexpr float kListRowHeight = 24.0F;
constexpr float kHeaderHeight = 20.0F;
// A swatch click waits this long for the second click of a double click.
constexpr double kColorClickDelaySeconds = 0.32;
constexpr float kColorPopupDefaultWidth = 190.0F;
constexpr float kColorPopupDefaultHeight = 230.0F;

ImU32 text_color() { return ImGui::GetColorU32(ImGuiCol_Text); }
ImU32 border_color() { return ImGui::GetColorU32(ImGuiCol_Border); }

// The list's per-frame facts shared by the header, the rows and the drop.
struct ListFrame {
    GraphState& state;
    const GraphListContext& context;
    std::vector<std::size_t> order;
    std::optional<SignalKey> dragged_at_start;
    bool keep_selection_on_reclick = false;  // the overlay layout when the list started
    std::optional<SignalKey> pending_removal;
    ImRect list_area;
    bool repaint = false;
};

// A press of `key` this frame without modifiers; the press is taken, so that
// widgets drawn later in the frame do not see it.
bool take_key_press(ImGuiKey key) {
    ImGuiIO& io = ImGui::GetIO();
    const int index = ImGui::GetKeyIndex(key);
    if (index < 0 || io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper || !ImGui::IsKeyPressed(index)) return false;
    // A duration that is neither 0 (a new press) nor on a repeat step reads as held.
    if (io.KeysDownDuration[index] == 0.0F) io.KeysDownDuration[index] = FLT_MIN;
    return true;
}

// Arrow keys move the selection over the rows as shown, Space hides or shows
// the selected signal.
void handle_list_keys(ListFrame& f) {
    if (!f.context.keyboard || ImGui::GetIO().WantTextInput || !f.state.selected_key) return;
    const SignalKey selected = *f.state.selected_key;
    std::optional<GraphListStep> step;
    if (take_key_press(ImGuiKey_UpArrow)) {
        step = GraphListStep::Up;
    } else if (take_key_press(ImGuiKey_DownArrow)) {
        step = GraphListStep::Down;
    }
    if (step) {
        if (auto next = graph_selection_after_step(f.context.signals, f.order, selected, *step)) {
            f.state.selected_key = std::move(next);
            f.repaint = true;
        }
    }
    if (take_key_press(ImGuiKey_Space)) {
        toggle_hidden_signal(f.state.hidden_signals, selected);
        f.repaint = true;
    }
}

// A header text at `at`, in the body font like the rows.
void header_text(ImDrawList* draw, ImVec2 at, const std::string& text) {
    draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(), at, text_color(), text.c_str());
}

ImVec2 header_text_size(const std::string& text) { return ImGui::CalcTextSize(text.c_str()); }

// The height a cell's content has in a row of `row_height`.
float cell_height(float row_height) { return std::max(row_height - 2.0F * ImGui::GetStyle().CellPadding.y, 1.0F); }

void show_sort_header(GraphState& state, GraphSortColumn column) {
    const std::string text = graph_sort_header_text(column, state.list_sort);
    const ImVec2 size = header_text_size(text);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float height = cell_height(kHeaderHeight);
    // The whole header cell answers the click.
    if (ImGui::InvisibleButton(text.c_str(), ImVec2(std::max({ImGui::GetContentRegionAvail().x, size.x, 1.0F}), height))) {
        state.list_sort = next_graph_sort(state.list_sort, column);
    }
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    header_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + (height - size.y) / 2.0F), text);
}

void show_plain_header(const char* text) {
    const ImVec2 size = header_text_size(text);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float height = cell_height(kHeaderHeight);
    ImGui::Dummy(ImVec2(size.x, height));
    header_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + (height - size.y) / 2.0F), text);
}

// The Visible header: a dot that hides every signal while one is shown, and
// shows them all (dot struck through) while all are hidden.
void show_graph_visibility_header(ListFrame& f) {
    const bool some_visible = any_graph_signal_visible(f.context.signals, f.state.hidden_signals);
    const float height = cell_height(kHeaderHeight);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + (height - 13.0F) / 2.0F));
    const bool clicked = ImGui::InvisibleButton("graph_visibility_header", ImVec2(13.0F, 13.0F));
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImVec2 center((min.x + max.x) / 2.0F, (min.y + max.y) / 2.0F);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (some_visible) {
        draw->AddCircleFilled(center, 4.8F, ImGui::GetColorU32(ImGuiCol_Header), 16);
    } else {
        draw->AddCircleFilled(center, 4.8F, dimmed_text_colour(), 16);
        draw->AddLine(ImVec2(min.x, center.y), ImVec2(max.x, center.y), text_color(), 1.5F);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", some_visible ? "Hide all signals" : "Show all signals");
    if (clicked) {
        set_graph_signals_hidden(f.context.signals, f.state.hidden_signals, some_visible);
        f.repaint = true;
    }
}

enum class SmallGlyph { Cross, Bin };

// The 17 x 15 framed button centred in a cell of the given height (the remove
// and remove-all buttons).
bool small_framed_button(const char* id, float height, SmallGlyph glyph, const char* hover) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 17.0F);
    const ImVec2 c(std::round(at.x + width / 2.0F), std::round(at.y + height / 2.0F));
    ImGui::SetCursorScreenPos(ImVec2(c.x - 8.5F, c.y - 7.5F));
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(17.0F, 15.0F));
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 min(c.x - 8.5F, c.y - 7.5F);
    const ImVec2 max(c.x + 8.5F, c.y + 7.5F);
    draw->AddRectFilled(min, max, ImGui::GetColorU32(hovered ? ImGuiCol_ButtonHovered : ImGuiCol_TableRowBgAlt), 4.0F);
    draw->AddRect(min, max, hovered ? ImGui::GetColorU32(ImGuiCol_ButtonActive) : border_color(), 4.0F, 0, 1.0F);
    const ImU32 ink = text_color();
    if (glyph == SmallGlyph::Cross) {
        const float size = 10.5F;
        const ImVec2 text = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0F, "x");
        draw->AddText(ImGui::GetFont(), size, ImVec2(c.x - text.x / 2.0F, c.y - 0.5F - text.y / 2.0F), ink, "x");
    } else {
        const float w = 1.1F;
        draw->AddLine(ImVec2(c.x - 4.2F, c.y - 3.8F), ImVec2(c.x + 4.2F, c.y - 3.8F), ink, w);
        draw->AddLine(ImVec2(c.x - 1.8F, c.y - 5.6F), ImVec2(c.x + 1.8F, c.y - 5.6F), ink, w);
        draw->AddRect(ImVec2(c.x - 3.2F, c.y - 1.8F), ImVec2(c.x + 3.2F, c.y + 4.2F), ink, 1.4F, 0, w);
        draw->AddLine(ImVec2(c.x - 1.1F, c.y - 0.6F), ImVec2(c.x - 1.1F, c.y + 3.2F), ink, w);
        draw->AddLine(ImVec2(c.x + 1.1F, c.y - 0.6F), ImVec2(c.x + 1.1F, c.y + 3.2F), ink, w);
    }
    if (hovered) ImGui::SetTooltip("%s", hover);
    return clicked;
}

// The Remove header: every signal leaves the graph.
void show_graph_remove_all_header(ListFrame& f) {
    if (small_framed_button("graph_remove_all", cell_height(kHeaderHeight), SmallGlyph::Bin, "Remove all signals")) {
        remove_all_graph_signals(f.state.selected_signals, f.state.hidden_signals, f.state.list_sort);
        f.repaint = true;
    }
}

void show_graph_remove_button(ListFrame& f, const PlottedSignal& s) {
    if (small_framed_button("graph_remove", cell_height(kListRowHeight), SmallGlyph::Cross, "Remove from graph")) {
        f.pending_removal = s.key;
    }
}

// Sets a column that was dragged below its minimum back to it (before the
// table's layout of this frame is fixed).
void keep_column_minimums() {
    ImGuiTable* table = ImGui::GetCurrentTable();
    if (table == nullptr || !(table->MinColumnWidth > 0.0F)) return;  // not laid out yet
    for (std::size_t c = 0; c < kGraphSignalColumnCount; ++c) {
        const float minimum = graph_signal_column_min_width(static_cast<GraphSignalColumn>(c));
        const float requested = table->Columns[static_cast<int>(c)].WidthRequest;
        if (requested > 0.0F && requested < minimum) ImGui::TableSetColumnWidth(static_cast<int>(c), minimum);
    }
}

// The header row: each column's width as the user left it goes back into
// the graph's widths.
void show_signal_list_header(ListFrame& f) {
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, kHeaderHeight);
    for (std::size_t c = 0; c < kGraphSignalColumnCount; ++c) {
        const auto column = static_cast<GraphSignalColumn>(c);
        ImGui::TableSetColumnIndex(static_cast<int>(c));
        const float width = ImGui::GetContentRegionAvail().x;
        if (width > 10.0F) f.state.column_widths[column] = std::max(width, graph_signal_column_min_width(column));
        switch (column) {
            case GraphSignalColumn::Visible: show_graph_visibility_header(f); break;
            case GraphSignalColumn::Name: show_sort_header(f.state, GraphSortColumn::Name); break;
            case GraphSignalColumn::CH: show_sort_header(f.state, GraphSortColumn::Bus); break;
            case GraphSignalColumn::ID: show_sort_header(f.state, GraphSortColumn::Id); break;
            case GraphSignalColumn::Value: show_plain_header("Val"); break;
            case GraphSignalColumn::Min: show_plain_header("Min"); break;
            case GraphSignalColumn::Max: show_plain_header("Max"); break;
            case GraphSignalColumn::Remove: show_graph_remove_all_header(f); break;
        }
    }
}

// --- The colour swatch and its popup

Rgba& signal_color(const GraphListContext& context, const PlottedSignal& s) {
    return context.colors.try_emplace(s.key, s.color).first->second;
}

void show_graph_signal_palette(Rgba& current, const GraphListContext& context, const PlottedSignal& s, bool& repaint) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(5.0F, 5.0F));
    for (std::size_t i = 0; i < kGraphSignalPalette.size(); ++i) {
        const Rgba& entry = kGraphSignalPalette[i];
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::InvisibleButton("palette", ImVec2(22.0F, 18.0F))) {
            current = entry;
            context.colors[s.key] = entry;
            repaint = true;
        }
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(ImVec2(min.x + 2.0F, min.y + 2.0F), ImVec2(max.x - 2.0F, max.y - 2.0F), to_imgui(entry), 3.0F);
        const bool is_current = entry == current;
        draw->AddRect(ImVec2(min.x + 1.0F, min.y + 1.0F), ImVec2(max.x - 1.0F, max.y - 1.0F),
                      is_current ? text_color() : border_color(), 3.0F, 0, is_current ? 2.0F : 1.0F);
        ImGui::PopID();
        if ((i + 1) % 5 != 0) ImGui::SameLine();
    }
    ImGui::PopStyleVar();
}

// The colour popup's captions are written at size 12.
constexpr float kColorPopupCaptionSize = 12.0F;

void show_graph_signal_color_popup(const GraphListContext& context, const PlottedSignal& s, bool& repaint) {
    ImGui::Dummy(ImVec2(170.0F, 0.0F));
    face_text(FontFace::Regular, kColorPopupCaptionSize, "Signal color");
    ImGui::Dummy(ImVec2(0.0F, 4.0F));
    Rgba& current = signal_color(context, s);
    show_graph_signal_palette(current, context, s, repaint);
    ImGui::Dummy(ImVec2(0.0F, 8.0F));
    ImGui::Separator();
    face_text(FontFace::Regular, kColorPopupCaptionSize, "Custom color");
    float rgb[3] = {current.r / 255.0F, current.g / 255.0F, current.b / 255.0F};
    ImGui::SetNextItemWidth(170.0F);
    if (ImGui::ColorPicker3("##custom", rgb, ImGuiColorEditFlags_NoSidePreview | ImGuiColorEditFlags_NoInputs)) {
        const auto channel = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0F, 1.0F) * 255.0F)); };
        context.colors[s.key] = Rgba{channel(rgb[0]), channel(rgb[1]), channel(rgb[2]), 255};
        repaint = true;
    }
}

// The Visible cell: a double click shows or hides the signal; a single click
// opens (or closes) the colour popup once no second click came in time.
void show_graph_signal_color_swatch(ListFrame& f, const PlottedSignal& s) {
    const bool hidden = f.state.hidden_signals.contains(s.key);
    const Rgba color = signal_color(f.context, s);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + (cell_height(kListRowHeight) - 15.0F) / 2.0F));
    ImGui::InvisibleButton("swatch", ImVec2(15.0F, 15.0F));
    const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    const ImVec2 center = rect.GetCenter();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddCircleFilled(center, 5.0F, hidden ? dimmed_text_colour() : to_imgui(color), 16);
    draw->AddCircle(center, 5.0F, border_color(), 16, 1.0F);
    if (hidden) draw->AddLine(ImVec2(rect.Min.x, center.y), ImVec2(rect.Max.x, center.y), text_color(), 1.5F);
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) ImGui::SetTooltip("Click to change color. Double-click to show/hide this signal.");

    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID pending_id = ImGui::GetID("graph_signal_color_click_pending");
    const ImGuiID popup_id = ImGui::GetID("graph_signal_color_popup");
    const ImGuiID width_id = ImGui::GetID("graph_signal_color_popup_width");
    const ImGuiID height_id = ImGui::GetID("graph_signal_color_popup_height");
    const ImGuiID was_open_id = ImGui::GetID("graph_signal_color_click_closes");
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        storage->SetFloat(pending_id, 0.0F);
        if (ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None)) ImGui::ClosePopupToLevel(0, false);
        toggle_hidden_signal(f.state.hidden_signals, s.key);
        f.repaint = true;
    } else {
        if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            // The toolkit's clock (seconds), shifted by one so that 0 means no click waits.
            storage->SetFloat(pending_id, static_cast<float>(ImGui::GetTime()) + 1.0F);
            // A click on the swatch of an open popup closes it (the toolkit does so at once).
            storage->SetBool(was_open_id, ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None));
            f.repaint = true;
        }
        const float pending = storage->GetFloat(pending_id, 0.0F);
        if (pending > 0.0F) {
            const double elapsed = std::max(ImGui::GetTime() + 1.0 - static_cast<double>(pending), 0.0);
            if (elapsed < kColorClickDelaySeconds) {
                f.repaint = true;
            } else {
                storage->SetFloat(pending_id, 0.0F);
                if (!storage->GetBool(was_open_id, false)) ImGui::OpenPopupEx(popup_id);
                f.repaint = true;
            }
        }
    }

    if (!ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None)) return;
    const ImVec2 size(storage->GetFloat(width_id, kColorPopupDefaultWidth), storage->GetFloat(height_id, kColorPopupDefaultHeight));
    const ImVec2 screen = ImGui::GetIO().DisplaySize;
    const auto [x, y] = graph_color_popup_position(plot::Rect{rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y}, size.x, size.y,
                                                   screen.x, screen.y);
    ImGui::SetNextWindowPos(ImVec2(x, y));
    if (ImGui::BeginPopupEx(popup_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove)) {
        show_graph_signal_color_popup(f.context, s, f.repaint);
        storage->SetFloat(width_id, ImGui::GetWindowWidth());
        storage->SetFloat(height_id, ImGui::GetWindowHeight());
        // The popup opens on a timer, so no input draws the frames that place it by its size.
        if (window_settling()) f.repaint = true;
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

// --- Rows

// A text cell: one line, cut short with an ellipsis when wider than the cell.
void show_graph_cell_text(const std::string& text) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
    const float height = cell_height(kListRowHeight);
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    const ImVec2 min(at.x, at.y + (height - size.y) / 2.0F);
    const ImVec2 max(at.x + width, min.y + size.y);
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), min, max, max.x, max.x, text.c_str(), nullptr, &size);
    ImGui::Dummy(ImVec2(width, height));
}

// The Name cell's text: one line in the monospace face at the body font's
// size, from the cell's left edge, centred on the row and cut by the cell.
void show_graph_name_text(const std::string& text) {
    const ScopedFont mono(FontFace::Mono, ImGui::GetFontSize());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    const float height = std::max(size.y, cell_height(kListRowHeight));
    ImGui::RenderTextClipped(at, ImVec2(at.x + width, at.y + height), text.c_str(), nullptr, &size, ImVec2(0.0F, 0.5F));
    ImGui::Dummy(ImVec2(width, height));
}

// Where a dragged row would land while the pointer is over `row` (a row of
// another signal): a line on its top or bottom edge, and the drop slot.
void show_drop_indicator(ListFrame& f, const ImRect& row, const SignalKey& key) {
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    const bool inside = pointer.x >= row.Min.x && pointer.x <= row.Max.x && pointer.y >= row.Min.y && pointer.y <= row.Max.y;
    if (!ImGui::IsMousePosValid(&pointer) || !inside) return;
    const bool lower = pointer.y > (row.Min.y + row.Max.y) / 2.0F;
    const float y = std::clamp(lower ? row.Max.y : row.Min.y, f.list_area.Min.y, std::max(f.list_area.Max.y, f.list_area.Min.y));
    const float x1 = std::max(row.Min.x, f.list_area.Min.x) + 4.0F;
    const float x2 = std::min(row.Max.x, f.list_area.Max.x) - 4.0F;
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    draw->PushClipRect(f.list_area.Min, f.list_area.Max, true);
    draw->AddLine(ImVec2(x1, y), ImVec2(x2, y), to_imgui(palette::drop_line), 2.0F);
    draw->AddCircleFilled(ImVec2(x1, y), 3.0F, to_imgui(palette::drop_line), 12);
    draw->AddCircleFilled(ImVec2(x2, y), 3.0F, to_imgui(palette::drop_line), 12);
    draw->PopClipRect();
    if (const auto slot = graph_drop_slot(f.state.selected_signals, key, lower)) {
        f.state.drop_slot = slot;
        f.repaint = true;
    }
}

void show_dragged_row_frame(const ListFrame& f, const ImRect& row) {
    ImRect r = row;
    r.ClipWithFull(f.list_area);
    r.Expand(-2.0F);
    if (r.GetWidth() <= 0.0F || r.GetHeight() <= 0.0F) return;
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    draw->PushClipRect(f.list_area.Min, f.list_area.Max, true);
    draw->AddRect(r.Min, r.Max, to_imgui(palette::dragged_row), 3.0F, 0, 1.5F);
    draw->AddRectFilled(r.Min, ImVec2(std::min(r.Min.x + 4.0F, r.Max.x), r.Max.y), to_imgui(palette::dragged_row), 2.0F);
    draw->PopClipRect();
}

void show_graph_signal_row(ListFrame& f, const PlottedSignal& s) {
    GraphState& state = f.state;
    const bool selected = state.selected_key == s.key;
    const bool dragged_row = f.dragged_at_start == s.key;
    ImGui::TableNextRow(ImGuiTableRowFlags_None, kListRowHeight);
    const ImGuiTable* table = ImGui::GetCurrentTable();
    const ImRect row(table->WorkRect.Min.x, table->RowPosY1, table->WorkRect.Max.x, table->RowPosY1 + kListRowHeight);

    ImGui::TableNextColumn();
    show_graph_signal_color_swatch(f, s);

    // The name cell carries the row: its selectable spans every column.
    ImGui::TableNextColumn();
    const ImVec2 name_at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::Selectable("##row", selected, ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                                           ImVec2(0.0F, cell_height(kListRowHeight)));
    const bool row_hovered = ImGui::IsItemHovered();
    const bool drag_started = !state.dragged_key && ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    const ImGuiTableColumn& name_column = table->Columns[static_cast<int>(GraphSignalColumn::Name)];
    const float pointer_x = ImGui::GetIO().MousePos.x;
    if (row_hovered && !state.dragged_key && pointer_x >= name_column.MinX && pointer_x < name_column.MaxX) {
        ImGui::SetTooltip("%s", s.hover_text.c_str());
    }
    ImGui::SetCursorScreenPos(ImVec2(name_at.x + 6.0F, name_at.y));
    show_graph_name_text(s.label);

    ImGui::TableNextColumn();
    show_graph_cell_text(s.channel_label);
    ImGui::TableNextColumn();
    show_graph_cell_text(graph_list_id_text(s.key));
    const auto decimals = static_cast<unsigned>(graph_list_decimals(s.value_range));
    // The value at the graph's value time; none ("-") while there is no such time.
    ImGui::TableNextColumn();
    show_graph_cell_text(s.value_at_time ? plot::format_fixed(*s.value_at_time, decimals) : "-");
    ImGui::TableNextColumn();
    show_graph_cell_text(s.value_range ? plot::format_fixed(s.value_range->first, decimals) : "-");
    ImGui::TableNextColumn();
    show_graph_cell_text(s.value_range ? plot::format_fixed(s.value_range->second, decimals) : "-");
    ImGui::TableNextColumn();
    show_graph_remove_button(f, s);
    ImGui::TableNextColumn();  // the spacer

    if (drag_started) {
        state.dragged_key = s.key;
        if (const auto slot = graph_drop_slot(state.selected_signals, s.key, false)) state.drop_slot = slot;
    }
    if (dragged_row) show_dragged_row_frame(f, row);
    if (state.dragged_key && *state.dragged_key != s.key) show_drop_indicator(f, row, s.key);
    if (clicked && !f.dragged_at_start && !drag_started) {
        state.selected_key = graph_selection_after_click(state.selected_key, s.key, f.keep_selection_on_reclick);
        f.repaint = true;
    }
    // The open hand offers the row for dragging; the pointing hand stands in where it cannot be shown.
    if (row_hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (!state.dragged_key) request_grab_cursor(GrabCursor::Open);
    }
}

// After the rows: a drag whose button is up lands at its last drop slot; one
// still held shows the closed hand.
void finish_row_drag(ListFrame& f) {
    GraphState& state = f.state;
    if (!state.dragged_key) return;
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        // The closed hand holds the dragged row wherever the pointer goes.
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        request_grab_cursor(GrabCursor::Closed);
        return;
    }
    if (drop_dragged_signal(state.selected_signals, *state.dragged_key, state.drop_slot, state.list_sort)) f.repaint = true;
    state.dragged_key.reset();
    state.drop_slot.reset();
}

}  // namespace

bool show_graph_signal_list(GraphState& state, const GraphListContext& context) {
    if (context.signals.empty()) {
        ImGui::TextUnformatted("Select signals from Signal Tree.");
        state.dragged_key.reset();
        state.drop_slot.reset();
        return false;
    }
    ImGui::Dummy(ImVec2(0.0F, 4.0F));
    ListFrame f{state, context, graph_display_order(context.signals, state.list_sort), state.dragged_key,
                state.layout == GraphLayoutMode::OverlayEach, std::nullopt, ImRect(), false};
    handle_list_keys(f);

    const std::string table_id = fmt::format("signal_graph_signal_list##{}", context.slot);
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY |
                                  ImGuiTableFlags_ScrollX | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit;
    if (ImGui::BeginTable(table_id.c_str(), static_cast<int>(kGraphSignalColumnCount) + 1, flags, ImVec2(0.0F, 0.0F))) {
        ImGui::TableSetupScrollFreeze(0, 1);
        for (std::size_t c = 0; c < kGraphSignalColumnCount; ++c) {
            const auto column = static_cast<GraphSignalColumn>(c);
            const std::string name = fmt::format("##{}", graph_signal_column_name(column));
            ImGui::TableSetupColumn(name.c_str(), ImGuiTableColumnFlags_WidthFixed, graph_column_start_width(state.column_widths, column));
        }
        ImGui::TableSetupColumn("##spacer", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, kGraphListSpacerWidth);
        keep_column_minimums();
        show_signal_list_header(f);
        f.list_area = ImGui::GetCurrentTable()->InnerClipRect;
        for (const std::size_t position : f.order) {
            // Rows are told apart by their key, so that a row keeps its widgets' state when the order changes.
            const PlottedSignal& s = context.signals[position];
            ImGui::PushID(fmt::format("{}:{}:{}", s.key.bus, s.key.message_id, s.key.signal_name).c_str());
            show_graph_signal_row(f, s);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    finish_row_drag(f);
    if (f.pending_removal) {
        remove_graph_signal(state.selected_signals, state.hidden_signals, *f.pending_removal);
        f.repaint = true;
    }
    return f.repaint;
}

}  // namespace narvo
