#include "hardware/delivery_latency.hpp"

#include "hardware/slcan/backend.hpp"

namespace narvo {

std::chrono::microseconds backend_delivery_latency(const CanBackend& backend) {
    if (const auto* serial = dynamic_cast<const UsbComBackend*>(&backend)) return serial->delivery_latency();
    return std::chrono::microseconds(0);
}

}  // namespace narvo
