/*
 * Maps an input's hardware type to a newly made back end, which the caller owns and still has to
 * open.
 */
#include "hardware/factory.hpp"

#include <fmt/format.h>

#include "hardware/kvaser/backend.hpp"
#include "hardware/pcan/backend.hpp"
#include "hardware/simulator/backend.hpp"
#include "hardware/slcan/backend.hpp"
#include "hardware/socketcan/backend.hpp"
#include "hardware/vector/backend.hpp"

namespace narvo {

// The frames are moved into the simulator back end; for other types they are dropped when the call
// returns.
std::expected<std::unique_ptr<CanBackend>, std::string> create_backend(const HardwareChannelConfig& input,
                                                                      std::shared_ptr<ReplayFrames> simulator_frames) {
    switch (input.hardware_type) {
        case HardwareType::Simulator: return std::make_unique<SimulatorBackend>(std::move(simulator_frames));
        case HardwareType::Vector: return std::make_unique<VectorBackend>(input);
        case HardwareType::Pcan: return std::make_unique<PcanBackend>(input);
        case HardwareType::Kvaser: return std::make_unique<KvaserBackend>(input);
        // Takes just the device name and the FD choice, where the vendor back ends get the whole
        // input.
        case HardwareType::SocketCan:
            return std::make_unique<SocketCanBackend>(input.device, input.protocol == CanProtocol::CanFd);
        case HardwareType::UsbCom: return std::make_unique<UsbComBackend>(input);
    }
    // Reached when the enum holds a value outside the cases, such as one cast from a number.
    return std::unexpected(fmt::format("Unknown hardware type {}.", static_cast<int>(input.hardware_type)));
}

}  // namespace narvo
