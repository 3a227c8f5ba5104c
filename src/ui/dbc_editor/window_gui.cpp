/*
 * Draws the DBC editor's body and turns clicks and typed text into changes. Each frame runs the
 * toolbar, the three tables, the settings pane and last the open question, all on the same
 * DbcEditorDraft, so a row clicked in a table shows in the settings pane of the same frame.
 * Message and signal edits stay in the draft and set its `changed` flag, while metadata edits go
 * straight into the bus's NrvDbcDocument. Calls that may replace a bus's database gather their
 * answers in out.database_replaced, and commands that need a file are only noted in `out` for the
 * caller.
 */
#include "ui/dbc_editor/window.hpp"

#include <algorithm>
#include <cfloat>
#include <initializer_list>

#include <fmt/format.h>
#include <imgui.h>

#include "base/text_trim.hpp"
#include "dbc/writer.hpp"
#include "ui/dbc_editor/actions.hpp"
#include "ui/dbc_editor/search_highlight.hpp"
#include "widgets/button.hpp"
#include "widgets/font_face.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/text_field.hpp"
#include "widgets/unsigned_drag.hpp"

namespace narvo {
namespace {

// A search match in a table cell: black on light yellow.
constexpr ImU32 kSearchMatchFill = to_imgui(palette::dbc_search_match_fill);
constexpr ImU32 kSearchMatchText = to_imgui(palette::black);

// Delete and Reload work on the draft alone and Apply also reaches the buses. Save As and the
// metadata buttons only leave a request in `out`, to be carried out after the frame's drawing.
void toolbar(DbcEditorInputs in, DbcEditorRequests& out) {
    DbcEditorDraft& draft = in.draft;
    const bool chosen = draft.selected_signal.has_value() || draft.selected_message.has_value();
    if (button("Delete", {.enabled = chosen})) delete_selection(draft);
    ImGui::SameLine(0, 6);
    if (button("Apply", {.tone = ButtonTone::On,
                         .enabled = draft.changed,
                         .hover = "Validate and apply changes to the loaded DBC in memory"})) {
        // The call stands left of || so that it runs even when the flag is already set; the old
        // flag on the right keeps an earlier true from being lost. The other places that set
        // database_replaced use the same order.
        out.database_replaced = apply_draft(draft, in.buses) || out.database_replaced;
    }
    ImGui::SameLine();
    if (button("Save As", {.enabled = !draft.messages.empty() && draft.selected_bus.has_value()})) out.save_as = true;
    ImGui::SameLine();
    // Shares its condition with Apply: both need unapplied edits, one to put them into the bus and
    // the other to drop them.
    if (button("Reload", {.enabled = draft.changed, .hover = "Discard draft changes and reload from the current DBC"})) {
        draft.load_from_database(in.buses.databases());
    }
    ImGui::SameLine(0, 6);
    const bool bus = draft.selected_bus.has_value();
    // The test of `bus` comes first because selected_bus may be empty and must not be dereferenced
    // then.
    const bool has_document = bus && in.buses.document(*draft.selected_bus);
    // Create is offered only while the bus has no document, whereas Load, Save and Export need
    // just a chosen bus.
    if (button("Create NRVDBC", {.enabled = bus && !has_document, .hover = "Create Narvo DBC metadata for the selected DBC"})) {
        out.metadata = DbcMetadataRequest::Create;
    }
    ImGui::SameLine();
    if (button("Load NRVDBC", {.enabled = bus, .hover = "Load a .nrvdbc metadata file for the selected DBC"})) {
        out.metadata = DbcMetadataRequest::Load;
    }
    ImGui::SameLine();
    if (button("Save NRVDBC", {.enabled = bus, .hover = "Save the selected DBC metadata as .nrvdbc"})) {
        out.metadata = DbcMetadataRequest::Save;
    }
    ImGui::SameLine();
    if (button("Export Excel", {.enabled = bus, .hover = "Export category sheets and signal documentation for Excel"})) {
        out.metadata = DbcMetadataRequest::Export;
    }
    if (draft.status) {
        ImGui::SameLine(0, 6);
        dimmed_text(draft.status->c_str());
    }
}

// Title, search field, clear button and "+"; true when "+" was clicked.
bool title_bar(const char* title, std::string& search) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(title);
    ImGui::SameLine(0, 6);
    // The three tables use the same labels for their search field and buttons; the title as an id
    // scope keeps ImGui from mixing them up.
    ImGui::PushID(title);
    text_field("##search", "Search", search, 120);
    if (!search.empty()) {
        ImGui::SameLine();
        // Callers filter their rows after this bar, so clearing the text brings all rows back in
        // the same frame.
        if (button("x", kSmallPanelButton)) search.clear();
    }
    ImGui::SameLine();
    const bool plus = button("+", given_panel_button(24, 20));
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0, 4));
    return plus;
}

