/*
 * Checks the translation between CanFrame and the kernel's CAN structures in both directions, then
 * the backend that moves such frames over a socket. The conversion tests need no socket at all.
 * The backend tests hand the sending end of a channel to open, or straight to the receive loop,
 * and look at the other end to see what arrived and whether the sender was let go. The live test
 * needs kernel CAN support and a virtual interface and is skipped without them, while the others
 * use ordinary sockets, expect open to fail or do not open the backend.
 */
#include "hardware/socketcan/backend.hpp"
#include "hardware/socketcan/frames.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <linux/can.h>
#include <linux/can/error.h>
#include <net/if.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <ctime>
#include <unistd.h>

namespace narvo {
namespace {

using namespace std::chrono_literals;

TEST(SocketCanFrames, OutgoingFramesKeepTheirKind) {
    const std::vector<std::uint8_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Nothing here sets is_extended or is_fd: the checks rely on new_can_frame choosing them from
    // an id above the 11-bit limit 0x7FF and a payload above the classic 8 bytes.
    CanFrame fd = new_can_frame(0x1ABCDE, ten, 1);
    fd.is_brs = true;
    auto wire = socketcan_frame_from_can_frame(fd, true);
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->size, CANFD_MTU);
    EXPECT_EQ(wire->frame.can_id, 0x1ABCDEu | CAN_EFF_FLAG);
    EXPECT_EQ(wire->frame.len, 12);  // padded to the next CAN FD length
    // Index 9 holds the last payload byte and index 10 the first padding byte, so this pair fixes
    // where the payload ends and that the padding is zero.
    EXPECT_EQ(wire->frame.data[9], 10);
    EXPECT_EQ(wire->frame.data[10], 0);
    EXPECT_EQ(wire->frame.flags & CANFD_BRS, CANFD_BRS);
    EXPECT_EQ(socketcan_frame_from_can_frame(fd, false).error(),
              "A CAN FD frame cannot be sent on a classic CAN input.");

    // A remote frame carries no payload, so the length it asks for cannot come from the data: dlc
    // is set by hand and must reach len unchanged.
    CanFrame remote = new_can_frame(0x123, {}, 1);
    remote.is_remote = true;
    remote.dlc = 4;
    wire = socketcan_frame_from_can_frame(remote, false);
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->size, CAN_MTU);
    EXPECT_EQ(wire->frame.can_id, 0x123u | CAN_RTR_FLAG);
    EXPECT_EQ(wire->frame.len, 4);

    // With is_extended cleared, 0xFFFF has to be cut to 11 bits, giving 0x7FF. The exact
    // comparison also shows that no flag bit is set.
    CanFrame classic = new_can_frame(0xFFFF, std::vector<std::uint8_t>{0xAA, 0xBB}, 1);
    classic.is_extended = false;
    // Permission to send CAN FD does not turn a two-byte classic frame into an FD one; it still
    // goes out with the classic size.
    wire = socketcan_frame_from_can_frame(classic, true);
    EXPECT_EQ(wire->size, CAN_MTU);
    EXPECT_EQ(wire->frame.can_id, 0x7FFu);
    EXPECT_EQ(wire->frame.len, 2);
}

TEST(SocketCanFrames, IncomingFramesRoundTrip) {
    // The lengths 12 and 64 exist in CAN FD, so no padding is added and the data compares equal. A
    // length of 10 would come back as 12 bytes.
    for (std::size_t length : std::initializer_list<std::size_t>{0, 3, 8, 12, 64}) {
        std::vector<std::uint8_t> data(length);
        for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
        // Of these lengths 3 alone is odd, so it takes the 29-bit id and the rest take the 11-bit
        // one.
        CanFrame sent = new_can_frame(length % 2 ? 0x1234567 : 0x456, data, 1);
        sent.is_esi = length == 64;
        const auto wire = socketcan_frame_from_can_frame(sent, true);
        ASSERT_TRUE(wire);
        // Both kinds travel in the same structure, so the size has to go with it to tell a classic
        // frame from an FD one.
        const CanFrame back = can_frame_from_socketcan(wire->frame, wire->size);
        EXPECT_EQ(back.id, sent.id);
        EXPECT_EQ(back.is_extended, sent.is_extended);
        EXPECT_EQ(back.is_fd, sent.is_fd);
        EXPECT_EQ(back.is_esi, sent.is_esi);
        EXPECT_EQ(back.data_hex(), sent.data_hex()) << length;
        EXPECT_TRUE(back.is_rx);
        EXPECT_FALSE(back.is_error);
    }
    canfd_frame remote{};
    remote.can_id = 0x321 | CAN_RTR_FLAG;
    remote.len = 8;
    const CanFrame back = can_frame_from_socketcan(remote, CAN_MTU);
    EXPECT_TRUE(back.is_remote);
    EXPECT_EQ(back.dlc, 8u);
    EXPECT_EQ(back.id, 0x321u);
}

