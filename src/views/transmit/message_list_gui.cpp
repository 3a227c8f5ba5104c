/*
 * Draws the message list and the New Message form with Dear ImGui and passes clicks to the
 * functions that change the tab. The list pane sorts the rows first, fits the columns, then
 * submits resize handles, header and rows in that order. Cells are laid out by hand: an invisible
 * button takes the pointer and the visible part is painted through the draw list, so item queries
 * refer to the button submitted last. Row indices must hold during the loop, so a deletion is just
 * noted there and carried out after it.
 */
#include "views/transmit/message_list.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "views/transmit/layout.hpp"
#include "views/transmit/tab.hpp"
#include "views/transmit/widgets.hpp"
#include "widgets/button.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/inside_work_area.hpp"
#include "widgets/unsigned_drag.hpp"
#include "widgets/font_face.hpp"

namespace narvo {

namespace {

constexpr ImU32 kGrid = to_imgui(palette::grid);

// Taken once the columns are fitted and dragged, so every row of a draw uses the same widths as
// the header.
struct RowGeometry {
    std::array<float, 7> widths;
    float height;
};

// Background and grid of one body cell.
void cell_frame(const ImVec2& min, const ImVec2& max, bool selected, bool left_edge) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, selected ? to_imgui(palette::transmit_selected_row) : ImGui::GetColorU32(ImGuiCol_TableRowBg));
    // Each cell draws its right and bottom edge, and the first column also its left one, so
    // neighbours do not draw a shared line twice. The offset of 1 keeps the line inside the cell.
    draw->AddLine(ImVec2(max.x - 1, min.y), ImVec2(max.x - 1, max.y), kGrid);
    draw->AddLine(ImVec2(min.x, max.y - 1), ImVec2(max.x, max.y - 1), kGrid);
    if (left_edge) draw->AddLine(min, ImVec2(min.x, max.y), kGrid);
}

void cell_text(const ImVec2& min, const ImVec2& max, const std::string& text, bool centred, ImU32 colour) {
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    // Text wider than its cell starts at the margin of 4 and loses its end, not both ends: a width
    // of 100 gives text of 60 an offset of 20, while text of 120 would get -10 and is raised to 4.
    const float x = centred ? min.x + std::max((max.x - min.x - size.x) * 0.5f, 4.0f) : min.x + 4.0f;
    ImGui::GetWindowDrawList()->PushClipRect(ImVec2(min.x + 4, min.y), ImVec2(max.x - 4, max.y), true);
    ImGui::GetWindowDrawList()->AddText(ImVec2(x, min.y + (max.y - min.y - size.y) * 0.5f), colour, text.c_str());
    ImGui::GetWindowDrawList()->PopClipRect();
}

void show_tx_sort_header(TxEditorState& state, const std::array<float, 7>& widths, float height) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    float x = origin.x;
    for (std::uint8_t c = 0; c < 7; ++c) {
        const ImVec2 min(x, origin.y);
        const ImVec2 max(x + widths[c], origin.y + height);
        ImGui::SetCursorScreenPos(min);
        ImGui::PushID(static_cast<int>(c));
        // ImGui does not accept an invisible button of zero size, hence the minimum width of 1.
        const bool clicked = ImGui::InvisibleButton("tx_sort_header", ImVec2(std::max(widths[c], 1.0f), height));
        ImGui::PopID();
        // The state asked for is that of the button above; painting adds no item, so the hover
        // test further down still means the same button.
        const ImGuiCol fill = ImGui::IsItemActive() ? ImGuiCol_ButtonActive : ImGui::IsItemHovered() ? ImGuiCol_ButtonHovered : ImGuiCol_Button;
        draw->AddRectFilled(min, max, ImGui::GetColorU32(fill));
        draw->AddLine(min, ImVec2(max.x, min.y), kGrid);
        draw->AddLine(ImVec2(max.x - 1, min.y), ImVec2(max.x - 1, max.y), kGrid);
        draw->AddLine(ImVec2(min.x, max.y - 1), ImVec2(max.x, max.y - 1), kGrid);
        if (c == 0) draw->AddLine(min, ImVec2(min.x, max.y), kGrid);
        cell_text(min, max, tx_header_text(state, c), true, to_imgui(palette::black));
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to sort");
        // Changes just the stored sort state; the rows move at the next draw, when the pane sorts
        // them again.
        if (clicked) click_tx_sort_header(state, c);
        x = max.x;
    }
    // The delete column gets a blank header that cannot be clicked, so it never becomes a sort
    // column.
    const ImVec2 min(x, origin.y);
    const ImVec2 max(x + kTxDeleteColumnWidth, origin.y + height);
    draw->AddRectFilled(min, max, to_imgui(palette::white));
    draw->AddRect(min, max, kGrid);
    // Puts the cursor at the left under the header, where the first row starts.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + height));
}