// The table's header with sort markers; rows are drawn by the caller.
bool begin_table(const char* id, std::initializer_list<std::pair<const char*, float>> columns, std::optional<TableSort>& sort,
                 float height) {
    // The table is at least 80 high, even when a creation form has used up the column. On false
    // nothing was opened, so the caller must call EndTable only after true.
    if (!ImGui::BeginTable(id, static_cast<int>(columns.size()),
                           ImGuiTableFlags_Borders | ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit,
                           ImVec2(0, std::max(height, 80.0f)))) {
        return false;
    }
    for (const auto& [title, width] : columns) ImGui::TableSetupColumn(title, ImGuiTableColumnFlags_WidthFixed, width);
    // Keeps the header row in place while the rows scroll beneath it.
    ImGui::TableSetupScrollFreeze(0, 1);
    // The header is built by hand from selectables so that a click goes through cycle_sort, which
    // also has an unsorted state. The caller has made its rows before this point, so a new order
    // shows in the next frame.
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
    std::size_t index = 0;
    for (const auto& [title, width] : columns) {
        ImGui::TableNextColumn();
        std::string caption = title;
        if (sort && sort->column == index) caption += sort->direction == SortDirection::Ascending ? " \xE2\x96\xB2" : " \xE2\x96\xBC";
        ImGui::PushID(static_cast<int>(index));
        if (ImGui::Selectable(caption.c_str(), false)) cycle_sort(sort, index);
        ImGui::PopID();
        ++index;
    }
    return true;
}

// A cell's text at the cursor, the parts the search marks in black on yellow.
void highlighted_cell_text(const std::string& text, std::string_view search) {
    // The spans come sorted and disjoint, which lets the loop below walk the text once from left
    // to right.
    const std::vector<TextSpan> spans = search_highlight_spans(text, search);
    if (spans.empty()) {
        ImGui::TextUnformatted(text.c_str());
        return;
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Draws one stretch of the text and leaves the cursor directly behind it with no spacing. An
    // empty stretch draws nothing, as happens before a match at the start of the text or between
    // the last match and the end.
    const auto piece = [&](std::size_t begin, std::size_t end, bool marked) {
        if (begin >= end) return;
        const char* first = text.data() + begin;
        const char* last = text.data() + end;
        if (marked) {
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const ImVec2 size = ImGui::CalcTextSize(first, last);
            // The rectangle is added before the text because a draw list paints in the order of
            // its calls; the other way round the fill would cover the letters.
            draw->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), kSearchMatchFill);
            ImGui::PushStyleColor(ImGuiCol_Text, kSearchMatchText);
        }
        ImGui::TextUnformatted(first, last);
        if (marked) ImGui::PopStyleColor();
        ImGui::SameLine(0.0F, 0.0F);
    };
    // Searching "speed" for "ee" gives the span 2 to 4, so the pieces are "sp" plain, "ee" marked
    // and "d" plain.
    std::size_t at = 0;
    for (const TextSpan& span : spans) {
        piece(at, span.begin, false);
        piece(span.begin, span.end, true);
        at = span.end;
    }
    piece(at, text.size(), false);
    // Ends the line that the last piece held open with SameLine.
    ImGui::NewLine();
}

// One row; true when it was clicked.
bool table_row(const std::vector<std::string>& cells, bool selected, int id, std::string_view search) {
    ImGui::TableNextRow(ImGuiTableRowFlags_None, 24);
    // Selection is shown by the row's background alone; the selectable below is always drawn as
    // not selected.
    if (selected) ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, to_imgui(palette::dbc_selected_row));
    bool clicked = false;
    // Rows may show equal text, so the id from the caller tells their click targets apart.
    ImGui::PushID(id);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        ImGui::TableNextColumn();
        if (i == 0) {
            // The row's click target spans every column; its own label is drawn over it, marked.
            const ImVec2 start = ImGui::GetCursorScreenPos();
            ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::transparent));
            clicked = ImGui::Selectable(cells[i].c_str(), false, ImGuiSelectableFlags_SpanAllColumns, ImVec2(0, 20));
            ImGui::PopStyleColor();
            const ImVec2 after = ImGui::GetCursorScreenPos();
            ImGui::SetCursorScreenPos(start);
            highlighted_cell_text(cells[i], search);
            // Puts the cursor back where the selectable left it, so that drawing the label a
            // second time does not add to the row's height.
            ImGui::SetCursorScreenPos(after);
        } else {
            highlighted_cell_text(cells[i], search);
        }
    }
    ImGui::PopID();
    return clicked;
}

void no_match(const char* text) {
    ImGui::Dummy(ImVec2(0, 14));
    dimmed_text(text);
}

// Opens a group that the caller has to close with ImGui::EndGroup after its last field.
void form_frame_begin(const char* title) {
    ImGui::BeginGroup();
    ImGui::TextUnformatted(title);
}

