#include "xcp/worker.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "xcp/elements.hpp"

namespace narvo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRequestWait = std::chrono::milliseconds(20);
constexpr auto kCancelCheck = std::chrono::milliseconds(5);
constexpr std::size_t kUnexpectedNamed = 3;
// How long EV_CMD_PENDING events may extend one command at least, and in time-outs.
constexpr auto kPendingBoundFloor = std::chrono::seconds(30);
constexpr int kPendingBoundTimeouts = 10;
// The samples held for one event at most, while frames keep coming.
constexpr std::size_t kSamplesPerEvent = 65'536;

// A frame's data bytes in hexadecimal, "[FC 01 02]", or "[no data]".
std::string describe_frame_data(const CanFrame& frame) {
    const auto data = frame.data();
    if (data.empty()) return "[no data]";
    return fmt::format("[{:02X}]", fmt::join(data, " "));
}


std::uint64_t capacity_of(XcpTransportMode mode) { return mode == XcpTransportMode::CanFd ? 64 : 8; }

}  // namespace

XcpSession prepared_xcp_session(XcpSession session) {
    session.transport.max_cto = session.transport.max_dto = capacity_of(session.transport.mode);
    session.transport.timeout_ms = std::clamp<std::uint64_t>(session.transport.timeout_ms, 10, 5000);
    return session;
}

XcpWorker::XcpWorker(XcpSession session, std::shared_ptr<LockedBackend> backend, Receiver<XcpRequest> requests,
                     Receiver<CanFrame> tap, Sender<XcpEvent> events, std::shared_ptr<XcpSharedCounters> counters)
    : session_(prepared_xcp_session(std::move(session))),
      backend_(std::move(backend)),
      requests_(std::move(requests)),
      tap_(std::move(tap)),
      events_(std::move(events)),
      counters_(std::move(counters)),
      max_cto_(session_.transport.max_cto),
      max_dto_(session_.transport.max_dto) {}

void XcpWorker::run() {
    try {
        while (true) {
            RecvStatus status = RecvStatus::Empty;
            auto request = requests_.try_recv(&status);
            if (!request) {
                if (status == RecvStatus::Disconnected) break;
                between_requests();
                // A ring that came meanwhile is kept: the wait then returns at once.
                (void)counters_->inbox.wait_for(kRequestWait);
                continue;
            }
            if (std::holds_alternative<XcpRequest::Shutdown>(request->body)) break;
            if (std::holds_alternative<XcpRequest::Disconnect>(request->body)) --counters_->disconnects_queued;
            if (std::holds_alternative<XcpRequest::StopDaq>(request->body)) --counters_->stops_queued;
            const auto* write = std::get_if<XcpRequest::WriteValue>(&request->body);
            // Nothing queued behind the stop reaches the bus, nor a tune queued before a Disconnect or a late StopDaq.
            if (const auto reason = cancel_reason(write != nullptr)) {
                if (write) {
                    send_event(XcpEvent{XcpEvent::TuneWriteFailed{session_.id, write->variable_id, fmt::format("Not sent: {}.", *reason)}});
                }
                continue;
            }
            serving_tune_ = write != nullptr;
            serve(*request);
            serving_tune_ = write_left_ = false;
        }
        leaving_ = true;
        if (state_ != XcpConnectionState::Failed) (void)disconnect();
    } catch (const std::exception& error) {
        fail(error.what());
    } catch (...) {
        fail("XCP worker stopped on an unknown error.");
    }
    // The answers the ECU may still send: the window keeps them off the scripts' road.
    counters_->answers_owed = replies_owed_;
}

void XcpWorker::serve(XcpRequest& request) {
    try {
        run_xcp_command(request);
    } catch (const std::exception& error) {
        fail(error.what());
    }
    // The SYNCH after a time-out went unanswered too: the ECU no longer holds
    // the session (a reset, switched off), and the session ends here.
    if (synch_unanswered_ && state_ != XcpConnectionState::Failed) {
        fail(fmt::format("the ECU does not answer: SYNCH after {} ms timed out", session_.transport.timeout_ms));
    }
    if (owed_unanswered_ && state_ != XcpConnectionState::Failed) fail(*owed_unanswered_);
}

