// The USB-COM back end against an SLCAN adapter played on a pseudo-terminal:
// the back end opens the terminal's device path and talks to it through its
// real serial code; the test answers on the master side.
#include "hardware/slcan/backend.hpp"

#include "hardware/slcan/fake_adapter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace narvo {
namespace {

using namespace std::chrono_literals;

// Pauses of at most 5 ms, so that openings made of four passes, as the rejected ones below are,
// still end quickly.
constexpr SlcanPacing kFastPacing{5ms, 1ms, 1ms, 5ms};

// The port text goes in unchanged, blanks included, since some tests are about how the back end
// treats them. The bit rates keep the configuration's defaults, which the openings below show as
// "S6" and, for the CAN FD data phase, "Y2".
HardwareChannelConfig usb_input(const std::string& port, CanProtocol protocol = CanProtocol::Can20) {
    HardwareChannelConfig input;
    input.hardware_type = HardwareType::UsbCom;
    input.device = port;
    input.protocol = protocol;
    // An adapter that answers gets seconds, however busy the machine: only the
    // tests of a silent or babbling adapter are about the time-out.
    input.timeout_ms = 2'000;
    return input;
}

// Empty when five seconds pass without a frame or when the channel has closed, so callers check
// the result before they use it.
std::optional<CanFrame> receive(FrameReceiver& frames) { return frames.recv_timeout(5s); }

TEST(UsbComBackend, OpensReceivesTransmitsAndCloses) {
    FakeSlcanAdapter adapter;
    ASSERT_TRUE(adapter.ready());
    // The blanks around the path test two things: the port opens all the same, while the
    // diagnostics checked further down report the text exactly as configured.
    UsbComBackend backend(usb_input("  " + adapter.path() + " "), kFastPacing);
    auto [sender, frames] = unbounded_channel<CanFrame>();
    // open takes over the sending end and the test keeps none, so the receiver sees the channel
    // close as soon as the back end lets go of it.
    const auto opened = backend.open(std::move(sender));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(backend.is_active());
    // The exact list fixes the order, with the rate set between "C" and "O", and the count of six
    // on which the indexes further down depend.
    EXPECT_EQ(adapter.commands(), (std::vector<std::string>{"C", "S6", "M0", "A0", "H0", "O"}));

    // Five lines, 32 bytes with their carriage returns (10 + 13 + 2 + 1 + 6). Three are frames,
    // "z" is invalid and the empty line counts as neither, which gives the 3 parsed frames and 1
    // invalid line expected below.
    adapter.send("t12320102\rT0000ABCD1FF\rz\r\rr1238\r");
    std::vector<CanFrame> received;
    for (int i = 0; i < 3; ++i) {
        auto frame = receive(frames);
        ASSERT_TRUE(frame);
        received.push_back(std::move(*frame));
    }
    EXPECT_EQ(received[0].id, 0x123u);
    EXPECT_EQ(received[0].data_hex(), "01 02");
    EXPECT_EQ(received[1].id, 0xABCDu);
    EXPECT_TRUE(received[1].is_extended);
    EXPECT_TRUE(received[2].is_remote);
    // The lines can arrive in one read, yet the stamps have to rise strictly: two frames stamped
    // with the same microsecond fail here.
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_GT(received[i].timestamp_us, 0u);
        if (i > 0) {
            EXPECT_GT(received[i].timestamp_us, received[i - 1].timestamp_us);
        }
    }

    CanFrame data = new_can_frame(0x321, std::vector<std::uint8_t>{0xAA}, 1);
    CanFrame remote = new_can_frame(0x7FF, {}, 1);
    remote.is_remote = true;
    // A remote frame has no payload to take a length from, so it is set by hand; it becomes the
    // last digit of "r7FF4".
    remote.dlc = 4;
    ASSERT_TRUE(backend.transmit(data));
    ASSERT_TRUE(backend.transmit(remote));
    // transmit queues a command and the worker writes it, so the test waits until the adapter has
    // read both before it closes. Six opening commands plus two make eight, which puts these at
    // indexes 6 and 7; the "C" written on closing is the ninth.
    ASSERT_TRUE(adapter.wait_for_commands(8));
    backend.close();
    EXPECT_FALSE(backend.is_active());
    ASSERT_TRUE(adapter.wait_for_commands(9));
    const auto commands = adapter.commands();
    EXPECT_EQ(commands[6], "t3211AA");
    EXPECT_EQ(commands[7], "r7FF4");
    EXPECT_EQ(commands.back(), "C");

