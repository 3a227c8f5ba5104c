#include "hardware/socketcan/backend.hpp"

#include "base/text_trim.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "hardware/socketcan/frames.hpp"
#include "base/thread_start.hpp"

namespace narvo {

namespace {

constexpr int kPollIntervalMs = 10;

void run_socketcan_receiver(int socket, FrameSender frames, std::shared_ptr<std::atomic<bool>> stop) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    canfd_frame wire{};
    while (!stop->load()) {
        pollfd entry{socket, POLLIN, 0};
        const int ready = ::poll(&entry, 1, kPollIntervalMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return;
        if (ready == 0) continue;
        const ssize_t got = ::read(socket, &wire, sizeof wire);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got != static_cast<ssize_t>(CAN_MTU) && got != static_cast<ssize_t>(CANFD_MTU)) return;
        CanFrame frame = can_frame_from_socketcan(wire, static_cast<std::size_t>(got));
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
        frame.timestamp_us = std::max<std::uint64_t>(static_cast<std::uint64_t>(elapsed), 1);
        if (!frames.send(std::move(frame))) return;
    }
}

}  // namespace

SocketCanBackend::SocketCanBackend(std::string interface, bool fd) : interface_(std::move(interface)), fd_(fd) {}

SocketCanBackend::~SocketCanBackend() { close(); }

std::expected<void, std::string> SocketCanBackend::open(FrameSender frames) {
    close();
    const std::string name(trim_ascii(interface_));
    if (name.empty()) return std::unexpected("SocketCAN interface is empty");
    if (name.size() >= IFNAMSIZ) return std::unexpected(fmt::format("SocketCAN interface name {} is too long.", name));

    const int s = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (s < 0) {
        return std::unexpected(fmt::format("Failed to open SocketCAN interface {}: {}", name, std::system_category().message(errno)));
    }
    const auto fail = [&](std::string_view what) {
        const int code = errno;
        ::close(s);
        return std::unexpected(fmt::format("{} SocketCAN interface {}: {}", what, name, std::system_category().message(code)));
    };
    const unsigned index = ::if_nametoindex(name.c_str());
    if (index == 0) return fail("Failed to find");
    const int enable = 1;
    if (fd_ && ::setsockopt(s, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &enable, sizeof enable) != 0) {
        return fail("Failed to enable CAN FD on");
    }
    const can_err_mask_t errors = CAN_ERR_MASK;
    if (::setsockopt(s, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors) != 0) {
        return fail("Failed to enable error frames on");
    }
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(index);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail("Failed to bind");

    auto stop = WorkerThread::new_stop_flag();
    auto thread = WorkerThread::start("the SocketCAN receive thread", stop,
                               [s, frames = std::move(frames), stop]() mutable {
                                   run_socketcan_receiver(s, std::move(frames), std::move(stop));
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
        if (written < 0 && errno == EINTR) continue;
        return std::unexpected(fmt::format("Failed to transmit on SocketCAN interface {}: {}", interface_name_,
                                           written < 0 ? std::system_category().message(errno) : "short write"));
    }
}

void SocketCanBackend::close() {
    receiver_.stop();
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

}  // namespace narvo
