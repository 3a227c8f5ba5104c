/*
 * Draws the script list: a header strip with the New Script button, then a scrolling table whose
 * rows can be selected, renamed in place or removed. Rows write selection and rename state
 * straight into the shared workspace and tab. Removal takes a longer path: the delete button opens
 * a confirmation popup, a confirmed row hands its index back to the column, and the column deletes
 * the script after the table has ended.
 */
#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "views/script/colors.hpp"
#include "views/script/edits.hpp"
#include "views/script/tab.hpp"
#include "widgets/button.hpp"
#include "widgets/metrics.hpp"
#include "widgets/text_field.hpp"
#include "widgets/font_face.hpp"

namespace narvo {
namespace {

namespace colors = script_colors;

// A 20 x 20 row button painted by hand; true when clicked.
}  // namespace

// An invisible button takes the input and reserves the area, and the draw list then paints the
// same 20 x 20 square from the position saved beforehand. With on_press set, the click is reported
// when the mouse goes down instead of on release.
bool row_icon_button(const char* id, const char* glyph, float glyph_size, bool selected, const char* hover, bool on_press) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked =
        ImGui::InvisibleButton(id, ImVec2(20, 20), on_press ? ImGuiButtonFlags(ImGuiButtonFlags_PressedOnClick) : ImGuiButtonFlags(ImGuiButtonFlags_None));
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 fill = selected ? colors::button_selected : hovered ? colors::button_hovered : colors::button_fill;
    draw->AddRectFilled(at, ImVec2(at.x + 20, at.y + 20), fill, 3);
    draw->AddRect(at, ImVec2(at.x + 20, at.y + 20), colors::border, 3);
    ImFont* font = ImGui::GetFont();
    // Measures the glyph to centre it: one 14 px wide starts 3 px from the left edge.
    const ImVec2 size = font->CalcTextSizeA(glyph_size, FLT_MAX, 0.0f, glyph);
    draw->AddText(font, glyph_size, ImVec2(at.x + (20 - size.x) / 2, at.y + (20 - size.y) / 2), colors::glyph, glyph);
    if (hovered) ImGui::SetTooltip("%s", hover);
    return clicked;
}

namespace {

// Draws one row, whose name cell holds either the rename field or the selectable name. The caller
// passes wide as false when the table has no third column, and the row then has no buttons.
void show_row(const ScriptTabContext& context, std::size_t i, float name_width, bool wide,
              std::optional<std::size_t>& pending_deletion) {
    ScriptWorkspaceState& workspace = context.workspace;
    ScriptTabState& tab = context.tab;
    ImGui::TableNextRow(ImGuiTableRowFlags_None, context.metrics.table_row_height);
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    ImGui::Text("%zu.", i + 1);
    ImGui::TableSetColumnIndex(1);
    // Scopes the fixed ids such as "##rename" to this row, so that rows, and scripts with equal
    // names, do not collide. The scope is the index, so ImGui's state belongs to the position and
    // not to the script.
    ImGui::PushID(static_cast<int>(i));
    if (tab.renaming_script == i) {
        // Only Enter commits from the field. Leaving it another way commits nothing here, and the
        // rename button can still do so in a wide column.
        const TextFieldResponse response = unframed_text_field("##rename", "", tab.rename_buffer, name_width);
        if (response.deactivated && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)))
            commit_script_rename(workspace, tab, i);
    } else {
        const ScriptItem& script = workspace.scripts[i];
        const bool lit = script.running || script.active;
        // Declared outside the condition so that the bold face lasts until the name is drawn, and
        // ends before the buttons.
        std::optional<ScopedFont> bold;
        if (lit) {
            bold.emplace(FontFace::Bold);
            ImGui::PushStyleColor(ImGuiCol_Text, colors::armed_name);
        }
        if (ImGui::Selectable(script.name.c_str(), workspace.selected_script == i, ImGuiSelectableFlags_None,
                              ImVec2(name_width, 20)))
            workspace.selected_script = i;
        if (lit) ImGui::PopStyleColor();
    }
    if (wide) {
        ImGui::TableSetColumnIndex(2);
        // Both buttons are placed from this edge, read before either one moves the cursor. In the
        // 48 px column rename starts at 48 - 44 = 4 and delete at 48 - 22 = 26.
        const float cell_right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
        const float top = ImGui::GetCursorScreenPos().y;
        ImGui::SetCursorScreenPos(ImVec2(cell_right - 2 - 20 - 2 - 20, top));
        if (row_icon_button("##rename_button", "\u270F", kRenameGlyphSize, tab.renaming_script == i, "Rename", false)) {
            if (tab.renaming_script == i) commit_script_rename(workspace, tab, i);
            else start_script_rename(workspace, tab, i);
        }
        ImGui::SetCursorScreenPos(ImVec2(cell_right - 2 - 20, top));
        const bool delete_clicked = row_icon_button("##delete_button", "\U0001F5D1", kDeleteGlyphSize, false, "Delete", true);
        // Pressing delete also selects the row, so the script named in the popup is the one
        // highlighted.
        if (delete_clicked) workspace.selected_script = i;
        const std::string popup = fmt::format("script_delete_confirmation_popup{}", i);
        // Must follow the delete button with no other item between, because the popup takes its
        // position from the last item. It runs each frame the row is drawn, not just on the click,
        // since an open popup has to be submitted again every frame.
        if (show_removal_confirmation_popup(popup.c_str(), delete_clicked, "Remove this Script?",
                                            workspace.scripts[i].name.c_str()))
            pending_deletion = i;
    }
    ImGui::PopID();
}

}  // namespace

