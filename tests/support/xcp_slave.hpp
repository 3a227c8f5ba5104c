#pragma once

// An XCP-on-CAN slave written from the published standard's CAN transport
// (one packet per frame, PID first; commands on CRO, replies, events and DAQ
// data on DTO), for the XCP master's tests. It answers as ECUs do, at once
// (within the transmit call): a memory image with writable and
// write-protected regions, either byte order, MAX_CTO/MAX_DTO, RESOURCE bits,
// named event channels, predefined DAQ lists before the dynamic ones
// (MIN_DAQ, which the master cannot reconfigure), a DAQ_KEY_BYTE, a largest
// ODT entry (MAX_ODT_ENTRY_SIZE_DAQ) and the entry sizes it takes
// (GRANULARITY_ODT_ENTRY_SIZE_DAQ), static DAQ lists, bit-wise ODT entries (a BIT_OFFSET
// other than 0xFF samples one bit of the element), dynamic DAQ lists sampled
// from memory, and switches for late, missing, short and negative replies,
// replies announced pending (EV_CMD_PENDING) or held until the test lets
// them go, stray short replies ahead of the real one, duplicated replies
// (the copy late on the road if asked), a slave that does not know SYNCH, a
// reset, for a slave that acknowledges DOWNLOAD but drops the bytes, and for
// silence. Asked to, it stamps its frames with the time it sends them on a
// capture clock.
// Until CONNECT, and after DISCONNECT or a reset, it answers nothing but CONNECT. It
// counts the commands it held unanswered at once, SYNCH aside, which the
// standard lets a master send while a reply is owed.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "can/frame.hpp"
#include "hardware/backend.hpp"

namespace narvo::testing {

struct XcpSlaveEventChannel {
    std::string name;
    std::uint8_t cycle = 10;
    std::uint8_t unit = 6;  // ms
    std::uint8_t properties = 0x04;  // DAQ
    std::uint8_t max_daq_list = 1;
};

struct XcpSlaveRegion {
    std::uint32_t base = 0;
    std::vector<std::uint8_t> bytes;
    bool writable = true;
};

struct XcpSlaveConfig {
    std::uint32_t cro_id = 0x7E0;
    std::uint32_t dto_id = 0x7E8;
    BusNumber bus = 1;
    bool big_endian = false;
    std::uint8_t max_cto = 8;
    std::uint16_t max_dto = 8;
    std::uint8_t resource = 0x05;  // CAL/PAG and DAQ
    std::vector<XcpSlaveEventChannel> events;
    std::optional<std::uint16_t> reported_event_channels;  // GET_DAQ_PROCESSOR_INFO's MAX_EVENT_CHANNEL
    std::uint8_t first_pid_offset = 0;                      // added to every FIRST_PID (wraps at 256)
    std::vector<XcpSlaveRegion> regions;
    bool fd = false;
    std::uint8_t min_daq = 0;                   // predefined DAQ lists (one ODT each), numbered before the dynamic ones
    std::uint8_t daq_key_byte = 0;              // bits 6-7: 0 absolute ODT numbers, else relative with the list's number
    std::uint8_t max_odt_entry_size = 0xFF;     // MAX_ODT_ENTRY_SIZE_DAQ: a larger WRITE_DAQ is refused
    std::uint8_t entry_granularity = 1;         // GRANULARITY_ODT_ENTRY_SIZE_DAQ: a WRITE_DAQ of another multiple is refused
    bool static_daq = false;                    // DAQ_PROPERTIES bit 0 clear: FREE_DAQ and the ALLOC commands are unknown
    // Another node of the bus sends 29-bit frames with the DTO identifier's
    // number: one just ahead of each reply, whose bytes read as a positive
    // reply, and (sent by XcpSlaveBackend) one every kTwinPeriod while DAQ
    // runs, whose bytes read as DAQ data of the first running ODT.
    bool twin_before_replies = false;
    bool twin_during_daq = false;
    // A minimal slave answers SYNCH with ERR_CMD_UNKNOWN instead of ERR_CMD_SYNCH.
    bool knows_synch = true;
    // Replies are padded with zeros to MAX_CTO, as many ECUs fill every frame.
    bool pad_replies = false;
    // Another node sends a frame of another identifier (kLoadId, as long as
    // the frames can be) just behind each reply, as on a loaded bus.
    bool load_after_replies = false;
    // SYNCH is answered at once, ahead of replies still under way, as an ECU
    // answers it while a write it announced pending goes on.
    bool synch_overtakes = false;
    // A gateway copies every answer (SYNCH's too): the copies of successive
    // answers go 0, 1, 2 and 3 ms behind them in turn, the replies after
    // each copy behind it, so that a copy is still on its way when the next
    // command leaves.
    bool copy_every_answer = false;
};

inline constexpr std::uint32_t kLoadId = 0x100;

// When the frames answering one command go on the bus, counted from the
// command: the first after `first`, each further one `step` after the one
// before; held ones wait for XcpSlaveBackend::release_held. The first
// `at_once` frames (an earlier command's late reply) go at once all the same.
struct XcpSlaveTiming {
    std::chrono::milliseconds first{0};
    std::chrono::milliseconds step{0};
    bool held = false;
    std::size_t at_once = 0;
    // Which of the frames is a gateway's copy of the answer: it is on its way
    // until its time, or until the master begins to wait out its quiet
    // (XcpSlaveBackend::hurry_copies), whichever comes first.
    std::optional<std::size_t> copy;
};

inline constexpr std::chrono::milliseconds kTwinPeriod{200};

class XcpSlave {
public:
    explicit XcpSlave(XcpSlaveConfig config);

