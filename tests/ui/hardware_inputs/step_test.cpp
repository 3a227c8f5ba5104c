#include <gtest/gtest.h>

#include "ui/hardware_inputs/step.hpp"

namespace narvo {
namespace {

// The project's protocol follows the first enabled input after the window's
// edits, and "Close" hides the window (a press outside it: the popups window test).
TEST(HardwareInputsStep, RemovingARowMovesTheProtocolToTheNextEnabledInput) {
    TopPanelState top;
    top.hardware_window_open = true;
    top.discovery.done = true;
    std::vector<HardwareChannelConfig> inputs(3);
    inputs[0].protocol = CanProtocol::Can20;
    inputs[1].enabled = false;
    inputs[1].protocol = CanProtocol::Can20;
    inputs[2].protocol = CanProtocol::CanFd;
    CanProtocol protocol = CanProtocol::Can20;
    BusCatalogue buses;
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    const MeasurementEngine measurement;
    const HardwareInputsContext context{top, inputs, protocol, buses, ConsoleSink{lines, seen, 100}, measurement};

    HardwareWindowRequests remove_first;
    remove_first.remove_row = 0;
    apply_hardware_window_requests(context, remove_first);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(protocol, CanProtocol::CanFd);
    EXPECT_TRUE(top.hardware_window_open);

    HardwareWindowRequests close;
    close.close = true;
    apply_hardware_window_requests(context, close);
    EXPECT_FALSE(top.hardware_window_open);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace narvo
