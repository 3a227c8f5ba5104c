/*
 * Lets the frame list in memory act as a window onto a longer recording on disk.
 * run_disk_log_windows first settles the source: the live frames, the session still being written,
 * or the finished recording. It then takes in a loaded window, if one has arrived, and last checks
 * whether a monitor's position lies outside the window, in which case a loader thread is started.
 * The thread replies over a channel, and a set receiver means a load is under way, so only one
 * runs at a time.
 */
#include "app/disk_log.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"
#include "base/thread_start.hpp"
#include "measure/live_session_index.hpp"

namespace narvo {

namespace {

constexpr auto kWindowRepaint = std::chrono::milliseconds(16);

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Comparing with the maximum minus b avoids the very overflow being tested for; a sum that is
    // too large stays at the maximum.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Running totals give each chunk's first frame index: counts of 100, 50 and 70 give 0, 100 and
// 150.
std::vector<std::uint64_t> chunk_first_indexes(const LogSessionManifest& manifest) {
    std::vector<std::uint64_t> first;
    std::uint64_t next = 0;
    for (const LogChunkMetadata& chunk : manifest.chunks) {
        first.push_back(next);
        next = saturating_add(next, chunk.frame_count);
    }
    return first;
}

std::uint64_t session_frames(const AnalyzerApp& app) {
    const auto& log = app.disk_log.log;
    // The store's own count comes first; the manifest's total is the fallback, and without a log
    // the result is 0.
    return app.measurement->store().session_frame_count.value_or(log ? log->manifest.total_frames : 0);
}

// The live list takes over again once the Log Monitor follows the newest frames.
void follow_live_frames(AnalyzerApp& app) {
    FrameStore& store = app.measurement->store();
    if (store.continuation_list) {
        store.frame_list = std::move(*store.continuation_list);
        store.continuation_list.reset();
        store.live_series_keys.clear();
        // A fraction of 1.0 is the end of the log, so the monitors resume at the newest frames.
        for (auto& [instance, fraction] : app.disk_log.navigation.scroll_fractions) fraction = 1.0;
        ++app.disk_log.navigation.window_generation;
    }
    app.disk_log.log.reset();
    // Dropping the receiver along with the log means a window still being loaded for the detached
    // view is never put on show.
    app.disk_log.receiver.reset();
}

// A detached view during a measurement: the list on show stays frozen (new
// frames go to the continuation list) and the live session is indexed on
// disk, the chunk the writer still appends to included.
void detach_from_live_frames(AnalyzerApp& app) {
    FrameStore& store = app.measurement->store();
    // Done once per detachment. Repeating it would overwrite the continuation list with the frozen
    // one and lose the frames gathered since.
    if (!store.continuation_list) {
        store.continuation_list = store.frame_list;
        // Series up to date with the frozen list keep growing from the live frames.
        store.live_series_keys.clear();
        for (const auto& [key, entry] : app.measurement->series_cache) {
            // With 5,000 frames in the list, a series that has recorded 5,000 is kept and one at
            // 4,800 is not.
            if (entry.recorded_frame_count == store.frame_list.size()) store.live_series_keys.insert(key);
        }
    }
    // The index is built once and kept until the view follows live frames again.
    if (app.disk_log.log) return;
    const auto& folder = app.measurement->temporary_log_path();
    if (!folder) return;
    // Tried again at the next frame until the session has a chunk.
    auto index = build_live_session_index(*folder, store.total_frames, store.frame_list.size());
    if (!index) return;
    app.disk_log.log = DiskLog{index->session_path, std::move(index->manifest), std::move(index->chunk_first_index), true,
                               index->window_start, index->window_length};
    store.session_frame_count = index->total_frames;
}

// After a measurement: the finished recording, whose older frames are on disk only.
void hold_finished_session(AnalyzerApp& app) {
    const auto& finished = app.measurement->finished_session();
    // Without a finished session and a session count there is nothing on disk to page through, so
    // a pending load is dropped too.
    if (!finished || !app.measurement->store().session_frame_count) {
        app.disk_log.log.reset();
        app.disk_log.receiver.reset();
        return;
    }
    // Rebuilding the log for the same recording would reset window_start and lose track of the
    // window loaded since. A live log of the same folder is still replaced.
    if (app.disk_log.log && !app.disk_log.log->live && app.disk_log.log->folder == finished->path) return;
    const std::uint64_t total = finished->manifest.total_frames;
    // With 1,000 frames of which 900 are on disk only, the window starts at 900 and is 100 long.
    // The min keeps the subtraction from wrapping.
    app.disk_log.log = DiskLog{finished->path, finished->manifest, chunk_first_indexes(finished->manifest), false,
                               finished->disk_only_frames, total - std::min(total, finished->disk_only_frames)};
    app.disk_log.receiver.reset();
}

void put_window_on_show(AnalyzerApp& app, std::vector<CanFrame> frames, std::uint64_t first_index) {
    DiskLog& log = *app.disk_log.log;
    log.window_start = first_index;
    log.window_len = frames.size();
    FrameList shown;
    shown.append(frames);
    // Frames received after logging follow the session's last frame, so they are added only when
    // the window reaches that end: of 1,000 frames, 900 plus 100 does and 400 plus 100 does not.
    // window_len leaves them out.
    if (saturating_add(first_index, frames.size()) >= session_frames(app)) {
        shown.append(app.measurement->post_logging_xcp_frames());
    }
    app.measurement->store().frame_list = std::move(shown);

    LogMonitorNavigation& navigation = app.disk_log.navigation;
    navigation.anchored_rows.clear();
    if (!navigation.time_anchors.empty()) {
        // The search needs the new list, so it comes after the swap. The first anchor's time sets
        // the row for all anchored monitors.
        const std::size_t row = row_at_time(app.measurement->store().frame_list, navigation.time_anchors.begin()->second);
        for (const auto& [instance, time] : navigation.time_anchors) navigation.anchored_rows[instance] = row;
    }
    ++navigation.window_generation;
}

}  // namespace

void apply_disk_window_reply(AnalyzerApp& app, WindowPort& window) {
    if (!app.disk_log.receiver) return;
    RecvStatus status = RecvStatus::Empty;
    auto reply = app.disk_log.receiver->try_recv(&status);
    // No reply and no disconnection means the loader is still working, so a repaint is requested
    // to look again in about 16 ms.
    if (!reply && status != RecvStatus::Disconnected) {
        window.request_repaint_after(kWindowRepaint);
        return;
    }
    // Released before the outcome is examined, so that a failed load does not block the next one.
    app.disk_log.receiver.reset();
    if (!reply) {
        push_console_line(app, ConsoleLevel::Error, "Failed to load log window: Disk log window loader disconnected.");
        return;
    }
    if (!reply->frames) {
        push_console_line(app, ConsoleLevel::Error, fmt::format("Failed to load log window: {}", reply->frames.error()));
        return;
    }
    if (app.disk_log.log) put_window_on_show(app, std::move(*reply->frames), reply->first_index);
    window.request_repaint();
}

std::uint64_t disk_log_total_frames(std::uint64_t session_frames, std::size_t post_logging_frames) {
    return saturating_add(session_frames, post_logging_frames);
}

std::optional<DiskWindowTarget> disk_window_target(const DiskLog& log, LogMonitorNavigation& navigation,
                                                   std::span<const std::uint64_t> visible_instances,
                                                   std::uint64_t total_frames, std::uint64_t lo, std::uint64_t hi) {
    const auto outside = [&](std::uint64_t index) { return index < lo || index >= hi; };
    for (const std::uint64_t instance : visible_instances) {
        const auto jump = navigation.jump_requests.find(instance);
        if (jump == navigation.jump_requests.end()) continue;
        const std::uint64_t index = frame_index_at_time(jump->second, log.manifest, log.chunk_first_index);
        // A jump is used up even if its frame is already in the window. One jump is handled per
        // call, and those of later monitors wait.
        navigation.jump_requests.erase(jump);
        if (outside(index)) {
            // The lower limit of 1 avoids dividing by zero when there is a single frame. With
            // 1,001 frames, index 250 gives the fraction 0.25.
            const double last = static_cast<double>(std::max<std::uint64_t>(total_frames > 0 ? total_frames - 1 : 0, 1));
            return DiskWindowTarget{index, static_cast<double>(index) / last};
        }
        break;
    }
    const double last = static_cast<double>(total_frames > 0 ? total_frames - 1 : 0);
    for (const std::uint64_t instance : visible_instances) {
        const auto stored = navigation.scroll_fractions.find(instance);
        double fraction = stored == navigation.scroll_fractions.end() ? 1.0 : stored->second;
        // NaN is caught first because clamp would pass it through, and converting it to an integer
        // is undefined. A monitor without a stored position counts as being at the end.
        fraction = std::isnan(fraction) ? 1.0 : std::clamp(fraction, 0.0, 1.0);
        // With 1,001 frames, 0.25 gives index 250, which needs a load if the window covers 900 to
        // 1,001.
        const auto index = static_cast<std::uint64_t>(std::round(fraction * last));
        if (outside(index)) return DiskWindowTarget{index, fraction};
    }
    return std::nullopt;
}

std::size_t row_at_time(const FrameList& frames, double seconds) {
    if (frames.empty()) return 0;
    std::uint64_t target = 0;
    // Negative times and NaN fail this test and keep the target at 0.
    if (seconds > 0) {
        const double us = seconds * 1'000'000.0;
        // The limit is 2 to the power of 64; converting a double that large to 64 bits is
        // undefined, so it is capped. 1.5 seconds becomes 1,500,000.
        target = us >= 18'446'744'073'709'551'616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                     : static_cast<std::uint64_t>(us);
    }
    // Capped so that the result is a valid row even for a time after the last frame.
    return std::min(frames.lower_bound_timestamp(target), frames.size() - 1);
}

void start_disk_log_window_loader(AnalyzerApp& app, std::uint64_t index) {
    if (!app.disk_log.log || app.disk_log.receiver) return;
    const DiskLog& log = *app.disk_log.log;
    const std::uint64_t session = session_frames(app);
    // Also protects the session - 1 below, which would wrap at zero.
    if (session == 0) return;
    const std::uint64_t total = disk_log_total_frames(session, app.measurement->post_logging_xcp_frames().size());
    const std::uint64_t shown = app.measurement->store().frame_list.size();
    // Nothing to load if the frame is past the end or already on show. The window start is
    // compared first so that the subtraction cannot wrap.
    if (index >= total || (index >= log.window_start && index - log.window_start < shown)) return;

    auto [reply, receiver] = unbounded_channel<DiskWindowResult>();
    // The index is capped to the session because frames received after logging are kept in memory.
    // With 1,000 session frames and 20 later ones, index 1,010 asks for 999.
    DiskWindowRequest request{log.folder,
                              log.manifest.version,
                              log.manifest.chunks,
                              log.chunk_first_index,
                              session,
                              std::min(index, session - 1),
                              disk_window_frames(app.log_storage_settings.ram_frame_limit),
                              std::move(reply)};
    auto thread = start_thread("the disk log window loader",
                               [request = std::move(request)]() mutable { run_disk_log_window_loader(std::move(request)); });
    // On failure the receiver is not stored, so a later call can try again.
    if (!thread) {
        push_console_line(app, ConsoleLevel::Error, fmt::format("Failed to load log window: {}", thread.error()));
        return;
    }
    thread->detach();
    app.disk_log.receiver = std::move(receiver);
}

void run_disk_log_windows(AnalyzerApp& app, WindowPort& window) {
    if (app.measurement_running) {
        if (app.disk_log.navigation.follow_live) {
            follow_live_frames(app);
            return;
        }
        detach_from_live_frames(app);
    } else {
        hold_finished_session(app);
    }
    // The reply is applied before the positions are checked, so the check sees the new window and
    // does not ask for the same one again.
    apply_disk_window_reply(app, window);
    drive_disk_log_windows(app);
}

void drive_disk_log_windows(AnalyzerApp& app) {
    if (!app.disk_log.log || app.disk_log.receiver || app.log_loading.receiver) return;
    const FrameList& frames = app.measurement->store().frame_list;
    const auto visible = app.log_monitor_instances_in_workspace();
    if (frames.empty() || visible.empty()) return;

    const std::uint64_t total = disk_log_total_frames(session_frames(app), app.measurement->post_logging_xcp_frames().size());
    const std::uint64_t lo = app.disk_log.log->window_start;
    const auto target = disk_window_target(*app.disk_log.log, app.disk_log.navigation, visible, total, lo,
                                           saturating_add(lo, frames.size()));
    if (!target) return;
    auto& fractions = app.disk_log.navigation.scroll_fractions;
    // The first loop adds visible monitors that had no stored position, and the second moves the
    // rest. They share one window, so a monitor left at its old fraction could fall outside the
    // new window and trigger a load back.
    for (const std::uint64_t instance : visible) fractions[instance] = target->fraction;
    for (auto& [instance, fraction] : fractions) fraction = target->fraction;
    start_disk_log_window_loader(app, target->index);
}

}  // namespace narvo