    // The counters outlive the close, so they can be read once the worker no longer changes them.
    const auto diagnostics = backend.transport_diagnostics();
    ASSERT_TRUE(diagnostics);
    EXPECT_EQ(diagnostics->backend, "usb_com_slcan");
    EXPECT_EQ(diagnostics->interface, "  " + adapter.path() + " ");
    EXPECT_EQ(diagnostics->parsed_frames, 3u);
    EXPECT_EQ(diagnostics->invalid_slcan_lines, 1u);
    // The adapter's acknowledgements of the two transmits (one byte each) may
    // or may not have been read before close stopped the worker.
    EXPECT_GE(diagnostics->serial_bytes, 32u);
    // The upper bound also shows that the opening's six acknowledgements are not counted: with
    // them the total would be at least 38.
    EXPECT_LE(diagnostics->serial_bytes, 34u);
    EXPECT_EQ(diagnostics->batch_event_threshold_frames, 32u);
    backend.reset_transport_diagnostics();
    EXPECT_EQ(backend.transport_diagnostics()->serial_bytes, 0u);
    EXPECT_TRUE(backend.transport_diagnostics()->events.empty());
    EXPECT_EQ(backend.transmit(data).error(), "USB-COM backend is not active.");
}

TEST(UsbComBackend, CanFdWithCustomTimingSendsBothBitRateCommands) {
    FakeSlcanAdapter adapter;
    ASSERT_TRUE(adapter.ready());
    auto input = usb_input(adapter.path(), CanProtocol::CanFd);
    // The values 1, 95 and 24 become the hexadecimal pairs 01, 5F and 18 of "S015F18"; the last
    // value is not sent. The data phase has no custom timing here and gets the standard command
    // "Y2".
    input.nominal_timing = {true, 1, 95, 24, 1};
    UsbComBackend backend(input, kFastPacing);
    auto [sender, frames] = unbounded_channel<CanFrame>();
    ASSERT_TRUE(backend.open(std::move(sender)));
    EXPECT_EQ(adapter.commands(), (std::vector<std::string>{"C", "S015F18", "Y2", "M0", "A0", "H0", "O"}));
    backend.close();
}

// Not every rejection matters: the port still opens when "C" or "H0" is refused, whereas a refused
// "S6" or "O" makes the opening fail.
TEST(UsbComBackend, AdapterRepliesDecideTheOpening) {
    struct Case {
        std::string rejected;  // command answered with BEL
        bool opens;
    };
    for (const auto& c : {Case{"C", true}, Case{"H0", true}, Case{"O", false}, Case{"S6", false}}) {
        // The reply runs on the adapter's thread and reads c by reference. That holds because the
        // adapter lives inside the loop body and joins its thread before the loop moves on to the
        // next case.
        FakeSlcanAdapter adapter([&](const std::string& command) {
            return std::string(command == c.rejected ? "\a" : "\r");
        });
        ASSERT_TRUE(adapter.ready());
        UsbComBackend backend(usb_input(adapter.path()), kFastPacing);
        auto [sender, frames] = unbounded_channel<CanFrame>();
        const auto opened = backend.open(std::move(sender));
        EXPECT_EQ(opened.has_value(), c.opens) << c.rejected;
        if (!c.opens) {
            // In the "S6" case "O" itself is acknowledged, and still the opening fails with "S6"
            // named: a later success does not make up for an earlier rejection.
            EXPECT_EQ(opened.error(), "Failed to start " + adapter.path() + ": Device rejected command " + c.rejected);
            EXPECT_FALSE(backend.is_active());
            // Four passes were made, each ending after "O".
            const auto commands = adapter.commands();
            EXPECT_EQ(std::count(commands.begin(), commands.end(), "O"), 4);
            // The frame channel's sending end was dropped.
            EXPECT_FALSE(frames.recv_timeout(0ms));
            // An empty result alone could mean that no frame was waiting; this check tells a
            // closed channel from an idle one.
            EXPECT_TRUE(frames.senders_gone());
        }
        backend.close();
    }
}

TEST(UsbComBackend, SilentDeviceTimesOut) {
    FakeSlcanAdapter adapter([](const std::string&) { return std::string(); });
    ASSERT_TRUE(adapter.ready());
    auto input = usb_input(adapter.path());
    // Kept short because the time-out has to run out in full here. The error names "S6" although
    // "C" goes first and is unanswered too: as with a rejection, a missing answer to "C" does not
    // fail the opening.
    input.timeout_ms = 10;
    UsbComBackend backend(input, kFastPacing);
    auto [sender, frames] = unbounded_channel<CanFrame>();
    const auto opened = backend.open(std::move(sender));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Failed to start " + adapter.path() + ": Timed out waiting for command S6 acknowledgement");
}

