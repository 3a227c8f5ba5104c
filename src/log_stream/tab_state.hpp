#pragma once

// A Log Stream tab's whole state on the window thread: its stored settings,
// its summary and the run it prepares and replays, and the loader channels
// of every tab. The tab is named by its instance number, which is also its
// stream's identity in the TX worker.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "can/frame.hpp"
#include "log_stream/buffer_loader.hpp"
#include "log_stream/eligibility.hpp"
#include "log_stream/settings.hpp"
#include "log_stream/summary.hpp"
#include "transmit/worker.hpp"

namespace narvo {

enum class SourceState { None, SummaryLoading, Ready, Failed, PreparingBuffer };

// The most frames of one tab between the loader and the link: waiting in the
// pending buffer, and handed to the TX worker without a report back.
inline constexpr std::uint64_t kLogStreamFramesInFlight = 100'000;

// A pass or stop list as a picker edits it.
enum class FilterListKind { Pass, Stop };

// One picker popup: the list it edits and the bus or Source Log it belongs to.
struct PickerKey {
    FilterListKind kind = FilterListKind::Pass;
    std::optional<StoredBusNumber> bus;  // a bus filter row's picker
    std::optional<std::string> source;   // a source filter row's picker (the Source Log's path)
    friend bool operator==(const PickerKey&, const PickerKey&) = default;
};

struct LogStreamTabState {
    PlaybackState settings;

    std::optional<std::pair<std::uint64_t, std::uint64_t>> summary_progress;
    std::optional<SourceLogsSummary> summary;
    // Counts the summaries the tab was given: names the one `eligibility` was computed for.
    std::uint64_t summary_generation = 0;
    SummaryEligibility eligibility;
    SourceState source_state = SourceState::None;
    std::string sources_line = "Select Source Logs.";
    std::string status_text = "Ready";
    std::string pass_search_text;
    std::string stop_search_text;
    // The open popups, bound to what they were opened for.
    std::optional<PickerKey> open_picker;
    std::optional<std::string> removal_popup_path;

    // The current preparation and run; every loader batch and worker report carries it.
    std::uint64_t run_id = 0;
    std::deque<CanFrame> pending_frames;
    // Frames of the current run handed to the TX worker and not yet reported.
    std::uint64_t frames_at_worker = 0;
    std::uint64_t sent_count = 0;
    std::uint64_t skipped_count = 0;
    // Frames of the replay left out because their bus has no hardware input
    // (counted in skipped_count as well), reported when the replay ends.
    std::map<BusNumber, std::uint64_t> skipped_without_input;
    bool armed = false;
    bool active = false;
    bool buffer_complete = false;
    bool buffer_preparing = false;
    bool schedule_started = false;
    bool finish_sent = false;

    // A record read from a project: its texts start empty.
    static LogStreamTabState from_settings(PlaybackState settings);
};

using LogStreamTabStates = std::map<std::uint64_t, LogStreamTabState>;

// Every tab's state and the receiving ends of its running loaders.
struct LogStreamTabs {
    LogStreamTabStates tabs;
    std::map<std::uint64_t, Receiver<SourceSummaryMessage>> summary_receivers;
    std::map<std::uint64_t, Receiver<LogStreamBufferMessage>> buffer_receivers;
    // The TX worker's reports of the runs' sends and ends, taken by the Log Stream step.
    std::vector<TxWorkerEvent> worker_reports;

    // The stored settings of every tab, for the project.
    [[nodiscard]] PlaybackStates settings() const;
    // Replaces every tab by the records a project holds; running loaders are dropped.
    void replace_settings(const PlaybackStates& states);
    // Tabs armed or active (the top panel's count).
    [[nodiscard]] std::uint64_t armed_count() const;
};

}  // namespace narvo
