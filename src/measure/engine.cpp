/*
 * Runs one measurement from opened inputs to finished log, with the public methods called in turn
 * from one thread. Captured frames are shifted so the measurement start is 0, offered to the taps,
 * sorted in the reorder buffer and released as batches that update counts, bus loads, error
 * neighbours, the frame list and the plotted series before the writer takes them. Frames the
 * program sends join at the reorder buffer. The two time values, measurement start and timeline
 * origin, are set together at the start and must last until the stop has handed on its final
 * frames. Outcomes are queued as messages, not thrown.
 */
#include "measure/engine.hpp"

#include <algorithm>
#include <limits>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/digit_groups.hpp"
#include "base/saturating.hpp"
#include "can/bus_load.hpp"
#include "hardware/discovery/devices.hpp"
#include "measure/diagnostics.hpp"
#include "measure/error_neighbours.hpp"
#include "measure/temporary_log.hpp"
#include "platform/local_time.hpp"
#include "session/paths.hpp"
#include "session/post_logging_xcp.hpp"

namespace narvo {

namespace {

using Clock = std::chrono::steady_clock;

// Whole microseconds, rounded down. A reversed pair gives 0, because a negative count cast to
// unsigned would become a huge time.
std::uint64_t micros_between(Clock::time_point from, Clock::time_point to) {
    if (to <= from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

// Disabled inputs are skipped here as well, since reset_live_intake is public and may be given an
// unfiltered list.
std::vector<BusLoadInputConfig> bus_load_inputs(std::span<const HardwareChannelConfig> inputs) {
    std::vector<BusLoadInputConfig> out;
    for (const auto& input : inputs) {
        if (!input.enabled) continue;
        out.push_back(BusLoadInputConfig{true, input.logical_bus, input.baudrate,
                                         input.data_baudrate, input.protocol == CanProtocol::CanFd});
    }
    return out;
}

// Frames the input dropped since the measurement started.
std::uint64_t measurement_drops(const OpenInput& input) {
    // The counter belongs to the open input and may already hold drops from before this
    // measurement: 120 at the start and 150 now gives 30. Relaxed order is enough, as only the
    // number itself is read.
    return input.statistics->dropped_frames.load(std::memory_order_relaxed) - input.drops_at_start;
}

}  // namespace

// The bound is on the same clock as the origin, so both tests run before the subtraction. With
// origin 1,000 and bound 5,000, frames at 900 and 5,001 go, and one at 1,000 stays and becomes 0.
// Removing the early frames first also keeps the unsigned subtraction from wrapping.
void retain_and_rebase_frames(std::vector<CanFrame>& frames, std::uint64_t origin_us,
                              std::optional<std::uint64_t> upper_bound_us) {
    std::erase_if(frames, [&](const CanFrame& frame) {
        return frame.timestamp_us < origin_us || (upper_bound_us && frame.timestamp_us > *upper_bound_us);
    });
    for (CanFrame& frame : frames) frame.timestamp_us -= origin_us;
}

MeasurementEngine::MeasurementEngine() : discover_(discover_devices) {}

// The taps go first so that stop_measurement finds an empty list and calls none of them. The
// release afterwards covers inputs that are open while no measurement runs.
MeasurementEngine::~MeasurementEngine() {
    taps_.clear();
    if (measuring_) stop_measurement();
    hardware_.release();
}

void MeasurementEngine::report(ConsoleLevel level, std::string text) { messages_.push_back({level, std::move(text)}); }

std::vector<MeasurementMessage> MeasurementEngine::take_messages() { return std::exchange(messages_, {}); }

// The present on the measurement timeline, in the same unit and with the same zero as rebased
// frames, so the reorder buffer can compare the two. It still has a value during the final drain,
// after measuring_ is false, because stop_measurement clears the start only later.
std::optional<std::uint64_t> MeasurementEngine::capture_now_us() const {
    if (!measurement_start_) return std::nullopt;
    return micros_between(*measurement_start_, Clock::now());
}

// A call while measuring changes nothing and returns true. Failures up to opening the inputs leave
// the store and the finished session as they were; once the inputs are open, the old state is
// cleared, so a failure to stage the log loses the frames on show.
bool MeasurementEngine::start_measurement(std::span<const HardwareChannelConfig> inputs, const LogStorageSettings& settings) {
    if (measuring_) return true;
    // The caller refuses while a file operation runs.
    if (auto problems = validate_hardware_inputs(std::vector<HardwareChannelConfig>(inputs.begin(), inputs.end()));
        !problems.empty()) {
        std::string joined;
        for (const auto& p : problems) joined += (joined.empty() ? "" : " ") + p;
        report(ConsoleLevel::Error, fmt::format("Cannot start measurement: {}", joined));
        return false;
    }
    // A simulator input replays the received frames of the log on show.
    ShownLog shown;
    // Taken before reset_live_intake empties the frame list and finished_session_ is reset, since
    // the replay draws on both. Inputs that are already open get an empty log here.
    if (!hardware_.is_open()) shown = shown_log();
    if (auto opened = hardware_.start_hardware_inputs(inputs, std::nullopt, discover_, shown, messages_); !opened) {
        report(ConsoleLevel::Error, fmt::format("Cannot start measurement: {}", opened.error()));
        return false;
    }
    const auto enabled = enabled_input_configs(inputs);
    timeline_origin_us_.reset();
    previous_stop_.reset();
    previous_timeline_end_us_ = 0;
    reset_live_intake(enabled, settings);
    finished_session_.reset();
    hardware_.suppressed_events()->store(0);
    hardware_.clear_known_buses();
    temporary_log_path_.reset();
    report(ConsoleLevel::Normal, fmt::format("Starting logging with {} hardware input(s).", enabled.size()));

    // Live frames reach the writer already on the measurement timeline: its origin is 0.
    auto staged = stage_temporary_log(settings, 0, messages_);
    if (!staged) {
        // The inputs are open by now, so this path must undo that itself: they are released unless
        // a tap asks to keep them.
        const std::string text = fmt::format("Failed to start temporary log storage: {}", staged.error());
        // For the taps a start that fails here ends as a measurement does.
        const bool keep_inputs = stop_taps();
        measuring_ = false;
        measurement_start_.reset();
        if (!keep_inputs) hardware_.release();
        reorder_ = FrameReorderBuffer();
        report(ConsoleLevel::Error, text);
        return false;
    }
    temporary_log_path_ = staged->session_path;
    writer_.emplace(std::move(staged->writer));
    // The size is divided by 1,048,576, so 5,242,880 bytes print as 5.0 MB.
    if (staged->removed_previous_bytes) {
        report(ConsoleLevel::Normal, fmt::format("Removed previous unexported temporary log ({:.1f} MB): {}",
                                                 static_cast<double>(*staged->removed_previous_bytes) / 1'048'576.0,
                                                 staged->session_path.string()));
    }

    if (const auto& gate = hardware_.timestamp_gate()) {
        // The learning flag is off during the pause and set again after it, and the rest of the
        // value moves on by 2. This happens before the origin is taken, so the pause is not part
        // of the measurement.
        gate->store((gate->load() & ~kTimestampGateLearning) + 2);
        std::this_thread::sleep_for(kTimestampSettlePause);
        gate->fetch_or(kTimestampGateLearning);
    }
    for (OpenInput& input : hardware_.inputs()) {
        // The back end is shared with other code through this mutex; report_stopped_inputs and
        // stop_diagnostics take the same lock.
        std::lock_guard lock(input.backend->mutex);
        input.backend->backend->reset_transport_diagnostics();
    }
    // The frames of the settling pause go to the taps only; they are not logged.
    drained_.clear();
    if (Receiver<CanFrame>* output = hardware_.capture_output()) output->try_recv_all(drained_);
    for (const auto& tap : taps_) tap->after_settle(drained_);
    drained_.clear();
    // One instant serves as both zeros: the start on the steady clock and the origin on the
    // capture clock. If the capture clock began 2.5 s earlier the origin is 2,500,000, and a frame
    // stamped 2,600,000 lands at 100,000. Two separate readings would shift received frames
    // against capture_now_us.
    const auto now = Clock::now();
    timeline_origin_us_ = hardware_.clock_origin() ? micros_between(*hardware_.clock_origin(), now) : 0;
    hardware_.capture_routes()->set_timeline_origin(timeline_origin_us_);
    measurement_start_ = now;
    measuring_ = true;
    // A simulator's replay begins now, so its first frames are recorded too.
    hardware_.recording_started();
    // Due at once, so the first poll already checks the inputs.
    next_input_check_ = now;
    for (OpenInput& input : hardware_.inputs()) {
        // The baseline that measurement_drops subtracts. With next_drop_report set to now, the
        // first drop is reported without waiting for kDropReportInterval.
        input.drops_at_start = input.statistics->dropped_frames.load(std::memory_order_relaxed);
        input.drops_reported = input.drops_logged = 0;
        input.next_drop_report = now;
    }
    // Called after measuring_ is true, so frames a tap sends from on_start are accepted by
    // enqueue_live_frames instead of being ignored.
    for (const auto& tap : taps_) tap->on_start(now);
    report(ConsoleLevel::Normal, "All hardware inputs started successfully.");
    return true;
}

// Runs before a new writer is staged, so the failure flags and sent_drops_ describe only the
// coming recording. The settings are kept because trimming the frame list and
// preserve_post_logging_xcp use them later.
void MeasurementEngine::reset_live_intake(std::span<const HardwareChannelConfig> inputs, const LogStorageSettings& settings) {
    store_.clear();
    reorder_ = FrameReorderBuffer();
    const auto load_inputs = bus_load_inputs(inputs);
    reset_bus_load_accumulators(bus_loads_, load_inputs);
    settings_ = settings;
    writer_failed_ = false;
    failed_log_batches_ = 0;
    recording_failure_.reset();
    sent_drops_.clear();
}

// Taps see frames before the reorder buffer does, in arrival order and already rebased, so a frame
// they take never reaches the log or the counts.
LiveIntakeStep MeasurementEngine::poll() {
    if (!measuring_) {
        for (const auto& tap : taps_) tap->while_idle();
        return {};
    }
    if (Receiver<CanFrame>* output = hardware_.capture_output()) {
        drained_.clear();
        output->try_recv_all(drained_);
        if (!drained_.empty()) {
            retain_and_rebase_frames(drained_, timeline_origin_us_.value_or(0), std::nullopt);
            offer_to_taps(drained_);
            reorder_.push(drained_, capture_now_us());
        }
    }
    // Runs even when nothing arrived, because frames held back earlier can come due as time
    // passes.
    LiveIntakeStep step = release_and_ingest(false);
    // Asked on every poll, as a write error can show up while no batch is being sent.
    if (writer_) notice_recording_failure(*writer_);
    if (const auto now = Clock::now(); now >= next_input_check_) {
        next_input_check_ = now + kInputCheckInterval;
        report_stopped_inputs();
        account_for_dropped_frames(now, false);
    }
    return step;
}

LiveIntakeStep MeasurementEngine::poll_before_stop() {
    for (const auto& tap : taps_) tap->before_stop_drain();
    return poll();
}

// The copied shared pointers keep each tap alive for the walk even if set_live_taps replaces the
// list meanwhile.
void MeasurementEngine::finish_intake() {
    const std::vector<std::shared_ptr<LiveTap>> taps = taps_;
    for (const auto& tap : taps) tap->after_intake();
}

// These frames are shown to the taps through on_sent only, not on_frame, so a tap cannot take them
// out. They are copied into sent_ rather than drained_, so a call made while poll is walking
// drained_ leaves that walk intact.
void MeasurementEngine::enqueue_live_frames(std::span<const CanFrame> frames) {
    if (!measuring_ || frames.empty()) return;
    for (const auto& tap : taps_) tap->on_sent(frames);
    sent_.assign(frames.begin(), frames.end());
    reorder_.push(sent_, capture_now_us());
}

// Compacts the vector in place and keeps the order. The first verdict other than Pass ends the
// walk for that frame, so later taps do not see it, but only Take removes it. With frames A, B, C
// and B taken, C moves to index 1 and the size becomes 2.
void MeasurementEngine::offer_to_taps(std::vector<CanFrame>& frames) {
    if (taps_.empty()) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        TapVerdict verdict = TapVerdict::Pass;
        for (const auto& tap : taps_) {
            verdict = tap->on_frame(frames[i]);
            if (verdict != TapVerdict::Pass) break;
        }
        if (verdict == TapVerdict::Take) continue;
        if (kept != i) frames[kept] = std::move(frames[i]);
        ++kept;
    }
    frames.resize(kept);
    for (const auto& tap : taps_) tap->after_frames();
}

bool MeasurementEngine::stop_taps() {
    bool keep_inputs = false;
    // The loop does not end at the first KeepOpen, because every tap has to get its stop turn.
    for (const auto& tap : taps_) {
        if (tap->on_stop() == InputsAfterStop::KeepOpen) keep_inputs = true;
    }
    return keep_inputs;
}

// With force set, as at the stop, the buffer is asked to give up frames without waiting for them
// to come due.
LiveIntakeStep MeasurementEngine::release_and_ingest(bool force) {
    if (reorder_.pending() == 0) return {};
    // The batch is handed on to the log writer whole; it is filled into one
    // the writer has emptied, so no fresh memory is touched.
    std::vector<CanFrame> released = writer_ ? writer_->take_spent_batch() : std::vector<CanFrame>{};
    released.reserve(reorder_.pending());
    reorder_.release(force, capture_now_us(), released);
    const std::size_t count = released.size();
    LiveIntakeStep step = ingest_live_frames(std::move(released));
    step.released = count;
    return step;
}

// Two kinds of failure are kept apart. A write error is reported by the writer itself, which
// counts what it refuses; a send that fails without one means the writer is gone, and from then on
// batches are counted here and dropped.
void MeasurementEngine::hand_to_writer(std::vector<CanFrame> batch) {
    if (!writer_ || batch.empty()) return;
    if (writer_failed_) {
        saturating_increment(failed_log_batches_);
        return;
    }
    // A recording a write error stopped refuses the batch and counts it.
    if (auto sent = writer_->send_frames(std::move(batch)); !sent) {
        notice_recording_failure(*writer_);
        if (!recording_failure_) writer_failed(sent.error());
    }
}

// The stored line doubles as the "already said" flag. The writer is a parameter because
// finish_recording calls this after moving it out of writer_.
void MeasurementEngine::notice_recording_failure(const LogSessionWriter& writer) {
    if (recording_failure_) return;
    const auto failure = writer.failure();
    if (!failure) return;
    recording_failure_ = recording_stopped_line(failure->cause, writer.session_path(), failure->recorded_frames);
    report(ConsoleLevel::Error, *recording_failure_);
}


void MeasurementEngine::writer_failed(const std::string& error) {
    // The writer thread is gone for good: said once, then counted.
    writer_failed_ = true;
    // Starts at 1 for the batch whose sending failed; hand_to_writer adds the later ones.
    failed_log_batches_ = 1;
    report(ConsoleLevel::Error, fmt::format("Temporary log write failed: {}", error));
}

// Totals are reported, not increases. If 100 drops are reported and 40 more follow a second later,
// the next line waits until 5 s after the first and says 140. At the stop the wait is ignored, but
// an unchanged total stays silent. drops_logged is set on every pass and is what stop_diagnostics
// writes to the file.
void MeasurementEngine::account_for_dropped_frames(Clock::time_point now, bool at_stop) {
    // Once the recording stopped, every input is listed, so the writer can
    // add the frames it did not keep to their input.
    std::vector<DroppedInputFrames> recorded;
    for (OpenInput& input : hardware_.inputs()) {
        const std::uint64_t dropped = measurement_drops(input);
        if (dropped != 0 || recording_failure_) recorded.push_back(DroppedInputFrames{input.bus, input.label, dropped});
        input.drops_logged = dropped;
        if (dropped == input.drops_reported || (!at_stop && now < input.next_drop_report)) continue;
        input.drops_reported = dropped;
        input.next_drop_report = now + kDropReportInterval;
        report(ConsoleLevel::Warning, fmt::format("Input {} dropped {} frames: the analyser fell behind", input.label,
                                                  format_thousands(dropped)));
    }
    // The writer is sent a list only when it differs from the last one, so steady totals cost
    // nothing.
    if (recorded == sent_drops_ || !writer_ || writer_failed_) return;
    sent_drops_ = recorded;
    if (auto sent = writer_->send_dropped_frames(std::move(recorded)); !sent) writer_failed(sent.error());
}

// The order matters: error neighbours and the set of up-to-date series are worked out against the
// frame list before the batch joins it, and the batch is moved away only at the end.
LiveIntakeStep MeasurementEngine::ingest_live_frames(std::vector<CanFrame> batch) {
    LiveIntakeStep step;
    if (batch.empty()) return step;
    if (!bus_loads_.empty()) {
        for (const CanFrame& frame : batch) add_frame_to_bus_load(bus_loads_, frame);
    }
    // A message often comes several times in a row (one busy input): its count
    // is looked up once per run (the map's entries never move).
    std::optional<BusMessageKey> last_key;
    std::uint64_t* last_count = nullptr;
    // Error frames get no per-message count but do count in total_frames. A run A A A B A needs
    // three map lookups instead of five.
    for (const CanFrame& frame : batch) {
        if (frame.is_error) continue;
        const BusMessageKey key{frame.bus, frame.id};
        if (key != last_key) {
            last_count = &store_.message_frame_counts[key];
            last_key = key;
        }
        saturating_increment(*last_count);
    }
    // The writer takes the batch last (below), once the window's copies are made.
    const std::uint64_t n = batch.size();
    store_.total_frames = saturating_add(store_.total_frames, n);
    update_live_error_frames(store_.error_frame_list, store_.frame_list, batch);
    if (store_.session_frame_count) store_.session_frame_count = store_.total_frames;

    // Only series that already cover the whole list may be extended by the batch; asking after the
    // append would compare them with a list they cannot have caught up with.
    const SignalKeySet wanted = series_ != nullptr ? series_->up_to_date(store_.frame_list.size()) : SignalKeySet{};
    append_counted(store_, store_.frame_list, batch);
    step.trimmed_front = trim_live_frame_list(store_.frame_list, settings_);
    store_.trimmed_total += step.trimmed_front;
    // The series learn of the trim before they are extended, so their positions match the
    // shortened list whose size is passed along.
    if (series_ != nullptr) {
        series_->frames_trimmed(step.trimmed_front);
        series_->extend_live(batch, *databases_, wanted, true, store_.frame_list.size());
    }
    hand_to_writer(std::move(batch));
    // Views filter only the frames past what they have filtered: no re-filter flag is set here.
    return step;
}

// If the whole session is in memory, the frame list is enough. Otherwise the folder and manifest
// go along so that the older frames can be read from disk.
ShownLog MeasurementEngine::shown_log() const {
    if (!finished_session_ || finished_session_->disk_only_frames == 0) return shown_log_of(store_.frame_list);
    ShownLog log;
    log.frames = store_.frame_list;
    log.session_folder = finished_session_->path;
    log.manifest = finished_session_->manifest;
    // The counters span the whole session, not only the frames on show.
    for (const auto& [bus, counters] : store_.bus_frame_counters) {
        if (counters.received_frames > 0) log.replayed[bus] = counters.received_frames;
    }
    return log;
}

// The length is noted before the XCP frames are appended: preserve_post_logging_xcp later cuts the
// list back to it and appends the updated frames again.
void MeasurementEngine::hold_loaded_session(FinishedSession session, std::vector<CanFrame> post_logging_xcp) {
    store_.session_frame_count = session.manifest.total_frames;
    shown_session_frames_ = store_.frame_list.size();
    finished_session_ = std::move(session);
    post_logging_xcp_frames_ = std::move(post_logging_xcp);
    if (post_logging_xcp_frames_.empty()) return;
    store_.frame_list.append(std::span<const CanFrame>(post_logging_xcp_frames_));
    ++store_.generation;
}

// Does nothing while a writer exists, since frames then belong to the running recording.
void MeasurementEngine::preserve_post_logging_xcp(std::span<const CanFrame> frames) {
    if (frames.empty() || writer_) return;
    if (!finished_session_) {
        ingest_live_frames(std::vector<CanFrame>(frames.begin(), frames.end()));
        return;
    }
    update_live_error_frames(store_.error_frame_list, store_.frame_list, frames);
    std::vector<CanFrame> for_file;
    for (const CanFrame& frame : frames) {
        CanFrame copy = frame;
        // A frame that shares bus and timestamp with a kept one moves on by a microsecond until
        // its place is free: with 500 and 501 taken on that bus, a frame at 500 becomes 502. The
        // largest timestamp is left alone, as adding to it would wrap to 0.
        while (std::any_of(post_logging_xcp_frames_.begin(), post_logging_xcp_frames_.end(), [&](const CanFrame& kept) {
            return kept.bus == copy.bus && kept.timestamp_us == copy.timestamp_us;
        }) && copy.timestamp_us != std::numeric_limits<std::uint64_t>::max()) {
            ++copy.timestamp_us;
        }
        // Inserting after equal timestamps keeps the list sorted, which this search relies on the
        // next time, and keeps arrival order between buses.
        const auto at = std::upper_bound(post_logging_xcp_frames_.begin(), post_logging_xcp_frames_.end(), copy.timestamp_us,
                                         [](std::uint64_t t, const CanFrame& kept) { return t < kept.timestamp_us; });
        post_logging_xcp_frames_.insert(at, copy);
        for_file.push_back(std::move(copy));
    }
    // The file is appended only for a session in the current temporary directory; for a session
    // loaded from elsewhere the frames stay in memory.
    if (is_current_session_path(finished_session_->path, settings_.temp_directory)) {
        if (auto appended = append_post_logging_xcp_file(finished_session_->path, for_file); !appended) {
            report(ConsoleLevel::Warning, fmt::format("Could not preserve post-logging XCP frames: {}", appended.error()));
        }
    }
    // The memory limit is clamped: a setting of 5,000 keeps 10,000 frames and one of 1,000,000
    // keeps 100,000. The oldest go first, from memory only.
    const std::size_t bound = static_cast<std::size_t>(std::clamp<std::uint64_t>(settings_.ram_frame_limit, 10'000, 100'000));
    if (post_logging_xcp_frames_.size() > bound) {
        post_logging_xcp_frames_.erase(post_logging_xcp_frames_.begin(),
                                       post_logging_xcp_frames_.end() - static_cast<std::ptrdiff_t>(bound));
    }
    // The view is at the session's end while the frame list holds the session's tail.
    store_.frame_list.truncate(std::min<std::size_t>(store_.frame_list.size(), shown_session_frames_));
    store_.frame_list.append(post_logging_xcp_frames_);
    ++store_.generation;
    // The message summary and the views' positions are reset by the window.
}

// stop_reported makes this one message per input. The lock covers only the questions to the back
// end and is released before the message is built.
void MeasurementEngine::report_stopped_inputs() {
    for (OpenInput& input : hardware_.inputs()) {
        if (input.stop_reported) continue;
        std::optional<TransportDiagnostics> diagnostics;
        std::optional<std::string> reason;
        {
            std::lock_guard lock(input.backend->mutex);
            if (input.backend->backend->is_active()) continue;
            diagnostics = input.backend->backend->transport_diagnostics();
            reason = input.backend->backend->end_reason();
        }
        input.stop_reported = true;
        // The back end's own words come first; a transport event names what it saw.
        if (reason) {
            report(ConsoleLevel::Error, fmt::format("{} stopped receiving: {}", input.label, *reason));
        } else if (diagnostics && !diagnostics->events.empty()) {
            report(ConsoleLevel::Error, fmt::format("{} stopped receiving: {}", input.label, diagnostics->events.back().kind));
        } else {
            report(ConsoleLevel::Warning, fmt::format("{} stopped receiving.", input.label));
        }
    }
}

// Ends after 10 ms without a new frame or 30 ms in all. If the last frame comes at 4 ms, it ends
// at about 14 ms; under steady traffic the 30 ms limit ends it. An output that is silent from the
// start costs about 10 ms.
std::vector<CanFrame> MeasurementEngine::drain_at_stop() {
    std::vector<CanFrame> held;
    Receiver<CanFrame>* output = hardware_.capture_output();
    if (!output) return held;
    const auto start = Clock::now();
    auto last_arrival = start;
    while (true) {
        if (output->try_recv_all(held) > 0) last_arrival = Clock::now();
        const auto t = Clock::now();
        if (t - start >= kFinalDrainLimit || t - last_arrival >= kFinalDrainSilence) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return held;
}

void MeasurementEngine::hand_on_held_frames(std::vector<CanFrame> held, std::optional<std::uint64_t> stop_capture_us) {
    // The taps see the frames after the stop instant too (the replies to what
    // they sent at the stop come then); the log leaves those out.
    const std::uint64_t timeline_origin = timeline_origin_us_.value_or(0);
    retain_and_rebase_frames(held, timeline_origin, std::nullopt);
    offer_to_taps(held);
    if (stop_capture_us) {
        // The stop instant is moved to the same timeline as the rebased frames. With origin
        // 2,000,000 and stop 5,000,000 the limit is 3,000,000: a frame exactly there stays, one at
        // 3,000,001 goes. Without a capture clock origin nothing is cut.
        const std::uint64_t stop_us = *stop_capture_us > timeline_origin ? *stop_capture_us - timeline_origin : 0;
        std::erase_if(held, [&](const CanFrame& frame) { return frame.timestamp_us > stop_us; });
    }
    reorder_.push(held, capture_now_us());
    // Forced, because no later poll will release what the buffer still holds.
    release_and_ingest(true);
    account_for_dropped_frames(Clock::now(), true);
}

// Must run after the held frames are handed on, so that the ordering statistics, bus loads and
// drop counts include them, and before the hardware is released, as it asks each back end.
SessionDiagnostics MeasurementEngine::stop_diagnostics(std::uint64_t elapsed_measurement_us) {
    SessionDiagnostics diagnostics;
    for (OpenInput& input : hardware_.inputs()) {
        std::lock_guard lock(input.backend->mutex);
        const CanBackend& backend = *input.backend->backend;
        diagnostics.buses.push_back(
            input_diagnostics(input.bus, backend.name(), input.label, backend.transport_diagnostics(), *input.statistics));
        diagnostics.buses.back().capture_dropped_frames = input.drops_logged;
    }
    diagnostics.frame_ordering = reorder_.stats();
    if (diagnostics.frame_ordering.late_arrivals != 0 || diagnostics.frame_ordering.forced_flushes != 0) {
        report(ConsoleLevel::Warning, frame_ordering_warning(diagnostics.frame_ordering));
    }
    // The loads are closed at the elapsed time first, so the reports cover the span up to the
    // stop.
    close_bus_load_at(bus_loads_, elapsed_measurement_us);
    diagnostics.bus_loads = bus_load_reports(bus_loads_, elapsed_measurement_us);
    diagnostics.temporary_log_failed_batches = failed_log_batches_;
    return diagnostics;
}

void MeasurementEngine::save_stop_diagnostics(const std::filesystem::path& folder, SessionDiagnostics& diagnostics) {
    diagnostics.generated_at_utc = platform::rfc3339_utc(std::chrono::system_clock::now());
    if (auto written = write_session_diagnostics(folder, diagnostics); !written) {
        report(ConsoleLevel::Warning, fmt::format("Failed to save hardware diagnostics: {}", written.error()));
    }
}

// writer_ is emptied at once, so that afterwards the engine counts as having no recording, even on
// the early returns. Only a finished log with a readable manifest becomes finished_session_. After
// a write error the diagnostics are still saved, with the lost frames and refused batches added.
void MeasurementEngine::finish_recording(SessionDiagnostics& diagnostics) {
    if (!writer_) return;
    LogSessionWriter writer = std::move(*writer_);
    writer_.reset();
    const std::filesystem::path folder = writer.session_path();
    auto finished = writer.finish();
    // Finishing can itself bring a write error to light, so the writer is asked once more.
    notice_recording_failure(writer);
    if (const auto failure = writer.failure()) {
        report(ConsoleLevel::Error, unrecorded_frames_line(failure->recorded_frames, failure->unrecorded_frames));
        diagnostics.temporary_log_unrecorded_frames = failure->unrecorded_frames;
        diagnostics.temporary_log_failed_batches =
            saturating_add(diagnostics.temporary_log_failed_batches, failure->refused_batches);
        save_stop_diagnostics(folder, diagnostics);
        return;
    }
    if (!finished) {
        report(ConsoleLevel::Error, fmt::format("Failed to finalize temporary log: {}", finished.error()));
        return;
    }
    save_stop_diagnostics(folder, diagnostics);
    report(ConsoleLevel::Normal, finalized_log_line(finished->total_frames, finished->duration_us));
    auto manifest = read_log_session_manifest(folder);
    if (!manifest) {
        report(ConsoleLevel::Error, fmt::format("Failed to index completed temporary log: {}", manifest.error()));
        return;
    }
    const std::uint64_t in_memory = store_.frame_list.size();
    // With 250,000 frames in the manifest and 100,000 in memory, 150,000 are on disk only. The
    // comparison keeps the unsigned subtraction from wrapping.
    const std::uint64_t disk_only = manifest->total_frames > in_memory ? manifest->total_frames - in_memory : 0;
    store_.session_frame_count = manifest->total_frames;
    shown_session_frames_ = in_memory;
    finished_session_ = FinishedSession{folder, std::move(*manifest), disk_only};
}

// Takes the latest of the elapsed time, the last frame in memory and the end of the last chunk.
// Chunk times are made relative to the manifest's origin, or to the first chunk's start without
// one: an end at 9,000,000 with origin 2,000,000 gives 7,000,000.
void MeasurementEngine::end_timeline(std::uint64_t elapsed_measurement_us, Clock::time_point stopped_at) {
    std::uint64_t end = elapsed_measurement_us;
    if (!store_.frame_list.empty()) end = std::max(end, store_.frame_list.back().timestamp_us);
    if (finished_session_ && !finished_session_->manifest.chunks.empty()) {
        const auto& chunks = finished_session_->manifest.chunks;
        const std::uint64_t origin = finished_session_->manifest.timeline_origin_us.value_or(chunks.front().start_timestamp_us);
        const std::uint64_t last = chunks.back().end_timestamp_us;
        end = std::max(end, last > origin ? last - origin : 0);
    }
    previous_timeline_end_us_ = end;
    previous_stop_ = stopped_at;
}

// Every time comes from the one instant read here, so the time spent draining does not lengthen
// the measurement.
void MeasurementEngine::stop_measurement() {
    const auto now = Clock::now();
    const std::uint64_t elapsed_measurement = measurement_start_ ? micros_between(*measurement_start_, now) : 0;
    const auto clock_origin = hardware_.clock_origin();
    const std::optional<std::uint64_t> stop_capture_us =
        clock_origin ? std::optional(micros_between(*clock_origin, now)) : std::nullopt;
    // The taps end their part while the frames they send still reach the reorder buffer.
    const bool keep_inputs = stop_taps();
    // Only now, as enqueue_live_frames drops whatever a tap sends once this is false.
    measuring_ = false;

    // Needs the measurement start and timeline origin, so both are cleared only after the
    // diagnostics below.
    hand_on_held_frames(drain_at_stop(), stop_capture_us);
    SessionDiagnostics diagnostics = stop_diagnostics(elapsed_measurement);
    // No measurement runs now: it has no start and its timeline no origin, so
    // the capture routes (XCP sessions) hand on frames on the capture clock.
    measurement_start_.reset();
    timeline_origin_us_.reset();
    hardware_.capture_routes()->set_timeline_origin(std::nullopt);

    finish_recording(diagnostics);
    if (const std::uint64_t suppressed = hardware_.suppressed_events() ? hardware_.suppressed_events()->exchange(0) : 0) {
        report(ConsoleLevel::Normal, fmt::format("Suppressed {} empty ID 0 event(s) during logging.", suppressed));
    }
    report(ConsoleLevel::Normal, "Logging stopped.");
    if (!keep_inputs) hardware_.release();
    // Comes after finish_recording because it reads the manifest of the session just finished.
    end_timeline(elapsed_measurement, now);
}

}  // namespace narvo
