/*
 * Loads from the recorded session the stretches of signal data that the visible graphs want and
 * the series cache lacks. Each frame first takes what the running loader has sent, then works out
 * whether another load is needed. The loader runs on a detached thread and is tied to the window
 * by a channel. The optional disk_graph_load state remembers which range, messages and signals
 * were asked for, so the same request is not started again on each frame.
 */
#include "app/graph_ranges.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"
#include "base/thread_start.hpp"
#include "loading/graph_ranges.hpp"

namespace narvo {

namespace {

// While a load runs, the window looks for its messages about 60 times a second.
constexpr auto kRangeLoadRepaint = std::chrono::milliseconds(16);

// The plotted signals of the graphs in the active workspace, each once, in order.
std::vector<SignalKey> visible_plotted_signals(const AnalyzerApp& app) {
    std::vector<SignalKey> plotted;
    for (const std::uint64_t instance : app.signal_graph_instances_in_workspace()) {
        const auto graph = app.signal_graphs.graphs.find(instance);
        // An instance in the workspace may have no graph state yet; it plots nothing.
        if (graph == app.signal_graphs.graphs.end()) continue;
        for (const SignalKey& key : graph->second.selected_signals) {
            // Graphs plotting A, B and B, C give A, B, C. The search is linear, which keeps the
            // order of first appearance.
            if (std::find(plotted.begin(), plotted.end(), key) == plotted.end()) plotted.push_back(key);
        }
    }
    return plotted;
}

}  // namespace

// Starts a loader when one is needed. The state changes only after the thread has started, so a
// failed start leaves an earlier load and its receiver as they were.
void request_graph_ranges(AnalyzerApp& app) {
    std::optional<DiskGraphLoadState>& state = app.signal_graphs.disk_graph_load;
    const FrameStore& store = app.measurement->store();
    // A running log load is about to change the frames and the session, so no range is requested
    // from them until it ends.
    if (!app.disk_log.log || store.frame_list.empty() || app.log_loading.receiver) return;
    const DiskLog& log = *app.disk_log.log;
    const std::vector<SignalKey> plotted = visible_plotted_signals(app);
    const SignalIndex known = build_plotted_signal_index(plotted, app.buses.databases());
    const auto wants = wanted_graph_range(log.manifest, plotted, known, app.measurement->series_cache);
    if (!wants) {
        // Nothing is wanted any more. An idle state is cleared, but one with a receiver stays so
        // that its load can still be taken in.
        if (state && !state->receiver) state.reset();
        return;
    }
    if (!graph_range_load_needed(state, *wants)) return;

    auto [sender, receiver] = unbounded_channel<GraphRangeMessage>();
    GraphRangeRequest request;
    request.sender = std::move(sender);
    request.session_folder = log.folder;
    request.manifest_version = log.manifest.version;
    request.chunks = log.manifest.chunks;
    request.origin_us = session_timeline_origin_us(log.manifest);
    request.start_us = wants->range_us.first;
    request.end_us = wants->range_us.second;
    // Built anew from the wanted signals alone; `known` covers all plotted signals and would have
    // the loader decode more than it was asked for.
    request.index = build_plotted_signal_index(wants->signals, app.buses.databases());
    request.messages = wants->messages;
    request.signals.insert(wants->signals.begin(), wants->signals.end());
    request.worker_count = graph_range_worker_count();
    std::optional<std::uint64_t> live_cut;
    if (app.measurement_running) {
        request.live_frames = store.frame_list;
        // The time of the last frame handed to the loader marks how far this load can reach into
        // the running measurement. It stays unset when not measuring or when the list is empty.
        if (!request.live_frames->empty()) live_cut = request.live_frames->back().timestamp_us;
    }
    auto thread = start_thread("the disk graph loader", [request = std::move(request)]() mutable {
        run_disk_graph_loader(std::move(request));
    });
    if (!thread) {
        push_console_line(app, ConsoleLevel::Error, fmt::format("Failed to load graph time range: {}", thread.error()));
        return;
    }
    // The loader is never joined; it owns its request and reports through the channel.
    thread->detach();
    if (!state) state.emplace();
    state->receiver = std::move(receiver);  // a running load's coordinator ends at its next send
    state->pending = true;
    // These describe the load just started and are what the next graph_range_load_needed call
    // compares with, so they must be set together with the receiver.
    state->pending_range = wants->range_us;
    state->pending_messages = wants->messages;
    state->pending_signals = SignalKeySet(wants->signals.begin(), wants->signals.end());
    state->live_cut_us = live_cut;
}

void run_graph_range_loads(AnalyzerApp& app, WindowPort& window) {
    std::optional<DiskGraphLoadState>& state = app.signal_graphs.disk_graph_load;
    // Messages are taken before the new request is made, so that request is judged against the
    // cache as just filled.
    if (state && state->receiver) {
        const GraphRangeIntake intake =
            take_graph_range_messages(state, app.measurement->series_cache, &app.log_loading.signal_stats,
                                      app.measurement->store().frame_list.size());
        for (const std::string& error : intake.errors) push_console_line(app, ConsoleLevel::Error, error);
        if (intake.received) window.request_repaint();
        // A recorded session's graphs show the whole session once it is loaded.
        if (intake.finished && !app.measurement_running) {
            for (const std::uint64_t instance : app.signal_graph_instances_in_workspace()) {
                app.signal_graphs.graph(instance).fit_requested = true;
            }
        }
        if (state->receiver) window.request_repaint_after(kRangeLoadRepaint);
    }
    request_graph_ranges(app);
}

}  // namespace narvo