void new_dbc_form(DbcEditorInputs in, DbcEditorRequests& out) {
    DbcEditorDraft& draft = in.draft;
    form_frame_begin("New DBC");
    ImGui::SetNextItemWidth(100);
    drag_unsigned("Bus##new_dbc", draft.new_dbc_bus, 1, 32, 0.25f, "Bus %lld");
    text_field("Name##new_dbc", "", draft.new_dbc_name, 160);
    if (button("Add##new_dbc", {.tone = ButtonTone::On})) {
        out.database_replaced = request_new_dbc(draft, in.buses) || out.database_replaced;
    }
    ImGui::SameLine();
    // Cancel only hides the form; the bus and name typed so far stay in the draft.
    if (button("Cancel##new_dbc")) draft.new_dbc_form_open = false;
    ImGui::EndGroup();
}

void file_table(DbcEditorInputs in, float height, DbcEditorRequests& out) {
    DbcEditorDraft& draft = in.draft;
    if (title_bar("DBC", draft.file_search)) start_new_dbc(draft, in.buses.databases());
    if (draft.new_dbc_form_open) new_dbc_form(in, out);
    const auto rows = dbc_file_rows(in.buses.databases(), in.buses.aliases(), draft.file_search, draft.file_sort);
    // Bus and Alias take 46 + 58 = 104 and the name gets the rest. With 300 available the name is
    // 196 wide; with 150 the floor of 160 leaves 56, which is raised to 70.
    const float name_width = std::max(70.0f, std::max(160.0f, ImGui::GetContentRegionAvail().x) - 104);
    // The cursor's position already includes the title bar and an open form, so the table gets
    // only what is left of the column's height.
    if (begin_table("##dbc_files", {{"Bus", 46}, {"Alias", 58}, {"Name", name_width}}, draft.file_sort,
                    height - ImGui::GetCursorPosY())) {
        for (const DbcFileRow& row : rows) {
            if (table_row({fmt::format("Bus {}", row.bus), row.alias, row.file_name}, draft.selected_bus == row.bus, static_cast<int>(row.bus), draft.file_search)) {
                // The loop walks row copies, not the draft or the database map, so this call may
                // change the draft while rows are still being drawn.
                choose_dbc_row(draft, in.buses.databases(), row.bus);
            }
        }
        ImGui::EndTable();
    }
    // An empty table without a search text gets no notice, since then nothing was searched for.
    if (rows.empty() && !draft.file_search.empty()) no_match("No DBC files match your search");
}

void message_table(DbcEditorDraft& draft, float height) {
    if (title_bar("Messages", draft.message_search)) start_new_message(draft);
    if (!draft.selected_bus) {
        ImGui::TextUnformatted("Select a DBC.");
        return;
    }
    if (draft.pending_message) {
        form_frame_begin("New Message");
        text_field("Name##new_message", "", draft.pending_message->name, 160);
        ImGui::SetNextItemWidth(120);
        // The shown text is made afresh from the pending identifier in each frame. Text that
        // parse_message_id_text refuses is therefore dropped, and the pending message keeps its
        // last valid identifier.
        std::string id = fmt::format("{:08X}", draft.pending_message->id);
        if (text_field("ID (hex)##new_message", "", id, 120)) {
            if (auto parsed = parse_message_id_text(id)) draft.pending_message->id = *parsed;
        }
        int size = static_cast<int>(draft.pending_message->size);
        ImGui::SetNextItemWidth(80);
        // ImGui edits an int, so the 64-bit size goes through a copy. AlwaysClamp holds typed
        // numbers to 0 to 64 as well as dragged ones, which also keeps the cast back from seeing a
        // negative value.
        if (ImGui::DragInt("DLC##new_message", &size, 0.25f, 0, 64, "%d", ImGuiSliderFlags_AlwaysClamp)) {
            draft.pending_message->size = static_cast<std::uint64_t>(size);
        }
        // Adding may empty pending_message, so nothing below may read through it any more;
        // resetting an already empty one does no harm.
        if (button("Add##new_message", {.tone = ButtonTone::On})) add_pending_message(draft);
        ImGui::SameLine();
        if (button("Cancel##new_message")) draft.pending_message.reset();
        ImGui::EndGroup();
    }
    // Made after the form, so a message added by the click above can already be listed in this
    // frame.
    const auto rows = dbc_message_rows(draft);
    // Id and Byte take 58 + 52 = 110. With 400 available the name gets 290; with 150 it would get
    // 180 - 110 = 70 and is raised to 75.
    const float name_width = std::max(75.0f, std::max(180.0f, ImGui::GetContentRegionAvail().x) - 110);
    if (begin_table("##dbc_messages", {{"Id", 58}, {"Name", name_width}, {"Byte", 52}}, draft.message_sort,
                    height - ImGui::GetCursorPosY())) {
        int index = 0;
        for (const DraftMessage& row : rows) {
            // A chosen signal takes the highlight away from the message row, in step with the
            // settings pane, which then shows the signal.
            const bool selected = draft.selected_message == row.id && !draft.selected_signal;
            // The position serves as the row's id because two messages in the draft can carry the
            // same identifier.
            if (table_row({message_id_text(row.id), row.name, std::to_string(row.size)}, selected, index++, draft.message_search)) {
                draft.selected_message = row.id;
                // Both halves of the signal choice have to go, since the settings pane prefers a
                // signal over the chosen message.
                draft.selected_signal_message.reset();
                draft.selected_signal.reset();
            }
        }
        ImGui::EndTable();
    }
    if (rows.empty() && !draft.message_search.empty()) no_match("No messages match your search");
}