// Toggles and draws a popup below the item submitted just before the call. Returns true in the
// frame Remove is clicked; removing anything is left to the caller. Call it in the same ID scope
// each frame, or the popup's id changes and it is no longer found.
bool show_removal_confirmation_popup(const char* popup_id, bool anchor_clicked, const char* message, const char* name) {
    const ImVec2 anchor_min = ImGui::GetItemRectMin();
    const ImVec2 anchor_max = ImGui::GetItemRectMax();
    if (anchor_clicked) {
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        const ImGuiID id = ImGui::GetID(popup_id);
        // Looks for the popup by the id that OpenPopup would compute in this scope. The position
        // in the stack is needed as the level to close, which also closes popups opened above it.
        const auto open = std::ranges::find(g.OpenPopupStack, id, &ImGuiPopupData::PopupId);
        if (open != g.OpenPopupStack.end()) ImGui::ClosePopupToLevel(static_cast<int>(open - g.OpenPopupStack.begin()), true);
        else ImGui::OpenPopup(popup_id);
    }
    ImGui::SetNextWindowPos(ImVec2(anchor_min.x, anchor_max.y));
    ImGui::SetNextWindowSizeConstraints(ImVec2(220, 0), ImVec2(FLT_MAX, FLT_MAX));
    // EndPopup may be called only when BeginPopup returned true, hence the early return.
    if (!ImGui::BeginPopup(popup_id)) return false;
    bool removed = false;
    ImGui::TextUnformatted(message);
    dimmed_text(FontFace::Regular, 12.0F, name);
    if (button("Remove")) {
        removed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (button("Cancel")) ImGui::CloseCurrentPopup();
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return removed;
}

// Fills the given width and height from the current cursor position. Items are placed in absolute
// screen coordinates taken from that origin, so the order of drawing decides layering and not
// layout.
void show_script_list_column(const ScriptTabContext& context, float width, float height) {
    ScriptWorkspaceState& workspace = context.workspace;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float strip = context.metrics.toolbar_height;
    // Header strip: the heading and the New Script button at the right end.
    ImGui::SetCursorScreenPos(ImVec2(origin.x + 6, origin.y + (strip - ImGui::GetTextLineHeight()) / 2));
    face_text(FontFace::Bold, 0.0F, "Script List");
    ImGui::SetCursorScreenPos(ImVec2(origin.x + width - 6 - 22, origin.y + (strip - 22) / 2));
    if (button("\u2795##new_script", {.size = ButtonSize::Icon, .hover = "New Script"})) add_new_script(workspace);
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + strip));
    // Drops the vertical gap that would follow the separator, so the frame starts a fixed 3 px
    // below it whatever the style.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    ImGui::Separator();
    ImGui::PopStyleVar();
    const ImVec2 frame_min(origin.x, ImGui::GetCursorScreenPos().y + 3);
    // The floors keep the frame at least 1 px in each direction when the column is lower than its
    // header strip.
    const ImVec2 frame_max(origin.x + std::max(width, 1.0f), std::max(origin.y + height, frame_min.y + 1));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(frame_min, frame_max, ImGui::GetColorU32(ImGuiCol_WindowBg));
    draw->AddRect(frame_min, frame_max, colors::box_border);
    const ImVec2 content_min(frame_min.x + 6, frame_min.y + 1);
    const ImVec2 content_size(std::max(frame_max.x - 6 - content_min.x, 1.0f), std::max(frame_max.y - 4 - content_min.y, 1.0f));
    ImGui::SetCursorScreenPos(content_min);
    if (workspace.scripts.empty()) {
        ImGui::Dummy(ImVec2(1, 6));
        ImGui::SetCursorScreenPos(ImVec2(content_min.x, content_min.y + 6));
        ImGui::TextUnformatted("No scripts.");
        // Leaves the cursor at the column's lower left corner, as nothing was drawn down to there.
        ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + height));
        return;
    }
    // Under 96 px the action column is dropped to leave room for names.
    const bool wide = content_size.x >= 96;
    const float actions = wide ? 48.0f : 0.0f;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // With a content width of 200 and spacing 8, the name gets 200 - (16 + 18 + 48) = 118.
    const float name_width = std::max(content_size.x - (2 * spacing + 18 + actions), 1.0f);
    std::optional<std::size_t> pending_deletion;
    const ImGuiTableFlags flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_NoPadOuterX;
    if (ImGui::BeginTable("script_table", wide ? 3 : 2, flags, content_size)) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("No.", ImGuiTableColumnFlags_WidthFixed, 18);
        ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthFixed, name_width);
        if (wide) ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, actions);
        ImGui::TableHeadersRow();
        ImGuiListClipper clipper;
        // Only rows in view are submitted. The clipper works out positions from one height, so
        // each row must keep to table_row_height.
        clipper.Begin(static_cast<int>(workspace.scripts.size()), context.metrics.table_row_height);
        while (clipper.Step())
            for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row)
                show_row(context, static_cast<std::size_t>(row), name_width, wide, pending_deletion);
        ImGui::EndTable();
    }
    // Deleting inside the loop would shift the scripts while the clipper still counted the old
    // number of rows.
    if (pending_deletion) delete_script_at(workspace, context.tab, *pending_deletion);
}

}  // namespace narvo
