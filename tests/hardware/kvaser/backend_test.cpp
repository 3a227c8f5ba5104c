/*
 * Runs the Kvaser back end, its receive function, its driver check and its timestamp arithmetic
 * against fake CANlib libraries. A search path selects the library variant the program loads,
 * while a FakeCanlib object naming the same file queues messages, injects failures and reads back
 * what the library was told. Received frames come out of the channel whose sender was passed to
 * open(). The program numbers Kvaser channels from 1 and the fake from 0, so channel 2 is checked
 * through index 1. The fake keeps its state within a test, so loops over cases close the back end
 * or clear the failure before the next case.
 */
#include "hardware/kvaser/backend.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "hardware/fake_driver.hpp"
#include "hardware/fake_vendor_libraries.hpp"
#include "hardware/kvaser/driver.hpp"
#include "hardware/kvaser/receiver.hpp"
#include "hardware/reads_at_stop.hpp"

namespace narvo {
namespace {

using test::fake_driver_dir;
using test::FakeCanlib;
using test::FakeLibrary;
using test::ScopedDriverSearchPath;

// One fake CANlib library and its controls.

HardwareChannelConfig kvaser_input(std::uint32_t channel, CanProtocol protocol = CanProtocol::Can20,
                                   std::uint32_t bitrate = 500'000, std::uint32_t data_bitrate = 2'000'000) {
    // Fields not set here, such as the nominal timing, keep the defaults of the configuration
    // type.
    HardwareChannelConfig input;
    input.hardware_type = HardwareType::Kvaser;
    input.physical_channel = channel;
    input.protocol = protocol;
    input.baudrate = bitrate;
    input.data_baudrate = data_bitrate;
    return input;
}

// The members are constructed before SetUp runs and destroyed in reverse order, so the search path
// is in place for the fake's whole lifetime.
class KvaserBackendTest : public ::testing::Test {
protected:
    ScopedDriverSearchPath search_path{{fake_driver_dir("kvaser")}};
    FakeCanlib fake{"kvaser", "libcanlib.so.1"};

    void SetUp() override {
        // Two real channels on one card and a virtual channel.
        fake.add_channel(48, 0, 0, 0x1234, 0x7330130004711ULL, 0x80000, "Kvaser Leaf #0 (Channel 0)");
        fake.add_channel(48, 0, 1, 0x1234, 0x7330130004711ULL, 0x80000, "Kvaser Leaf #0 (Channel 1)");
        // The virtual channel comes third, so a program that failed to filter it out would accept
        // channel 3 and count three channels.
        fake.add_channel(1, 1, 0, 0, 0, 0, "Kvaser Virtual CAN Driver");
    }
};

TEST_F(KvaserBackendTest, ReceivedFramesArriveWithFlagsPayloadAndWrappedTimestamps) {
    // Channel 2 instead of 1, so that a mix-up between the program's numbering and the library's
    // index would show.
    KvaserBackend backend(kvaser_input(2, CanProtocol::CanFd));
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    ASSERT_TRUE(backend.open(std::move(sender)));
    EXPECT_TRUE(backend.is_active());
    EXPECT_EQ(backend.name(), "Kvaser");

    // The first device time is 16 ticks short of 2^32, so the next message, at 0x10, arrives after
    // the counter has wrapped.
    fake.push(1, 0x123, {1, 2, 3}, 0, 0xFFFFFFF0UL);
    // The id carries an extra bit above the 29 id bits, which must not reach the frame. The four
    // flags are expected back as extended, FD, bit-rate switch and error state indicator.
    fake.push(1, 0x18FF0001 | 0x40000000, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0xAA, 0xBB}, 0x4 | 0x10000 | 0x20000 | 0x40000,
              0x00000010UL);
    // An error frame that still carries an id and data; both are expected to be dropped.
    fake.push(1, 0x7FF, {0xDE, 0xAD}, 0x20, 0x20UL);
    // Has the same device time as the message before it, which must not be taken for another wrap.
    fake.push(1, 0x55, {}, 0x1, 0x20UL);