void XcpWorker::between_requests() {
    // Frames come one by one: they are taken until none waits, so that a
    // burst leaves as one event.
    std::vector<CanFrame> frames;
    // Frames queued from here on ring the inbox again.
    counters_->frames_rung = false;
    const auto take = [&] {
        taken_from_tap(frames);
        for (const auto& frame : frames) {
            // A reply between commands answers none: a late or a duplicated one (PIDs of DAQ data may read as replies).
            if (!handle_dto_frame(frame) && is_xcp_command_reply(frame)) pass_over_reply(frame.data());
        }
        frames.clear();
    };
    while (tap_.try_recv_all(frames) > 0 && held_samples_.size() < kSamplesPerEvent) take();
    // Frames may still wait behind a full event: the next turn comes at once.
    if (held_samples_.size() >= kSamplesPerEvent) counters_->inbox.ring();
    take();
    flush_samples();
    watch_daq();
}

void XcpWorker::watch_daq() {
    const auto now = Clock::now();
    const std::uint64_t dropped = counters_->dropped_frames.load();
    if (dropped != dropped_reported_ && now - last_drop_report_ >= std::chrono::seconds(1)) {
        report_status(fmt::format("{} DAQ frame(s) dropped: the XCP worker fell behind.", dropped - dropped_reported_));
        dropped_reported_ = dropped;
        last_drop_report_ = now;
    }
    if (state_ != XcpConnectionState::DaqRunning) return;
    // The warning stands while the silence lasts: it is withdrawn once data comes again.
    const auto silent = silence_.check(now);
    if (!silent) return;
    std::string warning = silence_.warning();
    if (*silent) {
        send_event(XcpEvent{XcpEvent::Status{session_.id, std::move(warning), true}});
    } else {
        send_event(XcpEvent{XcpEvent::ProblemCleared{session_.id, std::move(warning)}});
    }
}

void XcpWorker::run_xcp_command(XcpRequest& request) {
    std::visit(
        [&](auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, XcpRequest::Connect>) {
                if (auto connected = connect(); !connected) return fail(connected.error());
                after_connect();
            } else if constexpr (std::is_same_v<T, XcpRequest::Disconnect>) {
                if (auto done = disconnect(); !done) fail(done.error());
            } else if constexpr (std::is_same_v<T, XcpRequest::StopDaq>) {
                // A STOP the ECU missed leaves its DAQ running: the DISCONNECT still goes out, and
                // decides between a disconnected session and one that failed on the stop.
                if (auto stopped = stop_daq(); !stopped && !disconnect_after(stopped)) {
                    fail(fmt::format("DAQ stop: {}", stopped.error()));
                }
            } else if constexpr (std::is_same_v<T, XcpRequest::StartDaq>) {
                if (auto done = start_daq(); !done) fail(done.error());
            } else if constexpr (std::is_same_v<T, XcpRequest::WriteValue>) {
                write_value(body);
            } else if constexpr (std::is_same_v<T, XcpRequest::Configure>) {
                reconcile_variable_elements(body.session.variables);
                session_ = prepared_xcp_session(std::move(body.session));
                daq_config_stale_ = true;
                resolve_odt_entries(daq_lists_, session_);
            }
        },
        request.body);
}

std::optional<std::string> XcpWorker::cancel_reason(bool tune) const {
    if (counters_->stopping.load() && !leaving_) return "the XCP session was stopped";
    if (!tune) return std::nullopt;
    if (counters_->disconnects_queued.load() > 0) return "the XCP session is disconnecting";
    if (slave_silent_ && counters_->stops_queued.load() > 0) return "DAQ is stopping and the XCP slave does not answer";
    return std::nullopt;
}

std::optional<std::string> XcpWorker::wait_cut_reason() const {
    if (auto reason = cancel_reason(tune_cuttable())) return reason;
    if (!pended_) return std::nullopt;
    if (counters_->disconnects_queued.load() > 0) return "the XCP session is disconnecting";
    if (counters_->stops_queued.load() > 0) return "DAQ is stopping";
    return std::nullopt;
}

bool XcpWorker::cancelling() const { return wait_cut_reason().has_value(); }