    // The reply frames to one frame sent on the bus (none for other identifiers).
    std::vector<CanFrame> on_frame(const CanFrame& frame);
    // The DTO frames of every running DAQ list of the event channel, sampled from memory now.
    std::vector<CanFrame> sample_event(std::uint16_t channel, std::uint64_t timestamp_us);

    // Switches: the reply to the next command with this code comes `delay` late
    // (taken by the back end), never (but for the EV_CMD_PENDING events it is
    // announced with), cut to `length` bytes, or negative.
    void delay_next(std::uint8_t command, std::chrono::milliseconds delay);
    void drop_next(std::uint8_t command);
    // The reply to the next command with this code waits until another
    // command arrives and goes out just ahead of that one's reply, as a reply
    // comes that the master gave up waiting for.
    void hold_next_until_another_command(std::uint8_t command);
    void shorten_next(std::uint8_t command, std::size_t length);
    void refuse_next(std::uint8_t command, std::uint8_t error_code);
    // The next command with this code is announced pending: `count` EV_CMD_PENDING
    // packets (FD 05), the first `gap` after the command and each further one
    // `gap` after the one before, then its reply `gap` after the last, as an ECU
    // that writes flash-emulated or EEPROM-backed parameters asks for time. A
    // reply also held until released comes when let go, its events at once.
    void announce_pending_next(std::uint8_t command, std::size_t count, std::chrono::milliseconds gap);
    // The reply to the next command with this code stays off the bus until the
    // test lets it go (XcpSlaveBackend::release_held), as a slow ECU's.
    void hold_next_until_released(std::uint8_t command);
    // The reply to the next command with this code stays off the bus until
    // the next SYNCH has come and its answer left, and goes `after` that, as
    // an ECU answers a SYNCH while at work on a write and then the write.
    void hold_next_until_synch(std::uint8_t command, std::chrono::milliseconds after);
    // Whether the frame is the SYNCH that lets the held replies go, and when
    // they go then; the switch is spent (called by the back end).
    std::optional<std::chrono::milliseconds> take_synch_release(const CanFrame& frame);
    // The held replies are on their way `after` now (called by the back end that held them).
    void held_replies_released(std::chrono::milliseconds after = std::chrono::milliseconds(0));
    // The reply to the next command with this code comes after a frame with
    // these bytes, as a bridge that duplicates or a second master sends one.
    void stray_before_next(std::uint8_t command, std::vector<std::uint8_t> bytes);
    // The reply to the next command with this code goes on the bus twice, as
    // a gateway that duplicates frames sends it. A copy that lags on the road
    // reaches the master only with the next command's answers, though it was
    // captured at once (with capture times stamped). `passed` commands of
    // the code are answered once first. A copy `late` goes on the bus that
    // long after the answer, as a store-and-forward gateway sends it; the
    // replies to later commands follow it. The answers of `times` commands
    // of the code are copied so.
    void duplicate_next(std::uint8_t command, bool lags_on_road = false, std::size_t passed = 0,
                        std::chrono::milliseconds late = std::chrono::milliseconds(0), std::size_t times = 1);
    // The frames the slave sends carry the time they were sent, in µs from
    // `origin`, as a capture on that clock stamps them.
    void stamp_capture_times(std::chrono::steady_clock::time_point origin);
    // The ECU restarts: its session and DAQ lists are gone, it answers only CONNECT.
    void reset();
    // A silent slave neither acts on a command nor answers it, as an ECU switched off.
    void set_silent(bool silent);
    // Every reply comes this late (taken by the back end), unless delay_next says otherwise.
    void set_reply_delay(std::chrono::milliseconds delay);
    // DOWNLOAD is acknowledged but its bytes are not stored.
    void set_lying(bool lying);
    // From now on every answer is copied, or none is (XcpSlaveConfig::copy_every_answer).
    void set_copy_every_answer(bool copy);
    // How many answers have been copied.
    [[nodiscard]] std::size_t answers_copied();