TEST(SocketCanFrames, ErrorMessagesBecomeErrorKinds) {
    struct Case {
        canid_t classes;
        std::array<std::uint8_t, 8> data;
        FrameErrorKind kind;
        std::string description;
    };
    // Byte 1 of the data holds the controller state, bytes 2 and 3 the kind and place of a
    // protocol violation, and bytes 6 and 7 the transmit and receive error counters, here 5 and
    // 130. With the violation kind unspecified, the CRC location alone makes the row a CrcError.
    const Case cases[] = {
        {CAN_ERR_BUSOFF, {}, FrameErrorKind::BusOff, "Bus Off"},
        {CAN_ERR_CRTL | CAN_ERR_CNT, {0, CAN_ERR_CRTL_RX_PASSIVE, 0, 0, 0, 0, 5, 130},
         FrameErrorKind::ErrorPassive, "Error Passive \u00B7 TxErr 5 \u00B7 RxErr 130"},
        {CAN_ERR_CRTL, {0, CAN_ERR_CRTL_TX_WARNING}, FrameErrorKind::ErrorWarning, "Error Warning"},
        {CAN_ERR_CRTL, {0, CAN_ERR_CRTL_RX_OVERFLOW}, FrameErrorKind::ReceiveOverflow, "Receive Overflow"},
        {CAN_ERR_CRTL, {0, CAN_ERR_CRTL_ACTIVE}, FrameErrorKind::BusRecovered, "Bus Recovered"},
        {CAN_ERR_RESTARTED, {}, FrameErrorKind::BusRecovered, "Bus Recovered"},
        {CAN_ERR_PROT, {0, 0, CAN_ERR_PROT_STUFF, CAN_ERR_PROT_LOC_DATA}, FrameErrorKind::StuffError,
         "Stuff Error \u00B7 Rx \u00B7 Data field"},
        {CAN_ERR_PROT, {0, 0, CAN_ERR_PROT_BIT | CAN_ERR_PROT_TX, CAN_ERR_PROT_LOC_ACK}, FrameErrorKind::BitError,
         "Bit Error \u00B7 Tx \u00B7 ACK slot"},
        {CAN_ERR_PROT, {0, 0, CAN_ERR_PROT_UNSPEC, CAN_ERR_PROT_LOC_CRC_SEQ}, FrameErrorKind::CrcError,
         "CRC Error \u00B7 Rx \u00B7 CRC sequence"},
        {CAN_ERR_ACK, {}, FrameErrorKind::AckError, "ACK Error"},
        {CAN_ERR_LOSTARB, {}, FrameErrorKind::OtherError, "Other Error"},
        {CAN_ERR_BUSERROR, {}, FrameErrorKind::ErrorFrame, "Error Frame"},
    };
    for (const auto& c : cases) {
        canfd_frame wire{};
        // CAN_ERR_FLAG marks the message as an error report; the remaining id bits then carry
        // error classes instead of an identifier.
        wire.can_id = CAN_ERR_FLAG | c.classes;
        wire.len = CAN_ERR_DLC;
        std::memcpy(wire.data, c.data.data(), c.data.size());
        const CanFrame frame = can_frame_from_socketcan(wire, CAN_MTU);
        EXPECT_TRUE(frame.is_error);
        EXPECT_EQ(frame.error_kind, static_cast<std::uint8_t>(c.kind)) << c.description;
        EXPECT_EQ(frame.describe_error(), c.description);
    }
}

// Tries to create a raw CAN socket, which needs no interface, and closes it again. A failure for
// whatever reason counts as no support.
bool kernel_has_can() {
    const int s = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (s < 0) return false;
    ::close(s);
    return true;
}

