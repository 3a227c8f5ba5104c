#include "xcp/worker.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/printable_text.hpp"
#include "hardware/delivery_latency.hpp"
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
      max_dto_(session_.transport.max_dto),
      ledger_(std::chrono::milliseconds(session_.transport.timeout_ms), pending_bound()) {}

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
    counters_->answers_owed = ledger_.unanswered_in_session();
}

void XcpWorker::serve(XcpRequest& request) {
    try {
        run_xcp_command(request);
    } catch (const std::exception& error) {
        fail(error.what());
    }
    // The SYNCH after a time-out went unanswered too: the ECU no longer holds
    // the session (a reset, switched off), and the session ends here.
    if (ledger_.synch_unanswered() && state_ != XcpConnectionState::Failed) {
        fail(fmt::format("the ECU does not answer: SYNCH after {} ms timed out", session_.transport.timeout_ms));
    }
    if (ledger_.unanswered() && state_ != XcpConnectionState::Failed) fail(*ledger_.unanswered());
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
                // The new session holds every variable: none is set aside yet.
                set_aside_.clear();
                session_ = prepared_xcp_session(std::move(body.session));
                using S = XcpConnectionState;
                if (state_ == S::Connected || state_ == S::DaqReady || state_ == S::DaqRunning) set_aside_other_byte_orders(false);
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
    if (ledger_.slave_silent() && counters_->stops_queued.load() > 0) return "DAQ is stopping and the XCP slave does not answer";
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
    ledger_.connect_sent();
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
    set_aside_other_byte_orders(true);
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

void XcpWorker::set_aside_other_byte_orders(bool report) {
    const auto order_name = [](bool big_endian) { return big_endian ? "MSB_FIRST" : "MSB_LAST"; };
    for (auto& variable : set_aside_) session_.variables.push_back(std::move(variable));
    set_aside_.clear();
    other_byte_order_.clear();
    std::vector<std::string> names;
    std::erase_if(session_.variables, [&](const XcpVariable& variable) {
        if (!variable.a2l_big_endian || *variable.a2l_big_endian == big_endian_) return false;
        std::string name = fmt::format("{} ({})", printable_text(variable.symbol.name), order_name(*variable.a2l_big_endian));
        set_aside_.push_back(variable);
        other_byte_order_[variable.id] = name;
        names.push_back(std::move(name));
        return true;
    });
    if (!report || names.empty()) return;
    constexpr std::size_t kNamesShown = 20;
    std::string named = fmt::format("{}", fmt::join(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), kNamesShown)), ", "));
    if (names.size() > kNamesShown) named += fmt::format(" and {} more", names.size() - kNamesShown);
    report_status(fmt::format("The ECU codes its values {}, but the A2L file codes {} variable(s) otherwise; they are neither measured nor tuned: {}.",
                              order_name(big_endian_), names.size(), named));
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

std::string XcpWorker::timeout_text(bool pending_waited) const {
    if (!pending_waited) return fmt::format("timeout after {} ms", session_.transport.timeout_ms);
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(pending_bound());
    if (bound.count() % 1000 == 0) return fmt::format("timeout after {} s pending", bound.count() / 1000);
    return fmt::format("timeout after {} ms pending", bound.count());
}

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
    (void)ledger_.passed_over(reply, Clock::now());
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
    const bool silent_end = ending && ledger_.synch_unanswered();
    // A reply may still be owed: a SYNCH first, but before CONNECT, which starts afresh.
    if (ledger_.synch_needed() && code != xcp_command::kConnect && !silent_end) {
        auto synched = resynchronise(report_traffic, ending);
        if (!synched && !(ending && ledger_.synch_unanswered())) return std::unexpected(synched.error());
    }
    // An answer owed that never came ends the session, but its DAQ stop and
    // DISCONNECT still go out: the ECU answers other commands, and its DAQ
    // would run on.
    if (ledger_.unanswered() && !ending) return std::unexpected(*ledger_.unanswered());
    command.resize(static_cast<std::size_t>(max_cto_), 0);
    // A slave that left the SYNCH unanswered is silent: STOP and DISCONNECT still
    // go out, for an ECU that may yet hear them, but no answer is awaited.
    std::expected<XcpBytes, std::string> reply = std::unexpected(timeout_text());
    if (!(ending && ledger_.synch_unanswered())) {
        reply = send_and_wait(command, report_traffic);
    } else if (auto sent = transmit(command, report_traffic); !sent) {
        reply = std::unexpected(sent.error());
    } else {
        ledger_.sent_unawaited();
    }
    // The slave's session ends with DISCONNECT: nothing owed before it is
    // awaited any more. What it still owes (the DISCONNECT's own answer
    // among them, when it did not come) stays counted for the window.
    if (code == xcp_command::kDisconnect) ledger_.session_ended(reply.has_value());
    return reply;
}

std::expected<void, std::string> XcpWorker::resynchronise(bool report_traffic, bool ending) {
    while (ledger_.synch_needed()) {
        if (auto synched = synch_once(report_traffic); !synched) return synched;
        // The session's work ends with the command to follow: nothing owed is awaited.
        if (ending) ledger_.owed_let_go();
        // The ECU answered the SYNCH while still at work on a command given
        // up: that command's answer is owed yet, and no command goes before
        // it came or its guard is over, or the next would take it.
        if (auto late = await_owed_answers(); !late) return late;
    }
    ledger_.owed_let_go();
    publish_awaited(false);
    return {};
}