void signal_table(DbcEditorDraft& draft, float height) {
    // title_bar stands first so that the bar is drawn in every frame; the click on "+" counts only
    // while a message is chosen to receive the signal.
    if (title_bar("Signals", draft.signal_search) && draft.selected_message) start_new_signal(draft);
    if (!draft.selected_bus) {
        ImGui::TextUnformatted("Select a DBC.");
        return;
    }
    if (draft.pending_signal) {
        form_frame_begin("New Signal");
        text_field("Name##new_signal", "", draft.pending_signal->name, 160);
        int start = static_cast<int>(draft.pending_signal->start_bit);
        int size = static_cast<int>(draft.pending_signal->size);
        ImGui::SetNextItemWidth(70);
        // Bits are numbered from 0, so 511 is the last bit of a 64-byte message (64 * 8 = 512).
        if (ImGui::DragInt("Start##new_signal", &start, 0.25f, 0, 511, "%d", ImGuiSliderFlags_AlwaysClamp)) {
            draft.pending_signal->start_bit = static_cast<std::uint64_t>(start);
        }
        ImGui::SameLine();
        ImGui::SetNextItemWidth(70);
        if (ImGui::DragInt("Size##new_signal", &size, 0.25f, 1, 64, "%d", ImGuiSliderFlags_AlwaysClamp)) {
            draft.pending_signal->size = static_cast<std::uint64_t>(size);
        }
        if (button("Add##new_signal", {.tone = ButtonTone::On})) add_pending_signal(draft);
        ImGui::SameLine();
        if (button("Cancel##new_signal")) draft.pending_signal.reset();
        ImGui::EndGroup();
    }
    const auto rows = dbc_signal_rows(draft);
    // The four fixed columns take 58 + 54 + 48 + 52 = 212. With 500 available the name gets 288;
    // with 200 it would get 260 - 212 = 48 and is raised to 80.
    const float name_width = std::max(80.0f, std::max(260.0f, ImGui::GetContentRegionAvail().x) - 212);
    if (begin_table("##dbc_signals", {{"Name", name_width}, {"Msg", 58}, {"Start", 54}, {"Size", 48}, {"Order", 52}},
                    draft.signal_sort, height - ImGui::GetCursorPosY())) {
        int index = 0;
        for (const DbcSignalRow& row : rows) {
            // Signals of different messages may share a name, so a row is the chosen one only when
            // both the message identifier and the name agree.
            const bool selected = draft.selected_signal_message == row.message_id && draft.selected_signal == row.signal_name;
            if (table_row({row.signal_name, message_id_text(row.message_id), std::to_string(row.start_bit),
                           std::to_string(row.size), row.byte_order == ByteOrder::LittleEndian ? "LE" : "BE"},
                          selected, index++, draft.signal_search)) {
                // selected_message is left alone: it still names the message for new signals, and
                // the settings pane returns to it when the signal choice is dropped.
                draft.selected_signal_message = row.message_id;
                draft.selected_signal = row.signal_name;
            }
        }
        ImGui::EndTable();
    }
    if (rows.empty() && !draft.signal_search.empty()) no_match("No signals match your search");
}

