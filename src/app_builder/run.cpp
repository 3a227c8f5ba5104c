/*
 * Picks the blocks a trigger starts and walks the links from each, gathering the results in one
 * outcome. fire_gui_app_trigger finds the starts and run_gui_app_chain makes one ChainWalk for
 * each of them. The walks share the outcome and one working copy of the variables, so a later
 * chain reads what an earlier one stored, but each has its own set of visited blocks.
 */
#include "app_builder/run.hpp"

#include <fmt/format.h>

namespace narvo {

namespace {

bool matches(const GuiBlock& block, const GuiTrigger& trigger) {
    return std::visit(
        [&]<typename T>(const T& t) {
            if constexpr (std::same_as<T, GuiAppStartTrigger>) {
                return std::holds_alternative<GuiOnAppStart>(block.kind);
            } else if constexpr (std::same_as<T, GuiWidgetClickTrigger>) {
                const auto* click = std::get_if<GuiOnWidgetClick>(&block.kind);
                return click != nullptr && click->widget_id == t.widget_id;
            } else if constexpr (std::same_as<T, GuiTimerTrigger>) {
                return std::holds_alternative<GuiTimerBlock>(block.kind) && block.id == t.block_id;
            } else {
                const auto* frame = std::get_if<GuiOnFrameReceived>(&block.kind);
                if (frame == nullptr || frame->id != t.id) return false;
                // A block without a bus matches on the id alone. A stored bus of 0 or below
                // matches no frame, because the range test comes before the conversion to
                // BusNumber.
                return !frame->bus || (*frame->bus >= 1 && static_cast<BusNumber>(*frame->bus) == t.bus);
            }
        },
        trigger);
}

struct ChainWalk {
    const GuiAppWorkspaceState& document;
    const GuiRuntimeContext& context;
    GuiVariableValues& variables;
    GuiRunOutcome& outcome;
    std::set<std::uint64_t> visited;

    void walk(std::uint64_t block_id, std::size_t depth) {
        // Bounds the recursion. The start has depth 0, so one path can run the blocks at depths 0
        // to 64, and the one at depth 65 is reported instead. The test precedes the visited entry,
        // so a block refused here can still run when a shorter path reaches it.
        if (depth > kGuiChainDepthLimit) {
            outcome.messages.push_back(fmt::format("Stopped block chain at #{} after {} steps.", block_id, kGuiChainDepthLimit));
            return;
        }
        // Ids stay in the set when the walk backs out, so a block where two paths meet runs once
        // per walk, just as one in a loop does.
        if (!visited.insert(block_id).second) {
            outcome.messages.push_back(fmt::format("Skipped cyclic block link at #{}.", block_id));
            return;
        }
        const GuiBlock* block = document.chain_index.enabled_block(document.blocks, block_id);
        if (block == nullptr) {
            outcome.messages.push_back(fmt::format("Block #{} is missing or disabled.", block_id));
            return;
        }
        outcome.executed.push_back(block_id);
        const GuiStepBranch branch = step_gui_app_block(document.widgets, context, variables, *block, outcome);
        // Ends this path only: the links still waiting in the callers' lists are walked
        // afterwards.
        if (std::holds_alternative<GuiEndBlock>(block->kind)) return;
        // The links to follow are collected first, so the recursion starts after the index has
        // finished its visit. A step that returned None follows the Always links alone.
        std::vector<std::uint64_t> next;
        document.chain_index.for_each_link_from(document.connections, block_id, [&](const GuiBlockConnection& link) {
            const bool follow = link.branch == GuiBranch::Always ||
                                (link.branch == GuiBranch::True && branch == GuiStepBranch::True) ||
                                (link.branch == GuiBranch::False && branch == GuiStepBranch::False);
            if (follow) next.push_back(link.to);
        });
        for (const std::uint64_t to : next) walk(to, depth + 1);
    }
};

}  // namespace

std::string describe_gui_trigger(const GuiTrigger& trigger) {
    return std::visit(
        []<typename T>(const T& t) -> std::string {
            if constexpr (std::same_as<T, GuiAppStartTrigger>) return "app start";
            else if constexpr (std::same_as<T, GuiWidgetClickTrigger>) return fmt::format("widget #{} click", t.widget_id);
            else if constexpr (std::same_as<T, GuiTimerTrigger>) return fmt::format("timer block #{}", t.block_id);
            else return fmt::format("Bus {} frame 0x{:X}", t.bus, t.id);
        },
        trigger);
}

GuiRunOutcome fire_gui_app_trigger(const GuiAppWorkspaceState& document, const GuiTrigger& trigger,
                                   const GuiRuntimeContext& context, const GuiVariableValues& variables) {
    std::vector<std::uint64_t> starts;
    for (const GuiBlock& block : document.blocks) {
        if (block.enabled && matches(block, trigger)) starts.push_back(block.id);
    }
    if (starts.empty()) {
        // The variable values stay empty here, which loses nothing: apply_gui_run_outcome merges
        // them by id into the stored ones.
        GuiRunOutcome outcome;
        outcome.messages.push_back(fmt::format("No enabled trigger block matched {}.", describe_gui_trigger(trigger)));
        return outcome;
    }
    return run_gui_app_chain(document, context, variables, starts);
}

GuiRunOutcome run_gui_app_chain(const GuiAppWorkspaceState& document, const GuiRuntimeContext& context,
                                const GuiVariableValues& variables, std::span<const std::uint64_t> start_blocks) {
    GuiRunOutcome outcome;
    GuiVariableValues copy = variables;
    for (const std::uint64_t start : start_blocks) {
        // The fresh visited set lets a block reached from two starts run once for each.
        ChainWalk walk{document, context, copy, outcome, {}};
        walk.walk(start, 0);
    }
    outcome.variable_values = std::move(copy);
    return outcome;
}

}  // namespace narvo
