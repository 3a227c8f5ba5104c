/*
 * Builds two App Builder documents in memory from running numbers alone, so every call gives the
 * same content. Blocks, widgets and variables refer to each other by plain numeric ids, so the id
 * ranges, the order of block kinds and the references have to change together. The stored document
 * takes its content from widget_kind_of and block_kind_of, while the busy one lays out its widgets
 * and chains itself. Both fill the vectors directly, then set next_id above the ids handed out and
 * rebuild the frame triggers last.
 */
#pragma once

// App Builder documents of the sizes the speed goals name: a large stored
// document (2,000 widgets of every kind, 500 blocks) for reading, writing and
// project saves, and a busy running app for the frame intake.

#include <string>
#include <utility>

#include <fmt/format.h>

#include "app_builder/document.hpp"

namespace narvo::bench {

inline GuiSignalSnapshot bench_snapshot(std::uint64_t start_bit) {
    return GuiSignalSnapshot{{start_bit, 16, ByteOrder::LittleEndian, ValueType::Unsigned, 0.25, 0.0}, "Signal", "rpm"};
}

// The remainder picks the kind, so eleven consecutive numbers cover them all: widget 25 gives 25 %
// 11 = 3, a Gauge. Over 2,000 widgets the first nine kinds come up 182 times and the last two 181
// times.
inline GuiWidgetKind widget_kind_of(std::uint64_t n) {
    const std::string label = fmt::format("Widget {}", n);
    switch (n % 11) {
        case 0: return GuiButton{label};
        case 1: return GuiLabel{label};
        case 2: return GuiToggle{label, n % 2 == 0};
        case 3: return GuiGauge{label, 12.5, 0.0, 5000.0};
        case 4: return GuiStatusLight{label, GuiStatusState::Pass};
        case 5: return GuiMetric{label, 3.25, "km/h"};
        case 6: return GuiProgress{label, 0.5F};
        case 7: return GuiResultTable{};
        case 8: return GuiShape{GuiShapeKind::Circle, 2.0F};
        case 9: return GuiTextbox{GuiTextboxMode::Output, label};
        default: return GuiLine{2.0F, GuiLineStyle::Dashed, GuiLineEnd::Arrow, GuiLineEnd::Circle, 15.0F};
    }
}

// Expects the caller to give block n the id 1000 + n and to link runs of five. The Condition and
// the Set then reach back one and two ids to the Variable of their own chain: blocks 7 and 8 both
// read variable 1006, which is block 6.
inline GuiBlockKind block_kind_of(std::uint64_t n, std::uint64_t widget_id) {
    switch (n % 5) {
        case 0: return GuiOnFrameReceived{1, static_cast<std::uint32_t>(0x100 + n)};
        case 1: {
            GuiVariableFormula formula{GuiVariableRef{1000 + n}, {GuiFormulaStep{GuiFormulaOp::Add, 1.0}}, 0.0};
            return GuiVariableBlock{fmt::format("count_{}", n), std::move(formula)};
        }
        // n is at least 2 here and at least 3 in the Set below, so the subtractions stay within
        // the chain.
        case 2: {
            GuiCondition condition{std::nullopt, GuiValueSource{GuiVariableRef{1000 + n - 1}}, GuiCompareOp::Greater,
                                   GuiValueSource{10.0}, 0.0};
            return GuiConditionBlock{fmt::format("over ten {}", n), std::move(condition)};
        }
        case 3:
            return GuiSetBlock{GuiSetConfig{GuiSetTarget::WidgetValue, widget_id, GuiValueSource{GuiVariableRef{1000 + n - 2}},
                                            GuiStatusState::Idle}};
        default: return GuiActionBlock{GuiTableAction{widget_id, GuiTableOperation::AppendRow, GuiValueSource{1.0},
                                                       {GuiValueSource{std::string("OK")}, GuiValueSource{2.5}}}};
    }
}

// 2,000 widgets cycling through every kind, each with colours and a bound
// signal with its snapshot; 500 blocks in chains of five with their links.
inline GuiAppWorkspaceState large_stored_gui_app() {
    GuiAppWorkspaceState document = GuiAppWorkspaceState::make_default();
    for (std::uint64_t w = 0; w < 2000; ++w) {
        GuiWidget widget;
        widget.id = 10'000 + w;
        widget.name = fmt::format("Widget_{}", w);
        widget.kind = widget_kind_of(w);
        // A grid 100 wide and 20 high: widget 1234 is in column 34, row 12, at (357, 39). The
        // steps are smaller than the widget size, so the widgets overlap.
        widget.position = {10.5F * static_cast<float>(w % 100), 3.25F * static_cast<float>(w / 100)};
        widget.size = {160.0F, 48.0F};
        widget.style.background_color = GuiColor{10, 20, 30, 255};
        widget.style.text_color = GuiColor{240, 240, 240, 255};
        widget.style.border_color = GuiColor{130, 145, 160, 255};
        widget.style.font_scale = 1.25F;
        widget.value_transform.range_max = 5000.0;
        // Four widgets share each identifier, 0x100 to 0x2F3. As 500 is a multiple of 4, widgets
        // 500 apart also get the same start bit.
        widget.binding = GuiWidgetBinding{1, static_cast<std::uint32_t>(0x100 + w % 500), "Signal", bench_snapshot(8 * (w % 4))};
        document.widgets.push_back(std::move(widget));
    }
    for (std::uint64_t b = 0; b < 500; ++b) {
        const std::uint64_t id = 1000 + b;
        document.blocks.push_back(GuiBlock{id, fmt::format("Block_{}", b), block_kind_of(b, 10'000 + b),
                                           {static_cast<float>(b % 20) * 150.0F, static_cast<float>(b / 20) * 60.0F},
                                           {120.0F, 40.0F}, true});
        // The first block of a chain gets no incoming link, which keeps the chains apart. The link
        // into the fourth block leaves the Condition, so it takes the True branch: b = 8 links
        // 1007 to 1008 that way.
        if (b % 5 != 0) {
            document.connections.push_back(GuiBlockConnection{id - 1, id, b % 5 == 3 ? GuiBranch::True : GuiBranch::Always});
        }
    }
    // Above the highest id used here, 11,999 for widgets and 1,499 for blocks.
    document.next_id = 20'000;
    document.rebuild_frame_triggers();
    return document;
}

// The identifiers of the busy app's traffic: 1,000 messages on bus 1, of
// which every tenth starts a chain.
inline constexpr std::uint32_t kBusyFirstId = 0x100;
inline constexpr std::uint32_t kBusyMessages = 1000;
inline constexpr std::uint32_t kBusyTriggerStride = 10;

// 500 widgets (200 Gauges, Metrics and Progress bars bound to a signal, the
// rest Labels and Tables), 500 blocks: 100 chains of five, each
// OnFrameReceived, Variable (counting its frames), Condition, Set, then a
// Table row, or a frame sent for ten of them.
inline GuiAppWorkspaceState busy_running_gui_app() {
    GuiAppWorkspaceState document;
    document.is_preview = true;
    for (std::uint64_t w = 0; w < 500; ++w) {
        GuiWidget widget;
        // Ids start at 1, so bound widgets are 1 to 200, Labels 201 to 400 and Tables 401 to 500.
        // The chains below rely on these ranges.
        widget.id = 1 + w;
        widget.name = fmt::format("Widget_{}", w);
        widget.position = {static_cast<float>(w % 25) * 170.0F, static_cast<float>(w / 25) * 60.0F};
        widget.size = {160.0F, 48.0F};
        if (w < 200) {
            if (w % 3 == 0) widget.kind = GuiGauge{"Gauge", 0.0, 0.0, 5000.0};
            else if (w % 3 == 1) widget.kind = GuiMetric{"Metric", 0.0, "rpm"};
            else widget.kind = GuiProgress{"Progress", 0.0F};
            // Every fifth identifier, up to 0x100 + 995, stays inside the busy traffic. Widgets
            // with an even w share theirs with a chain's trigger: w = 2 and chain 1 both use
            // 0x10A.
            widget.binding = GuiWidgetBinding{1, kBusyFirstId + static_cast<std::uint32_t>(w * 5), "Signal", bench_snapshot(0)};
        } else if (w < 400) {
            widget.kind = GuiLabel{"0"};
        } else {
            widget.kind = GuiResultTable{};
        }
        document.widgets.push_back(std::move(widget));
    }
    for (std::uint64_t chain = 0; chain < 100; ++chain) {
        const std::uint64_t first = 1000 + chain * 5;
        // Adds one block and its link from the block before it. The link assumes that id first +
        // offset - 1 exists, so a chain must use the offsets 0 to 4 without a gap.
        const auto add = [&](std::uint64_t offset, GuiBlockKind kind) {
            document.blocks.push_back(GuiBlock{first + offset, fmt::format("Chain_{}_{}", chain, offset), std::move(kind),
                                               {static_cast<float>(offset) * 150.0F, static_cast<float>(chain) * 60.0F},
                                               {120.0F, 40.0F}, true});
            if (offset > 0) {
                document.connections.push_back(
                    GuiBlockConnection{first + offset - 1, first + offset, offset == 3 ? GuiBranch::True : GuiBranch::Always});
            }
        };
        // Chain 99 starts on 0x100 + 990, still within the 1,000 messages.
        const auto id = kBusyFirstId + static_cast<std::uint32_t>(chain) * kBusyTriggerStride;
        add(0, GuiOnFrameReceived{1, id});
        add(1, GuiVariableBlock{fmt::format("frames_{}", chain),
                                GuiVariableFormula{GuiVariableRef{first + 1}, {GuiFormulaStep{GuiFormulaOp::Add, 1.0}}, 1.0}});
        // The Variable adds 1 before the chain gets here, so with a count starting at zero or
        // above the test holds from the first frame, and the blocks behind the True branch run
        // too.
        add(2, GuiConditionBlock{"counted", GuiCondition{std::nullopt, GuiValueSource{GuiVariableRef{first + 1}},
                                                          GuiCompareOp::GreaterOrEqual, GuiValueSource{1.0}, 0.0}});
        // Chain 0 writes to Label 201 and chain 99 to Label 300; Labels 301 to 400 are no chain's
        // target.
        add(3, GuiSetBlock{GuiSetConfig{GuiSetTarget::WidgetText, 201 + chain, GuiValueSource{GuiVariableRef{first + 1}},
                                        GuiStatusState::Idle}});
        if (chain < 10) {
            // The sent identifiers, 0x700 to 0x709, lie outside the triggering range, so they
            // match no chain's start.
            add(4, GuiActionBlock{GuiSendFrameAction{1, 0x700 + static_cast<std::uint32_t>(chain), {1, 2, 3, 4}}});
        } else {
            // Only chains 10 to 99 get here, so rows go to Tables 411 to 500, one Table per chain.
            add(4, GuiActionBlock{GuiTableAction{401 + chain % 100, GuiTableOperation::AppendRow, GuiValueSource{1.0},
                                                  {GuiValueSource{GuiVariableRef{first + 1}}, GuiValueSource{std::string("OK")}}}});
        }
    }
    document.next_id = 2000;
    document.rebuild_frame_triggers();
    return document;
}

}  // namespace narvo::bench
