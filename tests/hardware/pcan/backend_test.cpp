/*
 * Drives the Peak CAN backend against a fake vendor library, checking which CanFrame values come
 * out for raw driver messages and which raw message a transmit leaves behind. Each backend takes
 * the sending half of a channel when it is opened; fake.push queues driver messages under a handle
 * and the test reads the converted frames from the receiving half. fake.state shows what the
 * backend asked of the driver, and fake.fail makes a named call return a chosen code. The driver
 * search path has to be set before a backend is constructed. The last tests cover library loading
 * and the bitrate helpers, which need no fake channel.
 */
#include "hardware/pcan/backend.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "hardware/fake_driver.hpp"
#include "hardware/fake_vendor_libraries.hpp"
#include "hardware/pcan/bitrate.hpp"
#include "hardware/pcan/receiver.hpp"
#include "hardware/reads_at_stop.hpp"

namespace narvo {
namespace {

using test::fake_driver_dir;
using test::FakePcan;
using test::ScopedDriverSearchPath;


// The channel number counts from 1, while the fake is addressed by the driver's handle: channel 1
// is 0x51, channel 2 is 0x52 and channel 9 is 0x509. Tests must use the matching pair, or they
// look at the state of another channel.
HardwareChannelConfig pcan_input(std::uint32_t channel, CanProtocol protocol = CanProtocol::Can20,
                                 std::uint32_t bitrate = 500'000, std::uint32_t data_bitrate = 2'000'000) {
    HardwareChannelConfig input;
    input.hardware_type = HardwareType::Pcan;
    input.physical_channel = channel;
    input.protocol = protocol;
    input.baudrate = bitrate;
    input.data_baudrate = data_bitrate;
    return input;
}

// Message type bits for fake.push. A message with one of them set carries bus state or error
// details in its four payload bytes instead of bus data.
constexpr std::uint8_t kStatus = 0x80;
constexpr std::uint8_t kErrorFrame = 0x40;

class PcanBackendTest : public ::testing::Test {
protected:
    // Members are constructed in declaration order, so the search path is in place before the fake
    // and before the test body creates a backend. GoogleTest builds a new fixture for each test.
    ScopedDriverSearchPath search_path{{fake_driver_dir("pcan")}};
    FakePcan fake;
};

TEST_F(PcanBackendTest, ClassicChannelDeliversDataErrorAndStatusFrames) {
    PcanBackend backend(pcan_input(1));
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    ASSERT_TRUE(backend.open(std::move(sender)));
    EXPECT_EQ(backend.name(), "Peak");
    const auto state = fake.state(0x51);
    EXPECT_TRUE(state.initialized);
    EXPECT_EQ(state.bitrate_code, 0x001C);
    EXPECT_EQ(state.allow_status, 1U);
    EXPECT_EQ(state.allow_error, 1U);

    // The receiver reports times relative to the first message it reads, so the pushes below are
    // written as offsets from this origin.
    const std::uint64_t origin = (std::uint64_t{1} << 32) * 1000 + 7'000'123;  // past the millisecond overflow
    fake.push(0x51, 0x18DAF110, 0x02, 8, {1, 2, 3, 4, 5, 6, 7, 8}, origin);
    // The payload bytes are, in order, direction, position and two counters. The first byte 1
    // makes the frame a received one, and the counters 5 and 7 come out swapped, as data {7, 5}.
    // The id carries the error type: 4 becomes kind 3 here, while 1 becomes kind 1 in the FD test.
    fake.push(0x51, 4, kErrorFrame, 4, {1, 0x0A, 5, 7}, origin + 1'000'250);
    fake.push(0x51, 0, kStatus, 4, {0, 0, 0, 0x0C}, origin + 1'000'300);
    fake.push(0x51, 0, kStatus, 4, {0, 0, 0, 0x0C}, origin + 1'000'400);  // repeat: no frame
    fake.push(0x51, 0x100, 0x01, 0, {}, origin + 1'000'500);              // remote data frame
    fake.push(0x51, 0, kStatus, 4, {0, 0, 0, 0x0C}, origin + 1'000'600);  // after a data frame: a frame again
    // Two state bits are set in different bytes, yet they give one frame of kind 14, so the more
    // severe state wins over the other.
    fake.push(0x51, 0, kStatus, 4, {0, 0x04, 0, 0x10}, origin + 1'000'700);
    fake.push(0x51, 0, kStatus, 4, {0, 0, 0, 0}, origin + 1'000'800);     // all clear: no frame

    auto data = test::next_frame(receiver);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->id, 0x18DAF110U);
    EXPECT_TRUE(data->is_extended && data->is_rx);
    EXPECT_FALSE(data->is_fd || data->is_error);
    EXPECT_EQ(data->bus, 1U);
    // The first message has offset 0 but is stamped 1. Later offsets are not shifted: 1'000'250
    // after the origin stays 1'000'250.
    EXPECT_EQ(data->timestamp_us, 1U);
    EXPECT_EQ(data->data()[7], 8);

