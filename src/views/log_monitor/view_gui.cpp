#include "views/log_monitor/view.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "views/columns.hpp"
#include "views/log_monitor/error_annotation.hpp"
#include "views/log_monitor/message_filters.hpp"
#include "views/log_monitor/model.hpp"
#include "views/log_monitor/popups_gui.hpp"
#include "views/log_monitor/row_window.hpp"
#include "views/log_monitor/signal_detail.hpp"
#include "views/log_monitor/sorting.hpp"
#include "widgets/button.hpp"
#include "widgets/elided_text.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/inside_work_area.hpp"

namespace narvo {
namespace {

constexpr float kScrollbarWidth = 12.0f;
constexpr float kHoverOpenSeconds = 1.0f;

ImVec4 cell_color(CellColor color) {
    switch (color) {
        case CellColor::Red: return to_imgui_vec4(palette::error_text);
        case CellColor::TxBlue: return to_imgui_vec4(palette::transmitted_text);
        case CellColor::XcpGreen: return to_imgui_vec4(palette::xcp_text);
        case CellColor::Default:
        case CellColor::ThemeText: break;
    }
    return ImGui::GetStyleColorVec4(ImGuiCol_Text);
}

// A toolbar button at least 22 x 22 points, filled light blue while highlighted.
bool toolbar_button(const char* label, bool highlighted, bool enabled, const char* hover) {
    return button(label, {.tone = highlighted ? ButtonTone::On : ButtonTone::Plain,
                          .size = ButtonSize::Toolbar,
                          .enabled = enabled,
                          .hover = hover});
}

void draw_cell(const LogCell& cell) {
    if (cell.color == CellColor::Default) {
        ImGui::TextUnformatted(cell.text.c_str());
    } else {
        ImGui::PushStyleColor(ImGuiCol_Text, cell_color(cell.color));
        ImGui::TextUnformatted(cell.text.c_str());
        ImGui::PopStyleColor();
    }
}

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
        if (ImGui::Button(label, ImVec2(-1, 0))) {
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
    ColumnMoveRequest move;
    for (std::size_t i = 0; i < tab.column_order.size(); ++i) {
        const LogColumn column = tab.column_order[i];
        ImGui::PushID(static_cast<int>(i));
        bool shown = !tab.hidden_columns.contains(column);
        const bool last_visible = shown && visible == 1;
        if (last_visible) ImGui::BeginDisabled();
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

// Opens the popup below the last button, or closes it when it is open.
void toggle_popup_below(const char* id, bool clicked) {
    if (!clicked) return;
    if (ImGui::IsPopupOpen(id)) return;  // the click outside it has closed it already
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y));
    ImGui::OpenPopup(id);
}

// The toolbar row, toolbar_height high with its buttons centred; returns whether a filter changed.
bool show_toolbar(LogMonitorTabState& tab, const LogMonitorInputs& inputs, const LogFrameSource& source,
                  const LogMonitorRows& rows, LogMonitorRequests& requests) {
    LogMonitorTabs& shared = *inputs.shared;
    bool filter_changed = false;
    const float height = std::max(inputs.metrics.toolbar_height, kToolbarButtonSize);
    const ImVec2 start = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(start.x + 6, start.y + (height - kToolbarButtonSize) / 2));
    LogMessageFilterState& messages = tab.message_filters;
    if (toolbar_button(messages.panel_open ? "⏪" : "⏩", false, true, message_filter_toggle_label(messages).c_str())) {
        messages.panel_open = !messages.panel_open;
    }
    ImGui::SameLine();
    const std::uint32_t criteria = tab.applied_filter.active_criteria_count();
    const std::string filter_hover = criteria > 0 ? fmt::format("Filter Logs ({} active)", criteria) : "Filter Logs";
    const bool filter_open = ImGui::IsPopupOpen("log_filter_popup");
    const char* measuring_hover = "Logs cannot be filtered during measurement.";
    toggle_popup_below("log_filter_popup", toolbar_button("▽", filter_open || criteria > 0, !inputs.measuring,
                                                          inputs.measuring ? measuring_hover : filter_hover.c_str()));
    if (ImGui::BeginPopup("log_filter_popup")) {
        filter_changed |= show_log_filter_popup(tab, shared.filter_presets, source, inputs.error_frames,
                                                tab.passing.positions.size(), inputs.buses.aliases())
                              .refilter;
        ImGui::EndPopup();
    }
    if (criteria > 0) {
        ImGui::SameLine();
        if (toolbar_button("Clear Filter", false, !inputs.measuring, nullptr)) {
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
    static constexpr const char* kModeHover[] = {"Show the average period for each message.",
                                                 "Show the fastest period for each message.",
                                                 "Show the slowest period for each message."};
    for (const auto& [mode, label] : kModes) {
        ImGui::SameLine();
        if (toolbar_button(label, tab.summary_mode && tab.delta_mode == mode, true,
                           kModeHover[static_cast<int>(mode)])) {
            click_delta_mode(tab, mode);
        }
    }
    ImGui::SameLine();
    ImGui::TextDisabled("|");
    ImGui::SameLine();
    if (toolbar_button("📋", false, !inputs.measuring, "Copy visible log rows to clipboard")) {
        requests.clipboard =
            copy_visible_log_rows(tab, rows.visible_columns, source, shared.summary.rows, inputs.buses.aliases());
    }
    const char* busy_reason = inputs.measuring ? nullptr : (inputs.file_operation_busy ? "Another file operation is already in progress." : nullptr);
    ImGui::SameLine();
    const bool export_enabled = !inputs.measuring && !inputs.file_operation_busy;
    const char* export_hover = inputs.measuring ? "Logs cannot be exported during measurement."
                                                : (busy_reason ? busy_reason : "Export Log as Narvo, BLF, ASC, TRC");
    toggle_popup_below("log_export_menu", toolbar_button("⬆", ImGui::IsPopupOpen("log_export_menu"), export_enabled, export_hover));
    keep_popup_inside_work_area("log_export_menu");
    if (ImGui::BeginPopup("log_export_menu")) {
        show_export_menu(shared, requests);
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    const char* import_hover = inputs.measuring ? "Logs cannot be imported during measurement."
                                                : (busy_reason ? busy_reason : "Import Log as Narvo, BLF, ASC, TRC");
    const bool import_clicked = toolbar_button("⬇ Open log…", ImGui::IsPopupOpen("log_import_dialog"), export_enabled, import_hover);
    // After the file dialog of "Add" the list comes back, so "Load" is one click away.
    const bool reopen = tab.reopen_import_dialog && export_enabled && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    if (reopen || !export_enabled) tab.reopen_import_dialog = false;
    toggle_popup_below("log_import_dialog", import_clicked || reopen);
    keep_popup_inside_work_area("log_import_dialog");
    if (ImGui::BeginPopup("log_import_dialog")) {
        static const LogPathList kNoPaths;
        static LogPathSet no_ticks;
        show_log_import_dialog(inputs.log_paths ? *inputs.log_paths : kNoPaths,
                               inputs.selected_log_paths ? *inputs.selected_log_paths : no_ticks, requests);
        if (requests.pick) tab.reopen_import_dialog = true;
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    toggle_popup_below("log_settings_popup",
                       toolbar_button("⚙", ImGui::IsPopupOpen("log_settings_popup"), true, "Log Monitor settings"));
    keep_popup_inside_work_area("log_settings_popup");
    if (ImGui::BeginPopup("log_settings_popup")) {
        static LogStorageSettings detached;
        show_log_monitor_settings(0.0f, tab.scroll_lines, inputs.measuring,
                                  inputs.storage_settings ? *inputs.storage_settings : detached, requests);
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    toggle_popup_below("log_columns_popup", toolbar_button("☰", ImGui::IsPopupOpen("log_columns_popup"), true, "Columns"));
    keep_popup_inside_work_area("log_columns_popup");
    if (ImGui::BeginPopup("log_columns_popup")) {
        show_columns_popup(tab);
        ImGui::EndPopup();
    }
    ImGui::SetCursorPos(ImVec2(start.x, start.y + height));
    return filter_changed;
}

// The scrollbar of the row window; returns the new fraction.
double draw_scrollbar(const ImRect& track, const RowWindow& window, double fraction) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(track.Min, track.Max, to_imgui(palette::scrollbar_track), 4.0f);
    const float length = track.GetHeight();
    const float thumb = std::max(
        30.0f, length * static_cast<float>(std::clamp(static_cast<double>(window.page) / static_cast<double>(std::max<std::size_t>(window.range, 1)), 0.02, 1.0)));
    const float travel = std::max(length - thumb, 1.0f);
    const float top = track.Min.y + static_cast<float>(fraction) * travel;
    const ImRect thumb_rect(ImVec2(track.Min.x, top), ImVec2(track.Max.x, top + thumb));
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID start_fraction_key = ImGui::GetID("log_scroll_drag_fraction");
    const ImGuiID start_y_key = ImGui::GetID("log_scroll_drag_y");
    ImGui::SetCursorScreenPos(thumb_rect.Min);
    ImGui::InvisibleButton("log_table_scrollbar_thumb", thumb_rect.GetSize());
    if (ImGui::IsItemActivated()) {
        storage->SetFloat(start_fraction_key, static_cast<float>(fraction));
        storage->SetFloat(start_y_key, ImGui::GetIO().MousePos.y);
    }
    if (ImGui::IsItemActive()) {
        const double start = storage->GetFloat(start_fraction_key, static_cast<float>(fraction));
        const double d = ImGui::GetIO().MousePos.y - storage->GetFloat(start_y_key, ImGui::GetIO().MousePos.y);
        const double rows = static_cast<double>(window.range > window.page ? window.range - window.page : 0);
        const double fine = rows > 0 ? start + std::min(rows / travel, 1.0) * d / rows : start;
        const double proportional = start + d / travel;
        const double s = std::clamp((std::fabs(d) - 2.0) / 18.0, 0.0, 1.0);
        fraction = std::clamp(fine + (proportional - fine) * s * s * (3 - 2 * s), 0.0, 1.0);
    }
    draw->AddRectFilled(thumb_rect.Min, thumb_rect.Max,
                        to_imgui(ImGui::IsItemActive() ? palette::scrollbar_thumb_active : palette::scrollbar_thumb), 4.0f);
    return fraction;
}

// A column's header label as drawn, its sort mark included.
std::string log_header_label(const LogMonitorTabState& tab, LogColumn column) {
    std::string label = log_column_label(column, tab.summary_mode, tab.delta_mode);
    for (const LogSortKey& key : tab.sort_keys) {
        if (key.column == column) label += key.descending ? " ▼" : " ▲";
    }
    return label;
}

// The narrowest a column other than Data is fitted to: its header or a usual cell, whichever is wider.
float log_column_min_width(const LogMonitorTabState& tab, LogColumn column) {
    const char* sample = "";
    switch (column) {
        case LogColumn::Time: sample = "0000.000000s"; break;
        case LogColumn::CH: sample = "Bus 1"; break;
        case LogColumn::Dir: sample = "RxErr"; break;
        case LogColumn::ID: sample = "18FEF100"; break;
        case LogColumn::DLC: sample = "64"; break;
        case LogColumn::Data: break;
    }
    return std::max(ImGui::CalcTextSize(sample).x, ImGui::CalcTextSize(log_header_label(tab, column).c_str()).x);
}

// The width a column other than Data has of its own: its stored width, at least 20 points.
float log_column_own_width(const LogMonitorTabState& tab, LogColumn column) {
    const auto stored = tab.column_widths.find(column);
    return stored != tab.column_widths.end() ? std::max(stored->second, 20.0f) : 100.0f;
}

// The table's columns as drawn in `room` points and the width the table needs.
struct LogTableFit {
    std::vector<float> widths;  // by visible column, in whole points; Data's entry unused
    float needed = 0;
};

// The columns other than Data at their own widths, shrunk towards their
// minimums while Data showing eight bytes would not fit beside them; the
// column the user resized at this room keeps its width.
LogTableFit fit_log_table(const LogMonitorTabState& tab, const std::vector<LogColumn>& visible, float room) {
    const float per_column = 2 * ImGui::GetStyle().CellPadding.x + 1;
    const bool resized_here = tab.resized_column && std::abs(tab.resized_column->second - room) < 0.5f;
    float columns_room = room;
    std::vector<float> widths;
    std::vector<float> minimums;
    std::optional<std::size_t> kept;
    for (const LogColumn column : visible) {
        columns_room -= per_column;
        if (column == LogColumn::Data) {
            columns_room -= ImGui::CalcTextSize("00 00 00 00 00 00 00 00").x;
            continue;
        }
        if (resized_here && tab.resized_column->first == column) kept = widths.size();
        widths.push_back(log_column_own_width(tab, column));
        minimums.push_back(log_column_min_width(tab, column));
    }
    const std::vector<float> fitted = fit_column_widths(widths, minimums, columns_room, kept);
    LogTableFit fit;
    fit.needed = room - columns_room;
    std::size_t next = 0;
    for (const LogColumn column : visible) {
        const float width = column == LogColumn::Data ? 0.0f : std::floor(fitted[next++]);
        fit.widths.push_back(width);
        fit.needed += width;
    }
    return fit;
}

// Takes a width the user gave a column since the last frame (dragged, or
// fitted to its cells by a double click on its border) as its own width, and
// sets the widths of this frame before the table's layout is made. The table
// is drawn at whole-point widths, so a column whose requested width is not the
// width it was given has been resized by the user.
LogTableFit fit_log_table_columns(LogMonitorTabState& tab, const std::vector<LogColumn>& visible, float room) {
    ImGuiTable* table = ImGui::GetCurrentTable();
    for (std::size_t c = 0; c < visible.size() && !table->IsInitializing; ++c) {
        const ImGuiTableColumn& column = table->Columns[static_cast<int>(c)];
        if (visible[c] == LogColumn::Data) continue;
        if (static_cast<int>(c) == table->LastResizedColumn || column.WidthRequest != column.WidthGiven) {
            tab.column_widths[visible[c]] = column.WidthRequest;
            tab.resized_column = std::pair{visible[c], room};
        }
    }
    LogTableFit fit = fit_log_table(tab, visible, room);
    for (std::size_t c = 0; c < visible.size(); ++c) {
        if (visible[c] != LogColumn::Data) table->Columns[static_cast<int>(c)].WidthRequest = fit.widths[c];
    }
    return fit;
}

void show_signal_popup(const SignalDetail& detail, ImVec2 at) {
    ImGui::SetNextWindowPos(inside_work_area(at, "##log_signal_detail"));
    ImGui::Begin("##log_signal_detail", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav);
    ImGui::TextUnformatted(detail.title.c_str());
    ImGui::Separator();
    if (detail.rows.empty()) {
        ImGui::TextDisabled("%s", detail.note.c_str());
    } else if (ImGui::BeginTable("log_signal_detail_grid", 4, ImGuiTableFlags_SizingFixedFit)) {
        for (const SignalDetailRow& row : detail.rows) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(row.name.c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(row.bits.c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(row.value.c_str());
            ImGui::TableNextColumn();
            ImGui::TextDisabled("%s", row.unit.c_str());
        }
        ImGui::EndTable();
    }
    ImGui::End();
}

// The pass/stop side panel: the user drags its right edge within the width
// limits; while it opens or closes only an empty strip of the animated width
// shows. Returns whether a list changed.
bool show_message_filter_panel(LogMonitorTabState& tab, const LogMonitorInputs& inputs, LogMonitorRequests& requests) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID width_key = ImGui::GetID("log_message_filter_panel_width");
    const ImGuiID shown_key = ImGui::GetID("log_message_filter_panel_shown");
    const bool open = tab.message_filters.panel_open;
    const float width = clamp_message_panel_width(storage->GetFloat(width_key, kMessagePanelDefaultWidth));
    const float shown =
        animate_message_panel(storage->GetFloat(shown_key, open ? width : 0.0f), open, width, ImGui::GetIO().DeltaTime);
    storage->SetFloat(shown_key, shown);
    if (shown <= 0.0f) return false;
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
    ImGui::InvisibleButton("log_message_filter_panel_resize",
                           ImVec2(kGripWidth, std::max(ImGui::GetContentRegionAvail().y, 1.0f)));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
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
    ImGui::TextColored(to_imgui_vec4(palette::failure_text), "%s", summary.error->c_str());
    if (ImGui::Button("Retry summary calculation")) summary.retry();
}

std::string fmt_table_id(std::uint64_t project_loads, const std::vector<LogColumn>& columns) {
    return fmt::format("log_table_{}_{}", project_loads, log_columns_text(columns));
}

struct PopupState {
    ImGuiID space_key;    // frame index + 1 marked by Space, 0 none
    ImGuiID hover_key;    // frame index + 1 hovered on the Data cell
    ImGuiID hover_since;  // time the hover started
};

}  // namespace

LogMonitorRequests show_log_monitor(LogMonitorTabState& tab, LogMonitorLink& link, const LogMonitorInputs& inputs) {
    LogMonitorRequests requests;
    LogMonitorTabs& shared = *inputs.shared;
    // Error frames are tested, shown and copied with the nearby frame inferred for them.
    const ResolvedFrameSource source(*inputs.source, inputs.error_frames);
    ImGui::PushID(static_cast<int>(inputs.instance));
    LogMonitorRows rows = prepare_log_monitor_rows(tab, source, shared.summary, inputs.instance, inputs.measuring);

    bool filter_changed = show_toolbar(tab, inputs, source, rows, requests);
    filter_changed |= show_message_filter_panel(tab, inputs, requests);
    if (filter_changed) {
        tab.passing.refilter = true;
        // A whole log's rows give way once a filter applies, not before.
        if (!shared.summary.whole_log) shared.summary.reset();
    }
    // The toolbar may have changed the mode or the filter: the rows follow at once.
    rows = prepare_log_monitor_rows(tab, source, shared.summary, inputs.instance, inputs.measuring);

    const std::string empty = log_monitor_empty_text(source.size(), inputs.loading_log, inputs.measuring);
    if (!empty.empty()) {
        ImGui::TextUnformatted(empty.c_str());
        ImGui::PopID();
        return requests;
    }
    // A summary still being made, or whose worker failed, shows its status in place of the table.
    const std::size_t to_summarise = rows.filtering ? tab.passing.positions.size() : source.size();
    if (tab.summary_mode && shared.summary.rows.empty() && to_summarise > 0) {
        show_summary_status(shared.summary);
        requests.repaint = shared.summary.job.has_value();
        ImGui::PopID();
        return requests;
    }
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ViewUiMetrics& metrics = inputs.metrics;
    // The selection follows its frames when another stretch of a disk-backed log is on show;
    // the fraction runs over the whole log only while every frame of the stretch is a row.
    follow_disk_window(tab, inputs.disk_window, source.size());
    const LogDiskWindow* disk = log_monitor_scrolls_whole_log(tab) ? inputs.disk_window : nullptr;
    // The columns shrink towards their minimums first; past them (Data showing
    // eight bytes) the table scrolls sideways in a strip of its own, a
    // scrollbar's height shorter.
    const float room = avail.x - kScrollbarWidth - 4;
    const float needed_width = fit_log_table(tab, rows.visible_columns, room).needed;
    const bool sideways = needed_width > room + 0.5f;
    const float rows_height = avail.y - (sideways ? ImGui::GetStyle().ScrollbarSize : 0.0f);
    RowWindow rw = compute_row_window(rows.count, rows_height, metrics.table_header_height, metrics.table_row_height,
                                      tab.scroll_fraction, disk);

    // Time jump, follow latest, wheel and arrow keys (frame mode for jumps and keys).
    if (!tab.summary_mode) serve_time_jump(tab, link, rows.frames, rw, disk);
    if (rw.scrolling && inputs.measuring && inputs.follow_latest && !tab.summary_mode) tab.scroll_fraction = 1.0;
    const ImRect table_rect(origin, ImVec2(origin.x + avail.x, origin.y + avail.y));
    ImGuiIO& io = ImGui::GetIO();
    if (rw.scrolling && table_rect.Contains(io.MousePos) && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) {
        const bool modifier = io.KeyAlt || io.KeyCtrl || io.KeyShift;
        const double lines = modifier ? 0.0 : static_cast<double>(io.MouseWheel);
        tab.scroll_fraction = wheel_scroll_fraction(tab.scroll_fraction, rw, lines, 0.0f, tab.scroll_lines,
                                                    metrics.table_row_height);
    }
    if (link.focused && !tab.summary_mode && !io.WantTextInput && !io.KeyCtrl && rows.count > 0) {
        std::optional<ArrowKey> key;
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow))) key = ArrowKey::Down;
        else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow))) key = ArrowKey::Up;
        if (key) apply_arrow_key(tab, link, rows.frames, rw, *key, disk);
    }
    rw = compute_row_window(rows.count, rows_height, metrics.table_header_height, metrics.table_row_height,
                            tab.scroll_fraction, disk);

    // Popup marks: Space toggles the popup of the selected frame. Escape closes
    // the popup, whether Space or a rest on a Data cell opened it; one opened
    // by a rest stays closed until the pointer leaves that cell.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const PopupState popup{ImGui::GetID("log_signal_detail_space"), ImGui::GetID("log_signal_detail_hover"),
                           ImGui::GetID("log_signal_detail_hover_since")};
    if (link.focused && !io.WantTextInput && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space)) && tab.selected_frame) {
        const int marked = storage->GetInt(popup.space_key, 0);
        storage->SetInt(popup.space_key, marked == static_cast<int>(*tab.selected_frame) + 1 ? 0 : static_cast<int>(*tab.selected_frame) + 1);
    }
    const bool popup_open = storage->GetInt(popup.space_key, 0) != 0 || storage->GetInt(popup.hover_key, 0) != 0;
    if (popup_open && !io.WantTextInput && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        storage->SetInt(popup.space_key, 0);
        storage->SetInt(popup.hover_key, 0);
        storage->SetFloat(popup.hover_since, FLT_MAX);
    }
    if (!tab.selected_frame || storage->GetInt(popup.space_key, 0) != static_cast<int>(*tab.selected_frame) + 1) {
        storage->SetInt(popup.space_key, 0);
    }

    const float table_width = avail.x - (rw.scrolling ? kScrollbarWidth + 4 : 0);
    if (sideways) {
        ImGui::BeginChild("##log_table_sideways", ImVec2(table_width, avail.y), false,
                          ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    }
    const std::string table_id = fmt_table_id(inputs.project_loads, rows.visible_columns);
    std::optional<LogColumn> sort_click;
    std::optional<std::pair<std::size_t, ImVec2>> popup_anchor;
    int hovered_data_frame = 0;
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV |
                                  ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX;
    if (ImGui::BeginTable(table_id.c_str(), static_cast<int>(rows.visible_columns.size()), flags,
                          ImVec2(std::max(table_width, needed_width), 0))) {
        for (const LogColumn column : rows.visible_columns) {
            const std::string label = log_header_label(tab, column) + "##" + std::string(log_column_name(column));
            if (column == LogColumn::Data) {
                ImGui::TableSetupColumn(label.c_str(), ImGuiTableColumnFlags_WidthStretch);
            } else {
                ImGui::TableSetupColumn(label.c_str(), ImGuiTableColumnFlags_WidthFixed, log_column_own_width(tab, column));
            }
        }
        const LogTableFit fit = fit_log_table_columns(tab, rows.visible_columns, room);
        ImGui::TableNextRow(ImGuiTableRowFlags_Headers, metrics.table_header_height);
        for (std::size_t c = 0; c < rows.visible_columns.size(); ++c) {
            const LogColumn column = rows.visible_columns[c];
            ImGui::TableSetColumnIndex(static_cast<int>(c));
            const char* name = ImGui::TableGetColumnName(static_cast<int>(c));
            const bool clickable = log_column_sortable(column) && (!inputs.measuring || tab.summary_mode);
            if (clickable) {
                ImGui::PushID(static_cast<int>(c));
                if (ImGui::Selectable(name, false, ImGuiSelectableFlags_None, ImVec2(0, metrics.table_header_height - 4))) {
                    sort_click = column;
                }
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to sort");
                ImGui::PopID();
            } else {
                ImGui::TextUnformatted(name, ImGui::FindRenderedTextEnd(name));
            }
        }
        const std::vector<MessageSummary>& summary_rows = shared.summary.rows;
        for (std::size_t line = 0; line < rw.page; ++line) {
            const std::size_t row = rw.first + line;
            ImGui::TableNextRow(ImGuiTableRowFlags_None, metrics.table_row_height);
            if (row >= rows.count) {
                ImGui::TableSetColumnIndex(0);
                ImGui::TextUnformatted("");
                continue;
            }
            ImGui::PushID(static_cast<int>(line));
            if (tab.summary_mode) {
                const MessageSummary& entry = summary_rows[row];
                for (std::size_t c = 0; c < rows.visible_columns.size(); ++c) {
                    ImGui::TableSetColumnIndex(static_cast<int>(c));
                    bool is_link = false;
                    const LogCell cell = summary_cell(entry, rows.visible_columns[c], tab.delta_mode, inputs.buses.aliases(), &is_link);
                    if (is_link) {
                        ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::link_text));
                        if (ImGui::Selectable(cell.text.c_str())) {
                            const std::uint64_t at = tab.delta_mode == DeltaTMode::Min ? entry.min_period_at_us : entry.max_period_at_us;
                            link.selected_time = static_cast<double>(at) / 1'000'000.0;
                            link.jump_marker_time = link.selected_time;
                        }
                        ImGui::PopStyleColor();
                        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Center the linked graph where this ΔT occurred");
                    } else {
                        draw_cell(cell);
                    }
                }
            } else {
                const std::size_t frame_index = rows.frames.frame_index(row);
                const CanFrame& frame = source.at(frame_index);
                if (frame_row_highlighted(tab, rows.frames, row)) {
                    ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg1, to_imgui(selection_fill(metrics)));
                }
                bool clicked = false;
                for (std::size_t c = 0; c < rows.visible_columns.size(); ++c) {
                    ImGui::TableSetColumnIndex(static_cast<int>(c));
                    const LogColumn column = rows.visible_columns[c];
                    LogCell cell = frame_cell(frame, column, inputs.buses.aliases(), shared.xcp_frame_ids);
                    if (column == LogColumn::Data && frame.is_error && frame.nearby_id) {
                        const DbcDatabase* database = inputs.buses.database(frame.bus);
                        const Message* message =
                            database ? database->message_for_frame(*frame.nearby_id, frame.nearby_is_extended) : nullptr;
                        if (message) cell.text += " · Candidate " + message->message_name;
                    }
                    const ImVec2 cell_min = ImGui::GetCursorScreenPos();
                    if (column == LogColumn::Data && frame.is_error) {
                        // An error frame's description stops at the cell's edge, or at the
                        // table's visible edge while it scrolls sideways; its hover text holds it whole.
                        const float visible = ImGui::GetCurrentWindow()->InnerClipRect.Max.x - cell_min.x;
                        LogCell shown{elided_text(cell.text, std::min(ImGui::GetContentRegionAvail().x, visible)), cell.color};
                        draw_cell(shown);
                        if (shown.text != cell.text && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", cell.text.c_str());
                    } else {
                        draw_cell(cell);
                    }
                    if (column == LogColumn::ID && frame.is_error && frame.nearby_id && ImGui::IsItemHovered()) {
                        ImGui::SetTooltip("Inferred from a nearby valid frame on the same bus; not a definitive error-frame ID.");
                    }
                    const ImRect cell_rect(cell_min, ImVec2(cell_min.x + ImGui::GetContentRegionAvail().x,
                                                             cell_min.y + metrics.table_row_height));
                    if (column == LogColumn::Data) {
                        if (cell_rect.Contains(io.MousePos) && ImGui::IsWindowHovered()) {
                            hovered_data_frame = static_cast<int>(frame_index) + 1;
                            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                        }
                        if (storage->GetInt(popup.space_key, 0) == static_cast<int>(frame_index) + 1 ||
                            storage->GetInt(popup.hover_key, 0) == static_cast<int>(frame_index) + 1) {
                            popup_anchor = std::pair{frame_index, ImVec2(cell_min.x + 40, cell_min.y + metrics.table_row_height)};
                        }
                    }
                    if (ImGui::IsMouseHoveringRect(cell_rect.Min, cell_rect.Max) && ImGui::IsWindowHovered() &&
                        ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
                        clicked = true;
                    }
                }
                if (clicked) {
                    storage->SetInt(popup.space_key, 0);
                    storage->SetInt(popup.hover_key, 0);
                    click_frame_row(tab, link, rows.frames, row, io.KeyShift);
                }
            }
            ImGui::PopID();
        }
        // A column drawn at its own width stores the width it was given; one
        // shrunk to make room for Data keeps its own width stored.
        for (std::size_t c = 0; c < rows.visible_columns.size(); ++c) {
            const LogColumn column = rows.visible_columns[c];
            const float width = ImGui::GetCurrentTable()->Columns[static_cast<int>(c)].WidthGiven;
            const bool own = fit.widths[c] == std::floor(log_column_own_width(tab, column));
            if (width > 10 && column != LogColumn::Data && own) tab.column_widths[column] = width;
        }
        ImGui::EndTable();
    }
    if (sideways) ImGui::EndChild();

    // Hover popup: opens after a second of rest on a Data cell.
    const float now = static_cast<float>(ImGui::GetTime());
    if (hovered_data_frame != 0) {
        if (storage->GetInt(ImGui::GetID("log_signal_detail_hovered"), 0) != hovered_data_frame) {
            storage->SetInt(ImGui::GetID("log_signal_detail_hovered"), hovered_data_frame);
            storage->SetFloat(popup.hover_since, now);
        } else if (now - storage->GetFloat(popup.hover_since, now) >= kHoverOpenSeconds) {
            storage->SetInt(popup.hover_key, hovered_data_frame);
        }
    } else {
        storage->SetInt(ImGui::GetID("log_signal_detail_hovered"), 0);
        storage->SetInt(popup.hover_key, 0);
    }
    if (popup_anchor && popup_anchor->first < source.size()) {
        const CanFrame& frame = source.at(popup_anchor->first);
        show_signal_popup(signal_detail_of(frame, inputs.buses.database(frame.bus), inputs.buses.aliases()), popup_anchor->second);
    }

    if (rw.scrolling) {
        const ImRect track(ImVec2(table_rect.Max.x - 2 - kScrollbarWidth, origin.y + metrics.table_header_height),
                           ImVec2(table_rect.Max.x - 2, table_rect.Max.y));
        tab.scroll_fraction = draw_scrollbar(track, rw, tab.scroll_fraction);
        if (disk && disk->loading) {
            constexpr float kLoadingFontSize = 11.0f;
            const char* text = "Loading…";
            const float width = ImGui::GetFont()->CalcTextSizeA(kLoadingFontSize, FLT_MAX, 0.0f, text).x;
            ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), kLoadingFontSize,
                                                ImVec2(track.Max.x - 18 - width, track.Min.y + 8),
                                                ImGui::GetColorU32(ImGuiCol_TextDisabled), text);
        }
    }
    if (sort_click) click_sort_header(tab, shared.summary, *sort_click);
    ImGui::PopID();
    return requests;
}

}  // namespace narvo
