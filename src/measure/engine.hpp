#pragma once

// The measurement engine: everything a running measurement needs, without a
// window. It opens the hardware session, stages the temporary log, drains the
// capture output once per GUI frame into the reorder buffer, ingests the
// released frames (bus load, per-message counts, log writer, error-frame
// neighbours, frame store, the plotted series of the series store) and at the stop drains what is
// still in flight, finishes the log and writes diagnostics.json.
//
// The window record holds one and calls, on the window thread:
// start_measurement, then poll once per GUI frame, then stop_measurement;
// after each call it shows take_messages() on the console. Tests and
// benchmarks drive it the same way. The subsystems above the measurement
// join the live road through the taps the window installs (live_tap.hpp).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "can/bus_load.hpp"
#include "measure/frame_store.hpp"
#include "measure/hardware_session.hpp"
#include "measure/live_tap.hpp"
#include "measure/reorder_buffer.hpp"
#include "series/store.hpp"
#include "session/manifest.hpp"
#include "session/storage_settings.hpp"
#include "session/writer.hpp"

namespace narvo {

struct SessionDiagnostics;

inline constexpr std::chrono::milliseconds kTimestampSettlePause{50};
inline constexpr std::chrono::milliseconds kFinalDrainLimit{30};
inline constexpr std::chrono::milliseconds kFinalDrainSilence{10};
// How often a measurement looks for inputs that stopped or dropped frames.
inline constexpr std::chrono::milliseconds kInputCheckInterval{250};
// The shortest time between two console lines on one input's dropped frames.
inline constexpr std::chrono::seconds kDropReportInterval{5};

// The finished temporary log, indexed as the window's current log.
struct FinishedSession {
    std::filesystem::path path;
    LogSessionManifest manifest;
    // Frames of the session that are on disk only (not in the frame list).
    std::uint64_t disk_only_frames = 0;
};

// What one GUI frame's poll did.
struct LiveIntakeStep {
    std::size_t released = 0;
    // Frames that left the front of frame_list: views lower their positions by this.
    std::size_t trimmed_front = 0;
};

class MeasurementEngine {
public:
    MeasurementEngine();
    // It owns running threads and the log writer: it stays where it was made.
    MeasurementEngine(MeasurementEngine&&) = delete;
    MeasurementEngine& operator=(MeasurementEngine&&) = delete;
    MeasurementEngine(const MeasurementEngine&) = delete;
    MeasurementEngine& operator=(const MeasurementEngine&) = delete;
    // Stops a running measurement (as stop_measurement, without the taps, whose
    // subsystems may be gone) and releases the hardware.
    ~MeasurementEngine();

    // Device discovery for binding inputs to attached devices (the real one by default).
    void set_device_discovery(DeviceDiscovery discover) { discover_ = std::move(discover); }
    [[nodiscard]] const DeviceDiscovery& device_discovery() const noexcept { return discover_; }
    // The taps on the live road, in the order they are offered each frame and
    // told of each turn; they replace the taps installed before.
    void set_live_taps(std::vector<std::unique_ptr<LiveTap>> taps) {
        taps_.assign(std::make_move_iterator(taps.begin()), std::make_move_iterator(taps.end()));
    }

    // Starts a measurement over the enabled inputs; every outcome is a message.
    // Returns whether the measurement runs.
    bool start_measurement(std::span<const HardwareChannelConfig> inputs, const LogStorageSettings& settings);
    // One GUI frame of live intake: drain, rebase, taps, reorder, release,
    // ingest; while no measurement runs, the taps' idle turn.
    LiveIntakeStep poll();
    // The poll ahead of a stop: the taps hear first that its frames are the stop's.
    LiveIntakeStep poll_before_stop();
    // After a poll or a stop returned: each tap's `after_intake`. A tap may
    // start a measurement there, which installs new taps: the walk finishes
    // on the list it began with.
    void finish_intake();
    // Ends the measurement: final drain, forced release, diagnostics, finish.
    void stop_measurement();