    auto error = test::next_frame(receiver);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is_error && error->is_rx && error->direction_known);
    EXPECT_FALSE(error->is_fd);
    EXPECT_EQ(error->error_kind, 3U);
    EXPECT_EQ(error->error_position, 0x0A);
    EXPECT_EQ(std::vector<std::uint8_t>(error->data().begin(), error->data().end()), (std::vector<std::uint8_t>{7, 5}));
    EXPECT_EQ(error->timestamp_us, 1'000'250U);

    auto warning = test::next_frame(receiver);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->error_kind, 12U);
    // A bus state has no sender, so its direction is marked as unknown, unlike the error frame
    // before it.
    EXPECT_TRUE(warning->is_error && !warning->direction_known);

    auto remote = test::next_frame(receiver);
    ASSERT_TRUE(remote);
    EXPECT_TRUE(remote->is_remote);
    EXPECT_EQ(remote->id, 0x100U);

    auto warning_again = test::next_frame(receiver);
    ASSERT_TRUE(warning_again);
    EXPECT_EQ(warning_again->error_kind, 12U);
    auto bus_off = test::next_frame(receiver);
    ASSERT_TRUE(bus_off);
    EXPECT_EQ(bus_off->error_kind, 14U);
    EXPECT_EQ(bus_off->timestamp_us, 1'000'700U);

    backend.close();
    EXPECT_FALSE(backend.is_active());
    EXPECT_FALSE(fake.state(0x51).initialized);
    EXPECT_EQ(fake.state(0x51).uninitialize_calls, 1);
    // A zero timeout is enough because close has already ended the receiver: its sender is gone,
    // and the final all-clear status has left no frame behind.
    EXPECT_FALSE(receiver.recv_timeout(std::chrono::milliseconds(0)));
    EXPECT_TRUE(receiver.senders_gone());
}

// The messages the driver queued before a stop are read and handed on before
// the receiver ends, in no more than its bounded count of reads: the stop
// comes before the receiver's first read. A bus state among them, read with
// its status as the result, is handed on too and the reading goes on.
TEST_F(PcanBackendTest, AStopReadsTheMessagesQueuedBeforeItAndNoMore) {
    const auto file = fake_driver_dir("pcan") / "libpcanbasic.so";
    test::FakeLibrary vendor(file);
    const auto initialize = vendor.fn<pcan::InitializeFn>("CAN_Initialize");
    const auto read = vendor.fn<pcan::ReadFn>("CAN_Read");
    const auto uninitialize = vendor.fn<pcan::UninitializeFn>("CAN_Uninitialize");
    // The flag is already set when the receiver starts, so whatever arrives comes from the reads
    // made at the stop and not from normal running.
    auto stop = std::make_shared<std::atomic<bool>>(true);
    // The second length exceeds the limit by ten whatever kReadsAtStop is, so the last ten
    // messages must stay unread.
    for (const std::size_t queued : {std::size_t{300}, kReadsAtStop + 10}) {
        // The receiver is handed the uninitialize function for this handle, so each round
        // initialises the channel again before queueing messages.
        ASSERT_EQ(initialize(0x51, 0x001C, 0, 0, 0), 0u);
        constexpr std::size_t kBusHeavyAt = 100;
        for (std::size_t i = 0; i < queued; ++i) {
            if (i == kBusHeavyAt) {
                fake.push(0x51, 0, 0x80, 4, {0, 0, 0, 0x08}, i);
            } else {
                fake.push(0x51, 0x100, 0x00, 1, {static_cast<std::uint8_t>(i)}, i);
            }
        }
        auto library = load_driver_library(file.string());
        ASSERT_TRUE(library);
        auto [sender, receiver] = unbounded_channel<CanFrame>();
        // Runs on the test's own thread and returns once the reads are done, so the frames can be
        // collected afterwards without waiting.
        run_pcan_receiver(std::move(sender), std::move(*library), stop, read, uninitialize, 0x51);
        std::vector<CanFrame> received;
        while (auto frame = receiver.try_recv()) received.push_back(std::move(*frame));
        ASSERT_EQ(received.size(), std::min(queued, kReadsAtStop)) << queued << " queued";
        for (std::size_t i = 0; i < received.size(); ++i) {
            // The status message takes a place in the sequence like any other: it counts as one
            // read and arrives as frame 100, between the data frames 99 and 101.
            if (i == kBusHeavyAt) {
                ASSERT_TRUE(received[i].is_error);
                ASSERT_EQ(received[i].error_kind, static_cast<std::uint8_t>(FrameErrorKind::ErrorWarning));
            } else {
                // The payload byte holds only the low eight bits of the index, so message 299
                // carries 43. Comparing every position shows that order is kept and nothing is
                // skipped.
                ASSERT_EQ(received[i].data()[0], i % 256) << i;
            }
        }
    }
}

