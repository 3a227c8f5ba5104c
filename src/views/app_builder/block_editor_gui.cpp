/*
 * Draws the Inspector fields of one visual flow block and writes edits straight into it. The
 * fields are chosen by the alternative that the block's kind holds; variables, conditions, set
 * blocks and actions go to helpers that share one editor for value sources. A combo that changes
 * an alternative is drawn before the fields that depend on it, so these follow within the same
 * frame. List changes made by buttons call edits.record() first and wait until the loop over the
 * list has ended. ImGui ID scopes built from block ids and indexes keep repeated controls apart.
 */
#include "app_builder/inspector_rules.hpp"
#include "views/app_builder/parts.hpp"
#include "widgets/button.hpp"
#include "widgets/framed_group.hpp"
#include "widgets/imgui_color.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <limits>

namespace narvo {

namespace {

const ImVec4 kAmber = to_imgui_vec4(palette::caution_text);
// The order must follow the values of GuiRunOperation, because enum values are cast to indexes
// into this array and chosen indexes are cast back.
constexpr std::string_view kOperations[] = {"Start", "Stop"};

// Aligns the text with the framed field that follows and leaves the cursor on the same line, so
// the caller must draw that field next.
void line_label(const char* text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::SameLine();
}

// The position of the first option with this id, or nullopt when none has it, for instance because
// the stored id refers to something no longer listed.
std::optional<std::size_t> option_index(const std::vector<GuiPickerOption>& options, std::uint64_t id) {
    const auto found = std::ranges::find(options, id, &GuiPickerOption::id);
    if (found == options.end()) return std::nullopt;
    return static_cast<std::size_t>(found - options.begin());
}

// The views borrow the label text, so the options must outlive the returned vector.
std::vector<std::string_view> option_labels(const std::vector<GuiPickerOption>& options) {
    std::vector<std::string_view> labels;
    for (const GuiPickerOption& option : options) labels.emplace_back(option.label);
    return labels;
}

// An id that is not among the options shows "No widget" but stays stored until another is chosen.
// The label also forms the ImGui ID, so two pickers in one ID scope need different labels.
void pick_widget(GuiEdits& edits, const char* label, const std::vector<GuiPickerOption>& options, std::uint64_t& id) {
    line_label(label);
    const auto current = option_index(options, id);
    const std::vector<std::string_view> labels = option_labels(options);
    if (const auto chosen = edits.choose(fmt::format("##{}", label).c_str(), current ? labels[*current] : "No widget", labels, current))
        id = options[*chosen].id;
}

// Works like pick_widget but with a fixed ImGui ID, so it relies on the scope that
// edit_value_source pushes from its key.
void pick_variable_block(GuiEdits& edits, const std::vector<GuiPickerOption>& options, std::uint64_t& id) {
    line_label("Logic variable");
    const auto current = option_index(options, id);
    const std::vector<std::string_view> labels = option_labels(options);
    if (const auto chosen = edits.choose("##gui_variable_block", current ? labels[*current] : "No variable", labels, current))
        id = options[*chosen].id;
}

void pick_system_variable(GuiEdits& edits, std::string& name, const std::vector<std::string>& declared) {
    // This local vector owns the text that the labels below point into, so it has to live until
    // the combo has been drawn.
    const std::vector<std::string> names = gui_system_variable_choices(declared);
    std::vector<std::string_view> labels(names.begin(), names.end());
    const auto found = std::ranges::find(names, name);
    const std::optional<std::size_t> current =
        found == names.end() ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(found - names.begin()));
    line_label("System variable");
    // A stored name that is missing from the list is still shown as the combo's text, with no
    // entry highlighted, and is replaced only by a choice.
    if (const auto chosen = edits.choose("##gui_system_variable", name.empty() ? "Select system variable" : name, labels, current))
        name = names[*chosen];
    if (names.empty()) ImGui::TextDisabled("No System Variables are defined in this workspace.");
    else if (!name.empty() && !current) ImGui::TextColored(kAmber, "This System Variable is not available in the current workspace.");
}

// Suits enums whose values count up from 0 in the order of the labels, since the chosen index is
// cast straight back. The clamp concerns the shown text alone: with two labels, a value of 5 shows
// the second one and stays 5 until a choice is made.
template <typename Enum, std::size_t N>
void enum_choice(GuiEdits& edits, const char* id, Enum& value, const std::string_view (&labels)[N]) {
    const auto index = static_cast<std::size_t>(value);
    if (const auto chosen = edits.choose(id, labels[std::min(index, N - 1)], labels, index)) value = static_cast<Enum>(*chosen);
}

// True when an operation was chosen.
bool pick_run_operation(GuiEdits& edits, GuiRunOperation& operation) {
    ImGui::TextUnformatted("Operation");
    const auto index = static_cast<std::size_t>(operation);
    const auto chosen = edits.choose("##gui_run_operation", kOperations[index], kOperations, index);
    if (chosen) operation = static_cast<GuiRunOperation>(*chosen);
    // The result lets show_action replace an older measurement action only once the user has
    // chosen something.
    return chosen.has_value();
}

// Offers the status names for a constant compared with a status light. It draws nothing unless the
// source holds a number, and it edits the same number as the ordinary constant field.
void edit_status_constant(GuiEdits& edits, const char* label, GuiValueSource& source) {
    auto* constant = std::get_if<double>(&source);
    if (constant == nullptr) return;
    // The combo's index is used on this array, so its order must match kGuiStatusLabels.
    constexpr GuiStatusState kOrder[] = {GuiStatusState::Idle, GuiStatusState::Running, GuiStatusState::Pass, GuiStatusState::Fail};
    const std::string face = gui_status_constant_face(*constant);
    std::optional<std::size_t> highlighted;
    // A number that equals none of the four status codes leaves no entry highlighted.
    for (std::size_t i = 0; i < 4; ++i)
        if (*constant == gui_status_code(kOrder[i])) highlighted = i;
    line_label(label);
    if (const auto chosen = edits.choose(fmt::format("##{}", label).c_str(), face, kGuiStatusLabels, highlighted))
        *constant = gui_status_code(kOrder[*chosen]);
}

// Works in two steps: the group combo may replace the source with a fresh alternative, then the
// fields for whatever it now holds are drawn. The controls inside have fixed IDs, so the key must
// be unique within the caller's ID scope.
void edit_value_source(GuiEdits& edits, const std::string& key, const char* label, GuiValueSource& source,
                       const GuiInspectorChoices& choices, GuiSourceMode mode) {
    ImGui::PushID(key.c_str());
    ImGui::TextUnformatted(label);
    const bool numeric_only = mode == GuiSourceMode::NumericOnly;
    // The code below depends on the variant's order: 0 to 2 are number, text and Boolean
    // constants, 3 a widget, 4 a logic variable, 5 a system variable and 6 a signal. Reordering
    // the alternatives means changing the group mapping and the type combo too.
    const std::size_t variant = source.index();
    const bool constant = variant <= 2;
    constexpr std::string_view kGroups[] = {"Constant", "Widget value", "Logic variable", "System variable", "Signal"};
    const std::size_t group = constant ? 0 : variant == 3 ? 1 : variant == 4 ? 2 : variant == 5 ? 3 : 4;
    // The list offered: NumericOnly leaves out "Widget value" and "Signal".
    std::vector<std::size_t> offered = numeric_only ? std::vector<std::size_t>{0, 2, 3} : std::vector<std::size_t>{0, 1, 2, 3, 4};
    std::vector<std::string_view> labels;
    std::optional<std::size_t> highlighted;
    std::optional<std::size_t> greyed;
    // List positions are not group numbers. With NumericOnly, position 1 is group 2, "Logic
    // variable", which is why the choice is translated through offered again below. A stored group
    // that is not offered still shows its name but has no highlight.
    for (std::size_t i = 0; i < offered.size(); ++i) {
        labels.push_back(kGroups[offered[i]]);
        if (offered[i] == group) highlighted = i;
        if (offered[i] == 1 && choices.value_widgets.empty()) greyed = i;  // no widget has a value to read
    }
    if (const auto chosen = edits.choose("##gui_source_group", kGroups[group], labels, highlighted, 0.0F, greyed)) {
        switch (offered[*chosen]) {
            case 0:
                // Choosing "Constant" while a constant is held keeps its value and type; the other
                // cases put a new value in place of the old source.
                if (!constant) source = gui_constant_source(mode);
                break;
            // front() needs at least one value widget; with none, this entry was marked as greyed
            // above.
            case 1: source = GuiWidgetRef{choices.value_widgets.front().id}; break;
            // With no variable blocks the reference gets id 0, which the picker then shows as "No
            // variable".
            case 2: source = GuiVariableRef{choices.variable_blocks.empty() ? 0 : choices.variable_blocks.front().id}; break;
            case 3:
                source = GuiSystemVariableRef{choices.system_variable_names.empty() ? std::string()
                                                                                    : choices.system_variable_names.front()};
                break;
            default: source = GuiWidgetBinding{}; break;
        }
    }
    // The index is read again because the switch may just have replaced the source, which leaves
    // the earlier variant and constant out of date.
    if (source.index() <= 2) {
        constexpr std::string_view kTypes[] = {"Number", "Text", "Boolean"};
        // NumericOnly offers just "Number", yet the combo's text comes from the full array, so a
        // stored text constant is still shown as "Text" until it is changed.
        const std::span<const std::string_view> types = numeric_only ? std::span(kTypes, 1) : std::span(kTypes);
        const std::size_t type = source.index();
        line_label("Constant type");
        if (const auto chosen = edits.choose("##gui_constant_type", kTypes[type], types, type); chosen && *chosen != type) {
            // The type on the right-hand side selects the alternative. The old value is not
            // converted: the text "5" switched to a number becomes 0.
            if (*chosen == 0) source = 0.0;
            else if (*chosen == 1) source = std::string();
            else source = false;
        }
    }
    if (auto* number = std::get_if<double>(&source)) {
        line_label("Number");
        edits.number("##gui_number", *number, 0.1F, 0.0, 0.0);
    } else if (auto* text = std::get_if<std::string>(&source)) {
        ImGui::TextUnformatted("Text");
        edits.text("##gui_text", *text, 0.0F);
    } else if (auto* flag = std::get_if<bool>(&source)) {
        edits.check("True", *flag);
    } else if (auto* widget = std::get_if<GuiWidgetRef>(&source)) {
        pick_widget(edits, "Widget value", choices.value_widgets, widget->id);
    } else if (auto* variable = std::get_if<GuiVariableRef>(&source)) {
        pick_variable_block(edits, choices.variable_blocks, variable->id);
    } else if (auto* system = std::get_if<GuiSystemVariableRef>(&source)) {
        pick_system_variable(edits, system->name, choices.system_variable_names);
    } else if (auto* binding = std::get_if<GuiWidgetBinding>(&source)) {
        // Key 0 is enough here because the ID pushed above already separates the binding editors.
        // Their remembered ID text is keyed by the resulting ImGui ID, so it stays separate as
        // well.
        show_gui_binding_editor(edits, 0, *binding, choices);
    }
    ImGui::PopID();
}

// A group box as wide as the Inspector: a frame with the body 6 points
// inside it on every side (the body's fields end 6 points short of its right).
template <class Body>
void group_box(Body&& body) {
    constexpr float kMargin = 6.0F;
    // Full-width fields take their width from these rectangles of the current window, so both
    // right edges are moved in while the body runs. Without putting them back, each further group
    // would start narrower: from 300, the fields would end at 294, then 288, then 282.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float width = ImGui::GetContentRegionAvail().x;
    const float work_right = window->WorkRect.Max.x;
    const float region_right = window->ContentRegionRect.Max.x;
    framed_group(ImVec2(kMargin, kMargin), width, [&] {
        window->WorkRect.Max.x = work_right - kMargin;
        window->ContentRegionRect.Max.x = region_right - kMargin;
        body();
        window->WorkRect.Max.x = work_right;
        window->ContentRegionRect.Max.x = region_right;
    });
}

// Builds ID keys such as "table_row_7" or, with an index, "table_cell_7_2". The index is tested
// for presence and not for its value, so index 0 is written too.
std::string key_of(std::string_view name, std::uint64_t block, std::optional<std::size_t> index = std::nullopt) {
    return index ? fmt::format("{}_{}_{}", name, block, *index) : fmt::format("{}_{}", name, block);
}

// Shared by the send action and the send block. Data bytes are edited in place; their number stays
// as it was stored.
void edit_frame_rows(GuiEdits& edits, std::int32_t& bus, std::uint32_t& id, std::vector<std::uint8_t>& data) {
    ImGui::PushItemWidth(80.0F);
    line_label("Bus");
    edits.integer("##gui_tx_bus", bus, 0.25F, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    ImGui::SameLine();
    line_label("ID");
    edits.hex("##gui_tx_id", id, 3);
    ImGui::PopItemWidth();
    line_label("Data");
    for (std::size_t i = 0; i < data.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        // The hex field edits a 32-bit number, so the byte passes through a wider copy. The 0xFF
        // passed as its limit matches what the cast back can hold.
        std::uint32_t byte = data[i];
        ImGui::SetNextItemWidth(28.0F);
        if (edits.hex("##byte", byte, 2, 0xFF)) data[i] = static_cast<std::uint8_t>(byte);
        ImGui::PopID();
        // The next byte goes beside this one while it fits, else on a line of its own.
        const float next_right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + 28.0F;
        // The item's edge is in screen coordinates but the content region is relative to the
        // window, so the window position is added. With a spacing of 8, a field ending at 200 puts
        // the next one's end at 236. After the last byte the line is left to end.
        if (i + 1 < data.size() && next_right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
    }
}

// Draws the kind combo and then the fields of the action held. A new kind replaces the whole
// action with defaults, so the settings of the previous kind are dropped.
void show_action(GuiEdits& edits, GuiActionConfig& action, std::uint64_t block_id, const GuiInspectorChoices& choices) {
    constexpr std::string_view kKinds[] = {"Log", "Measurement", "Timer", "TX frame", "Run script", "Table"};
    // Maps each alternative's index in the action variant to a position in kKinds. Indexes 1, 3
    // and 4 all show as "Measurement", because the two older start and stop forms share that
    // entry. An added alternative needs its own number here, in variant order.
    constexpr std::size_t kKindOfVariant[] = {0, 1, 2, 1, 1, 3, 4, 5};
    const std::size_t kind = kKindOfVariant[action.index()];
    if (const auto chosen = edits.choose("##gui_action_kind", kKinds[kind], kKinds, kind)) {
        switch (*chosen) {
            case 0: action = GuiWriteLogAction{"Hello from App Builder"}; break;
            case 1: action = GuiMeasurementAction{GuiRunOperation::Start}; break;
            case 2:
                // Without timer blocks the id stays empty, which stands for all timers.
                action = GuiTimerAction{choices.timer_blocks.empty() ? std::nullopt
                                                                     : std::optional<std::uint64_t>(choices.timer_blocks.front().id),
                                        GuiRunOperation::Start};
                break;
            case 3: action = GuiSendFrameAction{1, 0x100, std::vector<std::uint8_t>(8, 0)}; break;
            case 4:
                action = GuiRunScriptAction{choices.script_names.empty() ? std::string() : choices.script_names.front()};
                break;
            default: {
                // A new table action sets row 1 with a single empty text cell.
                GuiTableAction table;
                table.widget_id = choices.widgets.empty() ? 0 : choices.widgets.front().id;
                table.operation = GuiTableOperation::SetRow;
                table.row = 1.0;
                table.values = {GuiValueSource{std::string()}};
                action = std::move(table);
            }
        }
    }
    if (auto* log = std::get_if<GuiWriteLogAction>(&action)) {
        ImGui::TextUnformatted("Message");
        edits.text("##gui_log_message", log->message, 0.0F);
    } else if (auto* measurement = std::get_if<GuiMeasurementAction>(&action)) {
        pick_run_operation(edits, measurement->operation);
    } else if (std::holds_alternative<GuiStartMeasurement>(action) || std::holds_alternative<GuiStopMeasurement>(action)) {
        // An older measurement action is shown as the current form and becomes it on its first edit.
        GuiRunOperation operation = std::holds_alternative<GuiStartMeasurement>(action) ? GuiRunOperation::Start : GuiRunOperation::Stop;
        if (pick_run_operation(edits, operation)) action = GuiMeasurementAction{operation};
    } else if (auto* timer = std::get_if<GuiTimerAction>(&action)) {
        ImGui::TextUnformatted("Timer");
        std::vector<std::string_view> labels{"All timers"};
        // Entry 0 is "All timers" and stands for an empty id, so the timer blocks sit one place
        // further down: choosing entry 2 stores the id of timer_blocks[1].
        std::optional<std::size_t> highlighted = timer->timer_id ? std::nullopt : std::optional<std::size_t>(0);
        std::string face = "All timers";
        for (std::size_t i = 0; i < choices.timer_blocks.size(); ++i) {
            labels.emplace_back(choices.timer_blocks[i].label);
            if (timer->timer_id == choices.timer_blocks[i].id) highlighted = i + 1, face = choices.timer_blocks[i].label;
        }
        // A stored id with no matching block is kept and shown by number, for example "Timer 12",
        // with no entry highlighted.
        if (timer->timer_id && !highlighted) face = fmt::format("Timer {}", *timer->timer_id);
        if (const auto chosen = edits.choose("##gui_timer_pick", face, labels, highlighted))
            timer->timer_id = *chosen == 0 ? std::nullopt : std::optional<std::uint64_t>(choices.timer_blocks[*chosen - 1].id);
        ImGui::TextUnformatted("Operation");
        enum_choice(edits, "##gui_timer_operation", timer->operation, kOperations);
    } else if (auto* send = std::get_if<GuiSendFrameAction>(&action)) {
        edit_frame_rows(edits, send->bus, send->id, send->data);
    } else if (auto* script = std::get_if<GuiRunScriptAction>(&action)) {
        std::vector<std::string_view> labels(choices.script_names.begin(), choices.script_names.end());
        const auto found = std::ranges::find(choices.script_names, script->script_name);
        // A script name that is no longer listed stays stored and visible, but nothing is
        // highlighted.
        const std::optional<std::size_t> current = found == choices.script_names.end()
                                                       ? std::nullopt
                                                       : std::optional<std::size_t>(found - choices.script_names.begin());
        if (const auto chosen = edits.choose("##gui_script_pick", script->script_name.empty() ? "Select script" : script->script_name,
                                             labels, current))
            script->script_name = choices.script_names[*chosen];
    } else if (auto* table = std::get_if<GuiTableAction>(&action)) {
        pick_widget(edits, "Table", choices.widgets, table->widget_id);
        constexpr std::string_view kFaces[] = {"Append row (legacy)", "Set row", "Clear rows"};
        // Appending is shown when stored but cannot be chosen anew. The offered list is therefore
        // one place behind the enum: "Clear rows" is entry 1 and is stored as operation 2, while a
        // stored 0 has no entry to highlight.
        constexpr std::string_view kOffered[] = {"Set row", "Clear rows"};
        const auto operation = static_cast<std::size_t>(table->operation);
        ImGui::PushID(key_of("table_operation", block_id).c_str());
        const std::optional<std::size_t> highlighted = operation == 0 ? std::nullopt : std::optional<std::size_t>(operation - 1);
        if (const auto chosen = edits.choose("##gui_table_operation", kFaces[operation], kOffered, highlighted))
            table->operation = static_cast<GuiTableOperation>(*chosen + 1);
        ImGui::PopID();
        if (table->operation == GuiTableOperation::AppendRow) {
            ImGui::TextColored(kAmber, "Legacy automatic row placement can be ambiguous.");
            if (button("Convert to Set Row", kPanelButton)) {
                edits.record();
                // Only the operation changes; the row source and the cell values are carried over
                // as they are.
                table->operation = GuiTableOperation::SetRow;
            }
        }
        // A separate test, not an else, so that the row editor appears in the same frame as a
        // conversion.
        if (table->operation == GuiTableOperation::SetRow) {
            group_box([&] {
                edit_value_source(edits, key_of("table_row", block_id), "Row (1-based)", table->row, choices,
                                  GuiSourceMode::NumericOnly);
                ImGui::TextDisabled("Use a number, Logic Variable, or System Variable.");
            });
        }
        if (table->operation != GuiTableOperation::ClearRows) {
            ImGui::TextUnformatted("Cell values");
            // The removal waits until the loop is over, because erasing inside it would shift the
            // values still to be drawn.
            std::optional<std::size_t> removed;
            for (std::size_t i = 0; i < table->values.size(); ++i) {
                group_box([&] {
                    edit_value_source(edits, key_of("table_cell", block_id, i), fmt::format("Column {}", i + 1).c_str(),
                                      table->values[i], choices, GuiSourceMode::General);
                    // edit_value_source has already popped its own scope, so the index is pushed
                    // again to tell the equally named "Remove value" buttons apart.
                    ImGui::PushID(static_cast<int>(i));
                    if (button("Remove value", kPanelButton)) removed = i;
                    ImGui::PopID();
                });
            }
            if (removed) {
                edits.record();
                table->values.erase(table->values.begin() + static_cast<std::ptrdiff_t>(*removed));
            }
            // The size is tested first, so at eight values the button is not drawn. A stored list
            // that is already longer is still shown in full.
            if (table->values.size() <= 7 && button("Add value", kPanelButton)) {
                edits.record();
                table->values.emplace_back(std::string());
            }
        }
    }
}

// Edits the output name and the formula, which is an initial source, a list of steps that each
// pair an operator with a source, and a fallback number.
void show_variable(GuiEdits& edits, std::uint64_t id, GuiVariableBlock& variable, const GuiInspectorChoices& choices) {
    ImGui::TextUnformatted("Output name");
    edits.text("##gui_variable_output", variable.output, 0.0F);
    ImGui::Separator();
    ImGui::TextUnformatted("Formula");
    GuiVariableFormula& formula = variable.formula;
    edit_value_source(edits, key_of("formula_initial", id), "Initial", formula.initial, choices, GuiSourceMode::General);
    // The order must follow the values of GuiFormulaOp, which index this array directly and are
    // cast back from the choice.
    constexpr std::string_view kSymbols[] = {"+", "-", "x", "/"};
    std::optional<std::size_t> removed;
    for (std::size_t i = 0; i < formula.steps.size(); ++i) {
        GuiFormulaStep& step = formula.steps[i];
        ImGui::PushID(key_of("formula_step", id, i).c_str());
        const auto op = static_cast<std::size_t>(step.op);
        if (const auto chosen = edits.choose("##gui_formula_op", kSymbols[op], kSymbols, op, 72.0F))
            step.op = static_cast<GuiFormulaOp>(*chosen);
        ImGui::SameLine();
        // Only notes the index, since step is a reference into the vector and is still used for
        // the source editor below.
        if (button("Remove", kPanelButton)) removed = i;
        edit_value_source(edits, key_of("formula_step_source", id, i), "Source", step.source, choices, GuiSourceMode::General);
        ImGui::PopID();
    }
    if (removed) {
        edits.record();
        formula.steps.erase(formula.steps.begin() + static_cast<std::ptrdiff_t>(*removed));
    }
    if (button("Add operation", kPanelButton)) {
        edits.record();
        // A new step starts as plus the constant 0.
        formula.steps.push_back(GuiFormulaStep{GuiFormulaOp::Add, GuiValueSource{0.0}});
    }
    line_label("Fallback");
    edits.number("##gui_fallback", formula.fallback, 0.1F, 0.0, 0.0);
}

// A stored older condition is shown completed (left from its widget, right
// from its constant) and stored completed only when it is first edited.
void show_condition(GuiEdits& edits, std::uint64_t id, GuiConditionBlock& block, const GuiInspectorChoices& choices) {
    ImGui::TextUnformatted("Condition label");
    edits.text("##gui_condition_label", block.label, 0.0F);
    // The fields work on a copy, so completing an older condition does not alter the block. One
    // with widget 4 and value 2.5 is shown with widget 4 on the left and the number 2.5 on the
    // right.
    GuiCondition shown = block.condition;
    if (!shown.left) shown.left = shown.widget_id ? GuiValueSource{GuiWidgetRef{*shown.widget_id}} : GuiValueSource{0.0};
    if (!shown.right) shown.right = GuiValueSource{shown.value};
    // Taken after the missing sides are filled in, so the comparison at the end sees only the
    // user's edits. Comparing with the stored condition instead would rewrite older ones just by
    // showing them.
    const GuiCondition before = shown;
    edit_value_source(edits, key_of("condition_left", id), "Left", *shown.left, choices, GuiSourceMode::General);
    constexpr std::string_view kOps[] = {"<", "<=", ">=", ">", "==", "!="};
    enum_choice(edits, "##gui_compare", shown.op, kOps);
    edit_value_source(edits, key_of("condition_right", id), "Right", *shown.right, choices, GuiSourceMode::General);
    // When one side reads a status light, the opposite side gets the extra status combo, which
    // appears only if that side is a number.
    const auto is_light = [&](const GuiValueSource& source) {
        const auto* widget = std::get_if<GuiWidgetRef>(&source);
        return widget != nullptr && std::ranges::find(choices.status_light_ids, widget->id) != choices.status_light_ids.end();
    };
    if (is_light(*shown.left)) edit_status_constant(edits, "Right status", *shown.right);
    if (is_light(*shown.right)) edit_status_constant(edits, "Left status", *shown.left);
    if (shown != before) block.condition = std::move(shown);
}

// Draws the target combo, the widget picker and the value fields for that target. Text, value and
// progress targets share config.value, while the status target uses config.status, so switching
// targets leaves both stored.
void show_set(GuiEdits& edits, std::uint64_t id, GuiSetConfig& config, const GuiInspectorChoices& choices) {
    constexpr std::string_view kFaces[] = {"Widget text", "Widget value", "Widget status", "Widget progress"};
    // The menu order differs from the enum order that kFaces follows. A stored WidgetText is 0 in
    // kFaces but entry 1 in the menu, so kOfferedTargets must stay parallel to this array to
    // translate both ways.
    constexpr std::string_view kOffered[] = {"Widget value", "Widget text", "Widget status", "Widget progress"};
    constexpr GuiSetTarget kOfferedTargets[] = {GuiSetTarget::WidgetValue, GuiSetTarget::WidgetText, GuiSetTarget::WidgetStatus,
                                                GuiSetTarget::WidgetProgress};
    const auto target = static_cast<std::size_t>(config.target);
    const std::size_t offered = static_cast<std::size_t>(std::ranges::find(kOfferedTargets, config.target) - std::begin(kOfferedTargets));
    ImGui::PushID(key_of("set_target", id).c_str());
    if (const auto chosen = edits.choose("##gui_set_target", kFaces[target], kOffered, offered))
        config.target = kOfferedTargets[*chosen];
    ImGui::PopID();
    pick_widget(edits, "Target", choices.widgets, config.widget_id);
    switch (config.target) {
        case GuiSetTarget::WidgetText:
            // The text and numeric editors use different keys, so ImGui state such as an active
            // field does not pass from one to the other when the target changes.
            edit_value_source(edits, key_of("set_text_value", id), "Value", config.value, choices, GuiSourceMode::TextPreferred);
            break;
        case GuiSetTarget::WidgetValue:
        case GuiSetTarget::WidgetProgress:
            edit_value_source(edits, key_of("set_numeric_value", id), "Value", config.value, choices, GuiSourceMode::General);
            break;
        case GuiSetTarget::WidgetStatus:
            ImGui::PushID(key_of("set_status_state", id).c_str());
            enum_choice(edits, "##gui_set_status", config.status, kGuiStatusLabels);
            ImGui::PopID();
            break;
    }
}

}  // namespace

// Exactly one branch applies to a block. The pointers taken in the branches aim into block.kind,
// so a branch may change the fields of the alternative but must not replace the alternative while
// its pointer is in use.
void show_gui_block_properties(GuiEdits& edits, GuiBlock& block, const GuiInspectorChoices& choices) {
    GuiBlockKind& kind = block.kind;
    if (std::holds_alternative<GuiOnAppStart>(kind)) {
        ImGui::TextUnformatted("Runs when the package starts.");
    } else if (auto* click = std::get_if<GuiOnWidgetClick>(&kind)) {
        pick_widget(edits, "Widget", choices.widgets, click->widget_id);
    } else if (auto* frame = std::get_if<GuiOnFrameReceived>(&kind)) {
        // An empty bus means any bus. Clearing the tick stores bus 1, and since frame->bus is
        // tested again below, the bus field appears in that same frame.
        bool any = !frame->bus.has_value();
        if (edits.check("Any bus", any)) frame->bus = any ? std::nullopt : std::optional<std::int32_t>(1);
        if (frame->bus) {
            line_label("Bus");
            edits.integer("##gui_frame_bus", *frame->bus, 0.25F, 1, 255);
        }
        line_label("Frame ID");
        edits.hex("##gui_frame_id", frame->id, 3);
    } else if (auto* timer = std::get_if<GuiTimerBlock>(&kind)) {
        line_label("Period");
        // The period runs from 50 ms to 3600000 ms, which is one hour.
        edits.integer("##gui_timer_period", timer->period_ms, 10.0F, 50, 3600000, "%lld ms");
    } else if (auto* variable = std::get_if<GuiVariableBlock>(&kind)) {
        show_variable(edits, block.id, *variable, choices);
    } else if (auto* condition = std::get_if<GuiConditionBlock>(&kind)) {
        show_condition(edits, block.id, *condition, choices);
    } else if (auto* set = std::get_if<GuiSetBlock>(&kind)) {
        show_set(edits, block.id, set->config, choices);
    } else if (auto* action = std::get_if<GuiActionBlock>(&kind)) {
        // The block's id goes along because the table editor builds its ImGui keys from it.
        show_action(edits, action->action, block.id, choices);
    } else if (std::holds_alternative<GuiEndBlock>(kind)) {
        ImGui::TextUnformatted("Stops this visual flow.");
    } else if (auto* log = std::get_if<GuiLogBlock>(&kind)) {
        ImGui::TextUnformatted("Message");
        edits.text("##gui_log_message", log->message, 0.0F);
    } else if (std::holds_alternative<GuiStartMeasurement>(kind)) {
        ImGui::TextUnformatted("Starts the active measurement.");
    } else if (std::holds_alternative<GuiStopMeasurement>(kind)) {
        ImGui::TextUnformatted("Stops the active measurement.");
    } else if (auto* send = std::get_if<GuiSendFrameBlock>(&kind)) {
        edit_frame_rows(edits, send->bus, send->id, send->data);
    } else if (auto* text = std::get_if<GuiSetWidgetText>(&kind)) {
        pick_widget(edits, "Target", choices.widgets, text->widget_id);
        ImGui::TextUnformatted("Text");
        edits.text("##gui_set_text", text->text, 0.0F);
    } else if (auto* status = std::get_if<GuiSetWidgetStatus>(&kind)) {
        pick_widget(edits, "Target", choices.widgets, status->widget_id);
        enum_choice(edits, "##gui_status_state", status->state, kGuiStatusLabels);
    } else if (auto* progress = std::get_if<GuiSetWidgetProgress>(&kind)) {
        pick_widget(edits, "Target", choices.widgets, progress->widget_id);
        // Progress is a fraction, so the slider's middle stores 0.5 and its right end 1.
        edits.slider("Value", progress->value, 0.0F, 1.0F);
    }
}

}  // namespace narvo
