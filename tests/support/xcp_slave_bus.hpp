#pragma once

// Our XCP slave behind a backend opened as a capture opens it: the lock the
// XCP workers transmit through and the receiver of the frames the slave puts
// on the bus. The backend closes last, after whatever derives from this.

#include <memory>
#include <utility>

#include "hardware/backend.hpp"
#include "measure/hardware_session.hpp"
#include "support/xcp_slave.hpp"

namespace narvo::testing {

// A slave with two events (5 ms and 10 ms) and one writable word at 0x1000.
inline XcpSlaveConfig two_event_slave() {
    XcpSlaveConfig config;
    config.events = {{"5ms", 5, 6}, {"10ms", 10, 6}};
    config.regions = {{0x1000, {0x34, 0x12}, true}};
    return config;
}

struct XcpSlaveBus {
    std::shared_ptr<XcpSlave> slave;
    XcpSlaveBackend* backend = nullptr;
    std::shared_ptr<LockedBackend> locked = std::make_shared<LockedBackend>();
    FrameReceiver received;

    explicit XcpSlaveBus(const XcpSlaveConfig& config) : slave(std::make_shared<XcpSlave>(config)) {
        auto owned = std::make_unique<XcpSlaveBackend>(slave);
        backend = owned.get();
        locked->backend = std::move(owned);
        auto [sender, receiver] = unbounded_channel<CanFrame>();
        received = std::move(receiver);
        (void)backend->open(std::move(sender));
    }
    ~XcpSlaveBus() { backend->close(); }
    XcpSlaveBus(const XcpSlaveBus&) = delete;
    XcpSlaveBus& operator=(const XcpSlaveBus&) = delete;
};

}  // namespace narvo::testing
