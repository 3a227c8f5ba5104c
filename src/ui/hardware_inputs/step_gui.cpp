/*
 * Runs one frame of the window: polls discovery, refreshes the cached replay counts, draws, then
 * carries out what the drawing returned. Removing a row waits until drawing is over, so the row
 * loop never walks a list that shrinks under it.
 */
#include "ui/hardware_inputs/step.hpp"

#include "measure/hardware_session.hpp"
#include "ui/browser.hpp"
#include "ui/hardware_inputs/discovery.hpp"
#include "ui/hardware_inputs/window.hpp"

namespace narvo {

bool hardware_inputs_step(const HardwareInputsContext& context) {
    TopPanelState& top = context.top;
    if (!top.hardware_window_open || !top.hardware_button_rect) return false;
    // Read before the requests run, so a recheck asked for in this frame shows in the result from
    // the next call on.
    const bool discovering = poll_device_discovery(top.discovery, context.console);
    const ScreenRect& button = *top.hardware_button_rect;
    SimulatorReplayCounts& replay = top.simulator_replay;
    const FrameStore& store = context.measurement.store();
    // Counted again only when the log on show changed.
    if (replay.head != store.frame_list.head_address() || replay.size != store.frame_list.size() ||
        replay.total != store.total_frames) {
        // Head, size and total are the cache key and must be stored with the counts.
        replay.frames = context.measurement.shown_log().replayed;
        replay.head = store.frame_list.head_address();
        replay.size = store.frame_list.size();
        replay.total = store.total_frames;
    }
    const auto frame = show_hardware_inputs_window(button.x1, button.y1, context.inputs, context.buses.aliases(),
                                                   discovery_view(top.discovery), replay.frames, top.bit_timing);
    if (frame.open_url) open_in_browser(*frame.open_url, "Failed to open the download page: {}", context.console);
    apply_hardware_window_requests(context, frame.requests);
    return discovering;
}

}  // namespace narvo
