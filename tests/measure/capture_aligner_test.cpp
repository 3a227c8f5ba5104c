/*
 * Feeds frames with chosen host and device times through CaptureAligner and checks the common time
 * they come out with. Most tests drive it directly through AlignerRig, whose hand-set clock makes
 * latencies exact; the last two run it as a thread between channels. The gate value carries a
 * generation and a learning flag: a new generation starts the alignment afresh, and learning lets
 * a clock rate be fitted. Outcomes are read from the frames and from counters shared with the
 * settings.
 */
#include "measure/capture_aligner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "support/capture_thread_settings.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A capture stage whose monotonic clock the test moves by hand.
struct AlignerRig {
    // The default gate value 2 is generation 1 with learning off. Output frames carry logical bus
    // 4, whatever bus they arrive with. The clock lambda holds this, so a rig must not be copied
    // or moved, and aligner is declared last because its settings use the members above it.
    explicit AlignerRig(HardwareType type = HardwareType::Simulator, std::uint64_t gate_frames = 2)
        : gate(std::make_shared<std::atomic<std::uint64_t>>(gate_frames)),
          enabled(std::make_shared<std::atomic<bool>>(true)),
          suppressed(std::make_shared<std::atomic<std::uint64_t>>(0)),
          stats(std::make_shared<CaptureStatistics>()),
          aligner(CaptureAlignerSettings{origin, this->gate, enabled, suppressed, stats, 4, type,
                                         [this] { return origin + now; }}) {}

    // Handles a frame with the given device timestamp at host time `host_us`.
    std::optional<CanFrame> feed(std::uint64_t host_us, std::uint64_t device_us, CanFrame frame = data_frame()) {
        // The clock has to be set before process runs, since process takes the host time from it.
        // The frame is then changed in place.
        now = std::chrono::microseconds(host_us);
        frame.timestamp_us = device_us;
        if (!aligner.process(frame)) return std::nullopt;
        return frame;
    }

    // Moves to the next generation and sets the learning flag in one store: from 2, generation 1
    // becomes 2, giving 4 combined with the flag.
    void start_learning() { gate->store(((gate->load() >> 1) + 1) << 1 | kTimestampGateLearning); }

    static CanFrame data_frame() { return new_can_frame(0x123, std::vector<std::uint8_t>{1}, 1); }

    Clock::time_point origin = Clock::now();
    Clock::duration now{};
    std::shared_ptr<std::atomic<std::uint64_t>> gate;
    std::shared_ptr<std::atomic<bool>> enabled;
    std::shared_ptr<std::atomic<std::uint64_t>> suppressed;
    std::shared_ptr<CaptureStatistics> stats;
    CaptureAligner aligner;
};