TEST(UsbComBackend, ConfigurationErrorsComeBeforeThePortIsTouched) {
    struct Case {
        HardwareChannelConfig input;
        std::string error;
    };
    auto no_port = usb_input("   ");
    // With no device at this path, a check made after opening the port would show up as "No such
    // file or directory" in place of the configuration error.
    auto odd_rate = usb_input("/dev/nonexistent-port");
    odd_rate.baudrate = 800000;
    auto odd_data_rate = usb_input("/dev/nonexistent-port", CanProtocol::CanFd);
    odd_data_rate.data_baudrate = 6000000;
    auto bad_timing = usb_input("/dev/nonexistent-port");
    // Differs from the accepted timing 1, 95, 24, 1 in its third number alone, which puts it
    // outside the limits.
    bad_timing.nominal_timing = {true, 1, 95, 1, 1};
    auto classic_ignores_data = usb_input("/dev/nonexistent-port");
    // The data rate that is an error for CAN FD is ignored for classic CAN. This case therefore
    // passes the checks and fails at the port, which also proves that the path really leads
    // nowhere.
    classic_ignores_data.data_baudrate = 6000000;
    for (const auto& c : {Case{no_port, "COM port is empty"},
                          Case{odd_rate, "Unsupported SLCAN arbitration baudrate: 800000"},
                          Case{odd_data_rate, "Unsupported SLCAN CAN-FD data baudrate: 6000000"},
                          Case{bad_timing, "S timing is outside WeAct USB2CANFD limits."},
                          Case{classic_ignores_data,
                               "Failed to start /dev/nonexistent-port: No such file or directory"}}) {
        UsbComBackend backend(c.input, kFastPacing);
        auto [sender, frames] = unbounded_channel<CanFrame>();
        const auto opened = backend.open(std::move(sender));
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.error);
    }
}

TEST(UsbComBackend, RefusesFilesThatAreNotTerminals) {
    // mkstemp writes the generated name over the X's, so it needs a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/narvo-not-a-tty-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    UsbComBackend backend(usb_input(path), kFastPacing);
    auto [sender, frames] = unbounded_channel<CanFrame>();
    const auto opened = backend.open(std::move(sender));
    ASSERT_FALSE(opened);
    // The path appears twice: once in the prefix that failed openings share and once in the cause
    // itself.
    EXPECT_EQ(opened.error(), std::string("Failed to start ") + path + ": " + path + " is not a serial device.");
    // An end of file at the first byte means the file is still empty, so the refusal came before
    // even the first "C" was written.
    std::ifstream in(path);
    EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof()) << "nothing may be written into the file";
    ::unlink(path);
}

TEST(UsbComBackend, BellResetsAndOverflowsAreCountedAndReported) {
    FakeSlcanAdapter adapter;
    ASSERT_TRUE(adapter.ready());
    UsbComBackend backend(usb_input(adapter.path()), kFastPacing);
    auto [sender, frames] = unbounded_channel<CanFrame>();
    ASSERT_TRUE(backend.open(std::move(sender)));
    // One read: a frame, a BEL in the middle of a line, then a frame.
    adapter.send("t1230\rt12\at4560\r");
    // Two of the three are the data frames 0x123 and 0x456, the third is the error frame made for
    // the BEL. The cut-off "t12" yields no frame and is not counted as an invalid line either.
    std::vector<CanFrame> received;
    for (int i = 0; i < 3; ++i) {
        auto frame = receive(frames);
        ASSERT_TRUE(frame);
        received.push_back(std::move(*frame));
    }
    // Closing first stops the worker, so the diagnostics read below are final.
    backend.close();
    // The reads may split, but every decoded frame comes before the BEL's error frame of the same read.
    EXPECT_EQ(received[0].id, 0x123u);
    // Searched for, not taken from a fixed index: the error frame is third when everything came in
    // one read, but second when a read ended right after the BEL.
    const auto error = std::find_if(received.begin(), received.end(), [](const CanFrame& f) { return f.is_error; });
    ASSERT_NE(error, received.end());
    EXPECT_EQ(error->error_kind, 18);
    EXPECT_EQ(error->dlc, 0u);
    EXPECT_EQ(error->id, 0u);
    const auto diagnostics = *backend.transport_diagnostics();
    EXPECT_EQ(diagnostics.bell_resets, 1u);
    EXPECT_EQ(diagnostics.parsed_frames, 2u);
    EXPECT_EQ(diagnostics.invalid_slcan_lines, 0u);
    ASSERT_FALSE(diagnostics.events.empty());
    EXPECT_EQ(diagnostics.events.back().kind, "slcan_bell_reset");
}

