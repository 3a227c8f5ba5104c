#include "app_builder/document.hpp"

#include "app_builder/demo.hpp"

#include <ctime>

namespace narvo {

namespace {

// Busy apps log many lines a second: the text is made once a second.
std::string local_clock_text() {
    thread_local std::time_t shown = -1;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != shown) {
        std::tm local{};
        localtime_r(&now, &local);
        char formatted[16] = {};
        std::strftime(formatted, sizeof formatted, "%H:%M:%S", &local);
        text = formatted;
        shown = now;
    }
    return text;
}

}  // namespace

GuiAppWorkspaceState GuiAppWorkspaceState::make_default() {
    GuiAppWorkspaceState document;
    document.widgets = demo_app_widgets();
    document.blocks = demo_app_blocks();
    document.connections = demo_app_connections();
    document.selected_widget = 1;
    document.rebuild_frame_triggers();
    document.push_log("App Builder ready.");
    return document;
}

void GuiAppWorkspaceState::push_undo_snapshot() {
    if (undo_stack.size() >= kGuiAppUndoLimit) undo_stack.erase(undo_stack.begin());
    undo_stack.push_back(GuiAppUndoSnapshot{selected_widget, selected_block, selected_connection, widgets, blocks,
                                            connections, selected_widgets, selected_blocks, app_style});
}

void GuiAppWorkspaceState::undo() {
    if (undo_stack.empty()) return;
    GuiAppUndoSnapshot snapshot = std::move(undo_stack.back());
    undo_stack.pop_back();
    widgets = std::move(snapshot.widgets);
    blocks = std::move(snapshot.blocks);
    connections = std::move(snapshot.connections);
    selected_widget = snapshot.selected_widget;
    selected_block = snapshot.selected_block;
    selected_connection = snapshot.selected_connection;
    selected_widgets = std::move(snapshot.selected_widgets);
    selected_blocks = std::move(snapshot.selected_blocks);
    app_style = snapshot.app_style;
    widget_marquee_start.reset();
    marquee_start.reset();
    undo_gesture_item.reset();
    rebuild_frame_triggers();
}

void GuiAppWorkspaceState::rebuild_frame_triggers() {
    frame_trigger_index.clear();
    for (const GuiBlock& block : blocks) {
        const auto* trigger = std::get_if<GuiOnFrameReceived>(&block.kind);
        if (trigger == nullptr || !block.enabled) continue;
        frame_trigger_index[GuiFrameTriggerKey{trigger->bus, trigger->id}].push_back(block.id);
    }
    chain_index.rebuild(blocks, connections);
}

void GuiAppWorkspaceState::push_log(std::string message) {
    if (event_log.size() >= kGuiAppEventLogLimit) event_log.pop_front();
    event_log.push_back(GuiAppLogEntry{local_clock_text(), std::move(message)});
}

}  // namespace narvo