TEST_F(PcanBackendTest, FdChannelUsesTheBitrateTextAndLongPayloads) {
    PcanBackend backend(pcan_input(9, CanProtocol::CanFd));
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    ASSERT_TRUE(backend.open(std::move(sender)));
    // The timings follow from the 80 MHz clock: 80 / (10 * (1 + 13 + 2)) gives 0.5 Mbit/s for the
    // nominal phase and 80 / (4 * (1 + 7 + 2)) gives 2 Mbit/s for the data phase.
    EXPECT_STREQ(fake.state(0x509).fd_bitrate,
                 "f_clock_mhz=80, nom_brp=10, nom_tseg1=13, nom_tseg2=2, nom_sjw=1, data_brp=4, data_tseg1=7, "
                 "data_tseg2=2, data_sjw=1");

    std::vector<std::uint8_t> payload(32);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
    // In CAN FD the length is a code: 13 stands for 32 bytes. The frame's dlc field holds the byte
    // count 32, not the code. The type bits 0x04 and 0x08 come out as is_fd and is_brs.
    fake.push(0x509, 0x123, 0x04 | 0x08, 13, payload, 500);
    fake.push(0x509, 1, kErrorFrame, 4, {0, 3, 1, 2}, 700);
    auto frame = test::next_frame(receiver);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->dlc, 32U);
    EXPECT_EQ(frame->data()[31], 31);
    EXPECT_TRUE(frame->is_fd && frame->is_brs && !frame->is_esi);
    EXPECT_EQ(frame->bus, 9U);
    auto error = test::next_frame(receiver);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is_fd && error->is_error && !error->is_rx);
    EXPECT_EQ(error->error_kind, 1U);
    EXPECT_EQ(error->timestamp_us, 200U);

    const std::vector<std::uint8_t> ten(10, 0xAB);
    // The frame names bus 1 but goes out on handle 0x509: the backend's own channel decides, not
    // the frame.
    CanFrame outgoing = new_can_frame(0x1234567, ten, 1);
    ASSERT_TRUE(backend.transmit(outgoing));
    const auto state = fake.state(0x509);
    EXPECT_EQ(state.last_id, 0x1234567U);
    // 0x0E is 0x02 for the extended id, 0x04 for FD and 0x08 for bit rate switching, although the
    // test set no flag on the frame itself.
    EXPECT_EQ(state.last_type, 0x0E);
    // Ten bytes have no length code of their own, so the next one is used: code 9, meaning 12
    // bytes. The bytes past the payload must be zero rather than leftovers.
    EXPECT_EQ(state.last_length_or_dlc, 9);
    EXPECT_EQ(state.last_data[9], 0xAB);
    EXPECT_EQ(state.last_data[10], 0);
}

TEST_F(PcanBackendTest, ClassicTransmitAndItsRefusals) {
    PcanBackend backend(pcan_input(2));
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    const std::array<std::uint8_t, 2> two = {0xCA, 0xFE};
    // Before open, the error carries a status code. This differs from a backend whose library
    // could not be loaded, which answers that the driver is not loaded.
    EXPECT_EQ(backend.transmit(new_can_frame(0x10, two, 1)).error(), "Failed to transmit Peak frame: 0x40000");
    ASSERT_TRUE(backend.open(std::move(sender)));
    ASSERT_TRUE(backend.transmit(new_can_frame(0x7FF, two, 1)));
    auto state = fake.state(0x52);
    EXPECT_EQ(state.last_id, 0x7FFU);
    EXPECT_EQ(state.last_type, 0);
    EXPECT_EQ(state.last_length_or_dlc, 2);
    // Nine bytes is the first length a classic frame cannot hold, and it is refused with a text of
    // its own, without a driver code.
    const std::vector<std::uint8_t> nine(9, 1);
    EXPECT_EQ(backend.transmit(new_can_frame(0x10, nine, 1)).error(),
              "Peak Classic CAN transmit supports payloads up to 8 bytes.");
    fake.fail("CAN_Write", 0x1);
    EXPECT_EQ(backend.transmit(new_can_frame(0x10, two, 1)).error(), "Failed to transmit Peak frame: 0x1");
}

