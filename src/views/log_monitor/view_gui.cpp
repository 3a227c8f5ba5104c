/*
 * Draws one Log Monitor tab per call with Dear ImGui and collects what the user asked for.
 * show_log_monitor prepares the rows, runs the toolbar and the message filter panel, then prepares
 * the rows again before it draws the table, an empty text or the summary status. Controls edit the
 * tab and the shared state in place, and the toolbar and panel return whether a filter changed.
 * Exports, clipboard text, file picks and repaints travel back to the caller in one
 * LogMonitorRequests.
 */
#include "views/log_monitor/view.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "views/columns.hpp"
#include "views/log_monitor/error_annotation.hpp"
#include "views/log_monitor/message_filters.hpp"
#include "views/log_monitor/model.hpp"
#include "views/log_monitor/popups_gui.hpp"
#include "views/log_monitor/table_gui.hpp"
#include "widgets/button.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/inside_work_area.hpp"

namespace narvo {
namespace {

// A toolbar button at least 22 x 22 points, filled light blue while highlighted.
bool log_toolbar_button(const char* label, bool highlighted, bool enabled, const char* hover) {
    return button(label, {.tone = highlighted ? ButtonTone::On : ButtonTone::Plain,
                          .size = ButtonSize::Toolbar,
                          .enabled = enabled,
                          .hover = hover});
}

// The XCP choice lives in the shared state, so it outlasts the popup. RadioButton reports a click
// and leaves setting the value to the caller.
void show_export_menu(LogMonitorTabs& shared, LogMonitorRequests& requests) {
    ImGui::Dummy(ImVec2(240, 0));
    ImGui::TextUnformatted("Export Log File");
    ImGui::Separator();
    if (ImGui::RadioButton("Normal", !shared.export_include_xcp)) shared.export_include_xcp = false;
    ImGui::SameLine();
    if (ImGui::RadioButton("Include XCP", shared.export_include_xcp)) shared.export_include_xcp = true;
    ImGui::Separator();
    static constexpr std::pair<const char*, const char*> kFormats[] = {
        {"[N] Export as Narvo Log (.nrvlog)", "nrvlog"},
        {"[B] Export as BLF (.blf)", "blf"},
        {"[S] Export as ASC (.asc)", "asc"},
        {"[T] Export as TRC (.trc)", "trc"},
    };
    for (const auto& [label, extension] : kFormats) {
        if (button(label, given_panel_button(-1, 0))) {
            // The request pairs the extension with the XCP choice at the moment of the click: the
            // BLF button under "Include XCP" gives {"blf", true}. The export itself is left to the
            // caller.
            requests.export_request = LogExportRequest{extension, shared.export_include_xcp};
            ImGui::CloseCurrentPopup();
        }
    }
}

void show_columns_popup(LogMonitorTabState& tab) {
    ImGui::TextUnformatted("Column Setting");
    ImGui::Separator();
    complete_log_column_order(tab.column_order);
    const std::size_t visible = visible_columns(tab.column_order, tab.hidden_columns).size();
    // A move is noted during the loop and applied after it, because reordering column_order inside
    // the loop could make it skip or repeat a row.
    ColumnMoveRequest move;
    for (std::size_t i = 0; i < tab.column_order.size(); ++i) {
        const LogColumn column = tab.column_order[i];
        ImGui::PushID(static_cast<int>(i));
        bool shown = !tab.hidden_columns.contains(column);
        // The last visible column cannot be unticked, or the table would have none. With five of
        // six columns hidden, the sixth has a disabled box while the other five can still be
        // ticked.
        const bool last_visible = shown && visible == 1;
        if (last_visible) ImGui::BeginDisabled();
        // Checkbox flips shown before the inner test, which therefore reads the new value.
        // EndDisabled below tests last_visible, which a click leaves unchanged, to stay paired
        // with BeginDisabled.
        if (ImGui::Checkbox(log_column_label(column, false, DeltaTMode::Avg).c_str(), &shown)) {
            if (shown) tab.hidden_columns.erase(column);
            else tab.hidden_columns.insert(column);
        }
        if (last_visible) ImGui::EndDisabled();
        show_column_move_buttons(i, tab.column_order.size(), move);
        ImGui::PopID();
    }
    apply_column_move(tab.column_order, move);
}

// The toolbar row, toolbar_height high with its buttons centred; returns whether a filter changed.
bool show_log_toolbar(LogMonitorTabState& tab, const LogMonitorInputs& inputs, const LogFrameSource& source,
                  const LogMonitorRows& rows, LogMonitorRequests& requests) {
    LogMonitorTabs& shared = *inputs.shared;
    bool filter_changed = false;
    // The row is at least as high as a button, so the centring offset cannot go negative: with a
    // height of 40 and buttons of 22 the offset is 9.
    const float height = std::max(inputs.metrics.toolbar_height, kToolbarButtonSize);
    const ImVec2 start = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(start.x + 6, start.y + (height - kToolbarButtonSize) / 2));
    LogMessageFilterState& messages = tab.message_filters;
    if (log_toolbar_button(messages.panel_open ? "⏪" : "⏩", false, true, message_filter_toggle_label(messages).c_str())) {
        messages.panel_open = !messages.panel_open;
    }
    ImGui::SameLine();
    // Counts the applied filter, not the draft in the popup. The value is taken once, so a filter
    // applied in the popup below shows in the highlight from the next frame.
    const std::uint32_t criteria = tab.applied_filter.active_criteria_count();
    const std::string filter_hover = criteria > 0 ? fmt::format("Filter Logs ({} active)", criteria) : "Filter Logs";
    const bool filter_open = ImGui::IsPopupOpen("log_filter_popup");
    const char* measuring_hover = "Logs cannot be filtered during measurement.";
    toggle_popup_below("log_filter_popup", log_toolbar_button("▽", filter_open || criteria > 0, !inputs.measuring,
                                                          inputs.measuring ? measuring_hover : filter_hover.c_str()));
    if (ImGui::BeginPopup("log_filter_popup")) {
        filter_changed |= show_log_filter_popup(tab, shared.filter_presets, source, inputs.error_frames,
                                                tab.passing.positions.size(), inputs.buses.aliases())
                              .refilter;
        ImGui::EndPopup();
    }
    if (criteria > 0) {
        ImGui::SameLine();
        if (log_toolbar_button("Clear Filter", false, !inputs.measuring, nullptr)) {
            // The draft goes too, otherwise the popup would still offer the cleared criteria.
            tab.applied_filter = LogFilter{};
            tab.draft_filter = LogFilter{};
            filter_changed = true;
        }
    }
    ImGui::SameLine();
    ImGui::TextDisabled("|");
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("ΔT");
    static constexpr std::pair<DeltaTMode, const char*> kModes[] = {
        {DeltaTMode::Avg, "Avg"}, {DeltaTMode::Min, "Min"}, {DeltaTMode::Max, "Max"}};
    // Indexed by the enum's numeric value, so the texts must keep the order of DeltaTMode. The
    // shortest period is the fastest, hence Min comes with "fastest".
    static constexpr const char* kModeHover[] = {"Show the average period for each message.",
                                                 "Show the fastest period for each message.",
                                                 "Show the slowest period for each message."};
    for (const auto& [mode, label] : kModes) {
        ImGui::SameLine();
        if (log_toolbar_button(label, tab.summary_mode && tab.delta_mode == mode, true,
                           kModeHover[static_cast<int>(mode)])) {
            click_delta_mode(tab, mode);
        }
    }
    ImGui::SameLine();
    ImGui::TextDisabled("|");
    ImGui::SameLine();
    if (log_toolbar_button("📋", false, !inputs.measuring, "Copy visible log rows to clipboard")) {
        requests.clipboard =
            copy_visible_log_rows(tab, rows.visible_columns, source, shared.summary.rows, inputs.buses.aliases());
    }
    // Stays null during a measurement, because the hover texts of export and import test that
    // first and name the measurement as the reason.
    const char* busy_reason = inputs.measuring ? nullptr : (inputs.file_operation_busy ? "Another file operation is already in progress." : nullptr);
    ImGui::SameLine();
    const bool export_enabled = !inputs.measuring && !inputs.file_operation_busy;
    const char* export_hover = inputs.measuring ? "Logs cannot be exported during measurement."
                                                : (busy_reason ? busy_reason : "Export Log as Narvo, BLF, ASC, TRC");
    toggle_popup_below("log_export_menu", log_toolbar_button("⬆", ImGui::IsPopupOpen("log_export_menu"), export_enabled, export_hover));
    keep_popup_inside_work_area("log_export_menu");
    if (ImGui::BeginPopup("log_export_menu")) {
        show_export_menu(shared, requests);
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    const char* import_hover = inputs.measuring ? "Logs cannot be imported during measurement."
                                                : (busy_reason ? busy_reason : "Import Log as Narvo, BLF, ASC, TRC");
    const bool import_clicked = log_toolbar_button("⬇ Open log…", ImGui::IsPopupOpen("log_import_dialog"), export_enabled, import_hover);
    // After the file dialog of "Add" the list comes back, so "Load" is one click away.
    const bool reopen = tab.reopen_import_dialog && export_enabled && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    // The flag is spent once used, and dropped while importing is not allowed so that the list
    // does not spring open when a measurement ends. If merely another popup is open it is kept,
    // and the list returns after that popup closes.
    if (reopen || !export_enabled) tab.reopen_import_dialog = false;
    toggle_popup_below("log_import_dialog", import_clicked || reopen);
    keep_popup_inside_work_area("log_import_dialog");
    if (ImGui::BeginPopup("log_import_dialog")) {
        // Either pointer in inputs may be null. The dialog then gets an empty list, or a static
        // set that lasts between frames but does not reach the caller.
        static const LogPathList kNoPaths;
        static LogPathSet no_ticks;
        show_log_import_dialog(inputs.log_paths ? *inputs.log_paths : kNoPaths,
                               inputs.selected_log_paths ? *inputs.selected_log_paths : no_ticks, requests);
        if (requests.pick) tab.reopen_import_dialog = true;
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    toggle_popup_below("log_settings_popup",
                       log_toolbar_button("⚙", ImGui::IsPopupOpen("log_settings_popup"), true, "Log Monitor settings"));
    keep_popup_inside_work_area("log_settings_popup");
    if (ImGui::BeginPopup("log_settings_popup")) {
        static LogStorageSettings detached;
        show_log_monitor_settings(0.0f, tab.scroll_lines, inputs.measuring,
                                  inputs.storage_settings ? *inputs.storage_settings : detached, requests);
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    toggle_popup_below("log_columns_popup", log_toolbar_button("☰", ImGui::IsPopupOpen("log_columns_popup"), true, "Columns"));
    keep_popup_inside_work_area("log_columns_popup");
    if (ImGui::BeginPopup("log_columns_popup")) {
        show_columns_popup(tab);
        ImGui::EndPopup();
    }
    // Puts the cursor at the row's lower left corner wherever the buttons left it, so the content
    // below starts exactly height further down.
    ImGui::SetCursorPos(ImVec2(start.x, start.y + height));
    return filter_changed;
}

// The pass/stop side panel: the user drags its right edge within the width
// limits; while it opens or closes only an empty strip of the animated width
// shows. Returns whether a list changed.
bool show_message_filter_panel(LogMonitorTabState& tab, const LogMonitorInputs& inputs, LogMonitorRequests& requests) {
    // Both widths live in the window's ImGui storage. Their keys are hashed under the instance id
    // pushed by show_log_monitor, so tabs keep separate widths.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID width_key = ImGui::GetID("log_message_filter_panel_width");
    const ImGuiID shown_key = ImGui::GetID("log_message_filter_panel_shown");
    const bool open = tab.message_filters.panel_open;
    const float width = clamp_message_panel_width(storage->GetFloat(width_key, kMessagePanelDefaultWidth));
    // With nothing stored yet, an open panel starts at full width and a closed one at 0, so the
    // first frame has no animation.
    const float shown =
        animate_message_panel(storage->GetFloat(shown_key, open ? width : 0.0f), open, width, ImGui::GetIO().DeltaTime);
    storage->SetFloat(shown_key, shown);
    if (shown <= 0.0f) return false;
    // While in motion, say at 120 of 300, a blank item holds the strip and a repaint is asked for,
    // since without input no further frame might come to finish the movement.
    if (!open || shown < width) {
        ImGui::Dummy(ImVec2(shown, 1.0f));
        ImGui::SameLine();
        requests.repaint = true;
        return false;
    }
    ImGui::BeginChild("log_message_filter_panel", ImVec2(width, 0), true);
    const bool changed = show_message_filter_side_panel(tab.message_filters, inputs.buses.databases(), inputs.known_buses,
                                                        inputs.buses.aliases())
                             .refilter;
    ImGui::EndChild();
    ImGui::SameLine(0.0f, 0.0f);
    constexpr float kGripWidth = 6.0f;
    // The grip is at least 1 high because InvisibleButton asserts on a zero size.
    ImGui::InvisibleButton("log_message_filter_panel_resize",
                           ImVec2(kGripWidth, std::max(ImGui::GetContentRegionAvail().y, 1.0f)));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    // An item stays active while the mouse button is held, so a quick drag continues with the
    // pointer off the grip. The new width is stored for the next frame: 300 plus a movement of 12
    // gives 312, if within the limits.
    if (ImGui::IsItemActive()) {
        storage->SetFloat(width_key, clamp_message_panel_width(width + ImGui::GetIO().MouseDelta.x));
    }
    ImGui::SameLine(0.0f, 0.0f);
    return changed;
}

// A small turning arc, the default size of a text line.
void draw_spinner() {
    const float size = ImGui::GetTextLineHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size, size));
    const ImVec2 centre(at.x + size / 2, at.y + size / 2);
    // The angle grows by 6 radians a second, a little under one turn. The arc spans 4.5 radians,
    // which leaves a gap that shows the rotation.
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PathArcTo(centre, size / 2 - 2, start, start + 4.5f, 24);
    draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), false, 2.0f);
}

