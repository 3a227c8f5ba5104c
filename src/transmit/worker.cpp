/*
 * One thread owns the periodic schedule and the replay runs, so that state needs no lock; other
 * threads reach it by commands and hear back by events. Each turn of the loop sends the due
 * periodic rows, then the due replay frames, and then sleeps on the command channel until the
 * earliest remaining deadline. Commands that arrive are applied before the next turn, and frames
 * of every origin go out through transmit_on_bus. The handle ends the thread with Shutdown and a
 * join.
 */
#include "transmit/worker.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/thread_start.hpp"

namespace narvo {

namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

// Serves as the shortest sleep of the loop and as the look-ahead of a replay burst: a frame due
// within 100 µs goes out now, since the worker would not wake sooner.
constexpr nanoseconds kMinimumWait{100'000};
constexpr double kMinSpeed = 0.1;
constexpr double kMaxSpeed = 20.0;

template <class... F>
struct Overload : F... {
    using F::operator()...;
};

// Timestamps that stand still or run backwards give a zero gap instead of an unsigned wrap. From
// 1'000'000 to 1'250'000 µs with a factor of 0.5, the result is 125 ms.
nanoseconds scaled_gap(std::uint64_t later_us, std::uint64_t earlier_us, double factor) {
    const std::uint64_t gap = later_us > earlier_us ? later_us - earlier_us : 0;
    return duration_cast<nanoseconds>(std::chrono::duration<double>(static_cast<double>(gap) / 1'000'000.0 * factor));
}

// Grows every marked byte of the payload by one (255 wraps to 0), in place:
// the worker sends thousands of frames a second and allocates nothing per send.
void increment_marked_bytes(CanFrame& frame, const std::vector<bool>& mask) {
    FramePayload& payload = frame.payload;
    std::uint8_t* bytes = payload.is_owned() ? payload.owned_data() : payload.inline_bytes().data();
    // Mask and payload may differ in length; only positions present in both are touched.
    const std::size_t length = std::min(frame.data().size(), mask.size());
    for (std::size_t i = 0; i < length; ++i) {
        if (mask[i]) bytes[i] = static_cast<std::uint8_t>(bytes[i] + 1);
    }
}

// Replaces the whole schedule, so a row absent from the new entries stops being sent. A row whose
// key is already known keeps its due time, so resending the schedule does not shift its phase, and
// a changed period first counts after the send already planned.
void update_periodic(std::vector<PeriodicTxEntry> entries, TxWorkerState& state) {
    const auto now = TxClock::now();
    std::vector<ScheduledTxEntry> schedule;
    schedule.reserve(entries.size());
    for (auto& entry : entries) {
        const auto old = std::find_if(state.periodic.begin(), state.periodic.end(),
                                      [&](const ScheduledTxEntry& e) { return e.entry.key == entry.key; });
        if (old == state.periodic.end()) {
            auto frame = entry.frame;
            const auto due = now + entry.period;
            schedule.push_back(ScheduledTxEntry{std::move(entry), std::move(frame), due});
            continue;
        }
        // The working frame carries the incremented bytes. It survives while the row's frame and
        // mask are unchanged; an edit to either restarts the count from the new frame.
        const bool same = old->entry.frame == entry.frame && old->entry.auto_increment_mask == entry.auto_increment_mask;
        auto frame = same ? old->working_frame : entry.frame;
        schedule.push_back(ScheduledTxEntry{std::move(entry), std::move(frame), old->next_due});
    }
    state.periodic = std::move(schedule);
}

void remove_runs(std::vector<LogStreamRun>& runs, std::uint64_t stream_id) {
    std::erase_if(runs, [&](const LogStreamRun& run) { return run.stream_id == stream_id; });
}

LogStreamRun* find_run(std::vector<LogStreamRun>& runs, std::uint64_t stream_id, std::uint64_t run_id) {
    const auto it = std::find_if(runs.begin(), runs.end(), [&](const LogStreamRun& run) {
        return run.stream_id == stream_id && run.run_id == run_id;
    });
    return it == runs.end() ? nullptr : &*it;
}

void periodic_pass(TxWorkerState& state, const std::vector<TxBackendLink>& backends, TxClock::time_point start,
                   const Sender<TxWorkerEvent>& events) {
    const auto now = TxClock::now();
    for (auto& scheduled : state.periodic) {
        if (scheduled.next_due > now) continue;
        // Bytes advance only after an accepted send, so a refused payload is tried again unchanged
        // at the next due time.
        if (transmit_on_bus(scheduled.entry.origin, scheduled.working_frame, backends, start, events)) {
            increment_marked_bytes(scheduled.working_frame, scheduled.entry.auto_increment_mask);
        }
        // A zero period would divide by zero below, so one clock tick is the floor.
        const auto period = std::max<TxClock::duration>(scheduled.entry.period, TxClock::duration(1));
        // Missed periods are skipped, keeping the schedule's phase.
        const auto behind = now - scheduled.next_due;
        // With a period of 100 ms, a due time of 0 and now at 250 ms, 250 / 100 gives 2, plus 1
        // makes 3, so the next send is at 300 ms.
        scheduled.next_due += period * (behind / period + 1);
    }
}

}  // namespace

bool send_due_log_stream_frames(LogStreamRun& run, const std::vector<TxBackendLink>& backends, TxClock::time_point start,
                     const Sender<TxWorkerEvent>& events) {
    auto now = TxClock::now();
    while (run.next_due && *run.next_due <= now + kMinimumWait) {
        if (run.frames.empty()) {
            run.next_due.reset();
            break;
        }
        CanFrame frame = std::move(run.frames.front());
        run.frames.pop_front();
        // Read before the frame is moved away: transmit_on_bus stamps a new time, while the
        // anchors need the recorded one.
        const std::uint64_t source_us = frame.timestamp_us;
        frame.is_rx = false;
        if (!transmit_on_bus(TxOriginLogStream{run.stream_id, run.run_id}, std::move(frame), backends, start, events)) {
            return false;
        }
        now = TxClock::now();
        if (!run.first_anchor) run.first_anchor.emplace(now, source_us);
        run.last_anchor.emplace(now, source_us);
        // update_next_due leaves a due time that is already set, so the old one has to be cleared
        // first.
        run.next_due.reset();
        run.update_next_due(now);
    }
    return true;
}

namespace {

// Runs are only noted in the loop and erased afterwards, because erasing would invalidate the
// iteration. A run whose send was refused gets no LogStreamFinished; its failed Transmitted event
// is the only report.
void log_stream_pass(TxWorkerState& state, const std::vector<TxBackendLink>& backends, TxClock::time_point start,
                     const Sender<TxWorkerEvent>& events) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> finished;
    std::set<std::uint64_t> failed;
    for (auto& run : state.runs) {
        if (!send_due_log_stream_frames(run, backends, start, events)) {
            failed.insert(run.stream_id);
            continue;
        }
        // An empty queue alone does not end a run: until its source is marked finished, it stays
        // and waits for more frames.
        if (!run.next_due && run.frames.empty() && run.source_finished) finished.emplace_back(run.stream_id, run.run_id);
    }
    for (const auto& [stream_id, run_id] : finished) {
        (void)events.send(tx_event::LogStreamFinished{stream_id, run_id});
        failed.insert(stream_id);
    }
    for (const auto stream_id : failed) remove_runs(state.runs, stream_id);
}

// Empty when no row is scheduled and no run has a due time, which lets the loop block without a
// timeout.
std::optional<TxClock::time_point> earliest_deadline(const TxWorkerState& state) {
    std::optional<TxClock::time_point> deadline;
    const auto consider = [&](TxClock::time_point t) {
        if (!deadline || t < *deadline) deadline = t;
    };
    for (const auto& scheduled : state.periodic) consider(scheduled.next_due);
    for (const auto& run : state.runs) {
        if (run.next_due) consider(*run.next_due);
    }
    return deadline;
}

}  // namespace

