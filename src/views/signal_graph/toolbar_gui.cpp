#include "views/signal_graph/toolbar_gui.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "base/utf8.hpp"
#include "views/signal_graph/bookmarks.hpp"
#include "views/signal_graph/toolbar.hpp"
#include "widgets/button.hpp"
#include "widgets/font_face.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/inside_work_area.hpp"
#include "widgets/text_field.hpp"

namespace narvo {

namespace {

// A text button of the toolbar, exactly `width` x max(`height`, 1): its
// label in the monospace face at size 11.
bool graph_toolbar_button(const char* label, const char* hover, float width, float height, bool selected) {
    const ScopedFont font(FontFace::Mono, 11.0F);
    return button(label, {.tone = selected ? ButtonTone::On : ButtonTone::Plain,
                          .size = ButtonSize::Fixed,
                          .width = width,
                          .height = std::max(height, 1.0F),
                          .hover = hover});
}

// An icon button of the toolbar, exactly 22 x max(`height`, 1): its label in
// the body face at size 14.
bool graph_toolbar_icon_button(const char* label, const char* hover, float height) {
    const ScopedFont font(FontFace::Regular, 14.0F);
    return button(label, {.size = ButtonSize::Fixed, .width = kToolbarButtonSize, .height = std::max(height, 1.0F), .hover = hover});
}

// The bookmark button's label is drawn at size 12.
constexpr float kBookmarkLabelSize = 12.0F;
constexpr float kBookmarkMinWidth = 42.0F;
// The bookmarks popup's content width, with or without bookmarks.
constexpr float kBookmarkPopupWidth = 300.0F;

float bookmark_button_width(const std::string& label) {
    const ScopedFont font(FontFace::Regular, kBookmarkLabelSize);
    return std::max(kBookmarkMinWidth, ImGui::CalcTextSize(label.c_str()).x + 10.0F);
}

// The delta cursors' readout: the times at size 11 in their colours, the hint
// in the dimmed text at size 11; 4 points after the button, 8 between items.
void show_delta_cursor_readout(const plot::DeltaCursors& cursors) {
    constexpr float kReadoutSize = 11.0F;
    float gap = 4.0F;
    for (const ReadoutItem& item : delta_cursor_readout(cursors)) {
        ImGui::SameLine(0.0F, gap);
        gap = 8.0F;
        if (item.kind == ReadoutKind::Hint) {
            dimmed_text(FontFace::Regular, kReadoutSize, item.text);
            continue;
        }
        const ImU32 color = item.kind == ReadoutKind::T1   ? to_imgui(palette::cursor_t1)
                            : item.kind == ReadoutKind::T2 ? to_imgui(palette::cursor_t2)
                                                           : ImGui::GetColorU32(ImGuiCol_Text);
        ImGui::PushStyleColor(ImGuiCol_Text, color);
        face_text(FontFace::Regular, kReadoutSize, item.text);
        ImGui::PopStyleColor();
    }
}

// The bookmark table: rows 22 high holding a memo field 20 high, at most 220 tall.
constexpr float kBookmarkRowHeight = 22.0F;
constexpr float kBookmarkMemoHeight = 20.0F;
constexpr float kBookmarkTableMaxHeight = 220.0F;

void show_bookmarks_popup(GraphState& state, const GraphPanelContext& ctx, GraphRequests& out) {
    ImGui::TextUnformatted(fmt::format("Bookmarks ({}/{})", state.bookmarks.size(), kMaxGraphBookmarks).c_str());
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y + 2.0F));
    if (state.bookmarks.empty()) {
        ImGui::TextUnformatted("Double-click the graph to add one.");
        return;
    }
    std::optional<std::size_t> deletion;
    const std::string table_id = fmt::format("graph_bookmark_table##{}", ctx.slot);
    const float table_height =
        std::min(kBookmarkTableMaxHeight, kBookmarkRowHeight * static_cast<float>(state.bookmarks.size()));
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding,
                        ImVec2(ImGui::GetStyle().CellPadding.x, (kBookmarkRowHeight - kBookmarkMemoHeight) / 2.0F));
    const bool table = ImGui::BeginTable(table_id.c_str(), 4, ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit,
                                         ImVec2(kBookmarkPopupWidth, table_height));
    ImGui::PopStyleVar();
    if (table) {
        ImGui::TableSetupColumn("n", ImGuiTableColumnFlags_WidthFixed, 28.0F);
        ImGui::TableSetupColumn("memo", ImGuiTableColumnFlags_WidthFixed, 132.0F);
        ImGui::TableSetupColumn("time", ImGuiTableColumnFlags_WidthFixed, 100.0F);
        ImGui::TableSetupColumn("x", ImGuiTableColumnFlags_WidthFixed, 24.0F);
        for (std::size_t i = 0; i < state.bookmarks.size(); ++i) {
            DetailedBookmark& bookmark = state.bookmarks[i];
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow(ImGuiTableRowFlags_None, kBookmarkRowHeight);
            ImGui::TableNextColumn();
            face_text(FontFace::Regular, 11.0F, fmt::format("{:02}", i + 1));
            ImGui::TableNextColumn();
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                                ImVec2(ImGui::GetStyle().FramePadding.x, std::max((kBookmarkMemoHeight - ImGui::GetFontSize()) / 2.0F, 0.0F)));
            prefix_limited_text_field("##memo", "Memo", bookmark.memo, display_width_prefix_size, -1.0F);
            ImGui::PopStyleVar();
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", memo_counter_text(bookmark.memo).c_str());
            ImGui::TableNextColumn();
            if (button(fmt::format("{:.6f} s", bookmark.time_s).c_str(), kSmallPanelButton)) {
                if (auto command = bookmark_jump_command(ctx.frames, bookmark.time_s)) out.local_command = std::move(*command);
                ImGui::CloseCurrentPopup();
            }
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Move to %.6f s", bookmark.time_s);
            ImGui::TableNextColumn();
            if (button("\u00D7", kSmallPanelButton)) deletion = i;
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Delete bookmark");
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (deletion && *deletion < state.bookmarks.size()) {
        state.bookmarks.erase(state.bookmarks.begin() + static_cast<std::ptrdiff_t>(*deletion));
    }
}

