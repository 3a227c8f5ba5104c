/*
 * Draws the session settings as a table of four fixed columns: three rows of label and field
 * pairs, then one row per definition file. Bus, transport, time-out, identifiers and name are
 * written straight into the session as the user edits them, while loading, saving and reloading a
 * definition only raise an action in the tab's state. Cell helpers advance to the next column
 * themselves, so the order of calls is the layout. An identifier being typed lives in the state's
 * edit map until it is committed, which lets it survive from frame to frame.
 */
#include <fmt/format.h>
#include <imgui.h>

#include "views/calibration/panes_gui.hpp"
#include "views/calibration/settings.hpp"
#include "widgets/button.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/text_field.hpp"
#include "widgets/unsigned_drag.hpp"

namespace narvo {

namespace {

// Every column has this size; a field centred in it leaves 5 pixels at each side and 3 above and
// below.
const ImVec2 kCell(124.0f, 24.0f);
const ImVec2 kField(114.0f, 18.0f);

// Moves the cursor so an item of `size` sits centred in the current cell.
void centre_in_cell(ImVec2 size) {
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(at.x + (kCell.x - size.x) * 0.5f, at.y + (kCell.y - size.y) * 0.5f));
}

// Puts the next text `left` into the cell, centred vertically. The text sits
// at the frame padding's baseline, where a framed item before it in the row
// would put it anyway, so every text of a row lines up.
void text_position_in_cell(float left) {
    // The frame height stands in for the text height, because aligning to the frame padding below
    // moves the text down inside that frame.
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(at.x + left, at.y + (kCell.y - ImGui::GetFrameHeight()) * 0.5f));
    ImGui::AlignTextToFramePadding();
}

void label_cell(const char* text, const char* hover = nullptr) {
    ImGui::TableNextColumn();
    text_position_in_cell(0.0f);
    ImGui::TextUnformatted(text);
    if (hover) calibration_hover(hover);
}

// The name or path shown in a file cell: the longest prefix that fits with "…".
void file_name_cell(const std::string& text) {
    ImGui::TableNextColumn();
    std::string shown = text;
    if (ImGui::CalcTextSize(text.c_str()).x > kField.x) {
        std::size_t keep = text.size();
        // Each round drops one whole character: the inner loop steps back over UTF-8 continuation
        // bytes (10xxxxxx) until `keep` is at a lead byte, so the cut never splits a character. In
        // "aé", three bytes long, `keep` goes from 3 over 2 to 1 and leaves "a". At 0 only the
        // ellipsis is left, and the loop ends whether it fits or not.
        do {
            do {
                --keep;
            } while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80);
            shown = fmt::format("{}\xE2\x80\xA6", text.substr(0, keep));
        } while (keep > 0 && ImGui::CalcTextSize(shown.c_str()).x > kField.x);
    }
    text_position_in_cell((kCell.x - kField.x) * 0.5f);
    ImGui::TextUnformatted(shown.c_str());
    // The hover carries the uncut text, so a shortened name can still be read in full.
    calibration_hover(text);
}