void LogStreamRun::update_next_due(TxClock::time_point now) {
    if (next_due || frames.empty()) return;
    if (!first_anchor) {
        next_due = now;
        return;
    }
    const std::uint64_t ts = frames.front().timestamp_us;
    // Measured from the first send, so that small delays along the way do not add up.
    const auto a = first_anchor->first + scaled_gap(ts, first_anchor->second, 1.0 / speed);
    // Limits catching up to twice the set speed. At speed 1, if the frame stamped 0 went out at 0
    // ms and the one stamped 10'000 µs late at 30 ms, a frame stamped 20'000 µs has a = 20 ms and
    // b = 30 + 5 = 35 ms, so it waits until 35 ms.
    const auto b = last_anchor ? last_anchor->first + scaled_gap(ts, last_anchor->second, 0.5 / speed) : a;
    next_due = std::max(a, b);
}

// A bus without a usable link fails through the same Transmitted event as a back end's refusal.
// The frame is taken by value, so the new timestamp never reaches the caller's copy, such as a
// periodic row's working frame.
bool transmit_on_bus(const TxOrigin& origin, CanFrame frame, const std::vector<TxBackendLink>& backends,
                     TxClock::time_point start, const Sender<TxWorkerEvent>& events) {
    const auto elapsed = TxClock::now() - start;
    frame.timestamp_us =
        elapsed.count() > 0 ? static_cast<std::uint64_t>(duration_cast<std::chrono::microseconds>(elapsed).count()) : 0;
    std::expected<void, std::string> result;
    const auto link = std::find_if(backends.begin(), backends.end(),
                                   [&](const TxBackendLink& l) { return l.bus == frame.bus; });
    if (link == backends.end()) {
        result = std::unexpected(fmt::format("No active hardware input is mapped to Bus {}.", frame.bus));
    } else if (!link->transmit) {
        result = std::unexpected(fmt::format("TX backend for Bus {} is unavailable.", frame.bus));
    } else {
        result = link->transmit(frame);
    }
    const bool ok = result.has_value();
    (void)events.send(tx_event::Transmitted{std::move(frame), origin, std::move(result)});
    return ok;
}

