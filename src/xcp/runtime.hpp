#pragma once

// The window's handle on the XCP master of one running calibration session,
// and what passes between them: requests to the worker thread, the frames of
// the session's DTO identifier forwarded from the live road, and the worker's
// events (state, traffic, console texts, DAQ samples, tune results).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/doorbell.hpp"
#include "can/frame.hpp"
#include "measure/capture_routes.hpp"
#include "measure/hardware_session.hpp"
#include "series/sample_history.hpp"
#include "xcp/daq_event.hpp"
#include "xcp/session.hpp"

namespace narvo {

enum class XcpConnectionState : std::uint8_t {
    Disconnected,
    Connecting,
    Connected,
    ConfiguringDaq,
    DaqReady,
    DaqRunning,
    Failed,
};

std::string_view xcp_connection_state_name(XcpConnectionState state);

// One decoded DAQ value. The source (session id and variable id or element
// key) is shared by every sample of one ODT entry, so a sample allocates nothing.
struct XcpSample {
    SampleValue value;
    std::shared_ptr<const XcpVariableId> source;
    std::uint64_t timestamp_us = 0;  // the DTO frame's, on the capture clock

    [[nodiscard]] const std::string& session_id() const { return source->session_id; }
    [[nodiscard]] const std::string& variable_id() const { return source->variable_id; }
};

struct XcpRequest {
    struct Connect {};
    struct Disconnect {};
    struct StartDaq {};
    struct StopDaq {};
    struct WriteValue {
        std::string variable_id;
        std::string value;
        bool hex = false;
    };
    struct Configure {
        XcpSession session;
    };
    struct Shutdown {};
    std::variant<Connect, Disconnect, StartDaq, StopDaq, WriteValue, Configure, Shutdown> body;
};

struct XcpEvent {
    struct Traffic {
        CanFrame frame;
        std::chrono::steady_clock::time_point sent_at;
    };
    struct StateChanged {
        std::string session_id;
        XcpConnectionState state;
    };
    struct Failed {
        std::string session_id;
        std::string error;
    };
    struct Status {
        std::string session_id;
        std::string text;
        bool problem = false;  // the session's latest problem, though its state stays
    };
    struct DaqEventsDiscovered {
        std::string session_id;
        std::vector<XcpDaqEventInfo> events;
    };
    struct Samples {
        std::string session_id;
        std::vector<XcpSample> samples;
    };
    struct TuneReadBack {
        std::string session_id;
        std::string variable_id;
        SampleValue value;
    };
    struct TuneWritten {
        std::string session_id;
        std::string variable_id;
    };
    struct TuneReadBackFailed {
        std::string session_id;
        std::string variable_id;
        std::string error;
        bool read_back_failed = true;
    };
    struct TuneWriteFailed {
        std::string session_id;
        std::string variable_id;
        std::string error;
    };
    // The problem a Status reported no longer holds (DAQ data flows again).
    struct ProblemCleared {
        std::string session_id;
        std::string text;  // the problem's text, as reported
    };
    std::variant<Traffic, StateChanged, Failed, Status, DaqEventsDiscovered, Samples, TuneReadBack, TuneWritten,
                 TuneReadBackFailed, TuneWriteFailed, ProblemCleared>
        body;
};

inline constexpr std::size_t kXcpFrameTapCapacity = 4096;
// Places of the tap other frames leave free: the reply of the one command
// outstanding and an EV_CMD_PENDING event of it.
inline constexpr std::size_t kXcpTapReservedForReplies = 2;
inline constexpr std::size_t kXcpEventCapacity = 4096;

// Which places of the tap a frame may take: a command reply (FF, FE) that
// the worker awaits and an EV_CMD_PENDING (FD 05) may take the reserved ones;
// DAQ data, every other event packet (EV_DAQ_OVERLOAD, a service request...)
// and the replies beyond those awaited only the others.
enum class XcpTapPlace : std::uint8_t { Reply, Pending, Other };
XcpTapPlace xcp_tap_place(const CanFrame& frame);
// A reply to a command, positive (FF) or error (FE).
bool is_xcp_command_reply(const CanFrame& frame);
// Lowers a count of expected replies by one unless it is zero; true when it did.
bool take_one_expected_reply(std::atomic<std::uint64_t>& count);

// What the handle and its worker share besides the queues.
struct XcpSharedCounters {
    std::atomic<std::uint64_t> pending_hidden_replies{0};  // replies of hidden commands still expected
    // Hidden commands whose wait ended unanswered: their replies may still
    // come, ahead of the answer to the SYNCH that follows, which ends the wait.
    std::atomic<std::uint64_t> late_hidden_replies{0};
    std::atomic<std::uint64_t> dropped_frames{0};          // frames a full tap could not take
    // Frames in the tap that may fill it but for kXcpTapReservedForReplies
    // places: the Other ones, and the EV_CMD_PENDING events behind the first.
    std::atomic<std::size_t> unreserved_frames_queued{0};
    std::atomic<std::size_t> pending_events_queued{0};  // EV_CMD_PENDING events in the tap
    // Replies the worker awaits (one per command outstanding: the one in
    // flight and those given up whose answers are owed), the shortest
    // positive one that can answer the command in flight, and the replies in
    // the tap that took reserved places (at most as many as awaited).
    std::atomic<std::size_t> replies_awaited{0};
    std::atomic<std::size_t> awaited_reply_size{1};
    std::atomic<std::uint64_t> reserved_replies_queued{0};
    // Set as the worker ends: the answers the ECU may still send to its
    // commands given up (a DISCONNECT's among them).
    std::atomic<std::uint64_t> answers_owed{0};
    // Replies no command took: late ones of commands given up, duplicates, strays.
    std::atomic<std::uint64_t> replies_passed_over{0};
    // Replies and EV_CMD_PENDING events the capture routes handed to the
    // worker: those the window's road has not offered yet are still to come there.
    std::atomic<std::uint64_t> answers_routed{0};
    // The slave is known not to have SYNCH (it answers it ERR_CMD_UNKNOWN):
    // then ERR_CMD_UNKNOWN ends a SYNCH even while a late reply is owed.
    std::atomic<bool> slave_lacks_synch{false};
    // How long EV_CMD_PENDING events may extend one command, in ms; negative:
    // the longer of 30 s and ten time-outs.
    std::atomic<std::int64_t> pending_bound_ms{-1};
    // Set by the handle's shutdown: the queued requests are not sent and the
    // one under way stops waiting for its reply.
    std::atomic<bool> stopping{false};
    // Disconnect and StopDaq requests queued and not yet taken by the worker:
    // a Disconnect goes ahead of the tunes queued before it, a StopDaq too
    // once a command of the session has timed out.
    std::atomic<std::uint32_t> disconnects_queued{0};
    std::atomic<std::uint32_t> stops_queued{0};
    std::atomic<bool> finished{false};  // the worker thread has left its loop
    // Run on the worker's thread as it begins to wait for the response
    // identifier to go quiet after an answer, before it looks at the tap
    // again; set before the first request (XcpRuntimeHandle::on_quiet_begun).
    std::function<void()> quiet_begun;
    // Rung for every request and tapped frame, so the worker wakes for either.
    Doorbell inbox;
    // A ring for frames is under way: frames queued before the worker clears
    // it need no other, so that a burst wakes the worker once.
    std::atomic<bool> frames_rung{false};
};

class XcpRuntimeHandle {
public:
    // Starts the worker on a copy of the session (capacities 64 or 8 by mode,
    // time-out clamped into 10..5000 ms); it is not connected yet. With the
    // capture routes of the hardware session that captures its bus, the frames
    // of its bus and DTO identifier (in its format) reach the worker from the
    // capture threads as they are captured; without, through tap_frame.
    static std::expected<XcpRuntimeHandle, std::string> spawn(XcpSession session, std::shared_ptr<LockedBackend> backend,
                                                              std::shared_ptr<CaptureRoutes> routes = nullptr);

