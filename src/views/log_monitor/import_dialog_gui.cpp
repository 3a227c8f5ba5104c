/*
 * Draws the import dialog: one row per log file, then the Add and Load buttons. The list of paths
 * is read only; a removal, a pick, a folder to open or the paths to load are written into the
 * requests for the caller to carry out. Ticks are the exception, as they change directly in
 * `selected`.
 */
#include <algorithm>
#include <optional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "views/log_monitor/import_list.hpp"
#include "views/log_monitor/popups_gui.hpp"
#include "views/log_monitor/widgets_gui.hpp"
#include "widgets/button.hpp"
#include "widgets/font_face.hpp"

namespace narvo {
namespace {

constexpr float kBadgeWidth = 30.0f;
constexpr float kNameWidth = 316.0f;
constexpr float kIconButtonWidth = 26.0f;
constexpr float kRowHeight = 20.0f;

// The width of one entry: tick, badge, name and the two icon buttons, with the spacing between them.
float log_file_row_width() {
    // Five items in a row have four gaps between them. At a frame height of 19 and a spacing of 8
    // this gives 19 + 30 + 316 + 52 + 32 = 449.
    return ImGui::GetFrameHeight() + kBadgeWidth + kNameWidth + 2 * kIconButtonWidth + 4 * ImGui::GetStyle().ItemSpacing.x;
}

ButtonOptions import_icon_button(const char* hover) {
    return {.size = ButtonSize::Fixed, .width = kIconButtonWidth, .height = kRowHeight, .hover = hover};
}

// One entry: tick, order badge, name, remove and open-folder buttons.
void show_log_file_row(const LogPathList& log_paths, std::size_t position, LogPathSet& selected,
                       LogMonitorRequests& requests) {
    const std::filesystem::path& path = log_paths[position];
    // The labels "##tick", "##name" and the icons repeat in every row, so the position keeps their
    // ids apart.
    ImGui::PushID(static_cast<int>(position));
    bool ticked = selected.contains(path);
    if (ImGui::Checkbox("##tick", &ticked)) {
        if (ticked) selected.insert(path);
        else selected.erase(path);
    }
    ImGui::SameLine();
    const std::string badge = "#" + std::to_string(position + 1);
    // The badge is drawn as a button for its look; its click result is not used.
    button(badge.c_str(), given_panel_button(kBadgeWidth, kRowHeight));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Log file order");
    ImGui::SameLine();
    // The position is read first because the invisible button moves the cursor on. That button
    // reserves a fixed width and takes the hover, and the name is drawn over it, so the icon
    // buttons line up whatever the name's length.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##name", ImVec2(kNameWidth, kRowHeight));
    const std::string name = log_file_display_name(path);
    const float text_height = ImGui::GetTextLineHeight();
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + 2, at.y + (kRowHeight - text_height) / 2), ImGui::GetColorU32(ImGuiCol_Text),
                                        name.c_str());
    // The path goes through "%s" because a percent sign in it would otherwise be read as a format.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path.string().c_str());
    ImGui::SameLine();
    if (button("🗑", import_icon_button("Remove this log file from the loaded set"))) {
        // The shortened list is a copy placed in the requests, so the caller's loop goes on over
        // the unchanged list. The entry's tick is dropped from `selected` at once.
        requests.log_paths_replacement = remove_log_path(log_paths, selected, position);
    }
    ImGui::SameLine();
    if (button("📂", import_icon_button("Open containing folder")) && path.has_parent_path()) {
        requests.open_folder = path.parent_path();
    }
    ImGui::PopID();
}

void show_log_import_actions(const LogPathList& log_paths, const LogPathSet& selected, LogMonitorRequests& requests) {
    const std::filesystem::path start = log_picker_start_folder(log_paths);
    if (button("Add", {.hover = "Add one or more CAN log files"})) {
        requests.pick = LogPickRequest{LogPickKind::LogFiles, start};
    }
    ImGui::SameLine();
    if (button("Add .nrvlog", {.hover = "Add a chunked Narvo log folder"})) {
        requests.pick = LogPickRequest{LogPickKind::ChunkedLogFolder, start};
    }
    ImGui::SameLine();
    // Gathered after the rows are drawn, so a tick changed in this call already counts. With
    // nothing ticked, Load is disabled.
    const LogPathList ticked = ticked_log_paths(log_paths, selected);
    if (button("▶ Load", {.enabled = !ticked.empty(), .hover = "Load selected log files into the monitor"})) {
        requests.load_paths = ticked;
        ImGui::CloseCurrentPopup();
    }
}

}  // namespace

void show_log_import_dialog(const LogPathList& log_paths, LogPathSet& selected, LogMonitorRequests& requests) {
    // At least 420 wide, and as wide as an entry with room for the list's scroll bar.
    ImGui::Dummy(ImVec2(std::max(420.0f, log_file_row_width() + ImGui::GetStyle().ScrollbarSize), 0));
    log_heading("Import Log Files");
    if (log_paths.empty()) {
        dimmed_text("No log files selected.");
    } else {
        // The height follows the number of entries up to 120; beyond that the child window
        // scrolls.
        const float height = std::min(120.0f, static_cast<float>(log_paths.size()) * ImGui::GetFrameHeightWithSpacing() + 4);
        ImGui::BeginChild("##log_files", ImVec2(0, height), false);
        for (std::size_t i = 0; i < log_paths.size(); ++i) show_log_file_row(log_paths, i, selected, requests);
        ImGui::EndChild();
    }
    ImGui::Dummy(ImVec2(0, 3));
    ImGui::Separator();
    show_log_import_actions(log_paths, selected, requests);
}

}  // namespace narvo