bool XcpWorker::tune_cuttable() const { return serving_tune_ && !write_left_; }

void XcpWorker::fail(const std::string& error) {
    // A request cut short by the stop is no failure of the session: it still disconnects on its way out.
    if (cancelling()) return;
    state_ = XcpConnectionState::Failed;
    send_event(XcpEvent{XcpEvent::Failed{session_.id, error}});
}

void XcpWorker::set_state(XcpConnectionState state) {
    state_ = state;
    send_event(XcpEvent{XcpEvent::StateChanged{session_.id, state}});
}

void XcpWorker::report_status(std::string text) { send_event(XcpEvent{XcpEvent::Status{session_.id, std::move(text)}}); }

void XcpWorker::send_event(XcpEvent event) {
    flush_samples();
    (void)events_.send(std::move(event));
}

void XcpWorker::flush_samples() {
    if (held_samples_.empty()) return;
    (void)events_.send(XcpEvent{XcpEvent::Samples{session_.id, std::exchange(held_samples_, {})}});
}

std::expected<void, std::string> XcpWorker::connect() {
    using S = XcpConnectionState;
    if (state_ == S::Connected || state_ == S::DaqReady || state_ == S::DaqRunning) return {};
    if (auto problem = validate_xcp_transport(session_.transport)) return std::unexpected(std::move(*problem));
    // CONNECT starts afresh: nothing owed before it is awaited.
    replies_owed_ = pended_owed_ = 0;
    owed_unanswered_.reset();
    std::vector<CanFrame> stale;
    tap_.try_recv_all(stale);
    taken_from_tap(stale);
    set_state(S::Connecting);
    auto reply = exchange({xcp_command::kConnect, 0x00}, true);
    if (!reply) return std::unexpected(reply.error());
    auto payload = decode_xcp_response(*reply);
    if (!payload) return std::unexpected(payload.error());
    if (reply->size() < 8) return std::unexpected(std::string("XCP CONNECT response is shorter than 8 bytes."));
    const auto& r = *reply;
    const bool big_endian = (r[2] & 0x01) != 0;
    const std::uint64_t slave_cto = r[3];
    const std::uint64_t slave_dto = read_xcp_u16(r, 4, big_endian);
    if (slave_cto < 2 || slave_dto < 2) return std::unexpected(std::string("XCP slave reported invalid frame capacities."));
    big_endian_ = big_endian;
    resource_ = r[1];
    max_cto_ = std::max<std::uint64_t>(2, std::min(slave_cto, session_.transport.max_cto));
    max_dto_ = std::max<std::uint64_t>(2, std::min(slave_dto, session_.transport.max_dto));
    set_state(S::Connected);
    report_status(fmt::format("Connected (MAX_CTO {}, MAX_DTO {}, protocol {:X}).", max_cto_, max_dto_, r[6]));
    return {};
}

void XcpWorker::after_connect() {
    std::expected<std::vector<XcpDaqEventInfo>, std::string> events =
        (resource_ & 0x04) == 0 ? std::unexpected(std::string("XCP slave does not advertise DAQ support."))
                                : discover_daq_events();
    if (!events) {
        report_status(fmt::format("Connected, but ECU DAQ event discovery failed: {}", events.error()));
        events = std::vector<XcpDaqEventInfo>{};
    }
    session_.daq_events = *events;
    check_event_channels(session_);
    send_event(XcpEvent{XcpEvent::DaqEventsDiscovered{session_.id, *events}});
    report_status(events->empty() ? std::string("No ECU DAQ event channels are available.")
                                  : fmt::format("Discovered {} ECU DAQ event channel(s).", events->size()));
}

std::expected<void, std::string> XcpWorker::stop_daq() {
    if (state_ != XcpConnectionState::DaqRunning) return {};
    if (auto stopped = transact({xcp_command::kStartStopSynch, 0x00}); !stopped) return stopped;
    set_state(XcpConnectionState::DaqReady);
    report_status("DAQ stopped; XCP connection retained.");
    return {};
}

std::expected<void, std::string> XcpWorker::disconnect() {
    if (state_ == XcpConnectionState::Disconnected) return {};
    // An ECU that missed the STOP still gets the DISCONNECT, which ends its DAQ too.
    const auto stopped = state_ == XcpConnectionState::DaqRunning ? stop_daq() : std::expected<void, std::string>{};
    return disconnect_after(stopped);
}