TEST(CaptureAligner, OffsetFollowsTheSmallestLatencyBeforeLearning) {
    AlignerRig rig;
    auto a = rig.feed(5'000, 1'000'000);  // latency 5000
    ASSERT_TRUE(a);
    EXPECT_EQ(a->timestamp_us, 5'000u);
    EXPECT_EQ(a->host_time_us, 5'000u);
    EXPECT_EQ(a->bus, 4u);
    auto b = rig.feed(6'500, 1'002'000);  // rel 2000, latency 4500: new offset
    EXPECT_EQ(b->timestamp_us, 6'500u);
    auto c = rig.feed(9'000, 1'003'000);  // latency 6000: offset stays 4500
    // The device is 3000 us past its first frame, and 3000 + 4500 = 7500. The extra 1500 us of
    // latency do not shift the result.
    EXPECT_EQ(c->timestamp_us, 7'500u);
    EXPECT_EQ(rig.stats->alignment_samples, 3u);
    EXPECT_EQ(rig.stats->source_origin_us, 1'000'000u);
    EXPECT_EQ(rig.stats->common_origin_us, 4'500u);
}

TEST(CaptureAligner, FramesWithoutDeviceTimeGetTheHostTime) {
    AlignerRig rig;
    auto first = rig.feed(0, 0);
    EXPECT_EQ(first->timestamp_us, 1u);  // raised to 1
    // A frame with device time 0 does not become the origin of the device clock.
    EXPECT_EQ(rig.stats->source_origin_us, 0u);
    rig.feed(1'000, 50'000);
    rig.start_learning();
    for (std::uint64_t s = 1; s < 30; ++s) rig.feed(s * 1'000'000, 50'000 + s * 1'000'000);
    // Even after 29 seconds of learning, a frame without device time takes the host time
    // unchanged.
    auto untimed = rig.feed(31'000'123, 0);
    EXPECT_EQ(untimed->timestamp_us, 31'000'123u);
}

TEST(CaptureAligner, EmptyIdentifierZeroEvents) {
    CanFrame empty = new_can_frame(0, {}, 1);
    CanFrame empty_error = empty;
    empty_error.is_error = true;
    struct Case {
        HardwareType type;
        CanFrame frame;
        std::vector<std::uint64_t> at_ms;
        std::vector<bool> forwarded;
    };
    // Without the error flag these events are dropped for both types. Vector error events pass at
    // once; a Kvaser one passes when the previous event, itself perhaps dropped, is close enough:
    // 100 ms passes, 150 ms does not. In the last case the event at 200 follows the one at 100 and
    // passes, while 400 comes 200 ms later and is dropped.
    const Case cases[] = {
        {HardwareType::Kvaser, empty, {0, 10}, {false, false}},
        {HardwareType::Vector, empty, {0}, {false}},
        {HardwareType::Vector, empty_error, {0, 10}, {true, true}},
        {HardwareType::Kvaser, empty_error, {0, 50}, {false, true}},
        {HardwareType::Kvaser, empty_error, {0, 150}, {false, false}},
        {HardwareType::Kvaser, empty_error, {0, 100, 200, 400}, {false, true, true, false}},
    };
    for (const auto& c : cases) {
        AlignerRig rig(c.type);
        std::uint64_t dropped = 0;
        for (std::size_t i = 0; i < c.at_ms.size(); ++i) {
            const bool forwarded = rig.feed(c.at_ms[i] * 1000, 0, c.frame).has_value();
            EXPECT_EQ(forwarded, c.forwarded[i]) << hardware_type_label(c.type) << " event " << i;
            dropped += forwarded ? 0 : 1;
        }
        EXPECT_EQ(rig.suppressed->load(), dropped);
    }
}

TEST(CaptureAligner, DisabledCaptureDropsEverything) {
    AlignerRig rig;
    rig.enabled->store(false);
    EXPECT_FALSE(rig.feed(1'000, 1'000));
    // Frames dropped because capture is off do not count as suppressed events.
    EXPECT_EQ(rig.suppressed->load(), 0u);
}

// Frames every 10 ms of host time for `seconds`, from a device clock running
// `ppm` fast, with a latency that wobbles between 100 and 400 us.
void run_drift(AlignerRig& rig, double ppm, std::uint64_t seconds, std::uint64_t start_us = 1'000'000) {
    std::uint64_t last_aligned = 0;
    for (std::uint64_t host = start_us; host < start_us + seconds * 1'000'000; host += 10'000) {
        // 7919 shares no factor with 300, so 300 frames in a row, 3 seconds, go through each
        // latency from 100 to 399 us once. The smallest one therefore keeps coming back.
        const std::uint64_t latency = 100 + (host / 10'000 * 7919) % 300;
        const double device = 5'000'000.0 + static_cast<double>(host - latency) * (1.0 + ppm * 1e-6);
        const auto frame = rig.feed(host, static_cast<std::uint64_t>(device));
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(frame);
        EXPECT_GE(frame->timestamp_us, last_aligned) << "aligned times never decrease";
        last_aligned = frame->timestamp_us;
    }
}

TEST(CaptureAligner, RateModel) {
    struct Case {
        const char* what;
        double ppm;
        std::uint64_t seconds;
        bool fitted;
        // The correction has the opposite sign to the drift: a clock 100 ppm fast needs about
        // -100,000 ppb.
        double expected_ppb;
    };
    const Case cases[] = {
        {"device clock 100 ppm fast", 100.0, 60, true, -100'000.0},
        {"device clock 50 ppm slow", -50.0, 45, true, 50'000.0},
        {"fewer than 20 anchors", 100.0, 15, false, 0.0},
        {"drift beyond 200 ppm is refused", 400.0, 60, false, 0.0},
    };
    for (const auto& c : cases) {
        AlignerRig rig;
        rig.feed(500'000, 4'000'000);
        rig.start_learning();
        run_drift(rig, c.ppm, c.seconds);
        if (c.fitted) {
            EXPECT_NEAR(static_cast<double>(rig.stats->rate_correction_ppb.load()), c.expected_ppb, 3'000.0) << c.what;
            EXPECT_GE(rig.stats->rate_anchor_count.load(), 20u) << c.what;
            EXPECT_LE(rig.stats->rate_anchor_count.load(), 60u) << c.what;
            EXPECT_LT(rig.stats->rate_max_residual_us.load(), 1'000u) << c.what;
        } else {
            EXPECT_EQ(rig.stats->rate_correction_ppb.load(), 0) << c.what;
            EXPECT_EQ(rig.stats->rate_anchor_count.load(), 0u) << c.what;
            EXPECT_EQ(rig.stats->rate_max_residual_us.load(), 0u) << c.what;
        }
    }
}

TEST(CaptureAligner, FittedRateStopsTheDrift) {
    AlignerRig rig;
    rig.feed(500'000, 4'000'000);
    rig.start_learning();
    run_drift(rig, 100.0, 40);
    // Once fitted, a minute of a 100 ppm fast clock (6 ms gained) maps onto a minute of host time.
    const auto device_at = [](std::uint64_t host) {
        return static_cast<std::uint64_t>(5'000'000.0 + static_cast<double>(host - 100) * 1.0001);
    };
    const auto early = rig.feed(41'000'000, device_at(41'000'000));
    run_drift(rig, 100.0, 60, 41'010'000);
    const auto late = rig.feed(101'010'000, device_at(101'010'000));
    ASSERT_TRUE(early && late);
    // Both probes have a latency of 100 us, so it cancels out. Without a rate correction the
    // device span would be 60,010,000 * 1.0001 = 60,016,001 us, about 6000 too long and far
    // outside the 300 allowed.
    EXPECT_NEAR(static_cast<double>(late->timestamp_us - early->timestamp_us), 60'010'000.0, 300.0);
}

TEST(CaptureAligner, NewGenerationResetsAlignmentAndStatistics) {
    AlignerRig rig;
    rig.feed(1'000, 10'000);
    rig.feed(2'000, 11'000);
    EXPECT_EQ(rig.stats->alignment_samples, 2u);
    rig.gate->store(4);  // next generation, learning off
    auto frame = rig.feed(3'000, 900'000);  // a new device base
    EXPECT_EQ(rig.stats->alignment_samples, 1u);
    EXPECT_EQ(rig.stats->source_origin_us, 900'000u);
    EXPECT_EQ(frame->timestamp_us, 3'000u);
}

TEST(CaptureAligner, ThreadForwardsUntilTheBackEndIsGone) {
    auto [in_sender, in_receiver] = unbounded_channel<CanFrame>();
    auto [out_sender, out_receiver] = unbounded_channel<CanFrame>();
    CaptureAlignerSettings settings = testing::capture_thread_settings();
    // Has to be set before the thread starts, because std::thread copies the settings. The
    // counters are still shared through their pointers.
    settings.logical_bus = 9;
    std::thread thread(run_capture_aligner, std::move(in_receiver), std::move(out_sender), settings);
    // Ids start at 1 because an empty frame with id 0 would be suppressed.
    for (std::uint32_t i = 1; i <= 100; ++i) {
        CanFrame f = new_can_frame(i, {}, 1);
        f.timestamp_us = 1000 * i;
        in_sender.send(f);
    }
    in_sender.send(new_can_frame(0, {}, 1));  // suppressed
    // Closing the input is what ends the thread; without it the join would wait forever.
    in_sender.reset();
    thread.join();
    std::uint32_t count = 0;
    while (auto f = out_receiver.try_recv()) {
        ++count;
        EXPECT_EQ(f->id, count);
        EXPECT_EQ(f->bus, 9u);
        EXPECT_TRUE(f->host_time_us);
    }
    EXPECT_EQ(count, 100u);
    EXPECT_EQ(settings.suppressed_events->load(), 1u);
}

// A window that takes nothing: the bounded output keeps its first frames, the
// rest are counted as the input's dropped frames (a new generation keeps the
// count), and the thread never waits for room.
TEST(CaptureAligner, ThreadCountsTheFramesTheFullOutputHasNoRoomFor) {
    auto [in_sender, in_receiver] = unbounded_channel<CanFrame>();
    auto [out_sender, out_receiver] = bounded_channel<CanFrame>(40);
    CaptureAlignerSettings settings = testing::capture_thread_settings();
    std::thread thread(run_capture_aligner, std::move(in_receiver), std::move(out_sender), settings);
    for (std::uint32_t i = 1; i <= 100; ++i) {
        // The thread may see the new generation before it reaches frame 70, since earlier frames
        // can still be queued. The expected totals do not depend on that moment.
        if (i == 70) settings.timestamp_gate->store(4);
        in_sender.send(new_can_frame(i, {}, 1));
    }
    in_sender.reset();
    thread.join();  // it ended without the window taking a frame
    std::vector<CanFrame> taken;
    out_receiver.try_recv_all(taken);
    ASSERT_EQ(taken.size(), 40u);
    EXPECT_EQ(taken.back().id, 40u);
    // 100 frames sent less the 40 that fit leaves 60, counted across both generations.
    EXPECT_EQ(settings.statistics->dropped_frames.load(), 60u);
}

}  // namespace
}  // namespace narvo