    auto first = test::next_frame(receiver);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, 0x123U);
    EXPECT_EQ(first->bus, 2U);
    // Timestamps count from the first frame, and an elapsed time of 0 is reported as 1.
    EXPECT_EQ(first->timestamp_us, 1U);
    EXPECT_EQ(first->data().size(), 3U);
    EXPECT_TRUE(first->is_rx);
    EXPECT_FALSE(first->is_extended || first->is_fd || first->is_error || first->direction_known);

    auto wrapped = test::next_frame(receiver);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->id, 0x18FF0001U);
    // From 0xFFFFFFF0 over the wrap to 0x10 is 16 + 16 = 32 ticks.
    EXPECT_EQ(wrapped->timestamp_us, 32U);
    // `dlc` holds the payload length in bytes here; the DLC code for 12 bytes would be 9.
    EXPECT_EQ(wrapped->dlc, 12U);
    EXPECT_EQ(wrapped->data()[11], 0xBB);
    EXPECT_TRUE(wrapped->is_extended && wrapped->is_fd && wrapped->is_brs && wrapped->is_esi);

    auto error = test::next_frame(receiver);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is_error && error->is_rx);
    EXPECT_EQ(error->id, 0U);
    EXPECT_EQ(error->dlc, 0U);
    EXPECT_EQ(error->error_kind, 0U);
    // 0x20 lies 16 ticks after the previous message, so 32 + 16 = 48.
    EXPECT_EQ(error->timestamp_us, 48U);

    auto remote = test::next_frame(receiver);
    ASSERT_TRUE(remote);
    EXPECT_TRUE(remote->is_remote);
    EXPECT_EQ(remote->timestamp_us, 48U);

    const auto state = fake.channel_state(1);
    // 0x400 is CANlib's flag for opening a channel in CAN FD mode.
    EXPECT_EQ(state.open_flags, 0x400);
    EXPECT_EQ(state.timer_scale, 1U);
    EXPECT_EQ(state.output_control, 4U);
    EXPECT_TRUE(state.bus_on);

    backend.close();
    EXPECT_FALSE(backend.is_active());
    // Checked right after close() while the back end still exists, so the handle was released by
    // the close and not by the destructor.
    EXPECT_EQ(fake.counters().open_handles, 0);
    EXPECT_FALSE(fake.channel_state(1).open);
    // The receive thread is gone: its sender was dropped with it.
    EXPECT_TRUE(receiver.senders_gone());
}

// The messages the driver queued before a stop are read and handed on before
// the receiver ends, in no more than its bounded count of reads: the stop
// comes before the receiver's first read.
TEST_F(KvaserBackendTest, AStopReadsTheMessagesQueuedBeforeItAndNoMore) {
    const auto file = fake_driver_dir("kvaser") / "libcanlib.so.1";
    FakeLibrary vendor(file);
    auto library = load_driver_library(file.string());
    ASSERT_TRUE(library);
    // Opens the channel through the library's own functions, because this test calls the receive
    // function directly and has no back end to do it.
    const int handle = vendor.fn<canlib::OpenChannelFn>("canOpenChannel")(0, 0);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(vendor.fn<canlib::BusOnFn>("canBusOn")(handle), 0);
    // More than 256 messages, so the one-byte payload wraps: message 256 carries 0 again.
    for (std::size_t i = 0; i < 300; ++i) fake.push(0, 0x100, {static_cast<std::uint8_t>(i)}, 0, i);

    auto [sender, receiver] = unbounded_channel<CanFrame>();
    // The flag is already set, so the call below does only its final reads and returns on this
    // thread.
    auto stop = std::make_shared<std::atomic<bool>>(true);
    // The receiver takes over its own library reference; `vendor` keeps another, so the handle and
    // the function pointers remain usable for the second run.
    run_kvaser_receiver(std::move(*library), stop, vendor.fn<canlib::ReadWaitFn>("canReadWait"), handle, 1,
                        std::move(sender));
    std::vector<CanFrame> received;
    while (auto frame = receiver.try_recv()) received.push_back(std::move(*frame));
    // Every queued message must arrive, so this half depends on kReadsAtStop being at least 300.
    ASSERT_EQ(received.size(), 300u);
    for (std::size_t i = 0; i < received.size(); ++i) EXPECT_EQ(received[i].data()[0], i % 256) << i;

    // A queue that outgrows the bound is read up to the bound.
    for (std::size_t i = 0; i < kReadsAtStop + 10; ++i) fake.push(0, 0x100, {1}, 0, i);
    // A fresh channel, because the first sender was moved into the earlier run.
    auto [more_sender, more] = unbounded_channel<CanFrame>();
    run_kvaser_receiver(*load_driver_library(file.string()), stop, vendor.fn<canlib::ReadWaitFn>("canReadWait"),
                        handle, 1, std::move(more_sender));
    std::size_t count = 0;
    while (more.try_recv()) ++count;
    // Ten messages were queued beyond the bound, and none of them may be handed on.
    EXPECT_EQ(count, kReadsAtStop);
}

