/*
 * Swaps the session that the window reads from disk. Holding a new one first releases the old one,
 * then restores the XCP frames, hands both to the measurement and moves the Log Monitors to the
 * end.
 */
#include "app/held_session.hpp"

#include <algorithm>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/console.hpp"
#include "app/signal_graph.hpp"
#include "session/post_logging_xcp.hpp"

namespace narvo {

namespace {

// The session's post-logging XCP frames in time order, the newest
// `ram_frame_limit` of them (within 10,000..100,000).
std::expected<std::vector<CanFrame>, std::string> restored_post_logging_xcp(const std::filesystem::path& folder,
                                                                            std::uint64_t ram_frame_limit) {
    auto frames = read_post_logging_xcp_frames(folder);
    if (!frames) return std::unexpected(frames.error());
    // The stable sort keeps frames with equal times in the order they were read.
    std::stable_sort(frames->begin(), frames->end(),
                     [](const CanFrame& a, const CanFrame& b) { return a.timestamp_us < b.timestamp_us; });
    // A limit of 5,000 keeps 10,000 frames and one of 250,000 keeps 100,000; the oldest are erased
    // from the front.
    const auto kept =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(ram_frame_limit, 10'000, 100'000));
    if (frames->size() > kept) frames->erase(frames->begin(), frames->end() - static_cast<std::ptrdiff_t>(kept));
    return std::move(*frames);
}

}  // namespace

void release_held_session(AnalyzerApp& app) {
    app.measurement->forget_finished_session();
    release_disk_log(app.disk_log, app.log_monitor, app.measurement->store());
    app.signal_graphs.disk_graph_load.reset();
    // The series store sees the session go and drops what it supplied.
    sync_graph_series(app.signal_graphs, graph_feed(app));
}

void hold_loaded_session(AnalyzerApp& app, const std::filesystem::path& folder, LogSessionManifest manifest) {
    release_held_session(app);
    const std::uint64_t shown = app.measurement->store().frame_list.size();
    // Read now because the manifest is moved away below.
    const std::uint64_t total = manifest.total_frames;
    auto xcp = restored_post_logging_xcp(folder, app.log_storage_settings.ram_frame_limit);
    if (!xcp) {
        push_console_line(app, ConsoleLevel::Warning, fmt::format("Could not restore post-logging XCP frames: {}", xcp.error()));
        // An empty list takes the place of the error, so the session is still held.
        xcp.emplace();
    }
    // The last value counts the frames before those on show: 1,000,000 in total with 200,000 shown
    // gives 800,000. The min keeps the unsigned subtraction from wrapping.
    app.measurement->hold_loaded_session(FinishedSession{folder, std::move(manifest), total - std::min(total, shown)},
                                         std::move(*xcp));
    start_log_monitors_at_end(app.disk_log, app.log_monitor);
}

}  // namespace narvo
