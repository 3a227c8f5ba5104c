/*
 * Drives a serial CAN adapter with SLCAN text commands. Opening prepares the bit-rate commands,
 * then makes several passes that open the port, configure the adapter one acknowledged command at
 * a time and, on success, hand the port to a worker thread. From then on the worker owns the port;
 * transmitting only queues command text for it, and received frames leave through the sender given
 * at opening. The backend and the worker share a transport state holding the diagnostics and the
 * reason the worker ended. That state outlives a close, so its figures can still be read
 * afterwards.
 */
#include "hardware/slcan/backend.hpp"

#include "base/text_trim.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "hardware/slcan/protocol.hpp"
#include "hardware/slcan/receiver.hpp"
#include "base/thread_start.hpp"

namespace narvo {

namespace {

// Each pass tries the port up to five times, so a port that never opens is tried 20 times; with
// the default 50 ms retry pause that is about one second of waiting.
constexpr int kOpenPasses = 4;
constexpr int kOpenAttempts = 5;
// Transmit commands waiting for the worker; a device that stops reading fills
// the queue and further frames are refused instead of piling up.
constexpr std::size_t kTransmitQueueCapacity = 4096;

// The bit-rate command of one phase: custom timing, else the standard command.
std::expected<std::string, std::string> phase_command(char letter, std::uint32_t bitrate,
                                                      const CanBitTimingConfig& timing, bool data_phase) {
    // There are three outcomes: an error for timing that cannot be used, a custom command, or an
    // empty optional, which means the standard command for the bit rate is looked up instead.
    auto custom = slcan_timing_command(letter, bitrate, timing, data_phase);
    if (!custom) return std::unexpected(custom.error());
    if (*custom) return std::move(**custom);
    const auto standard =
        data_phase ? slcan_standard_data_command(bitrate) : slcan_standard_nominal_command(bitrate);
    if (!standard) {
        return std::unexpected(data_phase ? fmt::format("Unsupported SLCAN CAN-FD data baudrate: {}", bitrate)
                                          : fmt::format("Unsupported SLCAN arbitration baudrate: {}", bitrate));
    }
    return std::string(*standard);
}

}  // namespace

std::expected<void, std::string> send_slcan_command(SerialPort& port, std::string_view command) {
    if (auto written = port.write_all(command); !written) {
        return std::unexpected(fmt::format("Failed to write command {}: {}", command, written.error().message));
    }
    if (auto written = port.write_all(std::string_view("\r")); !written) {
        return std::unexpected(fmt::format("Failed to terminate command {}: {}", command, written.error().message));
    }
    if (auto flushed = port.flush(); !flushed) {
        return std::unexpected(fmt::format("Failed to flush command {}: {}", command, flushed.error().message));
    }
    // The acknowledgement is a bare carriage return (an empty reply line);
    // reply lines with content are not this command's answer and are skipped.
    // The whole wait is bounded by the port's time-out, whatever arrives.
    using Clock = std::chrono::steady_clock;
    // A fixed deadline rather than a fresh time-out for each read: an adapter that keeps sending
    // other lines would otherwise extend the wait without end.
    const auto deadline = Clock::now() + std::chrono::milliseconds(port.timeout_ms());
    const auto timed_out = [&] {
        return std::unexpected(fmt::format("Timed out waiting for command {} acknowledgement", command));
    };
    bool inside_reply = false;
    while (true) {
        // Rounded up, so a remainder of 0.4 ms still allows a 1 ms read instead of counting as
        // expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return timed_out();
        std::uint8_t byte = 0;
        const auto got = port.read_within(std::span<std::uint8_t>(&byte, 1), static_cast<std::uint32_t>(left));
        if (!got) {
            if (got.error().is_timeout()) return timed_out();
            return std::unexpected(
                fmt::format("Failed to read command {} acknowledgement: {}", command, got.error().message));
        }
        // A read without a byte is not an answer; the loop goes round and the deadline still ends
        // it.
        if (*got == 0) continue;
        // BEL counts as a rejection wherever it appears, even in the middle of a reply line.
        if (byte == 0x07) return std::unexpected(fmt::format("Device rejected command {}", command));
        if (byte == '\r') {
            // A carriage return acknowledges only when no content came before it. For "V10\r\r"
            // the first one closes the reply line and the second is the acknowledgement.
            if (!inside_reply) return {};
            inside_reply = false;
        } else {
            inside_reply = true;
        }
    }
}

// The transport state is created here and not left for opening, because the activity check and the
// diagnostics methods dereference it without a null check, also on a backend that was never
// opened.
UsbComBackend::UsbComBackend(const HardwareChannelConfig& input, SlcanPacing pacing)
    : port_(input.device),
      state_(std::make_shared<SlcanTransportState>()),
      nominal_timing_(input.nominal_timing),
      data_timing_(input.data_timing),
      serial_baudrate_(input.serial_baudrate),
      timeout_ms_(input.timeout_ms),
      baudrate_(input.baudrate),
      data_baudrate_(input.data_baudrate),
      fd_(input.protocol == CanProtocol::CanFd),
      pacing_(pacing) {}

UsbComBackend::~UsbComBackend() { close(); }

std::expected<SerialPort, std::string> UsbComBackend::open_port(const std::string& port_name,
                                                                std::string& last_error) const {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        auto port = SerialPort::open(port_name, serial_baudrate_, timeout_ms_);
        if (port) return std::move(*port);
        // Handed out through the reference so that the caller can still name the latest cause
        // after its last pass.
        last_error = port.error().message;
        std::this_thread::sleep_for(pacing_.open_retry);
    }
    return std::unexpected(last_error);
}

