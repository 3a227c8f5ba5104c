/*
 * Moves the tabs' replays forward one pass at a time: it takes in what the loader threads have
 * sent, decides when a buffer holds enough to start, and hands frames to the TX worker in limited
 * portions. Worker events enter separately and lower the count of frames at the worker, which
 * makes room for the next portion. Run ids tie buffer messages and worker events to the run that
 * caused them. Clearing a tab's active flag is enough to end its replay, because the scheduling
 * step sends a stop for any tab that is started but no longer active.
 */
#include "log_stream/driver.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/saturating.hpp"

namespace narvo {

namespace {

// Reaching either limit makes a buffer ready before its logs are fully read: 100,000 pending
// frames, or 10,000,000 us (10 s) between the first and the last of them.
constexpr std::uint64_t kReadyFrames = 100'000;
constexpr std::uint64_t kReadySpanUs = 10'000'000;

// Joins several lambdas into one visitor. An alternative that none of them accepts is a compile
// error, so a new message type cannot go unnoticed.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

LogStreamTabState* find_tab(LogStreamTabs& tabs, std::uint64_t tab) {
    const auto found = tabs.tabs.find(tab);
    return found == tabs.tabs.end() ? nullptr : &found->second;
}

// Without a summary the tab cannot be armed. The Failed state also keeps
// restart_pending_summary_loads, which looks for None, from starting the same load again on every
// pass.
void fail_summary(LogStreamTabState& state, const std::string& text) {
    state.summary_progress.reset();
    state.summary.reset();
    state.source_state = SourceState::Failed;
    state.sources_line = fmt::format("Failed to load Source Logs: {}", text);
    state.status_text = state.sources_line;
}

// Applies one summary message; true when it was the load's last.
bool apply_summary_message(LogStreamTabState* state, SourceSummaryMessage& message, const LogStreamLink& link) {
    return std::visit(
        Overload{
            [&](summary_message::Progress& progress) {
                // A null state means the tab is gone while its loader still reports. Progress is
                // dropped then, but the last message still returns true so that the receiver gets
                // removed.
                if (state == nullptr) return false;
                state->summary_progress.emplace(progress.done, progress.total);
                state->sources_line = fmt::format("Loading Source Logs summary... {}%", progress.done);
                return false;
            },
            [&](summary_message::Warning& warning) {
                link.warning(warning.text);
                return false;
            },
            [&](summary_message::Done& done) {
                if (state == nullptr) return true;
                state->summary_progress.reset();
                // The paths and the ready line are taken from the summary before it is moved into
                // the state below; after the move its contents could not be relied on.
                state->settings.source_paths = done.summary.source_paths;
                state->sources_line = source_logs_ready_line(done.summary);
                state->summary = std::move(done.summary);
                ++state->summary_generation;
                state->source_state = SourceState::Ready;
                state->status_text = "Source Logs ready. Press Arm to prepare Log Stream.";
                return true;
            },
            [&](summary_message::Failed& failed) {
                if (state != nullptr) fail_summary(*state, failed.text);
                return true;
            },
        },
        message);
}

void check_readiness(LogStreamTabState& state, const LogStreamLink& link) {
    const auto& frames = state.pending_frames;
    // An empty buffer is ready only when complete, which means that no frame passed the filters.
    // Otherwise a limit or the end of the logs decides: three frames at 0 s, 5 s and 12 s are
    // enough, as 12,000,000 us exceeds the span. The saturating difference gives 0 if the last
    // frame is earlier than the first, where plain unsigned subtraction would wrap to a huge span.
    bool ready = frames.empty() ? state.buffer_complete
                                : state.buffer_complete || frames.size() >= kReadyFrames ||
                                      saturating_sub(frames.back().timestamp_us, frames.front().timestamp_us) >=
                                          kReadySpanUs;
    if (!ready) return;
    state.buffer_preparing = false;
    state.source_state = SourceState::Ready;
    if (state.summary) state.sources_line = source_logs_ready_line(*state.summary);
    if (!frames.empty()) {
        state.armed = true;
        // A buffer that becomes ready during a measurement starts at once; schedule_log_streams,
        // later in the same pass, sends its first frames.
        state.active = link.measuring;
        state.status_text = link.measuring ? "Log Stream running." : "Armed. Start measurement to start Log Stream.";
    } else {
        state.armed = false;
        state.active = false;
        state.status_text = "No frames matched Log Stream filters.";
    }
}

void fail_buffer(LogStreamTabState& state, const std::string& text, std::vector<std::string>& failures) {
    // A replay already running is ended by this too: schedule_log_streams finds the tab started
    // but inactive and sends the stop. The text is collected for the caller to report after its
    // loop.
    state.armed = false;
    state.active = false;
    state.buffer_preparing = false;
    state.buffer_complete = true;
    state.source_state = SourceState::Failed;
    state.sources_line = text;
    state.status_text = text;
    failures.push_back(text);
}

// Applies one buffer message of the current run; true when it was the loader's last.
bool apply_buffer_message(LogStreamTabState& state, LogStreamBufferMessage& message, const LogStreamLink& link,
                          std::vector<std::string>& failures) {
    return std::visit(
        Overload{
            [&](buffer_message::Batch& batch) {
                state.skipped_count = saturating_add(state.skipped_count, batch.skipped);
                for (CanFrame& frame : batch.frames) state.pending_frames.push_back(std::move(frame));
                // Checked only during preparation. Batches also arrive while the replay runs, and
                // evaluating them again would overwrite the tab's flags and status each time.
                if (state.buffer_preparing) check_readiness(state, link);
                return false;
            },
            [&](buffer_message::Done&) {
                // Completion makes the buffer ready whatever its size, so a log with a handful of
                // frames does not wait for limits it can never reach.
                state.buffer_complete = true;
                if (state.buffer_preparing) check_readiness(state, link);
                return true;
            },
            [&](buffer_message::Failed& failed) {
                fail_buffer(state, failed.text, failures);
                return true;
            },
        },
        message);
}

std::uint64_t message_run_id(const LogStreamBufferMessage& message) {
    return std::visit([](const auto& m) { return m.run_id; }, message);
}

bool is_last_buffer_message(const LogStreamBufferMessage& message) {
    return !std::holds_alternative<buffer_message::Batch>(message);
}

// The pending frames the worker has room for, in order. A frame whose bus has
// no hardware input is left out and counted: the worker could not send it.
std::vector<CanFrame> take_frames(LogStreamTabState& state, const LogStreamLink& link) {
    // Only frames that go to the worker use up room. With 3 places free and a queue of input, no
    // input, input, input, four frames are popped, three are returned and one is counted as
    // skipped.
    const std::uint64_t room = saturating_sub(kLogStreamFramesInFlight, state.frames_at_worker);
    std::vector<CanFrame> frames;
    frames.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(room, state.pending_frames.size())));
    while (frames.size() < room && !state.pending_frames.empty()) {
        CanFrame frame = std::move(state.pending_frames.front());
        state.pending_frames.pop_front();
        if (link.input_buses.contains(frame.bus)) {
            frames.push_back(std::move(frame));
            continue;
        }
        std::uint64_t& skipped = state.skipped_without_input[frame.bus];
        skipped = saturating_add(skipped, 1);
        state.skipped_count = saturating_add(state.skipped_count, 1);
    }
    // Counted as soon as they are taken, before the command is sent. Transmitted events lower the
    // number again, and a failed send resets it to zero.
    state.frames_at_worker += frames.size();
    return frames;
}

