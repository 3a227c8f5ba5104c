// The capture routes: a route gets a copy of each frame of its bus and
// identifier (in its format) from the capture thread, in capture order, while the capture
// output still holds every frame as before; on a measurement's timeline a
// routed frame carries the time the window's view of it carries, and one
// captured before the origin (a command's reply) still reaches its session, at 0.
#include "measure/capture_routes.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "measure/capture_aligner.hpp"
#include "measure/engine.hpp"
#include "support/capture_thread_settings.hpp"

namespace narvo {
namespace {

struct Collected {
    std::mutex mutex;
    std::vector<CanFrame> frames;

    CaptureRoutes::Deliver collector() {
        return [this](const CanFrame& frame, std::uint64_t) {
            std::lock_guard lock(mutex);
            frames.push_back(frame);
        };
    }
    std::vector<CanFrame> taken() {
        std::lock_guard lock(mutex);
        return frames;
    }
};

CaptureAlignerSettings settings_on_bus(BusNumber bus, std::shared_ptr<const CaptureRoutes> routes) {
    CaptureAlignerSettings settings = testing::capture_thread_settings();
    settings.logical_bus = bus;
    settings.routes = std::move(routes);
    return settings;
}

// Frames of the identifiers 0x7E8 and 0x100 in turn, with payloads of their
// own and no device time: the capture stamps each with its host time.
std::vector<CanFrame> mixed_frames(std::uint32_t first, std::uint32_t count) {
    std::vector<CanFrame> frames;
    for (std::uint32_t i = first; i < first + count; ++i) {
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x5A};
        CanFrame frame = new_can_frame(i % 3 == 0 ? 0x100u : 0x7E8u, bytes, 1);
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<CanFrame> of_id(const std::vector<CanFrame>& frames, std::uint32_t id) {
    std::vector<CanFrame> kept;
    for (const CanFrame& frame : frames) {
        if (frame.id == id) kept.push_back(frame);
    }
    return kept;
}

TEST(CaptureRoutes, ARouteGetsItsFramesInCaptureOrderAsTheWindowSeesThem) {
    auto routes = std::make_shared<CaptureRoutes>();
    Collected dto;
    Collected other_bus;
    (void)routes->add(9, FrameIdentifier::of_number(0x7E8), dto.collector());
    (void)routes->add(3, FrameIdentifier::of_number(0x7E8), other_bus.collector());
    auto [in_sender, in_receiver] = unbounded_channel<CanFrame>();
    auto [out_sender, out_receiver] = unbounded_channel<CanFrame>();
    std::thread thread(run_capture_aligner, std::move(in_receiver), std::move(out_sender), settings_on_bus(9, routes));

    // Before the measurement: the frames keep their capture time.
    for (CanFrame& frame : mixed_frames(0, 3'000)) in_sender.send(std::move(frame));
    std::vector<CanFrame> before;
    while (before.size() < 3'000) {
        if (auto frame = out_receiver.recv_timeout(std::chrono::seconds(5))) before.push_back(std::move(*frame));
        else break;
    }
    ASSERT_EQ(before.size(), 3'000u);
    // The measurement's timeline starts after them; the window rebases what it takes from the output.
    const std::uint64_t origin = before.back().timestamp_us;
    routes->set_timeline_origin(origin);
    for (CanFrame& frame : mixed_frames(3'000, 3'000)) in_sender.send(std::move(frame));
    in_sender.reset();
    thread.join();
    std::vector<CanFrame> after;
    out_receiver.try_recv_all(after);
    ASSERT_EQ(after.size(), 3'000u);

    // The output holds every frame, in order, as without routes.
    for (std::size_t i = 0; i < 3'000; ++i) {
        EXPECT_EQ(before[i].data()[0], static_cast<std::uint8_t>(i));
        EXPECT_EQ(after[i].data()[0], static_cast<std::uint8_t>(3'000 + i));
    }
    retain_and_rebase_frames(after, origin, std::nullopt);
    ASSERT_EQ(after.size(), 3'000u);
    std::vector<CanFrame> expected = of_id(before, 0x7E8);
    for (const CanFrame& frame : of_id(after, 0x7E8)) expected.push_back(frame);
    EXPECT_EQ(dto.taken(), expected);
    EXPECT_TRUE(other_bus.taken().empty());
}

TEST(CaptureRoutes, FramesAreRebasedOnTheTimelineKeepTheirTimeWithoutOneAndARemovedRouteGetsNone) {
    CaptureRoutes routes;
    Collected first;
    Collected second;
    const std::uint64_t first_route = routes.add(1, FrameIdentifier::of_number(0x7E8), first.collector());
    (void)routes.add(1, FrameIdentifier::of_number(0x7E8), second.collector());
    const auto at = [](std::uint64_t timestamp_us) {
        CanFrame frame = new_can_frame(0x7E8, {}, 1);
        frame.timestamp_us = timestamp_us;
        return frame;
    };
    routes.deliver(at(700));                 // no measurement: capture time
    routes.set_timeline_origin(1'000);
    routes.deliver(at(999));                 // before the origin: kept, at the timeline's start
    routes.deliver(at(1'000));               // the origin: 0
    routes.deliver(at(1'750));
    routes.deliver(new_can_frame(0x7E9, {}, 1));  // another identifier
    CanFrame extended = at(1'800);
    extended.is_extended = true;
    routes.deliver(extended);                     // the number in the 29-bit format: another identifier
    routes.remove(first_route);
    routes.set_timeline_origin(std::nullopt);
    routes.deliver(at(2'500));

    const auto times = [](const std::vector<CanFrame>& frames) {
        std::vector<std::uint64_t> out;
        for (const CanFrame& frame : frames) out.push_back(frame.timestamp_us);
        return out;
    };
    EXPECT_EQ(times(first.taken()), (std::vector<std::uint64_t>{700, 0, 0, 750}));
    EXPECT_EQ(times(second.taken()), (std::vector<std::uint64_t>{700, 0, 0, 750, 2'500}));
}

}  // namespace
}  // namespace narvo
