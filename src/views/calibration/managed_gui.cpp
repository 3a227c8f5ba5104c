/*
 * Draws the managed variables of one XCP session as an eight-column table. The entry point gathers
 * the enabled variables and the unresolved selections, sorts the former and draws each as a plain
 * row, an expandable array or structure, or a red unresolved row. Role, event and access type are
 * edited in place in the session and then reported with a VariablesChanged action, while removals,
 * element selection and writes are raised as actions only. Expanded rows, typed tune texts, the
 * radix and the sort order persist in the calibration state between frames. Every row helper must
 * fill its columns in table order.
 */
#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "base/printable_text.hpp"
#include "views/calibration/labels.hpp"
#include "views/calibration/panes_gui.hpp"
#include "views/calibration/tune.hpp"
#include "widgets/button.hpp"
#include "widgets/imgui_color.hpp"
#include "xcp/elements.hpp"

namespace narvo {

namespace {

constexpr const char* kDash = "\xE2\x80\x94";
constexpr const char* kMinus = "\xE2\x88\x92";
const ImVec2 kSetCell(62.0f, 18.0f);

// One selection that could not be matched. The pointers refer into the configs that were scanned,
// so that vector must not change while the rows are in use. A null element means the whole
// variable is meant.
struct UnresolvedSelectionRow {
    const XcpVariableConfig* config = nullptr;
    const XcpArrayElementConfig* element = nullptr;
};

std::vector<UnresolvedSelectionRow> collect_unresolved_rows(const std::vector<XcpVariableConfig>& configs) {
    std::vector<UnresolvedSelectionRow> rows;
    for (const auto& config : configs) {
        // A variable with three unresolved elements gives three rows, each removable by itself;
        // one without elements gives a single row.
        if (config.array_elements.empty()) {
            rows.push_back({&config, nullptr});
        } else {
            for (const auto& element : config.array_elements) rows.push_back({&config, &element});
        }
    }
    return rows;
}

bool events_differ(const XcpEventRate& a, const XcpEventRate& b) { return !(a == b); }

void radix_buttons(CalibrationState& state) {
    const auto radix_button = [&](const char* label, bool hex) {
        // Both colours are pushed for either button, so the pop of two below holds in both states.
        const bool current = state.hex_display == hex;
        ImGui::PushStyleColor(ImGuiCol_Button, to_imgui(current ? palette::button_on_fill : palette::calibration_field_fill));
        ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::black));
        if (button(label, fixed_panel_button(34.0f, 20.0f))) state.hex_display = hex;
        ImGui::PopStyleColor(2);
    };
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Puts the pair at the right edge: two buttons of 34, one item gap and 2 pixels of margin are
    // taken off the content width. In a narrow window the current cursor position wins, so the
    // buttons never move back over the text before them.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - 2.0f * 34.0f - ImGui::GetStyle().ItemSpacing.x - 2.0f));
    radix_button("Hex", true);
    ImGui::SameLine();
    radix_button("Dec", false);
}

void managed_toolbar(CalibrationState& state, std::size_t count) {
    ImGui::Dummy(ImVec2(0.0f, 2.0f));
    // Read once before the button, so the icon and the hover agree in the frame of the click; the
    // pane itself follows the changed flag.
    const bool hidden = state.catalog_hidden;
    if (button(hidden ? "\xE2\x8F\xA9" : "\xE2\x8F\xAA", fixed_panel_button(22.0f, 20.0f))) state.catalog_hidden = !hidden;
    calibration_hover(hidden ? "Expand Available variables" : "Collapse Available variables");
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Managed");
    ImGui::SameLine();
    // The count covers unresolved selections as well as enabled variables.
    ImGui::TextDisabled("%zu selected", count);
    radix_buttons(state);
}