// The status of a summary that has no row yet: its worker at work, or its failure with a retry.
void show_summary_status(MessageSummaryState& summary) {
    ImGui::Dummy(ImVec2(0, 100));
    if (!summary.error) {
        draw_spinner();
        ImGui::SameLine(0, 10);
        ImGui::TextUnformatted("Calculating summary...");
        return;
    }
    // Passing the error through "%s" keeps percent signs in it from being read as format codes.
    ImGui::TextColored(to_imgui_vec4(palette::failure_text), "%s", summary.error->c_str());
    if (button("Retry summary calculation", kPanelButton)) summary.retry();
}

}  // namespace

// Draws the tab identified by inputs.instance. inputs.shared and inputs.source must not be null,
// as both are dereferenced at once.
LogMonitorRequests show_log_monitor(LogMonitorTabState& tab, LogMonitorLink& link, const LogMonitorInputs& inputs) {
    LogMonitorRequests requests;
    LogMonitorTabs& shared = *inputs.shared;
    // Error frames are tested, shown and copied with the nearby frame inferred for them.
    const ResolvedFrameSource source(*inputs.source, inputs.error_frames);
    ImGui::PushID(static_cast<int>(inputs.instance));
    LogMonitorRows rows = prepare_log_monitor_rows(tab, source, shared.summary, inputs.instance, inputs.measuring);

    bool filter_changed = show_log_toolbar(tab, inputs, source, rows, requests);
    // The |= runs the panel even when the toolbar has reported a change; with || the panel would
    // vanish for that frame.
    filter_changed |= show_message_filter_panel(tab, inputs, requests);
    if (filter_changed) {
        // Set before the second preparation of the rows, so that it can act on the new filter in
        // this same frame.
        tab.passing.refilter = true;
        // A whole log's rows give way once a filter applies, not before.
        if (!shared.summary.whole_log) shared.summary.reset();
    }
    // The toolbar may have changed the mode or the filter: the rows follow at once.
    rows = prepare_log_monitor_rows(tab, source, shared.summary, inputs.instance, inputs.measuring);

    const std::string empty = log_monitor_empty_text(source.size(), inputs.loading_log, inputs.measuring);
    // A summary still being made, or whose worker failed, shows its status in place of the table.
    const std::size_t to_summarise = rows.filtering ? tab.passing.positions.size() : source.size();
    // If a filter passes none of 5000 frames in summary mode, to_summarise is 0 and the table is
    // drawn, since a spinner would wait for rows that cannot come.
    if (!empty.empty()) {
        ImGui::TextUnformatted(empty.c_str());
    } else if (tab.summary_mode && shared.summary.rows.empty() && to_summarise > 0) {
        show_summary_status(shared.summary);
        requests.repaint = shared.summary.job.has_value();
    } else {
        show_log_table(LogTableContext{tab, link, inputs, source, rows});
    }
    ImGui::PopID();
    return requests;
}

}  // namespace narvo