    void write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> read_memory(std::uint32_t address, std::size_t size);
    // The command packets that reached the slave, in order, answered or not.
    [[nodiscard]] std::vector<std::vector<std::uint8_t>> received_commands();
    // How many of them had this command code.
    [[nodiscard]] std::size_t received_count(std::uint8_t code);
    // The most commands, SYNCH aside, that reached the slave while it had not yet answered them.
    [[nodiscard]] std::size_t most_outstanding();
    // Whether a copy lagging on the road waits to reach the master with the next command's answers.
    [[nodiscard]] bool copy_on_road();
    // The most outstanding is counted afresh from the commands outstanding now.
    void count_outstanding_afresh();
    [[nodiscard]] bool daq_running();
    [[nodiscard]] std::vector<std::uint16_t> running_channels();
    // When the frames last produced go out, taken by the back end; none: at once.
    std::optional<XcpSlaveTiming> take_timing();
    // How many EV_CMD_PENDING packets the slave has produced.
    [[nodiscard]] std::size_t pending_events_sent();
    // The other node's frame while DAQ runs (twin_during_daq), else none.
    std::optional<CanFrame> daq_twin();
    [[nodiscard]] const XcpSlaveConfig& config() const { return config_; }

private:
    struct Entry {
        std::uint32_t address = 0;
        std::uint8_t size = 0;
        std::uint8_t bit_offset = 0xFF;  // 0xFF: the whole element; else one bit of it, sent as 0 or 1
    };
    struct Odt {
        std::vector<Entry> entries;
    };
    struct List {
        std::vector<Odt> odts;
        std::uint16_t event = 0;
        bool selected = false;
        bool running = false;
        std::uint8_t first_pid = 0;
    };

    // The frames that answer one command, with the switches above applied.
    std::vector<CanFrame> answer(const std::vector<std::uint8_t>& cmd, std::chrono::steady_clock::time_point now);
    std::vector<std::uint8_t> handle(const std::vector<std::uint8_t>& cmd);
    std::vector<std::uint8_t> positive(std::initializer_list<std::uint8_t> bytes) const;
    std::vector<std::uint8_t> negative(std::uint8_t code) const;
    void put16(std::vector<std::uint8_t>& out, std::uint16_t value) const;
    std::uint16_t get16(const std::vector<std::uint8_t>& cmd, std::size_t at) const;
    std::uint32_t get32(const std::vector<std::uint8_t>& cmd, std::size_t at) const;
    std::optional<std::uint8_t> byte_at(std::uint32_t address) const;
    bool store(std::uint32_t address, std::uint8_t value);
    CanFrame frame_of(std::vector<std::uint8_t> bytes) const;
    // A 29-bit frame with the DTO identifier's number: the PID given, then DE AD BE EF over and over.
    CanFrame twin_of(std::uint8_t pid) const;