bool XcpWorker::take_waiting_frame(Clock::time_point deadline) {
    RecvStatus status = RecvStatus::Empty;
    const auto now = Clock::now();
    auto frame = tap_.recv_timeout(std::clamp<Clock::duration>(deadline - now, Clock::duration::zero(), kCancelCheck), &status);
    if (!frame) return status != RecvStatus::Disconnected;
    taken_from_tap(std::span(&*frame, 1));
    if (is_xcp_command_reply(*frame)) {
        pass_over_reply(frame->data());
    } else if (handle_dto_frame(*frame)) {
        flush_samples();
    }
    return true;
}

std::expected<void, std::string> XcpWorker::await_owed_answers() {
    while (ledger_.answer_awaited(false)) {
        const auto now = Clock::now();
        ledger_.guards_checked(now);
        if (const auto& lost = ledger_.unanswered()) return std::unexpected(*lost);
        if (!ledger_.answer_awaited(false)) break;
        if (cancelling()) return std::unexpected(fmt::format("Cancelled: {}.", wait_cut_reason().value_or("the XCP session was stopped")));
        if (!take_waiting_frame(ledger_.next_command_waits_until(false).value_or(now))) return std::unexpected(timeout_text());
    }
    return {};
}

void XcpWorker::wait_for_quiet() {
    if (!ledger_.next_command_waits_until(true)) return;
    if (counters_->quiet_begun) counters_->quiet_begun();
    while (const auto until = ledger_.next_command_waits_until(true)) {
        const auto now = Clock::now();
        ledger_.guards_checked(now);
        if (now >= *until || cancelling() || !take_waiting_frame(*until)) break;
    }
}

Clock::duration XcpWorker::quiet_guard() const {
    // A store-and-forward gateway's copy comes up to this long behind its answer.
    constexpr auto kGatewayLag = std::chrono::milliseconds(3);
    // The longest frame on the slowest bus this side of the gateway (125 kbit/s).
    constexpr auto kFrameTime = std::chrono::milliseconds(2);
    return kGatewayLag + kFrameTime + delivery_latency_;
}

void XcpWorker::publish_awaited(bool in_flight, std::size_t awaited_size) {
    counters_->replies_awaited = ledger_.owed() + (in_flight ? 1 : 0);
    counters_->awaited_reply_size = in_flight ? awaited_size : 1;
}

std::expected<void, std::string> XcpWorker::synch_once(bool report_traffic) {
    XcpBytes synch = {xcp_command::kSynch};
    synch.resize(static_cast<std::size_t>(max_cto_), 0);
    ledger_.set_bounds(std::chrono::milliseconds(session_.transport.timeout_ms), pending_bound());
    auto deadline = Clock::now() + std::chrono::milliseconds(session_.transport.timeout_ms);
    publish_awaited(true);
    if (auto sent = transmit(synch, report_traffic); !sent) return std::unexpected(sent.error());
    ledger_.synch_sent();
    // SYNCH is answered at once: no EV_CMD_PENDING extends its wait.
    pending_allowed_ = pended_ = false;
    awaiting_synch_ = true;
    const struct SynchWaitEnd {
        bool& awaiting;
        ~SynchWaitEnd() { awaiting = false; }
    } wait_end{awaiting_synch_};
    // Replies of earlier commands are passed over until SYNCH's own answer.
    while (true) {
        auto reply = wait_for_reply(deadline, !report_traffic, 1);
        if (!reply) {
            const bool past_deadline = Clock::now() >= deadline;
            if (ledger_.synch_ended_unanswered(past_deadline, cancelling())) {
                counters_->slave_lacks_synch = true;
                counters_->late_hidden_replies = 0;
                ledger_.synch_answered(Clock::now());
                return {};
            }
            // A slave that leaves the SYNCH unanswered owes no late reply.
            if (ledger_.synch_unanswered()) counters_->late_hidden_replies = 0;
            return std::unexpected(reply.error());
        }
        const auto verdict = ledger_.synch_reply(*reply, counters_->slave_lacks_synch.load(), Clock::now());
        if (verdict == XcpReplyLedger::SynchReply::PassedOver) {
            ++counters_->replies_passed_over;
            continue;
        }
        if (verdict == XcpReplyLedger::SynchReply::AnswerWithoutSynch) counters_->slave_lacks_synch = true;
        break;
    }
    ledger_.synch_answered(Clock::now());
    return {};
}

std::expected<XcpBytes, std::string> XcpWorker::send_and_wait(const XcpBytes& command, bool report_traffic) {
    ledger_.set_bounds(std::chrono::milliseconds(session_.transport.timeout_ms), pending_bound());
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
    // Inside a tune, a copy of the answer still on its way must not answer
    // the next command: the response identifier goes quiet first.
    if (reply && serving_tune_ && !reply->empty() && (*reply)[0] == xcp_pid::kPositive) ledger_.answered(Clock::now(), quiet_guard());
    return reply;
}

std::expected<void, std::string> XcpWorker::transmit(const XcpBytes& command, bool report_traffic) {
    CanFrame frame = new_can_frame(session_.transport.cro_id, command, static_cast<BusNumber>(session_.transport.channel));
    frame.is_rx = false;
    frame.is_fd = frame.is_brs = session_.transport.mode == XcpTransportMode::CanFd;
    frame.timestamp_us =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_).count());
    wait_for_quiet();
    Clock::time_point sent_at;
    std::vector<CanFrame> before;
    std::expected<void, std::string> transmitted;
    {
        std::lock_guard lock(backend_->mutex);
        if (backend_->backend) delivery_latency_ = backend_delivery_latency(*backend_->backend);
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
            ledger_.reply_came();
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
    ledger_.given_up(positive_size, pended_, cancelled);
    if (cancelled) return std::unexpected(fmt::format("Cancelled: {}.", wait_cut_reason().value_or("the XCP session was stopped")));
    std::string text = timeout_text(pended_ && deadline >= pending_limit_);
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