// One command waiting to be sent; the scheduler first decides for all tabs and then sends in the
// order decided.
struct StreamAction {
    std::uint64_t tab = 0;
    TxWorkerCommand command;
};

}  // namespace

void apply_log_stream_worker_events(LogStreamTabs& tabs, const std::vector<TxWorkerEvent>& events,
                                    const LogStreamLink& link) {
    std::vector<std::uint64_t> loop_again;
    for (const auto& event : events) {
        if (const auto* sent = std::get_if<tx_event::Transmitted>(&event)) {
            const auto* origin = std::get_if<TxOriginLogStream>(&sent->origin);
            if (origin == nullptr) continue;
            LogStreamTabState* state = find_tab(tabs, origin->stream_id);
            if (state == nullptr || state->run_id != origin->run_id) continue;
            state->frames_at_worker = saturating_sub(state->frames_at_worker, 1);
            // The first failure ends the replay and raises the run id, so further events of that
            // run no longer match and the error is reported once.
            if (sent->result) {
                state->sent_count = saturating_add(state->sent_count, 1);
            } else if (state->active) {
                // The worker dropped the run at this frame.
                end_log_stream_replay(tabs, origin->stream_id, sent->result.error(), link);
                link.error(sent->result.error());
            }
            continue;
        }
        const auto& finished = std::get<tx_event::LogStreamFinished>(event);
        LogStreamTabState* state = find_tab(tabs, finished.stream_id);
        if (state == nullptr || state->run_id != finished.run_id) continue;
        // Cleared before a looping tab is armed again; otherwise arm_log_stream would ask the
        // worker to stop a run that has already finished.
        state->schedule_started = false;
        state->finish_sent = false;
        state->active = false;
        state->frames_at_worker = 0;
        // While a tab loops, its counts of frames without a hardware input keep adding up across
        // passes and are reported when the replay finally ends, not after each pass.
        if (state->settings.loop_enabled && link.measuring) {
            loop_again.push_back(finished.stream_id);
        } else {
            state->armed = false;
            state->status_text = fmt::format("Finished. Sent {} frame(s).", state->sent_count);
            report_frames_without_input(*state, link);
        }
    }
    for (const auto tab : loop_again) arm_log_stream(tabs, tab, link, true, false);
}

