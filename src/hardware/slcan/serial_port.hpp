#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace narvo {

struct SerialError {
    enum class Kind { Timeout, Other };
    Kind kind = Kind::Other;
    std::string message;

    [[nodiscard]] bool is_timeout() const { return kind == Kind::Timeout; }
};

template <typename T>
using SerialResult = std::expected<T, SerialError>;

// A POSIX tty opened in raw mode: 8 data bits, no parity, one stop bit, no
// flow control. Reads return as soon as bytes are there and otherwise wait up
// to the timeout; a read that gets nothing in time fails with Kind::Timeout.
// Writes wait at most the timeout for room in the output buffer.
class SerialPort {
public:
    // Opens the device path (for example "/dev/ttyUSB0"). Only terminal
    // devices are accepted, and the port is held exclusively while open.
    static SerialResult<SerialPort> open(const std::string& path, std::uint32_t baud_rate, std::uint32_t timeout_ms);

    SerialPort() = default;
    SerialPort(SerialPort&& other) noexcept;
    SerialPort& operator=(SerialPort&& other) noexcept;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();

    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    SerialResult<void> write_all(std::span<const std::uint8_t> bytes);
    SerialResult<void> write_all(std::string_view text);
    // Waits until everything written has left the port.
    SerialResult<void> flush();
    // Number of bytes waiting to be read.
    SerialResult<std::size_t> bytes_to_read();
    // Reads up to buffer.size() bytes; waits up to the timeout for the first one.
    SerialResult<std::size_t> read(std::span<std::uint8_t> buffer);
    // The same with a wait of its own (at most wait_ms for the first byte).
    SerialResult<std::size_t> read_within(std::span<std::uint8_t> buffer, std::uint32_t wait_ms);
    // Reads up to buffer.size() bytes without waiting: 0 when the port holds none.
    SerialResult<std::size_t> read_available(std::span<std::uint8_t> buffer);
    [[nodiscard]] std::uint32_t timeout_ms() const { return timeout_ms_; }
    // Drops everything waiting in the input and output buffers.
    SerialResult<void> discard_buffers();
    void close();

private:
    SerialPort(int fd, std::uint32_t timeout_ms) : fd_(fd), timeout_ms_(timeout_ms) {}
    int fd_ = -1;
    std::uint32_t timeout_ms_ = 0;
};

}  // namespace narvo