std::expected<void, std::string> XcpWorker::disconnect_after(const std::expected<void, std::string>& stopped) {
    if (auto sent = transact({xcp_command::kDisconnect}); !sent) return sent;
    if (!stopped) report_status(fmt::format("DAQ stop failed before the disconnect: {}", stopped.error()));
    daq_lists_.clear();
    index_pids();
    set_state(XcpConnectionState::Disconnected);
    report_status("Disconnected.");
    return {};
}

std::string XcpWorker::timeout_text() const { return fmt::format("timeout after {} ms", session_.transport.timeout_ms); }

void XcpWorker::drop_stale_replies(const std::vector<CanFrame>& waiting) {
    taken_from_tap(waiting);
    for (const auto& frame : waiting) {
        if (is_xcp_command_reply(frame)) pass_over_reply(frame.data());
        else handle_dto_frame(frame);
    }
    flush_samples();
}

void XcpWorker::pass_over_reply(std::span<const std::uint8_t> reply) {
    ++counters_->replies_passed_over;
    // A second master's short reply, say, answers no command given up.
    if (!reply.empty() && reply[0] == xcp_pid::kPositive && reply.size() < owed_reply_size_) return;
    if (replies_owed_ > 0) --replies_owed_;
    pended_owed_ = std::min(pended_owed_, replies_owed_);
    if (replies_owed_ == 0) owed_reply_size_ = 1;
}

Clock::duration XcpWorker::pending_bound() const {
    if (const std::int64_t ms = counters_->pending_bound_ms.load(); ms >= 0) return std::chrono::milliseconds(ms);
    return std::max<Clock::duration>(kPendingBoundFloor, kPendingBoundTimeouts * std::chrono::milliseconds(session_.transport.timeout_ms));
}

void XcpWorker::taken_from_tap(std::span<const CanFrame> frames) {
    for (const CanFrame& frame : frames) {
        const XcpTapPlace place = xcp_tap_place(frame);
        // The EV_CMD_PENDING events behind the first took unreserved places,
        // and the replies beyond the reserved ones (which reply took which
        // does not matter: only the number of each).
        const bool unreserved = place == XcpTapPlace::Other ||
                                (place == XcpTapPlace::Pending && counters_->pending_events_queued.fetch_sub(1) > 1) ||
                                (place == XcpTapPlace::Reply && !take_one_expected_reply(counters_->reserved_replies_queued));
        if (unreserved) --counters_->unreserved_frames_queued;
    }
}

std::expected<XcpBytes, std::string> XcpWorker::exchange(XcpBytes command, bool report_traffic) {
    if (command.size() > max_cto_) {
        return std::unexpected(fmt::format("XCP command requires {} bytes but MAX_CTO is {}.", command.size(), max_cto_));
    }
    if (const auto reason = cancel_reason(tune_cuttable())) {
        return std::unexpected(fmt::format("Cancelled: {}.", *reason));
    }
    const std::uint8_t code = command[0];
    const bool ending = code == xcp_command::kDisconnect || (code == xcp_command::kStartStopSynch && command[1] == 0x00);
    // A reply may still be owed: a SYNCH first, but before CONNECT, which starts afresh.
    if (synch_needed_ && code != xcp_command::kConnect && !(ending && synch_unanswered_)) {
        auto synched = resynchronise(report_traffic, ending);
        if (!synched && !(ending && synch_unanswered_)) return std::unexpected(synched.error());
    }
    // An answer owed that never came ends the session, but its DAQ stop and
    // DISCONNECT still go out: the ECU answers other commands, and its DAQ
    // would run on.
    if (owed_unanswered_ && !ending) return std::unexpected(*owed_unanswered_);
    command.resize(static_cast<std::size_t>(max_cto_), 0);
    // A slave that left the SYNCH unanswered is silent: STOP and DISCONNECT still
    // go out, for an ECU that may yet hear them, but no answer is awaited.
    std::expected<XcpBytes, std::string> reply = std::unexpected(timeout_text());
    if (!(ending && synch_unanswered_)) {
        reply = send_and_wait(command, report_traffic);
    } else if (auto sent = transmit(command, report_traffic); !sent) {
        reply = std::unexpected(sent.error());
    }
    // The slave's session ends with DISCONNECT: nothing owed before it is
    // awaited any more. What it still owes (the DISCONNECT's own answer
    // among them, when it did not come) stays counted for the window.
    if (code == xcp_command::kDisconnect) {
        synch_needed_ = synch_unanswered_ = false;
        pended_owed_ = 0;
        owed_unanswered_.reset();
        if (reply) replies_owed_ = 0;
    }
    return reply;
}