bool role_choices(XcpVariableRole& role, bool writable, bool managed_row) {
    bool changed = false;
    if (ImGui::Selectable("Watch", role == XcpVariableRole::Measurement)) {
        // Picking the role that is already set is not a change. The test has to come before the
        // assignment, which would otherwise make both sides equal.
        changed = role != XcpVariableRole::Measurement;
        role = XcpVariableRole::Measurement;
    }
    // Watch stays available for a read-only symbol; only Tune is blocked.
    ImGui::BeginDisabled(!writable);
    if (ImGui::Selectable("Tune", role == XcpVariableRole::Parameter)) {
        changed = role != XcpVariableRole::Parameter;
        role = XcpVariableRole::Parameter;
    }
    ImGui::EndDisabled();
    // Array element rows pass false for managed_row and so do without this explanation.
    if (!writable && managed_row) calibration_hover("Read-only variables can only be watched.");
    return changed;
}

void event_choices(XcpEventRate& event, const std::vector<XcpDaqEventInfo>& events) {
    for (const auto& e : events) {
        // Two events may carry the same label, so the channel number tells their entries apart.
        ImGui::PushID(e.channel);
        if (ImGui::Selectable(format_daq_event_label(e).c_str(), event.number() == e.channel)) {
            event = XcpEventRate::from_number(e.channel);
        }
        ImGui::PopID();
    }
}

// 52 wide, or wider when the theme's arrow button and padding leave too little room for "Watch".
float role_combo_width() {
    float label = 0.0f;
    for (const XcpVariableRole role : {XcpVariableRole::Measurement, XcpVariableRole::Parameter}) {
        label = std::max(label, ImGui::CalcTextSize(std::string(xcp_role_label(role)).c_str()).x);
    }
    // The combo needs room for the wider label, the padding on both sides and the square arrow
    // button, whose side is the frame height. A label of 40 with padding 4 and a frame height of
    // 19 gives 67, which is more than the minimum of 52.
    return std::max(52.0f, label + 2.0f * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight());
}

