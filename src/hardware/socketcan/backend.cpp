/*
 * Receives and sends CAN frames through one raw socket. open() configures and binds the socket,
 * makes a fresh ReceiveState and starts a worker, which polls the socket, converts each message
 * and hands it to the FrameSender. transmit() writes to the same descriptor from the caller's
 * side. Read errors reach the back end through the shared state, where they make is_active() false
 * and show up in the diagnostics. The worker has to end before the descriptor is closed.
 */
#include "hardware/socketcan/backend.hpp"

#include "base/text_trim.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>

#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fmt/format.h>

#include "hardware/reads_at_stop.hpp"
#include "hardware/socketcan/frames.hpp"
#include "base/thread_start.hpp"

namespace narvo {

namespace {

// Bounds how long an idle bus can keep the receive loop from looking at the stop flag again.
constexpr int kPollIntervalMs = 10;

std::uint64_t steady_micros() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Code 0 stands for a message of unexpected size, where errno says nothing. The failed flag is set
// last, so whoever sees the input inactive also finds the event that explains it.
void record_read_error(SocketCanBackend::ReceiveState& state, const std::string& interface, int code,
                       std::uint64_t elapsed_us) {
    state.read_errors.fetch_add(1);
    {
        std::lock_guard lock(state.mutex);
        state.events.push_back(TransportEvent{
            elapsed_us, fmt::format("Failed to read from SocketCAN interface {}: {}", interface,
                                    code == 0 ? std::string("unexpected frame size") : std::system_category().message(code)),
            1});
    }
    state.failed.store(true);
}

}  // namespace

void run_socketcan_receiver(int socket, std::string interface, FrameSender frames,
                            std::shared_ptr<SocketCanBackend::ReceiveState> state, std::shared_ptr<std::atomic<bool>> stop) {
    const std::uint64_t started = steady_micros();
    // The two origins are kept apart because kernel timestamps follow the wall clock and the
    // fallback follows the steady clock; a difference between the two would mean nothing.
    std::optional<std::uint64_t> first_kernel_us;
    std::optional<std::uint64_t> first_steady_us;
    // Large enough for either frame format and reused for each read. A classic frame fills just
    // the front part, so the returned size has to tell which format arrived.
    canfd_frame wire{};
    // The control message macros read a cmsghdr in place, hence the alignment. The space holds one
    // timestamp.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    // Reads one frame and hands it on: false when the receiver ends (a read
    // error, or the frames' receiver gone), none when no frame was waiting.
    const auto read_one = [&](int flags) -> std::optional<bool> {
        iovec io{&wire, sizeof wire};
        // Built anew for each read because recvmsg overwrites the control length with what it
        // delivered.
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(socket, &message, flags);
        // An interrupted read or an empty queue is not a failure; the caller decides whether to go
        // on.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
        if (got < 0) {
            record_read_error(*state, interface, errno, steady_micros() - started);
            return false;
        }
        if (got != static_cast<ssize_t>(CAN_MTU) && got != static_cast<ssize_t>(CANFD_MTU)) {
            record_read_error(*state, interface, 0, steady_micros() - started);
            return false;
        }
        CanFrame frame = can_frame_from_socketcan(wire, static_cast<std::size_t>(got));
        std::uint64_t elapsed = 0;
        if (const auto kernel_us = kernel_receive_time_us(message)) {
            if (!first_kernel_us) first_kernel_us = *kernel_us;
            // The wall clock can be set back, and an unsigned difference would then wrap to a huge
            // time. With a first frame at 5000, one at 5250 gets 250, and one at 4800 gets 0,
            // which is raised to 1 below.
            elapsed = *kernel_us > *first_kernel_us ? *kernel_us - *first_kernel_us : 0;
        } else {
            const std::uint64_t now = steady_micros();
            if (!first_steady_us) first_steady_us = now;
            elapsed = now - *first_steady_us;
        }
        frame.timestamp_us = std::max<std::uint64_t>(elapsed, 1);
        return frames.send(std::move(frame));
    };
    while (!stop->load()) {
        pollfd entry{socket, POLLIN, 0};
        const int ready = ::poll(&entry, 1, kPollIntervalMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            record_read_error(*state, interface, errno, steady_micros() - started);
            return;
        }
        if (ready == 0) continue;
        // Compared with false on purpose: an empty result means no frame was read and the loop
        // goes on, whereas a plain negation would end it. Socket errors that poll reports also
        // come here, and recvmsg then returns their code.
        if (read_one(0) == false) return;
    }
    // Stopped: the frames the socket queued before the stop are read and
    // handed on, in a bounded count of reads.
    for (std::size_t i = 0; i < kReadsAtStop; ++i) {
        // Must not block, as nothing may be queued any more. Here an empty result ends the drain
        // just as a failure does, and the fixed count keeps a busy bus from holding up the stop.
        if (read_one(MSG_DONTWAIT) != true) return;
    }
}

SocketCanBackend::SocketCanBackend(std::string interface, bool fd) : interface_(std::move(interface)), fd_(fd) {}

SocketCanBackend::~SocketCanBackend() { close(); }

std::optional<std::uint64_t> kernel_receive_time_us(const msghdr& message) {
    for (const cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(c))) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec ts{};
        // Copied out because the control data need not be aligned for a timespec.
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        if (ts.tv_sec < 0) return std::nullopt;
        // Whole microseconds, rounded down: 2 s and 345678 ns give 2000345.
        return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000;
    }
    return std::nullopt;
}

