/*
 * Draws the filter popup anew on each call and edits the tab's draft filter in place. The draft
 * reaches the applied filter by loading a preset or by Apply, and both set `refilter` in the
 * returned change so that the caller knows to filter again. Fields are drawn before the buttons,
 * so Apply and the result line already see edits made in the same call.
 */
#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <imgui.h>

#include "base/digit_groups.hpp"
#include "views/log_monitor/filter_editor.hpp"
#include "views/log_monitor/filter_presets.hpp"
#include "views/log_monitor/passing_frames.hpp"
#include "views/log_monitor/popups_gui.hpp"
#include "widgets/button.hpp"
#include "widgets/text_field.hpp"

namespace narvo {
namespace {

void section_separator() {
    ImGui::Dummy(ImVec2(0, 3));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 3));
}

// The presets section: save the draft under a name, load or delete a preset.
FilterChange show_presets(LogMonitorTabState& tab, std::vector<LogFilterPreset>& presets) {
    FilterChange change;
    ImGui::TextUnformatted("Presets");
    text_field("##preset_name", "Preset name", tab.preset_name, 170);
    ImGui::SameLine();
    if (button("Save", {.enabled = can_save_filter_preset(tab.preset_name, tab.draft_filter),
                        .hover = "Save current draft filter as a preset"})) {
        save_draft_as_preset(presets, tab.preset_name, tab.draft_filter);
    }
    if (presets.empty()) {
        ImGui::TextUnformatted("No saved presets");
        return change;
    }
    // Clicks are only noted inside the loop and carried out after it, since erasing a preset there
    // would shift the positions of the rows still to be drawn.
    std::optional<std::size_t> load;
    std::optional<std::size_t> remove;
    // The list grows with its rows up to 92. If a row took 23, two rows would give 50, and four
    // would give 96, cut to 92 with the rest reached by scrolling.
    const float height = std::min(92.0f, static_cast<float>(presets.size()) * ImGui::GetFrameHeightWithSpacing() + 4);
    ImGui::BeginChild("##log_filter_presets", ImVec2(0, height), false);
    for (std::size_t i = 0; i < presets.size(); ++i) {
        // Every row has an "x" button, so the row's position is pushed to keep the ImGui ids
        // apart.
        ImGui::PushID(static_cast<int>(i));
        if (button(presets[i].name.c_str(), {.hover = "Load this preset"})) load = i;
        ImGui::SameLine();
        if (button("x", {.hover = "Delete preset"})) remove = i;
        ImGui::PopID();
    }
    ImGui::EndChild();
    if (load) {
        // Loading writes the draft and the applied filter together, so the preset takes effect
        // without Apply and no change is left pending.
        tab.draft_filter = presets[*load].filter;
        tab.applied_filter = tab.draft_filter;
        change.refilter = true;
    }
    if (remove && *remove < presets.size()) presets.erase(presets.begin() + static_cast<std::ptrdiff_t>(*remove));
    return change;
}

}  // namespace

