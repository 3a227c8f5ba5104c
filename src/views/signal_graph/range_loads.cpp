/*
 * Loads plotted series from a session's chunk files on a detached thread and feeds the results
 * back to the GUI through a channel. Each step first takes what has arrived, then decides whether
 * the visible graphs need another load. Both halves share graphs.disk_graph_load: its receiver is
 * the GUI end of the channel, and its pending fields record what the latest load was asked for.
 */
#include "views/signal_graph/range_loads.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/thread_start.hpp"
#include "loading/graph_ranges.hpp"

namespace narvo {

namespace {

// The plotted signals of the visible graphs, each once, in order.
std::vector<SignalKey> visible_plotted_signals(const SignalGraphs& graphs, const std::vector<std::uint64_t>& visible) {
    std::vector<SignalKey> plotted;
    for (const std::uint64_t instance : visible) {
        const auto graph = graphs.graphs.find(instance);
        if (graph == graphs.graphs.end()) continue;
        for (const SignalKey& key : graph->second.selected_signals) {
            // A linear search keeps first-seen order: graphs plotting {a, b} and {b, c} give a, b,
            // c.
            if (std::find(plotted.begin(), plotted.end(), key) == plotted.end()) plotted.push_back(key);
        }
    }
    return plotted;
}

}  // namespace

std::vector<std::string> request_graph_ranges(SignalGraphs& graphs, const GraphRangeInputs& in) {
    // Runs ahead of the early returns, so the series are synced even on steps that start no load.
    sync_graph_series(graphs, in.feed);
    std::optional<DiskGraphLoadState>& state = graphs.disk_graph_load;
    const FrameList& frames = in.feed.frames;
    if (!in.feed.session || frames.empty() || in.log_loading) return {};
    const GraphDiskSession& log = *in.feed.session;
    const std::vector<SignalKey> plotted = visible_plotted_signals(graphs, in.visible_graphs);
    const SignalSampler known(plotted, in.feed.databases);
    const auto wants = wanted_graph_range(log.manifest, plotted, known, graphs.series);
    if (!wants) {
        // With nothing wanted, a state without a receiver is dropped, but a load still running
        // keeps its state so that its batches can still be taken.
        if (state && !state->receiver) state.reset();
        return {};
    }
    if (!graph_range_load_needed(state, *wants)) return {};

    auto [sender, receiver] = unbounded_channel<GraphRangeMessage>();
    GraphRangeRequest request;
    request.sender = std::move(sender);
    request.session_folder = log.folder;
    request.manifest_version = log.manifest.version;
    request.chunks = log.manifest.chunks;
    request.origin_us = session_timeline_origin_us(log.manifest);
    request.start_us = wants->range_us.first;
    request.end_us = wants->range_us.second;
    request.sampler = SignalSampler(wants->signals, in.feed.databases);
    request.messages = wants->messages;
    request.signals.insert(wants->signals.begin(), wants->signals.end());
    request.worker_count = graph_range_worker_count();
    std::optional<std::uint64_t> live_cut;
    if (in.feed.measuring) {
        request.live_frames = frames;
        if (!request.live_frames->empty()) live_cut = request.live_frames->back().timestamp_us;
    }
    // The thread is detached and may outlast this call, so the lambda owns the request and
    // captures no reference to graphs or in.
    auto thread = start_thread("the disk graph loader", [request = std::move(request)]() mutable {
        run_disk_graph_loader(std::move(request));
    });
    // Returning before the state is touched leaves an earlier load's receiver and pending fields
    // in place.
    if (!thread) return {fmt::format("Failed to load graph time range: {}", thread.error())};
    thread->detach();
    if (!state) state.emplace();
    state->receiver = std::move(receiver);  // a running load's coordinator ends at its next send
    state->pending = true;
    state->pending_range = wants->range_us;
    state->pending_messages = wants->messages;
    state->pending_signals = SignalKeySet(wants->signals.begin(), wants->signals.end());
    state->live_cut_us = live_cut;
    return {};
}

GraphRangeStep run_graph_range_loads(SignalGraphs& graphs, const GraphRangeInputs& in) {
    GraphRangeStep step;
    std::optional<DiskGraphLoadState>& state = graphs.disk_graph_load;
    if (state && state->receiver) {
        GraphRangeIntake intake = take_graph_range_messages(state, graphs.series, in.statistics, in.feed.frames.size());
        step.errors = std::move(intake.errors);
        step.repaint = intake.received;
        // A recorded session's graphs show the whole session once it is loaded.
        if (intake.finished && !in.feed.measuring) {
            for (const std::uint64_t instance : in.visible_graphs) graphs.graph(instance).fit_requested = true;
        }
        // Taking the messages may change the state, which is passed by reference, so it is tested
        // anew.
        step.repaint_soon = state && state->receiver.has_value();
    }
    // Asked after the intake, so the decision is made on the series as just merged.
    for (std::string& error : request_graph_ranges(graphs, in)) step.errors.push_back(std::move(error));
    return step;
}

}  // namespace narvo
