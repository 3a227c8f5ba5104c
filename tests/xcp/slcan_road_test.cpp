// The XCP master against our slave behind the SLCAN adapter emulator on a
// pseudo-terminal, through the real SLCAN back end: classic CAN and CAN FD,
// either byte order.
#include <gtest/gtest.h>

#include <thread>

#include "hardware/slcan/backend.hpp"
#include "support/xcp_rig.hpp"
#include "xcp/commands.hpp"
#include "xcp/runtime.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

// Each of the four passes builds its own slave, adapter, back end and runtime, so nothing carries
// over between frame formats or byte orders. The runtime sends through the back end, while a
// router thread brings the adapter's frames back to it, as the capture does in the program.
// Requests only start work: the test sends one, then waits for the event that proves it finished.
TEST(XcpOverSlcan, ConnectsMeasuresTunesAndDisconnects) {
    for (const bool fd : {false, true}) {
        for (const bool big_endian : {false, true}) {
            SCOPED_TRACE(fmt::format("fd={} big_endian={}", fd, big_endian));
            testing::XcpSlaveConfig config;
            config.big_endian = big_endian;
            config.fd = fd;
            // A classic frame carries at most 8 data bytes and a CAN FD frame 64, so the slave's
            // packet limits follow the frame format.
            config.max_cto = fd ? 64 : 8;
            config.max_dto = fd ? 64 : 8;
            config.events = {{"5ms", 5, 6}, {"ENG_10MS", 10, 6}};
            config.regions = {{0x1000, {0, 0, 0, 0}, true}};
            auto slave = std::make_shared<testing::XcpSlave>(config);
            // Either layout reads as 0x1234 in the slave's own byte order. A master that ignored
            // the order would decode 0x3412 in one half of the passes.
            slave->write_memory(0x1000, big_endian ? std::vector<std::uint8_t>{0x12, 0x34} : std::vector<std::uint8_t>{0x34, 0x12});
            FakeSlcanAdapter adapter(testing::slave_behind_slcan(slave));
            ASSERT_TRUE(adapter.ready());
            const HardwareChannelConfig input = testing::slcan_input(adapter, 1, fd ? CanProtocol::CanFd : CanProtocol::Can20);
            auto locked = std::make_shared<LockedBackend>();
            locked->backend = std::make_unique<UsbComBackend>(input, SlcanPacing{5ms, 1ms, 1ms, 5ms});
            auto [sender, received] = unbounded_channel<CanFrame>();
            ASSERT_TRUE(locked->backend->open(std::move(sender)).has_value());

            XcpSession session;
            session.id = "xcp_1";
            // Bus 1 has to match the number the router stamps on the frames below; 0x7E0 carries
            // the commands and 0x7E8 the responses.
            session.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, fd ? XcpTransportMode::CanFd : XcpTransportMode::Classic, 8, 8, 2'000};
            XcpVariable speed;
            speed.id = "1000:speed";
            speed.symbol = XcpSymbol{speed.id, "speed", 0x1000, XcpDataType::U16, 2, true, {}};
            speed.role = XcpVariableRole::Parameter;
            speed.enabled = true;
            speed.event = XcpEventRate::ms10();
            session.variables = {speed};
            auto handle = XcpRuntimeHandle::spawn(session, locked);
            ASSERT_TRUE(handle.has_value());
            // Atomic because the router thread counts while the test thread reads.
            std::atomic<std::size_t> hidden = 0;
            // The router owns the receiving end. The 5 ms limit on each receive lets it notice a
            // stop request even when no frame arrives.
            std::jthread router([&, frames = std::move(received)](std::stop_token stop) mutable {
                while (!stop.stop_requested()) {
                    auto frame = frames.recv_timeout(5ms);
                    if (!frame) continue;
                    frame->bus = 1;  // the capture stamps each input's bus
                    if (handle->tap_frame(*frame)) ++hidden;
                }
            });
            std::vector<XcpEvent> events;
            // Looks only at events that arrive after the call, because seen starts at the current
            // end of the list. Events taken in the same batch as a match count as seen by the next
            // call, so each request is sent right before its own wait. Returns false after 5 s.
            const auto wait_for = [&](auto matches) {
                const auto deadline = std::chrono::steady_clock::now() + 5s;
                std::size_t seen = events.size();
                while (std::chrono::steady_clock::now() < deadline) {
                    handle->take_events(events);
                    for (; seen < events.size(); ++seen) {
                        if (matches(events[seen])) return true;
                    }
                    std::this_thread::sleep_for(2ms);
                }
                return false;
            };
            const auto state_is = [](XcpConnectionState state) {
                return [state](const XcpEvent& e) {
                    const auto* changed = std::get_if<XcpEvent::StateChanged>(&e.body);
                    return changed && changed->state == state;
                };
            };
            ASSERT_TRUE(handle->send(XcpRequest{XcpRequest::Connect{}}));
            ASSERT_TRUE(wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::DaqEventsDiscovered>(e.body); }));
            // Points into events, so it is good only until the next wait, which may grow the
            // vector and move its elements.
            const XcpEvent::DaqEventsDiscovered* discovered = nullptr;
            for (const auto& e : events) {
                if (const auto* found = std::get_if<XcpEvent::DaqEventsDiscovered>(&e.body)) discovered = found;
            }
            ASSERT_NE(discovered, nullptr);
            ASSERT_EQ(discovered->events.size(), 2u);
            EXPECT_EQ(discovered->events[1].name, "ENG_10MS");

            ASSERT_TRUE(handle->send(XcpRequest{XcpRequest::StartDaq{}}));
            ASSERT_TRUE(wait_for(state_is(XcpConnectionState::DaqRunning)));
            // Event 1 is ENG_10MS, the second in the configured list and the one with the 10 ms
            // cycle the variable asks for.
            adapter.send(testing::slcan_lines(slave->sample_event(1, 0)));
            ASSERT_TRUE(wait_for([](const XcpEvent& e) {
                const auto* samples = std::get_if<XcpEvent::Samples>(&e.body);
                return samples && samples->samples.front().value == SampleValue(std::uint64_t{0x1234});
            }));

            // 4660 is 0x1234, the value the memory already holds, so it is the TuneReadBack event
            // that shows the write was carried through.
            ASSERT_TRUE(handle->send(XcpRequest{XcpRequest::WriteValue{"1000:speed", "4660", false}}));
            ASSERT_TRUE(wait_for([](const XcpEvent& e) {
                const auto* read = std::get_if<XcpEvent::TuneReadBack>(&e.body);
                return read && read->value == SampleValue(std::uint64_t{4660});
            }));
            // The read-back's SET_MTA and UPLOAD replies stay out of the capture. The router counts a
            // hidden frame after the runtime has taken it, so the count may trail the read-back event.
            const auto hidden_deadline = std::chrono::steady_clock::now() + 20s;
            while (hidden.load() < 2u && std::chrono::steady_clock::now() < hidden_deadline) std::this_thread::sleep_for(1ms);
            // The loop above stops at two or more, so the equality also catches a surplus frame
            // counted by then.
            EXPECT_EQ(hidden.load(), 2u);

            // The router still runs during the shutdown, so answers to the closing commands can
            // reach the runtime. It is joined before the handle it uses goes away.
            handle->shutdown();
            router.request_stop();
            router.join();
            // DAQ stopped, then DISCONNECT, on the way out.
            ASSERT_TRUE(adapter.wait_for_commands_where([](const std::vector<std::string>& commands) {
                // In t7E02FE00 the identifier starts at 1; four characters on, past its three
                // digits and the length digit, stands FE, the DISCONNECT code.
                return !commands.empty() && commands.back().find("7E0") != std::string::npos &&
                       commands.back().substr(commands.back().find("7E0") + 4, 2) == "FE";
            }));
            const auto commands = adapter.commands();
            const auto& last = commands.back();
            // SLCAN marks the frame format in the first letter: the FD session has to send FD
            // frames to the very end, the classic one classic frames.
            EXPECT_EQ(last.front(), fd ? 'b' : 't');
            locked->backend->close();
        }
    }
}

}  // namespace
}  // namespace narvo
