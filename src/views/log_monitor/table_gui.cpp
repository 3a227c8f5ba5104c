#include "views/log_monitor/table_gui.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "views/columns.hpp"
#include "views/log_monitor/popup_marks.hpp"
#include "views/log_monitor/row_window.hpp"
#include "views/log_monitor/signal_detail.hpp"
#include "views/log_monitor/sorting.hpp"
#include "widgets/elided_text.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/inside_work_area.hpp"
#include "widgets/settling_window.hpp"

namespace narvo {
namespace {

constexpr float kScrollbarWidth = 12.0f;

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

void draw_cell(const LogCell& cell) {
    if (cell.color == CellColor::Default) {
        ImGui::TextUnformatted(cell.text.c_str());
    } else {
        ImGui::PushStyleColor(ImGuiCol_Text, cell_color(cell.color));
        ImGui::TextUnformatted(cell.text.c_str());
        ImGui::PopStyleColor();
    }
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

// Draws the signal popup; returns whether it needs another frame to show settled.
bool show_signal_popup(const SignalDetail& detail, ImVec2 at) {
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
    const bool settling = window_settling();
    ImGui::End();
    return settling;
}

std::string fmt_table_id(std::uint64_t project_loads, const std::vector<LogColumn>& columns) {
    return fmt::format("log_table_{}_{}", project_loads, log_columns_text(columns));
}

// What drawing the table's rows found.
struct LogTableDrawn {
    std::optional<LogColumn> sort_click;  // the header clicked
    // The frame whose signal-detail popup is open, and where the popup goes.
    std::optional<std::pair<std::size_t, ImVec2>> popup_anchor;
    std::optional<std::size_t> hovered_data_frame;  // the frame whose Data cell the pointer is on
};

// The row window after this frame's moves: the pending time jump, "Follow
// Latest", the mouse wheel and the arrow keys (jumps and keys in frame mode).
RowWindow move_row_window(const LogTableContext& c, const LogDiskWindow* disk, float rows_height, const ImRect& table_rect) {
    LogMonitorTabState& tab = c.tab;
    const ViewUiMetrics& metrics = c.inputs.metrics;
    const auto row_window = [&] {
        return compute_row_window(c.rows.count, rows_height, metrics.table_header_height, metrics.table_row_height,
                                  tab.scroll_fraction, disk);
    };
    const RowWindow rw = row_window();
    if (!tab.summary_mode) serve_time_jump(tab, c.link, c.rows.frames, rw, disk);
    if (rw.scrolling && c.inputs.measuring && c.inputs.follow_latest && !tab.summary_mode) tab.scroll_fraction = 1.0;
    ImGuiIO& io = ImGui::GetIO();
    if (rw.scrolling && table_rect.Contains(io.MousePos) && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) {
        const bool modifier = io.KeyAlt || io.KeyCtrl || io.KeyShift;
        const double lines = modifier ? 0.0 : static_cast<double>(io.MouseWheel);
        tab.scroll_fraction = wheel_scroll_fraction(tab.scroll_fraction, rw, lines, 0.0f, tab.scroll_lines,
                                                    metrics.table_row_height);
    }
    if (c.link.focused && !tab.summary_mode && !io.WantTextInput && !io.KeyCtrl && c.rows.count > 0) {
        std::optional<ArrowKey> key;
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow))) key = ArrowKey::Down;
        else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow))) key = ArrowKey::Up;
        if (key) apply_arrow_key(tab, c.link, c.rows.frames, rw, *key, disk);
    }
    return row_window();
}

// Space toggles the popup of the selected frame in the focused tab. Escape
// closes the popup, whether Space or a rest on a Data cell opened it; one
// opened by a rest stays closed until the pointer leaves that cell.
void serve_signal_detail_keys(LogMonitorTabState& tab, bool focused) {
    const ImGuiIO& io = ImGui::GetIO();
    SignalDetailMarks& marks = tab.signal_detail;
    if (focused && !io.WantTextInput && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space))) {
        press_signal_detail_space(marks, tab.selected_frame);
    }
    if (!io.WantTextInput && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) press_signal_detail_escape(marks);
    drop_space_mark_off_selection(marks, tab.selected_frame);
}

// The header row; a sortable column's label is a button. Returns the column clicked.
std::optional<LogColumn> draw_log_table_header(const LogTableContext& c) {
    std::optional<LogColumn> sort_click;
    const float height = c.inputs.metrics.table_header_height;
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, height);
    for (std::size_t i = 0; i < c.rows.visible_columns.size(); ++i) {
        const LogColumn column = c.rows.visible_columns[i];
        ImGui::TableSetColumnIndex(static_cast<int>(i));
        const char* name = ImGui::TableGetColumnName(static_cast<int>(i));
        const bool clickable = log_column_sortable(column) && (!c.inputs.measuring || c.tab.summary_mode);
        if (clickable) {
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(name, false, ImGuiSelectableFlags_None, ImVec2(0, height - 4))) sort_click = column;
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to sort");
            ImGui::PopID();
        } else {
            ImGui::TextUnformatted(name, ImGui::FindRenderedTextEnd(name));
        }
    }
    return sort_click;
}