// `frames` is the view's own list and `error_frames` may be null. `passing_count` is shown only
// while a filter is active.
FilterChange show_log_filter_popup(LogMonitorTabState& tab, std::vector<LogFilterPreset>& presets,
                                   const LogFrameSource& frames, const LogFrameSource* error_frames,
                                   std::size_t passing_count, const BusAliasMap& aliases) {
    ImGui::Dummy(ImVec2(360, 0));
    FilterChange change = show_presets(tab, presets);
    LogFilter& draft = tab.draft_filter;
    // The list keeps every bus of the frames while the popup is open, so its
    // size and the place of Apply do not change under the pointer; a bus the
    // draft cannot choose (no error frames when only those are admitted) is
    // shown disabled.
    const auto choices_of = [&](const LogFrameSource& source) -> const std::vector<BusNumber>& {
        // Each source has its own cache. A shared one would collect again at each switch between
        // the two lists, and would change the contents behind `listed` when `available` is
        // fetched.
        return &source == &frames ? tab.bus_choices.of(frames) : tab.error_bus_choices.of(source);
    };
    const LogFrameSource& bus_source = filter_bus_source(draft, frames, error_frames);
    const std::vector<BusNumber>& listed = tab.bus_choices.of(frames);
    const std::vector<BusNumber>& available = choices_of(bus_source);

    section_separator();
    ImGui::TextUnformatted("Time");
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Start");
    ImGui::SameLine();
    text_field("##filter_start", "s", draft.start_time_s, 120);
    ImGui::SameLine();
    ImGui::TextUnformatted("End");
    ImGui::SameLine();
    text_field("##filter_end", "s", draft.end_time_s, 120);

    section_separator();
    ImGui::TextUnformatted("Bus");
    if (listed.empty()) {
        ImGui::TextUnformatted("No channels");
    } else {
        for (const BusNumber bus : listed) {
            const bool choosable = std::ranges::binary_search(available, bus);
            // An empty selection makes channel_checked true for every bus, so the choosable test
            // is needed to show a disabled bus unticked.
            bool checked = choosable && channel_checked(draft, bus);
            ImGui::PushID(static_cast<int>(bus));
            ImGui::BeginDisabled(!choosable);
            // The toggle gets `available`, not `listed`, so spelling out an empty selection takes
            // in only buses that can be chosen now.
            if (ImGui::Checkbox(filter_bus_label(bus, aliases).c_str(), &checked)) toggle_channel(draft, available, bus, checked);
            ImGui::EndDisabled();
            ImGui::PopID();
        }
    }

    section_separator();
    ImGui::TextUnformatted("Id(h)");
    text_field("##filter_id", "100, 200-2FF", draft.id_query, 320);
    section_separator();
    ImGui::TextUnformatted("Data Contains");
    text_field("##filter_data", "AA ?? 10", draft.data_query, 320);
    section_separator();
    ImGui::TextUnformatted("Frame");
    ImGui::Checkbox("Normal", &draft.include_normal);
    ImGui::SameLine();
    ImGui::Checkbox("Error", &draft.include_error);

    section_separator();
    bool apply = false;
    if (button("Apply")) apply = true;
    ImGui::SameLine();
    // Reset touches the draft alone: both frame kinds on, all else empty. The applied filter stays
    // in force until Apply.
    if (button("Reset")) draft = LogFilter{};
    // Texts are compared byte for byte, so even an added space in a field counts as pending.
    if (!tab.applied_filter.eq(draft)) {
        ImGui::SameLine();
        ImGui::TextUnformatted("Pending changes");
    }
    if (apply) {
        // The bus source is chosen again here because the Normal and Error boxes may have changed
        // the draft since the top of the function. The popup closes only when the applied filter
        // really changed; Apply on an equal draft leaves it open.
        if (apply_draft_filter(draft, tab.applied_filter, choices_of(filter_bus_source(draft, frames, error_frames)))) {
            change.refilter = true;
            ImGui::CloseCurrentPopup();
        }
    }
    // The result's line keeps its room while changes are pending.
    section_separator();
    if (tab.applied_filter.eq(draft)) {
        // With no filter active the count is simply the size of the view's list. The total after
        // the slash comes from the bus source, so a draft admitting only error frames is measured
        // against the error-frame list when there is one.
        const std::size_t shown = log_filtering_active(tab.applied_filter, tab.message_filters) ? passing_count : frames.size();
        ImGui::TextUnformatted(fmt::format("Applied result: {} / {} frames", format_thousands(shown),
                                           format_thousands(bus_source.size()))
                                   .c_str());
    } else {
        // An empty item one text line high keeps the popup's height the same as with the result
        // shown.
        ImGui::Dummy(ImVec2(0, ImGui::GetTextLineHeight()));
    }
    return change;
}

}  // namespace narvo