void node_strip(DbcEditorDraft& draft) {
    ImGui::AlignTextToFramePadding();
    face_text(FontFace::Bold, 0.0F, "Network Nodes");
    ImGui::SameLine();
    bool open_menu = false;
    {
        // The font lasts until the end of this block, so the popup opened afterwards does not
        // inherit it.
        const ScopedFont caption(FontFace::Bold, 15.0F);
        open_menu = button(fmt::format("  {}  ##nodes", draft.nodes.size()).c_str(), kPanelButton);
    }
    if (open_menu) ImGui::OpenPopup("dbc_node_menu");
    ImGui::SameLine();
    {
        const ScopedFont hint(FontFace::Regular, 11.0F);
        dimmed_text("Rename updates references.");
    }
    // Applies to the next window begun, which is the popup: at least 380 wide, with no upper
    // limit.
    ImGui::SetNextWindowSizeConstraints(ImVec2(380, 0), ImVec2(FLT_MAX, FLT_MAX));
    if (!ImGui::BeginPopup("dbc_node_menu")) return;
    ImGui::AlignTextToFramePadding();
    face_text(FontFace::Bold, 14.0F, "Nodes List");
    ImGui::SameLine(300);
    if (button(" + Add Node ", kPanelButton)) add_node(draft);
    ImGui::Separator();
    const float row_height = ImGui::GetFrameHeightWithSpacing();
    // The list grows with the nodes up to 320 and scrolls beyond that. With rows 30 high, 5 nodes
    // give 154, while 12 would give 364 and are held to 320.
    ImGui::BeginChild("##node_rows", ImVec2(0, std::min(320.0F, row_height * static_cast<float>(draft.nodes.size()) + 4.0F)));
    // A click is only remembered here and carried out after the popup has ended. Removing a node
    // inside the loop would shift the later nodes under the index in use.
    std::optional<std::size_t> removal;
    for (std::size_t i = 0; i < draft.nodes.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        ImGui::AlignTextToFramePadding();
        ImGui::Text("%zu", i + 1);
        ImGui::SameLine(40);
        if (auto typed = committed_text_field("##node", "", draft.nodes[i], 200)) {
            // A refused name leaves the node list as it was; the user sees the reason in the
            // toolbar's status text.
            if (auto renamed = rename_node(draft, i, *typed); !renamed) draft.status = renamed.error();
        }
        ImGui::SameLine();
        // The placeholder cannot be deleted because references to a removed node are turned into
        // it. The comparison ignores ASCII case, as the other node name comparisons do.
        const bool placeholder = ascii_lower(draft.nodes[i]) == ascii_lower(kPlaceholderNode);
        if (button("\xF0\x9F\x97\x91", {.tone = ButtonTone::Danger, .enabled = !placeholder})) removal = i;
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::EndPopup();
    if (removal) remove_node(draft, *removal);
}

// A number field that keeps its value when the typed one is refused.
bool double_field(const char* label, double& value, bool (*accept)(double) = nullptr) {
    // The widget works on a copy, and true means that the copy was accepted and stored. If a
    // factor of 0.5 is edited to 0, is_valid_factor refuses it, 0.5 stays, and the caller does not
    // mark the draft as changed.
    double edited = value;
    ImGui::SetNextItemWidth(110);
    if (!ImGui::DragScalar(label, ImGuiDataType_Double, &edited, 0.1f, nullptr, nullptr, "%.6g")) return false;
    if (accept != nullptr && !accept(edited)) return false;
    value = edited;
    return true;
}

bool u64_field(const char* label, std::uint64_t& value, std::uint64_t low, std::uint64_t high) {
    ImGui::SetNextItemWidth(80);
    return drag_unsigned(label, value, low, high, 0.25f, "%lld");
}

// The label column of a form grid: as wide as its widest label.
float label_column(std::initializer_list<const char*> labels) {
    float width = 0.0f;
    for (const char* label : labels) width = std::max(width, ImGui::CalcTextSize(label).x);
    return width;
}

// Starts a row of a form grid: the label on the left, the editor after the gap.
void form_row(const char* label, float label_width, float column_gap) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    // The offset counts from the left edge of the line and not from the end of the label, so the
    // editors of all rows line up.
    ImGui::SameLine(label_width + column_gap);
}

// A label before the editor that follows it on the same line.
void inline_label(const char* label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
}

bool multiline_field(const char* id, const char* hint, std::string& text, float width) {
    // The hint is a line of its own above the field and disappears as soon as there is text.
    if (text.empty() && *hint != '\0') {
        dimmed_text(hint);
    }
    return framed_multiline_text_field(id, text, width, ImGui::GetTextLineHeight() * 4);
}

void message_attribute(DbcEditorDraft& draft, std::uint32_t message_id, DraftAttribute& attribute) {
    // Every attribute uses the same field labels, so its name is the id scope that separates them.
    ImGui::PushID(attribute.name.c_str());
    inline_label(attribute.name.c_str());
    if (attribute.enum_values.empty()) {
        if (text_field("##value", "", attribute.value, 160)) draft.changed = true;
    } else {
        // The number of entries is one past the last valid index and stands for "no entry matches"
        // until the value proves to be a usable number.
        std::size_t index = attribute.enum_values.size();
        const std::string_view trimmed = trim_ascii(attribute.value);
        const std::string_view digits = trimmed.starts_with('+') ? trimmed.substr(1) : trimmed;
        // Only plain digits are converted, and at most nine of them, so std::stoul can neither
        // throw nor overflow. " +2 " yields index 2; "-1" and "Auto" fail the test and are shown
        // as they are.
        if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            digits.size() < 10) {
            index = std::stoul(std::string(digits));
        }
        const std::string shown = index < attribute.enum_values.size() ? attribute.enum_values[index] : attribute.value;
        ImGui::SetNextItemWidth(160);
        if (ImGui::BeginCombo(fmt::format("##{}", message_id).c_str(), shown.c_str())) {
            for (std::size_t i = 0; i < attribute.enum_values.size(); ++i) {
                if (ImGui::Selectable(attribute.enum_values[i].c_str(), attribute.value == std::to_string(i))) {
                    // The value stored is the entry's position, not its label: picking "Auto" from
                    // Off, On, Auto stores "2".
                    attribute.value = std::to_string(i);
                    draft.changed = true;
                }
            }
            ImGui::EndCombo();
        }
    }
    ImGui::PopID();
}

