// The XCP sessions' frames while no measurement runs: stamped after the
// newest frame held (and held at the largest time stamp rather than wrapping
// past it), and of those no session claimed, the running sessions' responses
// kept.

#include "xcp/traffic_log.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/xcp_slave.hpp"
#include "xcp/workspace.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();

TEST(XcpTrafficLog, PostLoggingFramesFollowTheNewestFrameAndStopAtTheLargestTime) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    const struct {
        std::uint64_t newest;
        std::uint64_t first;
        std::uint64_t later;  // 250 µs after the first
    } cases[] = {
        {0, 1, 251},
        {5'000, 5'001, 5'251},
        {kLast - 100, kLast - 99, kLast},
        {kLast - 1, kLast, kLast},
        {kLast, kLast, kLast},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newest);
        XcpEngine engine;
        CanFrame first;
        CanFrame later;
        stamp_post_logging_xcp_frame(engine, first, c.newest, t0);
        // A newer frame held later moves nothing: the anchor stays until the next measurement.
        stamp_post_logging_xcp_frame(engine, later, 0, t0 + 250us);
        EXPECT_EQ(first.timestamp_us, c.first);
        EXPECT_EQ(later.timestamp_us, c.later);
    }
}

TEST(XcpTrafficLog, OnlyUnclaimedResponsesOfARunningSessionAreKept) {
    const auto frame = [](std::uint32_t id, BusNumber bus, std::vector<std::uint8_t> data) {
        return new_can_frame(id, data, bus);
    };
    auto slave = std::make_shared<testing::XcpSlave>(testing::XcpSlaveConfig{});
    auto locked = std::make_shared<LockedBackend>();
    locked->backend = std::make_unique<testing::XcpSlaveBackend>(slave);
    XcpEngine engine;
    engine.workspace.sessions.push_back(new_xcp_session(engine.workspace, {}));
    engine.workspace.sessions[0].transport = XcpTransportConfig{2, 0x7E0, 0x7E8, XcpTransportMode::Classic, 8, 8, 200};
    XcpSession idle = new_xcp_session(engine.workspace, {});
    idle.transport = XcpTransportConfig{3, 0x6E0, 0x6E8, XcpTransportMode::Classic, 8, 8, 200};
    engine.workspace.sessions.push_back(idle);

    std::vector<CanFrame> frames = {
        frame(0x7E8, 2, {0xFF, 0x00}),  // a response: kept
        frame(0x7E8, 2, {0xFE}),        // an error response: kept
        frame(0x7E8, 2, {0xFF}),        // claimed by the session
        frame(0x7E8, 2, {0xFB}),        // below the response codes
        frame(0x7E8, 2, {}),            // no data
        frame(0x7E8, 1, {0xFF}),        // another bus
        frame(0x7E0, 2, {0xFF}),        // the command identifier
        frame(0x6E8, 3, {0xFF}),        // a session with no worker
    };
    frames.push_back(frame(0x7E8, 2, {0xFF}));
    frames.back().is_rx = false;  // sent, not received
    frames.push_back(frame(0x7E8, 2, {0xFF}));
    frames.back().is_error = true;
    frames.push_back(frame(0x7E8, 2, {0xFF}));
    frames.back().is_extended = true;  // the number in the 29-bit format: another frame
    const std::vector<bool> claimed = {false, false, true};

    EXPECT_TRUE(retained_xcp_responses(engine, frames, claimed).empty()) << "no session runs";
    ASSERT_TRUE(engine.runtimes.start(engine.workspace.sessions[0], locked).has_value());
    const std::vector<CanFrame> kept = retained_xcp_responses(engine, frames, claimed);
    engine.runtimes.stop_all();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].data_hex(), "FF 00");
    EXPECT_EQ(kept[1].data_hex(), "FE");
}

}  // namespace
}  // namespace narvo