bool handle_tx_worker_command(TxWorkerCommand command, TxWorkerState& state, const std::vector<TxBackendLink>& backends,
                              TxClock::time_point start, const Sender<TxWorkerEvent>& events) {
    return std::visit(
        Overload{
            [&](tx_command::SendFrame& c) {
                (void)transmit_on_bus(c.origin, std::move(c.frame), backends, start, events);
                return false;
            },
            [&](tx_command::UpdatePeriodic& c) {
                update_periodic(std::move(c.entries), state);
                return false;
            },
            [&](tx_command::StartLogStream& c) {
                // A stream has at most one run, so a restart drops the earlier one whatever its
                // run id, without a LogStreamFinished.
                remove_runs(state.runs, c.stream_id);
                LogStreamRun run;
                run.stream_id = c.stream_id;
                run.run_id = c.run_id;
                run.frames.assign(std::make_move_iterator(c.frames.begin()), std::make_move_iterator(c.frames.end()));
                // update_next_due divides by the speed, so the lower bound also keeps zero out; a
                // request for 50 becomes 20.
                run.speed = std::clamp(c.speed, kMinSpeed, kMaxSpeed);
                run.source_finished = c.source_finished;
                run.update_next_due(TxClock::now());
                state.runs.push_back(std::move(run));
                return false;
            },
            [&](tx_command::QueueLogStreamFrames& c) {
                if (auto* run = find_run(state.runs, c.stream_id, c.run_id)) {
                    for (auto& frame : c.frames) run->frames.push_back(std::move(frame));
                    // Matters when the run had drained and so had no due time; otherwise the
                    // existing one stands.
                    run->update_next_due(TxClock::now());
                }
                return false;
            },
            [&](tx_command::FinishLogStreamSource& c) {
                if (auto* run = find_run(state.runs, c.stream_id, c.run_id)) run->source_finished = true;
                return false;
            },
            [&](tx_command::StopLogStream& c) {
                remove_runs(state.runs, c.stream_id);
                return false;
            },
            [](tx_command::Shutdown&) { return true; },
        },
        command);
}

