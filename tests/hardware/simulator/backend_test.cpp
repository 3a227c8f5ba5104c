/*
 * Tests the simulated CAN source in its two modes: a counter that makes up frames, and a replay
 * that loops over a given list. Both send into a channel from a generator that runs until it is
 * stopped or the receiving side goes away. The counter starts at once, while a replay also waits
 * for recording_started after open. Most checks compare whole frames or timestamps, so they hold
 * however slowly the machine runs.
 */
#include "hardware/simulator/backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace narvo {
namespace {

using namespace std::chrono_literals;

TEST(SimulatorBackend, CounterFramesWrapAfter255Values) {
    // n counts the frames sent so far; the first byte takes 255 values, not 256.
    const std::pair<std::uint64_t, std::uint8_t> cases[] = {{0, 0}, {1, 1}, {254, 254}, {255, 0}, {256, 1}, {509, 254},
                                                            {510, 0}};
    // The value is n modulo 255: 254 is the last before the wrap, 255 gives 0 again, and 509 = 255
    // + 254 shows the second round ending the same way.
    for (const auto& [n, first_byte] : cases) {
        const CanFrame frame = simulator_counter_frame(n);
        CanFrame expected = new_can_frame(0x100, std::vector<std::uint8_t>{first_byte, 0x11, 0x22, 0x33, 0x44, 0x55,
                                                                            0x66, 0x77},
                                          1);
        EXPECT_EQ(frame, expected) << n;
        EXPECT_TRUE(frame.is_rx);
        EXPECT_FALSE(frame.is_error || frame.is_extended || frame.is_fd || frame.is_remote || frame.direction_known);
    }
}

TEST(SimulatorBackend, CounterGeneratorSendsTheCounterFrames) {
    auto [sender, frames] = unbounded_channel<CanFrame>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Take the first frames straight from the generator, then stop it.
    // The counter needs no recording to start.
    auto recording = std::make_shared<std::atomic<bool>>(false);
    // The null list selects the counter. The lambda is mutable because it moves the sender on into
    // run_simulator, which then owns it.
    std::thread generator([s = std::move(sender), recording, stop]() mutable { run_simulator(std::move(s), nullptr, recording, stop); });
    std::vector<CanFrame> received;
    for (int i = 0; i < 3; ++i) received.push_back(*frames.recv_timeout(2s));
    // The flag must be set before the join, since the generator has no other reason to end while
    // frames is still alive. It may have sent more than three frames by then; the channel is
    // unbounded, so they do not block it.
    stop->store(true);
    generator.join();
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i], simulator_counter_frame(i));
        EXPECT_EQ(received[i].timestamp_us, 0u);
    }
}

TEST(SimulatorBackend, ReplayRepeatsWithRisingTimestamps) {
    std::vector<CanFrame> list;
    for (std::uint64_t t : std::initializer_list<std::uint64_t>{1000, 500, 3000}) {  // 500 lies before the first frame
        // The time is built into the id, so each frame of the list can be recognised in the
        // replay.
        CanFrame f = new_can_frame(0x200 + static_cast<std::uint32_t>(t), std::vector<std::uint8_t>{1, 2}, 3);
        f.timestamp_us = t;
        list.push_back(f);
    }
    SimulatorBackend backend(list);
    auto [sender, frames] = unbounded_channel<CanFrame>();
    ASSERT_TRUE(backend.open(std::move(sender)));
    EXPECT_TRUE(backend.is_active());
    // The replay waits for the recording, so that its first frames are recorded too.
    EXPECT_FALSE(frames.recv_timeout(50ms));
    backend.recording_started();
    std::vector<CanFrame> received;
    for (int i = 0; i < 6; ++i) received.push_back(*frames.recv_timeout(2s));
    backend.close();
    EXPECT_FALSE(backend.is_active());
    // Times count from the first frame: 1000 becomes 0, 500 would be negative and is held at 0,
    // and 3000 becomes 2000. The next cycle starts where the last one ended, at 2000, so time
    // never runs backwards: 2000, 2000, 4000.
    const std::uint64_t expected[] = {0, 0, 2000, 2000, 2000, 4000};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(received[i].timestamp_us, expected[i]) << i;
        EXPECT_EQ(received[i].bus, 3u);
        EXPECT_EQ(received[i].id, list[i % 3].id);
    }
    // Nothing is sent after close returns.
    while (frames.try_recv()) {
    }
    EXPECT_TRUE(frames.senders_gone());
}

