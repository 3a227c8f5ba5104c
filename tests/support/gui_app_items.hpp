/*
 * Builds App Builder and DBC values in memory, with defaults for whatever a test does not care
 * about, and reads a label back out of an app. The builders do not check ids, so the caller keeps
 * them unique within an app. One ready-made app joins these pieces into a timer-driven chain,
 * whose effect a test can observe through the label's text.
 */
#pragma once

// Small App Builder widgets, blocks and DBC signals for tests.

#include <cstdint>
#include <string>

#include "app_builder/document.hpp"
#include "dbc/model.hpp"

namespace narvo::test {

inline GuiWidget make_widget(std::uint64_t id, std::string name = {}, GuiWidgetKind kind = GuiButton{},
                             GuiVec2 position = {24.0F, 24.0F}, GuiVec2 size = {120.0F, 40.0F}) {
    GuiWidget widget;
    widget.id = id;
    widget.name = std::move(name);
    widget.kind = std::move(kind);
    widget.position = position;
    widget.size = size;
    return widget;
}

inline GuiBlock make_block(std::uint64_t id, std::string name = {}, GuiBlockKind kind = GuiEndBlock{},
                           GuiVec2 position = {24.0F, 24.0F}) {
    GuiBlock block;
    block.id = id;
    block.name = std::move(name);
    block.kind = std::move(kind);
    block.position = position;
    return block;
}

// Fields other than these three keep the defaults of Signal.
inline Signal make_signal(std::string name, std::uint64_t start_bit, std::uint64_t size) {
    Signal signal;
    signal.name = std::move(name);
    signal.start_bit = start_bit;
    signal.signal_size = size;
    return signal;
}

// An app in preview whose label (widget 10) reads "start" until its Timer
// block (100) is first due after `period_ms`: the timer's run sets the label
// to "tick" and stops the timer.
inline GuiAppWorkspaceState ticking_label_app(std::uint64_t period_ms) {
    GuiAppWorkspaceState app;
    app.is_preview = true;
    app.widgets = {make_widget(10, "label", GuiLabel{"start"})};
    app.blocks = {make_block(100, "tick", GuiTimerBlock{period_ms}),
                  make_block(101, "show", GuiSetBlock{GuiSetConfig{GuiSetTarget::WidgetText, 10, GuiValueSource{std::string("tick")},
                                                                   GuiStatusState::Idle}}),
                  make_block(102, "once", GuiActionBlock{GuiTimerAction{100, GuiRunOperation::Stop}})};
    // The run goes from the timer (100) to the text change (101) and then to the stop (102), which
    // names block 100 by its id.
    app.connections = {{100, 101, GuiBranch::Always}, {101, 102, GuiBranch::Always}};
    // Above the ids used here (10 and 100 to 102), so new items numbered from it do not collide
    // with them.
    app.next_id = 200;
    app.rebuild_frame_triggers();
    return app;
}

// The reference points into the app, so it must not be used after that widget is removed or the
// app is gone. A widget that is not a label makes std::get throw.
inline const std::string& label_text(const GuiAppWorkspaceState& app, std::uint64_t id) {
    for (const GuiWidget& widget : app.widgets) {
        if (widget.id == id) return std::get<GuiLabel>(widget.kind).text;
    }
    // Static, so the reference returned for an unknown id stays valid after the call.
    static const std::string none;
    return none;
}

}  // namespace narvo::test