void run_tx_worker(TxWorkerStart start) {
    TxWorkerState state;
    for (;;) {
        periodic_pass(state, start.backends, start.start, start.events);
        log_stream_pass(state, start.backends, start.start, start.events);
        const auto deadline = earliest_deadline(state);
        std::optional<TxWorkerCommand> command;
        RecvStatus status = RecvStatus::Empty;
        if (!deadline) {
            command = start.commands.recv();
            if (!command) return;
        } else {
            // Even a deadline already past waits up to 100 µs for a command, which keeps the loop
            // from spinning.
            const auto remaining = std::max<TxClock::duration>(*deadline - TxClock::now(), kMinimumWait);
            command = start.commands.recv_timeout(remaining, &status);
            if (!command) {
                if (status == RecvStatus::Disconnected) return;
                continue;
            }
        }
        if (handle_tx_worker_command(std::move(*command), state, start.backends, start.start, start.events)) return;
        // Takes all waiting commands before the next pass, so a queued schedule update applies
        // before another periodic send.
        while (auto more = start.commands.try_recv()) {
            if (handle_tx_worker_command(std::move(*more), state, start.backends, start.start, start.events)) return;
        }
    }
}

// The thread owns the command receiver, the event sender and the links, while the handle keeps the
// opposite channel ends. If the thread cannot start, no handle is made.
std::expected<TxWorkerHandle, std::string> spawn_tx_worker(std::vector<TxBackendLink> backends,
                                                           TxClock::time_point start) {
    auto [command_tx, command_rx] = unbounded_channel<TxWorkerCommand>();
    auto [event_tx, event_rx] = unbounded_channel<TxWorkerEvent>();
    auto thread = start_thread("TX worker",
                               [parameters = TxWorkerStart{std::move(command_rx), std::move(event_tx),
                                                           std::move(backends), start}]() mutable {
                                   run_tx_worker(std::move(parameters));
                               });
    if (!thread) return std::unexpected(thread.error());
    return TxWorkerHandle(std::move(command_tx), std::move(event_rx), std::move(*thread));
}

TxWorkerHandle::TxWorkerHandle(Sender<TxWorkerCommand> command_sender, Receiver<TxWorkerEvent> event_receiver,
                               std::thread worker)
    : commands(std::move(command_sender)), events(std::move(event_receiver)), thread(std::move(worker)) {}

// The current worker is stopped first, because assigning over a joinable std::thread terminates
// the program. Its last events are discarded.
TxWorkerHandle& TxWorkerHandle::operator=(TxWorkerHandle&& other) noexcept {
    if (this != &other) {
        if (thread.joinable()) (void)shut_down_tx_worker(*this);
        commands = std::move(other.commands);
        events = std::move(other.events);
        thread = std::move(other.thread);
    }
    return *this;
}

TxWorkerHandle::~TxWorkerHandle() {
    if (thread.joinable()) (void)shut_down_tx_worker(*this);
}

std::vector<TxWorkerEvent> shut_down_tx_worker(TxWorkerHandle& handle) {
    (void)handle.commands.send(tx_command::Shutdown{});
    handle.commands.reset();
    if (handle.thread.joinable()) handle.thread.join();
    std::vector<TxWorkerEvent> left;
    // Drained only after the join, when the worker can add nothing more, so its last reports are
    // included.
    handle.events.try_recv_all(left);
    handle.events.close();
    return left;
}

}  // namespace narvo
