#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "hardware/backend.hpp"
#include "base/thread_start.hpp"

namespace narvo {

// The operating system's own CAN stack: a raw CAN socket bound to one
// interface (for example "can0" or "vcan0"), with CAN FD frames when the
// input's protocol is CAN FD.
class SocketCanBackend final : public CanBackend {
public:
    SocketCanBackend(std::string interface, bool fd);
    ~SocketCanBackend() override;
    SocketCanBackend(const SocketCanBackend&) = delete;
    SocketCanBackend& operator=(const SocketCanBackend&) = delete;

    [[nodiscard]] std::string_view name() const override { return "SocketCAN"; }
    std::expected<void, std::string> open(FrameSender frames) override;
    std::expected<void, std::string> transmit(const CanFrame& frame) override;
    void close() override;
    [[nodiscard]] bool is_active() const override { return socket_ >= 0; }

private:
    std::string interface_;
    std::string interface_name_;  // trimmed, as opened
    bool fd_;
    int socket_ = -1;
    WorkerThread receiver_;
};

}  // namespace narvo