void restart_pending_summary_loads(LogStreamTabs& tabs, const LogStreamLink& link) {
    std::vector<std::pair<std::uint64_t, std::vector<std::string>>> pending;
    for (const auto& [tab, state] : tabs.tabs) {
        // Starting a load moves the tab from None to SummaryLoading, so the next pass does not
        // start it twice.
        if (!state.settings.source_paths.empty() && !state.summary && state.source_state == SourceState::None &&
            !tabs.summary_receivers.contains(tab)) {
            pending.emplace_back(tab, state.settings.source_paths);
        }
    }
    for (auto& [tab, paths] : pending) start_source_summary_load(tabs, tab, paths, false, link);
}

LogStreamRepaint poll_log_stream_sources(LogStreamTabs& tabs, const LogStreamLink& link) {
    LogStreamRepaint repaint;
    // The ids are copied because finished receivers are erased from the map inside the loop below.
    std::vector<std::uint64_t> ids;
    for (const auto& [tab, receiver] : tabs.summary_receivers) ids.push_back(tab);
    for (const auto tab : ids) {
        auto& receiver = tabs.summary_receivers.at(tab);
        std::vector<SourceSummaryMessage> messages;
        RecvStatus status = RecvStatus::Empty;
        receiver.try_recv_all(messages, &status);
        bool finished = false;
        // The call stands before `|| finished` on purpose: the other way round, messages after the
        // final one would be skipped by short-circuit evaluation.
        for (auto& message : messages) finished = apply_summary_message(find_tab(tabs, tab), message, link) || finished;
        // If the last messages and the disconnect are seen in the same poll, the messages are
        // applied now and the check below waits for the next poll, when nothing is left to read.
        if (!messages.empty()) repaint.now = true;
        // A loader gone without its last message failed without saying so.
        if (!finished && messages.empty() && status == RecvStatus::Disconnected) {
            if (LogStreamTabState* state = find_tab(tabs, tab)) {
                const std::string text = "Source Logs summary loader ended unexpectedly.";
                fail_summary(*state, text);
                link.error(text);
            }
            finished = true;
            repaint.now = true;
        }
        if (finished) tabs.summary_receivers.erase(tab);
    }
    if (!repaint.now && !tabs.summary_receivers.empty()) repaint.soon = true;
    return repaint;
}

LogStreamRepaint poll_log_stream_buffers(LogStreamTabs& tabs, const LogStreamLink& link) {
    std::vector<std::uint64_t> ids;
    for (const auto& [tab, receiver] : tabs.buffer_receivers) ids.push_back(tab);
    std::vector<std::string> failures;
    for (const auto tab : ids) {
        auto& receiver = tabs.buffer_receivers.at(tab);
        LogStreamTabState* state = find_tab(tabs, tab);
        // Leaving the messages in the channel holds the loader back: once 4 batches of up to 4096
        // frames, 16,384 at most, are queued, its next send waits.
        if (state && state->armed && !state->active && !state->buffer_preparing && !state->pending_frames.empty()) {
            continue;  // Armed with frames: the loader waits for the measurement.
        }
        bool finished = false;
        // The limit is tested before a message is taken, not after, so one full batch can carry
        // the queue past it by up to 4095 frames.
        for (;;) {
            // While streaming, the loader reads ahead of the worker by a bounded number of frames.
            if (state && state->active && state->pending_frames.size() >= kLogStreamFramesInFlight) break;
            RecvStatus status = RecvStatus::Empty;
            auto message = receiver.try_recv(&status);
            if (!message) {
                // A final message leads to the receiver being erased, so a disconnect found here
                // means that the loader ended, or never started, without reporting Done or Failed.
                if (status == RecvStatus::Disconnected) {
                    const std::string text = "Log Stream buffer loader ended unexpectedly.";
                    if (state) fail_buffer(*state, text, failures);
                    finished = true;
                }
                break;
            }
            if (state == nullptr || message_run_id(*message) != state->run_id) {
                finished = finished || is_last_buffer_message(*message);
                continue;
            }
            if (apply_buffer_message(*state, *message, link, failures)) {
                finished = true;
                break;
            }
        }
        if (finished) tabs.buffer_receivers.erase(tab);
    }
    for (const auto& text : failures) link.error(text);
    LogStreamRepaint repaint;
    repaint.soon = !tabs.buffer_receivers.empty();
    return repaint;
}

