/*
 * Loads logs into the window and keeps their signal statistics up to date. A load claims the
 * LogImport operation, starts a detached worker and keeps the receiving end of its channel. GUI
 * frames then drain that channel into the frame store, the plotted series and the Log Monitor's
 * summary, until a successful finish replaces the previewed frames; the operation is released and
 * a waiting load takes its turn. Statistics have their own worker, started when no file operation
 * runs and the cursor is short of the list's end. Generation and trim counters in LogLoadingState
 * relate that worker's result to the current list.
 */
#include "app/log_loading.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/held_session.hpp"
#include "app/time_link.hpp"
#include "app/window_port.hpp"
#include "base/quoted_name.hpp"
#include "base/thread_start.hpp"
#include "loading/worker.hpp"
#include "session/paths.hpp"
#include "views/log_monitor/disk_log.hpp"

namespace narvo {

namespace {

constexpr auto kDrainBudget = std::chrono::milliseconds(8);
constexpr auto kLoadRepaint = std::chrono::milliseconds(16);
constexpr std::string_view kReadingLogLabel = "Reading log file";

constexpr std::string_view kSignalStatsLabel = "Calculating signal stats";

// Adds the paths not yet listed and ticks all those given. The primary path is the list's front,
// not the newest one: with a.log listed, adding b.log leaves a.log primary until
// apply_log_load_result names the first path of the finished load.
void remember_loaded_log_paths(LogLoadingState& loading, const std::vector<std::filesystem::path>& paths) {
    for (const auto& path : paths) {
        if (std::find(loading.loaded_log_paths.begin(), loading.loaded_log_paths.end(), path) ==
            loading.loaded_log_paths.end()) {
            loading.loaded_log_paths.push_back(path);
        }
        loading.selected_log_paths.insert(path);
    }
    loading.primary_log_path = loading.loaded_log_paths.empty()
                                   ? std::nullopt
                                   : std::optional<std::filesystem::path>(loading.loaded_log_paths.front());
}

// The loader's frames join the list without being copied (they are shared with the loader).
void show_loaded_frames(AnalyzerApp& app, const FrameList& frames, bool replace) {
    FrameStore& store = app.measurement->store();
    // The new generation tells holders of positions in the list, such as the statistics cursor,
    // that these no longer count.
    if (replace) {
        store.frame_list.clear();
        ++store.generation;
    }
    store.frame_list.append(frames);
    // An append can push the list past the RAM limits, so frames leave at the front. Their number
    // goes into trimmed_total, from which follow_frame_list lowers its cursor, and to the plotted
    // series.
    const std::size_t trimmed = trim_ram_frames(store.frame_list, app.log_storage_settings.ram_frame_limit,
                                                app.log_storage_settings.ram_retention_minutes);
    store.trimmed_total += trimmed;
    app.signal_graphs.series.frames_trimmed(trimmed);
}

// The points a load message carries join the plotted series (spanning
// `first_us` to `last_us`): the plotted signals grow with every frame loaded,
// not only with those on show.
void extend_plotted(AnalyzerApp& app, SampledSeriesMap points, bool restart, std::uint64_t first_us, std::uint64_t last_us,
                    SeriesStore::LoadedPoints kind) {
    // Without points nothing is restarted either, even when `restart` is set.
    if (points.empty()) return;
    constexpr double kMicro = 1'000'000.0;
    // The span is handed over in seconds, while the loader counts microseconds: 2,500,000 becomes
    // 2.5.
    app.signal_graphs.series.extend_loaded(std::move(points), restart,
                                           {static_cast<double>(first_us) / kMicro, static_cast<double>(last_us) / kMicro}, kind);
}

// Every frame a load puts on show, by a snapshot, a preview or its result,
// comes with its points for the signals the load streams (a preview's own
// follow when its chunk is merged): the graphs never decode those frames
// again, and the frame list is the one their series belong to.
void cover_loaded_frames(AnalyzerApp& app) {
    // Head address and size are read here, so this has to run after the frames were appended and
    // trimmed; values taken earlier would describe a list that has since changed.
    const FrameList& frames = app.measurement->store().frame_list;
    app.signal_graphs.series.loaded_frames_shown(app.log_loading.load_plotted, frames.head_address(), frames.size());
}

void apply_snapshot(AnalyzerApp& app, LoadSnapshot snapshot) {
    // The percentage of the position that held the snapshot's frames.
    if (snapshot.reading_percent) count_status(app.progress, kReadingLogLabel, std::min<std::uint64_t>(*snapshot.reading_percent, 100), 100);
    // Counters and totals overwrite the store's values rather than add to them, whereas the frames
    // are appended unless the snapshot asks for a replacement.
    FrameStore& store = app.measurement->store();
    store.bus_frame_counters = std::move(snapshot.bus_counters);
    store.total_error_frames = snapshot.error_frames;
    store.total_frames = snapshot.total_frames;
    show_loaded_frames(app, snapshot.recent_frames, snapshot.replace_frames);
    // The points go in before the frames are declared covered, so the series holds their values by
    // the time it is tied to the list.
    extend_plotted(app, std::move(snapshot.points), snapshot.first_points, snapshot.first_timestamp_us,
                   snapshot.last_timestamp_us, SeriesStore::LoadedPoints::Complete);
    cover_loaded_frames(app);
}

// The DBC signals the graphs plot.
std::vector<SignalKey> plotted_signals(const AnalyzerApp& app) {
    std::vector<SignalKey> keys;
    for (const DataSourceId& source : app.signal_graphs.series.plotted()) {
        // Sources of another kind are skipped, as the request to the loader names DBC signals
        // only.
        if (const auto* key = std::get_if<SignalKey>(&source)) keys.push_back(*key);
    }
    return keys;
}

// The loader's summary of every frame loaded becomes the Log Monitor's, as
// up to date with the frames on show.
void install_loaded_summary(AnalyzerApp& app, LoadSummary summary) {
    MessageSummaryState& shown = app.log_monitor.summary;
    shown.reset();
    shown.rows = std::move(summary.rows);
    shown.index = std::move(summary.index);
    shown.whole_log = true;
    // Stamped from the source as it stands now, so the frames, and the held session if there is
    // one, must be installed first. A later change of size, generation or trim count then shows
    // against these values.
    const PagedSessionSource& source = log_monitor_source(app.log_monitor, app.measurement->store());
    shown.frame_count = source.size();
    shown.seen_generation = source.generation;
    shown.seen_trimmed = source.trimmed_total;
}

// The cache session of the previous load goes, unless this load reads it
// (named as it was made, or by another spelling of the same folder).
void drop_loaded_cache_folder(AnalyzerApp& app, std::span<const std::filesystem::path> paths) {
    auto& folder = app.log_loading.loaded_cache_folder;
    if (!folder) return;
    const bool read_next = std::ranges::any_of(paths, [&](const std::filesystem::path& path) {
        std::error_code ec;
        // The plain comparison comes first and needs no disk access; equivalent() with an error
        // code yields false for a path it cannot check instead of throwing.
        return path == *folder || std::filesystem::equivalent(path, *folder, ec);
    });
    if (read_next) {
        // Only the name is forgotten; the folder stays on disk, since the coming load reads from
        // it.
        folder.reset();
        return;
    }
    remove_temporary_log_folder(folder, app.log_storage_settings.temp_directory);
}

// The load's start and its end: every graph fits its time window to the log anew.
void drop_graph_time_windows(AnalyzerApp& app) {
    for (auto& [instance, graph] : app.signal_graphs.graphs) graph.x_range.reset();
}

// Applies one message; true when the load ended with it.
bool apply_message(AnalyzerApp& app, LogLoadMessage message) {
    if (auto* started = std::get_if<LoadStarted>(&message)) {
        // The old frames leave the window only now, when the loader reports its start, and not yet
        // in start_log_load. The held session is released before the cache folder is dropped,
        // since both can stand for the same folder.
        app.measurement->store().clear();
        forget_frame_marks(app.signal_graphs);
        app.log_monitor.summary.reset();
        release_held_session(app);
        drop_loaded_cache_folder(app, started->paths);
        // The series of the log before go: this load streams its own.
        app.signal_graphs.series.clear();
        reset_signal_stats(app.log_loading);
        app.log_loading.missing_ranges.clear();
        remember_loaded_log_paths(app.log_loading, started->paths);
        drop_graph_time_windows(app);
    } else if (auto* snapshot = std::get_if<LoadSnapshot>(&message)) {
        apply_snapshot(app, std::move(*snapshot));
    } else if (auto* preview = std::get_if<LoadChunkPreview>(&message)) {
        // A preview adds frames and points but leaves the store's counters and totals alone, and
        // it does not replace the list.
        FrameList recent;
        recent.append(std::move(preview->recent_frames));
        show_loaded_frames(app, recent, false);
        extend_plotted(app, std::move(preview->points), preview->first_points, preview->first_timestamp_us,
                       preview->last_timestamp_us, SeriesStore::LoadedPoints::Preview);
        cover_loaded_frames(app);
    } else if (auto* summary = std::get_if<LoadSummary>(&message)) {
        install_loaded_summary(app, std::move(*summary));
    } else if (const auto* progress = std::get_if<LoadProgress>(&message)) {
        count_status(app.progress, kReadingLogLabel, std::min(progress->done, progress->total), progress->total);
    } else if (auto* missing = std::get_if<LoadMissingRanges>(&message)) {
        app.log_loading.missing_ranges = std::move(missing->ranges);
    } else if (const auto* warning = std::get_if<LoadWarning>(&message)) {
        push_console_line(app, ConsoleLevel::Warning, warning->text);
    } else if (auto* finished = std::get_if<LoadFinished>(&message)) {
        // Read before the move below hands the result away.
        const JobOutcome outcome = finished->result ? JobOutcome::Succeeded : JobOutcome::Failed;
        apply_log_load_result(app, std::move(*finished));
        app.release_file_operation(FileOperationKind::LogImport, outcome);
        drop_graph_time_windows(app);
        // True makes the caller drop the receiver; after other messages the load goes on.
        return true;
    }
    return false;
}

// One path gives its quoted name, three give "3 files".
std::string load_source_text(const std::vector<std::filesystem::path>& paths) {
    return paths.size() == 1 ? quoted_name(paths.front().string()) : fmt::format("{} files", paths.size());
}

}  // namespace

// Unlike a LoadStarted message, this also empties the lists of loaded and ticked paths. With the
// default empty `next_load` no path can match, so a noted cache folder goes to removal.
void clear_loaded_log(AnalyzerApp& app, std::span<const std::filesystem::path> next_load) {
    app.measurement->store().clear();
    forget_frame_marks(app.signal_graphs);
    app.log_monitor.summary.reset();
    release_held_session(app);
    drop_loaded_cache_folder(app, next_load);
    reset_signal_stats(app.log_loading);
    app.log_loading.missing_ranges.clear();
    app.log_loading.loaded_log_paths.clear();
    app.log_loading.selected_log_paths.clear();
    app.log_loading.primary_log_path.reset();
}

void close_loaded_log_for_measurement(AnalyzerApp& app) {
    // Ended first, so that no message of a running load can refill the store once it is cleared.
    finish_log_import(app);
    // The last recording on show is not a log the user loaded: the start stages it away.
    std::vector<std::filesystem::path> closed = app.log_loading.loaded_log_paths;
    std::erase_if(closed, [&](const auto& path) { return is_current_session_path(path, app.log_storage_settings.temp_directory); });
    // Runs even when `closed` is empty, because the last recording may be on show. The copy taken
    // above keeps the names that this call erases from the state.
    clear_loaded_log(app);
    if (closed.empty()) return;
    push_console_line(app, ConsoleLevel::Normal,
                      closed.size() == 1 ? fmt::format("Closed the loaded log {} for the measurement.", quoted_name(closed.front().string()))
                                         : fmt::format("Closed the {} loaded logs for the measurement.", closed.size()));
}

// Both refusals, while measuring and when the operation is not granted, come before the loading
// state is touched. The old log therefore stays as it was.
void start_log_load(AnalyzerApp& app, std::vector<std::filesystem::path> paths) {
    if (app.measurement_running) {
        push_console_line(app, ConsoleLevel::Warning, "Cannot load log files while measurement is running.");
        return;
    }
    if (paths.empty()) {
        clear_loaded_log(app);
        return;
    }
    if (!app.claim_file_operation(FileOperationKind::LogImport)) return;
    remember_loaded_log_paths(app.log_loading, paths);

    // Bounded, so a worker faster than the window cannot pile up messages without limit.
    auto [sender, receiver] = bounded_channel<LogLoadMessage>(kLogLoadChannelCapacity);
    // The loader gets the window's own DBC map (shared, read-only databases).
    app.log_loading.load_databases = dbc_fingerprint(app.buses.databases());
    // Kept in the state as well as sent: cover_loaded_frames names these signals for each batch,
    // and they must be the ones the worker was asked for, even if the user plots others meanwhile.
    app.log_loading.load_plotted = plotted_signals(app);
    LogLoadRequest request{.sender = std::move(sender),
                           .paths = std::move(paths),
                           .databases = app.buses.databases(),
                           .plotted = app.log_loading.load_plotted,
                           .cache_settings = app.log_storage_settings};
    auto thread = start_thread("the log loading worker",
                               [request = std::move(request)]() mutable { run_log_load(std::move(request)); });
    if (!thread) {
        // No receiver is stored yet, so the claimed operation is what has to be given back; left
        // claimed, it would also hold back run_signal_stats_step.
        push_console_line(app, ConsoleLevel::Error, fmt::format("Failed to load log: {}", thread.error()));
        app.release_file_operation(FileOperationKind::LogImport, JobOutcome::Failed);
        return;
    }
    // Nothing joins the worker; the window ends its part by dropping the receiver. That is stored
    // last, so it stands only for a thread that did start.
    thread->detach();
    app.log_loading.receiver = std::move(receiver);
}

void start_log_load_from_path(AnalyzerApp& app, const std::filesystem::path& path) { start_log_load(app, {path}); }

void start_log_load_in_turn(AnalyzerApp& app, const std::filesystem::path& path) {
    // There is one waiting slot: a second path that arrives during the same import takes the place
    // of the first.
    if (app.active_file_operation == FileOperationKind::LogImport) {
        app.log_loading.waiting_load = path;
        return;
    }
    start_log_load_from_path(app, path);
}

void finish_log_import(AnalyzerApp& app) {
    // The waiting load is dropped too, so a caller that wants it to run must take it out first, as
    // apply_log_loader_messages does on a disconnect.
    app.log_loading.receiver.reset();
    app.log_loading.waiting_load.reset();
    // A load still running is cancelled.
    if (app.active_file_operation == FileOperationKind::LogImport) {
        app.release_file_operation(FileOperationKind::LogImport, JobOutcome::Failed);
    }
}

// The steady clock keeps a change of the system time from stretching or cutting the budget.
void apply_log_loader_messages(AnalyzerApp& app, WindowPort& window) {
    apply_log_loader_messages(app, window, [] { return std::chrono::steady_clock::now(); });
}

void apply_log_loader_messages(AnalyzerApp& app, WindowPort& window,
                               const std::function<std::chrono::steady_clock::time_point()>& now) {
    if (!app.log_loading.receiver) return;
    // A measurement uses the same store, so a load still open is given up and its remaining
    // messages are not applied.
    if (app.measurement_running) {
        finish_log_import(app);
        return;
    }
    const auto started = now();
    while (true) {
        // The status tells an empty channel, whose load is still running, from one whose worker is
        // gone without having sent a LoadFinished message.
        RecvStatus status = RecvStatus::Empty;
        auto message = app.log_loading.receiver->try_recv(&status);
        if (!message) {
            if (status == RecvStatus::Disconnected) {
                push_console_line(app, ConsoleLevel::Error, "Log loading worker disconnected.");
                // The load that waited for this one still takes its turn.
                auto waiting = std::exchange(app.log_loading.waiting_load, std::nullopt);
                // Gives the import operation back, which the waiting load claims again on its
                // start.
                finish_log_import(app);
                if (waiting) start_log_load_from_path(app, *waiting);
                return;
            }
            break;
        }
        // Noted before apply_message moves the message away; afterwards the points could no longer
        // be looked for.
        const auto* snapshot = std::get_if<LoadSnapshot>(&*message);
        const auto* preview = std::get_if<LoadChunkPreview>(&*message);
        const bool carries_points = (snapshot != nullptr && !snapshot->points.empty()) ||
                                    (preview != nullptr && !preview->points.empty());
        if (apply_message(app, std::move(*message))) {
            // Dropped before the next load starts, since start_log_load stores its new receiver in
            // the same place. The operation it claims was already released in apply_message.
            app.log_loading.receiver.reset();
            if (auto waiting = std::exchange(app.log_loading.waiting_load, std::nullopt)) {
                start_log_load_from_path(app, *waiting);
            }
            window.request_repaint();
            return;
        }
        // Points are drawn before more are taken in.
        if (carries_points) {
            window.request_repaint();
            break;
        }
        // Tested after a message is applied, so a waiting message gets through in each frame
        // however slow it is. With messages of 5 ms each, the first leaves 5 < 8 and the loop goes
        // on; the second makes 10 and ends it.
        if (now() - started >= kDrainBudget) break;
    }
    // The load goes on, so another frame is asked for even without user input; otherwise the
    // messages would lie in the channel.
    window.request_repaint_after(kLoadRepaint);
}

void apply_log_load_result(AnalyzerApp& app, LoadFinished finished) {
    // A failed load returns before the store is touched, so frames that snapshots or previews
    // already brought stay on show.
    if (!finished.result) {
        // A reader's error quotes the file it read whole.
        std::string text = finished.result.error();
        for (const auto& path : finished.paths) text = with_quoted_name(text, path.string());
        push_console_line(app, ConsoleLevel::Error, fmt::format("Failed to load log: {}", text));
        return;
    }
    release_held_session(app);
    FrameStore& store = app.measurement->store();
    // The full result takes the place of the previewed frames, and the new generation ends the use
    // of positions counted in the old list.
    store.frame_list = std::move(*finished.result);
    ++store.generation;
    store.error_frame_list.clear();
    store.error_frame_list.append(std::move(finished.error_frames));
    store.seen_buses.clear();
    store.seen_buses.insert(finished.seen_buses.begin(), finished.seen_buses.end());
    store.bus_frame_counters = std::move(finished.bus_counters);
    // Every (bus, id) the load met, also those of error frames only, which the counts then drop.
    store.message_frame_counts = std::move(finished.message_frame_counts);
    store.seen_messages = std::move(finished.seen_messages);
    store.message_frame_counts.erase_if([](const auto& entry) { return entry.second == 0; });
    // A decoded session or a cache session keeps its frames in its chunk files.
    store.session_frame_count =
        finished.session_folder ? std::optional<std::uint64_t>(finished.total_frames) : std::nullopt;
    store.total_frames = finished.total_frames;
    store.total_error_frames = finished.total_error_frames;
    // A load without a session folder is not trimmed here and keeps its whole list. The trim stays
    // out of trimmed_total because the list is new and the cursor is set from its trimmed size
    // below.
    if (finished.session_folder && finished.session_manifest) {
        // The session's newest frames are on show, as many as the RAM window holds.
        (void)trim_ram_frames(store.frame_list, app.log_storage_settings.ram_frame_limit,
                              app.log_storage_settings.ram_retention_minutes);
        hold_loaded_session(app, *finished.session_folder, std::move(*finished.session_manifest));
        // Noted so that the next drop_loaded_cache_folder can remove it; a folder that is not a
        // cache session is not noted here.
        if (finished.cache_session) app.log_loading.loaded_cache_folder = *finished.session_folder;
    }
    if (finished.summary) install_loaded_summary(app, std::move(*finished.summary));
    // The loader's statistics cover every loaded frame, with the DBCs it was handed.
    reset_signal_stats(app.log_loading);
    // The reset above lets go of a running worker. The fields set from here on mark the whole list
    // as covered, so no statistics worker starts until frames are added or the DBCs change.
    app.log_loading.signal_stats = std::move(finished.signal_stats);
    // These are the DBCs of the load's start, not the current ones: if they changed meanwhile,
    // run_signal_stats_step sees the difference and computes anew.
    app.log_loading.signal_stats_databases = app.log_loading.load_databases;
    app.log_loading.signal_stats_cursor = store.frame_list.size();
    app.log_loading.signal_stats_list_generation = store.generation;
    app.log_loading.signal_stats_trimmed = store.trimmed_total;
    cover_loaded_frames(app);
    if (!finished.paths.empty()) app.log_loading.primary_log_path = finished.paths.front();
    push_console_line(app, ConsoleLevel::Normal,
                      fmt::format("Loaded {} frames (Error: {}) from {}", finished.total_frames,
                                  finished.total_error_frames, load_source_text(finished.paths)));
}

// With the cursor at 0 the next worker starts from the first frame. The generation goes up so that
// messages stamped with the old one can be told apart.
void reset_signal_stats(LogLoadingState& loading) {
    loading.signal_stats.clear();
    loading.signal_stats_cursor = 0;
    loading.signal_stats_receiver.reset();
    ++loading.signal_stats_generation;
}

// Databases are told apart by address, not by content: another object with equal content still
// makes the statistics stale. The pointers are not owned.
DbcFingerprint dbc_fingerprint(const DbcDatabaseMap& databases) {
    DbcFingerprint fingerprint;
    for (const auto& [bus, database] : databases) fingerprint.emplace_back(bus, database.get());
    return fingerprint;
}

namespace {

// Keeps the cursor on the frames it counted: frames trimmed off the front
// lower it; a replaced list is covered again from its start (the values it
// adds again change no bound).
void follow_frame_list(LogLoadingState& loading, const FrameStore& store) {
    // Positions in a replaced list have nothing to do with the old ones, so the trim count is
    // taken over without being applied to the cursor.
    if (store.generation != loading.signal_stats_list_generation) {
        loading.signal_stats_list_generation = store.generation;
        loading.signal_stats_trimmed = store.trimmed_total;
        loading.signal_stats_cursor = 0;
        return;
    }
    if (store.trimmed_total == loading.signal_stats_trimmed) return;
    const std::uint64_t removed = store.trimmed_total - loading.signal_stats_trimmed;
    // At cursor 1000 a trim of 300 gives 700; at cursor 200 it gives 0, as the min keeps the
    // unsigned value from wrapping.
    loading.signal_stats_cursor -= std::min(removed, loading.signal_stats_cursor);
    loading.signal_stats_trimmed = store.trimmed_total;
}

void apply_signal_stats_done(LogLoadingState& loading, const FrameStore& store, SignalStatsDone& done) {
    // A worker that began at frame 0 covered its whole snapshot, so its result stands alone; one
    // that began later adds only newer frames and is merged into what is there.
    if (done.first == 0) {
        loading.signal_stats = std::move(done.statistics);
    } else {
        merge_signal_stats(loading.signal_stats, done.statistics);
    }
    // `frame_count` is a position in the worker's snapshot, while the list may have lost frames at
    // the front since. With 5000 frames counted and 1200 trimmed meanwhile the cursor becomes
    // 3800; with more than 5000 trimmed it becomes 0.
    const std::uint64_t trimmed_since = store.trimmed_total - loading.signal_stats_job_trimmed;
    loading.signal_stats_cursor = done.frame_count - std::min(trimmed_since, done.frame_count);
}

}  // namespace

void run_signal_stats_step(AnalyzerApp& app, WindowPort& window) {
    LogLoadingState& loading = app.log_loading;
    const FrameStore& store = app.measurement->store();
    const bool live = app.measurement_running;
    // Checked before the worker's messages are read: a result computed with other DBCs loses its
    // receiver here instead of joining the statistics.
    if (loading.signal_stats_databases != dbc_fingerprint(app.buses.databases())) {
        reset_signal_stats(loading);
        loading.signal_stats_databases = dbc_fingerprint(app.buses.databases());
    }
    follow_frame_list(loading, store);
    if (loading.signal_stats_receiver) {
        bool done = false;
        while (auto message = loading.signal_stats_receiver->try_recv()) {
            if (const auto* progress = std::get_if<SignalStatsProgress>(&*message)) {
                // Outdated progress is passed over, and while measuring none is shown.
                if (progress->generation != loading.signal_stats_generation || live) continue;
                count_status(app.progress, kSignalStatsLabel, std::min(progress->processed, progress->total), progress->total);
            } else if (auto* finished = std::get_if<SignalStatsDone>(&*message)) {
                if (finished->generation == loading.signal_stats_generation) {
                    apply_signal_stats_done(loading, store, *finished);
                    if (!live) {
                        count_status(app.progress, kSignalStatsLabel, finished->frame_count, finished->frame_count);
                        finish_status(app.progress, kSignalStatsLabel, std::chrono::steady_clock::now(), JobOutcome::Succeeded);
                    }
                }
                // Set for an outdated result as well: the worker has finished its job either way,
                // and the next one may start.
                done = true;
                break;
            }
        }
        // One worker is listened to at a time; until its result comes, the step ends here and
        // looks again in 80 ms.
        if (!done) {
            window.request_repaint_after(std::chrono::milliseconds(80));
            return;
        }
        // The step goes on below, so frames that arrived during the job can get their worker in
        // the same GUI frame.
        loading.signal_stats_receiver.reset();
        window.request_repaint();
    }
    const FrameList& frames = store.frame_list;
    // No worker starts during a load or another file operation, nor when the cursor has reached
    // the end, where a finished load puts it.
    if (frames.empty() || app.buses.databases().empty() || loading.receiver || app.active_file_operation ||
        loading.signal_stats_cursor >= frames.size()) {
        return;
    }
    // Unbounded, so the worker is not held up when the window is slow to read.
    auto [sender, receiver] = unbounded_channel<SignalStatsMessage>();
    SignalStatsWorkerInput input{.sender = std::move(sender),
                                 .frames = frames,
                                 .databases = app.buses.databases(),
                                 .generation = loading.signal_stats_generation,
                                 .first = loading.signal_stats_cursor};
    auto thread = start_thread("the signal statistics worker",
                               [input = std::move(input)]() mutable { run_signal_stats_worker(std::move(input)); });
    if (!thread) {
        push_console_line(app, ConsoleLevel::Error, thread.error());
        return;
    }
    thread->detach();
    loading.signal_stats_receiver = std::move(receiver);
    // Belongs to the list just handed over, as nothing in this step trims in between;
    // apply_signal_stats_done measures later trims from it.
    loading.signal_stats_job_trimmed = store.trimmed_total;
    // While measuring, the status text and the progress count are left alone.
    if (live) {
        window.request_repaint_after(std::chrono::milliseconds(100));
        return;
    }
    app.set_status_text(kSignalStatsLabel);
    count_status(app.progress, kSignalStatsLabel, 0, frames.size());
    window.request_repaint_after(std::chrono::milliseconds(50));
}

}  // namespace narvo