    XcpRuntimeHandle(XcpRuntimeHandle&&) noexcept = default;
    // A running worker held before is shut down first.
    XcpRuntimeHandle& operator=(XcpRuntimeHandle&& other) noexcept;
    ~XcpRuntimeHandle();

    // Queues a request; "XCP worker is unavailable." once the worker has ended.
    // A Disconnect cuts short the tune under way, unless its write has left
    // (then its reply is awaited), and passes over the tunes queued before it
    // ("Not sent: ..."); a StopDaq does so once a command of the session has
    // timed out.
    std::expected<void, std::string> send(XcpRequest request);
    // Offers a received frame (one the capture output holds): forwarded to the
    // worker when it is on the session's bus and DTO identifier, in the format
    // the identifier's number gives it (extended above 0x7FF), and no capture
    // route took it there already; true when it is the reply to a hidden
    // command (a late one included), which the caller then keeps out of the capture.
    bool tap_frame(const CanFrame& frame);
    // Whether the frame is a command reply (positive or error) or an
    // EV_CMD_PENDING received on the session's bus and response identifier:
    // the slave's word to a command, never traffic of the bus.
    [[nodiscard]] bool is_session_reply(const CanFrame& frame) const;
    // The replies and EV_CMD_PENDING events the worker had through the capture
    // routes that tap_frame has not been offered yet; 0 without routes.
    [[nodiscard]] std::uint64_t answers_not_yet_tapped() const noexcept {
        if (!routed_ || !counters_) return 0;
        const std::uint64_t routed = counters_->answers_routed.load();
        return routed > answers_tapped_ ? routed - answers_tapped_ : 0;
    }
    // The answers the ended worker's commands still owe the ECU (none while it runs).
    [[nodiscard]] std::uint64_t answers_owed() const noexcept { return counters_ ? counters_->answers_owed.load() : 0; }
    // Replies of hidden commands the tap still keeps out of the capture, late ones included.
    [[nodiscard]] std::uint64_t hidden_replies_owed() const noexcept {
        return counters_ ? counters_->pending_hidden_replies.load() + counters_->late_hidden_replies.load() : 0;
    }
    // Every waiting event, appended to `out`, without waiting; their number.
    std::size_t take_events(std::vector<XcpEvent>& out);
    // Ends the worker and joins it: the requests still queued are reported as
    // not sent, the one under way stops waiting, and the worker disconnects on
    // its way out unless Failed. The events it sent meanwhile are returned.
    std::vector<XcpEvent> shutdown();

