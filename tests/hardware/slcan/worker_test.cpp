// The SLCAN serial worker on a pseudo-terminal: everything the adapter sent
// is waiting before the worker starts, so its first read takes all of it.
#include "hardware/slcan/receiver.hpp"

#include <gtest/gtest.h>

#include "support/bounded_thread.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace narvo {
namespace {

using namespace std::chrono_literals;

class PtyLine {
public:
    PtyLine() {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
        auto port = SerialPort::open(name, 921600, 50);  // raw mode before anything is written
        ::close(slave);
        if (port) port_ = std::move(*port);
    }
    ~PtyLine() {
        if (master_ >= 0) ::close(master_);
    }
    [[nodiscard]] bool ready() const { return master_ >= 0 && port_.is_open(); }
    SerialPort& port() { return port_; }

    // The adapter's end, for a writer that must not block.
    [[nodiscard]] int master() const { return master_; }

    void send(std::string_view bytes) const { ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

    // Sends `bytes` and waits, ten seconds at most, until the port holds every
    // one of them: whether it does.
    [[nodiscard]] bool send_and_wait_until_held(std::string_view bytes) {
        send(bytes);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (true) {
            const auto waiting = port_.bytes_to_read();
            if (waiting && *waiting == bytes.size()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
    }

    // Reads what the worker wrote until `ending` arrives.
    std::string read_until(std::string_view ending) const {
        std::string text;
        char buffer[256];
        for (int i = 0; i < 500 && !text.ends_with(ending); ++i) {
            pollfd entry{master_, POLLIN, 0};
            if (::poll(&entry, 1, 10) <= 0) continue;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    int master_ = -1;
    SerialPort port_;
};

TEST(SlcanWorker, OneLargeReadIsOneBatch) {
    PtyLine line;
    ASSERT_TRUE(line.ready());
    std::string incoming;
    for (int id = 1; id <= 40; ++id) incoming += fmt::format("t{:03X}0\r", id);
    incoming += "z\r\a";
    ASSERT_TRUE(line.send_and_wait_until_held(incoming));

    auto [command_sender, command_receiver] = unbounded_channel<std::string>();
    auto [frame_sender, frames] = unbounded_channel<CanFrame>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto state = std::make_shared<SlcanTransportState>();
    command_sender.send("t0011AA");  // written before the first read
    std::thread worker(run_slcan_receiver, std::move(command_receiver), std::move(frame_sender), stop,
                       std::move(line.port()), state, 921600);

    std::vector<CanFrame> received;
    for (int i = 0; i < 41; ++i) {
        auto frame = frames.recv_timeout(5s);
        ASSERT_TRUE(frame) << i;
        received.push_back(std::move(*frame));
    }
    stop->store(true);
    worker.join();
    EXPECT_EQ(line.read_until("C\r"), "t0011AA\rC\r");

    for (std::size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(received[i].id, i + 1);
        EXPECT_FALSE(received[i].is_error);
        if (i > 0) {
            EXPECT_GT(received[i].timestamp_us, received[i - 1].timestamp_us);
        }
    }
    EXPECT_TRUE(received[40].is_error) << "the BEL's error frame follows the decoded frames";
    EXPECT_EQ(received[40].error_kind, 18);
    EXPECT_GT(received[40].timestamp_us, received[39].timestamp_us);

    const auto d = state->snapshot("usb_com_slcan", "pty");
    EXPECT_EQ(d.serial_bytes, incoming.size());
    EXPECT_EQ(d.max_read_bytes, incoming.size());
    EXPECT_EQ(d.max_pending_serial_bytes, incoming.size());
    EXPECT_EQ(d.parsed_frames, 40u);
    EXPECT_EQ(d.max_frame_batch, 40u);
    EXPECT_EQ(d.large_batch_events, 1u);
    EXPECT_EQ(d.invalid_slcan_lines, 1u);
    EXPECT_EQ(d.bell_resets, 1u);
    EXPECT_EQ(d.max_receive_gap_us, 0u) << "one read: no gap between reads";
    ASSERT_EQ(d.events.size(), 3u);
    EXPECT_EQ(d.events[0], (TransportEvent{d.max_frame_batch_at_us, "invalid_slcan_line", 1}));
    EXPECT_EQ(d.events[1], (TransportEvent{d.max_frame_batch_at_us, "slcan_bell_reset", 1}));
    EXPECT_EQ(d.events[2], (TransportEvent{d.max_frame_batch_at_us, "large_frame_batch", 40}));
}

TEST(SlcanWorker, ABurstOfBellsIsAFewCountedErrorFrames) {
    PtyLine line;
    ASSERT_TRUE(line.ready());
    auto [command_sender, command_receiver] = unbounded_channel<std::string>();
    auto [frame_sender, frames] = unbounded_channel<CanFrame>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto state = std::make_shared<SlcanTransportState>();
    std::thread worker(run_slcan_receiver, std::move(command_receiver), std::move(frame_sender), stop,
                       std::move(line.port()), state, 921600);
    // 1,000 BEL bytes over about 250 ms, mixed with stray bytes that are no frame.
    const auto first_sent = std::chrono::steady_clock::now();
    for (int burst = 0; burst < 50; ++burst) {
        line.send(std::string(20, '\a') + "\x01\xFE");
        std::this_thread::sleep_for(5ms);
    }
    // Each window's frame comes once the window has passed: the frames are
    // taken until they count every BEL, however late a busy machine reads.
    std::uint64_t bells = 0;
    std::size_t error_frames = 0;
    while (bells < 1000) {
        auto frame = frames.recv_timeout(10s);
        if (!frame) break;
        EXPECT_TRUE(frame->is_error);
        EXPECT_EQ(frame->error_kind, 18);
        bells += frame->count;
        ++error_frames;
    }
    const auto windows = (std::chrono::steady_clock::now() - first_sent) / 100ms;
    stop->store(true);
    worker.join();
    ASSERT_EQ(bells, 1000u) << "in " << error_frames << " frames";
    EXPECT_FALSE(frames.try_recv());
    // Every BEL was read between the first send and the last frame's arrival.
    EXPECT_LE(error_frames, static_cast<std::size_t>(windows) + 1) << "one frame per 100 ms window, not one per BEL or read";
    EXPECT_EQ(state->snapshot("usb_com_slcan", "pty").bell_resets, 1000u);
}

// Frames the adapter sent just before a stop are read and handed on before
// the worker ends: the stop comes before the worker's first look at the port.
TEST(SlcanWorker, AStopReadsTheBytesThePortHolds) {
    PtyLine line;
    ASSERT_TRUE(line.ready());
    std::string incoming;
    for (int i = 0; i < 300; ++i) incoming += fmt::format("t1232{:02X}{:02X}\r", i % 256, i / 256);
    ASSERT_TRUE(line.send_and_wait_until_held(incoming));

    auto [command_sender, command_receiver] = unbounded_channel<std::string>();
    auto [frame_sender, frames] = unbounded_channel<CanFrame>();
    auto stop = std::make_shared<std::atomic<bool>>(true);
    auto state = std::make_shared<SlcanTransportState>();
    std::thread worker(run_slcan_receiver, std::move(command_receiver), std::move(frame_sender), stop,
                       std::move(line.port()), state, 921600);
    worker.join();
    std::vector<CanFrame> received;
    while (auto frame = frames.try_recv()) received.push_back(std::move(*frame));
    ASSERT_EQ(received.size(), 300u);
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].data()[0], i % 256) << i;
        EXPECT_EQ(received[i].data()[1], i / 256) << i;
    }
    const auto d = state->snapshot("usb_com_slcan", "pty");
    EXPECT_EQ(d.parsed_frames, 300u);
    EXPECT_EQ(d.serial_bytes, incoming.size());
    EXPECT_EQ(line.read_until("C\r"), "C\r") << "the channel is closed after the last read";
}

// An adapter on a pseudo-terminal that sends `frames` classic frames (each
// carrying its number in its first two bytes) as fast as the terminal takes
// them: the test refills it after each frame it takes.
class FastAdapter {
public:
    FastAdapter(int master, std::size_t frames) : master_(master) {
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        for (std::size_t i = 0; i < frames; ++i) incoming_ += fmt::format("t1238{:04X}AABBCCDDEEFF\r", i);
    }
    static constexpr std::size_t kLineBytes = 22;
    void fill() {
        while (sent_ < incoming_.size()) {
            const ssize_t n = ::write(master_, incoming_.data() + sent_, incoming_.size() - sent_);
            if (n <= 0) return;
            sent_ += static_cast<std::size_t>(n);
        }
    }
    [[nodiscard]] std::size_t sent_bytes() const { return sent_; }
    [[nodiscard]] std::size_t total_bytes() const { return incoming_.size(); }

private:
    int master_;
    std::string incoming_;
    std::size_t sent_ = 0;
};

// The worker stopped before it starts, on a frame channel of one frame: it
// reads again only once the test took the frames of its last read.
struct StoppedWorker {
    StoppedWorker(PtyLine& line, std::uint32_t line_speed) {
        auto [command_sender, command_receiver] = unbounded_channel<std::string>();
        auto [frame_sender, frame_receiver] = bounded_channel<CanFrame>(1);
        frames.emplace(std::move(frame_receiver));
        auto stop = std::make_shared<std::atomic<bool>>(true);
        worker.emplace([commands = std::move(command_receiver), sender = std::move(frame_sender), stop,
                        port = std::move(line.port()), state = state, line_speed]() mutable {
            run_slcan_receiver(std::move(commands), std::move(sender), stop, std::move(port), state, line_speed);
        });
    }
    std::shared_ptr<SlcanTransportState> state = std::make_shared<SlcanTransportState>();
    std::optional<Receiver<CanFrame>> frames;
    std::optional<test::BoundedThread> worker;
};

// A stop reads the port until it is empty, however much it holds and whatever
// the line's speed: a terminal tells at most 4,095 waiting bytes, 10,000
// frames are 220,000 bytes, and at 115,200 bit/s one second of the line is
// 11,520 bytes. The adapter keeps the terminal full while the worker drains it.
TEST(SlcanWorker, AStopReadsThePortUntilItIsEmpty) {
    for (const std::uint32_t line_speed : {3'000'000u, 115'200u}) {
        SCOPED_TRACE(line_speed);
        PtyLine line;
        ASSERT_TRUE(line.ready());
        constexpr std::size_t kFrames = 10'000;
        FastAdapter adapter(line.master(), kFrames);
        adapter.fill();
        ASSERT_LT(adapter.sent_bytes(), adapter.total_bytes()) << "the terminal took every frame at once";
        if (line_speed == 115'200u) {
            ASSERT_GT(adapter.total_bytes(), line_speed / 10u) << "the adapter sends less than a second of the line";
        }

        StoppedWorker run(line, line_speed);
        std::vector<CanFrame> received;
        while (auto frame = run.frames->recv_timeout(10s)) {
            received.push_back(std::move(*frame));
            adapter.fill();
        }
        ASSERT_TRUE(run.worker->ends_within(10s));
        EXPECT_EQ(adapter.sent_bytes(), adapter.total_bytes());
        ASSERT_EQ(received.size(), kFrames);
        for (std::size_t i = 0; i < received.size(); ++i) {
            ASSERT_EQ(received[i].data()[0] * 256u + received[i].data()[1], i) << "frame " << i;
        }
        const TransportDiagnostics diagnostics = run.state->snapshot("usb_com_slcan", "pty");
        EXPECT_EQ(diagnostics.serial_bytes, adapter.total_bytes());
        EXPECT_EQ(diagnostics.frames_left_at_stop, 0u);
        EXPECT_EQ(line.read_until("C\r"), "C\r") << "the channel is closed after the last read";
    }
}

// The drain's bound counts frames: what a terminal holds at the stop and what
// the line carries while the drain runs. An adapter faster than its line
// meets it; the frames the port holds then are counted, not handed on, and
// every frame sent is either handed on or counted. At 1 bit/s the line adds
// no frame in 50 s. The test stops sending a read's worth of frames (at most
// 187) before the bound, so its last bytes are in before the count begins.
TEST(SlcanWorker, AStopCountsTheFramesItLeavesBeyondItsBound) {
    PtyLine line;
    ASSERT_TRUE(line.ready());
    const std::uint64_t bound = slcan_stop_drain_frames(1, 0);
    ASSERT_EQ(slcan_stop_drain_frames(1, 50'000'000), bound);
    FastAdapter adapter(line.master(), static_cast<std::size_t>(bound) * 2);
    adapter.fill();

    StoppedWorker run(line, 1);
    std::uint64_t received = 0;
    while (auto frame = run.frames->recv_timeout(10s)) {
        if (++received + 200 < bound) adapter.fill();
    }
    ASSERT_TRUE(run.worker->ends_within(10s));
    const TransportDiagnostics diagnostics = run.state->snapshot("usb_com_slcan", "pty");
    EXPECT_GE(received, bound);
    EXPECT_LT(adapter.sent_bytes(), adapter.total_bytes());
    EXPECT_GT(diagnostics.frames_left_at_stop, 0u);
    EXPECT_EQ(received + diagnostics.frames_left_at_stop, adapter.sent_bytes() / FastAdapter::kLineBytes);
    ASSERT_FALSE(diagnostics.events.empty());
    EXPECT_EQ(diagnostics.events.back().kind, "frames_left_at_stop");
    EXPECT_EQ(diagnostics.events.back().count, diagnostics.frames_left_at_stop);
    EXPECT_EQ(line.read_until("C\r"), "C\r");
}

// An adapter on a bus that never pauses: it sends numbered classic frames as
// fast as the terminal takes them, until the worker closes its CAN channel
// ("C") or the port hangs up. Its USB side hands on the rest of its line and
// one line more, the frames on their way when the channel closed, 2 ms late.
// What it sent is what the terminal took from it while the port was open: a
// terminal whose port closed still takes bytes, so it looks for the hang-up
// before each write.
class BusyAdapter {
public:
    explicit BusyAdapter(int master) : master_(master) {
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        sender_ = std::thread([this] { send_until_closed(); });
    }
    ~BusyAdapter() { wait(); }
    BusyAdapter(const BusyAdapter&) = delete;
    BusyAdapter& operator=(const BusyAdapter&) = delete;

    // Waits until the adapter stopped sending: the whole frames the terminal took.
    std::uint64_t frames_sent() {
        wait();
        return sent_bytes_ / FastAdapter::kLineBytes;
    }
    bool saw_channel_close() {
        wait();
        return saw_channel_close_;
    }
    // Whether the lines it sends late went out before the port closed.
    bool late_lines_sent() {
        wait();
        return late_lines_sent_;
    }

private:
    void wait() {
        if (sender_.joinable()) sender_.join();
    }

    // Whether the worker wrote its channel's close.
    bool heard_channel_close() {
        char buffer[256];
        for (ssize_t n = 0; (n = ::read(master_, buffer, sizeof buffer)) > 0;) heard_.append(buffer, static_cast<std::size_t>(n));
        return heard_.find("C\r") != std::string::npos;
    }

    void send_until_closed() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd entry{master_, POLLIN | POLLOUT, 0};
            if (::poll(&entry, 1, 1) < 0) continue;
            if ((entry.revents & POLLIN) != 0 && heard_channel_close()) {
                saw_channel_close_ = true;
                break;
            }
            if ((entry.revents & POLLHUP) != 0) return;
            write_some(outgoing_.size());
        }
        if (!saw_channel_close_) return;
        // The rest of the line it was sending and one line more.
        std::this_thread::sleep_for(2ms);
        const std::size_t last = sent_bytes_ + FastAdapter::kLineBytes * 2 - sent_bytes_ % FastAdapter::kLineBytes;
        while (sent_bytes_ < last && std::chrono::steady_clock::now() < deadline) {
            pollfd entry{master_, POLLOUT, 0};
            if (::poll(&entry, 1, 1) < 0) continue;
            if ((entry.revents & POLLHUP) != 0) return;
            write_some(last - sent_bytes_);
        }
        late_lines_sent_ = sent_bytes_ == last;
    }

    // Writes what the terminal takes of the next `size` bytes (at most the
    // 8 KiB kept ready).
    void write_some(std::size_t size) {
        if (outgoing_.size() - offset_ < 1024) {
            outgoing_.erase(0, offset_);
            offset_ = 0;
            while (outgoing_.size() < 8192) outgoing_ += fmt::format("t1238{:04X}AABBCCDDEEFF\r", number_++ % 0x10000);
        }
        const ssize_t n = ::write(master_, outgoing_.data() + offset_, std::min(size, outgoing_.size() - offset_));
        if (n > 0) {
            sent_bytes_ += static_cast<std::size_t>(n);
            offset_ += static_cast<std::size_t>(n);
        }
    }

    int master_;
    std::string heard_;
    std::string outgoing_;
    std::size_t offset_ = 0;
    std::uint64_t number_ = 0;
    std::size_t sent_bytes_ = 0;
    bool saw_channel_close_ = false;
    bool late_lines_sent_ = false;
    std::thread sender_;
};

// A stop against an adapter that keeps sending through it: the drain hands on
// frames while the terminal has some, the count reads on after the channel's
// close until the frames on their way have come, and every frame the adapter
// sent before the port closed is either handed on or counted. How many the
// drain hands on depends on whether the sender keeps the terminal full on a
// loaded machine; the bound itself is held by the test above, whose adapter
// is paced by what the worker hands on.
TEST(SlcanWorker, EveryFrameSentBeforeThePortClosesIsHandedOnOrCounted) {
    PtyLine line;
    ASSERT_TRUE(line.ready());
    BusyAdapter adapter(line.master());
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (line.port().bytes_to_read().value_or(0) < 4095 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
    }

    StoppedWorker run(line, 1);
    std::uint64_t received = 0;
    while (auto frame = run.frames->recv_timeout(10s)) {
        ASSERT_EQ(frame->data()[0] * 256u + frame->data()[1], received % 0x10000) << "frame " << received;
        ++received;
    }
    ASSERT_TRUE(run.worker->ends_within(10s));
    const std::uint64_t sent = adapter.frames_sent();
    EXPECT_TRUE(adapter.saw_channel_close());
    EXPECT_TRUE(adapter.late_lines_sent()) << "the port closed before the frames on their way arrived";
    const TransportDiagnostics diagnostics = run.state->snapshot("usb_com_slcan", "pty");
    EXPECT_GT(diagnostics.frames_left_at_stop, 0u);
    EXPECT_EQ(received + diagnostics.frames_left_at_stop, sent);
}

// The bound: the shortest frame lines a terminal's 68 KiB hold, then one more
// frame for each six bytes of line time.
TEST(SlcanWorker, TheStopDrainBoundGrowsWithTheLineTime) {
    EXPECT_EQ(slcan_stop_drain_frames(115'200, 0), 69'632u / 6);
    EXPECT_EQ(slcan_stop_drain_frames(115'200, 1'000'000), 69'632u / 6 + 11'520 / 6);
    EXPECT_EQ(slcan_stop_drain_frames(0, 1'000'000), slcan_stop_drain_frames(1, 1'000'000));
    EXPECT_GT(slcan_stop_drain_frames(4'000'000, UINT64_MAX), slcan_stop_drain_frames(4'000'000, 1'000'000'000'000));
}

// A bus that never pauses, on an adapter that goes on sending after its
// channel closed, cannot hold a stop back: the worker hands on what waits at
// the stop and counts what keeps arriving for a bounded time, then ends.
TEST(SlcanWorker, AStopEndsTheWorkerWhileTheBusKeepsSending) {
    PtyLine line;
    ASSERT_TRUE(line.ready());
    const int master = line.master();
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    auto sending = std::make_shared<std::atomic<bool>>(true);
    std::thread adapter([master, sending] {
        std::string burst;
        for (int i = 0; i < 400; ++i) burst += "t1238AABBCCDDEEFF0011\r";
        while (sending->load()) {
            if (::write(master, burst.data(), burst.size()) > 0) continue;
            // A terminal that is full is written again; a closed or broken one ends the sender.
            if (errno != EAGAIN && errno != EINTR) return;
            std::this_thread::yield();
        }
    });
    auto [command_sender, command_receiver] = unbounded_channel<std::string>();
    auto [frame_sender, frames] = unbounded_channel<CanFrame>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto state = std::make_shared<SlcanTransportState>();
    test::BoundedThread worker(
        [commands = std::move(command_receiver), sender = std::move(frame_sender), stop, port = std::move(line.port()),
         state]() mutable { run_slcan_receiver(std::move(commands), std::move(sender), stop, std::move(port), state, 921600); });
    // The frames are taken as they come, until the worker lets go of its end.
    auto received = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::thread taker([incoming = std::move(frames), received]() mutable {
        while (incoming.recv_timeout(20s)) received->fetch_add(1);
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (received->load() < 5'000 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_GE(received->load(), 5'000u);
    stop->store(true);
    const bool ended = worker.ends_within(20s);
    sending->store(false);
    adapter.join();
    if (!ended) {
        taker.detach();
        FAIL() << "the worker kept reading after the stop";
    }
    taker.join();
    EXPECT_EQ(state->snapshot("usb_com_slcan", "pty").parsed_frames, received->load());
}

}  // namespace
}  // namespace narvo
