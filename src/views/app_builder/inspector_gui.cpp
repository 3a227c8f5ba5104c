/*
 * Draws the inspector panel in immediate mode: the app's background colour, an editor for whatever
 * is selected, the list of links, and the validation result with recent log entries.
 * show_gui_inspector builds one GuiEdits over the workspace state and hands it to the first three
 * sections, which get the state back from it and change it in place; the status section only
 * reads. The sections hold references and indexes into the state's containers while they draw, so
 * a delete button merely sets a flag or an index, and the removal follows once the drawing that
 * uses them is over.
 */
#include "app_builder/deletion.hpp"
#include "app_builder/labels.hpp"
#include "app_builder/validate.hpp"
#include "views/app_builder/parts.hpp"
#include "widgets/button.hpp"
#include "widgets/elided_text.hpp"
#include "widgets/imgui_color.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>

namespace narvo {

namespace {

constexpr GuiColor kDefaultBackground{248, 248, 248, 255};

void show_app_appearance(GuiEdits& edits) {
    GuiAppWorkspaceState& state = edits.state();
    if (!ImGui::CollapsingHeader("App appearance")) return;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Background");
    ImGui::SameLine();
    edits.color("##gui_app_background", state.app_style.background_color);
    // The button stands first in the condition because its call also draws it; with the comparison
    // first, it would vanish whenever the colour is already the default. A click on an unchanged
    // colour records nothing, and a real reset records before it assigns.
    if (button("Reset app appearance", kSmallPanelButton) && state.app_style.background_color != kDefaultBackground) {
        edits.record();
        state.app_style.background_color = kDefaultBackground;
    }
}

// Edits the widget in place. The reference points into the state's own list, so nothing called
// from here may add or remove widgets before this returns.
void show_widget_view(GuiEdits& edits, GuiWidget& widget, const GuiInspectorChoices& choices) {
    ImGui::TextUnformatted(fmt::format("Item: {}", gui_widget_kind_label(widget.kind)).c_str());
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Name: ");
    ImGui::SameLine();
    // The field works on a display copy made anew each frame. The stored name is rewritten only
    // when the field reports a change, so merely showing a name never passes it through the two
    // conversions.
    std::string shown = gui_display_name(widget.name);
    if (edits.text("##gui_widget_name", shown, 0.0F)) widget.name = gui_stored_name(shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Size: ");
    ImGui::SameLine();
    // The bound never lies below the widget's own size, so showing it changes nothing.
    const float widest = std::holds_alternative<GuiLine>(widget.kind) ? 1000.0F : 600.0F;
    // Width and height share what is left of the row, less the one gap between them: 208 free with
    // a spacing of 8 gives 100 each. The floor of 40 keeps both fields usable in a very narrow
    // panel.
    ImGui::PushItemWidth(std::max((ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2.0F, 40.0F));
    // For a widget that is not a line, a width of 300 gives the range 80 to 600, while a width of
    // 720 gives 80 to 720.
    edits.number("##gui_widget_w", widget.size[0], 1.0F, 80.0F, std::max(widest, widget.size[0]), "%.0f w");
    ImGui::SameLine();
    edits.number("##gui_widget_h", widget.size[1], 1.0F, 30.0F, std::max(400.0F, widget.size[1]), "%.0f h");
    ImGui::PopItemWidth();
    ImGui::Dummy(ImVec2(1, 4));
    if (ImGui::CollapsingHeader("Style")) show_gui_widget_style_editor(edits, widget.kind, widget.style);
    ImGui::Dummy(ImVec2(1, 4));
    show_gui_widget_properties(edits, widget, choices);
    ImGui::Dummy(ImVec2(1, 8));
}

// Works as the widget view does, on a block inside the state's list, with the name again edited
// through a display copy. The upper bounds grow with the block in the same way: a height of 450
// raises the limit from 400 to 450.
void show_block_view(GuiEdits& edits, GuiBlock& block, const GuiInspectorChoices& choices) {
    ImGui::TextUnformatted(fmt::format("Item: {}", gui_block_kind_label(block.kind)).c_str());
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Name: ");
    ImGui::SameLine();
    std::string shown = gui_display_name(block.name);
    if (edits.text("##gui_block_name", shown, 0.0F)) block.name = gui_stored_name(shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Size: ");
    ImGui::SameLine();
    ImGui::PushItemWidth(std::max((ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2.0F, 40.0F));
    edits.number("##gui_block_w", block.size[0], 1.0F, 80.0F, std::max(600.0F, block.size[0]), "%.0f w");
    ImGui::SameLine();
    edits.number("##gui_block_h", block.size[1], 1.0F, 30.0F, std::max(400.0F, block.size[1]), "%.0f h");
    ImGui::PopItemWidth();
    edits.check("Enabled", block.enabled);
    ImGui::Dummy(ImVec2(1, 4));
    show_gui_block_properties(edits, block, choices);
    ImGui::Dummy(ImVec2(1, 8));
}

// The tests are in order of rank: a multiple selection hides a single one, a widget comes before a
// block, and a block before a link. Code that selects one thing must therefore clear whatever
// ranks above it, or the panel goes on showing the old item.
void show_selection(GuiEdits& edits, const AppBuilderTabInputs& inputs) {
    GuiAppWorkspaceState& state = edits.state();
    bool remove = false;
    if (!state.selected_widgets.empty() || !state.selected_blocks.empty()) {
        // Should both lists hold something, the line counts the widgets only.
        const bool widgets = !state.selected_widgets.empty();
        ImGui::TextUnformatted("Item: Multiple selection");
        ImGui::TextUnformatted(widgets ? fmt::format("{} widgets selected.", state.selected_widgets.size()).c_str()
                                       : fmt::format("{} blocks selected.", state.selected_blocks.size()).c_str());
        remove = button("Delete Selected");
    } else if (state.selected_widget) {
        const auto widget = std::ranges::find(state.widgets, *state.selected_widget, &GuiWidget::id);
        // The selected id may no longer match a widget. The section then ends with no editor and
        // no delete button, as it also does for a block below.
        if (widget == state.widgets.end()) return;
        // The empty third argument is where the block branch passes the system variable names; a
        // widget's choices are built without them.
        const GuiInspectorChoices choices = build_gui_inspector_choices(state, inputs.script_names, {}, inputs.dbcs, inputs.aliases);
        show_widget_view(edits, *widget, choices);
        remove = button("Delete Widget");
    } else if (state.selected_block) {
        const auto block = std::ranges::find(state.blocks, *state.selected_block, &GuiBlock::id);
        if (block == state.blocks.end()) return;
        std::vector<std::string> variables;
        for (const SystemVariable& variable : inputs.system_variables) variables.push_back(variable.name);
        const GuiInspectorChoices choices =
            build_gui_inspector_choices(state, inputs.script_names, std::move(variables), inputs.dbcs, inputs.aliases);
        show_block_view(edits, *block, choices);
        remove = button("Delete Block");
    } else if (state.selected_connection) {
        const auto [from, to] = *state.selected_connection;
        ImGui::TextUnformatted("Selected Link");
        ImGui::TextUnformatted(
            fmt::format("{} → {}", gui_block_label(state.blocks, from), gui_block_label(state.blocks, to)).c_str());
        ImGui::Dummy(ImVec2(1, 8));
        remove = button("Delete Link");
    } else {
        ImGui::TextUnformatted("Select a widget, block, or link.");
    }
    // One call serves all the branches, and it gets only the state, so the selection must still be
    // as the branch found it. It comes after the last use of the iterators above, which a removal
    // could invalidate.
    if (remove) delete_gui_selection(state);
}

void show_links(GuiEdits& edits) {
    GuiAppWorkspaceState& state = edits.state();
    ImGui::TextUnformatted("Links");
    // The order must follow the numeric values of GuiBranch: a link's branch is cast to an index
    // into this array, and the chosen index is cast straight back.
    constexpr std::string_view kBranches[] = {"Always", "Yes", "No"};
    const float branch_width = GuiEdits::choice_width(kBranches, 54.0F);
    // Holds the clicked row until the clipper is done. Erasing inside the loop would shift the
    // rows that follow and leave DisplayEnd past the end of the list.
    std::optional<std::size_t> removed;
    // Only the rows in view are drawn: a large app has hundreds of links.
    ImGuiListClipper rows;
    // The clipper takes the height of one row for all of them, so every row must stay a single
    // line high; wrapped text here would upset the scrolling.
    rows.Begin(static_cast<int>(state.connections.size()));
    while (rows.Step()) {
        for (auto i = static_cast<std::size_t>(rows.DisplayStart); i < static_cast<std::size_t>(rows.DisplayEnd); ++i) {
            GuiBlockConnection& link = state.connections[i];
            // The index keeps two links with the same ends apart. The ends are pushed as well so
            // that, when a removal moves another link up to this index, it does not inherit the
            // ImGui state of the row that was there.
            ImGui::PushID(static_cast<int>(i));
            ImGui::PushID(fmt::format("{}:{}", link.from, link.to).c_str());
            const auto branch = static_cast<std::size_t>(link.branch);
            if (const auto chosen = edits.choose("##branch", kBranches[branch], kBranches, branch, branch_width))
                link.branch = static_cast<GuiBranch>(*chosen);
            ImGui::SameLine();
            const bool selected = state.selected_connection == GuiConnectionEnds{link.from, link.to};
            const std::string text = fmt::format("{} → {}", gui_block_label(state.blocks, link.from), gui_block_label(state.blocks, link.to));
            // The text gives way to the row's "x": cut to the room left, whole in its hover text.
            const float remove_width = ImGui::CalcTextSize("x").x + 2.0F * ImGui::GetStyle().FramePadding.x;
            // With 200 left in the row, a spacing of 8 and a button 15 wide, the text gets 177.
            const std::string shown =
                elided_text(text, ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x - remove_width);
            if (selected) ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::builder_selected_link));
            ImGui::TextUnformatted(shown.c_str());
            if (selected) ImGui::PopStyleColor();
            if (shown != text && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text.c_str());
            // The hover and click tests ask about the item submitted last, so they must stay
            // between the text and the "x" button. The single widget and block are cleared because
            // show_selection looks at them before the link.
            if (ImGui::IsItemClicked()) {
                state.selected_connection = GuiConnectionEnds{link.from, link.to};
                state.selected_widget.reset();
                state.selected_block.reset();
            }
            ImGui::SameLine();
            if (button("x", kSmallPanelButton)) removed = i;
            ImGui::PopID();
            ImGui::PopID();
        }
    }
    if (removed) delete_gui_link_at(state, *removed);
}

void show_status(const GuiAppWorkspaceState& state) {
    ImGui::TextUnformatted("Runtime");
    // Validation runs on every frame the panel is drawn, so its cost counts. The total is shown
    // but only the first three messages: five issues give "5 issue(s)" and three lines.
    const std::vector<std::string> issues = validate_gui_app(state);
    if (issues.empty()) {
        ImGui::TextColored(to_imgui_vec4(palette::builder_ready_text), "Ready");
    } else {
        ImGui::TextColored(to_imgui_vec4(palette::builder_issue_text), "%s",
                           fmt::format("{} issue(s)", issues.size()).c_str());
        for (std::size_t i = 0; i < std::min<std::size_t>(issues.size(), 3); ++i) ImGui::TextWrapped("%s", issues[i].c_str());
    }
    ImGui::BeginChild("gui_event_log", ImVec2(0, 120), false);
    std::size_t shown = 0;
    // Walks the log from its back and stops after 40 entries, so a long log does not slow the
    // frame.
    for (auto entry = state.event_log.rbegin(); entry != state.event_log.rend() && shown < 40; ++entry, ++shown)
        ImGui::TextUnformatted(fmt::format("{}  {}", entry->time, entry->message).c_str());
    ImGui::EndChild();
}

}  // namespace

// The order of the sections matters within a frame. A deletion in the selection section is already
// done when the links and the status are drawn, whereas a click in the link list reaches the
// selection section only on the next frame.
void show_gui_inspector(const AppBuilderTabInputs& inputs) {
    GuiEdits edits(inputs.state);
    show_app_appearance(edits);
    ImGui::Separator();
    show_selection(edits, inputs);
    ImGui::Separator();
    show_links(edits);
    ImGui::Separator();
    show_status(inputs.state);
}

}  // namespace narvo
