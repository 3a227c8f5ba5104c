/*
 * Draws the tile view in one pass: background, scope row, then the grid or a hint in the space
 * left under the row. The scope buttons write to the graph's state before the range text and the
 * layout read it, so a click already counts for the tiles of the same frame. Geometry and texts
 * come from lay_out_value_tiles; this code adds the font sizes, strokes and colours, scaled to
 * each tile.
 */
#include "views/signal_graph/tiles_gui.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <imgui.h>

#include "plot/axis.hpp"
#include "plot/draw_gui.hpp"
#include "views/signal_graph/model.hpp"
#include "views/signal_graph/tiles.hpp"
#include "widgets/button.hpp"
#include "widgets/font_face.hpp"
#include "widgets/imgui_color.hpp"

namespace narvo {

namespace {

constexpr float kAreaMargin = 8.0F;
constexpr float kTileRounding = 7.0F;

struct TileColors {
    ImU32 fill;
    ImU32 text;
    ImU32 secondary;
};

TileColors tile_colors(bool dark) {
    return TileColors{to_imgui(palette::value_tile_fill.in(dark)), to_imgui(palette::value_tile_text.in(dark)),
                      to_imgui(palette::value_tile_weak_text.in(dark))};
}

// A scope button of 58 x 22 points, its label at size 12 in `text`; true when clicked.
constexpr float kScopeButtonWidth = 58.0F;
constexpr float kScopeButtonHeight = 22.0F;

bool scope_button(const char* label, bool selected, bool dark, ImU32 text, const char* hover) {
    // The font holds until the function returns, so it covers the button's label; the pushed text
    // colour has to be popped by hand, once for each push.
    const ScopedFont font(FontFace::Regular, 12.0F);
    ImGui::PushStyleColor(ImGuiCol_Text, text);
    const ButtonTone tone = selected ? ButtonTone::ScopeOn : (dark ? ButtonTone::ScopeDark : ButtonTone::Scope);
    const bool clicked = button(label, {.tone = tone, .size = ButtonSize::Fixed, .width = kScopeButtonWidth,
                                 .height = kScopeButtonHeight, .hover = hover});
    ImGui::PopStyleColor();
    return clicked;
}

// Text of at most `width`, fitted to at most `max_size`, centred at (cx, cy).
void centred_text(ImDrawList* draw, const std::string& text, float cx, float cy, float width, float max_size, ImU32 color) {
    // Three steps: find a size for the full text, cut the text to the width at that size, then fit
    // again, since a shortened text may allow a larger size.
    float size = plot::fit_label_font_size(text, width, max_size);
    const std::string shown = plot::truncate_label_to_width(text, width, size);
    size = plot::fit_label_font_size(shown, width, max_size);
    ImFont* font = ImGui::GetFont();
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0F, shown.c_str());
    // AddText takes the top left corner, so half the measured extent is subtracted to centre the
    // text.
    draw->AddText(font, size, ImVec2(cx - extent.x / 2.0F, cy - extent.y / 2.0F), color, shown.c_str());
}

void draw_tile(ImDrawList* draw, const ValueTile& tile, const TileColors& colors) {
    const plot::Rect& r = tile.rect;
    const float tw = r.width();
    const float th = r.height();
    // Strokes and small texts scale with the shorter side, so a long thin tile doesn't get an
    // oversized frame. A 194 x 196 tile has a stroke of 194 x 0.018 = 3.5, or 6.3 when selected.
    const float m = std::min(tw, th);
    const float stroke = std::clamp(m * 0.018F, 2.0F, 6.0F);
    const ImU32 own = to_imgui(tile.signal->color);
    draw->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), colors.fill, kTileRounding);
    if (tile.selected) {
        draw->AddRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), own, kTileRounding, 0, std::clamp(stroke * 1.8F, 4.0F, 9.0F));
        // The inner ring is moved in with the stroke width, so it keeps its place relative to the
        // thicker outline at any tile size.
        const float inset = stroke * 1.4F;
        draw->AddRect(ImVec2(r.x0 + inset, r.y0 + inset), ImVec2(r.x1 - inset, r.y1 - inset),
                      to_imgui(brightened_tile_color(tile.signal->color)), 5.0F, 0, 1.0F);
    } else {
        draw->AddRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), own, kTileRounding, 0, stroke);
    }
    const float cx = r.x0 + tw / 2.0F;
    const float text_width = std::max(tw - 18.0F, 20.0F);
    centred_text(draw, tile.signal->label, cx, r.y0 + th * 0.21F, text_width, std::clamp(m * 0.058F, 10.0F, 18.0F), colors.text);
    // Counting at least 4 characters keeps very short values from being sized by their length
    // alone.
    const float characters = std::max(static_cast<float>(tile.value_text.size()), 4.0F);
    // The value takes the smaller of a height limit and a width limit that allows 0.62 of the font
    // size per character. In a 194 x 196 tile, "12.500" is bound by height at 43 and "No value" by
    // width at 39. The value is drawn whole, without the shortening that centred_text applies.
    const float value_size = std::clamp(std::min(th * 0.22F, tw / (characters * 0.62F)), 22.0F, 58.0F);
    ImFont* font = ImGui::GetFont();
    const ImVec2 extent = font->CalcTextSizeA(value_size, FLT_MAX, 0.0F, tile.value_text.c_str());
    draw->AddText(font, value_size, ImVec2(cx - extent.x / 2.0F, r.y0 + th * 0.55F - extent.y / 2.0F), colors.text,
                  tile.value_text.c_str());
    centred_text(draw, tile.info, cx, r.y0 + th * 0.79F, text_width, std::clamp(m * 0.052F * 1.15F, 9.0F, 15.0F), own);
}

}  // namespace