    // Empties the frame store, the reorder buffer and the bus-load trackers
    // (one per bus of the enabled inputs) and takes the storage settings.
    void reset_live_intake(std::span<const HardwareChannelConfig> inputs, const LogStorageSettings& settings);
    // Takes frames that the program itself sent (timestamps on the measurement
    // timeline) into the reorder buffer, from where they are released in time
    // order like received frames; the taps see them first. Nothing while no
    // measurement runs.
    void enqueue_live_frames(std::span<const CanFrame> frames);
    // The instant the measurement timeline counts from, while measuring.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> measurement_start() const noexcept {
        return measuring_ ? measurement_start_ : std::nullopt;
    }
    // Ingests a released batch (ascending time) into the window's state; the
    // batch itself goes on to the log writer (moved, never copied).
    LiveIntakeStep ingest_live_frames(std::vector<CanFrame> batch);

    // XCP frames seen while no temporary log is written: without a held
    // session they are plain live frames; after a measurement they are kept
    // in a bounded list, appended to the session's "post-logging-xcp.nrvbin"
    // and shown after the session's frames.
    void preserve_post_logging_xcp(std::span<const CanFrame> frames);
    [[nodiscard]] const std::vector<CanFrame>& post_logging_xcp_frames() const noexcept { return post_logging_xcp_frames_; }

    // The console lines raised since the last call, oldest first.
    std::vector<MeasurementMessage> take_messages();

    [[nodiscard]] bool is_measuring() const noexcept { return measuring_; }
    [[nodiscard]] FrameStore& store() noexcept { return store_; }
    [[nodiscard]] const FrameStore& store() const noexcept { return store_; }
    [[nodiscard]] const BusLoadAccumulatorMap& bus_loads() const noexcept { return bus_loads_; }
    [[nodiscard]] const FrameReorderBuffer& reorder_buffer() const noexcept { return reorder_; }
    [[nodiscard]] HardwareSession& hardware() noexcept { return hardware_; }
    [[nodiscard]] const std::optional<std::filesystem::path>& temporary_log_path() const noexcept { return temporary_log_path_; }
    [[nodiscard]] const std::optional<FinishedSession>& finished_session() const noexcept { return finished_session_; }
    // A loaded log replaced the frames on show: the last recording is no
    // longer their source (for disk windows, graph ranges and exports), and
    // its post-logging XCP frames no longer follow them.
    void forget_finished_session() noexcept {
        finished_session_.reset();
        post_logging_xcp_frames_.clear();
    }
    // A loaded session whose older frames stay on disk takes the recording's
    // place as the session held: the frame list holds its last frames, and
    // its post-logging XCP frames (in time order) are appended after them.
    void hold_loaded_session(FinishedSession session, std::vector<CanFrame> post_logging_xcp);
    // Batches that could not be handed to the temporary log writer.
    [[nodiscard]] std::uint64_t failed_log_batches() const noexcept { return failed_log_batches_; }
    // The line that says a write error stopped the recording of the running
    // (or last) measurement, from the moment the engine learnt of it.
    [[nodiscard]] const std::optional<std::string>& recording_failure() const noexcept { return recording_failure_; }
    [[nodiscard]] std::uint64_t previous_timeline_end_us() const noexcept { return previous_timeline_end_us_; }

    // The window's DBC of each bus (the one map the loader is handed too); it
    // must stay where it is while the engine measures.
    void use_databases(const DbcDatabaseMap& databases) noexcept { databases_ = &databases; }
    // The window's series store, whose plotted signals grow with every
    // released batch; it must stay where it is while the engine lives.
    void use_series_store(SeriesStore& series) noexcept { series_ = &series; }

    // The log on show as a simulator input replays it: the frames on show, or
    // the session on disk whose newest frames they are, with the count of
    // the frames replayed on each bus.
    [[nodiscard]] ShownLog shown_log() const;

