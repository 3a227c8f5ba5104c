#pragma once

// The XCP master of one session on its own thread: one request at a time
// through the command layer (one command frame on the CRO identifier, its
// reply awaited from the frame tap without holding the back end's lock), DAQ
// data decoded between requests and while a command waits, everything
// reported as events.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "xcp/commands.hpp"
#include "xcp/daq.hpp"
#include "xcp/reply_ledger.hpp"
#include "xcp/runtime.hpp"

namespace narvo {

// The session copy the worker runs on: capacities 64 or 8 by mode, time-out clamped.
XcpSession prepared_xcp_session(XcpSession session);

class XcpWorker {
public:
    XcpWorker(XcpSession session, std::shared_ptr<LockedBackend> backend, Receiver<XcpRequest> requests,
              Receiver<CanFrame> tap, Sender<XcpEvent> events, std::shared_ptr<XcpSharedCounters> counters);

    // The thread's body: serves requests until Shutdown or the handle is gone,
    // then disconnects unless Failed. Every exception ends as a Failed event.
    void run();

    // One tapped frame that is not a reply: decoded while DAQ runs, its
    // samples held for the next flush_samples(); false when it belongs to no configured ODT.
    bool handle_dto_frame(const CanFrame& frame);

private:
    void serve(XcpRequest& request);
    void run_xcp_command(XcpRequest& request);
    void fail(const std::string& error);
    void set_state(XcpConnectionState state);
    void report_status(std::string text);
    // Sends the held samples first, so that the events keep their order.
    void send_event(XcpEvent event);
    // The samples decoded since the last flush, as one event.
    void flush_samples();
    void between_requests();
    void watch_daq();

    std::expected<void, std::string> connect();
    void after_connect();
    // The variables the A2L file codes in another byte order than the ECU
    // reported at its last Connect are set aside, neither measured nor tuned;
    // named in one note when `report`. Those set aside before are compared
    // afresh.
    void set_aside_other_byte_orders(bool report);
    std::expected<void, std::string> disconnect();
    // DISCONNECT, whatever the STOP before it (`stopped`) did: an ECU that
    // missed the STOP ends its DAQ with its session.
    std::expected<void, std::string> disconnect_after(const std::expected<void, std::string>& stopped);
    std::expected<void, std::string> stop_daq();
    std::expected<void, std::string> start_daq();
    std::expected<void, std::string> configure_daq();
    std::expected<std::vector<XcpDaqEventInfo>, std::string> discover_daq_events();
    void write_value(const XcpRequest::WriteValue& request);
    // The bytes the ECU holds for the variable, read without showing in the
    // traffic; `each_behind_synch`: a SYNCH goes before each UPLOAD.
    std::expected<XcpBytes, std::string> read_back(const XcpVariable& variable, bool each_behind_synch = false);
    // Why the request at hand (a tune or not) is passed over or cut short, if
    // it is: the handle is shutting down and the worker has not yet taken its
    // Shutdown request; or, for a tune, a Disconnect waits behind it, or a
    // StopDaq does once a command timed out.
    [[nodiscard]] std::optional<std::string> cancel_reason(bool tune) const;
    // Why the wait under way is cut short, if it is: the request is (as
    // above), or the command was announced pending and a Disconnect or a
    // StopDaq waits behind it.
    [[nodiscard]] std::optional<std::string> wait_cut_reason() const;
    // Whether the request under way is being cut short.
    [[nodiscard]] bool cancelling() const;
    // Whether the request under way is a tune that a queued Disconnect or
    // StopDaq may still cut short: its write has not left.
    [[nodiscard]] bool tune_cuttable() const;
    void index_pids();

