#pragma once

// The window's side of loading logs: starting a load, applying the loader's
// messages once per GUI frame (at most about 8 ms of them), and installing
// the finished load into the frame store.

#include <filesystem>
#include <optional>
#include <vector>

#include "base/channel.hpp"
#include "loading/messages.hpp"

namespace narvo {

class AnalyzerApp;
class WindowPort;

// What the window keeps of loads: the running load's channel and the logs loaded.
struct LogLoadingState {
    std::optional<Receiver<LogLoadMessage>> receiver;  // present while a load runs
    std::vector<std::filesystem::path> loaded_log_paths;  // no duplicates, first-added order
    std::optional<std::filesystem::path> primary_log_path;
    SignalStatsMap signal_stats;
    // Spans of the loaded session whose chunk files are gone (microseconds on its timeline).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> missing_ranges;  // of the loaded log, when DBCs were loaded
};

// Starts loading the paths (refused while measuring or while another file
// operation runs; every outcome goes to the console). An empty list clears
// the loaded log.
void start_log_load(AnalyzerApp& app, std::vector<std::filesystem::path> paths);
void start_log_load_from_path(AnalyzerApp& app, const std::filesystem::path& path);
// One GUI frame of the loader channel.
void apply_log_loader_messages(AnalyzerApp& app, WindowPort& window);
// Ends the window's part of a load: the loader stops at its next batch.
void finish_log_import(AnalyzerApp& app);
// Installs a finished load (or reports its failure) on the console.
void apply_log_load_result(AnalyzerApp& app, LoadFinished finished);

}  // namespace narvo
