/*
 * Gathers readable messages about references and limits in a document, without changing it. The
 * constructor of Validation first collects the ids, their repeats and the branches of each link,
 * so the checks need only set lookups. The checks all append to one list and do not stop one
 * another, and one block can yield several messages. The calling order in validate_gui_app fixes
 * the order of the report: empty lists, repeated ids, block contents, Condition links and last the
 * link ends.
 */
#include "app_builder/validate.hpp"

#include "can/frame.hpp"
#include "dbc/model.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

namespace narvo {

namespace {

// Keeps a reference to the document, which must stay alive and unchanged while the checks run,
// since the id sets are filled only once.
struct Validation {
    const GuiAppWorkspaceState& document;
    std::unordered_set<std::uint64_t> widgets;
    // The subset of widgets that are result tables, so a table action aimed at an existing gauge
    // is still reported.
    std::unordered_set<std::uint64_t> tables;
    std::unordered_set<std::uint64_t> blocks;
    // The subset of blocks that are Variable blocks; a variable reference to any other block
    // counts as missing.
    std::unordered_set<std::uint64_t> variables;
    std::vector<std::uint64_t> repeated_widgets;
    std::vector<std::uint64_t> repeated_blocks;
    // Blocks with a Yes link and blocks with a No link.
    std::unordered_set<std::uint64_t> with_yes;
    std::unordered_set<std::uint64_t> with_no;
    std::vector<std::string> issues;

    // One pass over each list; the checks below only look ids up.
    explicit Validation(const GuiAppWorkspaceState& d) : document(d) {
        widgets.reserve(d.widgets.size());
        for (const GuiWidget& widget : d.widgets) {
            // The insertion fails for an id already in the set, so an id used three times is
            // recorded twice and gives two messages.
            if (!widgets.insert(widget.id).second) repeated_widgets.push_back(widget.id);
            if (std::holds_alternative<GuiResultTable>(widget.kind)) tables.insert(widget.id);
        }
        blocks.reserve(d.blocks.size());
        for (const GuiBlock& block : d.blocks) {
            if (!blocks.insert(block.id).second) repeated_blocks.push_back(block.id);
            if (std::holds_alternative<GuiVariableBlock>(block.kind)) variables.insert(block.id);
        }
        // A link whose branch is neither True nor False enters neither set and so does not count
        // towards a Condition block's pair.
        for (const GuiBlockConnection& link : d.connections) {
            if (link.branch == GuiBranch::True) with_yes.insert(link.from);
            else if (link.branch == GuiBranch::False) with_no.insert(link.from);
        }
    }

    void duplicates(const std::vector<std::uint64_t>& ids, const char* what) {
        for (const std::uint64_t id : ids) issues.push_back(fmt::format("Duplicate {} ID #{}.", what, id));
    }

    void widget(std::uint64_t block, std::uint64_t id) {
        if (!widgets.contains(id)) issues.push_back(fmt::format("Block #{} references missing widget #{}.", block, id));
    }

    // Only widget and variable references are looked up; literals, system variables and signal
    // bindings pass without a message.
    void source(std::uint64_t block, const GuiValueSource& value) {
        if (const auto* w = std::get_if<GuiWidgetRef>(&value); w && !widgets.contains(w->id)) {
            issues.push_back(fmt::format("Block #{} reads missing widget #{}.", block, w->id));
        } else if (const auto* v = std::get_if<GuiVariableRef>(&value); v && !variables.contains(v->id)) {
            issues.push_back(fmt::format("Block #{} reads missing variable block #{}.", block, v->id));
        }
    }

    // The two limits are tested independently, so one frame can give two messages. Both limits are
    // also written out in the texts, which must change along with the constants.
    void frame(std::uint64_t block, std::uint32_t id, std::size_t length) {
        if (id > kFrameIdMask) {
            issues.push_back(fmt::format("Block #{} sends identifier 0x{:X}; CAN identifiers end at 0x1FFFFFFF.", block, id));
        }
        if (length > FramePayload::kMaxLength) {
            issues.push_back(fmt::format("Block #{} sends {} bytes; CAN-FD payloads are limited to 64 bytes.", block, length));
        }
    }