    // Whether the worker has left its loop: nothing sent reaches it any more.
    [[nodiscard]] bool ended() const noexcept { return !counters_ || counters_->finished.load(); }
    [[nodiscard]] std::uint32_t channel() const noexcept { return channel_; }
    [[nodiscard]] std::uint32_t dto_id() const noexcept { return dto_id_; }
    [[nodiscard]] std::uint32_t cro_id() const noexcept { return cro_id_; }
    [[nodiscard]] std::uint64_t pending_hidden_replies() const noexcept {
        return counters_ ? counters_->pending_hidden_replies.load() : 0;
    }
    // How many replies no command took (late, duplicated or stray ones), and
    // how many frames a full tap dropped.
    [[nodiscard]] std::uint64_t replies_passed_over() const noexcept { return counters_ ? counters_->replies_passed_over.load() : 0; }
    [[nodiscard]] std::uint64_t dropped_frames() const noexcept { return counters_ ? counters_->dropped_frames.load() : 0; }
    // Runs `hook` on the worker's thread each time it begins to wait out the
    // quiet after an answer, ahead of its next look at the tap: a bus of our
    // own puts the frames still on their way there in the tap then. Set
    // before the first request.
    void on_quiet_begun(std::function<void()> hook) {
        if (counters_) counters_->quiet_begun = std::move(hook);
    }
    // How long EV_CMD_PENDING events may extend one command from its send
    // (by default the longer of 30 s and ten time-outs).
    void bound_pending_wait(std::chrono::milliseconds bound) {
        if (counters_) counters_->pending_bound_ms = std::max<std::int64_t>(bound.count(), 0);
    }

private:
    XcpRuntimeHandle() = default;
    // A received frame, without error, on the session's bus and response identifier.
    [[nodiscard]] bool on_session_road(const CanFrame& frame) const;

    Sender<XcpRequest> requests_;
    Sender<CanFrame> tap_;
    Receiver<XcpEvent> events_;
    std::shared_ptr<XcpSharedCounters> counters_;
    std::thread thread_;
    std::uint32_t channel_ = 0;
    std::uint32_t cro_id_ = 0;
    std::uint32_t dto_id_ = 0;
    std::shared_ptr<CaptureRoutes> routes_;  // with the route of this worker's frames
    std::uint64_t route_ = 0;
    bool routed_ = false;              // the worker had its frames from the capture routes
    std::uint64_t answers_tapped_ = 0;  // replies and EV_CMD_PENDING events offered to tap_frame
};

}  // namespace narvo
