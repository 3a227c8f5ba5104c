#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "hardware/backend.hpp"
#include "hardware/config.hpp"
#include "hardware/slcan/serial_port.hpp"
#include "hardware/slcan/transport_state.hpp"
#include "base/thread_start.hpp"

namespace narvo {

// Pauses of the adapter start-up sequence.
struct SlcanPacing {
    std::chrono::milliseconds settle{100};        // after opening the port, before discarding its buffers
    std::chrono::milliseconds command_gap{20};    // after each configuration command
    std::chrono::milliseconds open_retry{50};     // after a failed attempt to open the port
    std::chrono::milliseconds pass_retry{250};    // after a pass whose commands failed
};

// Performs one acknowledged SLCAN command: writes it with a carriage return,
// then waits for the adapter's bare carriage return (success) or BEL
// (rejected); reply lines with content are skipped, and the wait ends after
// the port's time-out whatever arrives.
std::expected<void, std::string> send_slcan_command(SerialPort& port, std::string_view command);

// Serial CAN adapter speaking SLCAN on a tty ("USB-COM").
class UsbComBackend final : public CanBackend {
public:
    explicit UsbComBackend(const HardwareChannelConfig& input, SlcanPacing pacing = {});
    ~UsbComBackend() override;
    UsbComBackend(const UsbComBackend&) = delete;
    UsbComBackend& operator=(const UsbComBackend&) = delete;

    [[nodiscard]] std::string_view name() const override { return "USB-COM CAN"; }
    std::expected<void, std::string> open(FrameSender frames) override;
    // Queues the frame's SLCAN command for the worker; never waits for the
    // adapter. A full queue refuses the frame (counted as a "tx_queue_full" event).
    std::expected<void, std::string> transmit(const CanFrame& frame) override;
    void close() override;
    // False once the serial worker has ended by itself (device unplugged, read error).
    [[nodiscard]] bool is_active() const override;
    [[nodiscard]] std::optional<std::string> end_reason() const override;
    [[nodiscard]] std::optional<TransportDiagnostics> transport_diagnostics() const override;
    void reset_transport_diagnostics() override;
    // How long after a frame was on the bus it is handed on at most: the
    // serial line time of the longest frame line at the serial rate, and a read's hand-off.
    [[nodiscard]] std::chrono::microseconds delivery_latency() const;

private:
    std::expected<SerialPort, std::string> open_port(const std::string& port_name, std::string& last_error) const;
    std::expected<void, std::string> configure(SerialPort& port, std::string_view nominal,
                                               const std::optional<std::string>& data) const;

    std::optional<Sender<std::string>> commands_;
    std::string port_;
    std::shared_ptr<SlcanTransportState> state_;
    WorkerThread worker_;
    CanBitTimingConfig nominal_timing_;
    CanBitTimingConfig data_timing_;
    std::uint32_t serial_baudrate_;
    std::uint32_t timeout_ms_;
    std::uint32_t baudrate_;
    std::uint32_t data_baudrate_;
    bool fd_;
    bool active_ = false;
    SlcanPacing pacing_;
};

}  // namespace narvo