TEST(UsbComBackend, WorkerEndsWhenTheDeviceGoesAway) {
    FakeSlcanAdapter adapter;
    ASSERT_TRUE(adapter.ready());
    UsbComBackend backend(usb_input(adapter.path()), kFastPacing);
    auto [sender, frames] = unbounded_channel<CanFrame>();
    ASSERT_TRUE(backend.open(std::move(sender)));
    adapter.hang_up();
    // The worker notices the hang-up as a read error and ends.
    for (int i = 0; i < 2500 && backend.transport_diagnostics()->serial_read_errors == 0; ++i) {
        // 2,500 rounds of 2 ms give the worker about five seconds; after that the checks below
        // fail and the test does not hang.
        std::this_thread::sleep_for(2ms);
    }
    const auto diagnostics = *backend.transport_diagnostics();
    // Exactly one, because the worker ends on the first read error and does not try again.
    EXPECT_EQ(diagnostics.serial_read_errors, 1u);
    ASSERT_FALSE(diagnostics.events.empty());
    EXPECT_EQ(diagnostics.events.back().kind, "serial_read_error");
    EXPECT_FALSE(frames.recv_timeout(1s)) << "the frame channel closes with the worker";
    EXPECT_TRUE(frames.senders_gone());
    // With the worker gone, the back end says so, and transmit says why it fails.
    EXPECT_FALSE(backend.is_active());
    const auto reason = backend.end_reason();
    ASSERT_TRUE(reason);
    // Only the beginning is fixed here; the whole text is then expected inside the error that
    // transmit returns.
    EXPECT_TRUE(reason->starts_with("reading the serial port failed: ")) << *reason;
    const auto sent = backend.transmit(new_can_frame(0x1, {}, 1));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Failed to queue USB-COM TX command: sending on a closed channel (" + *reason + ")");
    backend.close();
    EXPECT_FALSE(backend.is_active());
    // Closing clears the reason, so a worker that ended by itself can be told from a back end that
    // was closed.
    EXPECT_FALSE(backend.end_reason());
}

TEST(UsbComBackend, WorkerEndsWhenTheCaptureSideIsGone) {
    FakeSlcanAdapter adapter;
    ASSERT_TRUE(adapter.ready());
    UsbComBackend backend(usb_input(adapter.path()), kFastPacing);
    auto [sender, frames] = unbounded_channel<CanFrame>();
    ASSERT_TRUE(backend.open(std::move(sender)));
    // With the receiving end closed, the frame sent next is one the worker cannot hand over, and
    // that is what ends it.
    frames.close();
    adapter.send("t1230\r");
    // The worker ends and writes "C" as it leaves. (How many commands the
    // opening wrote varies: it writes them all again when an acknowledgement
    // comes late.)
    for (int i = 0; i < 2500 && backend.is_active(); ++i) std::this_thread::sleep_for(2ms);
    // A successful opening leaves "O" as the last command, so a "C" in last place comes from the
    // worker's end and not from the start of an opening pass.
    const auto closed_last = [](const std::vector<std::string>& commands) {
        return !commands.empty() && commands.back() == "C";
    };
    ASSERT_TRUE(adapter.wait_for_commands_where(closed_last)) << ::testing::PrintToString(adapter.commands());
    const auto diagnostics = *backend.transport_diagnostics();
    EXPECT_EQ(diagnostics.sender_disconnects, 1u);
    ASSERT_FALSE(diagnostics.events.empty());
    EXPECT_EQ(diagnostics.events.back().kind, "receiver_disconnected");
    EXPECT_FALSE(backend.is_active());
    EXPECT_EQ(backend.end_reason(), "the capture side stopped taking frames");
    backend.close();
}

