#pragma once

// The window's side of loading logs: starting a load, applying the loader's
// messages once per GUI frame (at most about 8 ms of them), and installing
// the finished load into the frame store.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "base/channel.hpp"
#include "loading/messages.hpp"
#include "loading/signal_stats_worker.hpp"

namespace narvo {

class AnalyzerApp;
class WindowPort;

// Which database each bus has: statistics computed with other DBCs are stale.
using DbcFingerprint = std::vector<std::pair<BusNumber, const DbcDatabase*>>;
DbcFingerprint dbc_fingerprint(const DbcDatabaseMap& databases);

// What the window keeps of loads: the running load's channel and the logs loaded.
struct LogLoadingState {
    std::optional<Receiver<LogLoadMessage>> receiver;  // present while a load runs
    // A log to load once the running load has ended (the temporary log restored at start-up).
    std::optional<std::filesystem::path> waiting_load;
    std::vector<std::filesystem::path> loaded_log_paths;  // no duplicates, first-added order
    // The entries ticked in the import dialog (may name paths no longer listed).
    std::set<std::filesystem::path> selected_log_paths;
    std::optional<std::filesystem::path> primary_log_path;
    // The cache session the last single-file load wrote its frames into; it
    // goes when another log loads and when the window closes.
    std::optional<std::filesystem::path> loaded_cache_folder;
    SignalStatsMap signal_stats;
    // Spans of the loaded session whose chunk files are gone (microseconds on its timeline).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> missing_ranges;  // of the loaded log, when DBCs were loaded
    // How far the statistics reach into the frame list, the DBCs they were
    // computed with, their generation and the worker that extends them.
    std::uint64_t signal_stats_cursor = 0;
    // The frame list the cursor counts in: its generation and the frames trimmed off its front.
    std::uint64_t signal_stats_list_generation = 0;
    std::uint64_t signal_stats_trimmed = 0;
    // The frames trimmed off the front when the running worker took its snapshot.
    std::uint64_t signal_stats_job_trimmed = 0;
    DbcFingerprint signal_stats_databases;
    DbcFingerprint load_databases;  // the DBCs the running load was handed
    std::vector<SignalKey> load_plotted;  // the signals whose points the running load streams
    std::uint64_t signal_stats_generation = 0;
    std::optional<Receiver<SignalStatsMessage>> signal_stats_receiver;
};

// Drops the loaded log: its frames, the session held on disk behind them,
// their statistics and the list of loaded and ticked log files. The cache
// session the log was loaded into is removed, unless it is the live
// recording's or one of `next_load`, the paths the load that follows reads.
void clear_loaded_log(AnalyzerApp& app, std::span<const std::filesystem::path> next_load = {});
// At measurement start: the loaded log is cleared (the live session becomes
// the one on disk) and, when there was one, the console says which it was.
void close_loaded_log_for_measurement(AnalyzerApp& app);
// Starts loading the paths (refused while measuring or while another file
// operation runs; every outcome goes to the console). An empty list clears
// the loaded log.
void start_log_load(AnalyzerApp& app, std::vector<std::filesystem::path> paths);
void start_log_load_from_path(AnalyzerApp& app, const std::filesystem::path& path);
// The same, or, while a log import runs, once it has ended: the two loads
// take their turns and the later one is shown.
void start_log_load_in_turn(AnalyzerApp& app, const std::filesystem::path& path);
// One GUI frame of the loader channel: messages are taken until 8 ms have
// passed since the step began (by `now`, read once at the start and after
// each message).
void apply_log_loader_messages(AnalyzerApp& app, WindowPort& window);
void apply_log_loader_messages(AnalyzerApp& app, WindowPort& window,
                               const std::function<std::chrono::steady_clock::time_point()>& now);
// Ends the window's part of a load: the loader stops at its next batch; a
// load that waited for it is dropped.
void finish_log_import(AnalyzerApp& app);
// Installs a finished load (or reports its failure) on the console.
void apply_log_load_result(AnalyzerApp& app, LoadFinished finished);
// Throws the statistics away (the frames they cover are gone); a running
// worker's result no longer counts.
void reset_signal_stats(LogLoadingState& loading);
// One GUI frame of the signal statistics worker: its messages applied, and
// a new worker started when frames are not covered. While measuring, each
// worker covers the frames that arrived since the last one, and its result
// joins the statistics.
void run_signal_stats_step(AnalyzerApp& app, WindowPort& window);

}  // namespace narvo