void show_value_tiles(GraphState& state, const GraphPanelContext& ctx, std::span<const PlottedSignal* const> visible,
                      plot::Rect outer) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const TileColors colors = tile_colors(state.dark);
    draw->AddRectFilled(ImVec2(outer.x0, outer.y0), ImVec2(outer.x1, outer.y1), colors.fill);
    const plot::Rect area{outer.x0 + kAreaMargin, outer.y0 + kAreaMargin, outer.x1 - kAreaMargin, outer.y1 - kAreaMargin};

    std::vector<const PlottedSignal*> tiles_shown;
    // Signals without points get no tile at all, whereas one with points but none inside the
    // window keeps its tile and reads "No value".
    for (const PlottedSignal* signal : visible) {
        if (signal->points && !signal->points->empty()) tiles_shown.push_back(signal);
    }
    const std::optional<TimeRange> overall = value_tiles_data_span(tiles_shown);
    // Computed in both scopes, but read only in the Visible scope. The data span is its fallback
    // when the graph has no time range of its own.
    const std::optional<TimeRange> window =
        value_tiles_window(state.x_range, overall, newest_frame_time(ctx.frames), ctx.follow);

    // The header row: its texts centred on the scope buttons' height.
    const float text_top = area.y0 + (kScopeButtonHeight - ImGui::GetTextLineHeight()) / 2.0F;
    ImGui::SetCursorScreenPos(ImVec2(area.x0, text_top));
    // The group makes the whole row one item, so GetItemRectMax after EndGroup gives the bottom of
    // the row and not that of the last text.
    ImGui::BeginGroup();
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(colors.secondary), "Value scope");
    ImGui::SameLine();
    // SameLine sets the horizontal position; only the height is changed, back from the lowered
    // text line to the top of the buttons. The range text is lowered again the same way.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, area.y0));
    if (scope_button("Overall", state.tile_scope == ValueTileScope::Overall, state.dark, colors.text,
                     "Use the last decoded value across the whole loaded log")) {
        state.tile_scope = ValueTileScope::Overall;
    }
    ImGui::SameLine();
    if (scope_button("Visible", state.tile_scope == ValueTileScope::Visible, state.dark, colors.text,
                     "Use the last value inside the current graph time window")) {
        state.tile_scope = ValueTileScope::Visible;
    }
    ImGui::SameLine(0.0F, 14.0F);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, text_top));
    const std::string range = value_tile_range_text(state.tile_scope == ValueTileScope::Overall ? overall : window);
    // Passed through "%s" so that the text itself is not read as a format string.
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(colors.secondary), "%s", range.c_str());
    ImGui::EndGroup();
    const float grid_top = ImGui::GetItemRectMax().y + 8.0F;
    const plot::Rect grid{area.x0, grid_top, area.x1, area.y1};

    // Checked after the scope row is drawn, so the scope can still be changed while there is
    // nothing to show.
    if (tiles_shown.empty()) {
        plot::draw_centred_hint(draw, grid, colors.text, "No visible signal values.");
        return;
    }
    for (const ValueTile& tile : lay_out_value_tiles(tiles_shown, grid, state.tile_scope, window, state.selected_key)) {
        draw_tile(draw, tile, colors);
    }
}

}  // namespace narvo