void message_form(DbcEditorDraft& draft, DraftMessage& message, NrvDbcDocument* document) {
    ImGui::TextUnformatted("Message Settings");
    constexpr float kColumnGap = 12.0f;
    const float labels = label_column({"Name", "ID", "DLC", "Transmitter", "Comment", "Attributes"});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 8));
    form_row("Name", labels, kColumnGap);
    if (text_field("##message_name", "", message.name, 220)) draft.changed = true;
    form_row("ID", labels, kColumnGap);
    inline_label("0x");
    std::string id_text = fmt::format("{:08X}", message.id);
    // The identifier is taken only when committed. Following every keystroke would move the
    // message and its metadata through each half-typed number.
    if (auto typed = committed_text_field("##message_id", "", id_text, 120)) {
        if (auto id = parse_message_id_text(*typed); id && *id != message.id) {
            // The metadata is keyed by identifier, so it has to move while message.id still holds
            // the old one.
            if (document != nullptr) move_message_metadata(*document, message.id, *id);
            message.id = *id;
            // The choice is kept as an identifier too; left at the old value, it would no longer
            // find this message in the next frame.
            draft.selected_message = *id;
            draft.changed = true;
        }
    }
    form_row("DLC", labels, kColumnGap);
    if (u64_field("##message_dlc", message.size, 0, 64)) draft.changed = true;
    form_row("Transmitter", labels, kColumnGap);
    ImGui::SetNextItemWidth(220);
    if (ImGui::BeginCombo(fmt::format("##transmitter{}", message.id).c_str(), message.transmitter.c_str())) {
        for (const std::string& node : draft.nodes) {
            // Picking the current transmitter again is not an edit and leaves `changed` alone.
            if (ImGui::Selectable(node.c_str(), node == message.transmitter) && node != message.transmitter) {
                message.transmitter = node;
                draft.changed = true;
            }
        }
        ImGui::EndCombo();
    }
    form_row("Comment", labels, kColumnGap);
    if (multiline_field("##message_comment", "", message.comment, -8)) draft.changed = true;
    if (!message.attributes.empty()) {
        form_row("Attributes", labels, kColumnGap);
        ImGui::BeginGroup();
        for (DraftAttribute& attribute : message.attributes) message_attribute(draft, message.id, attribute);
        ImGui::EndGroup();
    }
    // Matches the push at the top of the form; a return added in between would leave the spacing
    // changed for everything drawn later.
    ImGui::PopStyleVar();
}

// The left column of the signal settings: the signal's own fields.
void signal_grid(DbcEditorDraft& draft, std::uint32_t message_id, DraftSignal& signal, NrvDbcDocument* document) {
    constexpr float kColumnGap = 12.0f;
    const float labels =
        label_column({"Name", "Multiplexer", "Start / Size", "Byte Order", "Value Type", "Unit", "Factor & Offset", "Min & Max"});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 10));
    form_row("Name", labels, kColumnGap);
    if (auto name = committed_text_field("##signal_name", "", signal.name, 220)) {
        // Signal metadata is keyed by message identifier and signal name, so it is moved before
        // the old name is overwritten.
        if (document != nullptr) move_signal_metadata(*document, message_id, signal.name, *name);
        signal.name = *name;
        // metadata_section runs later in this frame and builds its key from this name, so it must
        // already be the new one.
        draft.selected_signal = *name;
        draft.changed = true;
    }
    form_row("Multiplexer", labels, kColumnGap);
    if (text_field("##multiplexer", "Empty, M, or m0/m1/...", signal.multiplexer, 220)) draft.changed = true;
    form_row("Start / Size", labels, kColumnGap);
    inline_label("Start:");
    if (u64_field("##start", signal.start_bit, 0, 511)) draft.changed = true;
    ImGui::SameLine(0, 8);
    inline_label("Size:");
    if (u64_field("##size", signal.size, 1, 64)) draft.changed = true;
    form_row("Byte Order", labels, kColumnGap);
    // ImGui's radio buttons share an int: 0 is Intel, the usual name for little-endian, and 1 is
    // Motorola, for big-endian.
    int order = signal.byte_order == ByteOrder::LittleEndian ? 0 : 1;
    if (ImGui::RadioButton("Intel", &order, 0) || (ImGui::SameLine(0, 8), ImGui::RadioButton("Motorola", &order, 1))) {
        signal.byte_order = order == 0 ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
        draft.changed = true;
    }
    form_row("Value Type", labels, kColumnGap);
    if (ImGui::Checkbox("Signed", &signal.is_signed)) draft.changed = true;
    form_row("Unit", labels, kColumnGap);
    if (text_field("##unit", "", signal.unit, 220)) draft.changed = true;
    form_row("Factor & Offset", labels, kColumnGap);
    inline_label("Factor:");
    if (double_field("##factor", signal.factor, is_valid_factor)) draft.changed = true;
    ImGui::SameLine(0, 8);
    inline_label("Offset:");
    if (double_field("##offset", signal.offset)) draft.changed = true;
    form_row("Min & Max", labels, kColumnGap);
    inline_label("Min:");
    if (double_field("##min", signal.min)) draft.changed = true;
    ImGui::SameLine(0, 18);
    inline_label("Max:");
    if (double_field("##max", signal.max)) draft.changed = true;
    ImGui::PopStyleVar();
}