void bus_selector(CalibrationPane& pane, std::span<const HardwareChannelConfig> inputs) {
    XcpTransportConfig& t = pane.session.transport;
    ImGui::TableNextColumn();
    centre_in_cell(kField);
    ImGui::SetNextItemWidth(kField.x);
    const std::string shown = format_xcp_bus_label(t.channel, inputs);
    const std::string id = fmt::format("##xcp_bus{}", pane.session.id);
    if (ImGui::BeginCombo(id.c_str(), shown.c_str())) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const auto bus = static_cast<std::int32_t>(inputs[i].logical_bus);
            // Inputs on the same bus get the same label, so the index keeps their ImGui ids apart.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(format_xcp_bus_label(bus, inputs).c_str(), bus == t.channel)) pick_xcp_bus(t, bus, inputs);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

void transport_selector(CalibrationPane& pane, std::span<const HardwareChannelConfig> inputs) {
    XcpTransportConfig& t = pane.session.transport;
    ImGui::TableNextColumn();
    centre_in_cell(kField);
    ImGui::SetNextItemWidth(kField.x);
    const std::string id = fmt::format("##xcp_can_mode{}", pane.session.id);
    if (ImGui::BeginCombo(id.c_str(), t.mode == XcpTransportMode::CanFd ? "CAN FD" : "CAN")) {
        if (ImGui::Selectable("CAN", t.mode == XcpTransportMode::Classic)) t.mode = XcpTransportMode::Classic;
        // CAN FD is offered only when the bus's first input carries it. The combo's closed text
        // comes from the stored mode, so a session already in CAN FD still shows that on another
        // bus.
        if (xcp_bus_is_fd(t.channel, inputs) && ImGui::Selectable("CAN FD", t.mode == XcpTransportMode::CanFd)) {
            t.mode = XcpTransportMode::CanFd;
        }
        ImGui::EndCombo();
    }
}

void timeout_field(CalibrationPane& pane) {
    ImGui::TableNextColumn();
    centre_in_cell(kField);
    ImGui::SetNextItemWidth(kField.x);
    const std::string id = fmt::format("##xcp_timeout{}", pane.session.id);
    // The limits match the clamp in normalise_xcp_transport; change both together.
    drag_unsigned(id.c_str(), pane.session.transport.timeout_ms, 10, 5000, 0.25f, "%lld ms");
}

void id_field(CalibrationPane& pane, const char* salt, std::uint32_t& value) {
    ImGui::TableNextColumn();
    // The session id in the salt keeps a half-typed identifier with its own session when another
    // one is selected.
    centre_in_cell(kField);
    (void)draw_xcp_hex_id_field(pane.state, fmt::format("{}{}", salt, pane.session.id), value);
}

void name_field(CalibrationPane& pane) {
    ImGui::TableNextColumn();
    centre_in_cell(kField);
    // The box is painted by hand and the text field, which draws no frame, is placed on top. It is
    // inset by 4 pixels at each side, hence its width of 114 - 2 * 4 = 106.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImGuiStyle& style = ImGui::GetStyle();
    // A bright window background is taken as the light theme, which has a fill colour of its own
    // for this field.
    const bool light = style.Colors[ImGuiCol_WindowBg].x > 0.5f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, ImVec2(at.x + kField.x, at.y + kField.y),
                        light ? to_imgui(palette::calibration_field_fill) : ImGui::GetColorU32(ImGuiCol_FrameBg), 2.0f);
    draw->AddRect(at, ImVec2(at.x + kField.x, at.y + kField.y), ImGui::GetColorU32(ImGuiCol_Border), 2.0f);
    ImGui::SetCursorScreenPos(ImVec2(at.x + 4.0f, at.y + 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    (void)unframed_text_field(fmt::format("##xcp_name{}", pane.session.id).c_str(), "", pane.session.name, 106.0f);
    ImGui::PopStyleVar();
}

void reload_cell(CalibrationPane& pane, DefinitionRowKind kind) {
    ImGui::TableNextColumn();
    const DefinitionReloadCell cell = definition_reload_cell(pane.session, pane.view, kind, pane.xcp.definition_busy());
    centre_in_cell(kField);
    // Both rows draw a button labelled "Reload", so the pushed id has to tell them apart.
    ImGui::PushID(kind == DefinitionRowKind::Elf ? "reload_elf" : "reload_a2l");
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::black));
    // The two pushes here are undone under the same condition after the button; ImGui's style
    // stacks must balance within the frame.
    if (cell.highlighted) {
        ImGui::PushStyleColor(ImGuiCol_Button, to_imgui(palette::button_on_fill));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    }
    ImGui::BeginDisabled(!cell.enabled);
    const bool clicked = button("Reload", fixed_panel_button(kField.x, kField.y));
    ImGui::EndDisabled();
    if (cell.highlighted) {
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
    }
    ImGui::PopStyleColor();
    // This belongs directly after the button, since hover tests refer to the last item drawn. It
    // is not conditional, because a disabled button's hover says why it is disabled.
    calibration_hover(cell.hover);
    ImGui::PopID();
    // The click is acted on only after every style and id has been popped.
    if (clicked) raise_calibration_action(pane.state, {CalibrationAction::ReloadDefinition{pane.session.id}});
}

