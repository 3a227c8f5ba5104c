#pragma once

// What the Signal Graph tabs read of the window to keep their series store in
// step: the buses' DBCs, the frame list on show, the measurement and the
// recorded session behind the frames.

#include <filesystem>
#include <optional>

#include "dbc/bus_catalogue.hpp"
#include "measure/frame_list.hpp"
#include "session/manifest.hpp"
#include "views/signal_graph/tabs.hpp"

namespace narvo {

// A recorded session whose older frames are on disk.
struct GraphDiskSession {
    const std::filesystem::path& folder;
    const LogSessionManifest& manifest;
};

struct GraphFeed {
    const DbcDatabaseMap& databases;
    const FrameList& frames;
    bool measuring = false;
    bool loading = false;  // a log load runs
    // The recorded session behind the frame list, while the window holds one.
    std::optional<GraphDiskSession> session;
};

// The recorded session whose range loads supply the graphs: the one the
// window holds while no measurement runs.
std::optional<std::filesystem::path> disk_backed_series(const GraphFeed& feed);

// Reports the series' origin to the store (a store that empties itself also
// ends the disk graph range loads) and hands it every graph's plotted signals.
// Called before the store is read or extended.
void sync_graph_series(SignalGraphs& graphs, const GraphFeed& feed);

}  // namespace narvo
