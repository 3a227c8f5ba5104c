/*
 * Draws the body of a settings popup in ImGui's immediate mode: every call lays out the widgets
 * again, and edits go straight into the caller's scroll line count and storage settings. Number
 * rows sit in two label/value tables, followed by the directory field, its picker button and the
 * recovery checkbox. While measuring, the storage half is drawn disabled, but the scroll line
 * count stays editable. The picker button opens nothing itself and only leaves a request in
 * requests.pick.
 */
#include <algorithm>

#include <imgui.h>

#include "session/paths.hpp"
#include "views/log_monitor/columns.hpp"
#include "views/log_monitor/popups_gui.hpp"
#include "views/log_monitor/settings_popup.hpp"
#include "views/log_monitor/widgets_gui.hpp"
#include "widgets/button.hpp"
#include "widgets/text_field.hpp"
#include "widgets/unsigned_drag.hpp"
#include "widgets/font_face.hpp"

namespace narvo {
namespace {

// A drag value 86 x 20 kept within its range, then its unit.
template <typename T>
void drag_row(const char* label, T& value, StorageValueRange range, float speed, const char* unit) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::TableNextColumn();
    // The drags built here share the id "##value", so the pushed label is what tells ImGui one row
    // from another. Two rows with the same label in one table would collide.
    ImGui::PushID(label);
    ImGui::SetNextItemWidth(86);
    drag_unsigned("##value", value, range.min, range.max, speed, "%lld");
    // A null unit leaves the value bare, as the frame limit row does.
    if (unit) {
        ImGui::SameLine();
        ImGui::TextUnformatted(unit);
    }
    ImGui::PopID();
}

void section_row(const char* name) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::Text("ㆍ %s", name);
}

// Returns whether the table is open. The caller must call EndTable after true and must not after
// false, while the padding push is popped here in both cases to keep the style stack balanced.
bool begin_grid(const char* id) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(7, 3.5f));
    const bool open = ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit);
    if (open) {
        ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 124);
        ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    }
    ImGui::PopStyleVar();
    return open;
}

}  // namespace

void show_log_monitor_settings(float width, std::uint16_t& scroll_lines, bool measuring, LogStorageSettings& settings,
                               LogMonitorRequests& requests) {
    // An empty item of no height sets the least content width: a width of 300 gives 390, and 500
    // stays 500.
    ImGui::Dummy(ImVec2(std::max(width, 390.0f), 0));
    log_heading("Log Monitor");
    if (begin_grid("##log_settings_view")) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("ㆍ Scroll Lines");
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(86);
        drag_unsigned("##scroll_lines", scroll_lines, kScrollLinesRange.min, kScrollLinesRange.max, 0.25f, "%lld");
        ImGui::SameLine();
        ImGui::TextUnformatted("lines (1~200)");
        ImGui::EndTable();
    }
    // Done outside the grid branch, so a count that arrives out of range is corrected even when
    // the table is not drawn.
    scroll_lines = clamp_scroll_lines(scroll_lines);

    ImGui::Dummy(ImVec2(0, 3));
    ImGui::Separator();
    log_heading("Log Storage");
    if (measuring) dimmed_text("Settings are locked while measurement is running.");
    ImGui::Separator();
    // BeginDisabled and EndDisabled must pair up. Both test the same by-value flag, so they agree
    // within a call even if the measurement state changes elsewhere.
    if (measuring) ImGui::BeginDisabled();
    if (begin_grid("##log_settings_storage")) {
        section_row("Export");
        drag_row("Large-log suggestion", settings.large_log_threshold_minutes, kLargeLogMinutesRange, 0.25f, "min");
        section_row("File Splitting");
        drag_row("Chunk duration", settings.chunk_minutes, kChunkMinutesRange, 0.25f, "min");
        drag_row("Chunk size limit", settings.chunk_size_mb, kChunkSizeMbRange, 0.25f, "MB");
        section_row("Memory Usage");
        drag_row("RAM retention", settings.ram_retention_minutes, kRetentionMinutesRange, 0.25f, "min");
        // Frame limits are large numbers, hence a drag speed 40,000 times the 0.25 of the other
        // rows.
        drag_row("RAM frame limit", settings.ram_frame_limit, kRamFrameLimitRange, 10'000.0f, nullptr);
        ImGui::EndTable();
    }
    log_heading("ㆍ Log Directory");
    // The hint is the folder a blank field means, as the log sessions resolve it.
    text_field("##log_directory", log_sessions_root("").string().c_str(), settings.temp_directory, 285);
    ImGui::SameLine();
    if (button(". . .")) requests.pick = LogPickRequest{LogPickKind::LogDirectory, {}};
    ImGui::Checkbox("Recover interrupted logging session on next launch", &settings.auto_recover);
    dimmed_text("A previous unexported temporary session is deleted when new logging starts.");
    if (measuring) ImGui::EndDisabled();
    ImGui::Dummy(ImVec2(0, 3));
    ImGui::Separator();
    dimmed_text("Live logging always uses temporary binary chunks. Export format is selected after logging stops.");
}

}  // namespace narvo
