/*
 * Draws the side panel that edits a tab's pass and stop lists in place, within one ImGui pass. The
 * panel function draws the two lists one above the other through show_message_filter_list, which
 * draws the picker as well while its popup is open. New entries come from the picker or from a
 * drop, and both go through add_message_filter_entry, so neither can list a (bus, id) twice. The
 * helpers report a change as a bool, and the panel merges these into the refilter flag it returns.
 */
#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "views/log_monitor/message_filters.hpp"
#include "views/log_monitor/popups_gui.hpp"
#include "views/message_drag.hpp"
#include "widgets/button.hpp"
#include "widgets/text_field.hpp"

namespace narvo {
namespace {

// The picker popup of one list; true when it appended an entry.
bool show_message_picker(std::vector<LogMessageFilterEntry>& list, std::string& search, bool focus,
                         const DbcDatabaseMap& databases, const std::set<BusNumber>& known_buses,
                         const BusAliasMap& aliases) {
    ImGui::Dummy(ImVec2(330, 0));
    // Moves the focus to the next widget, the search field. The flag is true only in the pass that
    // opened the popup, since asking on every draw would keep pulling the keyboard back.
    if (focus) ImGui::SetKeyboardFocusHere();
    text_field("##picker_search", "Message name, ID or Bus", search, 310);
    ImGui::Separator();
    const std::vector<MessagePickerCandidate> candidates = message_picker_candidates(search, databases, known_buses);
    if (candidates.empty()) {
        ImGui::TextUnformatted("No matching messages");
        return false;
    }
    bool added = false;
    // Fits the child to its rows up to 240 points, beyond which it scrolls: with rows of 24
    // points, 5 candidates give 124 and 10 give 244, cut to 240.
    const float height = std::min(240.0f, static_cast<float>(candidates.size()) * ImGui::GetFrameHeightWithSpacing() + 4);
    ImGui::BeginChild("##picker_candidates", ImVec2(0, height), false);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const MessagePickerCandidate& candidate = candidates[i];
        ImGui::PushID(static_cast<int>(i));
        const std::string label = message_filter_entry_label(candidate.bus, candidate.id, candidate.name, aliases);
        const bool listed = message_filter_listed(list, candidate.bus, candidate.id);
        // One entry at most is added per pass. The loop runs on after that instead of returning,
        // because PopID and EndChild must still run to balance ImGui's stacks.
        if (button(label.c_str(), {.enabled = !listed}) && !added &&
            add_message_filter_entry(list, candidate.bus, candidate.id, candidate.name)) {
            added = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    return added;
}

// One list with its header, rows and drop zone; true when the list changed.
bool show_message_filter_list(const char* title, const char* picker_id, std::vector<LogMessageFilterEntry>& list,
                               std::string& search, const DbcDatabaseMap& databases,
                               const std::set<BusNumber>& known_buses, const BusAliasMap& aliases) {
    bool changed = false;
    // Both lists use the same widget ids, such as "+" and "##rows", so each needs its own id
    // scope. The popup calls below must stay inside it too, or picker_id would name a different
    // popup.
    ImGui::PushID(picker_id);
    ImGui::BeginGroup();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(title);
    ImGui::SameLine();
    const bool open = ImGui::IsPopupOpen(picker_id);
    bool focus = false;
    const std::string hover = fmt::format("Search and add a {} message", title);
    if (button("+", {.tone = open ? ButtonTone::On : ButtonTone::Plain, .hover = hover.c_str()})) {
        if (open) {
            ImGui::CloseCurrentPopup();
        } else {
            ImGui::OpenPopup(picker_id);
            focus = true;
        }
    }
    if (ImGui::BeginPopup(picker_id)) {
        changed |= show_message_picker(list, search, focus, databases, known_buses, aliases);
        ImGui::EndPopup();
    }
    if (list.empty()) {
        ImGui::TextUnformatted("Drag msg from Signal Tree");
    } else {
        // Erasing waits until the loop is over: doing it inside would invalidate the entry
        // reference and shift the rows still to be drawn.
        std::optional<std::size_t> remove;
        const float height = std::min(145.0f, static_cast<float>(list.size()) * ImGui::GetFrameHeightWithSpacing() + 4);
        ImGui::BeginChild("##rows", ImVec2(0, height), false);
        for (std::size_t i = 0; i < list.size(); ++i) {
            LogMessageFilterEntry& entry = list[i];
            ImGui::PushID(static_cast<int>(i));
            // The checkbox writes straight into the list entry. With |= it is drawn even after an
            // earlier change, where a short-circuiting || would skip it.
            changed |= ImGui::Checkbox("##enabled", &entry.enabled);
            ImGui::SameLine();
            ImGui::TextUnformatted(message_filter_entry_label(entry.bus, entry.id, entry.name, aliases).c_str());
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Bus %u / 0x%X %s", entry.bus, entry.id, entry.name.c_str());
            // Puts the button 22 points from the right edge. In a very narrow region the offset
            // becomes 0, which SameLine takes as directly after the label.
            ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - 22, 0.0f));
            if (button("x", kSmallPanelButton)) remove = i;
            ImGui::PopID();
        }
        ImGui::EndChild();
        if (remove) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(*remove));
            changed = true;
        }
    }
    // Closing the group turns header and rows into one item, and a drop target belongs to the last
    // item, so a message can be dropped anywhere on the block.
    ImGui::EndGroup();
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kSignalTreeMessageDragType)) {
            // The payload is raw bytes, so its size must match the struct before the cast.
            if (payload->DataSize == static_cast<int>(sizeof(SignalTreeMessageDrag))) {
                const auto* drag = static_cast<const SignalTreeMessageDrag*>(payload->Data);
                changed |= add_message_filter_entry(list, drag->bus, drag->id, drag->name_text());
            }
        }
        ImGui::EndDragDropTarget();
    }
    ImGui::PopID();
    return changed;
}

}  // namespace

FilterChange show_message_filter_side_panel(LogMessageFilterState& state, const DbcDatabaseMap& databases,
                                            const std::set<BusNumber>& known_buses, const BusAliasMap& aliases) {
    FilterChange change;
    ImGui::TextUnformatted("Message Filters");
    change.refilter |= show_message_filter_list("Pass Filter", "pass", state.pass_messages, state.pass_input, databases,
                                                 known_buses, aliases);
    ImGui::Dummy(ImVec2(0, 6));
    change.refilter |= show_message_filter_list("Stop Filter", "stop", state.stop_messages, state.stop_input, databases,
                                                 known_buses, aliases);
    return change;
}

}  // namespace narvo
