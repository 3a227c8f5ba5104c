/*
 * Checks that the factory picks a back end by hardware type and that the simulator passes on the
 * frames handed to it. The replay test follows the order a caller uses: create, open with the
 * sending end of a channel, announce the recording, receive, close.
 */
#include "hardware/factory.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace narvo {
namespace {

TEST(CreateBackend, EachHardwareTypeGetsItsOwnBackEnd) {
    const struct {
        HardwareType type;
        std::string_view name;
    } cases[] = {
        {HardwareType::Simulator, "Simulator"}, {HardwareType::Vector, "Vector Hardware"},
        {HardwareType::Pcan, "Peak"},           {HardwareType::Kvaser, "Kvaser"},
        {HardwareType::SocketCan, "SocketCAN"}, {HardwareType::UsbCom, "USB-COM CAN"},
    };
    for (const auto& c : cases) {
        HardwareChannelConfig input;
        input.hardware_type = c.type;
        auto backend = create_backend(input);
        ASSERT_TRUE(backend.has_value()) << c.name;
        EXPECT_EQ((*backend)->name(), c.name);
        // Creating a back end must not open it.
        EXPECT_FALSE((*backend)->is_active());
    }
}

TEST(CreateBackend, SimulatorReplaysTheFramesItIsGiven) {
    // The hardware type stays at its default, which this test relies on being the simulator.
    HardwareChannelConfig input;
    CanFrame frame = new_can_frame(0x321, std::vector<std::uint8_t>{1, 2}, 1);
    auto backend = create_backend(input, replay_of_frames({frame}));
    ASSERT_TRUE(backend.has_value());
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    ASSERT_TRUE((*backend)->open(std::move(sender)).has_value());
    (*backend)->recording_started();
    // The limit makes a silent simulator fail the test instead of hanging it.
    auto got = receiver.recv_timeout(std::chrono::seconds(2));
    (*backend)->close();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->id, 0x321u);
}

}  // namespace
}  // namespace narvo