TEST_F(PcanBackendTest, OpenRefusals) {
    struct Case {
        HardwareChannelConfig input;
        const char* failing;
        std::string message;
    };
    const std::string guidance = "Verify the Peak device driver installation: https://www.peak-system.com/fileadmin/media/linux/index.php";
    // The order follows how far open gets: bad arguments first, then a failing initialise call,
    // then the two settings made on an initialised channel. Only initialise failures add the
    // installation guidance. The 800000 case shows that an FD channel checks its nominal rate too.
    const Case cases[] = {
        {pcan_input(17), nullptr, "Peak USB channel must be 1..16"},
        {pcan_input(0), nullptr, "Peak USB channel must be 1..16"},
        {pcan_input(1, CanProtocol::CanFd, 800'000), nullptr, "Unsupported Peak bitrate: 800000"},
        {pcan_input(1), "CAN_Initialize", "Failed to initialize Peak channel: 0x8000000. " + guidance},
        {pcan_input(1, CanProtocol::CanFd), "CAN_InitializeFD", "Failed to initialize Peak FD channel: 0x8000000. " + guidance},
        {pcan_input(1), "CAN_SetValue:0x1E", "Failed to enable Peak status frame reception: 0x4000000"},
        {pcan_input(1), "CAN_SetValue:0x20", "Failed to enable Peak error frame reception: 0x4000000"},
    };
    for (const Case& c : cases) {
        // Index 4 is the first letter after "CAN_", so 'S' picks the code for the CAN_SetValue
        // cases and the initialise cases get the other one.
        if (c.failing) fake.fail(c.failing, c.failing[4] == 'S' ? 0x4000000 : 0x8000000);
        PcanBackend backend(c.input);
        auto [sender, receiver] = unbounded_channel<CanFrame>();
        auto opened = backend.open(std::move(sender));
        ASSERT_FALSE(opened) << c.message;
        EXPECT_EQ(opened.error(), c.message);
        EXPECT_FALSE(backend.is_active());
        // A channel that was initialised before the failure is released again.
        EXPECT_FALSE(fake.state(0x51).initialized) << c.message;
        // Clears the forced failure; otherwise it would still apply in the next case and hide the
        // call meant to fail there.
        if (c.failing) fake.fail(c.failing, 0);
    }
    // The two calls belong to the CAN_SetValue cases, which fail after initialising.
    EXPECT_EQ(fake.state(0x51).initialize_calls, 2) << "refusals before the library call never initialise";
}

TEST(PcanLibraryTest, MissingOrEmptyLibrary) {
    {
        ScopedDriverSearchPath search_path{{fake_driver_dir("nowhere")}};
        PcanBackend backend(pcan_input(1));
        auto [sender, receiver] = unbounded_channel<CanFrame>();
        auto opened = backend.open(std::move(sender));
        ASSERT_FALSE(opened);
        // Only the start is compared, because the text after "dlopen: " comes from the system's
        // loader.
        EXPECT_TRUE(opened.error().starts_with(
            "Peak runtime or driver was not found. Install the Peak Linux driver package, then reconnect the device and "
            "restart Narvo: https://www.peak-system.com/fileadmin/media/linux/index.php Details: " +
            (fake_driver_dir("nowhere") / "libpcanbasic.so").string() + ": dlopen: "))
            << opened.error();
        EXPECT_EQ(backend.transmit(CanFrame{}).error(), "Peak driver is not loaded.");
    }
    // Here the library loads but lacks the functions, so the error names the first symbol looked
    // up. The block above has ended, so its search path no longer applies.
    ScopedDriverSearchPath search_path{{fake_driver_dir("empty")}};
    PcanBackend backend(pcan_input(1));
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    EXPECT_EQ(backend.open(std::move(sender)).error(), "Failed to get CAN_Initialize: dlsym failed");
}

TEST(PcanBitrateTest, FdTextFollowsCustomTimingsAndRateTable) {
    EXPECT_EQ(pcan_fd_bitrate_string(1'000'000, 5'000'000, {}, {}),
              "f_clock_mhz=80, nom_brp=5, nom_tseg1=13, nom_tseg2=2, nom_sjw=1, data_brp=2, data_tseg1=5, "
              "data_tseg2=2, data_sjw=1");
    // Custom timings, given as a flag, prescaler, two segments and jump width, go into the text
    // unchanged. The rate arguments then have no effect: 80 / (2 * (1 + 30 + 9)) is 1 Mbit/s, not
    // the 500'000 passed in.
    EXPECT_EQ(pcan_fd_bitrate_string(500'000, 2'000'000, {true, 2, 30, 9, 4}, {true, 1, 15, 4, 4}),
              "f_clock_mhz=80, nom_brp=2, nom_tseg1=30, nom_tseg2=9, nom_sjw=4, data_brp=1, data_tseg1=15, "
              "data_tseg2=4, data_sjw=4");
    EXPECT_EQ(pcan_bitrate_code(250'000).value(), 0x011C);
    EXPECT_EQ(pcan_bitrate_code(800'000).error(), "Unsupported Peak bitrate: 800000");
}

}  // namespace
}  // namespace narvo
