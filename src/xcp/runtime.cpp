#include "xcp/runtime.hpp"

#include "base/thread_start.hpp"
#include "xcp/worker.hpp"

namespace narvo {

std::string_view xcp_connection_state_name(XcpConnectionState state) {
    switch (state) {
        case XcpConnectionState::Disconnected: return "Disconnected";
        case XcpConnectionState::Connecting: return "Connecting";
        case XcpConnectionState::Connected: return "Connected";
        case XcpConnectionState::ConfiguringDaq: return "ConfiguringDaq";
        case XcpConnectionState::DaqReady: return "DaqReady";
        case XcpConnectionState::DaqRunning: return "DaqRunning";
        default: return "Failed";
    }
}

namespace {

// Whether a reply may take a reserved place: the worker awaits one more
// than the tap holds there, and it can be the answer (an error, or a
// positive reply as long as the command's).
bool takes_reserved_place(const CanFrame& frame, XcpSharedCounters& counters) {
    const auto data = frame.data();
    if (data[0] == xcp_pid::kPositive && data.size() < counters.awaited_reply_size.load()) return false;
    if (counters.reserved_replies_queued.fetch_add(1) < counters.replies_awaited.load()) return true;
    (void)take_one_expected_reply(counters.reserved_replies_queued);
    return false;
}

// Queues the frame for the worker and wakes it unless a wake is under way.
// The last places of the tap stay free for the replies the worker awaits
// and one EV_CMD_PENDING of its command: any other frame that finds no room
// is dropped, and every frame dropped is counted.
void hand_to_worker(const CanFrame& frame, const Sender<CanFrame>& tap, XcpSharedCounters& counters) {
    const XcpTapPlace place = xcp_tap_place(frame);
    const bool reserved_reply = place == XcpTapPlace::Reply && takes_reserved_place(frame, counters);
    const bool unreserved = (place == XcpTapPlace::Reply && !reserved_reply) || place == XcpTapPlace::Other ||
                            (place == XcpTapPlace::Pending && counters.pending_events_queued.fetch_add(1) > 0);
    const bool room = !unreserved || counters.unreserved_frames_queued.fetch_add(1) < kXcpFrameTapCapacity - kXcpTapReservedForReplies;
    if (room && tap.try_send(frame)) {
        if (!counters.frames_rung.exchange(true)) counters.inbox.ring();
        return;
    }
    if (unreserved) --counters.unreserved_frames_queued;
    if (reserved_reply) (void)take_one_expected_reply(counters.reserved_replies_queued);
    if (place == XcpTapPlace::Pending) --counters.pending_events_queued;
    if (tap.is_connected()) ++counters.dropped_frames;
}

}  // namespace

XcpTapPlace xcp_tap_place(const CanFrame& frame) {
    const auto data = frame.data();
    if (is_xcp_command_reply(frame)) return XcpTapPlace::Reply;
    if (data.size() >= 2 && data[0] == xcp_pid::kEvent && data[1] == xcp_event::kCmdPending) return XcpTapPlace::Pending;
    return XcpTapPlace::Other;
}

bool is_xcp_command_reply(const CanFrame& frame) {
    const auto data = frame.data();
    return !data.empty() && (data[0] == xcp_pid::kNegative || data[0] == xcp_pid::kPositive);
}

bool take_one_expected_reply(std::atomic<std::uint64_t>& count) {
    std::uint64_t value = count.load();
    while (value > 0 && !count.compare_exchange_weak(value, value - 1)) {
    }
    return value > 0;
}

std::expected<XcpRuntimeHandle, std::string> XcpRuntimeHandle::spawn(XcpSession session,
                                                                    std::shared_ptr<LockedBackend> backend,
                                                                    std::shared_ptr<CaptureRoutes> routes) {
    auto [request_sender, request_receiver] = unbounded_channel<XcpRequest>();
    auto [tap_sender, tap_receiver] = bounded_channel<CanFrame>(kXcpFrameTapCapacity);
    auto [event_sender, event_receiver] = bounded_channel<XcpEvent>(kXcpEventCapacity);
    XcpRuntimeHandle handle;
    handle.counters_ = std::make_shared<XcpSharedCounters>();
    handle.channel_ = static_cast<std::uint32_t>(session.transport.channel);
    handle.cro_id_ = session.transport.cro_id;
    handle.dto_id_ = session.transport.dto_id;
    auto worker = std::make_shared<XcpWorker>(std::move(session), std::move(backend), std::move(request_receiver),
                                              std::move(tap_receiver), std::move(event_sender), handle.counters_);
    auto thread = start_thread("the XCP worker", [worker, counters = handle.counters_] {
        worker->run();
        counters->finished = true;
    });
    if (!thread) return std::unexpected(thread.error());
    handle.thread_ = std::move(*thread);
    handle.requests_ = std::move(request_sender);
    handle.tap_ = std::move(tap_sender);
    handle.events_ = std::move(event_receiver);
    if (routes) {
        handle.route_ = routes->add(static_cast<BusNumber>(handle.channel_), FrameIdentifier::of_number(handle.dto_id_),
                                    [tap = handle.tap_, counters = handle.counters_](const CanFrame& frame, std::uint64_t /*captured_us*/) {
                                        if (!frame.is_rx || frame.is_error) return;
                                        if (xcp_tap_place(frame) != XcpTapPlace::Other) ++counters->answers_routed;
                                        hand_to_worker(frame, tap, *counters);
                                    });
        handle.routes_ = std::move(routes);
        handle.routed_ = true;
    }
    return handle;
}

XcpRuntimeHandle::~XcpRuntimeHandle() { (void)shutdown(); }

XcpRuntimeHandle& XcpRuntimeHandle::operator=(XcpRuntimeHandle&& other) noexcept {
    if (this == &other) return *this;
    (void)shutdown();
    requests_ = std::move(other.requests_);
    tap_ = std::move(other.tap_);
    events_ = std::move(other.events_);
    counters_ = std::move(other.counters_);
    thread_ = std::move(other.thread_);
    channel_ = other.channel_;
    cro_id_ = other.cro_id_;
    dto_id_ = other.dto_id_;
    routes_ = std::move(other.routes_);
    route_ = other.route_;
    routed_ = other.routed_;
    answers_tapped_ = other.answers_tapped_;
    return *this;
}

std::expected<void, std::string> XcpRuntimeHandle::send(XcpRequest request) {
    // Counted before it is queued: from now on the worker passes over what waits before it.
    std::atomic<std::uint32_t>* ahead = std::holds_alternative<XcpRequest::Disconnect>(request.body) ? &counters_->disconnects_queued
                                        : std::holds_alternative<XcpRequest::StopDaq>(request.body) ? &counters_->stops_queued
                                                                                                     : nullptr;
    if (ahead) ++*ahead;
    if (!requests_.send(std::move(request))) {
        if (ahead) --*ahead;
        return std::unexpected(std::string("XCP worker is unavailable."));
    }
    counters_->inbox.ring();
    return {};
}

bool XcpRuntimeHandle::on_session_road(const CanFrame& frame) const {
    return counters_ && frame.is_rx && !frame.is_error && frame.bus == channel_ && FrameIdentifier::of_number(dto_id_).names(frame);
}

bool XcpRuntimeHandle::is_session_reply(const CanFrame& frame) const {
    return on_session_road(frame) && xcp_tap_place(frame) != XcpTapPlace::Other;
}

bool XcpRuntimeHandle::tap_frame(const CanFrame& frame) {
    if (!on_session_road(frame)) return false;
    if (xcp_tap_place(frame) != XcpTapPlace::Other) ++answers_tapped_;
    bool hidden_reply = false;
    if (is_xcp_command_reply(frame)) {
        // The slave answers in order: a reply ahead of the SYNCH's answer may be
        // a late one; the SYNCH's answer ends the lateness. ERR_CMD_UNKNOWN is
        // that answer only from a slave known to lack SYNCH, or once no late
        // reply is owed: else it is read as the late refusal it may be.
        const auto data = frame.data();
        const bool unknown = data.size() >= 2 && data[0] == xcp_pid::kNegative && data[1] == xcp_error::kCmdUnknown;
        const bool ends_synch = (data.size() >= 2 && data[0] == xcp_pid::kNegative && data[1] == xcp_error::kCmdSynch) ||
                                (unknown && (counters_->late_hidden_replies.load() == 0 || counters_->slave_lacks_synch.load()));
        hidden_reply = (!ends_synch && take_one_expected_reply(counters_->late_hidden_replies)) || take_one_expected_reply(counters_->pending_hidden_replies);
        if (ends_synch) counters_->late_hidden_replies = 0;
    }
    if (!routes_) hand_to_worker(frame, tap_, *counters_);
    return hidden_reply;
}

std::size_t XcpRuntimeHandle::take_events(std::vector<XcpEvent>& out) { return events_.try_recv_all(out); }

std::vector<XcpEvent> XcpRuntimeHandle::shutdown() {
    std::vector<XcpEvent> last;
    if (!thread_.joinable()) return last;
    if (routes_) routes_->remove(route_);
    routes_.reset();
    counters_->stopping = true;
    (void)requests_.send(XcpRequest{XcpRequest::Shutdown{}});
    counters_->inbox.ring();
    // The events are taken while the worker ends, so that it never waits for room.
    while (!counters_->finished.load()) {
        if (auto event = events_.recv_timeout(std::chrono::milliseconds(2))) last.push_back(std::move(*event));
    }
    events_.try_recv_all(last);
    events_.close();
    thread_.join();
    return last;
}

}  // namespace narvo