    void action(std::uint64_t block, const GuiActionConfig& config) {
        // A timer action without an id passes; the lookup applies only when one is given.
        if (const auto* timer = std::get_if<GuiTimerAction>(&config); timer && timer->timer_id && !blocks.contains(*timer->timer_id)) {
            issues.push_back(fmt::format("Block #{} controls missing timer #{}.", block, *timer->timer_id));
        } else if (const auto* send = std::get_if<GuiSendFrameAction>(&config)) {
            frame(block, send->id, send->data.size());
        } else if (const auto* table = std::get_if<GuiTableAction>(&config)) {
            if (!tables.contains(table->widget_id)) {
                issues.push_back(fmt::format("Block #{} references missing or incompatible table widget #{}.", block, table->widget_id));
            }
            // Only the sources the operation reads when it runs are checked: the row for SetRow,
            // and the values for anything but ClearRows. Values left over in a ClearRows action
            // therefore raise no issue.
            if (table->operation == GuiTableOperation::SetRow) source(block, table->row);
            if (table->operation != GuiTableOperation::ClearRows) {
                for (const GuiValueSource& value : table->values) source(block, value);
            }
        }
    }

    void check(const GuiBlock& block) {
        std::visit(
            [&]<typename K>(const K& kind) {
                if constexpr (std::same_as<K, GuiOnWidgetClick>) {
                    widget(block.id, kind.widget_id);
                } else if constexpr (std::same_as<K, GuiVariableBlock>) {
                    source(block.id, kind.formula.initial);
                    for (const GuiFormulaStep& step : kind.formula.steps) source(block.id, step.source);
                } else if constexpr (std::same_as<K, GuiConditionBlock>) {
                    const GuiCondition& c = kind.condition;
                    // A condition with a widget id needs no sources, since it can compare that
                    // widget with its constant. Without one, a lone left source gives the message
                    // about both sides and, if it refers to something missing, a second message of
                    // its own.
                    if (c.widget_id && !widgets.contains(*c.widget_id)) {
                        issues.push_back(fmt::format("Block #{} compares missing widget #{}.", block.id, *c.widget_id));
                    } else if (!c.widget_id && (!c.left || !c.right)) {
                        issues.push_back(fmt::format("Block #{} condition needs both left and right sources.", block.id));
                    }
                    if (c.left) source(block.id, *c.left);
                    if (c.right) source(block.id, *c.right);
                } else if constexpr (std::same_as<K, GuiSetBlock>) {
                    widget(block.id, kind.config.widget_id);
                    source(block.id, kind.config.value);
                } else if constexpr (std::same_as<K, GuiActionBlock>) {
                    action(block.id, kind.action);
                } else if constexpr (std::same_as<K, GuiSendFrameBlock>) {
                    frame(block.id, kind.id, kind.data.size());
                } else if constexpr (std::same_as<K, GuiSetWidgetText> || std::same_as<K, GuiSetWidgetStatus> ||
                                     std::same_as<K, GuiSetWidgetProgress>) {
                    widget(block.id, kind.widget_id);
                }
            },
            block.kind);
    }

    void branches(const GuiBlock& block) {
        if (!std::holds_alternative<GuiConditionBlock>(block.kind)) return;
        // One missing link or two give the same single message.
        if (!with_yes.contains(block.id) || !with_no.contains(block.id)) {
            issues.push_back(fmt::format("Condition block #{} should have Yes and No links.", block.id));
        }
    }
};

}  // namespace

std::vector<std::string> validate_gui_app(const GuiAppWorkspaceState& document) {
    Validation v(document);
    if (document.widgets.empty()) v.issues.emplace_back("No GUI widgets have been defined.");
    if (document.blocks.empty()) v.issues.emplace_back("No runtime blocks have been defined.");
    v.duplicates(v.repeated_widgets, "widget");
    v.duplicates(v.repeated_blocks, "block");
    for (const GuiBlock& block : document.blocks) v.check(block);
    // A separate loop, so the messages about Condition links come after those about the contents
    // of every block.
    for (const GuiBlock& block : document.blocks) v.branches(block);
    // Each end is looked up on its own, so a link between two missing blocks gives two messages.
    for (const GuiBlockConnection& link : document.connections) {
        if (!v.blocks.contains(link.from)) v.issues.push_back(fmt::format("Connection starts at missing block #{}.", link.from));
        if (!v.blocks.contains(link.to)) v.issues.push_back(fmt::format("Connection points to missing block #{}.", link.to));
    }
    // The list is a member of a local object, which a plain return would copy; the explicit move
    // avoids that.
    return std::move(v.issues);
}

}  // namespace narvo
