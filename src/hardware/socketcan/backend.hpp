#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "hardware/backend.hpp"
#include "base/thread_start.hpp"

struct msghdr;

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
    // False as well once the receive thread ended on a read error.
    [[nodiscard]] bool is_active() const override;
    // The read errors of the receive thread: "serial_read_errors" and one event naming the error.
    [[nodiscard]] std::optional<TransportDiagnostics> transport_diagnostics() const override;
    void reset_transport_diagnostics() override;

    // What the receive thread shares with the back end.
    struct ReceiveState {
        std::atomic<bool> failed{false};
        std::atomic<std::uint64_t> read_errors{0};
        mutable std::mutex mutex;
        std::vector<TransportEvent> events;
    };

private:
    std::string interface_;
    std::string interface_name_;  // trimmed, as opened
    bool fd_;
    int socket_ = -1;
    WorkerThread receiver_;
    std::shared_ptr<ReceiveState> state_ = std::make_shared<ReceiveState>();
};

// Microseconds of the kernel's receive timestamp (SO_TIMESTAMPNS) in a
// received message's control data, or none when it carries none.
std::optional<std::uint64_t> kernel_receive_time_us(const struct msghdr& message);

// The receive thread's loop on an open socket: reads frames until stopped,
// then the frames the socket queued before the stop, in a bounded count of
// reads. Each frame takes its time from the kernel's receive timestamp
// (microseconds since the first frame, at least 1); a read error ends the
// input and is kept in `state` for the diagnostics.
void run_socketcan_receiver(int socket, std::string interface, FrameSender frames,
                            std::shared_ptr<SocketCanBackend::ReceiveState> state, std::shared_ptr<std::atomic<bool>> stop);

}  // namespace narvo
