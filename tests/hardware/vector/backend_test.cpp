/*
 * Runs the Vector backend against fake vendor libraries, so no hardware is needed. A scoped search
 * path decides which library the backend loads, and FakeXl queues events, makes chosen entry
 * points fail and shows the state the driver calls left behind. Queued events pass through the
 * receiver and come out of a channel as frames, while transmitted frames are checked in the fake's
 * state. The search path must be in place before open, and close must follow even a failed open,
 * because a port may still be held.
 */
#include "hardware/vector/backend.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "hardware/fake_driver.hpp"
#include "hardware/fake_vendor_libraries.hpp"
#include "hardware/reads_at_stop.hpp"
#include "hardware/vector/receiver.hpp"

namespace narvo {
namespace {

using test::fake_driver_dir;
using test::FakeXl;
using test::ScopedDriverSearchPath;


// Channels are counted from 1, so channel 3 shows up below as access mask 0b100 and as channel
// index 2.
HardwareChannelConfig vector_input(std::uint32_t channel, CanProtocol protocol = CanProtocol::Can20) {
    HardwareChannelConfig input;
    input.hardware_type = HardwareType::Vector;
    input.physical_channel = channel;
    input.protocol = protocol;
    input.baudrate = 500'000;
    input.data_baudrate = 2'000'000;
    // Never a place to load native code from.
    input.device = "/tmp/elsewhere/libvxlapi64.so";
    return input;
}

// Members are built in declaration order and destroyed in reverse, so the search path is set
// before the fake exists and lasts until after it is gone.
class VectorBackendTest : public ::testing::Test {
protected:
    ScopedDriverSearchPath search_path{{fake_driver_dir("vector")}};
    FakeXl fake{"vector"};
};

TEST_F(VectorBackendTest, ClassicChannelOpensConfiguresAndReceives) {
    VectorBackend backend(vector_input(3));
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    ASSERT_TRUE(backend.open(std::move(sender)));
    EXPECT_EQ(backend.name(), "Vector Hardware");
    EXPECT_FALSE(backend.startup_warning());
    auto state = fake.state();
    EXPECT_STREQ(state.user_name, "Narvo");
    EXPECT_EQ(state.access_mask, 0b100U);
    EXPECT_EQ(state.receive_queue_size, 32'768U);
    EXPECT_EQ(state.interface_version, 3U);
    EXPECT_EQ(state.bus_type, 1U);
    EXPECT_EQ(state.receive_mode_calls, 1);
    EXPECT_STREQ(state.bitrate_setter, "xlCanSetChannelBitrate");
    EXPECT_EQ(state.bitrate, 500'000U);
    EXPECT_TRUE(state.activated);
    EXPECT_EQ(state.activate_flags, 8U);

    // Driver times are in nanoseconds and frame times in microseconds since the first event. With
    // this start the event at t0 + 2,500 becomes 2 and the one at t0 + 4,000 becomes 4. The first
    // event itself gets 1, not 0.
    const std::uint64_t t0 = 5'000'000'000;
    fake.push_message(0x123, 0, 3, {1, 2, 3}, t0);
    // The top bit marks a 29-bit id and is stripped from the frame. The length code 12 exceeds
    // what a classic frame can hold, so the frame is expected to have a dlc of 8.
    fake.push_message(0x80000000 | 0x1ABCDE, 0, 12, {1, 2, 3, 4, 5, 6, 7, 8}, t0 + 2'500);
    fake.push_message(0x200, 0x40, 1, {9}, t0 + 3'000);  // transmit confirmation: no frame
    fake.push_message(0, 0x01, 0, {}, t0 + 4'000);
    fake.push_chip_state(0x08, 0, 0, t0 + 5'000);  // error active: no frame
    // Both state bits are set but one frame is expected, with kind 14. The FD test sends 0x02
    // alone and gets 13, so 0x01 has to take precedence. The counters 255 and 17 become the
    // frame's two data bytes.
    fake.push_chip_state(0x01 | 0x02, 255, 17, t0 + 6'000);

    auto first = test::next_frame(receiver);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, 0x123U);
    EXPECT_EQ(first->timestamp_us, 1U);
    EXPECT_EQ(first->bus, 3U);
    EXPECT_EQ(first->dlc, 3U);
    auto extended = test::next_frame(receiver);
    ASSERT_TRUE(extended);
    EXPECT_EQ(extended->id, 0x1ABCDEU);
    EXPECT_TRUE(extended->is_extended);
    EXPECT_EQ(extended->dlc, 8U);
    EXPECT_EQ(extended->timestamp_us, 2U);
    // This frame directly follows the extended one, which shows that the transmit confirmation
    // queued between them produced nothing.
    auto error = test::next_frame(receiver);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is_error && error->is_rx);
    EXPECT_EQ(error->timestamp_us, 4U);
    auto bus_off = test::next_frame(receiver);
    ASSERT_TRUE(bus_off);
    EXPECT_EQ(bus_off->error_kind, 14U);
    EXPECT_EQ(std::vector<std::uint8_t>(bus_off->data().begin(), bus_off->data().end()),
              (std::vector<std::uint8_t>{255, 17}));

    const std::array<std::uint8_t, 2> two = {0xAA, 0xBB};
    ASSERT_TRUE(backend.transmit(new_can_frame(0x18FF00AA, two, 1)));
    state = fake.state();
    EXPECT_EQ(state.last_tag, 10);
    EXPECT_EQ(state.last_channel_index, 2);
    // The event stores the port handle in 16 bits, so the wider handle is cut down before the
    // comparison.
    EXPECT_EQ(state.last_port_handle, static_cast<std::uint16_t>(state.port));
    EXPECT_EQ(state.last_id, 0x80000000U | 0x18FF00AA);
    EXPECT_EQ(state.last_dlc, 2U);
    EXPECT_EQ(state.last_data[1], 0xBB);
    const std::vector<std::uint8_t> nine(9, 0);
    EXPECT_EQ(backend.transmit(new_can_frame(1, nine, 1)).error(),
              "Vector Classic transmit supports payloads up to 8 bytes.");
    // The fake now returns -5 from this entry point, and the status must reach the caller in the
    // error text.
    fake.fail("xlCanTransmit", -5);
    EXPECT_EQ(backend.transmit(new_can_frame(1, two, 1)).error(), "Failed to transmit Vector frame: status -5, sent 1");

    backend.close();
    EXPECT_FALSE(backend.is_active());
    EXPECT_FALSE(fake.state().open);
    // The sender disappears when the receiver ends, so this shows that close does not return while
    // the receiver still holds the channel.
    EXPECT_TRUE(receiver.senders_gone());
    EXPECT_EQ(backend.transmit(new_can_frame(1, two, 1)).error(), "Vector backend is not active.");
}

// A stop ends the receiver after the events the driver queued before it, in
// no more than its bounded count of reads, so a bus that keeps the batches
// full cannot hold the stop back: the stop comes before the receiver's first read.
TEST_F(VectorBackendTest, AStopReadsTheEventsQueuedBeforeItAndNoMore) {
    // This test goes around the backend: it opens the port itself, looks up the receive functions
    // and calls the receiver directly, which lets it set the stop flag before the first read.
    const auto file = fake_driver_dir("vector") / "libvxlapi64.so";
    test::FakeLibrary vendor(file);
    const auto receive = vendor.fn<xl::ReceiveFn>("xlReceive");
    const auto can_receive = vendor.fn<xl::CanReceiveFn>("xlCanReceive");
    char user_name[] = "test";
    auto stop = std::make_shared<std::atomic<bool>>(true);
    for (const bool fd : {false, true}) {
        // The second count lies ten above the bound, so ten events must stay unread there. The
        // first passes 255, so the numbering byte wraps: event 256 carries 0, which is why the
        // check below uses i % 256.
        for (const std::size_t queued : {std::size_t{300}, kReadsAtStop + 10}) {
            xl::PortHandle port = -1;
            xl::Access permission = 1;
            // The port is opened with interface version 4 for CAN FD and 3 for classic, the same
            // values the backend tests expect.
            ASSERT_EQ(vendor.fn<xl::OpenPortFn>("xlOpenPort")(&port, user_name, 1, &permission, 8192, fd ? 4 : 3, 1), 0);
            for (std::size_t i = 0; i < queued; ++i) {
                const std::uint8_t byte = static_cast<std::uint8_t>(i);
                if (fd) {
                    fake.push_fd_message(0x100, 0, 1, {byte}, 1000 * (i + 1));
                } else {
                    fake.push_message(0x100, 0, 1, {byte}, 1000 * (i + 1));
                }
            }
            // The receiver takes the library handle over by move, so a new one is loaded for each
            // run.
            auto library = load_driver_library(file.string());
            ASSERT_TRUE(library);
            auto [sender, receiver] = unbounded_channel<CanFrame>();
            // Runs on the calling thread, so once it returns nothing more can arrive and try_recv
            // is enough to collect the frames.
            run_vector_receiver(std::move(sender), std::move(*library), stop, receive, can_receive, port, 1, fd);
            std::vector<CanFrame> received;
            while (auto frame = receiver.try_recv()) received.push_back(std::move(*frame));
            ASSERT_EQ(received.size(), std::min(queued, kReadsAtStop)) << queued << " queued, FD " << fd;
            for (std::size_t i = 0; i < received.size(); ++i) ASSERT_EQ(received[i].data()[0], i % 256) << i;
        }
    }
}

// A close stops the receiver before it closes the port: what the port queued
// until then is read and handed on, and no read meets a closed port.
TEST_F(VectorBackendTest, ACloseReadsWhatThePortQueuedBeforeClosingIt) {
    for (const bool fd : {false, true}) {
        SCOPED_TRACE(fd ? "CAN FD" : "classic");
        VectorBackend backend(vector_input(1, fd ? CanProtocol::CanFd : CanProtocol::Can20));
        auto [sender, receiver] = unbounded_channel<CanFrame>();
        ASSERT_TRUE(backend.open(std::move(sender)));
        for (std::size_t i = 0; i < 300; ++i) {
            const std::uint8_t byte = static_cast<std::uint8_t>(i);
            if (fd) {
                fake.push_fd_message(0x100, 0, 1, {byte}, 1000 * (i + 1));
            } else {
                fake.push_message(0x100, 0, 1, {byte}, 1000 * (i + 1));
            }
        }
        // The receive thread may have handled any part of the 300 events by now. Close has to let
        // it finish the rest and end it before the port goes away, so the total is 300 whatever
        // the timing.
        backend.close();
        EXPECT_EQ(fake.state().reads_after_close, 0);
        std::vector<CanFrame> received;
        while (auto frame = receiver.try_recv()) received.push_back(std::move(*frame));
        ASSERT_EQ(received.size(), 300u);
        for (std::size_t i = 0; i < received.size(); ++i) ASSERT_EQ(received[i].data()[0], i % 256) << i;
    }
}

TEST_F(VectorBackendTest, FdChannelConfiguresTimingAndReceivesFdEvents) {
    auto input = vector_input(1, CanProtocol::CanFd);
    // The last three numbers, 11, 4 and 3, reach the driver behind the data bit rate in the order
    // 3, 11, 4, because the driver wants the jump width before the two segments. The nominal
    // values 1, 13 and 2 are not set by this input.
    input.data_timing = {true, 2, 11, 4, 3};
    VectorBackend backend(input);
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    ASSERT_TRUE(backend.open(std::move(sender)));
    auto state = fake.state();
    EXPECT_EQ(state.interface_version, 4U);
    EXPECT_TRUE(state.fd_configured);
    EXPECT_EQ(std::vector<std::uint32_t>(state.fd_values, state.fd_values + 8),
              (std::vector<std::uint32_t>{500'000, 1, 13, 2, 2'000'000, 3, 11, 4}));
    // On CAN FD both bit rates travel in the one configuration call, so no separate setter may be
    // used.
    EXPECT_STREQ(state.bitrate_setter, "");

    std::vector<std::uint8_t> payload(32);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i + 1);
    // The length is a CAN FD code, not a byte count: 13 stands for 32 bytes. The payload counts up
    // from 1, so the byte at index 31 is 32.
    fake.push_fd_message(0x80000000 | 0x1234, 0x2 | 0x4, 13, payload, 1'000'000);
    // The two event tags differ in direction: the first must give a receive error and the second a
    // transmit error. Driver codes are translated rather than copied, so 3 stays 3 but 12 becomes
    // 0. The time is 10,000 ns after the first event, hence 10 microseconds.
    fake.push_fd_error(0x0401, 3, 1'010'000);
    fake.push_fd_error(0x0402, 12, 1'020'000);
    fake.push_fd_chip_state(0x02, 130, 1, 1'030'000);

    auto frame = test::next_frame(receiver);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->id, 0x1234U);
    EXPECT_TRUE(frame->is_extended && frame->is_fd && frame->is_brs && frame->is_esi && frame->is_rx);
    EXPECT_EQ(frame->dlc, 32U);
    EXPECT_EQ(frame->data()[31], 32);
    EXPECT_EQ(frame->timestamp_us, 1U);
    auto rx_error = test::next_frame(receiver);
    ASSERT_TRUE(rx_error);
    EXPECT_TRUE(rx_error->is_error && rx_error->is_rx && rx_error->direction_known);
    EXPECT_EQ(rx_error->error_kind, 3U);
    EXPECT_EQ(rx_error->timestamp_us, 10U);
    auto tx_error = test::next_frame(receiver);
    ASSERT_TRUE(tx_error);
    EXPECT_TRUE(tx_error->is_error && !tx_error->is_rx && tx_error->direction_known);
    EXPECT_EQ(tx_error->error_kind, 0U);
    auto passive = test::next_frame(receiver);
    ASSERT_TRUE(passive);
    EXPECT_EQ(passive->error_kind, 13U);

    // Ten bytes do not fit a CAN FD length exactly, so the frame grows to 12 bytes, which is code
    // 9, and the bytes at index 10 and 11 must be zero.
    const std::vector<std::uint8_t> ten(10, 0x77);
    ASSERT_TRUE(backend.transmit(new_can_frame(0x10, ten, 1)));
    state = fake.state();
    EXPECT_EQ(state.last_fd_tag, 0x0440);
    EXPECT_EQ(state.last_fd_transaction_id, 0xFFFF);
    EXPECT_EQ(state.last_message_flags, 3U);
    EXPECT_EQ(state.last_dlc, 9U);
    EXPECT_EQ(state.last_id, 0x10U);
    EXPECT_EQ(state.last_data[9], 0x77);
    EXPECT_EQ(state.last_data[10], 0);
    EXPECT_EQ(state.last_data[11], 0);
    fake.fail("xlCanTransmitEx", -3);
    EXPECT_EQ(backend.transmit(new_can_frame(0x10, ten, 1)).error(),
              "Failed to transmit Vector CAN-FD frame: status -3, sent 0");
}

TEST_F(VectorBackendTest, SharedChannelWithoutInitAccessKeepsItsConfiguration) {
    // Grants init access to no channel. The open must still succeed and activate the channel, but
    // leave the bit rate alone, since another program may depend on it.
    fake.grant_only(0);
    VectorBackend backend(vector_input(2));
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    // The warning is both kept for startup_warning and printed during open, so the capture has to
    // begin before the call.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(backend.open(std::move(sender)));
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string warning =
        "Warning: Init access (permission) not granted for Vector channel 2. Another application (e.g. CANoe) might be "
        "using it. Skipping bitrate configuration to share the existing hardware configuration.";
    EXPECT_EQ(backend.startup_warning(), warning);
    EXPECT_EQ(printed, warning + "\n");
    EXPECT_STREQ(fake.state().bitrate_setter, "");
    EXPECT_TRUE(fake.state().activated);

    // The same backend is opened again with access granted. The warning belongs to one open, so
    // the earlier text must be gone.
    fake.grant_only(~std::uint64_t{0});
    auto [sender2, receiver2] = unbounded_channel<CanFrame>();
    ASSERT_TRUE(backend.open(std::move(sender2)));
    EXPECT_FALSE(backend.startup_warning());
}

TEST_F(VectorBackendTest, OpenFailuresLeaveNothingOpenAfterClose) {
    struct Case {
        const char* entry;
        CanProtocol protocol;
        std::string message;
    };
    // The entries fail at different stages, from opening the driver to configuring the bit timing,
    // so some of them leave a port open behind them.
    const Case cases[] = {
        {"xlOpenDriver", CanProtocol::Can20, "Failed to open Vector driver"},
        {"xlOpenPort", CanProtocol::Can20, "Failed to open Vector port"},
        {"xlActivateChannel", CanProtocol::Can20, "Failed to activate Vector channel"},
        {"xlCanFdSetConfiguration", CanProtocol::CanFd, "Failed to configure Vector CAN-FD bit timing."},
    };
    for (const Case& c : cases) {
        fake.fail(c.entry, 255);
        VectorBackend backend(vector_input(1, c.protocol));
        auto [sender, receiver] = unbounded_channel<CanFrame>();
        auto opened = backend.open(std::move(sender));
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.message);
        EXPECT_FALSE(backend.is_active());
        // A failed open does not undo its own steps: close is what releases a port already opened.
        backend.close();
        EXPECT_FALSE(fake.state().open) << c.entry;
        // The fake outlives the loop pass, so the failure is cleared to keep it out of the next
        // case.
        fake.fail(c.entry, 0);
    }
}

TEST(VectorLibraryTest, ClassicBitRateGoesThroughTheFirstSetterTheLibraryHas) {
    struct Case {
        const char* folder;
        const char* failing;
        const char* setter;  // the setter that took the bit rate ("" when none did)
        std::string printed;
    };
    // The folders hold libraries that export different setters. A setter that exists but fails is
    // reported and no bit rate counts as set; when no setter exists the warning names the library
    // file.
    const Case cases[] = {
        {"vector", nullptr, "xlCanSetChannelBitrate", ""},
        {"vector", "xlCanSetChannelBitrate", "", "Warning: Failed to set bitrate via xlCanSetChannelBitrate\n"},
        {"vector_legacy", nullptr, "xlCanSetBaudrate", ""},
        {"vector_legacy", "xlCanSetBaudrate", "", "Warning: Failed to set bitrate via xlCanSetBitrate\n"},
        {"vector_minimal", nullptr, "",
         "Warning: No bitrate setting function found in libvxlapi64.so. Using device defaults.\n"},
    };
    for (const Case& c : cases) {
        // Path, fake and backend live for one pass, so the next folder starts with its own library
        // and state.
        ScopedDriverSearchPath search_path{{fake_driver_dir(c.folder)}};
        FakeXl fake(c.folder);
        if (c.failing) fake.fail(c.failing, 3);
        VectorBackend backend(vector_input(1));
        auto [sender, receiver] = unbounded_channel<CanFrame>();
        testing::internal::CaptureStdout();
        const auto opened = backend.open(std::move(sender));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.folder;
        ASSERT_TRUE(opened) << c.folder << ": a failing setter does not fail the open";
        EXPECT_STREQ(fake.state().bitrate_setter, c.setter) << c.folder;
        EXPECT_TRUE(fake.state().activated);
        backend.close();
    }
}

TEST(VectorLibraryTest, MinimalLibraryCannotDoFd) {
    ScopedDriverSearchPath search_path{{fake_driver_dir("vector_minimal")}};
    FakeXl fake("vector_minimal");
    VectorBackend classic(vector_input(1));
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    // The library has no bit rate setter, so open prints a warning; the capture keeps it out of
    // the test output.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(classic.open(std::move(sender)));
    testing::internal::GetCapturedStdout();
    // The receive mode function is optional too: open succeeded without a call to it.
    EXPECT_EQ(fake.state().receive_mode_calls, 0);
    classic.close();

    VectorBackend fd(vector_input(1, CanProtocol::CanFd));
    auto [fd_sender, fd_receiver] = unbounded_channel<CanFrame>();
    // The missing function is noticed after the port has been opened, which is why the fake still
    // reports an open port until close.
    auto opened = fd.open(std::move(fd_sender));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Vector XL API does not expose xlCanFdSetConfiguration.");
    EXPECT_TRUE(fake.state().open) << "the port stays recorded until close";
    fd.close();
    EXPECT_FALSE(fake.state().open);
}

TEST(VectorLibraryTest, FdInputWithoutFdReceiveOpensAndDeliversNothing) {
    ScopedDriverSearchPath search_path{{fake_driver_dir("vector_legacy")}};
    FakeXl fake("vector_legacy");
    VectorBackend backend(vector_input(2, CanProtocol::CanFd));
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    ASSERT_TRUE(backend.open(std::move(sender)));
    EXPECT_TRUE(backend.is_active());
    EXPECT_TRUE(fake.state().fd_configured);
    // The receive thread ends at once and drops its sending end.
    RecvStatus status{};
    // The status tells a dropped sender from a plain timeout, as both return no frame.
    EXPECT_FALSE(receiver.recv_timeout(std::chrono::seconds(2), &status));
    EXPECT_EQ(status, RecvStatus::Disconnected);
    const std::array<std::uint8_t, 1> one = {1};
    EXPECT_TRUE(backend.transmit(new_can_frame(0x10, one, 1))) << "transmit still works";
    backend.close();
}

TEST(VectorLibraryTest, MissingOrEmptyLibrary) {
    {
        // Neither folder holds a library. The folders are tried in order and the error lists one
        // entry for each, joined by a comma. What follows "dlopen: " is the system's own text, so
        // the checks stop there.
        ScopedDriverSearchPath search_path{{fake_driver_dir("nowhere"), fake_driver_dir("nowhere2")}};
        EXPECT_EQ(vector_dll_search_paths(),
                  (std::vector<std::string>{(fake_driver_dir("nowhere") / "libvxlapi64.so").string(),
                                            (fake_driver_dir("nowhere2") / "libvxlapi64.so").string()}));
        VectorBackend backend(vector_input(1));
        auto [sender, receiver] = unbounded_channel<CanFrame>();
        auto opened = backend.open(std::move(sender));
        ASSERT_FALSE(opened);
        const std::string first = "Vector libvxlapi64.so not found. Details: " +
                                  (fake_driver_dir("nowhere") / "libvxlapi64.so").string() + ": dlopen: ";
        EXPECT_TRUE(opened.error().starts_with(first)) << opened.error();
        EXPECT_NE(opened.error().find(", " + (fake_driver_dir("nowhere2") / "libvxlapi64.so").string() + ": dlopen: "),
                  std::string::npos);
    }
    // The block above has ended, so its search path is no longer in force. In this folder a
    // library does load but lacks the first function looked up, which gives a dlsym error instead
    // of a list of paths.
    ScopedDriverSearchPath search_path{{fake_driver_dir("empty")}};
    VectorBackend backend(vector_input(1));
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    EXPECT_EQ(backend.open(std::move(sender)).error(), "Failed to get xlOpenDriver: dlsym failed");
}

}  // namespace
}  // namespace narvo