void schedule_log_streams(LogStreamTabs& tabs, const LogStreamLink& link) {
    std::vector<StreamAction> actions;
    for (auto& [tab, state] : tabs.tabs) {
        if (!state.active) {
            // The flags are cleared together with queuing the stop, so it is sent once, whichever
            // code made the tab inactive.
            if (state.schedule_started) {
                state.schedule_started = false;
                state.finish_sent = false;
                state.frames_at_worker = 0;
                actions.push_back({tab, tx_command::StopLogStream{tab}});
            }
            continue;
        }
        if (state.schedule_started) {
            auto frames = take_frames(state, link);
            if (!frames.empty()) {
                actions.push_back({tab, tx_command::QueueLogStreamFrames{std::move(frames), tab, state.run_id}});
            }
            // Queued after any frames taken in this pass, so the worker gets the last frames
            // before the end of the source. finish_sent keeps later passes from repeating it.
            if (state.buffer_complete && state.pending_frames.empty() && !state.finish_sent) {
                state.finish_sent = true;
                actions.push_back({tab, tx_command::FinishLogStreamSource{tab, state.run_id}});
            }
            continue;
        }
        auto frames = take_frames(state, link);
        // Frames without a hardware input are already removed, so the list can be empty although
        // batches have arrived. The start then waits for more, unless the logs are read to their
        // end.
        if (frames.empty() && !state.buffer_complete) {
            state.status_text = "Waiting for Source Logs frames...";
            continue;
        }
        state.schedule_started = true;
        // Evaluated after take_frames has emptied the queue as far as it can. A complete log of 50
        // frames that all fit goes out in a single command with the finish flag set, and no
        // separate finish command follows.
        state.finish_sent = state.buffer_complete && state.pending_frames.empty();
        const double speed = static_cast<double>(bounded_log_stream_speed(state.settings.speed));
        actions.push_back(
            {tab, tx_command::StartLogStream{std::move(frames), tab, state.run_id, speed, state.finish_sent}});
    }
    for (auto& action : actions) {
        std::string failure;
        std::visit(
            Overload{
                [&](tx_command::StopLogStream&) {
                    // The exact match is preferred over the generic handler below, so stops go
                    // through stop_log_stream_scheduler and the other commands go straight to the
                    // worker.
                    if (auto stopped = stop_log_stream_scheduler(link.worker, action.tab); !stopped) {
                        failure = stopped.error();
                    }
                },
                [&](auto& command) {
                    using C = std::decay_t<decltype(command)>;
                    if (link.worker == nullptr) {
                        failure = "TX worker is not running.";
                        return;
                    }
                    if (link.worker->send(std::move(command))) return;
                    // The command has been moved from by now, so the wording is chosen from its
                    // type and not from its contents.
                    const char* what = std::is_same_v<C, tx_command::StartLogStream>     ? "start Log Stream scheduler"
                                       : std::is_same_v<C, tx_command::QueueLogStreamFrames> ? "queue Log Stream frames"
                                                                                             : "finish Log Stream source";
                    failure = fmt::format("Failed to {}: sending on a closed channel", what);
                },
            },
            action.command);
        if (failure.empty()) continue;
        // A frame or the source's end that did not reach the worker ends the replay.
        if (!std::holds_alternative<tx_command::StopLogStream>(action.command)) {
            end_log_stream_replay(tabs, action.tab, failure, link);
        }
        // Unlike a replay ended by a worker event, this one gets no further stop: clearing
        // schedule_started prevents another command to a worker that could not be reached. A
        // failed stop also ends up here, with just its flags and text changed.
        if (LogStreamTabState* state = find_tab(tabs, action.tab)) {
            state->active = false;
            state->schedule_started = false;
            state->finish_sent = false;
            state->frames_at_worker = 0;
            state->status_text = failure;
        }
        link.error(failure);
    }
}

// The order lets work pass through in one call: a summary load started first is polled straight
// away, and buffers are read before scheduling so that frames just received can go to the worker
// in the same pass.
LogStreamRepaint drive_log_streams(LogStreamTabs& tabs, const LogStreamLink& link) {
    restart_pending_summary_loads(tabs, link);
    LogStreamRepaint repaint = poll_log_stream_sources(tabs, link);
    repaint.merge(poll_log_stream_buffers(tabs, link));
    schedule_log_streams(tabs, link);
    return repaint;
}

}  // namespace narvo
