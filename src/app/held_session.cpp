#include "app/held_session.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/console.hpp"
#include "app/graph_series.hpp"
#include "session/post_logging_xcp.hpp"

namespace narvo {

namespace {

std::vector<CanFrame> restored_post_logging_xcp(AnalyzerApp& app, const std::filesystem::path& folder) {
    auto frames = read_post_logging_xcp_frames(folder);
    if (!frames) {
        push_console_line(app, ConsoleLevel::Warning,
                          fmt::format("Could not restore post-logging XCP frames: {}", frames.error()));
        return {};
    }
    std::stable_sort(frames->begin(), frames->end(),
                     [](const CanFrame& a, const CanFrame& b) { return a.timestamp_us < b.timestamp_us; });
    const auto kept =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(app.log_storage_settings.ram_frame_limit, 10'000, 100'000));
    if (frames->size() > kept) frames->erase(frames->begin(), frames->end() - static_cast<std::ptrdiff_t>(kept));
    return std::move(*frames);
}

}  // namespace

void release_held_session(AnalyzerApp& app) {
    app.measurement->forget_finished_session();
    app.disk_log.log.reset();
    app.disk_log.receiver.reset();
    log_monitor_source(app.log_monitor, app.measurement->store()).drop_stretch();
    app.signal_graphs.disk_graph_load.reset();
    // The series store sees the session go and drops what it supplied.
    sync_graph_series(app);
}

void hold_loaded_session(AnalyzerApp& app, const std::filesystem::path& folder, LogSessionManifest manifest) {
    release_held_session(app);
    const std::uint64_t shown = app.measurement->store().frame_list.size();
    const std::uint64_t total = manifest.total_frames;
    std::vector<CanFrame> xcp = restored_post_logging_xcp(app, folder);
    app.measurement->hold_loaded_session(FinishedSession{folder, std::move(manifest), total - std::min(total, shown)},
                                         std::move(xcp));

    LogMonitorNavigation& navigation = app.disk_log.navigation;
    navigation.jump_requests.clear();
    navigation.time_anchors.clear();
    navigation.anchored_rows.clear();
    for (auto& [instance, fraction] : navigation.scroll_fractions) fraction = 1.0;
    for (auto& [instance, tab] : app.log_monitor.tabs) {
        tab.scroll_fraction = 1.0;
        tab.pending_time_jump.reset();
    }
    ++navigation.window_generation;
}

}  // namespace narvo