TEST(UsbComBackend, NoiseIsNoAcknowledgement) {
    struct Case {
        const char* name;
        std::function<void(FakeSlcanAdapter&)> babble;  // runs on its own thread until stopped
        // Part of the message, looked up with find: the "endless line" case leaves open which
        // command timed out.
        std::string error;
    };
    const std::vector<Case> cases = {
        // Lines of garbage, each ended by a carriage return: none is a bare one.
        {"noise lines", [](FakeSlcanAdapter& a) { a.send("q9z\r"); },
         "Timed out waiting for command S6 acknowledgement"},
        // A byte every few milliseconds and never a carriage return.
        {"endless line", [](FakeSlcanAdapter& a) { a.send("k"); }, "Timed out waiting for command"},
    };
    for (const auto& c : cases) {
        // The adapter's own answers are silenced, so what the back end reads comes from the noise
        // thread alone.
        FakeSlcanAdapter adapter([](const std::string&) { return std::string(); });
        ASSERT_TRUE(adapter.ready());
        std::atomic<bool> stop{false};
        std::thread noise([&] {
            while (!stop) {
                c.babble(adapter);
                std::this_thread::sleep_for(2ms);
            }
        });
        auto input = usb_input(adapter.path());
        // With a byte about every 2 ms, some twenty arrive within one time-out. A limit that
        // started afresh with every byte would not run out while the noise lasts.
        input.timeout_ms = 40;
        UsbComBackend backend(input, kFastPacing);
        auto [sender, frames] = unbounded_channel<CanFrame>();
        const auto opened = backend.open(std::move(sender));
        // The thread is stopped and joined before the next ASSERT: a failing ASSERT returns from
        // the test, and destroying a thread that is still joinable terminates the whole program.
        stop = true;
        noise.join();
        ASSERT_FALSE(opened) << c.name;
        EXPECT_NE(opened.error().find(c.error), std::string::npos) << c.name << ": " << opened.error();
        EXPECT_FALSE(backend.is_active()) << c.name;
        // At most four passes of seven commands, each ended by its 40 ms time-out however long the noise goes on.
        EXPECT_LE(adapter.commands().size(), 4u * 7u) << c.name << ": " << ::testing::PrintToString(adapter.commands());
    }
}

TEST(UsbComBackend, ReplyLinesBeforeTheAcknowledgementAreSkipped) {
    // Every command gets a line of text and then a bare carriage return; the bare one is the
    // acknowledgement, so the back end has to read past "V1234" to find it.
    FakeSlcanAdapter adapter([](const std::string&) { return std::string("V1234\r\r"); });
    ASSERT_TRUE(adapter.ready());
    UsbComBackend backend(usb_input(adapter.path()), kFastPacing);
    auto [sender, frames] = unbounded_channel<CanFrame>();
    const auto opened = backend.open(std::move(sender));
    ASSERT_TRUE(opened) << opened.error();
    backend.close();
}

TEST(UsbComBackend, AFullTransmitQueueRefusesAndCounts) {
    FakeSlcanAdapter adapter;
    ASSERT_TRUE(adapter.ready());
    auto input = usb_input(adapter.path());
    input.timeout_ms = 3000;  // the worker waits on the stalled device meanwhile
    UsbComBackend backend(input, kFastPacing);
    auto [sender, frames] = unbounded_channel<CanFrame>();
    ASSERT_TRUE(backend.open(std::move(sender)));
    // From here on the terminal fills up, the worker gets stuck writing and further commands pile
    // up in the queue.
    adapter.set_reading(false);
    const CanFrame frame = new_can_frame(0x123, std::vector<std::uint8_t>(8, 0xAB), 1);
    std::size_t refused = 0;
    std::string message;
    // The limit merely bounds the loop should no refusal come. It is almost five times the queue's
    // 4096 places, which leaves room for the commands the worker takes out before it stalls.
    for (int i = 0; i < 20'000 && refused == 0; ++i) {
        auto sent = backend.transmit(frame);
        if (!sent) {
            ++refused;
            message = sent.error();
        }
    }
    ASSERT_EQ(refused, 1u) << "the queue never filled";
    EXPECT_EQ(message,
              "USB-COM TX queue is full (4096 commands waiting): the adapter is not taking frames; the frame was not sent");
    const auto diagnostics = *backend.transport_diagnostics();
    ASSERT_FALSE(diagnostics.events.empty());
    EXPECT_EQ(diagnostics.events.back().kind, "tx_queue_full");
    // Reading resumes before the close so that the worker's pending write can go on and closing is
    // not held up by the stalled device.
    adapter.set_reading(true);
    backend.close();
}

TEST(UsbComBackend, ClosedBackEndsAreHarmless) {
    // Constructing the back end opens nothing, so the path needs no device behind it, and close
    // has to cope with a port that was not opened.
    UsbComBackend backend(usb_input("/dev/ttyUSB9"), kFastPacing);
    backend.close();
    EXPECT_FALSE(backend.is_active());
    EXPECT_EQ(backend.transmit(new_can_frame(1, {}, 1)).error(), "USB-COM backend is not active.");
    EXPECT_EQ(backend.name(), "USB-COM CAN");
    EXPECT_FALSE(backend.startup_warning());
}

}  // namespace
}  // namespace narvo
