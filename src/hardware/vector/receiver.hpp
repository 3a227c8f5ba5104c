#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "hardware/backend.hpp"
#include "hardware/driver_library.hpp"
#include "hardware/vector/xl_api.hpp"

namespace narvo {

// Turns XL events of one channel into frames, with time stamps counted from
// the first event read.
class VectorEventDecoder {
public:
    explicit VectorEventDecoder(std::uint32_t channel) : channel_(channel) {}

    std::optional<CanFrame> decode(const xl::Event& event);
    std::optional<CanFrame> decode(const xl::RxEvent& event);

private:
    std::uint64_t timestamp_us(std::uint64_t time_ns);
    CanFrame chip_state_frame(const xl::ChipState& state, std::uint8_t kind) const;

    std::uint32_t channel_;
    std::optional<std::uint64_t> origin_ns_;
};

// Receive loop of one open port; ends when `stop` is seen set after an empty
// or failed read, or when the frame receiver is gone. The FD loop ends at
// once when the library has no CAN FD receive entry point.
void run_vector_receiver(FrameSender sender, DriverLibrary library, std::shared_ptr<std::atomic<bool>> stop,
                         xl::ReceiveFn* receive, xl::CanReceiveFn* can_receive, xl::PortHandle port,
                         std::uint32_t channel, bool fd);

}  // namespace narvo
