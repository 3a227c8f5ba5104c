/*
 * Keeps the document's undo history, its event log and the indexes derived from its blocks and
 * links. An editing step calls push_undo_snapshot before its change, and undo later puts that
 * state back and rebuilds the indexes, which snapshots do not hold. Snapshots share unchanged
 * items through pointers to const copies, so a long history of small edits costs little memory.
 * Both the history and the log drop their oldest entry when full.
 */
#include "app_builder/document.hpp"

#include "app_builder/demo.hpp"

#include <ctime>

namespace narvo {

namespace {

// Busy apps log many lines a second: the text is made once a second.
std::string local_clock_text() {
    // Each thread keeps its own cached text, so no lock is needed. The starting value -1 differs
    // from the present time, which makes the first call format the text.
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

// The snapshot's copies of `items`. Most edits change one item or add or
// remove one, so an item equal to the one the snapshot before holds at the
// expected place, or one further on, shares that copy.
template <typename Item>
std::vector<std::shared_ptr<const Item>> snapshot_items(const std::vector<Item>& items,
                                                        const std::vector<std::shared_ptr<const Item>>& before) {
    std::vector<std::shared_ptr<const Item>> kept;
    kept.reserve(items.size());
    std::size_t expected = 0;
    for (const Item& item : items) {
        // The bounds test comes first, so running past the end of the older list simply means no
        // match.
        const auto equal_at = [&](std::size_t at) { return at < before.size() && *before[at] == item; };
        if (equal_at(expected)) {
            kept.push_back(before[expected++]);
        } else if (equal_at(expected + 1)) {
            kept.push_back(before[expected + 1]);
            expected += 2;
        } else {
            // The expected place stays put here. With A B C before and A X C now, X is copied,
            // then C is found one further on and shared. After an insertion, A X B C, B is still
            // found at the expected place. Two changed neighbours break the match, and the items
            // after them are copied too, which costs memory but not correctness.
            kept.push_back(std::make_shared<const Item>(item));
        }
    }
    return kept;
}

template <typename Item>
std::vector<Item> restored_items(const std::vector<std::shared_ptr<const Item>>& kept) {
    std::vector<Item> items;
    items.reserve(kept.size());
    // Copies the values out, so later edits to the document cannot reach items that other
    // snapshots share.
    for (const std::shared_ptr<const Item>& item : kept) items.push_back(*item);
    return items;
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
    static const GuiAppUndoSnapshot kNone;
    const GuiAppUndoSnapshot& before = undo_stack.empty() ? kNone : undo_stack.back();
    GuiAppUndoSnapshot snapshot{selected_widget,
                                selected_block,
                                selected_connection,
                                snapshot_items(widgets, before.widgets),
                                snapshot_items(blocks, before.blocks),
                                connections,
                                selected_widgets,
                                selected_blocks,
                                app_style};
    // The oldest goes only after the new snapshot is built, since `before` refers into this
    // vector. Shared items outlive the erased snapshot through their reference counts.
    if (undo_stack.size() >= kGuiAppUndoLimit) undo_stack.erase(undo_stack.begin());
    undo_stack.push_back(std::move(snapshot));
}

void GuiAppWorkspaceState::undo() {
    if (undo_stack.empty()) return;
    GuiAppUndoSnapshot snapshot = std::move(undo_stack.back());
    undo_stack.pop_back();
    // The next free identifier is not part of a snapshot and keeps its present value.
    widgets = restored_items(snapshot.widgets);
    blocks = restored_items(snapshot.blocks);
    connections = std::move(snapshot.connections);
    selected_widget = snapshot.selected_widget;
    selected_block = snapshot.selected_block;
    selected_connection = snapshot.selected_connection;
    selected_widgets = std::move(snapshot.selected_widgets);
    selected_blocks = std::move(snapshot.selected_blocks);
    app_style = snapshot.app_style;
    widget_marquee_start.reset();
    marquee_start.reset();
    // Lets the next edit gesture record a snapshot of its own.
    undo_gesture_item.reset();
    rebuild_frame_triggers();
}

void GuiAppWorkspaceState::rebuild_frame_triggers() {
    frame_trigger_index.clear();
    for (const GuiBlock& block : blocks) {
        const auto* trigger = std::get_if<GuiOnFrameReceived>(&block.kind);
        if (trigger == nullptr || !block.enabled) continue;
        // Blocks waiting for the same frame gather under one key. A block that accepts any bus is
        // filed under a key without a bus, apart from those that name one.
        frame_trigger_index[GuiFrameTriggerKey{trigger->bus, trigger->id}].push_back(block.id);
    }
    chain_index.rebuild(blocks, connections);
}

void GuiAppWorkspaceState::push_log(std::string message) {
    if (event_log.size() >= kGuiAppEventLogLimit) event_log.pop_front();
    event_log.push_back(GuiAppLogEntry{local_clock_text(), std::move(message)});
}

}  // namespace narvo