TEST(SocketCanBackend, OpeningFailsWithInterfaceAndSystemError) {
    SocketCanBackend backend("narvo-missing0", false);
    auto [sender, frames] = unbounded_channel<CanFrame>();
    const auto opened = backend.open(std::move(sender));
    ASSERT_FALSE(opened);
    const std::string error = opened.error();
    // The text after the interface name comes from the system and depends on the cause, so just
    // the prefix is compared here.
    EXPECT_NE(error.find("SocketCAN interface narvo-missing0: "), std::string::npos) << error;
    EXPECT_EQ(error.find("not supported on this OS"), std::string::npos);
    // Without CAN support creating the socket fails before the interface matters, so the whole
    // message is known in this case.
    if (!kernel_has_can()) {
        EXPECT_EQ(error, "Failed to open SocketCAN interface narvo-missing0: " +
                             std::system_category().message(EAFNOSUPPORT));
    }
    // A failed open must drop the sender it was given, or a reader of the channel would go on
    // waiting for frames.
    EXPECT_TRUE(frames.senders_gone());
    EXPECT_FALSE(backend.is_active());
    EXPECT_EQ(backend.transmit(new_can_frame(1, {}, 1)).error(), "SocketCAN backend is not active.");
    backend.close();

    // A name of spaces counts as empty. The same message is expected with or without kernel CAN
    // support, so this check has to precede the socket.
    SocketCanBackend blank("  ", false);
    auto [s2, f2] = unbounded_channel<CanFrame>();
    EXPECT_EQ(blank.open(std::move(s2)).error(), "SocketCAN interface is empty");
    EXPECT_EQ(blank.name(), "SocketCAN");
}

TEST(SocketCanBackend, LiveRoundTripOnVirtualInterface) {
    const char* name = std::getenv("NARVO_VCAN_INTERFACE");
    const std::string interface = name ? name : "vcan0";
    if (!kernel_has_can()) GTEST_SKIP() << "the kernel has no CAN support (socket(PF_CAN) fails)";
    if (::if_nametoindex(interface.c_str()) == 0) {
        GTEST_SKIP() << "no virtual CAN interface " << interface
                     << " (ip link add dev vcan0 type vcan; ip link set vcan0 up)";
    }
    // Two sockets are needed because a raw CAN socket does not receive its own frames by default,
    // while other sockets on the interface do.
    SocketCanBackend receiver(interface, true);
    SocketCanBackend sender_backend(interface, true);
    auto [sender, frames] = unbounded_channel<CanFrame>();
    auto [unused_sender, unused] = unbounded_channel<CanFrame>();
    ASSERT_TRUE(receiver.open(std::move(sender)));
    ASSERT_TRUE(sender_backend.open(std::move(unused_sender)));
    CanFrame classic = new_can_frame(0x123, std::vector<std::uint8_t>{1, 2, 3}, 1);
    CanFrame fd = new_can_frame(0x18FF00AA, std::vector<std::uint8_t>(20, 0x5A), 1);
    fd.is_brs = true;
    ASSERT_TRUE(sender_backend.transmit(classic));
    ASSERT_TRUE(sender_backend.transmit(fd));
    const auto first = frames.recv_timeout(2s);
    const auto second = frames.recv_timeout(2s);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id, 0x123u);
    EXPECT_EQ(first->data_hex(), "01 02 03");
    EXPECT_GE(first->timestamp_us, 1u);
    EXPECT_TRUE(second->is_fd);
    EXPECT_TRUE(second->is_brs);
    EXPECT_EQ(second->dlc, 20u);
    receiver.close();
    sender_backend.close();
}

