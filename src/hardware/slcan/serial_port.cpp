/*
 * Owns a serial device's file descriptor and gives timed reads and writes on it. Opening sets the
 * terminal to raw, non-blocking mode, so each transfer first tries the system call and waits in
 * poll only when the device is not ready. Interrupted calls are repeated, and a timeout is
 * reported as its own error kind so that callers can tell it from a failed port. Ownership moves
 * with the object, and a descriptor of -1 marks a closed or moved-from port.
 */
#include "hardware/slcan/serial_port.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

namespace narvo {

namespace {

SerialError other_error(std::string message) { return SerialError{SerialError::Kind::Other, std::move(message)}; }
SerialError errno_error(int code) { return other_error(std::system_category().message(code)); }

std::expected<speed_t, std::string> speed_constant(std::uint32_t baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 500000: return B500000;
        case 576000: return B576000;
        case 921600: return B921600;
        case 1000000: return B1000000;
        case 1152000: return B1152000;
        case 1500000: return B1500000;
        case 2000000: return B2000000;
        case 2500000: return B2500000;
        case 3000000: return B3000000;
        case 3500000: return B3500000;
        case 4000000: return B4000000;
        default: return std::unexpected(fmt::format("Unsupported serial baud rate: {}", baud));
    }
}

// Waits for `events` on fd; Timeout when nothing happened within timeout_ms.
SerialResult<void> wait_for(int fd, short events, std::uint32_t timeout_ms) {
    pollfd entry{fd, events, 0};
    while (true) {
        // The cap keeps the value positive as an int, because poll takes a negative timeout as
        // "wait forever". No single wait is therefore longer than 1000 seconds.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::uint32_t>(timeout_ms, 1'000'000)));
        if (ready > 0) {
            if ((entry.revents & (POLLERR | POLLNVAL)) != 0) return std::unexpected(other_error("Serial port error."));
            // A hang-up counts as a disconnect only when the requested event is absent, so bytes
            // that arrived before it can still be read.
            if ((entry.revents & events) == 0 && (entry.revents & POLLHUP) != 0) {
                return std::unexpected(other_error("Serial port was disconnected."));
            }
            return {};
        }
        if (ready == 0) return std::unexpected(SerialError{SerialError::Kind::Timeout, "Operation timed out"});
        // After a signal the wait starts again with the full timeout, so it can last longer than
        // timeout_ms in total.
        if (errno != EINTR) return std::unexpected(errno_error(errno));
    }
}

}  // namespace

SerialResult<SerialPort> SerialPort::open(const std::string& path, std::uint32_t baud_rate, std::uint32_t timeout_ms) {
    const auto speed = speed_constant(baud_rate);
    if (!speed) return std::unexpected(other_error(speed.error()));
    // O_NONBLOCK keeps the open from waiting for a carrier and lets later reads and writes return
    // at once, leaving timeouts to poll. O_NOCTTY stops the device from becoming the process's
    // controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error(errno));
    // The port takes the descriptor before the checks below, so every early return closes it
    // through the destructor.
    SerialPort port(fd, timeout_ms);
    if (!::isatty(fd)) return std::unexpected(other_error(fmt::format("{} is not a serial device.", path)));
    // Asks the kernel to refuse further opens of this terminal while it is in use; close() lifts
    // this again.
    if (::ioctl(fd, TIOCEXCL) != 0) return std::unexpected(errno_error(errno));
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) return std::unexpected(errno_error(errno));
    ::cfmakeraw(&settings);
    // CSIZE is a multi-bit field and has to be cleared before CS8 is set. The result is eight data
    // bits, no parity, one stop bit and no hardware flow control.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    // With software flow control off, the XON and XOFF byte values pass through as ordinary data.
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN and VTIME both zero, a read returns without waiting for bytes. It may then report
    // 0 instead of EAGAIN, so the read functions take both to mean that nothing is waiting.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::cfsetispeed(&settings, *speed) != 0 || ::cfsetospeed(&settings, *speed) != 0) {
        return std::unexpected(errno_error(errno));
    }
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) return std::unexpected(errno_error(errno));
    return port;
}