    std::mutex mutex_;
    XcpSlaveConfig config_;
    bool connected_ = false;
    bool silent_ = false;
    bool lying_ = false;
    std::vector<std::vector<std::uint8_t>> received_;
    std::uint32_t mta_ = 0;
    std::vector<List> lists_;
    std::uint16_t ptr_list_ = 0;
    std::uint8_t ptr_odt_ = 0;
    std::uint8_t ptr_entry_ = 0;
    std::map<std::uint8_t, std::chrono::milliseconds> delays_;
    std::map<std::uint8_t, bool> drops_;
    std::set<std::uint8_t> held_codes_;
    std::vector<CanFrame> held_;  // a reply waiting for the next command
    std::map<std::uint8_t, std::size_t> shortened_;
    std::map<std::uint8_t, std::uint8_t> refusals_;
    std::map<std::uint8_t, std::pair<std::size_t, std::chrono::milliseconds>> announced_;
    std::set<std::uint8_t> released_codes_;
    std::map<std::uint8_t, std::chrono::milliseconds> synch_holds_;  // held replies that go after the SYNCH behind them
    std::optional<std::chrono::milliseconds> synch_release_;        // the held replies go this long after the next SYNCH
    std::map<std::uint8_t, std::vector<std::uint8_t>> strays_;
    struct Duplicate {
        bool lags_on_road = false;
        std::size_t passed = 0;  // commands of the code still answered once
        std::chrono::milliseconds late{0};
        std::size_t times = 1;  // commands of the code whose answers are still to be copied
    };
    std::map<std::uint8_t, Duplicate> duplicated_;
    std::vector<CanFrame> lagging_;            // copies that reach the master with the next command's answers
    std::optional<std::chrono::steady_clock::time_point> capture_origin_;
    std::size_t pending_events_sent_ = 0;
    std::size_t answers_copied_ = 0;  // copy_every_answer: how far behind the next copy goes
    std::optional<XcpSlaveTiming> pending_timing_;
    std::chrono::milliseconds reply_delay_{0};
    // When each reply not yet on the bus is due, in order.
    std::deque<std::chrono::steady_clock::time_point> owed_;
    std::size_t most_outstanding_ = 0;
    std::map<std::uint32_t, std::string> event_names_;  // pseudo addresses of the event names
};

// A back end whose bus holds one XCP slave: each transmitted frame goes to the
// slave and its replies come back as received frames. The slave answers in
// order, as a real one does: a late reply holds back the replies after it.
// pump() sends the DTO frames of an event channel.
class XcpSlaveBackend : public CanBackend {
public:
    explicit XcpSlaveBackend(std::shared_ptr<XcpSlave> slave) : slave_(std::move(slave)) {}
    ~XcpSlaveBackend() override { close(); }

    [[nodiscard]] std::string_view name() const override { return "XCP slave"; }
    std::expected<void, std::string> open(FrameSender frames) override;
    std::expected<void, std::string> transmit(const CanFrame& frame) override;
    void close() override;
    [[nodiscard]] bool is_active() const override { return true; }

    // Sends the DTO frames of the channel's running lists; their number.
    std::size_t pump(std::uint16_t channel, std::uint64_t timestamp_us);
    // A frame on the bus as if the slave had sent it.
    void inject(CanFrame frame);
    // How many frames the other node has sent while DAQ ran (twin_during_daq).
    std::size_t twins_sent();
    // Every frame transmitted so far (the master's commands).
    std::vector<CanFrame> transmitted();
    void fail_transmit(std::optional<std::string> error);
    // Lets the held replies go, in order, with what waits behind them.
    void release_held();
    // Every frame from now on carries the time it went on the bus, in µs
    // from `origin`, as a capture on that clock stamps it.
    void stamp_capture_times(std::chrono::steady_clock::time_point origin);
    // How many replies are held.
    std::size_t held_count();
    // The gateway's copies still on their way go on the bus now, with the
    // frames ahead of them and those already due (a held reply stops them);
    // how many frames the back end has put on the bus in all.
    std::uint64_t hurry_copies();
    // A second ECU on the bus, on identifiers of its own: it answers its commands at once.
    void add_ecu(std::shared_ptr<XcpSlave> ecu);

private:
    std::shared_ptr<XcpSlave> slave_;
    std::shared_ptr<XcpSlave> second_ecu_;
    std::mutex mutex_;
    std::optional<FrameSender> frames_;
    std::vector<CanFrame> transmitted_;
    void deliver_late(std::stop_token stop);

    struct Late {
        std::chrono::steady_clock::time_point due;
        CanFrame frame;
        bool held = false;
        bool copy = false;
    };
    std::condition_variable_any late_ready_;
    std::deque<Late> late_;
    std::jthread late_thread_;
    void send_twins(std::stop_token stop);
    std::condition_variable_any twin_wait_;
    std::size_t twins_sent_ = 0;
    std::jthread twin_thread_;
    std::optional<std::string> transmit_error_;
    std::optional<std::chrono::steady_clock::time_point> capture_origin_;
    std::uint64_t frames_on_bus_ = 0;
    // Sends the frame (the lock held), stamped when capture times are asked for.
    void put_on_bus(CanFrame frame);
    // Lets the held replies go `after` now (the lock held).
    void release_held_locked(std::chrono::milliseconds after);
};

}  // namespace narvo::testing