std::expected<void, std::string> XcpWorker::resynchronise(bool report_traffic, bool ending) {
    while (true) {
        if (auto synched = synch_once(report_traffic); !synched) return synched;
        if (pended_owed_ == 0 || ending) break;
        // The ECU answered the SYNCH while still at work on a command it
        // announced pending: that command's answer is owed yet, and no
        // command goes before it came, or the next would take it.
        if (auto late = await_owed_answer(); !late) return late;
    }
    pended_owed_ = 0;
    replies_owed_ = 0;
    publish_awaited(false);
    return {};
}

std::expected<void, std::string> XcpWorker::await_owed_answer() {
    const auto bound = pending_bound();
    const auto deadline = Clock::now() + bound;
    while (pended_owed_ > 0) {
        const auto now = Clock::now();
        if (now >= deadline) {
            owed_unanswered_ = fmt::format("the ECU does not answer: a command it announced pending had no answer {} ms after it was given up",
                                           std::chrono::duration_cast<std::chrono::milliseconds>(bound).count());
            return std::unexpected(*owed_unanswered_);
        }
        if (cancelling()) return std::unexpected(fmt::format("Cancelled: {}.", wait_cut_reason().value_or("the XCP session was stopped")));
        RecvStatus status = RecvStatus::Empty;
        auto frame = tap_.recv_timeout(std::min<Clock::duration>(deadline - now, kCancelCheck), &status);
        if (!frame) {
            if (status == RecvStatus::Disconnected) return std::unexpected(timeout_text());
            continue;
        }
        taken_from_tap(std::span(&*frame, 1));
        if (is_xcp_command_reply(*frame)) {
            pass_over_reply(frame->data());
        } else if (handle_dto_frame(*frame)) {
            flush_samples();
        }
    }
    // Its answer came: the SYNCH that follows is answered with nothing owed.
    synch_needed_ = true;
    return {};
}

void XcpWorker::publish_awaited(bool in_flight, std::size_t awaited_size) {
    counters_->replies_awaited = replies_owed_ + (in_flight ? 1 : 0);
    counters_->awaited_reply_size = in_flight ? awaited_size : 1;
}