    // Sends one command and returns its own reply; the only bus access. One
    // command is outstanding at a time: after a time-out or a cut-short wait,
    // a SYNCH goes first (but before CONNECT) and what comes before its
    // answer is dropped. STOP and DISCONNECT still reach a slave that left the
    // SYNCH unanswered, but no reply is awaited of it. An EV_CMD_PENDING of
    // the command starts its time-out again, up to pending_bound() from its send.
    std::expected<XcpBytes, std::string> exchange(XcpBytes command, bool report_traffic);
    std::expected<XcpBytes, std::string> send_and_wait(const XcpBytes& command, bool report_traffic);
    std::expected<void, std::string> transmit(const XcpBytes& command, bool report_traffic);
    // SYNCH until one is answered with nothing owed: the answers of commands
    // given up that the ECU may still be at work on are awaited first, for
    // their guards (XcpReplyLedger), unless the command to follow ends the
    // session's work (`ending`: STOP or DISCONNECT).
    std::expected<void, std::string> resynchronise(bool report_traffic, bool ending);
    std::expected<void, std::string> synch_once(bool report_traffic);
    // The answers still owed past the SYNCH's: each passed over and counted
    // when it comes; one announced pending that does not come within
    // pending_bound() means the ECU no longer answers, and the session fails.
    std::expected<void, std::string> await_owed_answers();
    // The quiet after an answer: every reply inside it is passed over and counted.
    void wait_for_quiet();
    // One frame taken from the tap, if one comes before `deadline` (a reply
    // passed over, DAQ data decoded); false when the tap is closed.
    bool take_waiting_frame(std::chrono::steady_clock::time_point deadline);
    // How long the response identifier stays quiet after an answer inside a
    // tune: the lag of a copying gateway, a frame time, and the back end's delivery latency.
    [[nodiscard]] std::chrono::steady_clock::duration quiet_guard() const;
    // Tells the tap how many replies may take its reserved places: the
    // command's own while one is in flight (`awaited_size`: the shortest
    // positive reply that can answer it), and those still owed.
    void publish_awaited(bool in_flight, std::size_t awaited_size = 1);
    // The first reply that can answer the command: a positive one shorter
    // than `positive_size` is not it. `deadline` moves with each EV_CMD_PENDING
    // while pending_allowed_, up to pending_limit_.
    std::expected<XcpBytes, std::string> wait_for_reply(std::chrono::steady_clock::time_point& deadline, bool hidden,
                                                        std::size_t positive_size);
    // Frames the tap held as a command left: replies passed over, DAQ data taken.
    void drop_stale_replies(const std::vector<CanFrame>& waiting);
    // A reply no command takes: counted, and no longer owed, unless it is a
    // positive one too short to answer any command whose answer is owed.
    void pass_over_reply(std::span<const std::uint8_t> reply);
    // How long EV_CMD_PENDING events may extend one command from its send.
    [[nodiscard]] std::chrono::steady_clock::duration pending_bound() const;
    // Frames taken from the tap: the unreserved places they held are free again.
    void taken_from_tap(std::span<const CanFrame> frames);
    std::expected<void, std::string> transact(XcpBytes command);
    std::expected<void, std::string> transact_hidden(XcpBytes command);
    // The give-up text of a command: its time-out, or, when its wait ran to
    // the pending bound (`pending_waited`), that bound.
    std::string timeout_text(bool pending_waited = false) const;

    XcpSession session_;
    std::shared_ptr<LockedBackend> backend_;
    Receiver<XcpRequest> requests_;
    Receiver<CanFrame> tap_;
    Sender<XcpEvent> events_;
    std::shared_ptr<XcpSharedCounters> counters_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    std::uint64_t max_cto_ = 8;
    std::uint64_t max_dto_ = 8;
    bool big_endian_ = false;
    std::uint8_t resource_ = 0;
    bool daq_config_stale_ = true;
    XcpConnectionState state_ = XcpConnectionState::Disconnected;
    std::vector<XcpDaqList> daq_lists_;
    // The variables set aside for their byte order, as the session gave them,
    // and by id the name a refusal gives each.
    std::vector<XcpVariable> set_aside_;
    std::map<std::string, std::string> other_byte_order_;
    // ODT of each PID: list index and ODT index, or none.
    std::array<std::optional<std::pair<std::uint16_t, std::uint16_t>>, 256> odt_of_pid_{};
    // What the slave still owes, and for how long.
    XcpReplyLedger ledger_;
    bool leaving_ = false;           // the Shutdown request was taken
    bool serving_tune_ = false;      // the request under way is a WriteValue
    bool write_left_ = false;        // a DOWNLOAD of the tune under way reached the bus
    bool pending_allowed_ = false;   // EV_CMD_PENDING may extend the wait under way (not a SYNCH's)
    bool pended_ = false;            // the command under way was announced pending
    bool awaiting_synch_ = false;    // the wait under way is a SYNCH's
    std::chrono::steady_clock::time_point pending_limit_{};  // the latest end of the wait under way
    // How late the back end hands on a frame after it was on the bus, as it said at the last transmit.
    std::chrono::microseconds delivery_latency_{0};

    std::vector<XcpSample> held_samples_;
    DaqSilenceWatch silence_;
    std::uint64_t dropped_reported_ = 0;
    std::chrono::steady_clock::time_point last_drop_report_{};
};

}  // namespace narvo