// A replayed frame arrives as a received frame: only its direction and its
// timestamp differ from the frame in the list.
TEST(SimulatorBackend, ReplayedFramesArriveAsReceivedWithEveryOtherFieldKept) {
    std::vector<CanFrame> list;
    CanFrame sent = new_can_frame(0x1ABCDEF0u, std::vector<std::uint8_t>(20, 0xA5), 5);
    sent.is_rx = false;
    // These fields and the two below are set to values other than their usual ones, so a replay
    // that rebuilt the frame instead of copying it would be noticed.
    sent.is_extended = sent.is_fd = sent.is_brs = sent.is_esi = true;
    sent.count = 3;
    sent.host_time_us = 99;
    sent.timestamp_us = 10;
    list.push_back(sent);
    CanFrame remote = new_can_frame(0x7FF, {}, 5);
    remote.is_rx = false;
    remote.is_remote = true;
    // A remote frame has a length but no data, so dlc must survive on its own and not be derived
    // from the empty payload.
    remote.dlc = 4;
    remote.timestamp_us = 20;
    list.push_back(remote);
    CanFrame received = new_can_frame(0x100, std::vector<std::uint8_t>{1, 2}, 5);
    received.timestamp_us = 30;
    list.push_back(received);

    SimulatorBackend backend(list);
    auto [sender, frames] = unbounded_channel<CanFrame>();
    ASSERT_TRUE(backend.open(std::move(sender)));
    backend.recording_started();
    std::vector<CanFrame> replayed;
    for (std::size_t i = 0; i < list.size(); ++i) replayed.push_back(*frames.recv_timeout(2s));
    backend.close();
    for (std::size_t i = 0; i < list.size(); ++i) {
        CanFrame expected = list[i];
        expected.is_rx = true;
        // The list times 10, 20 and 30 arrive as 0, 10 and 20.
        expected.timestamp_us = list[i].timestamp_us - list[0].timestamp_us;
        EXPECT_EQ(replayed[i], expected) << i;
    }
}

TEST(SimulatorBackend, OneTimestampListIsPacedNotFlooded) {
    // With a single frame the list spans no time, so a cycle would take 0 µs without a minimum
    // length.
    CanFrame frame = new_can_frame(0x10, {}, 1);
    frame.timestamp_us = 77;
    SimulatorBackend backend({frame});
    auto [sender, frames] = unbounded_channel<CanFrame>();
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_TRUE(backend.open(std::move(sender)));
    backend.recording_started();
    // A few cycles, however slowly a busy machine runs them.
    std::vector<CanFrame> received;
    while (received.size() < 5) {
        auto f = frames.recv_timeout(5s);
        // A timeout leaves the loop, so a stalled generator fails the size check below instead of
        // hanging the test.
        if (!f) break;
        received.push_back(*f);
    }
    backend.close();
    // The time is taken after close, so it covers every frame sent, including those drained on the
    // next line.
    const auto ran_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened).count();
    while (auto f = frames.try_recv()) received.push_back(*f);
    ASSERT_GE(received.size(), 5u);
    for (std::size_t i = 1; i < received.size(); ++i) {
        EXPECT_EQ(received[i].timestamp_us, received[i - 1].timestamp_us + 1'000) << i;  // a cycle takes and stamps at least 1 ms
    }
    // The first frame needs no wait, hence the + 1: five frames have four gaps and need at least 4
    // ms.
    EXPECT_LE(received.size(), static_cast<std::size_t>(ran_ms) + 1) << "at least 1 ms between cycles";
}

TEST(SimulatorBackend, SurvivesTheCaptureSideGoingAwayAndReopens) {
    SimulatorBackend backend;
    backend.close();  // never opened: nothing happens
    EXPECT_TRUE(backend.transmit(new_can_frame(1, {}, 1)));
    {
        auto [sender, frames] = unbounded_channel<CanFrame>();
        ASSERT_TRUE(backend.open(std::move(sender)));
        ASSERT_TRUE(frames.recv_timeout(2s));
    }  // receiver dropped: the generator ends quietly
    // The generator ending by itself does not make the backend inactive; that takes a close.
    EXPECT_TRUE(backend.is_active());
    auto [sender, frames] = unbounded_channel<CanFrame>();
    // Opens again without a close in between, so open has to cope with the earlier generator and
    // start a new one on the new channel.
    ASSERT_TRUE(backend.open(std::move(sender)));
    EXPECT_TRUE(frames.recv_timeout(2s));
    EXPECT_TRUE(backend.transmit(new_can_frame(1, {}, 1)));
    backend.close();
    EXPECT_EQ(backend.name(), "Simulator");
    EXPECT_FALSE(backend.transport_diagnostics());
}

}  // namespace
}  // namespace narvo