// One summary row; in Min and Max mode its Data cell is a "Go to" link that
// centres the linked graphs where that period occurred.
void draw_summary_row(const LogTableContext& c, const MessageSummary& entry) {
    const DeltaTMode mode = c.tab.delta_mode;
    for (std::size_t i = 0; i < c.rows.visible_columns.size(); ++i) {
        ImGui::TableSetColumnIndex(static_cast<int>(i));
        bool is_link = false;
        const LogCell cell = summary_cell(entry, c.rows.visible_columns[i], mode, c.inputs.buses.aliases(), &is_link);
        if (!is_link) {
            draw_cell(cell);
            continue;
        }
        ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::link_text));
        if (ImGui::Selectable(cell.text.c_str())) {
            const std::uint64_t at = mode == DeltaTMode::Min ? entry.min_period_at_us : entry.max_period_at_us;
            c.link.selected_time = static_cast<double>(at) / 1'000'000.0;
            c.link.jump_marker_time = c.link.selected_time;
        }
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Center the linked graph where this ΔT occurred");
    }
}

// One cell of a frame row; returns the cell's rectangle, one row high.
ImRect draw_frame_row_cell(const LogTableContext& c, const CanFrame& frame, LogColumn column) {
    LogCell cell = frame_cell(frame, column, c.inputs.buses.aliases(), c.inputs.shared->xcp_frame_ids);
    if (column == LogColumn::Data && frame.is_error && frame.nearby_id) {
        const DbcDatabase* database = c.inputs.buses.database(frame.bus);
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
    return ImRect(cell_min, ImVec2(cell_min.x + ImGui::GetContentRegionAvail().x, cell_min.y + c.inputs.metrics.table_row_height));
}

// One frame row: its highlight and cells, the pointer on its Data cell, and
// a click that selects it (closing the signal-detail popup).
void draw_frame_row(const LogTableContext& c, std::size_t row, LogTableDrawn& drawn) {
    LogMonitorTabState& tab = c.tab;
    const std::size_t frame_index = c.rows.frames.frame_index(row);
    const CanFrame& frame = c.source.at(frame_index);
    if (frame_row_highlighted(tab, c.rows.frames, row)) {
        ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg1, to_imgui(selection_fill(c.inputs.metrics)));
    }
    const ImGuiIO& io = ImGui::GetIO();
    bool clicked = false;
    for (std::size_t i = 0; i < c.rows.visible_columns.size(); ++i) {
        ImGui::TableSetColumnIndex(static_cast<int>(i));
        const LogColumn column = c.rows.visible_columns[i];
        const ImRect cell_rect = draw_frame_row_cell(c, frame, column);
        if (column == LogColumn::Data) {
            if (cell_rect.Contains(io.MousePos) && ImGui::IsWindowHovered()) {
                drawn.hovered_data_frame = frame_index;
                ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            }
            if (signal_detail_shown_for(tab.signal_detail, frame_index)) {
                drawn.popup_anchor = std::pair{frame_index, ImVec2(cell_rect.Min.x + 40, cell_rect.Max.y)};
            }
        }
        if (ImGui::IsMouseHoveringRect(cell_rect.Min, cell_rect.Max) && ImGui::IsWindowHovered() &&
            ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            clicked = true;
        }
    }
    if (clicked) {
        close_signal_detail(tab.signal_detail);
        click_frame_row(tab, c.link, c.rows.frames, row, io.KeyShift);
    }
}

// A column drawn at its own width stores the width it was given; one shrunk
// to make room for Data keeps its own width stored.
void keep_log_column_widths(LogMonitorTabState& tab, const std::vector<LogColumn>& visible, const LogTableFit& fit) {
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const LogColumn column = visible[i];
        const float width = ImGui::GetCurrentTable()->Columns[static_cast<int>(i)].WidthGiven;
        const bool own = fit.widths[i] == std::floor(log_column_own_width(tab, column));
        if (width > 10 && column != LogColumn::Data && own) tab.column_widths[column] = width;
    }
}