// The invisible resize handles over the header's column edges; submitted
// before the header cells so that they take the pointer at the edges.
void column_resize_handles(std::array<float, 7>& widths, const ImRect& header) {
    float edge = header.Min.x;
    for (std::size_t b = 0; b < 7; ++b) {
        // The edge is a running sum of the widths. A drag also changes the column to the right,
        // and the next handle already uses that new width.
        edge += widths[b];
        // The handle is 8 wide and centred on the edge, so it can be caught from either column.
        ImGui::SetCursorScreenPos(ImVec2(edge - 4.0f, header.Min.y));
        ImGui::PushID(static_cast<int>(b));
        ImGui::InvisibleButton("tx_resize_overlay", ImVec2(8.0f, header.GetHeight()));
        ImGui::PopID();
        if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        // The pointer's movement since the last frame is added for as long as the handle is held.
        if (ImGui::IsItemActive()) drag_tx_column_boundary(widths, b, ImGui::GetIO().MouseDelta.x);
    }
    // The header is drawn over the same area, so the cursor returns to its start.
    ImGui::SetCursorScreenPos(header.Min);
}

void show_tx_trigger_choices(TxEditorState& state, std::size_t i) {
    const TxMessageRow& row = state.rows[i];
    for (const TxMode mode : {TxMode::Manual, TxMode::Periodic}) {
        if (ImGui::Selectable(mode == TxMode::Manual ? "Manual" : "Periodic", row.mode == mode)) {
            change_tx_trigger(state, i, mode);
            return;
        }
    }
}

// A square marks an armed Periodic row, whose click disarms it; a triangle marks the others.
void send_icon(const ImVec2& centre, bool stop) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 colour = to_imgui(palette::send_icon);
    if (stop) {
        draw->AddRectFilled(ImVec2(centre.x - 4, centre.y - 4), ImVec2(centre.x + 4, centre.y + 4), colour, 1.5f);
    } else {
        draw->AddTriangleFilled(ImVec2(centre.x - 3.5f, centre.y - 5), ImVec2(centre.x - 3.5f, centre.y + 5),
                                ImVec2(centre.x + 5, centre.y), colour);
    }
}

ImU32 number_colour(const TxMessageRow& row, bool selected, bool hovered) {
    // A note takes precedence over the selection, so a noted row keeps its own colours when
    // selected.
    if (tx_row_has_note(row)) return to_imgui(hovered || selected ? palette::noted_number_hover : palette::noted_number);
    if (selected) return to_imgui(hovered ? palette::selected_number_hover : palette::selected_number);
    return hovered ? to_imgui(palette::number_hover) : ImGui::GetColorU32(ImGuiCol_Text);
}