void signal_settings(DbcEditorDraft& draft, std::uint32_t message_id, DraftSignal& signal, NrvDbcDocument* document) {
    ImGui::TextUnformatted("Signal Settings");
    if (!ImGui::BeginTable("##signal_settings", 2)) return;
    ImGui::TableNextColumn();
    signal_grid(draft, message_id, signal, document);

    ImGui::TableNextColumn();
    ImGui::TextUnformatted("Receivers");
    for (const std::string& node : draft.nodes) {
        // The tick is worked out from the signal's receivers text in every frame, so there is no
        // second copy of the state to keep in step.
        bool ticked = has_receiver(signal, node);
        if (ImGui::Checkbox(node.c_str(), &ticked)) {
            set_receiver(signal, node, ticked);
            draft.changed = true;
        }
        ImGui::SameLine();
    }
    // Ends the line that SameLine held open after the last check box.
    ImGui::NewLine();
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::TextUnformatted("Comment");
    if (multiline_field("##signal_comment", "", signal.comment, ImGui::GetContentRegionAvail().x - 8)) draft.changed = true;
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::TextUnformatted("Value Descriptions");
    if (multiline_field("##value_descriptions", "One entry per line, for example: 0 = Off", signal.value_descriptions,
                        ImGui::GetContentRegionAvail().x - 8)) {
        draft.changed = true;
    }
    ImGui::EndTable();
}

// A metadata text: an entry is only made once something is committed into it.
template <typename Entry>
void metadata_field(const char* label, std::map<std::string, Entry>& entries, const std::string& key, std::string Entry::*field) {
    // Only looks the key up. Using entries[key] for reading would add an empty entry for each
    // message or signal that is merely displayed.
    const auto found = entries.find(key);
    const std::string current = found != entries.end() ? found->second.*field : std::string();
    if (auto typed = committed_text_field(label, "", current, 260)) entries[key].*field = *typed;
}

// Edits here change the document at once and do not set draft.changed, so on their own they enable
// neither Apply nor Reload.
void metadata_section(DbcEditorDraft& draft, NrvDbcDocument* document, std::optional<std::uint32_t> id) {
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::TextUnformatted("NRVDBC Metadata");
    if (document == nullptr) {
        ImGui::TextUnformatted("No NRVDBC metadata loaded for this DBC.");
        return;
    }
    if (!id) {
        ImGui::TextUnformatted("Select a message or signal to edit metadata.");
        return;
    }
    const std::string key = nrvdbc_message_key(*id);
    const auto found = document->messages.find(key);
    const std::string category = found != document->messages.end() ? found->second.category : std::string();
    // A category goes through commit_message_category instead of being written into the entry like
    // the other texts.
    if (auto typed = committed_text_field("Category", "", category, 260)) commit_message_category(*document, key, *typed);
    // Asks about the item drawn last, so it has to follow the category field directly.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Messages with the same category are exported into the same sheet");
    metadata_field("Message Note", document->messages, key, &NrvDbcMessageMeta::note);
    // With a signal chosen, the fields of its message stay above and those of the signal follow.
    if (!draft.selected_signal) return;
    ImGui::TextUnformatted("Signal Metadata");
    const std::string signal_key = nrvdbc_signal_key(*id, *draft.selected_signal);
    metadata_field("Signal Description", document->signals, signal_key, &NrvDbcSignalMeta::description);
    metadata_field("Value Table", document->signals, signal_key, &NrvDbcSignalMeta::value_table);
    metadata_field("Signal Initial", document->signals, signal_key, &NrvDbcSignalMeta::initial);
    metadata_field("Signal Explanation", document->signals, signal_key, &NrvDbcSignalMeta::signal_explanation);
    metadata_field("Note", document->signals, signal_key, &NrvDbcSignalMeta::note);
}