void choose_file(CalibrationPane& pane, CalibrationAction::ChooseDefinitionFile::Kind kind) {
    std::string proposed;
    // Only saving needs a proposed name: a session called "Motor 2" proposes "Motor_2.a2l". The
    // two open kinds pass an empty one.
    if (kind == CalibrationAction::ChooseDefinitionFile::Kind::SaveA2l) {
        proposed = fmt::format("{}.a2l", default_a2l_file_name(pane.session.name));
    }
    raise_calibration_action(pane.state, {CalibrationAction::ChooseDefinitionFile{pane.session.id, kind, std::move(proposed)}});
}

void definition_rows(CalibrationPane& pane) {
    // One running load blocks the buttons of both rows, because the busy flag belongs to the
    // engine and not to the session.
    const bool edit_allowed = pane.editable && !pane.xcp.definition_busy();
    using Kind = CalibrationAction::ChooseDefinitionFile::Kind;

    ImGui::TableNextRow(0, kCell.y);
    label_cell("ELF / AXF");
    file_name_cell(definition_file_label(pane.session, DefinitionRowKind::Elf));
    ImGui::TableNextColumn();
    centre_in_cell(ImVec2(108.0f, 18.0f));
    ImGui::BeginDisabled(!edit_allowed);
    if (button(pane.xcp.definition_busy() ? "Loading...##elf" : "Load##elf", fixed_panel_button(108.0f, 18.0f))) {
        choose_file(pane, Kind::OpenElf);
    }
    ImGui::EndDisabled();
    reload_cell(pane, DefinitionRowKind::Elf);

    ImGui::TableNextRow(0, kCell.y);
    label_cell("A2L");
    file_name_cell(definition_file_label(pane.session, DefinitionRowKind::A2l));
    ImGui::TableNextColumn();
    centre_in_cell(ImVec2(108.0f, 18.0f));
    // Two buttons of 52 pixels and this gap of 4 add up to 108, the width of the single Load
    // button in the row above.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, ImGui::GetStyle().ItemSpacing.y));
    ImGui::BeginDisabled(!edit_allowed);
    if (button("Load##a2l", fixed_panel_button(52.0f, 18.0f))) choose_file(pane, Kind::OpenA2l);
    ImGui::EndDisabled();
    if (edit_allowed) calibration_hover("Load measurement and calibration definitions from A2L");
    ImGui::SameLine();
    // A session without variables has nothing to export, so Save stays disabled until a definition
    // has been loaded.
    const bool can_save = edit_allowed && !pane.session.variables.empty();
    ImGui::BeginDisabled(!can_save);
    if (button("Save##a2l", fixed_panel_button(52.0f, 18.0f))) choose_file(pane, Kind::SaveA2l);
    ImGui::EndDisabled();
    if (can_save) calibration_hover("Save this session's variables and XCP settings as A2L");
    ImGui::PopStyleVar();
    reload_cell(pane, DefinitionRowKind::A2l);
}

}  // namespace

