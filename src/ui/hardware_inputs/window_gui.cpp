/*
 * Draws the table of hardware inputs with ImGui, rebuilding it from the rows each frame. Widgets
 * edit the rows in place, while requests to duplicate, remove, recheck, open a link or close are
 * returned in a HardwareWindowFrame for the caller to carry out. The cells of a row depend on
 * their order: a new hardware type resets the device binding, the device cell yields the matched
 * device, and the channel cell uses it. Bit-timing edits live in a state object that outlasts the
 * frame, and a pending question is drawn last, as a window of its own.
 */
#include "ui/hardware_inputs/window.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "measure/input_validation.hpp"
#include "widgets/button.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/text_field.hpp"
#include "widgets/unsigned_drag.hpp"
#include "widgets/font_face.hpp"

namespace narvo {
namespace {

// Belongs directly after the widget it explains, since it tests the last item. Disabled items
// count as hovered too, so greyed controls can still say why. The text goes through "%s", so a
// percent sign in it is not read as a format.
void tooltip(const std::string& text) {
    if (!text.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text.c_str());
}


// The arc covers 4.5 of about 6.28 radians and its start angle grows by 6 radians a second, so the
// gap goes round in roughly one second. It turns only while frames keep being drawn.
void spinner(float size) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float t = float(ImGui::GetTime());
    const float r = size * 0.4f;
    ImGui::GetWindowDrawList()->PathArcTo(ImVec2(p.x + size * 0.5f, p.y + size * 0.5f), r, t * 6.0f, t * 6.0f + 4.5f, 12);
    ImGui::GetWindowDrawList()->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 1.5f);
    // Draw-list calls do not move the layout cursor; this reserves the square so that the next
    // item does not land on top of the arc.
    ImGui::Dummy(ImVec2(size, size));
}