    // The temporary log writer (tests use it to simulate a writer that dies).
    [[nodiscard]] std::optional<LogSessionWriter>& temporary_log_writer() noexcept { return writer_; }

private:
    [[nodiscard]] std::optional<std::uint64_t> capture_now_us() const;
    void report(ConsoleLevel level, std::string text);
    void hand_to_writer(std::vector<CanFrame> batch);
    void writer_failed(const std::string& error);
    // Learns from the writer whether a write error stopped the recording, and says so once.
    void notice_recording_failure(const LogSessionWriter& writer);
    // Names the inputs' new dropped frames on the console (at most once per
    // kDropReportInterval each while measuring, always at the stop) and hands
    // their counts to the recording's manifest.
    void account_for_dropped_frames(std::chrono::steady_clock::time_point now, bool at_stop);
    // Releases the due frames of the reorder buffer and ingests them.
    LiveIntakeStep release_and_ingest(bool force);
    void report_stopped_inputs();
    // Offers each frame to the taps in order; the frames a tap takes leave
    // `frames`. Then every tap hears that the drain is over.
    void offer_to_taps(std::vector<CanFrame>& frames);
    // The taps' stop turn: whether one of them keeps the inputs open.
    [[nodiscard]] bool stop_taps();
    // The steps of a stop, in order. The frames still in the capture output,
    // read until the output falls silent or the drain's time is up.
    [[nodiscard]] std::vector<CanFrame> drain_at_stop();
    // The held frames handed on: to the taps (all of them), then those up to
    // the stop instant to the reorder buffer and the ingest, and the dropped
    // frames counted.
    void hand_on_held_frames(std::vector<CanFrame> held, std::optional<std::uint64_t> stop_capture_us);
    // The stop's diagnostics: each input's transport, the frame ordering, the bus loads.
    [[nodiscard]] SessionDiagnostics stop_diagnostics(std::uint64_t elapsed_measurement_us);
    // Writes the diagnostics file of a recording's folder (the one writer of it).
    void save_stop_diagnostics(const std::filesystem::path& folder, SessionDiagnostics& diagnostics);
    // The recording's end: the writer finished, the diagnostics saved beside
    // it and the finished session kept for the views.
    void finish_recording(SessionDiagnostics& diagnostics);
    // Where the next measurement's timeline starts.
    void end_timeline(std::uint64_t elapsed_measurement_us, std::chrono::steady_clock::time_point stopped_at);

    static inline const DbcDatabaseMap kNoDatabases{};
    const DbcDatabaseMap* databases_ = &kNoDatabases;
    SeriesStore* series_ = nullptr;
    DeviceDiscovery discover_;
    std::vector<std::shared_ptr<LiveTap>> taps_;
    HardwareSession hardware_;
    bool measuring_ = false;
    std::optional<std::chrono::steady_clock::time_point> measurement_start_;
    std::optional<std::uint64_t> timeline_origin_us_;
    std::uint64_t previous_timeline_end_us_ = 0;
    std::optional<std::chrono::steady_clock::time_point> previous_stop_;
    LogStorageSettings settings_;
    FrameReorderBuffer reorder_;
    BusLoadAccumulatorMap bus_loads_;
    FrameStore store_;
    std::optional<LogSessionWriter> writer_;
    std::optional<std::filesystem::path> temporary_log_path_;
    std::optional<FinishedSession> finished_session_;
    bool writer_failed_ = false;
    std::uint64_t failed_log_batches_ = 0;
    std::optional<std::string> recording_failure_;
    // The inputs' dropped frames as last sent to the writer.
    std::vector<DroppedInputFrames> sent_drops_;
    std::chrono::steady_clock::time_point next_input_check_{};
    std::vector<CanFrame> post_logging_xcp_frames_;
    std::uint64_t shown_session_frames_ = 0;  // session frames in frame_list after the stop
    std::vector<CanFrame> drained_;
    std::vector<CanFrame> sent_;  // frames the program sent, on their way into the reorder buffer
    std::vector<MeasurementMessage> messages_;
};

// Drops the frames before the origin and moves the rest onto the measurement
// timeline (origin subtracted); with an upper bound, frames beyond it go too.
void retain_and_rebase_frames(std::vector<CanFrame>& frames, std::uint64_t origin_us,
                              std::optional<std::uint64_t> upper_bound_us);

}  // namespace narvo