bool SocketCanBackend::is_active() const { return socket_ >= 0 && !state_->failed.load(); }

std::optional<TransportDiagnostics> SocketCanBackend::transport_diagnostics() const {
    TransportDiagnostics diagnostics;
    diagnostics.backend = "SocketCAN";
    diagnostics.interface = interface_name_;
    diagnostics.serial_read_errors = state_->read_errors.load();
    std::lock_guard lock(state_->mutex);
    diagnostics.events = state_->events;
    return diagnostics;
}

// The failed flag is not cleared, so a receiver that ended on an error stays inactive until the
// next open().
void SocketCanBackend::reset_transport_diagnostics() {
    state_->read_errors.store(0);
    std::lock_guard lock(state_->mutex);
    state_->events.clear();
}

// Closes an earlier connection first, so after any failure below the back end is closed. The
// socket is stored in the member only once the worker runs; until then each error path has to
// close it here.
std::expected<void, std::string> SocketCanBackend::open(FrameSender frames) {
    close();
    const std::string name(trim_ascii(interface_));
    if (name.empty()) return std::unexpected("SocketCAN interface is empty");
    // IFNAMSIZ counts the terminating null, so a name of exactly that length is already too long.
    if (name.size() >= IFNAMSIZ) return std::unexpected(fmt::format("SocketCAN interface name {} is too long.", name));

    const int s = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (s < 0) {
        return std::unexpected(fmt::format("Failed to open SocketCAN interface {}: {}", name, std::system_category().message(errno)));
    }
    const auto fail = [&](std::string_view what) {
        // Saved first because closing the socket can overwrite errno.
        const int code = errno;
        ::close(s);
        return std::unexpected(fmt::format("{} SocketCAN interface {}: {}", what, name, std::system_category().message(code)));
    };
    const unsigned index = ::if_nametoindex(name.c_str());
    if (index == 0) return fail("Failed to find");
    const int enable = 1;
    // Without this option the socket takes and delivers classic frames only.
    if (fd_ && ::setsockopt(s, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &enable, sizeof enable) != 0) {
        return fail("Failed to enable CAN FD on");
    }
    // Raw CAN sockets deliver no error frames by default; this mask asks for every class.
    const can_err_mask_t errors = CAN_ERR_MASK;
    if (::setsockopt(s, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors) != 0) {
        return fail("Failed to enable error frames on");
    }
    if (::setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &enable, sizeof enable) != 0) {
        return fail("Failed to enable receive timestamps on");
    }
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(index);
    // Binding comes after the options, so frames from the interface arrive with all of them in
    // force.
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail("Failed to bind");

    // A new state for each connection keeps an earlier failure and its events from marking this
    // one as failed.
    state_ = std::make_shared<ReceiveState>();
    auto stop = WorkerThread::new_stop_flag();
    auto thread = WorkerThread::start("the SocketCAN receive thread", stop,
                               [s, name, frames = std::move(frames), state = state_, stop]() mutable {
                                   run_socketcan_receiver(s, std::move(name), std::move(frames), std::move(state),
                                                          std::move(stop));
                               });
    if (!thread) {
        ::close(s);
        return std::unexpected(thread.error());
    }
    socket_ = s;
    interface_name_ = name;
    receiver_ = std::move(*thread);
    return {};
}

std::expected<void, std::string> SocketCanBackend::transmit(const CanFrame& frame) {
    if (socket_ < 0) return std::unexpected("SocketCAN backend is not active.");
    auto wire = socketcan_frame_from_can_frame(frame, fd_);
    if (!wire) return std::unexpected(wire.error());
    while (true) {
        const ssize_t written = ::write(socket_, &wire->frame, wire->size);
        if (written == static_cast<ssize_t>(wire->size)) return {};
        // An interrupted write sent nothing and is repeated. Other errors, such as a full queue,
        // go back to the caller without a retry.
        if (written < 0 && errno == EINTR) continue;
        return std::unexpected(fmt::format("Failed to transmit on SocketCAN interface {}: {}", interface_name_,
                                           written < 0 ? std::system_category().message(errno) : "short write"));
    }
}

void SocketCanBackend::close() {
    // The worker polls and reads this descriptor, so it is stopped first; otherwise it could read
    // from a closed number or one already given to another file. A repeated close() finds -1 and
    // skips the socket.
    receiver_.stop();
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

}  // namespace narvo