std::expected<void, std::string> XcpWorker::synch_once(bool report_traffic) {
    XcpBytes synch = {xcp_command::kSynch};
    synch.resize(static_cast<std::size_t>(max_cto_), 0);
    auto deadline = Clock::now() + std::chrono::milliseconds(session_.transport.timeout_ms);
    publish_awaited(true);
    if (auto sent = transmit(synch, report_traffic); !sent) return std::unexpected(sent.error());
    // SYNCH is answered at once: no EV_CMD_PENDING extends its wait.
    pending_allowed_ = pended_ = false;
    // Replies of earlier commands are passed over until SYNCH's own answer:
    // ERR_CMD_SYNCH; or ERR_CMD_UNKNOWN from a slave without SYNCH, once no
    // reply is owed or the slave is known to lack SYNCH, as a late refusal of
    // the command given up reads the same.
    bool unknown_passed_over = false;
    // What passing over the ERR_CMD_UNKNOWN took from the answers owed to
    // commands announced pending, while no reply has come after it.
    std::size_t pended_taken_by_unknown = 0;
    awaiting_synch_ = true;
    const struct SynchWaitEnd {
        bool& awaiting;
        ~SynchWaitEnd() { awaiting = false; }
    } wait_end{awaiting_synch_};
    while (true) {
        auto reply = wait_for_reply(deadline, !report_traffic, 1);
        if (!reply) {
            const bool timed_out = Clock::now() >= deadline && !cancelling();
            if (timed_out && unknown_passed_over) {
                // Nothing followed the ERR_CMD_UNKNOWN: it was the SYNCH's answer, and the reply owed never came.
                counters_->slave_lacks_synch = true;
                counters_->late_hidden_replies = 0;
                // It answered no command announced pending: that answer is owed still.
                pended_owed_ += pended_taken_by_unknown;
                replies_owed_ = pended_owed_;
                synch_needed_ = slave_silent_ = false;
                return {};
            }
            synch_unanswered_ = Clock::now() >= deadline;
            // A slave that leaves the SYNCH unanswered owes no late reply: what it sends next answers a command to come.
            if (synch_unanswered_) {
                counters_->late_hidden_replies = 0;
                replies_owed_ = pended_owed_ = 0;
            }
            return std::unexpected(reply.error());
        }
        const XcpBytes& r = *reply;
        const bool negative = r.size() >= 2 && r[0] == xcp_pid::kNegative;
        if (negative && r[1] == xcp_error::kCmdSynch) break;
        if (negative && r[1] == xcp_error::kCmdUnknown) {
            if (replies_owed_ == 0 || counters_->slave_lacks_synch.load()) {
                counters_->slave_lacks_synch = true;
                break;
            }
            if (!unknown_passed_over) {
                unknown_passed_over = true;
                const std::size_t pended = pended_owed_;
                pass_over_reply(r);
                pended_taken_by_unknown = pended - pended_owed_;
                continue;
            }
        }
        // A reply after the ERR_CMD_UNKNOWN: that one answered an earlier command.
        pended_taken_by_unknown = 0;
        pass_over_reply(r);
    }
    // The slave answers in order, but for the commands it is still at work on.
    replies_owed_ = pended_owed_;
    synch_needed_ = false;
    return {};
}

std::expected<XcpBytes, std::string> XcpWorker::send_and_wait(const XcpBytes& command, bool report_traffic) {
    auto deadline = Clock::now() + std::chrono::milliseconds(session_.transport.timeout_ms);
    publish_awaited(true, xcp_positive_reply_size(command));
    if (auto sent = transmit(command, report_traffic); !sent) {
        publish_awaited(false);
        return std::unexpected(sent.error());
    }
    // From here the ECU may hold the tune's value: its reply is awaited whatever is queued behind it.
    if (serving_tune_ && command[0] == xcp_command::kDownload) write_left_ = true;
    pending_allowed_ = true;
    pended_ = false;
    pending_limit_ = Clock::now() + pending_bound();
    auto reply = wait_for_reply(deadline, !report_traffic, xcp_positive_reply_size(command));
    pending_allowed_ = false;
    publish_awaited(false);
    return reply;
}

std::expected<void, std::string> XcpWorker::transmit(const XcpBytes& command, bool report_traffic) {
    CanFrame frame = new_can_frame(session_.transport.cro_id, command, static_cast<BusNumber>(session_.transport.channel));
    frame.is_rx = false;
    frame.is_fd = frame.is_brs = session_.transport.mode == XcpTransportMode::CanFd;
    frame.timestamp_us =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_).count());
    Clock::time_point sent_at;
    std::vector<CanFrame> before;
    std::expected<void, std::string> transmitted;
    {
        std::lock_guard lock(backend_->mutex);
        // What the tap holds as the command leaves came before it, however
        // long another sender held the back end: never its answer.
        tap_.try_recv_all(before);
        if (!report_traffic) ++counters_->pending_hidden_replies;
        transmitted = backend_->backend ? backend_->backend->transmit(frame)
                                        : std::expected<void, std::string>(std::unexpected("no open back end"));
        if (!transmitted && !report_traffic) (void)take_one_expected_reply(counters_->pending_hidden_replies);
        sent_at = Clock::now();
    }
    drop_stale_replies(before);
    if (!transmitted) return std::unexpected(fmt::format("XCP transmit failed: {}", transmitted.error()));
    if (report_traffic) send_event(XcpEvent{XcpEvent::Traffic{frame, sent_at}});
    return {};
}