// The table `width` points wide, its columns fitted to `room`: the header and
// the rows of the row window.
LogTableDrawn draw_log_table(const LogTableContext& c, const RowWindow& rw, float width, float room) {
    LogTableDrawn drawn;
    LogMonitorTabState& tab = c.tab;
    const std::vector<LogColumn>& visible = c.rows.visible_columns;
    const std::string table_id = fmt_table_id(c.inputs.project_loads, visible);
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV |
                                  ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX;
    if (!ImGui::BeginTable(table_id.c_str(), static_cast<int>(visible.size()), flags, ImVec2(width, 0))) return drawn;
    for (const LogColumn column : visible) {
        const std::string label = log_header_label(tab, column) + "##" + std::string(log_column_name(column));
        if (column == LogColumn::Data) {
            ImGui::TableSetupColumn(label.c_str(), ImGuiTableColumnFlags_WidthStretch);
        } else {
            ImGui::TableSetupColumn(label.c_str(), ImGuiTableColumnFlags_WidthFixed, log_column_own_width(tab, column));
        }
    }
    const LogTableFit fit = fit_log_table_columns(tab, visible, room);
    drawn.sort_click = draw_log_table_header(c);
    for (std::size_t line = 0; line < rw.page; ++line) {
        const std::size_t row = rw.first + line;
        ImGui::TableNextRow(ImGuiTableRowFlags_None, c.inputs.metrics.table_row_height);
        if (row >= c.rows.count) {
            ImGui::TableSetColumnIndex(0);
            ImGui::TextUnformatted("");
            continue;
        }
        ImGui::PushID(static_cast<int>(line));
        if (tab.summary_mode) draw_summary_row(c, c.inputs.shared->summary.rows[row]);
        else draw_frame_row(c, row, drawn);
        ImGui::PopID();
    }
    keep_log_column_widths(tab, visible, fit);
    ImGui::EndTable();
    return drawn;
}

// The row window's scrollbar along the table's right edge below its header,
// with "Loading…" while another stretch of a disk-backed log is being read.
void draw_row_scrollbar(LogMonitorTabState& tab, const RowWindow& rw, const ImRect& table_rect, float header_height,
                        const LogDiskWindow* disk) {
    const ImRect track(ImVec2(table_rect.Max.x - 2 - kScrollbarWidth, table_rect.Min.y + header_height),
                       ImVec2(table_rect.Max.x - 2, table_rect.Max.y));
    tab.scroll_fraction = draw_scrollbar(track, rw, tab.scroll_fraction);
    if (!disk || !disk->loading) return;
    constexpr float kLoadingFontSize = 11.0f;
    const char* text = "Loading…";
    const float width = ImGui::GetFont()->CalcTextSizeA(kLoadingFontSize, FLT_MAX, 0.0f, text).x;
    ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), kLoadingFontSize, ImVec2(track.Max.x - 18 - width, track.Min.y + 8),
                                        ImGui::GetColorU32(ImGuiCol_TextDisabled), text);
}

}  // namespace

// The table in the rest of the tab's area with its own scrolling; the
// signal-detail popup of its rows; the sort click.
void show_log_table(const LogTableContext& c) {
    LogMonitorTabState& tab = c.tab;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The selection follows its frames when another stretch of a disk-backed log is on show;
    // the fraction runs over the whole log only while every frame of the stretch is a row.
    follow_disk_window(tab, c.inputs.disk_window, c.source.size());
    const LogDiskWindow* disk = log_monitor_scrolls_whole_log(tab) ? c.inputs.disk_window : nullptr;
    // The columns shrink towards their minimums first; past them (Data showing
    // eight bytes) the table scrolls sideways in a strip of its own, a
    // scrollbar's height shorter.
    const float room = avail.x - kScrollbarWidth - 4;
    const float needed_width = fit_log_table(tab, c.rows.visible_columns, room).needed;
    const bool sideways = needed_width > room + 0.5f;
    const float rows_height = avail.y - (sideways ? ImGui::GetStyle().ScrollbarSize : 0.0f);
    const ImRect table_rect(origin, ImVec2(origin.x + avail.x, origin.y + avail.y));
    const RowWindow rw = move_row_window(c, disk, rows_height, table_rect);
    serve_signal_detail_keys(tab, c.link.focused);

    const float table_width = avail.x - (rw.scrolling ? kScrollbarWidth + 4 : 0);
    if (sideways) {
        ImGui::BeginChild("##log_table_sideways", ImVec2(table_width, avail.y), false,
                          ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    }
    const LogTableDrawn drawn = draw_log_table(c, rw, std::max(table_width, needed_width), room);
    if (sideways) ImGui::EndChild();

    auto& asked = c.inputs.shared->repaint_after;
    const auto ask = [&asked](std::chrono::milliseconds after) { asked = asked ? std::min(*asked, after) : after; };
    if (const auto rest_left = rest_on_data_cell(tab.signal_detail, drawn.hovered_data_frame, ImGui::GetTime())) {
        ask(std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(*rest_left * 1000.0))));
    }
    if (drawn.popup_anchor && drawn.popup_anchor->first < c.source.size()) {
        const CanFrame& frame = c.source.at(drawn.popup_anchor->first);
        // A popup opened by a rest has no input to draw the frames that show it.
        if (show_signal_popup(signal_detail_of(frame, c.inputs.buses.database(frame.bus), c.inputs.buses.aliases()),
                              drawn.popup_anchor->second)) {
            ask(std::chrono::milliseconds(0));
        }
    }
    if (rw.scrolling) draw_row_scrollbar(tab, rw, table_rect, c.inputs.metrics.table_header_height, disk);
    if (drawn.sort_click) click_sort_header(tab, c.inputs.shared->summary, *drawn.sort_click);
}

}  // namespace narvo