TEST_F(KvaserBackendTest, BitRatesReachTheLibraryAsConfigured) {
    // Negative frequencies are CANlib's predefined bit-rate codes and positive ones are plain bits
    // per second. The segments are zero where the code alone describes the timing.
    struct Case {
        CanProtocol protocol;
        std::uint32_t bitrate, data_bitrate;
        bool custom_nominal;
        long frequency;
        unsigned int tseg1, tseg2, sjw;
        bool fd_set;
        long fd_frequency;
    };
    // The same 500 kbit/s is expected as -2 on a classic channel and as -1000 on an FD channel,
    // while 800 kbit/s is passed as a plain number together with its segments.
    const Case cases[] = {
        {CanProtocol::Can20, 500'000, 0, false, -2, 0, 0, 0, false, 0},
        {CanProtocol::Can20, 125'000, 0, true, -4, 11, 4, 3, false, 0},
        {CanProtocol::CanFd, 500'000, 2'000'000, false, -1000, 0, 0, 0, true, -1002},
        {CanProtocol::CanFd, 800'000, 8'000'000, true, 800'000, 11, 4, 3, true, -1005},
    };
    for (const Case& c : cases) {
        auto input = kvaser_input(1, c.protocol, c.bitrate, c.data_bitrate);
        // The segment values are filled in for every case but may reach the library only when the
        // custom flag is set; the other cases expect zeros.
        input.nominal_timing = {c.custom_nominal, 4, 11, 4, 3};
        KvaserBackend backend(input);
        auto [sender, receiver] = unbounded_channel<CanFrame>();
        ASSERT_TRUE(backend.open(std::move(sender))) << c.bitrate;
        const auto state = fake.channel_state(0);
        EXPECT_EQ(state.frequency, c.frequency) << c.bitrate;
        EXPECT_EQ(state.tseg1, c.tseg1);
        EXPECT_EQ(state.tseg2, c.tseg2);
        EXPECT_EQ(state.sjw, c.sjw);
        EXPECT_EQ(state.fd_params_set != 0, c.fd_set);
        // Without FD parameters this value has no meaning for the case, so it is compared only
        // when they were set.
        if (c.fd_set) {
            EXPECT_EQ(state.fd_frequency, c.fd_frequency);
        }
        // Frees channel 1, which the next case opens again.
        backend.close();
    }
}

TEST_F(KvaserBackendTest, OpenRefusalsNameTheProblem) {
    struct Case {
        HardwareChannelConfig input;
        std::string message;
    };
    // The first two cases lie just outside 1..64. Channel 3 is inside that range but is the
    // virtual one, so the message reports two detected channels.
    const Case cases[] = {
        {kvaser_input(0), "Kvaser channel must be 1..64"},
        {kvaser_input(65), "Kvaser channel must be 1..64"},
        {kvaser_input(3),
         "Kvaser channel 3 is unavailable (2 channel(s) detected). Check the CANlib driver and connected device."},
        {kvaser_input(1, CanProtocol::Can20, 2'000'000), "Unsupported Kvaser bitrate: 2000000"},
        {kvaser_input(1, CanProtocol::CanFd, 500'000, 3'000'000), "Unsupported Kvaser FD bitrate: 3000000"},
    };
    for (const Case& c : cases) {
        KvaserBackend backend(c.input);
        auto [sender, receiver] = unbounded_channel<CanFrame>();
        auto opened = backend.open(std::move(sender));
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.message);
        EXPECT_FALSE(backend.is_active());
    }
    // Covers all cases at once: no refusal may leave a handle behind.
    EXPECT_EQ(fake.counters().open_handles, 0);
}

TEST_F(KvaserBackendTest, FailingLibraryCallsCloseTheChannelAndReportTheStatus) {
    struct Case {
        const char* entry;
        CanProtocol protocol;
        std::string message;
    };
    // The protocol matters for canSetBusParamsFd, which is called only when an FD channel is
    // opened. The injected -5 has to reappear at the end of each message.
    const Case cases[] = {
        {"canIoCtl", CanProtocol::Can20, "Failed to set Kvaser timestamp resolution to 1 us: -5"},
        {"canSetBusParams", CanProtocol::Can20, "Failed to set Kvaser bitrate: -5"},
        {"canSetBusParamsFd", CanProtocol::CanFd, "Failed to set Kvaser FD bitrate: -5"},
        {"canSetBusOutputControl", CanProtocol::CanFd, "Failed to set Kvaser bus output mode: -5"},
        {"canBusOn", CanProtocol::Can20, "Failed to start Kvaser bus: -5"},
        {"canOpenChannel", CanProtocol::Can20, "Failed to open Kvaser channel: -5"},
        {"canGetNumberOfChannels", CanProtocol::Can20, "Kvaser CANlib channel discovery failed: -5"},
    };
    for (const Case& c : cases) {
        fake.fail(c.entry, -5);
        KvaserBackend backend(kvaser_input(1, c.protocol));
        auto [sender, receiver] = unbounded_channel<CanFrame>();
        auto opened = backend.open(std::move(sender));
        ASSERT_FALSE(opened) << c.entry;
        EXPECT_EQ(opened.error(), c.message);
        EXPECT_FALSE(backend.is_active());
        // The back end is still alive here, so open() itself must have closed the handle on its
        // way out.
        EXPECT_EQ(fake.counters().open_handles, 0) << c.entry;
        // Cleared because the fake is shared by all cases; otherwise a later case could stop at
        // this failure instead of its own.
        fake.fail(c.entry, 0);
    }
}

TEST_F(KvaserBackendTest, TransmitHandsTheRecordToTheLibrary) {
    KvaserBackend classic(kvaser_input(1));
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    const std::array<std::uint8_t, 3> bytes = {0x11, 0x22, 0x33};
    // A transmit before open() is refused with a message, and the write count checked further down
    // shows that it never reached the library.
    EXPECT_EQ(classic.transmit(new_can_frame(0x100, bytes, 1)).error(), "Kvaser backend is not active.");
    ASSERT_TRUE(classic.open(std::move(sender)));

    // The top id bit marks an extended frame inside the program. The library must get the bare
    // 29-bit id, with the extended flag 0x4 in its place.
    CanFrame extended = new_can_frame(0x1ABCDEF0 | 0x80000000, bytes, 1);
    ASSERT_TRUE(classic.transmit(extended));
    auto state = fake.channel_state(0);
    EXPECT_EQ(state.written, 1);
    EXPECT_EQ(state.last_id, 0x1ABCDEF0);
    EXPECT_EQ(state.last_flags, 0x4U);
    EXPECT_EQ(state.last_length, 3U);
    EXPECT_EQ(state.last_data[2], 0x33);

    const std::vector<std::uint8_t> long_payload(12, 0x5A);
    // Twelve bytes would fit a CAN FD frame but not this classic channel, so the frame is refused
    // by the back end.
    EXPECT_EQ(classic.transmit(new_can_frame(0x100, long_payload, 1)).error(),
              "Kvaser Classic transmit supports payloads up to 8 bytes.");
    fake.fail("canWrite", -7);
    EXPECT_EQ(classic.transmit(new_can_frame(0x100, bytes, 1)).error(), "Failed to transmit Kvaser frame: -7");
    fake.fail("canWrite", 0);
    classic.close();

    KvaserBackend fd(kvaser_input(2, CanProtocol::CanFd));
    auto [fd_sender, fd_receiver] = unbounded_channel<CanFrame>();
    ASSERT_TRUE(fd.open(std::move(fd_sender)));
    const std::array<std::uint8_t, 8> eight = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(fd.transmit(new_can_frame(0x10, eight, 1)));
    state = fake.channel_state(1);
    // 0x10000 and 0x20000 together: an FD channel sends even an eight-byte payload as an FD frame
    // with bit-rate switching.
    EXPECT_EQ(state.last_flags, 0x30000U);
    EXPECT_EQ(state.last_length, 8U);
    ASSERT_TRUE(fd.transmit(new_can_frame(0x10, long_payload, 1)));
    // The library is given the length in bytes, 12, and not the DLC code 9.
    EXPECT_EQ(fake.channel_state(1).last_length, 12U);
}

TEST_F(KvaserBackendTest, DriverCheckCountsRealChannelsOnly) {
    auto count = check_kvaser_driver();
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 2U);
    // Fails a single item of the channel data. Channels whose item cannot be read are left out of
    // the count, so the check still succeeds and returns 0.
    fake.fail("canGetChannelData:4", -1);
    EXPECT_EQ(check_kvaser_driver().value(), 0U);
    // Two checks were made and each must initialize and enumerate again; a cached result would
    // hide devices plugged in later.
    EXPECT_GE(fake.counters().initialize_calls, 2);
    EXPECT_GE(fake.counters().enum_ex_calls, 2);
}

TEST(KvaserLibraryTest, MissingLibraryIsReportedAndLoadedOnceItAppears) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "narvo_kvaser_appears";
    // Removes leftovers of an earlier run, since a library already lying there would make the
    // first load succeed.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ScopedDriverSearchPath search_path{{dir}};

    auto missing = load_canlib();
    ASSERT_FALSE(missing);
    // The error lists each path that was tried with its own dlopen message, the .so.1 name first
    // and the plain .so name after a comma.
    EXPECT_TRUE(missing.error().starts_with((dir / "libcanlib.so.1").string() + ": dlopen: ")) << missing.error();
    EXPECT_NE(missing.error().find(", " + (dir / "libcanlib.so").string() + ": dlopen: "), std::string::npos);
    // The driver check gives a short message for the same failure, while open() below passes on
    // the full list of paths.
    EXPECT_EQ(check_kvaser_driver().error(), "Kvaser driver is not installed.");
    KvaserBackend backend(kvaser_input(1));
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    auto opened = backend.open(std::move(sender));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Kvaser CANlib not found. Details: " + missing.error());

    // The library appears only after failed attempts, so this catches a loader that remembers the
    // failure.
    std::filesystem::copy_file(fake_driver_dir("kvaser") / "libcanlib.so.1", dir / "libcanlib.so.1");
    auto loaded = load_canlib();
    ASSERT_TRUE(loaded) << loaded.error();
    auto again = load_canlib();
    ASSERT_TRUE(again);
    // Equal native handles show that the second call got the library already loaded and not a
    // separate copy.
    EXPECT_EQ(again->native_handle(), loaded->native_handle());
    // On Linux the loaded library stays mapped after its file is deleted, so this may happen while
    // `loaded` is still held.
    std::filesystem::remove_all(dir);
}

TEST(KvaserLibraryTest, LegacyLibraryUnderTheSecondNameLacksTheNewerEntryPoints) {
    ScopedDriverSearchPath search_path{{fake_driver_dir("kvaser_legacy")}};
    // Only the second file name exists in this directory, so loading also has to fall through from
    // libcanlib.so.1.
    FakeCanlib fake("kvaser_legacy", "libcanlib.so");
    fake.add_channel(48, 0, 0, 1, 1, 0x80000, "Kvaser U100");

    KvaserBackend fd(kvaser_input(1, CanProtocol::CanFd));
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    auto opened = fd.open(std::move(sender));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Kvaser CANlib does not expose canSetBusParamsFd.");
    EXPECT_EQ(fake.counters().enum_calls, 2) << "canEnumHardware stands in for canEnumHardwareEx";
    // The channel stays open until the next close.
    EXPECT_EQ(fake.counters().open_handles, 1);
    // A failed open can leave a handle behind, as here with a missing entry point, so close() must
    // release it even though the open did not succeed.
    fd.close();
    EXPECT_EQ(fake.counters().open_handles, 0);

    // A classic channel does not need canSetBusParamsFd, so the same library is good enough to
    // open it.
    KvaserBackend classic(kvaser_input(1));
    auto [classic_sender, classic_receiver] = unbounded_channel<CanFrame>();
    ASSERT_TRUE(classic.open(std::move(classic_sender)));
    const std::array<std::uint8_t, 1> byte = {1};
    // canWrite is looked up on transmit and not during open, so its absence shows only here.
    EXPECT_EQ(classic.transmit(new_can_frame(1, byte, 1)).error(), "Failed to get canWrite: dlsym failed");
}

TEST(KvaserLibraryTest, LibraryWithoutEntryPointsFailsAtTheFirstOne) {
    ScopedDriverSearchPath search_path{{fake_driver_dir("empty")}};
    // canInitializeLibrary is the first function looked up, both by the driver check and by
    // open(), so both report the same name.
    EXPECT_EQ(check_kvaser_driver().error(), "Failed to get canInitializeLibrary: dlsym failed");
    KvaserBackend backend(kvaser_input(1));
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    EXPECT_EQ(backend.open(std::move(sender)).error(), "Failed to get canInitializeLibrary: dlsym failed");
}

TEST(KvaserTimelineTest, CountsFromTheFirstFrameAcrossCounterWraps) {
    KvaserTimeline timeline;
    // From 0x80000000 to 0x7FFFFFFF the counter went down, so 2^32 is added: 0x17FFFFFFF -
    // 0x80000000 = 0xFFFFFFFF. The drop to 0x10 adds it a second time: 0x200000010 - 0x80000000 =
    // 0x180000010.
    const std::pair<std::uint64_t, std::uint64_t> steps[] = {
        {0x80000000, 1},                        // origin
        {0x80000000, 1},                        // same device time
        {0x7FFFFFFF, 0xFFFFFFFF},               // wrapped once: one tick short of 2^32 later
        {0x00000010, 0x180000010},              // wrapped again
    };
    for (const auto& [device_time, expected] : steps) {
        EXPECT_EQ(timeline.timestamp_us(device_time), expected) << device_time;
        // Follows the timestamp call for each frame: a wrap is recognized by comparison with the
        // last delivered device time, so skipping this step would lose it.
        timeline.delivered(device_time);
    }
    // The device time falls from 100 to 50 with nothing delivered in between, so the result stays
    // at the minimum of 1 and does not jump by almost 2^32.
    KvaserTimeline undelivered;
    EXPECT_EQ(undelivered.timestamp_us(100), 1U);
    EXPECT_EQ(undelivered.timestamp_us(50), 1U) << "no wrap is counted before a frame was delivered";
}

}  // namespace
}  // namespace narvo
