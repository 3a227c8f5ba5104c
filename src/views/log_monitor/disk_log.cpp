/*
 * Lets the Log Monitor scroll over a whole recording while only a stretch of its frames is in
 * memory. A pass first settles which log applies: none while following live frames, an index of
 * the running session while detached, or the finished session. It then takes over a loaded
 * stretch, and finally compares the tabs' scroll fractions and time jumps with the stretch on show
 * and starts a loader if one points outside it. Index building and loading run on detached threads
 * that hand back results through channels polled here, with at most one window load pending.
 */
#include "views/log_monitor/disk_log.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/saturating.hpp"
#include "base/thread_start.hpp"
#include "measure/live_session_index.hpp"

namespace narvo {

namespace {

// How long a live session index that could not be built waits before the next try.
constexpr auto kLiveIndexRetry = std::chrono::milliseconds(250);

// Running sums give each chunk's first frame index in the session: chunks of 100, 50 and 70 frames
// start at 0, 100 and 150.
std::vector<std::uint64_t> chunk_first_indexes(const LogSessionManifest& manifest) {
    std::vector<std::uint64_t> first;
    std::uint64_t next = 0;
    for (const LogChunkMetadata& chunk : manifest.chunks) {
        first.push_back(next);
        next = saturating_add(next, chunk.frame_count);
    }
    return first;
}

std::uint64_t session_frames(const DiskLogState& disk_log, const MeasurementEngine& measurement) {
    const auto& log = disk_log.log;
    // The store's count wins over the manifest's total; with neither, the session counts as empty.
    return measurement.store().session_frame_count.value_or(log ? log->manifest.total_frames : 0);
}

std::uint64_t session_frames(const DiskLogContext& context) { return session_frames(context.disk_log, context.measurement); }

PagedSessionSource& log_monitor_source(const DiskLogContext& context) {
    return log_monitor_source(context.log_monitor, context.measurement.store());
}

void forget_disk_log(const DiskLogContext& context) {
    release_disk_log(context.disk_log, context.log_monitor, context.measurement.store());
}

// The Log Monitor reads the live list again once it follows the newest frames.
void follow_live_frames(const DiskLogContext& context) {
    // Asked before the log is forgotten, since that drops the stretch. Fractions move to the end
    // only if a stretch was on show.
    if (log_monitor_source(context).shows_stretch()) {
        for (auto& [instance, fraction] : context.disk_log.navigation.scroll_fractions) fraction = 1.0;
        ++context.disk_log.navigation.window_generation;
    }
    forget_disk_log(context);
}

// A detached view during a measurement: the Log Monitor keeps the list on
// show as it is while the window's list goes on taking the live frames, and
// the live session is indexed on disk, the chunk the writer still appends to
// included.
// The index is built on a thread of its own (scanning the chunk the writer
// appends to takes as long as that chunk is large) and taken over once it
// arrives; a build that fails is tried again a little later.
void detach_from_live_frames(const DiskLogContext& context) {
    PagedSessionSource& source = log_monitor_source(context);
    source.freeze_window_frames();
    DiskLogState& disk_log = context.disk_log;
    // Set once per detachment, so a retried build still gets the frame count from the moment the
    // view was detached.
    if (!disk_log.detached_at_frames) disk_log.detached_at_frames = context.measurement.store().total_frames;
    if (disk_log.log) return;
    const auto now = std::chrono::steady_clock::now();
    if (disk_log.live_index) {
        RecvStatus status = RecvStatus::Empty;
        auto built = disk_log.live_index->try_recv(&status);
        // Empty means the build is still running. A closed channel without a result is handled
        // below like a failed build.
        if (!built && status == RecvStatus::Empty) return;
        disk_log.live_index.reset();
        if (!built || !*built) {
            disk_log.live_index_retry = now + kLiveIndexRetry;
            return;
        }
        // The index is taken over by moving its parts, and the store receives its frame total,
        // which session_frames then prefers.
        LiveSessionIndex& index = **built;
        disk_log.log = DiskLog{index.session_path, std::move(index.manifest), std::move(index.chunk_first_index), true,
                               index.window_start, index.window_length};
        context.measurement.store().session_frame_count = index.total_frames;
        return;
    }
    const auto& folder = context.measurement.temporary_log_path();
    if (!folder || now < disk_log.live_index_retry) return;
    // One slot is enough, as the thread sends a single result.
    auto [sender, receiver] = bounded_channel<std::expected<LiveSessionIndex, std::string>>(1);
    auto thread = start_thread("the live session indexer",
                               [sender = std::move(sender), folder = *folder, ingested = *disk_log.detached_at_frames,
                                in_memory = std::uint64_t{source.size()}] {
                                   (void)sender.send(build_live_session_index(folder, ingested, in_memory));
                               });
    if (!thread) {
        disk_log.live_index_retry = now + kLiveIndexRetry;
        return;
    }
    thread->detach();
    disk_log.live_index = std::move(receiver);
}

// After a measurement or a load: the finished recording or the loaded session,
// whose older frames are on disk only.
void hold_finished_session(const DiskLogContext& context) {
    const auto& finished = context.measurement.finished_session();
    if (!finished || !context.measurement.store().session_frame_count) {
        forget_disk_log(context);
        return;
    }
    // The log already held is kept, so the window position survives from pass to pass. A live
    // index is replaced even when the folder is the same.
    if (context.disk_log.log && !context.disk_log.log->live && context.disk_log.log->folder == finished->path) return;
    // The Log Monitor starts on the frames the window's list holds of it.
    forget_disk_log(context);
    // The frames in memory are the session's tail: with 1000 in total and 800 only on disk, the
    // window starts at 800 and holds 200. The min keeps the subtraction from wrapping.
    const std::uint64_t total = finished->manifest.total_frames;
    context.disk_log.log = DiskLog{finished->path, finished->manifest, chunk_first_indexes(finished->manifest), false,
                               finished->disk_only_frames, total - std::min(total, finished->disk_only_frames)};
}

// Puts a loaded stretch on show and turns pending time anchors into rows of it. The log must be
// present, since it is dereferenced unchecked.
void put_window_on_show(const DiskLogContext& context, std::vector<CanFrame> frames, std::uint64_t first_index) {
    DiskLog& log = *context.disk_log.log;
    log.window_start = first_index;
    // Counted before the append below, so window_len covers session frames and not the XCP frames
    // added after them.
    log.window_len = frames.size();
    FrameList shown;
    shown.append(std::move(frames));
    // Frames received after logging are numbered after the session's last one, so they join a
    // stretch only if it reaches the session's end.
    if (saturating_add(first_index, log.window_len) >= session_frames(context)) {
        shown.append(context.measurement.post_logging_xcp_frames());
    }
    PagedSessionSource& source = log_monitor_source(context);
    source.show_stretch(std::move(shown));
    // A new list: the tabs filter and sort it afresh, the summary starts
    // again unless it is the loader's over the whole log.
    if (!context.log_monitor.summary.whole_log) context.log_monitor.summary.reset();

    LogMonitorNavigation& navigation = context.disk_log.navigation;
    navigation.anchored_rows.clear();
    if (!navigation.time_anchors.empty()) {
        // One anchor sets the row for all tabs, as they share the stretch.
        const std::size_t row = row_at_time(source.frames(), navigation.time_anchors.begin()->second);
        for (const auto& [instance, time] : navigation.time_anchors) navigation.anchored_rows[instance] = row;
        for (const auto& [instance, tab] : context.log_monitor.tabs) navigation.anchored_rows[instance] = row;
        navigation.time_anchors.clear();
    }
    // The new generation is passed on by log_monitor_disk_window, where a tab can tell that the
    // stretch was replaced.
    ++navigation.window_generation;
}

// A stretch that cannot be read: the tabs stay on the stretch on show, so the
// load is not asked for again and again.
void stay_on_shown_stretch(const DiskLogContext& context) {
    const DiskLog& log = *context.disk_log.log;
    const std::uint64_t total = disk_log_total_frames(session_frames(context), context.measurement.post_logging_xcp_frames().size());
    // The scroll position is set to the middle of the stretch on show: a window at 400 with 201
    // frames has its middle at 500, which in a total of 1001 is fraction 0.5.
    const std::uint64_t middle = log.window_start + log_monitor_source(context).size() / 2;
    const double fraction = total > 1 ? std::clamp(static_cast<double>(middle) / static_cast<double>(total - 1), 0.0, 1.0) : 1.0;
    LogMonitorNavigation& navigation = context.disk_log.navigation;
    navigation.jump_requests.clear();
    navigation.time_anchors.clear();
    for (auto& [instance, tab] : context.log_monitor.tabs) {
        if (!log_monitor_scrolls_whole_log(tab)) continue;
        tab.pending_time_jump.reset();
        // Both copies are set, because the next drive step reads the tab's fraction back into the
        // navigation.
        tab.scroll_fraction = fraction;
        navigation.scroll_fractions[instance] = fraction;
    }
}

}  // namespace

PagedSessionSource& log_monitor_source(LogMonitorTabs& log_monitor, const FrameStore& store) {
    PagedSessionSource& source = log_monitor.frames;
    // Each access passes the store's current list, trim count and generation to the source, so
    // callers do not work from an earlier binding.
    source.read_window_frames(store.frame_list, store.trimmed_total, store.generation);
    return source;
}

// Forgets the log along with any load or index build under way. Dropping a receiver abandons its
// result, so a late answer for the old log cannot be applied to the next one. The cleared retry
// time lets a new index build start at once.
void release_disk_log(DiskLogState& disk_log, LogMonitorTabs& log_monitor, const FrameStore& store) {
    disk_log.log.reset();
    disk_log.receiver.reset();
    disk_log.live_index.reset();
    disk_log.live_index_retry = {};
    disk_log.detached_at_frames.reset();
    log_monitor_source(log_monitor, store).drop_stretch();
}

// Sends the tabs to the newest frames and discards pending jumps and anchors, which would
// otherwise pull them back to an older time.
void start_log_monitors_at_end(DiskLogState& disk_log, LogMonitorTabs& log_monitor) {
    LogMonitorNavigation& navigation = disk_log.navigation;
    navigation.jump_requests.clear();
    navigation.time_anchors.clear();
    navigation.anchored_rows.clear();
    for (auto& [instance, fraction] : navigation.scroll_fractions) fraction = 1.0;
    for (auto& [instance, tab] : log_monitor.tabs) {
        tab.scroll_fraction = 1.0;
        tab.pending_time_jump.reset();
    }
    ++navigation.window_generation;
}

// Polls the window loader without blocking: None if there is nothing to take or the load failed,
// Soon while it is still running, Now once a reply has arrived.
DiskWindowRedraw apply_disk_window_reply(const DiskLogContext& context) {
    if (!context.disk_log.receiver) return DiskWindowRedraw::None;
    RecvStatus status = RecvStatus::Empty;
    auto reply = context.disk_log.receiver->try_recv(&status);
    if (!reply && status != RecvStatus::Disconnected) {
        return DiskWindowRedraw::Soon;
    }
    // Released before the reply is examined, so another load can start after either outcome.
    context.disk_log.receiver.reset();
    if (!reply || !reply->frames) {
        context.console(ConsoleLevel::Error,
                        fmt::format("Failed to load log window: {}",
                                      reply ? reply->frames.error() : "Disk log window loader disconnected."));
        if (context.disk_log.log) stay_on_shown_stretch(context);
        return DiskWindowRedraw::None;
    }
    if (context.disk_log.log) put_window_on_show(context, std::move(*reply->frames), reply->first_index);
    return DiskWindowRedraw::Now;
}

std::uint64_t disk_log_total_frames(std::uint64_t session_frames, std::size_t post_logging_frames) {
    return saturating_add(session_frames, post_logging_frames);
}

// Decides which frame must be loaded next, or returns nothing when what the tabs want is on show.
// The range from lo up to but excluding hi is on show. A time jump is tried before the scroll
// fractions, and the first visible instance pointing outside the range decides, as there is one
// stretch for them all.
std::optional<DiskWindowTarget> disk_window_target(const DiskLog& log, LogMonitorNavigation& navigation,
                                                   std::span<const std::uint64_t> visible_instances,
                                                   std::uint64_t total_frames, std::uint64_t lo, std::uint64_t hi,
                                                   std::optional<std::pair<std::uint64_t, std::uint64_t>> shown_times) {
    const auto outside = [&](std::uint64_t index) { return index < lo || index >= hi; };
    for (const std::uint64_t instance : visible_instances) {
        const auto jump = navigation.jump_requests.find(instance);
        if (jump == navigation.jump_requests.end()) continue;
        std::uint64_t index = frame_index_at_time(jump->second, log.manifest, log.chunk_first_index);
        if (shown_times) {
            // The manifest's estimate is linear within a chunk; the frames on show tell for sure.
            const double us = jump->second * 1'000'000.0;
            // If the time lies before the first frame on show, the index is forced below the range
            // even when the estimate falls inside it. With lo at 500 and an estimate of 510, it
            // becomes 499 and a load follows; the next line does the same at the upper end.
            if (us < static_cast<double>(shown_times->first) && lo > 0) index = std::min(index, lo - 1);
            if (us > static_cast<double>(shown_times->second) && hi < total_frames) index = std::max(index, hi);
        }
        // The request is used up here whether or not it needs a load.
        navigation.jump_requests.erase(jump);
        if (outside(index)) {
            // At least 1, so a log of one frame does not divide by zero.
            const double last = static_cast<double>(std::max<std::uint64_t>(total_frames > 0 ? total_frames - 1 : 0, 1));
            return DiskWindowTarget{index, static_cast<double>(index) / last};
        }
        // The jump's time is already on show, so the search goes on with the fractions and later
        // jumps wait.
        break;
    }
    const double last = static_cast<double>(total_frames > 0 ? total_frames - 1 : 0);
    for (const std::uint64_t instance : visible_instances) {
        const auto stored = navigation.scroll_fractions.find(instance);
        double fraction = stored == navigation.scroll_fractions.end() ? 1.0 : stored->second;
        // NaN is replaced first because clamp would let it through to the integer conversion. An
        // instance with no stored fraction counts as being at the end.
        fraction = std::isnan(fraction) ? 1.0 : std::clamp(fraction, 0.0, 1.0);
        // Fraction 0.25 of 1001 frames gives index 250, which needs a load if the stretch starts
        // at 400.
        const auto index = static_cast<std::uint64_t>(std::round(fraction * last));
        if (outside(index)) return DiskWindowTarget{index, fraction};
    }
    return std::nullopt;
}

// Finds the row for a time in seconds: 1.5 becomes 1500000 microseconds. Negative and NaN times
// search from 0, and a time after the last frame gives the last row. An empty list gives 0, which
// is not a valid row.
std::size_t row_at_time(const FrameList& frames, double seconds) {
    if (frames.empty()) return 0;
    std::uint64_t target = 0;
    if (seconds > 0) {
        const double us = seconds * 1'000'000.0;
        // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such times take
        // the largest value instead.
        target = us >= 18'446'744'073'709'551'616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                     : static_cast<std::uint64_t>(us);
    }
    return std::min(frames.lower_bound_timestamp(target), frames.size() - 1);
}

// Starts loading the stretch around a frame index, unless a load is pending or the index is past
// the end or already on show.
void start_disk_log_window_loader(const DiskLogContext& context, std::uint64_t index) {
    if (!context.disk_log.log || context.disk_log.receiver) return;
    const DiskLog& log = *context.disk_log.log;
    const std::uint64_t session = session_frames(context);
    if (session == 0) return;
    const std::uint64_t total = disk_log_total_frames(session, context.measurement.post_logging_xcp_frames().size());
    const std::uint64_t shown = log_monitor_source(context).size();
    if (index >= total || (index >= log.window_start && index - log.window_start < shown)) return;

    auto [reply, receiver] = unbounded_channel<DiskWindowResult>();
    // The request owns copies of what the loader needs, since the log may be released while the
    // thread runs. An index among the frames received after logging is not on disk, so it is
    // brought back to the session's last frame: with 1000 session frames, 1010 becomes 999.
    DiskWindowRequest request{log.folder,
                              log.manifest.version,
                              log.manifest.chunks,
                              log.chunk_first_index,
                              session,
                              std::min(index, session - 1),
                              disk_window_frames(context.ram_frame_limit),
                              std::move(reply),
                              session_timeline_origin_us(log.manifest)};
    auto thread = start_thread("the disk log window loader",
                               [request = std::move(request)]() mutable { run_disk_log_window_loader(std::move(request)); });
    if (!thread) {
        context.console(ConsoleLevel::Error, fmt::format("Failed to load log window: {}", thread.error()));
        return;
    }
    thread->detach();
    // Stored only after the thread has started; a set receiver is what marks a load as pending.
    context.disk_log.receiver = std::move(receiver);
}

// Describes the stretch for one tab: its offset in the whole log, the total, the time span and the
// anchored row, if any. Without a log there is no window.
std::optional<LogDiskWindow> log_monitor_disk_window(const DiskLogState& disk_log, const MeasurementEngine& measurement,
                                                     std::uint64_t instance) {
    if (!disk_log.log) return std::nullopt;
    const DiskLog& log = *disk_log.log;
    const auto& xcp = measurement.post_logging_xcp_frames();
    LogDiskWindow window;
    window.offset = log.window_start;
    window.total = disk_log_total_frames(session_frames(disk_log, measurement), xcp.size());
    if (!log.manifest.chunks.empty()) {
        window.first_timestamp_us = log.manifest.chunks.front().start_timestamp_us;
        window.last_timestamp_us = log.manifest.chunks.back().end_timestamp_us;
    }
    // Frames received after logging can extend the time span beyond the last chunk.
    if (!xcp.empty()) window.last_timestamp_us = std::max(window.last_timestamp_us, xcp.back().timestamp_us);
    window.loading = disk_log.receiver.has_value();
    window.generation = disk_log.navigation.window_generation;
    const auto anchored = disk_log.navigation.anchored_rows.find(instance);
    if (anchored != disk_log.navigation.anchored_rows.end()) window.anchored_row = anchored->second;
    return window;
}

// One pass over the disk log, returning how soon a redraw is needed. The log is settled first,
// because switching it drops a pending load; the reply is applied next, so the last step judges
// the tabs against the new stretch.
DiskWindowRedraw run_disk_log_windows(const DiskLogContext& context) {
    context.disk_log.navigation.follow_live = context.follow_latest;
    if (context.measuring) {
        if (context.disk_log.navigation.follow_live) {
            follow_live_frames(context);
            return DiskWindowRedraw::None;
        }
        detach_from_live_frames(context);
    } else {
        hold_finished_session(context);
    }
    DiskWindowRedraw redraw = apply_disk_window_reply(context);
    // A running index build needs polling, but must not lower a Now to Soon.
    if (context.disk_log.live_index && redraw == DiskWindowRedraw::None) redraw = DiskWindowRedraw::Soon;
    drive_disk_log_windows(context);
    return redraw;
}

// Collects what the visible tabs want and starts a load if a wanted frame is outside the stretch
// on show.
void drive_disk_log_windows(const DiskLogContext& context) {
    if (!context.disk_log.log || context.disk_log.receiver || context.loading_log) return;
    const FrameList& frames = log_monitor_source(context).frames();
    const auto& visible = context.visible_instances;
    if (frames.empty() || visible.empty()) return;

    // The tabs whose fraction runs over the whole log hand in where they are.
    LogMonitorNavigation& navigation = context.disk_log.navigation;
    std::vector<std::uint64_t> scrolling;
    for (const std::uint64_t instance : visible) {
        const LogMonitorTabState& tab = context.log_monitor.tabs[instance];  // a tab not drawn yet has the defaults
        if (!log_monitor_scrolls_whole_log(tab)) continue;
        scrolling.push_back(instance);
        navigation.scroll_fractions[instance] = tab.scroll_fraction;
        if (tab.pending_time_jump) {
            navigation.jump_requests[instance] = *tab.pending_time_jump;
            // The anchor outlasts the jump request, which disk_window_target erases, and is used
            // to find the row once the frames arrive. An anchor already recorded is left as it is.
            navigation.time_anchors.try_emplace(instance, *tab.pending_time_jump);
        } else {
            navigation.jump_requests.erase(instance);  // served by the tab
        }
    }
    if (scrolling.empty()) return;

    const std::uint64_t total = disk_log_total_frames(session_frames(context), context.measurement.post_logging_xcp_frames().size());
    const std::uint64_t lo = context.disk_log.log->window_start;
    // The upper end counts all frames on show, including those received after logging.
    const auto target = disk_window_target(*context.disk_log.log, navigation, scrolling, total, lo,
                                           saturating_add(lo, frames.size()),
                                           std::pair{frames[0].timestamp_us, frames.back().timestamp_us});
    if (!target) {
        navigation.time_anchors.clear();  // every jump is on show: the tabs serve them
        return;
    }
    // The tabs share one stretch, so all fractions move to the target. If a scrolling tab kept its
    // old fraction, it would be read back on the next pass and could call for a different stretch.
    for (auto& [instance, fraction] : navigation.scroll_fractions) fraction = target->fraction;
    for (const std::uint64_t instance : scrolling) context.log_monitor.tabs[instance].scroll_fraction = target->fraction;
    start_disk_log_window_loader(context, target->index);
}

}  // namespace narvo