void show_tx_message_row(TxEditorState& state, std::size_t i, const RowGeometry& geometry, const BusAliasMap& bus_labels,
                         std::uint64_t instance, std::optional<std::uint64_t>& pending_tx_send,
                         std::optional<std::size_t>& delete_request) {
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float h = geometry.height;
    // Read before any cell handles a click, so the whole row is painted in one state and a new
    // selection shows at the next draw.
    const bool selected = state.selected_row == i;
    float x = origin.x;
    // Each call moves x on by one column, so the cells must be requested once each and from left
    // to right.
    const auto cell = [&](std::size_t c) {
        const ImVec2 min(x, origin.y);
        const ImVec2 max(x + geometry.widths[c], origin.y + h);
        x = max.x;
        cell_frame(min, max, selected, c == 0);
        return ImRect(min, max);
    };

    // No: selects the row and opens its note.
    const ImRect no = cell(0);
    ImGui::SetCursorScreenPos(no.Min);
    const std::string popup = fmt::format("tx_note_edit_popup_{}", i);
    if (ImGui::InvisibleButton("tx_no", ImVec2(std::max(no.GetWidth(), 1.0f), h))) {
        // Must be read before open_tx_note_editor, which makes this row the edited one. If the
        // note was open already, the row is reset again and the popup closes itself below.
        const bool was_open = state.note_edit_row == i && ImGui::IsPopupOpen(popup.c_str());
        open_tx_note_editor(state, i);
        if (was_open) state.note_edit_row.reset();
        else ImGui::OpenPopup(popup.c_str());
    } else if (state.note_editor_to_open && state.note_edit_row == i) {
        // The request counts once; left set, it would ask for the popup again at every draw.
        state.note_editor_to_open = false;
        ImGui::OpenPopup(popup.c_str());
    }
    const bool no_hovered = ImGui::IsItemHovered();
    // Passed through "%s" so that a percent sign in a note is not taken as a format code.
    if (no_hovered) ImGui::SetTooltip("%s", tx_note_hover_text(state.rows[i]).c_str());
    cell_text(no.Min, no.Max, tx_cell_text(state, i, 0, bus_labels), true, number_colour(state.rows[i], selected, no_hovered));
    // Applies to the next window begun, so it has to stand directly before BeginPopup.
    ImGui::SetNextWindowPos(popup_inside_work_area(ImVec2(no.Min.x, no.Max.y), popup.c_str()));
    if (ImGui::BeginPopup(popup.c_str())) {
        // Closes the popup when another row's note was opened or the edit was dropped, for
        // instance by a deletion.
        if (state.note_edit_row != i || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) ImGui::CloseCurrentPopup();
        else show_tx_note_editor(state, no.GetWidth());
        ImGui::EndPopup();
    }

    // Send: arms a Periodic row or asks the window to send a Manual one.
    const ImRect send = cell(1);
    const ImVec2 centre = send.GetCenter();
    ImGui::SetCursorScreenPos(ImVec2(centre.x - 14, centre.y - 10));
    if (ImGui::InvisibleButton("tx_send_row_man", ImVec2(28, 20))) {
        // Written just when a send was requested, so arming a Periodic row does not wipe out a
        // request that is already waiting.
        if (const auto requested = press_tx_send(state, i, instance)) pending_tx_send = requested;
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tx_send_hover_text(state.rows[i]).c_str());
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                        to_imgui(ImGui::IsItemHovered() ? palette::button_hover_fill : palette::button_fill), 3.0f);
    draw->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), to_imgui(palette::outline), 3.0f);
    // Looked up after the click was handled, so icon and trigger text show the new state in the
    // same draw.
    const TxMessageRow& drawn = state.rows[i];
    send_icon(centre, drawn.mode == TxMode::Periodic && drawn.periodic_armed);

    // Trigger: Manual or Periodic.
    const ImRect trigger = cell(2);
    const float combo_width = std::max(trigger.GetWidth() - 6.0f, 80.0f);
    const float combo_height = std::min(h, 22.0f);
    ImGui::SetCursorScreenPos(ImVec2(trigger.GetCenter().x - combo_width * 0.5f, trigger.GetCenter().y - combo_height * 0.5f));
    ImGui::SetNextItemWidth(combo_width);
    const std::string preview = tx_trigger_text(drawn);
    // The padding brings the combo box to the wanted height: 22 with a font size of 14 gives 4
    // above and below. It is popped outside the if, because the push happens whether or not the
    // list is open.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, std::max((combo_height - ImGui::GetFontSize()) * 0.5f, 0.0f)));
    if (ImGui::BeginCombo("##tx_trigger_mode_man", preview.c_str())) {
        show_tx_trigger_choices(state, i);
        ImGui::EndCombo();
    }
    ImGui::PopStyleVar();

    // Name, Id(h), Bus, DLC: a click selects and loads the row.
    for (std::uint8_t c = 3; c < 7; ++c) {
        const ImRect text = cell(c);
        ImGui::SetCursorScreenPos(text.Min);
        // The four cells share one label, so the column number keeps their identifiers apart.
        ImGui::PushID(c);
        if (ImGui::InvisibleButton("tx_cell", ImVec2(std::max(text.GetWidth(), 1.0f), h))) {
            state.selected_row = i;
            state.load_row(i);
        }
        ImGui::PopID();
        // Name and Bus are left-aligned, Id and DLC centred.
        cell_text(text.Min, text.Max, tx_cell_text(state, i, c, bus_labels), c != 3 && c != 5, ImGui::GetColorU32(ImGuiCol_Text));
    }

    // Delete.
    const ImVec2 min(x, origin.y);
    const ImVec2 max(x + kTxDeleteColumnWidth, origin.y + h);
    cell_frame(min, max, selected, false);
    const ImVec2 middle((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    ImGui::SetCursorScreenPos(ImVec2(middle.x - 10, middle.y - 10));
    if (ImGui::InvisibleButton("tx_delete_row", ImVec2(20, 20))) {
        state.selected_row = i;
        // Erasing here would shift the rows still to be drawn, so the index is handed to the pane.
        delete_request = i;
    }
    draw->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), to_imgui(palette::white), 4.0f);
    draw->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), to_imgui(palette::delete_outline), 4.0f);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Delete Message");
    const char* bin = "🗑";
    const ImVec2 bin_size = ImGui::CalcTextSize(bin);
    draw->AddText(ImVec2(middle.x - bin_size.x * 0.5f, middle.y - bin_size.y * 0.5f), ImGui::GetColorU32(ImGuiCol_Text), bin);

    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + h));
    // Moving the cursor alone does not enlarge the content area; this empty item makes it include
    // the row, so the list can scroll to it.
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopID();
}

}  // namespace