std::expected<void, std::string> UsbComBackend::configure(SerialPort& port, std::string_view nominal,
                                                          const std::optional<std::string>& data) const {
    // Holds the first counted failure. Later commands are sent all the same, but their errors do
    // not replace it, so the message names the command that went wrong first.
    std::optional<std::string> failure;
    const auto step = [&](std::string_view command, bool counts) {
        auto result = send_slcan_command(port, command);
        if (!result && counts && !failure) failure = result.error();
    };
    const auto pause = [&] { std::this_thread::sleep_for(pacing_.command_gap); };

    // Closes a channel left open by an earlier session, since SLCAN adapters take bit-rate
    // commands only while closed. Its result is ignored, as an adapter that is already closed may
    // reject it.
    step("C", false);
    pause();
    step(nominal, true);
    pause();
    if (data) {
        step(*data, true);
        pause();
    }
    step("M0", true);
    pause();
    step("A0", true);
    pause();
    // Not counted: an adapter that rejects this command or leaves it unanswered can still be
    // opened.
    step("H0", false);
    pause();
    // Opening the channel comes last, once the bit rates and the other settings have been sent.
    step("O", true);
    if (failure) return std::unexpected(*failure);
    return {};
}

std::expected<void, std::string> UsbComBackend::open(FrameSender frames) {
    close();
    const std::string port_name(trim_ascii(port_));
    if (port_name.empty()) return std::unexpected("COM port is empty");
    // The bit-rate commands are built before the port is touched, so an unsupported rate fails at
    // once instead of after every retry.
    auto nominal = phase_command('S', baudrate_, nominal_timing_, false);
    if (!nominal) return std::unexpected(nominal.error());
    std::optional<std::string> data;
    if (fd_) {
        auto command = phase_command('Y', data_baudrate_, data_timing_, true);
        if (!command) return std::unexpected(command.error());
        data = std::move(*command);
    }

    std::string last_error;
    for (int pass = 0; pass < kOpenPasses; ++pass) {
        auto port = open_port(port_name, last_error);
        // No further pause is needed here, because open_port has already slept after each failed
        // attempt.
        if (!port) continue;
        // Bytes that arrive while the adapter settles are discarded afterwards; left in the
        // buffer, a stale carriage return would pass for the first acknowledgement.
        std::this_thread::sleep_for(pacing_.settle);
        (void)port->discard_buffers();
        if (auto configured = configure(*port, *nominal, data); !configured) {
            last_error = configured.error();
            // The port is released before the pause, so the next pass opens it afresh.
            port->close();
            std::this_thread::sleep_for(pacing_.pass_retry);
            continue;
        }

        // Each opening gets its own state, so an end reason or counts left by an earlier worker do
        // not carry over.
        auto state = std::make_shared<SlcanTransportState>();
        auto [command_sender, command_receiver] = bounded_channel<std::string>(kTransmitQueueCapacity);
        auto stop = WorkerThread::new_stop_flag();
        // The frame sender and the port are moved into the worker. The sender can be given away
        // only once, which holds because both outcomes of the start return from this function and
        // no later pass uses it. A serial rate of 0 is passed on as 1.
        auto worker = WorkerThread::start(
            "the USB-COM serial worker", stop,
            [commands = std::move(command_receiver), frames = std::move(frames), stop, port = std::move(*port),
             state, speed = std::max<std::uint32_t>(serial_baudrate_, 1)]() mutable {
                run_slcan_receiver(std::move(commands), std::move(frames), std::move(stop), std::move(port),
                                   std::move(state), speed);
            });
        if (!worker) return std::unexpected(worker.error());
        // The members change only after the worker has started, so a failed start leaves the
        // backend inactive and without a command queue.
        active_ = true;
        state_ = std::move(state);
        commands_ = std::move(command_sender);
        worker_ = std::move(*worker);
        return {};
    }
    return std::unexpected(fmt::format("Failed to start {}: {}", port_name,
                                       last_error.empty() ? "Unknown initialization error" : last_error));
}