std::expected<XcpBytes, std::string> XcpWorker::wait_for_reply(Clock::time_point& deadline, bool hidden,
                                                              std::size_t positive_size) {
    // Frames that were neither a reply nor DAQ data of a configured ODT: named when the wait times out.
    std::vector<std::string> unexpected;
    std::size_t unexpected_count = 0;
    bool cancelled = false;
    while (true) {
        const auto now = Clock::now();
        // Past the time-out, what the tap holds already is still read: a
        // worker held up (on a full event queue, say) finds the answer that
        // came while it could not look.
        const bool timed_out = now >= deadline;
        if (!timed_out && cancelling()) {
            cancelled = true;
            break;
        }
        RecvStatus status = RecvStatus::Empty;
        // In short slices, so that a stop is seen while the reply is awaited.
        auto frame = timed_out ? tap_.try_recv(&status)
                               : tap_.recv_timeout(std::min<Clock::duration>(deadline - now, kCancelCheck), &status);
        if (!frame) {
            if (timed_out || status == RecvStatus::Disconnected) break;
            continue;
        }
        taken_from_tap(std::span(&*frame, 1));
        const auto data = frame->data();
        // The ECU needs more time for the command: its time-out starts again,
        // up to the command's bound. Other events answer nothing.
        if (xcp_tap_place(*frame) == XcpTapPlace::Pending && pending_allowed_) {
            if (const auto at = Clock::now(); at < pending_limit_) {
                pended_ = true;
                deadline = std::max(deadline, std::min<Clock::time_point>(at + std::chrono::milliseconds(session_.transport.timeout_ms), pending_limit_));
                continue;
            }
        }
        // ERR_CMD_SYNCH answers a SYNCH only: coming now, it is a late one's.
        if (!awaiting_synch_ && data.size() >= 2 && data[0] == xcp_pid::kNegative && data[1] == xcp_error::kCmdSynch) {
            pass_over_reply(data);
            continue;
        }
        // A positive reply too short to carry the command's answer is another's (a duplicate, a second master).
        if (is_xcp_command_reply(*frame) && (data[0] == xcp_pid::kNegative || data.size() >= positive_size)) {
            slave_silent_ = synch_unanswered_ = false;
            return XcpBytes(data.begin(), data.end());
        }
        if (is_xcp_command_reply(*frame)) ++counters_->replies_passed_over;
        if (!is_xcp_command_reply(*frame) && handle_dto_frame(*frame)) {
            flush_samples();
        } else {
            if (unexpected.size() < kUnexpectedNamed) unexpected.push_back(describe_frame_data(*frame));
            ++unexpected_count;
        }
    }
    // A hidden command's reply may yet come: the frame tap keeps it out of the capture when it does.
    if (hidden && take_one_expected_reply(counters_->pending_hidden_replies)) ++counters_->late_hidden_replies;
    // The reply may still come, and must not be taken as the next command's.
    synch_needed_ = true;
    owed_reply_size_ = replies_owed_ == 0 ? positive_size : std::min(owed_reply_size_, positive_size);
    ++replies_owed_;
    if (pended_) ++pended_owed_;
    if (cancelled) return std::unexpected(fmt::format("Cancelled: {}.", wait_cut_reason().value_or("the XCP session was stopped")));
    slave_silent_ = true;
    std::string text = timeout_text();
    if (!unexpected.empty()) {
        text += fmt::format("; received instead: {}", fmt::join(unexpected, ", "));
        if (unexpected_count > unexpected.size()) text += fmt::format(" and {} more frame(s)", unexpected_count - unexpected.size());
    }
    return std::unexpected(std::move(text));
}

std::expected<void, std::string> XcpWorker::transact(XcpBytes command) {
    auto reply = exchange(std::move(command), true);
    if (!reply) return std::unexpected(reply.error());
    auto payload = decode_xcp_response(*reply);
    if (!payload) return std::unexpected(payload.error());
    return {};
}

std::expected<void, std::string> XcpWorker::transact_hidden(XcpBytes command) {
    auto reply = exchange(std::move(command), false);
    if (!reply) return std::unexpected(reply.error());
    auto payload = decode_xcp_response(*reply);
    if (!payload) return std::unexpected(payload.error());
    return {};
}

}  // namespace narvo