// An empty tip means no tooltip; tip is dereferenced, so it must not be null.
void column_header(const char* text, const char* tip) {
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(text);
    if (*tip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
}

// Picking a preset writes straight to value. A value that matches no preset still shows as the
// preview text, with no entry marked, and stays until the user picks another. The salt keeps the
// nominal and data combos of one row apart.
void bitrate_combo(const char* salt, std::size_t row, float width, const std::vector<BitratePreset>& presets, std::uint32_t& value,
                   bool enabled) {
    ImGui::BeginDisabled(!enabled);
    ImGui::SetNextItemWidth(width);
    const std::string id = fmt::format("##{}{}", salt, row);
    if (ImGui::BeginCombo(id.c_str(), bitrate_text(value).c_str())) {
        for (const auto& preset : presets) {
            if (ImGui::Selectable(preset.text, preset.value == value)) value = preset.value;
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
}

// Sets open_url only on a click and otherwise leaves it alone, because all rows of a frame share
// the same optional.
void driver_cell_gui(const HardwareChannelConfig& row, const DiscoveryView& discovery, std::optional<std::string>& open_url) {
    const DriverCell cell = driver_cell(row.hardware_type, discovery);
    if (cell.spinner) {
        spinner(12);
        ImGui::SameLine();
    }
    switch (cell.tone) {
        case CellTone::Ready: ImGui::TextColored(to_imgui_vec4(palette::ready), "%s", cell.text.c_str()); break;
        case CellTone::Warning: ImGui::TextColored(to_imgui_vec4(palette::caution), "%s", cell.text.c_str()); break;
        default: dimmed_text(cell.text.c_str()); break;
    }
    tooltip(cell.tooltip);
    if (!cell.link_url.empty()) {
        ImGui::SameLine();
        if (button("↗", kSmallPanelButton)) open_url = cell.link_url;
        tooltip(cell.link_tooltip);
    }
}

// Returns the device the row matched when the cell was computed, before the list was drawn. A
// device picked in this frame is written to the row at once, but the returned match, and so the
// channel cell, follows in the next frame.
std::optional<DiscoveredDevice> device_cell_gui(HardwareChannelConfig& row, std::size_t index, const DiscoveryView& discovery,
                                                const std::map<BusNumber, std::size_t>& replay_counts) {
    const DeviceCell cell = device_cell(row, discovery, replay_counts);
    // The early return also leaves lock_to_device as it was; the line after this block clears it
    // in each frame that draws the combo.
    if (cell.none) {
        dimmed_text(cell.shown.c_str());
        tooltip(cell.empty_tooltip);
        return std::nullopt;
    }
    row.lock_to_device = false;
    const auto& devices = discovery.devices_of(row.hardware_type);
    ImGui::SetNextItemWidth(180);
    // Fixes the list at 300 wide and lets its height reach the device list plus two text lines,
    // room for the empty text and the note that may come first.
    ImGui::SetNextWindowSizeConstraints(ImVec2(300, 0), ImVec2(300, device_list_height(devices.size()) + ImGui::GetTextLineHeightWithSpacing() * 2));
    const std::string id = fmt::format("##physical_device{}", index);
    if (ImGui::BeginCombo(id.c_str(), cell.shown.c_str(), ImGuiComboFlags_HeightLarge)) {
        if (!cell.empty_text.empty()) {
            if (cell.empty_is_error) ImGui::TextColored(ImGui::GetStyle().Colors[ImGuiCol_PlotHistogram], "%s", cell.empty_text.c_str());
            else dimmed_text(cell.empty_text.c_str());
            tooltip(cell.empty_tooltip);
        }
        if (!cell.note.empty()) ImGui::TextColored(to_imgui_vec4(palette::caution), "%s", cell.note.c_str());
        for (const auto& device : devices) {
            // The identity, not the shown name, is the ImGui ID, so two adapters with the same
            // display name remain separate entries.
            ImGui::PushID(device.identity.c_str());
            const bool selected = cell.matched && cell.matched->identity == device.identity;
            // Passes the row's present channel along with the new device, so the assignment starts
            // from the channel chosen before.
            if (ImGui::Selectable(device.display_name.c_str(), selected)) assign_discovered_device(row, device, row.device_channel);
            tooltip(device_entry_tooltip(device));
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return cell.matched;
}

// Turns the kind chosen by channel_cell into a dash, a greyed button or a combo. The greyed button
// is display only, so its result is ignored.
void channel_cell_gui(HardwareChannelConfig& row, std::size_t index, const std::optional<DiscoveredDevice>& matched) {
    const ChannelCell cell = channel_cell(row, matched);
    switch (cell.kind) {
        case ChannelCell::Kind::NotApplicable:
            dimmed_text("-");
            tooltip(cell.tooltip);
            break;
        case ChannelCell::Kind::NoDevice:
        case ChannelCell::Kind::Fixed:
            ImGui::BeginDisabled();
            button(cell.text.c_str(), given_panel_button(58, 22));
            ImGui::EndDisabled();
            tooltip(cell.tooltip);
            break;
        case ChannelCell::Kind::Choice: {
            ImGui::SetNextItemWidth(58);
            const std::string id = fmt::format("##device_channel{}", index);
            if (ImGui::BeginCombo(id.c_str(), cell.text.c_str())) {
                // Dereferences matched without a test: this branch relies on channel_cell giving
                // Choice only when a device is matched.
                for (const auto& channel : matched->channels) {
                    ImGui::PushID(int(channel.number));
                    if (ImGui::Selectable(channel_label(channel.number).c_str(), channel.number == row.device_channel)) {
                        // Both numbers come from the same channel entry and must change together,
                        // or the row would pair one channel's number with another's physical
                        // channel.
                        row.device_channel = channel.number;
                        row.physical_channel = channel.physical_channel;
                    }
                    tooltip(channel.name);
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            break;
        }
    }
}

// Fills two table cells, the label and then the field, so the caller must already stand in the
// label's column. The label doubles as the field's ID, and the lowest value offered is 1.
void count_field(const char* label, std::uint32_t& value, std::uint32_t max) {
    ImGui::TextUnformatted(label);
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(70);
    drag_unsigned(fmt::format("##{}", label).c_str(), value, 1, max, 1.0f, "%lld");
}

// The title is pushed as an ID because both phases use the same table and field labels; without it
// the nominal and data fields would collide. The checkbox stays outside the disabled block, so a
// phase that is off can be switched on again.
void timing_phase(const char* title, std::uint32_t bitrate, CanBitTimingConfig& timing) {
    ImGui::PushID(title);
    ImGui::Checkbox(title, &timing.enabled);
    ImGui::SameLine();
    dimmed_text(bit_timing_summary(bitrate, timing).c_str());
    ImGui::BeginDisabled(!timing.enabled);
    // Four columns hold two label and field pairs per line: Prescaler and TSEG1 above, TSEG2 and
    // SJW below.
    if (ImGui::BeginTable("bit_timing_grid", 4, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextColumn();
        count_field("Prescaler", timing.prescaler, 1024);
        ImGui::TableNextColumn();
        count_field("TSEG1", timing.tseg1, 256);
        ImGui::TableNextColumn();
        count_field("TSEG2", timing.tseg2, 128);
        ImGui::TableNextColumn();
        count_field("SJW", timing.sjw, 128);
        ImGui::EndTable();
    }
    ImGui::EndDisabled();
    ImGui::PopID();
}

// Opens the editor popup of one row and follows it until it closes. The fields write directly into
// the row while the popup is open, so Apply and closing without Apply take separate paths through
// the editor state.
void bit_timing_cell(std::vector<HardwareChannelConfig>& rows, std::size_t index, BitTimingEditorState& state) {
    HardwareChannelConfig& row = rows[index];
    const std::string popup = fmt::format("advanced_can_timing{}", index);
    // Taken under the same ID stack as OpenPopup, so it is the popup's own ID; the state stores it
    // to recognise this popup in later frames.
    const ImGuiID popup_id = ImGui::GetID(popup.c_str());
    ImGui::BeginDisabled(row.hardware_type == HardwareType::Simulator);
    const bool clicked = ImGui::ButtonEx("...", ImVec2(24, 22), ImGuiButtonFlags_PressedOnClick);
    ImGui::EndDisabled();
    tooltip("Advanced CAN bit timing");
    if (clicked && !ImGui::IsPopupOpen(popup.c_str())) {
        ImGui::OpenPopup(popup.c_str());
        // Runs once per opening, before any field is drawn, so the state receives the row as it
        // was before the edit.
        begin_bit_timing_edit(state, index, popup_id, row);
    }
    // Places the popup's top-left corner at the bottom-left of the button, and only when it
    // appears.
    const ImVec2 anchor(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
    ImGui::SetNextWindowPos(anchor, ImGuiCond_Appearing);
    if (ImGui::BeginPopup(popup.c_str())) {
        ImGui::TextUnformatted("Advanced Bit Timing");
        dimmed_text("Leave disabled to use the selected bitrate preset or device default timing.");
        ImGui::Dummy(ImVec2(0, 6));
        timing_phase("Nominal / Arbitration", row.baudrate, row.nominal_timing);
        ImGui::Dummy(ImVec2(0, 8));
        // Covers the phase's checkbox as well. Disabled blocks nest in ImGui, so the inner one in
        // timing_phase cannot re-enable the fields while the protocol is not CAN-FD.
        ImGui::BeginDisabled(row.protocol != CanProtocol::CanFd);
        timing_phase("Data Phase", row.data_baudrate, row.data_timing);
        ImGui::EndDisabled();
        ImGui::Dummy(ImVec2(0, 6));
        if (button("Apply", kPanelButton)) {
            apply_bit_timing(state, rows, index);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    } else if (state.open_editor && state.open_editor->row == index && state.open_editor->popup_id == popup_id) {
        // Reached when this row's popup is no longer open although its edit still is, for example
        // after a click outside it. Comparing row and popup ID keeps the other rows, whose popups
        // are closed too, from cancelling this edit.
        cancel_bit_timing_edit(state, rows);
    }
}

// Fills the 14 columns in header order; a cell added or dropped here needs the same change in the
// header list and the column count.
void input_row(std::vector<HardwareChannelConfig>& rows, std::size_t i, const DiscoveryView& discovery,
               const std::map<BusNumber, std::size_t>& replay_counts, BitTimingEditorState& bit_timing, bool more_than_one_row,
               HardwareWindowFrame& frame) {
    HardwareChannelConfig& row = rows[i];
    // The row index on the ID stack is what makes fixed labels such as "##on", "##alias" and
    // "##bus" unique per row.
    ImGui::PushID(int(i));
    ImGui::TableNextColumn();
    ImGui::Checkbox("##on", &row.enabled);
    ImGui::TableNextColumn();
    text_field("##alias", "Optional", row.name, 70);
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(82);
    const HardwareType before = row.hardware_type;
    if (ImGui::BeginCombo(fmt::format("##hardware_type{}", i).c_str(), std::string(hardware_type_label(row.hardware_type)).c_str())) {
        for (const HardwareType type : offered_hardware_types()) {
            if (ImGui::Selectable(std::string(hardware_type_label(type)).c_str(), type == row.hardware_type) && type != row.hardware_type) {
                row.hardware_type = type;
            }
        }
        ImGui::EndCombo();
    }
    // Must come before the driver, device and channel cells, which would otherwise show a binding
    // that belongs to the previous type. Choosing the current type again changes nothing and keeps
    // the binding.
    if (row.hardware_type != before) reset_device_binding(row);
    ImGui::TableNextColumn();
    driver_cell_gui(row, discovery, frame.open_url);
    ImGui::TableNextColumn();
    const auto matched = device_cell_gui(row, i, discovery, replay_counts);
    ImGui::TableNextColumn();
    channel_cell_gui(row, i, matched);
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(56);
    drag_unsigned("##bus", row.logical_bus, 1, 999, 1.0f, "%lld");
    const bool simulator = row.hardware_type == HardwareType::Simulator;
    ImGui::TableNextColumn();
    // A simulator row has its protocol, both bitrates and the timing button greyed; the data
    // bitrate also needs CAN-FD.
    ImGui::BeginDisabled(simulator);
    ImGui::SetNextItemWidth(70);
    if (ImGui::BeginCombo(fmt::format("##protocol{}", i).c_str(), std::string(can_protocol_label(row.protocol)).c_str())) {
        if (ImGui::Selectable("CAN 2.0", row.protocol == CanProtocol::Can20)) row.protocol = CanProtocol::Can20;
        if (ImGui::Selectable("CAN-FD", row.protocol == CanProtocol::CanFd)) row.protocol = CanProtocol::CanFd;
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    ImGui::TableNextColumn();
    bitrate_combo("nominal_bitrate", i, 62, nominal_bitrate_presets(), row.baudrate, !simulator);
    ImGui::TableNextColumn();
    bitrate_combo("data_bitrate", i, 62, data_bitrate_presets(), row.data_baudrate, !simulator && row.protocol == CanProtocol::CanFd);
    ImGui::TableNextColumn();
    bit_timing_cell(rows, i, bit_timing);
    // The timing cell passes the whole vector to the editor functions, so the row is looked up
    // again instead of relying on the reference taken before that call.
    HardwareChannelConfig& same = rows[i];
    ImGui::TableNextColumn();
    // One disabled block spans the serial bitrate and timeout columns, as both apply to USB-COM
    // rows alone; its end comes after the timeout field.
    ImGui::BeginDisabled(same.hardware_type != HardwareType::UsbCom);
    ImGui::SetNextItemWidth(76);
    if (ImGui::BeginCombo(fmt::format("##serial_bitrate{}", i).c_str(), fmt::format("{}", same.serial_baudrate).c_str())) {
        for (const std::uint32_t rate : serial_bitrate_presets()) {
            if (ImGui::Selectable(fmt::format("{}", rate).c_str(), rate == same.serial_baudrate)) same.serial_baudrate = rate;
        }
        ImGui::EndCombo();
    }
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(68);
    drag_unsigned("##timeout", same.timeout_ms, kSerialTimeoutMsRange.min, kSerialTimeoutMsRange.max, 10.0f, "%lld ms");
    ImGui::EndDisabled();
    ImGui::TableNextColumn();
    // Records just the index. Changing the vector here would disturb the loop that is drawing it.
    if (button("Dup", kSmallPanelButton)) frame.requests.duplicate_row = i;
    tooltip("Duplicate this input");
    ImGui::SameLine();
    // Greyed for a single row, so the button cannot empty the list.
    ImGui::BeginDisabled(!more_than_one_row);
    if (button("X", kSmallPanelButton)) frame.requests.remove_row = i;
    ImGui::EndDisabled();
    tooltip("Remove this input");
    ImGui::PopID();
}

// Shows the pending question in every frame until an answer clears it. The title is part of the
// window's ID, so a warning with another title opens as a new window, centred again.
void bit_timing_question(std::vector<HardwareChannelConfig>& rows, BitTimingEditorState& state) {
    if (!state.pending_warning) return;
    const BitTimingWarning warning = *state.pending_warning;
    const std::string title = bit_timing_warning_title(warning);
    ImGui::SetNextWindowSizeConstraints(ImVec2(320, 0), ImVec2(FLT_MAX, FLT_MAX));
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::Begin((title + "##bit_timing_question").c_str(), nullptr,
                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse);
    ImGui::TextUnformatted(title.c_str());
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::TextWrapped("%s", bit_timing_warning_message(warning).c_str());
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::TextUnformatted(bit_timing_warning_question(warning).c_str());
    // A non-standard clock gets the text alone; otherwise a table sets the three current values
    // beside the recommended ones, with a blank heading above the labels.
    if (!warning.non_standard_clock && ImGui::BeginTable("##timing_compare", 3, ImGuiTableFlags_SizingFixedFit)) {
        for (const char* h : {"", "Current", "Recommended"}) {
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(h);
        }
        const std::array<std::tuple<const char*, std::uint32_t, std::uint32_t>, 3> lines = {{
            {"Prescaler:", warning.prescaler, warning.recommended_prescaler},
            {"TSEG1:", warning.tseg1, warning.recommended_tseg1},
            {"TSEG2:", warning.tseg2, warning.recommended_tseg2},
        }};
        for (const auto& [label, current, recommended] : lines) {
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(label);
            ImGui::TableNextColumn();
            ImGui::Text("%u", current);
            ImGui::TableNextColumn();
            ImGui::Text("%u", recommended);
        }
        ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, 12));
    if (button("Convert", kPanelButton)) answer_bit_timing_warning(state, rows, BitTimingAnswer::Convert);
    ImGui::SameLine();
    if (button("Apply Anyway", kPanelButton)) answer_bit_timing_warning(state, rows, BitTimingAnswer::Force);
    ImGui::End();
}

}  // namespace

// The question is drawn after the main window has ended, so it is not nested in it.
HardwareWindowFrame show_hardware_inputs_window(float right, float top,
                                                std::vector<HardwareChannelConfig>& rows, const BusAliasMap& aliases,
                                                const DiscoveryView& discovery,
                                                const std::map<BusNumber, std::size_t>& replay_counts,
                                                BitTimingEditorState& bit_timing) {
    HardwareWindowFrame frame;
    const ImVec2 screen = ImGui::GetMainViewport()->Size;
    // The window is as wide as the screen less 16, at most 1180: 1180 on a 1920 wide screen, 784
    // on an 800 wide one. The content width is that less the padding, at least 1, and the window
    // width is computed back from it so that the two agree.
    const float content_width = std::max(1.0f, std::min(screen.x - 16.0f, 1180.0f) - 2 * ImGui::GetStyle().WindowPadding.x);
    const float window_width = content_width + 2 * ImGui::GetStyle().WindowPadding.x;
    // Aligns the right edges, then keeps 8 pixels free at the sides. With a width of 1180 on a
    // 1920 wide screen, right = 1900 gives x = 720, while right = 1000 would give -180 and becomes
    // 8. The inner max keeps the upper bound from falling below 8, since std::clamp requires
    // ordered bounds.
    const ImVec2 pos(std::clamp(right - window_width, 8.0f, std::max(8.0f, screen.x - 8.0f - window_width)),
                     std::clamp(top, 8.0f, std::max(8.0f, screen.y - 60.0f)));
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(ImVec2(window_width, 0));
    ImGui::SetNextWindowSizeConstraints(ImVec2(window_width, 0), ImVec2(window_width, std::max(60.0f, screen.y - pos.y - 8.0f)));
    ImGui::Begin(kHardwareInputsWindow, nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::TextUnformatted("Hardware Inputs");
    ImGui::SameLine(0, 8);
    dimmed_text("One row = one hardware CAN input mapped to one project Bus");
    dimmed_text("Linux: Vector, Peak, Kvaser, SocketCAN and USB-COM inputs can run together.");
    // Discovery status and "Refresh".
    if (discovery.in_progress) {
        spinner(13);
        ImGui::SameLine();
        dimmed_text("Checking drivers...");
    } else {
        dimmed_text("Hardware detection complete");
    }
    ImGui::SameLine();
    if (button("Refresh", {.tone = ButtonTone::Accent,
                           .enabled = !discovery.in_progress,
                           .hover = "Check serial ports and hardware drivers again"})) {
        frame.requests.recheck_devices = true;
    }
    ImGui::Dummy(ImVec2(0, 6));

    const bool more_than_one_row = rows.size() > 1;
    const float row_height = ImGui::GetFrameHeight() + 6.0f;
    // One line more than the rows, for the header, capped at 45% of the screen height but never
    // below 80. With a row height of 26 and a screen 1000 high, 3 rows take 112 and 16 rows reach
    // the cap of 450; a 17th makes the table scroll.
    const float table_height = std::min(row_height * float(rows.size() + 1) + 8.0f, std::max(80.0f, screen.y * 0.45f));
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(3.5f, 3.0f));
    if (ImGui::BeginTable("##hardware_input_table", 14,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit,
                          ImVec2(content_width, table_height))) {
        // Keeps the header line in view while the rows scroll.
        ImGui::TableSetupScrollFreeze(0, 1);
        const std::array<std::pair<const char*, const char*>, 13> headers = {{
            {"On", "Use this input"},
            {"Alias", "Bus alias shared with DBC settings"},
            {"Type", "Hardware driver"},
            {"Driver", "Vendor driver availability and installation status"},
            {"Device", "Physical adapter identity or serial port"},
            {"HW Ch", "Physical CAN controller or driver channel"},
            {"Bus", "Narvo project Bus representing the connected CAN network"},
            {"Protocol", "CAN protocol"},
            {"Nominal", "Arbitration bitrate"},
            {"Data", "CAN-FD data bitrate"},
            {"Adv", "Advanced bit timing"},
            {"Serial", "USB-COM serial link bitrate"},
            {"Timeout", "USB-COM read timeout"},
        }};
        for (const auto& [text, tip] : headers) column_header(text, tip);
        // The 14th column, with the Dup and X buttons, has no heading.
        column_header("", "");
        for (std::size_t i = 0; i < rows.size(); ++i) input_row(rows, i, discovery, replay_counts, bit_timing, more_than_one_row, frame);
        ImGui::EndTable();
    }
    // Stands outside the table's if because the style was pushed before it; the pop is due even
    // when BeginTable returns false.
    ImGui::PopStyleVar();
    ImGui::Dummy(ImVec2(0, 8));
    // Adds the row after the table is finished, so a reallocation cannot invalidate a row
    // reference in use. The count and the validation below already include the new row.
    if (button("+ Add input", kPanelButton)) rows.push_back(new_input_row(rows, aliases, discovery));
    ImGui::SameLine();
    const auto enabled = std::ranges::count_if(rows, [](const HardwareChannelConfig& r) { return r.enabled; });
    dimmed_text(fmt::format("{} configured, {} enabled", rows.size(), enabled).c_str());
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + content_width);
    ImGui::TextDisabled("%s", "Bus identifies the connected CAN network across logging, DBC mapping, graphs and TX. Alias is shared with DBC settings.");
    // Checked anew each frame after the edits above, so a message disappears as soon as its cause
    // is gone. The messages do not block anything here.
    const auto problems = validate_hardware_inputs(rows);
    if (!problems.empty()) {
        ImGui::Dummy(ImVec2(0, 5));
        for (const auto& problem : problems) ImGui::TextColored(to_imgui_vec4(palette::alert_error), "%s", problem.c_str());
    }
    ImGui::Separator();
    ImGui::TextDisabled("%s", "Projects remember a preferred device. If it is absent, one uniquely compatible device may substitute for the current session; ambiguous matches require selection.");
    ImGui::PopTextWrapPos();
    if (button("Close", kPanelButton)) frame.requests.close = true;
    ImGui::End();

    bit_timing_question(rows, bit_timing);
    return frame;
}

}  // namespace narvo