void role_combo(CalibrationPane& pane, const std::string& id, XcpVariableRole& role, bool writable, bool managed_row) {
    ImGui::SetNextItemWidth(role_combo_width());
    ImGui::BeginDisabled(!pane.editable);
    if (ImGui::BeginCombo(id.c_str(), std::string(xcp_role_label(role)).c_str())) {
        (void)role_choices(role, writable, managed_row);
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    if (!pane.editable) calibration_hover("Disconnect before changing the variable role.");
}

void event_combo(CalibrationPane& pane, const std::string& id, XcpEventRate& event) {
    ImGui::SetNextItemWidth(72.0f);
    // Choosing needs both an editable session and a list of discovered events. With the list empty
    // the hover asks for a connection first, even if the session is editable, since only then is
    // there anything to pick.
    const bool enabled = pane.editable && !pane.events.empty();
    ImGui::BeginDisabled(!enabled);
    if (ImGui::BeginCombo(id.c_str(), xcp_event_text(event, pane.events).c_str())) {
        event_choices(event, pane.events);
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    if (!enabled) {
        calibration_hover(pane.events.empty() ? "Connect this XCP session to discover ECU DAQ events."
                                              : "Disconnect to change the DAQ event.");
    }
}

// A Val cell's text: the live value and its mark, with the mark's hover.
struct ShownValue {
    std::string text;
    std::string hover;  // empty for a fresh value
};

ShownValue shown_value(const CalibrationPane& pane, const std::string& key, XcpDataType access) {
    const auto found = pane.xcp.live_values.find({pane.session.id, key});
    // A value never received shows a dash with an empty hover, so it is drawn undimmed like a
    // fresh one.
    if (found == pane.xcp.live_values.end()) return {kDash, {}};
    const XcpValueAge age = xcp_value_age(pane.xcp, pane.session.id, key, std::chrono::steady_clock::now());
    XcpValueMark mark = xcp_value_mark(age, xcp_value_stale_after(pane.xcp, pane.session.id, key));
    // The mark is appended to the text and its hover travels separately. The hover doubles as the
    // "not fresh" flag for value_cell, so a mark for an aged value needs a non-empty hover to be
    // dimmed.
    return {format_xcp_live_value(found->second, access, pane.state.hex_display) + mark.mark, std::move(mark.hover)};
}

// A Val cell: the live value, dimmed with its reason on hover unless fresh.
void value_cell(const ShownValue& value) {
    if (value.hover.empty()) {
        ImGui::TextUnformatted(value.text.c_str());
        return;
    }
    ImGui::TextDisabled("%s", value.text.c_str());
    calibration_hover(value.hover);
}

// The Val and Set cells of a tuned value.
void tune_cells(CalibrationPane& pane, const std::string& key, XcpDataType access, const TuneTarget& target,
                const char* live_hint) {
    const ShownValue value = shown_value(pane, key, access);
    ImGui::TableNextColumn();
    const auto status = pane.xcp.tune_status.find({pane.session.id, key});
    // A status without a message is no error, so the normal value is drawn. With an error the last
    // live value moves into the hover, where it can still be read.
    if (status != pane.xcp.tune_status.end() && status->second.message) {
        ImGui::TextColored(kCalibrationRed, "Error");
        calibration_hover(fmt::format("{}\nLast value: {}\n{}", status->second.read_back_failed ? "Read-back failed." : "Write failed.",
                                      value.text, *status->second.message));
    } else {
        value_cell(value);
    }
    ImGui::TableNextColumn();
    const std::string tune_key = xcp_tune_key(pane.session.id, key);
    // The first draw of a row creates an empty text. The reference lets the editor change the
    // stored text directly, so a half-typed value survives collapsing or re-sorting the row.
    std::string& text = pane.state.tune_inputs[tune_key];
    const TuneCheck check = check_tune_text(text, access, target, pane.state.hex_display);
    ImGui::BeginDisabled(!pane.live);
    const bool submit = draw_tune_value_editor(pane.state, tune_key, text, check.ok(), access);
    ImGui::EndDisabled();
    // A problem with the text is explained first, even while disconnected; the connection hint
    // appears only once the text passes the check.
    calibration_hover(!check.ok() ? check.message
                      : pane.live ? std::string(live_hint)
                                  : std::string("Connect this XCP session before writing a tune value."));
    // Passing ok() is enough to avoid the error hover, but a write is sent only for State::Valid.
    if (submit && check.state == TuneCheck::State::Valid) {
        (void)canonicalize_tune_text(text, access, pane.state.hex_display);
        // The text goes out after it has been put into canonical form, together with the radix
        // used for the check, so that the request can be read the same way.
        raise_calibration_action(pane.state, {CalibrationAction::SendRequest{
                                                 pane.session.id, XcpRequest{XcpRequest::WriteValue{key, text, pane.state.hex_display}}}});
    }
}

void remove_cell(CalibrationPane& pane, const XcpVariable& variable) {
    ImGui::TableNextColumn();
    ImGui::Dummy(ImVec2(2.0f, 0.0f));
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::BeginDisabled(!pane.editable);
    if (button(kMinus, fixed_panel_button(22.0f, 18.0f))) {
        // Removing clears the enabled flag through an action; the variable remains in the session
        // and only drops out of this table.
        raise_calibration_action(pane.state, {CalibrationAction::SetVariableEnabled{pane.session.id, variable.id, false}});
    }
    ImGui::EndDisabled();
    calibration_hover(pane.editable ? "Remove" : "Disconnect before changing DAQ variables.");
}

void access_type_choices(XcpVariable& variable) {
    const std::uint64_t size = variable.symbol.size;
    for (std::size_t i = 0; i < kXcpDataTypeNames.size(); ++i) {
        // The position in the name table is taken as the enum value, so both must keep the same
        // order.
        const auto type = static_cast<XcpDataType>(i);
        // A watched variable may be read with any type. A tuned one is limited to types that fit
        // its symbol: with 4 bytes, U32 and F32 are offered but U64 and F64 are not. For a size of
        // 0 only Bytes remains.
        if (variable.role == XcpVariableRole::Parameter) {
            if (size == 0 && type != XcpDataType::Bytes) continue;
            if (type != XcpDataType::U8 && type != XcpDataType::Bytes && xcp_data_type_size(type) > size) continue;
        }
        if (ImGui::Selectable(kXcpDataTypeNames[i].data(), variable.symbol.data_type == type)) variable.symbol.data_type = type;
    }
}

// A Parameter's access type no larger than its symbol.
void fit_access_type(XcpVariable& variable) {
    if (variable.role != XcpVariableRole::Parameter || variable.symbol.data_type == XcpDataType::Bytes) return;
    const std::uint64_t size = variable.symbol.size;
    if (xcp_data_type_size(variable.symbol.data_type) <= size) return;
    // The replacement is the unsigned type of exactly the symbol's size: F64 on a 4-byte symbol
    // becomes U32. A size with no such type falls back to Bytes, as with U32 on 3 bytes.
    variable.symbol.data_type = size == 1 ? XcpDataType::U8 : size == 2 ? XcpDataType::U16 : size == 4 ? XcpDataType::U32 : XcpDataType::Bytes;
}

void variables_changed(CalibrationPane& pane) {
    raise_calibration_action(pane.state, {CalibrationAction::VariablesChanged{pane.session.id}});
}

void plain_row(CalibrationPane& pane, XcpVariable& variable) {
    const std::string& sid = pane.session.id;
    // The row itself was begun by the caller, so this fills the first column of it.
    remove_cell(pane, variable);
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(printable_text(variable.symbol.name).c_str());
    calibration_hover(xcp_type_label(variable));
    // Type, role and event are kept from before the combos, which write straight into the
    // variable; comparing afterwards is how this row notices an edit.
    const XcpDataType type_before = variable.symbol.data_type;
    const XcpVariableRole role_before = variable.role;
    const XcpEventRate event_before = variable.event;
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(62.0f);
    ImGui::BeginDisabled(!pane.editable);
    if (ImGui::BeginCombo(fmt::format("##xcp_type{}{}", sid, variable.id).c_str(), xcp_type_short_label(variable).c_str())) {
        access_type_choices(variable);
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    if (!pane.editable) {
        calibration_hover("Disconnect before changing the access type.");
    } else if (variable.role == XcpVariableRole::Parameter && variable.symbol.data_type != XcpDataType::Bytes &&
               xcp_data_type_size(variable.symbol.data_type) < variable.symbol.size) {
        calibration_hover(fmt::format("Partial access: {} of {} symbol bytes will be read/written.",
                                      xcp_data_type_size(variable.symbol.data_type), variable.symbol.size));
    }
    ImGui::TableNextColumn();
    role_combo(pane, fmt::format("##xcp_role{}{}", sid, variable.id), variable.role, variable.symbol.writable, true);
    // Must follow the role combo and precede the comparison. Switching a watched variable to Tune
    // can leave a type that is too wide, and the type fitted here is then reported in the same
    // VariablesChanged action.
    fit_access_type(variable);
    if (variable.symbol.data_type != type_before || variable.role != role_before) variables_changed(pane);
    ImGui::TableNextColumn();
    event_combo(pane, fmt::format("##xcp_event{}{}", sid, variable.id), variable.event);
    if (events_differ(variable.event, event_before)) variables_changed(pane);
    // The role is read again after the combo, so the cells follow a new role within the same
    // frame. Both branches fill the Val and Set columns, which keeps the Graph cell in the last
    // one.
    if (variable.role == XcpVariableRole::Parameter && variable.symbol.writable) {
        tune_cells(pane, variable.id, variable.symbol.data_type,
                   TuneTarget{variable.symbol.name, variable.symbol.address, variable.symbol.size, true, false},
                   "Enter writes this value once.");
    } else {
        ImGui::TableNextColumn();
        value_cell(shown_value(pane, variable.id, variable.symbol.data_type));
        ImGui::TableNextColumn();
        centred_label(kDash, kSetCell, true);
    }
    ImGui::TableNextColumn();
    draw_managed_graph_cell(pane.state, pane.xcp.graph_selected_xcp_sources, sid, variable.id, true);
}

bool expander(CalibrationState& state, const std::string& key, const char* expand_hover, const char* collapse_hover) {
    const bool open = state.expanded_rows.contains(key);
    // Member keys contain a NUL byte, so the ID is made from the begin and end pointers; a plain C
    // string would stop at the NUL and give all members of a variable the same ID.
    ImGui::PushID(key.c_str(), key.c_str() + key.size());
    if (button(open ? "\xE2\x96\xBC" : "\xE2\x96\xB6", kSmallPanelButton)) {
        if (open) {
            state.expanded_rows.erase(key);
        } else {
            state.expanded_rows.insert(key);
        }
    }
    ImGui::PopID();
    calibration_hover(open ? collapse_hover : expand_hover);
    // Looked up again after the click, so the children appear or vanish in the same frame, while
    // the icon and hover above still show the earlier state.
    return state.expanded_rows.contains(key);
}

// Fills the last six columns of a row that stands for many values. Role, Event and Set have no
// single answer and show a dash, the Val column carries the selected and total counts, and the
// graph control is drawn disabled. The caller has already filled the first two columns.
void summary_cells(CalibrationPane& pane, const std::string& type, std::uint64_t selected, std::uint64_t total,
                   const char* hover, const std::string& key) {
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(type.c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(kDash);
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(kDash);
    ImGui::TableNextColumn();
    ImGui::Text("%llu / %llu", static_cast<unsigned long long>(selected), static_cast<unsigned long long>(total));
    calibration_hover(hover);
    ImGui::TableNextColumn();
    centred_label(kDash, kSetCell, true);
    ImGui::TableNextColumn();
    draw_managed_graph_cell(pane.state, pane.xcp.graph_selected_xcp_sources, pane.session.id, key, false);
}

// Draws one element, selected or not. An unselected element, or one that does not resolve, shows
// only its name, its type if known and dashes; a selected one gets the same role, event, value and
// graph controls as a plain variable. The entry found here is used until the end of the row, so
// the element list must stay unchanged while it is drawn.
void element_row(CalibrationPane& pane, XcpVariable& variable, std::uint64_t index, const std::string& label, int depth) {
    ImGui::TableNextRow();
    // ImGui takes an int here, so the index is cut to its lower 31 bits to keep it from turning
    // negative.
    ImGui::PushID(static_cast<int>(index & 0x7FFFFFFF));
    const auto entry = std::ranges::find_if(variable.array_elements, [&](const XcpArrayElement& e) { return e.index == index; });
    const bool selected = entry != variable.array_elements.end();
    // An unselected element has no stored settings, so a temporary one is made with the Watch
    // role, the variable's own event and the optional fields left empty. It lets the row show the
    // type and hover the element would have.
    const XcpArrayElement shown = selected ? *entry
                                           : XcpArrayElement{index, XcpVariableRole::Measurement, variable.event,
                                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const std::optional<XcpVariable> element = variable.resolve_array_element(shown);
    // The element's own ID is preferred; the key built from variable and index stands in when the
    // element cannot be resolved, so the row still has one.
    const std::string key = element ? element->id : element_key(variable.id, index);
    ImGui::TableNextColumn();
    // Keeps the remove column as wide as on rows with a button, since elements carry their button
    // in the name column.
    ImGui::Dummy(ImVec2(22.0f, 18.0f));
    ImGui::TableNextColumn();
    ImGui::Dummy(ImVec2(14.0f * static_cast<float>(depth), 0.0f));
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::BeginDisabled(!pane.editable);
    if (button(selected ? kMinus : "+", fixed_panel_button(18.0f, 18.0f))) {
        raise_calibration_action(pane.state, {CalibrationAction::SetElementSelected{pane.session.id, variable.id, index, !selected}});
    }
    ImGui::EndDisabled();
    calibration_hover(!pane.editable ? "Disconnect before changing DAQ variables." : selected ? "Remove element" : "Add element");
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::TextUnformatted(label.c_str());
    if (element) calibration_hover(xcp_type_label(*element));
    ImGui::TableNextColumn();
    if (element) ImGui::TextUnformatted(xcp_type_short_label(*element).c_str());
    // A selected element that does not resolve also comes here, but keeps the minus button drawn
    // above and so can still be removed.
    if (!selected || !element) {
        // Three dashes for Role, Event and Val, then Set and Graph below: five columns after the
        // three already filled make eight.
        for (int i = 0; i < 3; ++i) {
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(kDash);
        }
        ImGui::TableNextColumn();
        centred_label(kDash, kSetCell, true);
        ImGui::TableNextColumn();
        draw_managed_graph_cell(pane.state, pane.xcp.graph_selected_xcp_sources, pane.session.id, key, false);
        // This branch leaves early and needs its own pop to match the push at the top.
        ImGui::PopID();
        return;
    }
    const XcpVariableRole role_before = entry->role;
    const XcpEventRate event_before = entry->event;
    ImGui::TableNextColumn();
    role_combo(pane, fmt::format("##xcp_array_role{}{}", pane.session.id, key), entry->role, element->symbol.writable, false);
    ImGui::TableNextColumn();
    event_combo(pane, fmt::format("##xcp_array_event{}{}", pane.session.id, key), entry->event);
    // The combos edit the entry in the variable's element list directly, so the change is already
    // stored when this action reports it.
    if (entry->role != role_before || events_differ(entry->event, event_before)) variables_changed(pane);
    const XcpDataType access = element->symbol.data_type;
    // Unlike a plain row, this does not test whether the symbol is writable; that fact is handed
    // to the tune check within the target.
    if (entry->role == XcpVariableRole::Parameter) {
        tune_cells(pane, key, access,
                   TuneTarget{element->symbol.name, element->symbol.address, element->symbol.size, element->symbol.writable, true},
                   "Enter writes this element once.");
    } else {
        ImGui::TableNextColumn();
        value_cell(shown_value(pane, key, access));
        ImGui::TableNextColumn();
        centred_label(kDash, kSetCell, true);
    }
    ImGui::TableNextColumn();
    draw_managed_graph_cell(pane.state, pane.xcp.graph_selected_xcp_sources, pane.session.id, key, true);
    ImGui::PopID();
}

std::uint64_t count_member_leaves(const XcpSymbolNode& node) {
    // A node without members counts as one element, so the result is at least 1. A structure with
    // a field a and an array b of two gives 1 + 2 = 3.
    if (node.children.empty()) return 1;
    std::uint64_t n = 0;
    for (const auto& child : node.children) n += count_member_leaves(child);
    return n;
}

// Walks the member tree depth first and numbers the leaves in that order; the number is the
// element index used for selection. The counter is shared by reference across all levels and has
// to advance over collapsed branches as well. For members a, b with x and y, and c, the indices
// are 0, 1, 2 and 3, and c stays 3 whether or not b is open.
void struct_member_rows(CalibrationPane& pane, XcpVariable& variable, std::span<const XcpSymbolNode> nodes,
                        const std::string& parent, std::uint64_t& leaf, int depth) {
    for (const auto& node : nodes) {
        // Index parts are attached directly and field names with a dot: "b" and "[0]" give "b[0]",
        // then "x" gives "b[0].x". At the top level there is no dot.
        const std::string path = parent.empty() || node.name.starts_with('[') ? parent + node.name : parent + "." + node.name;
        if (node.children.empty()) {
            element_row(pane, variable, leaf, path, depth);
            ++leaf;
            continue;
        }
        const std::uint64_t leaves = count_member_leaves(node);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::Dummy(ImVec2(22.0f, 18.0f));
        ImGui::TableNextColumn();
        ImGui::Dummy(ImVec2(14.0f * static_cast<float>(depth), 0.0f));
        ImGui::SameLine(0.0f, 0.0f);
        std::string key = xcp_tune_key(pane.session.id, variable.id);
        // The NUL sets the member path apart from the variable's key, so opening a member does not
        // share its state with the variable or with another variable whose name merely continues.
        key += '\0';
        key += path;
        const bool open = expander(pane.state, key, "Expand members", "Collapse members");
        ImGui::SameLine();
        ImGui::TextUnformatted(printable_text(node.name).c_str());
        const bool structure = std::ranges::any_of(node.children, [](const XcpSymbolNode& c) { return !c.name.starts_with('['); });
        // The branch owns the indices from first up to, but not including, first + leaves.
        // Starting at 1 with 2 leaves, selected elements 1 and 2 count and 3 does not. The start
        // is saved because the recursion moves the counter.
        const std::uint64_t first = leaf;
        const auto selected = static_cast<std::uint64_t>(std::ranges::count_if(
            variable.array_elements, [&](const XcpArrayElement& e) { return e.index >= first && e.index < first + leaves; }));
        summary_cells(pane, fmt::format("{} [{}]", structure ? "Struct" : "Array", variable.symbol.writable ? "W" : "R"), selected,
                      leaves, "Selected members / total members", element_key(variable.id, first));
        if (open) {
            struct_member_rows(pane, variable, node.children, path, leaf, depth + 1);
        } else {
            // An open branch advances the counter by the same amount through its own leaves, so
            // later siblings get the same index either way.
            leaf += leaves;
        }
    }
}

void array_row(CalibrationPane& pane, XcpVariable& variable, std::uint64_t count) {
    remove_cell(pane, variable);
    ImGui::TableNextColumn();
    // One member not named like an index is enough to speak of members; the answer changes only
    // the hover wording.
    const bool members = std::ranges::any_of(variable.symbol.children, [](const XcpSymbolNode& c) { return !c.name.starts_with('['); });
    const bool open = expander(pane.state, xcp_tune_key(pane.session.id, variable.id),
                               members ? "Expand members" : "Expand array elements",
                               members ? "Collapse members" : "Collapse array elements");
    ImGui::SameLine();
    ImGui::TextUnformatted(printable_text(variable.symbol.name).c_str());
    calibration_hover(xcp_type_label(variable));
    // The total is the element count handed in by the caller, while the selected number is simply
    // the length of the stored list.
    summary_cells(pane, xcp_type_short_label(variable), variable.array_elements.size(), count,
                  "Selected elements / total elements", variable.id);
    if (!open) return;
    // With members the tree is walked from leaf 0, and every visible row is laid out, because a
    // row's index depends on the branches before it.
    if (!variable.symbol.children.empty()) {
        std::uint64_t leaf = 0;
        struct_member_rows(pane, variable, variable.symbol.children, "", leaf, 1);
        return;
    }
    // Equal rows: only those in view are laid out, however long the array.
    ImGuiListClipper clipper;
    // The clipper counts in int, so a 64-bit element count is capped at 2147483647 rows instead of
    // wrapping to a negative number.
    clipper.Begin(static_cast<int>(std::min<std::uint64_t>(count, 0x7FFFFFFF)));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const auto index = static_cast<std::uint64_t>(i);
            element_row(pane, variable, index, fmt::format("[{}]", index), 0);
        }
    }
}

void unresolved_row(CalibrationPane& pane, const UnresolvedSelectionRow& row) {
    ImGui::TableNextRow();
    const XcpVariableConfig& config = *row.config;
    const XcpArrayElementConfig* element = row.element;
    ImGui::TableNextColumn();
    ImGui::BeginDisabled(!pane.editable);
    if (button("-", fixed_panel_button(22.0f, 18.0f))) {
        // Without an index the action names the whole variable; for an element the index and path
        // are added so that its sibling selections can be told apart from it.
        CalibrationAction::RemoveUnresolvedSelection removal{pane.session.id, config.id, std::nullopt, std::nullopt};
        if (element) {
            removal.index = element->index;
            removal.path = element->path;
        }
        raise_calibration_action(pane.state, {std::move(removal)});
    }
    ImGui::EndDisabled();
    calibration_hover(pane.editable ? "Remove unresolved selection" : "Disconnect before removing this selection.");
    ImGui::TableNextColumn();
    std::string name = config.id;
    if (element) {
        // The shown name depends on what was stored. For an ID "tbl", index 3 without a path gives
        // "tbl[3]", the path "[2].x" gives "tbl[2].x" and the path "gain" gives "tbl.gain".
        if (!element->path) {
            name += fmt::format("[{}]", element->index);
        } else if (element->path->starts_with('[')) {
            name += *element->path;
        } else {
            name += "." + *element->path;
        }
    }
    ImGui::TextColored(kCalibrationRed, "%s", printable_text(name).c_str());
    calibration_hover("Not found or incompatible with the current definition file. Remove it before connecting.");
    ImGui::TableNextColumn();
    // An element may have its own access type; if not, it shares the one of its variable. Role and
    // event below come from the element whenever there is one.
    const XcpDataType type = element && element->data_type ? *element->data_type : config.data_type;
    ImGui::TextUnformatted(xcp_data_type_name(type).data());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(std::string(xcp_role_label(element ? element->role : config.role)).c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(std::string(xcp_event_label(element ? element->event : config.event)).c_str());
    ImGui::TableNextColumn();
    ImGui::TextColored(kCalibrationRed, "Unresolved");
    ImGui::TableNextColumn();
    centred_label("-", kSetCell, true);
    ImGui::TableNextColumn();
    centred_label("-", ImVec2(42.0f, 18.0f), true);
}

void sortable_header(CalibrationState& state, const char* title, std::uint8_t column) {
    ImGui::TableNextColumn();
    const std::string text = sort_header_text(title, state.managed_sort, column);
    // ImGui does not draw the part after "##", which only adds the column number to the button's
    // ID.
    if (button(fmt::format("{}##sort{}", text, column).c_str(), kPanelButton)) click_sort_header(state.managed_sort, column);
    calibration_hover("Click to sort");
}

}  // namespace

void draw_managed_variables_area(CalibrationPane& pane) {
    XcpSession& session = pane.session;
    // Holds indices instead of copies: sorting leaves the session's own order alone, and the rows
    // edit the real variables through them.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < session.variables.size(); ++i) {
        if (session.variables[i].enabled) order.push_back(i);
    }
    const std::vector<UnresolvedSelectionRow> unresolved = collect_unresolved_rows(session.variable_configs);
    const std::size_t count = order.size() + unresolved.size();
    managed_toolbar(pane.state, count);
    // Returns before the child window and table are begun, so nothing is left open.
    if (count == 0) {
        ImGui::TextDisabled("Add variables from the list on the left.");
        return;
    }
    // Direction 2 leaves the rows in session order. Sorting comes before the headers are drawn, so
    // a click on one takes effect in the next frame.
    if (pane.state.managed_sort.direction != 2 && order.size() >= 2) {
        std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
            return compare_managed_variables(session.variables[a], session.variables[b], pane.state.managed_sort);
        });
    }
    ImGui::BeginChild(fmt::format("xcp_managed_variables{}", session.id).c_str(), ImVec2(0.0f, 0.0f), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(2.0f, 2.0f));
    if (ImGui::BeginTable(fmt::format("xcp_managed_grid{}", session.id).c_str(), 8,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        // The columns fit their contents, except Val: live values change width
        // from frame to frame, and the Set and Graph cells must not move under the pointer.
        for (int column = 0; column < 8; ++column) {
            // The text is the longest signed 64-bit decimal number, 20 characters. A width of 0
            // lets the other columns fit their contents.
            const float width = column == 5 ? ImGui::CalcTextSize("-9223372036854775808").x : 0.0f;
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, width);
        }
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // The header is an ordinary first row; this blank stands above the remove buttons so that
        // the titles line up with their columns.
        ImGui::Dummy(ImVec2(24.0f, 18.0f));
        sortable_header(pane.state, "Variable", 0);
        sortable_header(pane.state, "Type", 1);
        sortable_header(pane.state, "Role", 2);
        sortable_header(pane.state, "Event", 3);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Val");
        ImGui::TableNextColumn();
        centred_label("Set", kSetCell, true);
        ImGui::TableNextColumn();
        centred_label("Graph", ImVec2(42.0f, 18.0f), true);
        for (const std::size_t i : order) {
            XcpVariable& variable = session.variables[i];
            // The row is begun here for both kinds of variable, whereas element, member and
            // unresolved rows begin their own.
            ImGui::TableNextRow();
            // Elements are numbered from 0 in every array, so the variable's ID around them keeps
            // equal indices in two arrays from sharing controls.
            ImGui::PushID(variable.id.c_str());
            // A count above zero selects the expandable form, whether the elements are array
            // entries or structure members; a single value reports zero.
            if (const std::uint64_t elements = variable.element_count(); elements > 0) {
                array_row(pane, variable, elements);
            } else {
                plain_row(pane, variable);
            }
            ImGui::PopID();
        }
        // Unresolved selections come after all variables and take no part in the sort.
        for (const auto& row : unresolved) {
            ImGui::PushID(&row);
            unresolved_row(pane, row);
            ImGui::PopID();
        }
        // Called only when the table was begun, while the style pop and EndChild below run in
        // either case, as ImGui requires.
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
}

}  // namespace narvo