void show_tx_message_list_pane(TxEditorState& state, std::uint64_t instance, const BusAliasMap& bus_labels,
                               std::optional<std::uint64_t>& pending_tx_send, const ViewUiMetrics& metrics) {
    tx_gui::strong_text("TX Message List");
    ImGui::SameLine();
    ImGui::TextDisabled("ℹ");
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("Notice: CAN transmission is performed under user control and is not a certified safety system.");
    }
    // Sorted at each draw, so an edited or added row moves to its place without a header click. It
    // comes before any drawing, so the indices stay fixed for the rest of the pane.
    if (state.rows.size() >= 2) sort_tx_rows(state);
    if (state.rows.empty()) {
        ImGui::Dummy(ImVec2(0, 4));
        dimmed_text("Select or add a transmit message.");
        return;
    }
    ImGui::BeginChild(fmt::format("tx_msg_list_scope_{}", instance).c_str(), ImVec2(0, 0), false);
    // With no spacing the rows touch, and the empty item that ends each row does not push the next
    // one down.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    // Measured inside the child window, whose width is the one the columns have to fill.
    fit_tx_column_widths(state.column_widths, ImGui::GetContentRegionAvail().x);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    column_resize_handles(state.column_widths, ImRect(origin, ImVec2(origin.x, origin.y + metrics.table_header_height)));
    show_tx_sort_header(state, state.column_widths, metrics.table_header_height);
    const RowGeometry geometry{state.column_widths, metrics.table_row_height};
    std::optional<std::size_t> delete_request;
    for (std::size_t i = 0; i < state.rows.size(); ++i) {
        show_tx_message_row(state, i, geometry, bus_labels, instance, pending_tx_send, delete_request);
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
    // Runs once the loop and the child window are finished, when no row index is in use any more.
    if (delete_request) delete_tx_row(state, *delete_request);
}

void show_new_message_form(TxEditorState& state) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Name");
    ImGui::SameLine();
    tx_gui::framed_value_edit("##tx_new_message_name", state.new_message_name, 160.0f);
    ImGui::SameLine();
    ImGui::TextUnformatted("DLC");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(46.0f);
    drag_unsigned("##tx_new_message_dlc", state.new_message_dlc, 0, 64, 0.25f, "%lld");
    ImGui::SameLine();
    if (button("Add", {.tone = ButtonTone::On})) {
        // Also clears new_message_open, which Cancel has to do for itself.
        add_new_tx_message(state);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (button("Cancel")) {
        // The typed name and DLC are kept and appear again when the form is next opened, unless
        // blank or zero.
        state.new_message_open = false;
        ImGui::CloseCurrentPopup();
    }
}

}  // namespace narvo