bool draw_xcp_hex_id_field(CalibrationState& state, const std::string& salt, std::uint32_t& value) {
    // The key is taken before the push below and depends on the caller's id stack as well as the
    // salt. The lookup, the insertion and the erase all use this same value.
    const ImGuiID id = ImGui::GetID(salt.c_str());
    const auto editing = state.hex_id_edits.find(id);
    ImGui::PushID(salt.c_str());
    bool changed = false;
    if (editing == state.hex_id_edits.end()) {
        ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetColorU32(ImGuiCol_FrameBg));
        if (button(fmt::format("0x{:X}##id", value).c_str(), fixed_panel_button(kField.x, kField.y))) {
            // The edit text starts without "0x", so 0x7E0 opens as "7E0"; the text field replaces
            // the button from the next frame on.
            state.hex_id_edits[id] = fmt::format("{:X}", value);
        }
        ImGui::PopStyleColor();
    } else {
        std::string& text = editing->second;
        // Validity is read once, before the field can change the text, so the colour push and pop
        // always agree. A newly typed error turns red one frame later.
        const bool valid = parse_xcp_hex_id(text).has_value();
        if (!valid) ImGui::PushStyleColor(ImGuiCol_Text, kCalibrationRed);
        // A framed field of its own: nothing paints a frame around it.
        (void)text_field("##edit", "", text, kField.x);
        if (!valid) ImGui::PopStyleColor();
        // These queries refer to the last item, so nothing may be drawn between the field and
        // them.
        const bool deactivated = ImGui::IsItemDeactivated();
        const bool focused = ImGui::IsItemActive();
        const bool enter = focused && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
        if (deactivated || enter) {
            // Text that does not parse is dropped and the old value stays. The result reports a
            // real change only: committing "07E0" over 0x7E0 returns false.
            if (const auto parsed = parse_xcp_hex_id(text)) {
                changed = *parsed != value;
                value = *parsed;
            }
            // `text` refers into this map entry, so it must not be used after the erase.
            state.hex_id_edits.erase(id);
        } else if (!focused) {
            // A field that has just replaced the button is not active yet; the offset -1 gives the
            // focus to the item before this call, so the user can type without a second click.
            ImGui::SetKeyboardFocusHere(-1);
        }
    }
    ImGui::PopID();
    return changed;
}

void draw_xcp_session_settings(CalibrationPane& pane, std::span<const HardwareChannelConfig> inputs) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(2.0f, 1.5f));
    const std::string grid = fmt::format("xcp_session_config{}", pane.session.id);
    if (!ImGui::BeginTable(grid.c_str(), 4, ImGuiTableFlags_SizingFixedFit)) {
        // EndTable may only follow a BeginTable that returned true, but the padding was pushed
        // before it and has to be popped on this path too.
        ImGui::PopStyleVar();
        return;
    }
    for (int column = 0; column < 4; ++column) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, kCell.x);
    ImGui::TableNextRow(0, kCell.y);
    label_cell("Name");
    // The name is left outside the disabled blocks, so a session can be renamed while it is
    // connected.
    name_field(pane);
    label_cell("Bus");
    // Each block wraps the field alone, so the labels keep their normal look and their hover texts
    // while connected.
    ImGui::BeginDisabled(!pane.editable);
    bus_selector(pane, inputs);
    ImGui::EndDisabled();

    ImGui::TableNextRow(0, kCell.y);
    label_cell("Transport");
    ImGui::BeginDisabled(!pane.editable);
    transport_selector(pane, inputs);
    ImGui::EndDisabled();
    label_cell("Timeout");
    ImGui::BeginDisabled(!pane.editable);
    timeout_field(pane);
    ImGui::EndDisabled();

    ImGui::TableNextRow(0, kCell.y);
    label_cell("Cmd Id (CRO)", "Command frame: Narvo \xE2\x86\x92 ECU");
    ImGui::BeginDisabled(!pane.editable);
    id_field(pane, "xcp_cro_id", pane.session.transport.cro_id);
    ImGui::EndDisabled();
    label_cell("Data Id (DTO)", "Data frame: ECU \xE2\x86\x92 Narvo");
    ImGui::BeginDisabled(!pane.editable);
    id_field(pane, "xcp_dto_id", pane.session.transport.dto_id);
    ImGui::EndDisabled();

    // The definition rows disable their own buttons, as they also depend on a running load and on
    // the session's variables.
    definition_rows(pane);
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

}  // namespace narvo