// The receive time is read from the kernel's SO_TIMESTAMPNS control message.
TEST(SocketCanBackend, KernelReceiveTimestampIsReadFromTheControlMessage) {
    const int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(rx, 0);
    ASSERT_GE(tx, 0);
    const int enable = 1;
    // The option is switched on before the datagram is sent, so that the datagram is stamped when
    // it arrives.
    ASSERT_EQ(::setsockopt(rx, SOL_SOCKET, SO_TIMESTAMPNS, &enable, sizeof enable), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero, so the kernel picks a free one. getsockname then writes it into
    // address, which sendto uses as its target.
    ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(rx, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const char byte = 'x';
    // Taken before sending and from the wall clock, which the kernel stamp also uses, so it serves
    // as a lower bound.
    timespec sent{};
    ::clock_gettime(CLOCK_REALTIME, &sent);
    ASSERT_EQ(::sendto(tx, &byte, 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address), 1);
    pollfd arrived{rx, POLLIN, 0};
    ASSERT_EQ(::poll(&arrived, 1, 10'000), 1) << "the datagram did not arrive in 10 s";

    char buffer = 0;
    iovec io{&buffer, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    // recvmsg reads this field as the buffer's capacity and overwrites it with the length
    // received, so it must be set before the call.
    message.msg_controllen = sizeof control;
    ASSERT_EQ(::recvmsg(rx, &message, 0), 1);
    const auto stamped = kernel_receive_time_us(message);
    ASSERT_TRUE(stamped.has_value());
    const std::uint64_t sent_us = static_cast<std::uint64_t>(sent.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(sent.tv_nsec) / 1000;
    // The 1000 microseconds of tolerance are added on the left, because subtracting them from an
    // unsigned number could wrap.
    EXPECT_GE(*stamped + 1000, sent_us);
    EXPECT_LT(*stamped, sent_us + 5'000'000);

    // The old control bytes are still in the buffer, but a length of zero says there are none, so
    // no time may be returned.
    message.msg_controllen = 0;
    EXPECT_FALSE(kernel_receive_time_us(message).has_value());
    ::close(rx);
    ::close(tx);
}

// The frames the socket queued before a stop are read and handed on before
// the receiver ends: the stop comes before its first read. A socket pair
// stands for the CAN socket, so no CAN interface is needed.
TEST(SocketCanBackend, AStopReadsTheFramesTheSocketQueuedBeforeIt) {
    // SOCK_SEQPACKET keeps message boundaries, so one read gives one whole frame and its size
    // still tells the kind.
    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    constexpr std::size_t kQueued = 100;
    for (std::size_t i = 0; i < kQueued; ++i) {
        canfd_frame wire{};
        wire.can_id = 0x123;
        wire.len = 1;
        wire.data[0] = static_cast<std::uint8_t>(i);
        // Even numbers go out as classic frames and odd ones as CAN FD, so the loop at the end can
        // check order and kind from the index.
        const std::size_t size = i % 2 == 0 ? CAN_MTU : CANFD_MTU;
        ASSERT_EQ(::send(ends[1], &wire, size, MSG_DONTWAIT), static_cast<ssize_t>(size)) << i;
    }
    auto [sender, frames] = unbounded_channel<CanFrame>();
    auto state = std::make_shared<SocketCanBackend::ReceiveState>();
    // The stop flag is already true and the loop runs on this thread, so its return means the
    // queue has been read. The descriptors remain the test's to close.
    run_socketcan_receiver(ends[0], "pair", std::move(sender), state, std::make_shared<std::atomic<bool>>(true));
    std::vector<CanFrame> received;
    while (auto frame = frames.try_recv()) received.push_back(std::move(*frame));
    ::close(ends[0]);
    ::close(ends[1]);
    // Finding the queue empty at the end is the normal way out and must not count as a read error.
    EXPECT_EQ(state->read_errors.load(), 0u);
    ASSERT_EQ(received.size(), kQueued);
    for (std::size_t i = 0; i < received.size(); ++i) {
        ASSERT_EQ(received[i].id, 0x123u) << i;
        ASSERT_EQ(received[i].data()[0], i) << i;
        ASSERT_EQ(received[i].is_fd, i % 2 == 1) << i;
    }
}

TEST(SocketCanBackend, DiagnosticsNameTheInterfaceAndStartWithoutErrors) {
    SocketCanBackend backend("vcan-none", false);
    const auto diagnostics = backend.transport_diagnostics();
    ASSERT_TRUE(diagnostics.has_value());
    EXPECT_EQ(diagnostics->backend, "SocketCAN");
    EXPECT_EQ(diagnostics->serial_read_errors, 0u);
    EXPECT_TRUE(diagnostics->events.empty());
    EXPECT_FALSE(backend.is_active());
}

}  // namespace
}  // namespace narvo