// The toolbar's export button: disabled (with the reason as hover text, when
// there is one) unless an export can run now.
void show_export_button(bool enabled, const GraphPanelContext& ctx, float height, GraphRequests& out) {
    ImGui::BeginDisabled(!enabled);
    if (graph_toolbar_icon_button("\U0001F4C4", "Export visible graph samples to CSV", height)) out.csv_export = true;
    ImGui::EndDisabled();
    if (!enabled && ctx.file_operation_busy && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::SetTooltip("Another file operation is already in progress.");
    }
}

}  // namespace

void show_graph_toolbar(GraphState& state, const GraphPanelContext& ctx, bool export_enabled, float width, GraphRequests& out) {
    const bool tiles_at_start = state.layout == GraphLayoutMode::ValueTiles;
    if (tiles_at_start && state.delta_cursors_on) {
        state.delta_cursors_on = false;
        state.cursors = {};
    }
    // The row: the side margin in from the area's left, the content offset
    // down from its top, at least 360 wide; its buttons all one height.
    const GraphUiMetrics& metrics = ctx.metrics;
    const float margin = std::max(metrics.toolbar_side_margin, 0.0F);
    const float height = std::max(metrics.toolbar_button_height, 1.0F);
    const ImVec2 area = ImGui::GetCursorScreenPos();
    const float right_edge = area.x + margin + std::max(width - 2.0F * margin, 360.0F);
    ImGui::SetCursorScreenPos(ImVec2(area.x + margin, area.y + metrics.toolbar_content_offset_y));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0F, 4.0F));
    if (graph_toolbar_button(state.list_collapsed ? "\u23E9" : "\u23EA",
                             state.list_collapsed ? "Expand signal list" : "Collapse signal list", 22.0F, height, false)) {
        state.list_collapsed = !state.list_collapsed;
    }
    struct LayoutButton {
        const char* label;
        const char* hover;
        GraphLayoutMode mode;
    };
    static constexpr LayoutButton kLayouts[] = {
        {"Shared", "Plot visible signals on one shared Y axis", GraphLayoutMode::SharedAxis},
        {"Overlay", "Overlay visible signals after fitting each signal to its own range", GraphLayoutMode::OverlayEach},
        {"Stacked", "Show each visible signal in its own lane with an independent Y fit", GraphLayoutMode::StackedLanes},
        {"Tiles", "Show latest signal values as tiles", GraphLayoutMode::ValueTiles},
    };
    ImGui::SameLine(0.0F, 6.0F);
    for (const LayoutButton& button : kLayouts) {
        if (graph_toolbar_button(button.label, button.hover, 45.0F, height, state.layout == button.mode)) {
            state.layout = button.mode;
            // A layout click, the selected one's too, fits the values again.
            state.manual_y_range.reset();
            state.fitted_y_range.reset();
        }
        ImGui::SameLine();
    }
    if (!tiles_at_start) {
        ImGui::SameLine(0.0F, 6.0F);
        if (graph_toolbar_button("Fit", "Fit time and Y axes", 22.0F, height, false)) state.fit_requested = true;
        ImGui::SameLine(0.0F, 6.0F);
        if (graph_toolbar_button("\u0394T", "Toggle delta cursors", 22.0F, height, state.delta_cursors_on)) {
            state.delta_cursors_on = !state.delta_cursors_on;
            state.cursors = {};
        }
        if (state.delta_cursors_on) show_delta_cursor_readout(state.cursors);
    }
    // Right group ending at the row's right edge: bookmarks, the background
    // switch and the export, at least 6 points after the left group.
    const std::string bookmark_label = bookmark_button_label(state.bookmarks.size());
    const float group_width = 22.0F + 6.0F + 22.0F + (tiles_at_start ? 0.0F : bookmark_button_width(bookmark_label) + 6.0F);
    ImGui::SameLine(0.0F, 0.0F);
    const float left_end = ImGui::GetCursorScreenPos().x;
    ImGui::SameLine(0.0F, std::max(right_edge - group_width, left_end + 6.0F) - left_end);
    if (!tiles_at_start) {
        const std::string popup_id = fmt::format("graph_bookmarks_popup##{}", ctx.slot);
        bool clicked = false;
        {
            const ScopedFont font(FontFace::Regular, kBookmarkLabelSize);
            clicked = button(bookmark_label.c_str(), {.tone = ImGui::IsPopupOpen(popup_id.c_str()) ? ButtonTone::On : ButtonTone::Plain,
                                                      .size = ButtonSize::Toolbar,
                                                      .min_width = kBookmarkMinWidth,
                                                      .height = height,
                                                      .hover = "Graph bookmarks"});
        }
        toggle_popup_below(popup_id.c_str(), clicked);
        keep_popup_inside_work_area(popup_id.c_str());
        ImGui::SetNextWindowContentSize(ImVec2(kBookmarkPopupWidth, 0.0F));
        if (ImGui::BeginPopup(popup_id.c_str())) {
            show_bookmarks_popup(state, ctx, out);
            ImGui::EndPopup();
        }
        ImGui::SameLine(0.0F, 6.0F);
    }
    if (graph_toolbar_icon_button(state.dark ? "\u2B1B" : "\u2B1C",
                                  state.dark ? "Switch to light background" : "Switch to dark background", height)) {
        state.dark = !state.dark;
    }
    ImGui::SameLine(0.0F, 6.0F);
    show_export_button(export_enabled, ctx, height, out);
    ImGui::PopStyleVar();
}

}  // namespace narvo