void settings_pane(DbcEditorInputs in) {
    DbcEditorDraft& draft = in.draft;
    NrvDbcDocument* document = nullptr;
    if (draft.selected_bus) {
        document = in.buses.document(*draft.selected_bus);
        node_strip(draft);
    }
    ImGui::Dummy(ImVec2(0, 6));
    // A chosen signal brings its own message's identifier, which may differ from selected_message
    // because clicking a signal does not change that.
    std::optional<std::uint32_t> id = draft.selected_signal ? draft.selected_signal_message : draft.selected_message;
    if (!id) {
        ImGui::TextUnformatted("Select a message or signal to edit.");
    } else if (DraftMessage* message = draft.message_with_id(*id); message == nullptr) {
        // The chosen message is no longer in the draft. Only the choice that led here is dropped,
        // so after a lost signal the next frame falls back to selected_message.
        if (draft.selected_signal) {
            draft.selected_signal_message.reset();
            draft.selected_signal.reset();
        } else {
            draft.selected_message.reset();
        }
        // Makes the metadata section ask for a selection instead of offering fields for a message
        // that is gone.
        id.reset();
    } else if (DraftSignal* signal = draft.selected_signal ? draft.chosen_signal() : nullptr) {
        signal_settings(draft, message->id, *signal, document);
    } else {
        // Reached with no signal chosen, or with one that its message no longer holds. Clearing
        // the name keeps the metadata section below from showing fields for a missing signal.
        draft.selected_signal.reset();
        message_form(draft, *message, document);
    }
    if (draft.selected_bus) metadata_section(draft, document, id);
}

void question_popup(DbcEditorInputs in, DbcEditorRequests& out) {
    DbcEditorDraft& draft = in.draft;
    if (!draft.question) return;
    // As long as the question stands in the draft, the popup is opened again whenever it is not
    // open, so it cannot be left without an answer.
    if (!ImGui::IsPopupOpen("DBC Editor question")) ImGui::OpenPopup("DBC Editor question");
    if (!ImGui::BeginPopupModal("DBC Editor question", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const bool replace = *draft.question == DbcEditorQuestion::ReplaceBusDbc;
    // The formatted string is a temporary that lives until the end of this whole statement, long
    // enough for ImGui to draw from its c_str.
    ImGui::TextUnformatted(replace ? fmt::format("Bus {} already has a DBC. Replace it with an empty one?", draft.question_bus).c_str()
                                   : "The draft has changes that were not applied. Discard them?");
    // Empty means that neither button was clicked in this frame, which differs from false, the
    // answer "Keep".
    std::optional<bool> answer;
    if (button(replace ? "Replace" : "Discard", {.tone = ButtonTone::On})) answer = true;
    ImGui::SameLine();
    if (button("Keep")) answer = false;
    if (answer) {
        out.database_replaced = answer_editor_question(draft, in.buses, *answer) || out.database_replaced;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

// Must run inside an ImGui window already begun by the caller. The steps share the draft, so their
// order decides what a click changes within the same frame.
void show_dbc_editor_window(DbcEditorInputs in, float height, DbcEditorRequests& out) {
    // Sort marks and the wastebasket, beyond the atlas's own glyphs.
    DbcEditorDraft& draft = in.draft;
    // The bus may have lost its database since the last frame. The draft is cleared before
    // anything is drawn, so no step below works on a bus without one.
    if (draft.selected_bus && !in.buses.database(*draft.selected_bus)) draft.clear();
    toolbar(in, out);
    ImGui::Dummy(ImVec2(0, 6));
    const float available = std::max(0.0f, std::min(ImGui::GetContentRegionAvail().y, height) - 12);
    // The settings pane gets 62% of the height, capped at 480, and the tables get the rest. 400
    // splits into 248 and 152, 600 into 372 and 228, and 900 would give 558, so it becomes 480 and
    // 420.
    const float settings = available < 420 ? 0.62f * available : std::clamp(0.62f * available, 250.0f, 480.0f);
    const float tables = std::max(0.0f, available - settings);
    if (ImGui::BeginTable("##dbc_editor_columns", 3, ImGuiTableFlags_SizingStretchSame, ImVec2(0, tables))) {
        ImGui::TableNextColumn();
        // Each table sits in a child window of its own, whose cursor starts at its top; the tables
        // rely on that when they subtract the cursor position from this height.
        ImGui::BeginChild("##dbc_files_column", ImVec2(0, tables), true);
        file_table(in, tables, out);
        ImGui::EndChild();
        ImGui::TableNextColumn();
        ImGui::BeginChild("##dbc_messages_column", ImVec2(0, tables), true);
        message_table(draft, tables);
        ImGui::EndChild();
        ImGui::TableNextColumn();
        ImGui::BeginChild("##dbc_signals_column", ImVec2(0, tables), true);
        signal_table(draft, tables);
        ImGui::EndChild();
        ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::BeginChild("##dbc_settings", ImVec2(0, settings), false);
    settings_pane(in);
    ImGui::EndChild();
    // Drawn last and outside the child windows, so a question put into the draft earlier in this
    // frame appears at once.
    question_popup(in, out);
}

}  // namespace narvo