std::expected<void, std::string> UsbComBackend::transmit(const CanFrame& frame) {
    if (!commands_) return std::unexpected("USB-COM backend is not active.");
    if (commands_->try_send(slcan_transmit_command(frame))) return {};
    // A refused send means either a full queue or a worker that has gone. Only the second is
    // reported as closed, with the worker's own reason if it left one.
    if (!commands_->is_connected()) {
        return std::unexpected(fmt::format("Failed to queue USB-COM TX command: sending on a closed channel ({})",
                                           end_reason().value_or("the serial worker has ended")));
    }
    // Only a full queue counts as a refused transmit. The frame is dropped and not retried here,
    // so sending it again is up to the caller.
    state_->refused_transmits.fetch_add(1);
    record_transport_event(*state_, state_->elapsed_us(), "tx_queue_full", 1);
    return std::unexpected(fmt::format(
        "USB-COM TX queue is full ({} commands waiting): the adapter is not taking frames; the frame was not sent",
        kTransmitQueueCapacity));
}

void UsbComBackend::close() {
    // Dropping the sender first makes further transmits fail as inactive. The transport state is
    // kept, so diagnostics remain readable after the close.
    commands_.reset();
    worker_.stop();
    active_ = false;
}

bool UsbComBackend::is_active() const { return active_ && !state_->worker_ended.load(); }

std::optional<std::string> UsbComBackend::end_reason() const {
    // After a close there is no reason to report, even if the worker had ended by itself before
    // it.
    if (!active_) return std::nullopt;
    return state_->end_reason();
}

std::optional<TransportDiagnostics> UsbComBackend::transport_diagnostics() const {
    return state_->snapshot("usb_com_slcan", port_);
}

void UsbComBackend::reset_transport_diagnostics() { state_->reset(); }

std::chrono::microseconds UsbComBackend::delivery_latency() const {
    // The longest line: "T", eight identifier digits, the length, 8 (or, CAN FD, 64) data bytes in hexadecimal, CR.
    const std::uint64_t characters = 1 + 8 + 1 + 2 * (fd_ ? 64 : 8) + 1;
    constexpr std::uint64_t kBitsPerCharacter = 10;
    const std::uint64_t line_us = characters * kBitsPerCharacter * 1'000'000 / std::max<std::uint32_t>(serial_baudrate_, 1);
    constexpr std::uint64_t kReadHandOffUs = 1'000;
    return std::chrono::microseconds(line_us + kReadHandOffUs);
}

}  // namespace narvo
