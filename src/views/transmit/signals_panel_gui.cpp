/*
 * Draws the panel for the selected transmit row: its bus, id, period and DLC fields, the data
 * format choice, the byte cells and, for a DBC row, the signal table. The parts write straight
 * into the row and report through one shared `changed` flag. When it is set, the panel reloads the
 * row into the editor state and refreshes the signal texts before the table is drawn, so the table
 * shows the new bytes in the same frame. Rejected input leaves its reason in the state's
 * input_message, which is drawn between the fields and the bytes.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "views/transmit/byte_editor.hpp"
#include "views/transmit/row_fields.hpp"
#include "views/transmit/signal_editor.hpp"
#include "views/transmit/tab.hpp"
#include "views/transmit/widgets.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/font_face.hpp"

namespace narvo {

namespace {

// The text the active byte cell held when its edit began (one cell is active at a time).
std::string g_byte_edit_before;

// Draws the headers in one pass and the fields in a second, so that they form two flush lines. The
// fields edit the texts in the state, not the row, which lets half-typed text stay on screen while
// the row keeps its last accepted value.
void show_row_field_block(TxEditorState& state, TxMessageRow& row, float field_width, bool& changed) {
    struct Field {
        const char* header;
        TxRowField field;
        std::string* text;
    };
    const Field fields[] = {{"Bus", TxRowField::Bus, &state.bus_text},
                            {"Id(h)", TxRowField::Id, &state.id_text},
                            {"Period(ms)", TxRowField::Period, &state.period_text},
                            {"DLC", TxRowField::Dlc, &state.dlc_text}};
    // Without spacing the cells touch and four of them fill exactly four field widths. It is
    // popped before the checkbox, which takes the normal spacing.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    for (std::size_t f = 0; f < 4; ++f) {
        if (f != 0) ImGui::SameLine();
        tx_gui::header_cell(fields[f].header, field_width, 20.0f, true);
    }
    for (std::size_t f = 0; f < 4; ++f) {
        if (f != 0) ImGui::SameLine();
        ImGui::PushID(static_cast<int>(f));
        const auto response = tx_gui::text_cell("##tx_row_field", *fields[f].text, field_width);
        // Each keystroke is tried at once. Only text that apply_tx_row_field accepts sets
        // `changed`; other text stays in the field.
        if (response.changed && apply_tx_row_field(row, fields[f].field, *fields[f].text, state.input_message)) changed = true;
        // Leaving the field rewrites its text from the row, which drops rejected typing. It
        // follows the apply step so that a last accepted change is included.
        if (response.deactivated) *fields[f].text = tx_row_field_text(row, fields[f].field);
        if (fields[f].field == TxRowField::Period && response.hovered) ImGui::SetTooltip("Minimum %d ms", 10);
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
    // The checkbox works on a copy. If set_tx_row_extended does not take the change, the next
    // frame shows the row's own flag again.
    bool extended = row.is_extended;
    if (ImGui::Checkbox("Extended (29-bit)", &extended) && set_tx_row_extended(row, extended, state.input_message)) changed = true;
}

// Two checkboxes act as one exclusive choice. Each box is set from data_format every frame, and
// only ticking does anything: clicking the box that is already ticked turns the local copy false,
// the switch is skipped, and the tick is back on the next frame.
void show_data_format_choice(TxEditorState& state, TxMessageRow& row, bool& changed) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Data Format");
    ImGui::SameLine();
    bool hex = row.data_format == TxDataFormat::Hex;
    if (ImGui::Checkbox("Hex", &hex) && hex && switch_tx_data_format(row, TxDataFormat::Hex, state.input_message)) changed = true;
    ImGui::SameLine();
    bool dec = row.data_format == TxDataFormat::Decimal;
    if (ImGui::Checkbox("Dec", &dec) && dec && switch_tx_data_format(row, TxDataFormat::Decimal, state.input_message)) changed = true;
}

// An invisible button over the whole cell takes the click, and the box, tick and number are
// painted by hand afterwards. As the toggle runs before the painting, the new tick shows in the
// same frame.
void auto_increment_cell(TxMessageRow& row, std::size_t i, float width, bool& changed) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 end(at.x + width, at.y + 20.0f);
    ImGui::PushID(static_cast<int>(i + 1));
    if (ImGui::InvisibleButton("tx_auto_increment_byte", ImVec2(width, 20.0f)) && toggle_tx_auto_increment(row, i)) changed = true;
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) ImGui::SetTooltip("%s", tx_auto_increment_hover(i, row.data_format).c_str());
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, end, to_imgui(palette::white));
    draw->AddRect(at, end, to_imgui(palette::grid));
    const ImVec2 box(at.x + 4.0f, at.y + 3.0f);
    const ImVec2 box_end(box.x + 14.0f, box.y + 14.0f);
    draw->AddRectFilled(box, box_end, to_imgui(hovered ? palette::tick_box_hover_fill : palette::tick_box_fill));
    draw->AddRect(box, box_end, to_imgui(palette::tick_box_outline));
    // A byte beyond the end of the list counts as unticked.
    if (i < row.auto_increment_bytes.size() && row.auto_increment_bytes[i]) {
        const ImVec2 points[] = {ImVec2(box.x + 3, box.y + 7), ImVec2(box.x + 6, box.y + 10.5f), ImVec2(box.x + 11, box.y + 3.5f)};
        draw->AddPolyline(points, 3, to_imgui(palette::tick), 0, 1.5f);
    }
    const std::string number = fmt::format("{}", i + 1);
    draw->AddText(ImVec2(box_end.x + 4.0f, at.y + (20.0f - ImGui::GetTextLineHeight()) * 0.5f), to_imgui(palette::black),
                  number.c_str());
}

// Draws up to eight bytes, from `start` up to but not including `end`, as a group header beside a
// line of numbers and a line of text cells. Eight columns are laid out in any case so that the
// lines align: start 8 and end 12 give cells numbered 9 to 12, then four blanks.
void show_byte_line(TxEditorState& state, TxMessageRow& row, std::size_t start, std::size_t end, float header_width,
                    float cell_width, bool& changed) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    // 44 is the height of the two lines beside it, 20 for the numbers and 24 for the text cells.
    tx_gui::header_cell(tx_byte_group_header(row.data_format, start, end), header_width, 44.0f, true);
    ImGui::SameLine();
    ImGui::BeginGroup();
    for (std::size_t i = start; i < start + 8; ++i) {
        if (i != start) ImGui::SameLine();
        if (i >= end) tx_gui::header_cell("", cell_width, 20.0f, true);
        else if (row.dbc_message) tx_gui::header_cell(fmt::format("{}", i + 1), cell_width, 20.0f, true);
        else auto_increment_cell(row, i, cell_width, changed);
    }
    for (std::size_t i = start; i < start + 8; ++i) {
        if (i != start) ImGui::SameLine();
        if (i >= end) {
            tx_gui::header_cell("", cell_width, 24.0f, false);
            continue;
        }
        ImGui::PushID(static_cast<int>(i));
        const auto response = tx_gui::text_cell("##tx_byte", row.data_bytes[i], cell_width);
        ImGui::PopID();
        if (response.activated) g_byte_edit_before = row.data_bytes[i];
        if (response.hovered) ImGui::SetTooltip("Byte %zu", i + 1);
        if (response.changed) changed = true;
        if (response.deactivated) {
            finish_tx_byte_edit(row, i, g_byte_edit_before, state.input_message);
            // Set even if no key was typed in this frame, since finish_tx_byte_edit is handed the
            // row and may have rewritten the byte.
            changed = true;
        }
    }
    ImGui::EndGroup();
    ImGui::PopStyleVar();
}

// Why no signal table is shown for the row, or empty when it is.
std::string signal_hint(const TxMessageRow& row, const DbcDatabaseMap& databases) {
    // A raw row gives an empty hint too, though it has no table; the caller deals with raw rows
    // before asking.
    if (!row.dbc_message) return {};
    if (!row.id_set) return "Set an Id to edit DBC signals.";
    const auto database = databases.find(row.bus);
    // The bus can be missing from the map or be mapped to a null database; both end here.
    if (database == databases.end() || !database->second) return "No DBC is assigned to this channel.";
    if (!tx_row_message(row, databases)) return "The selected Id was not found in the channel DBC.";
    return {};
}

}  // namespace

void show_tx_signals_information(TxEditorState& state, const DbcDatabaseMap& databases, const ViewUiMetrics& metrics) {
    if (!state.selected_row || *state.selected_row >= state.rows.size()) {
        dimmed_text("Select or add a transmit message.");
        return;
    }
    const std::size_t index = *state.selected_row;
    tx_gui::strong_text("Signals Information");
    const float max_height = std::max(ImGui::GetContentRegionAvail().y - 8.0f, 150.0f);
    ImGui::BeginChild(fmt::format("tx_detail_scroll_area_{}", state.bus).c_str(), ImVec2(0.0f, max_height), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    TxMessageRow& row = state.rows[index];
    // The byte cells index data_bytes by positions taken from the DLC, so the two are matched
    // before drawing.
    row.fit_data_to_dlc();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 360.0f);
    const float field_width = width * 0.25f;
    const float header_width = std::round(std::clamp(0.12f * width, 60.0f, 82.0f));
    // A width of 600 gives a header of 72 and cells of 66. At the least width, 360, the header is
    // raised from 43 to 60 and the cells from 37.5 to 38, so the line is 364 wide and the child
    // window scrolls.
    const float cell_width = std::max((width - header_width) / 8.0f, 38.0f);
    bool changed = false;

    show_row_field_block(state, row, field_width, changed);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    show_data_format_choice(state, row, changed);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    // Drawn after the row fields, so their errors show at once; a message set by a byte cell
    // further down shows on the next frame.
    if (!state.input_message.empty()) {
        ImGui::TextColored(to_imgui_vec4(palette::input_error_text), "%s", state.input_message.c_str());
    }
    if (row.dlc == 0) {
        dimmed_text("No data bytes.");
    } else {
        for (const auto& [start, end] : tx_byte_groups(row.dlc)) show_byte_line(state, row, start, end, header_width, cell_width, changed);
    }
    if (changed) {
        // The four texts are held aside while load_row runs, so whatever it writes to them cannot
        // replace what the user is typing.
        std::string texts[] = {state.bus_text, state.id_text, state.period_text, state.dlc_text};
        state.load_row(index);
        state.bus_text = std::move(texts[0]);
        state.id_text = std::move(texts[1]);
        state.period_text = std::move(texts[2]);
        state.dlc_text = std::move(texts[3]);
        // value_text in the signal table prefers stored texts, so without this step the table
        // would go on showing values from the old bytes.
        refresh_tx_signal_texts(databases, state, index);
    }
    ImGui::Separator();

    const TxMessageRow& shown = state.rows[index];
    if (!shown.dbc_message) {
        ImGui::TextUnformatted("Raw messages do not have DBC signals.");
        ImGui::TextUnformatted(shown.data_format == TxDataFormat::Decimal
                                   ? "Checked bytes increment automatically after each transmission and wrap from 255 to 0."
                                   : "Checked bytes increment automatically after each transmission and wrap from FF to 00.");
    } else if (const std::string hint = signal_hint(shown, databases); !hint.empty()) {
        ImGui::TextUnformatted(hint.c_str());
    } else {
        ImGui::BeginChild(fmt::format("tx_sig_table_scope_{}", state.bus).c_str(), ImVec2(0.0f, 0.0f), false,
                          ImGuiWindowFlags_HorizontalScrollbar);
        show_tx_signal_table(state, index, databases, metrics);
        ImGui::EndChild();
    }
    // ImGui wants EndChild after each BeginChild whatever that returned, which is why the results
    // are not tested.
    ImGui::EndChild();
}

}  // namespace narvo
