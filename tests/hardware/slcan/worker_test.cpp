// The SLCAN serial worker on a pseudo-terminal: everything the adapter sent
// is waiting before the worker starts, so its first read takes all of it.
#include "hardware/slcan/receiver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

    void send(std::string_view bytes) const { ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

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
    line.send(incoming);
    for (int i = 0; i < 500; ++i) {
        const auto waiting = line.port().bytes_to_read();
        if (waiting && *waiting == incoming.size()) break;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(*line.port().bytes_to_read(), incoming.size());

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

}  // namespace
}  // namespace narvo