SerialPort::SerialPort(SerialPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), timeout_ms_(other.timeout_ms_) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before the new one replaces it, or it would leak.
        // The self-assignment test keeps this from closing the very descriptor being moved.
        close();
        fd_ = std::exchange(other.fd_, -1);
        timeout_ms_ = other.timeout_ms_;
    }
    return *this;
}

SerialPort::~SerialPort() { close(); }

void SerialPort::close() {
    if (fd_ < 0) return;
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    // Makes a second call do nothing, such as the destructor after an explicit close, so a
    // descriptor number the system has since reused is not closed by mistake.
    fd_ = -1;
}

SerialResult<void> SerialPort::write_all(std::string_view text) {
    return write_all(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Success means that the kernel took every byte, not that they have left the device; flush() waits
// for that. The timeout applies to each wait rather than to the whole call, and part of the data
// may already be written when an error is returned.
SerialResult<void> SerialPort::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written > 0) {
            // A write may take only part of the data: if 4 of 10 bytes go, the loop carries on
            // with the remaining 6.
            bytes = bytes.subspan(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) return std::unexpected(errno_error(errno));
        if (auto ready = wait_for(fd_, POLLOUT, timeout_ms_); !ready) return ready;
    }
    return {};
}

SerialResult<void> SerialPort::flush() {
    // tcdrain blocks until the output has been sent, and timeout_ms_ does not limit it.
    while (::tcdrain(fd_) != 0) {
        if (errno != EINTR) return std::unexpected(errno_error(errno));
    }
    return {};
}

SerialResult<std::size_t> SerialPort::bytes_to_read() {
    int waiting = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) != 0) return std::unexpected(errno_error(errno));
    if (waiting > 0) return static_cast<std::size_t>(waiting);
    // Nothing waiting: tell an idle line from a device that has gone away.
    pollfd entry{fd_, POLLIN, 0};
    // A zero timeout makes this a check without waiting. Poll reports hang-ups and errors even
    // though only POLLIN was requested.
    if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return std::unexpected(other_error("Serial port was disconnected."));
    }
    return std::size_t{0};
}

SerialResult<std::size_t> SerialPort::read(std::span<std::uint8_t> buffer) { return read_within(buffer, timeout_ms_); }

SerialResult<std::size_t> SerialPort::read_within(std::span<std::uint8_t> buffer, std::uint32_t wait_ms) {
    // A zero-length read would return 0 and look like an idle line, leading to a needless wait.
    if (buffer.empty()) return std::size_t{0};
    bool waited = false;
    while (true) {
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got > 0) return static_cast<std::size_t>(got);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno != EAGAIN) return std::unexpected(errno_error(errno));
        // Poll reported the port ready but the second read still found nothing. The call returns 0
        // rather than waiting again, so it waits at most once; a wait that runs out is a Timeout
        // error instead.
        if (waited) return std::size_t{0};
        if (auto ready = wait_for(fd_, POLLIN, wait_ms); !ready) return std::unexpected(ready.error());
        waited = true;
    }
}

// Never waits: 0 means that nothing was there to read, which the worker's drain at a stop takes as
// its end.
SerialResult<std::size_t> SerialPort::read_available(std::span<std::uint8_t> buffer) {
    while (true) {
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EAGAIN) return std::size_t{0};
        if (errno != EINTR) return std::unexpected(errno_error(errno));
    }
}

SerialResult<void> SerialPort::discard_buffers() {
    // Drops both received bytes not yet read and written bytes not yet sent, unlike flush(), which
    // lets the output finish.
    if (::tcflush(fd_, TCIOFLUSH) != 0) return std::unexpected(errno_error(errno));
    return {};
}

}  // namespace narvo
