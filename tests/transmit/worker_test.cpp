// The TX worker against real back ends: the simulator, an SLCAN adapter
// played on a pseudo-terminal and the fake Kvaser library.
#include "transmit/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "hardware/factory.hpp"
#include "hardware/fake_vendor_libraries.hpp"
#include "hardware/kvaser/backend.hpp"
#include "hardware/slcan/backend.hpp"
#include "hardware/slcan/fake_adapter.hpp"
#include "transmit/frame_build.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

// An opened back end behind its lock, the way the measurement holds it.
struct OpenBackend {
    std::mutex mutex;
    std::unique_ptr<CanBackend> backend;
    FrameReceiver received;

    TxBackendLink link(std::uint32_t bus) {
        return TxBackendLink{bus, [this](const CanFrame& frame) {
                                 std::lock_guard lock(mutex);
                                 return backend->transmit(frame);
                             }};
    }
};

std::unique_ptr<OpenBackend> open_backend(std::unique_ptr<CanBackend> backend) {
    auto open = std::make_unique<OpenBackend>();
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    const auto opened = backend->open(std::move(sender));
    EXPECT_TRUE(opened) << opened.error();
    open->backend = std::move(backend);
    open->received = std::move(receiver);
    return open;
}

tx_event::Transmitted next_transmitted(TxWorkerHandle& worker) {
    for (;;) {
        auto event = worker.events.recv_timeout(5s);
        if (!event) {
            ADD_FAILURE() << "no event";
            return {};
        }
        if (auto* sent = std::get_if<tx_event::Transmitted>(&*event)) return std::move(*sent);
    }
}

CanFrame frame_on(std::uint32_t bus, std::uint32_t id, std::vector<std::uint8_t> data) {
    return new_tx_frame(id, false, data, bus);
}

TEST(TxWorker, SendsThroughTheSimulatorAndReportsUnmappedBuses) {
    HardwareChannelConfig input;
    auto created = create_backend(input);
    ASSERT_TRUE(created);
    auto simulator = open_backend(std::move(*created));
    const auto start = TxClock::now();
    auto worker = spawn_tx_worker({simulator->link(1)}, start);
    ASSERT_TRUE(worker);

    const TxOrigin row_origin = TxOriginTransmitTab{2, 5};
    ASSERT_TRUE(worker->commands.send(tx_command::SendFrame{frame_on(1, 0x123, {1, 2}), row_origin}));
    ASSERT_TRUE(worker->commands.send(tx_command::SendFrame{frame_on(3, 0x124, {3}), TxOriginScriptTimer{4}}));

    auto sent = next_transmitted(*worker);
    EXPECT_TRUE(sent.result);
    EXPECT_EQ(sent.origin, row_origin);
    EXPECT_EQ(sent.frame.id, 0x123u);
    EXPECT_FALSE(sent.frame.is_rx);
    EXPECT_EQ(sent.frame.data_hex(), "01 02");
    EXPECT_LE(sent.frame.timestamp_us,
              static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(TxClock::now() - start).count()));

    auto refused = next_transmitted(*worker);
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.result.error(), "No active hardware input is mapped to Bus 3.");
    EXPECT_EQ(refused.origin, TxOrigin(TxOriginScriptTimer{4}));

    EXPECT_TRUE(shut_down_tx_worker(*worker).empty());
    simulator->backend->close();
}

TEST(TxWorker, PeriodicRowsReachTheSlcanAdapterWithIncrementedBytes) {
    FakeSlcanAdapter adapter;
    ASSERT_TRUE(adapter.ready());
    HardwareChannelConfig input;
    input.hardware_type = HardwareType::UsbCom;
    input.device = adapter.path();
    input.timeout_ms = 2'000;  // the adapter acknowledges: seconds, however busy the machine
    auto created = create_backend(input);
    ASSERT_TRUE(created);
    auto slcan = open_backend(std::move(*created));
    const std::size_t opening_commands = adapter.commands().size();

    auto worker = spawn_tx_worker({slcan->link(2)}, TxClock::now());
    ASSERT_TRUE(worker);
    PeriodicTxEntry standard{frame_on(2, 0x100, {0xFE, 0x10}), TxOriginTransmitTab{1, std::nullopt}, {true, false}, 10ms,
                             {1, 0}};
    PeriodicTxEntry extended{new_tx_frame(0x5, true, std::vector<std::uint8_t>{0xAA}, 2),
                             TxOriginTransmitTab{1, std::nullopt}, {}, 1000ms, {1, 1}};
    ASSERT_TRUE(worker->commands.send(tx_command::UpdatePeriodic{{standard, extended}}));
    ASSERT_TRUE(worker->commands.send(
        tx_command::SendFrame{new_tx_frame(0x5, true, std::vector<std::uint8_t>{0xAA}, 2), TxOriginTransmitTab{}}));
    ASSERT_TRUE(adapter.wait_for_commands(opening_commands + 4));
    (void)shut_down_tx_worker(*worker);
    slcan->backend->close();

    const auto commands = adapter.commands();
    const std::vector<std::string> sent(commands.begin() + static_cast<std::ptrdiff_t>(opening_commands),
                                        commands.begin() + static_cast<std::ptrdiff_t>(opening_commands) + 4);
    // The manual frame goes out at once; the periodic row one period after the
    // update, its marked byte wrapping from FF to 00.
    EXPECT_EQ(sent, (std::vector<std::string>{"T000000051AA", "t1002FE10", "t1002FF10", "t10020010"}));
}

TEST(TxWorker, MarkedBytesOfALongFdPayloadGrowInPlace) {
    auto worker = spawn_tx_worker({TxBackendLink{1, [](const CanFrame&) -> std::expected<void, std::string> { return {}; }}},
                                  TxClock::now());
    ASSERT_TRUE(worker);
    std::vector<std::uint8_t> data(12, 0x20);
    data[10] = 0xFF;
    std::vector<bool> mask(16, false);  // longer than the payload: the rest is ignored
    mask[1] = true;
    mask[10] = true;
    mask[15] = true;
    PeriodicTxEntry entry{frame_on(1, 0x200, data), TxOriginTransmitTab{}, mask, 10ms, {1, 0}};
    ASSERT_TRUE(entry.frame.payload.is_owned());
    ASSERT_TRUE(worker->commands.send(tx_command::UpdatePeriodic{{entry}}));
    std::vector<std::string> sent;
    for (int i = 0; i < 3; ++i) sent.push_back(next_transmitted(*worker).frame.data_hex());
    (void)shut_down_tx_worker(*worker);
    EXPECT_EQ(sent, (std::vector<std::string>{"20 20 20 20 20 20 20 20 20 20 FF 20", "20 21 20 20 20 20 20 20 20 20 00 20",
                                              "20 22 20 20 20 20 20 20 20 20 01 20"}));
}

// A send the bus refuses leaves the marked bytes as they were: the next period
// sends the same payload again.
TEST(TxWorker, MarkedBytesGrowOnlyAfterASuccessfulSend) {
    std::atomic<int> calls = 0;
    auto worker = spawn_tx_worker({TxBackendLink{1,
                                                 [&calls](const CanFrame&) -> std::expected<void, std::string> {
                                                     if (++calls == 2) return std::unexpected("Bus off.");
                                                     return {};
                                                 }}},
                                  TxClock::now());
    ASSERT_TRUE(worker);
    PeriodicTxEntry entry{frame_on(1, 0x200, {0x05, 0x40}), TxOriginTransmitTab{}, {true, false}, 10ms, {1, 0}};
    ASSERT_TRUE(worker->commands.send(tx_command::UpdatePeriodic{{entry}}));
    std::vector<std::pair<std::string, bool>> sent;
    for (int i = 0; i < 4; ++i) {
        const auto transmitted = next_transmitted(*worker);
        sent.emplace_back(transmitted.frame.data_hex(), transmitted.result.has_value());
    }
    (void)shut_down_tx_worker(*worker);
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, bool>>{{"05 40", true}, {"06 40", false}, {"06 40", true}, {"07 40", true}}));
}

TEST(TxWorker, VendorLibraryErrorsArePassedOnUnchanged) {
    test::ScopedDriverSearchPath search_path{{test::fake_driver_dir("kvaser")}};
    test::FakeCanlib fake{"kvaser", "libcanlib.so.1"};
    fake.add_channel(48, 0, 0, 0x1234, 0x7330130004711ULL, 0x80000, "Kvaser Leaf #0 (Channel 0)");
    HardwareChannelConfig input;
    input.hardware_type = HardwareType::Kvaser;
    input.physical_channel = 1;
    auto kvaser = open_backend(std::make_unique<KvaserBackend>(input));
    auto worker = spawn_tx_worker({kvaser->link(1)}, TxClock::now());
    ASSERT_TRUE(worker);

    ASSERT_TRUE(worker->commands.send(tx_command::SendFrame{frame_on(1, 0x1AB, {1, 2, 3}), TxOriginTransmitTab{}}));
    EXPECT_TRUE(next_transmitted(*worker).result);
    const auto state = fake.channel_state(0);
    EXPECT_EQ(state.written, 1);
    EXPECT_EQ(state.last_id, 0x1AB);
    EXPECT_EQ(state.last_length, 3u);

    fake.fail("canWrite", -7);
    ASSERT_TRUE(worker->commands.send(tx_command::SendFrame{frame_on(1, 0x1AB, {1}), TxOriginTransmitTab{}}));
    const auto failed = next_transmitted(*worker);
    ASSERT_FALSE(failed.result);
    EXPECT_EQ(failed.result.error(), "Failed to transmit Kvaser frame: -7");
    fake.fail("canWrite", 0);
    (void)shut_down_tx_worker(*worker);
    kvaser->backend->close();
}

// A bus whose transmit stalls once, to see what the schedule does after a stall.
struct StallingBus {
    std::mutex mutex;
    int calls = 0;
    TxBackendLink link() {
        return TxBackendLink{1, [this](const CanFrame&) -> std::expected<void, std::string> {
                                 std::lock_guard lock(mutex);
                                 if (++calls == 2) std::this_thread::sleep_for(350ms);
                                 return {};
                             }};
    }
};

// The gaps in milliseconds between the first four sends of a 100 ms entry on
// a bus whose second transmit stalls.
std::vector<double> gaps_around_a_stall() {
    StallingBus bus;
    auto worker = spawn_tx_worker({bus.link()}, TxClock::now());
    if (!worker) {
        ADD_FAILURE() << worker.error();
        return {};
    }
    PeriodicTxEntry entry{frame_on(1, 0x10, {0}), TxOriginTransmitTab{}, {}, 100ms, {1, 0}};
    EXPECT_TRUE(worker->commands.send(tx_command::UpdatePeriodic{{entry}}));
    std::vector<std::uint64_t> times;
    for (int i = 0; i < 4; ++i) times.push_back(next_transmitted(*worker).frame.timestamp_us);
    (void)shut_down_tx_worker(*worker);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(static_cast<double>(times[i] - times[i - 1]) / 1000.0);
    return gaps;
}

TEST(TxWorker, ALatePeriodicEntrySkipsMissedPeriodsInPhase) {
    // Sends at 100 and 200 ms; the second stalls until about 550 ms. The
    // missed periods (300, 400, 500) give one late send when the worker
    // resumes, then the schedule goes on in its phase at 600 ms: gaps of 100,
    // 350 and 50 ms. A send of all missed periods at once would leave a gap
    // near 0, a schedule restarted from the late send one near 100.
    const auto as_expected = [](const std::vector<double>& gaps) {
        return gaps.size() == 3 && std::abs(gaps[0] - 100) <= 30 && std::abs(gaps[1] - 350) <= 30 &&
               std::abs(gaps[2] - 50) <= 30;
    };
    // A busy machine can wake the worker late for any send, which moves the
    // gaps without any fault of the schedule: the run is repeated, a few
    // times at most, until one is not disturbed.
    std::vector<std::vector<double>> runs{gaps_around_a_stall()};
    while (!as_expected(runs.back()) && runs.size() < 5) runs.push_back(gaps_around_a_stall());
    EXPECT_TRUE(as_expected(runs.back())) << ::testing::PrintToString(runs);
}

TEST(TxWorker, UpdatesKeepSendTimesAndIncrementedBytesOfUnchangedRows) {
    std::mutex mutex;
    std::vector<CanFrame> frames;
    TxBackendLink link{1, [&](const CanFrame& frame) -> std::expected<void, std::string> {
                           std::lock_guard lock(mutex);
                           frames.push_back(frame);
                           return {};
                       }};
    TxWorkerState state;
    const auto [events_tx, events_rx] = unbounded_channel<TxWorkerEvent>();
    const auto start = TxClock::now();
    PeriodicTxEntry entry{frame_on(1, 0x10, {0xFF}), TxOriginTransmitTab{}, {true, true}, 20ms, {1, 0}};
    ASSERT_FALSE(handle_tx_worker_command(tx_command::UpdatePeriodic{{entry}}, state, {link}, start, events_tx));
    const auto due = state.periodic.at(0).next_due;
    state.periodic[0].working_frame.set_data(std::vector<std::uint8_t>{0x05});
    // Same entry: time and incremented bytes kept.
    ASSERT_FALSE(handle_tx_worker_command(tx_command::UpdatePeriodic{{entry}}, state, {link}, start, events_tx));
    EXPECT_EQ(state.periodic.at(0).next_due, due);
    EXPECT_EQ(state.periodic[0].working_frame.data_hex(), "05");
    // New data: bytes restart, time kept.
    entry.frame = frame_on(1, 0x10, {0x40});
    ASSERT_FALSE(handle_tx_worker_command(tx_command::UpdatePeriodic{{entry}}, state, {link}, start, events_tx));
    EXPECT_EQ(state.periodic.at(0).next_due, due);
    EXPECT_EQ(state.periodic[0].working_frame.data_hex(), "40");
    // Gone from the schedule: dropped.
    ASSERT_FALSE(handle_tx_worker_command(tx_command::UpdatePeriodic{{}}, state, {link}, start, events_tx));
    EXPECT_TRUE(state.periodic.empty());
    EXPECT_TRUE(handle_tx_worker_command(tx_command::Shutdown{}, state, {link}, start, events_tx));
}

// The send times of a log stream run of frames 100 ms apart at double speed;
// checks what every run shows: the frames' origin, a stale run's frames
// dropped, and the end of the run reported.
void send_times_of_a_log_stream_run(std::vector<std::uint64_t>& times) {
    HardwareChannelConfig input;
    auto created = create_backend(input);
    ASSERT_TRUE(created);
    auto simulator = open_backend(std::move(*created));
    auto worker = spawn_tx_worker({simulator->link(1)}, TxClock::now());
    ASSERT_TRUE(worker);
    std::vector<CanFrame> frames;
    for (std::uint64_t ts : {0u, 100'000u, 200'000u}) {
        CanFrame frame = new_can_frame(0x20, std::vector<std::uint8_t>{1}, 1);
        frame.timestamp_us = ts;
        frames.push_back(frame);
    }
    ASSERT_TRUE(worker->commands.send(tx_command::StartLogStream{frames, 7, 1, 2.0, false}));
    ASSERT_TRUE(worker->commands.send(tx_command::QueueLogStreamFrames{{frames[0]}, 7, 99}));  // an old run: dropped
    ASSERT_TRUE(worker->commands.send(tx_command::FinishLogStreamSource{7, 1}));
    std::optional<tx_event::LogStreamFinished> finished;
    while (!finished) {
        auto event = worker->events.recv_timeout(5s);
        ASSERT_TRUE(event);
        if (auto* sent = std::get_if<tx_event::Transmitted>(&*event)) {
            EXPECT_EQ(sent->origin, TxOrigin(TxOriginLogStream{7, 1}));
            EXPECT_FALSE(sent->frame.is_rx);
            times.push_back(sent->frame.timestamp_us);
        } else {
            finished = std::get<tx_event::LogStreamFinished>(*event);
        }
    }
    (void)shut_down_tx_worker(*worker);
    simulator->backend->close();
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(finished->stream_id, 7u);
    EXPECT_EQ(finished->run_id, 1u);
}

TEST(TxWorker, LogStreamRunsKeepTheScaledSpacingAndFinish) {
    // At speed 2 the frames recorded 100 and 200 ms after the first are due
    // 50 and 100 ms after it went out. A busy machine may send any of them
    // late, never early: a frame goes at most the worker's shortest wait
    // (0.1 ms) ahead of its due time, and the sent times are whole microseconds.
    std::vector<std::uint64_t> times;
    send_times_of_a_log_stream_run(times);  // returns once the run has finished
    ASSERT_EQ(times.size(), 3u);
    constexpr std::uint64_t kEarliest = 100 + 1;
    EXPECT_GE(times[1] - times[0] + kEarliest, 50'000u) << ::testing::PrintToString(times);
    EXPECT_GE(times[2] - times[0] + kEarliest, 100'000u) << ::testing::PrintToString(times);
}

// A replayed frame is due at its recorded distance from the first sent frame,
// scaled by the speed, and never sooner than half its scaled distance after
// the frame sent before it; the first frame of a run is due at once.
TEST(TxWorker, ALogStreamFrameIsDueAtItsScaledDistanceFromTheSentOnes) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        double speed;
        std::optional<milliseconds> previous_sent;  // after the first frame, which was recorded at 0
        std::uint64_t previous_us;
        std::uint64_t next_us;
        microseconds due;  // after the first frame was sent; with nothing sent, after `now`
    };
    const std::vector<Case> cases = {
        {"nothing sent yet", 2.0, std::nullopt, 0, 100'000, microseconds(0)},
        {"twice as fast", 2.0, milliseconds(0), 0, 100'000, microseconds(50'000)},
        {"half as fast", 0.5, milliseconds(0), 0, 10'000, microseconds(20'000)},
        {"the previous frame went on time", 2.0, milliseconds(50), 100'000, 200'000, microseconds(100'000)},
        {"the previous frame went late", 2.0, milliseconds(90), 100'000, 200'000, microseconds(115'000)},
        {"one recorded time", 4.0, milliseconds(30), 0, 0, microseconds(30'000)},
    };
    const auto first_sent = TxClock::now();
    for (const Case& c : cases) {
        LogStreamRun run;
        run.speed = c.speed;
        CanFrame next = frame_on(1, 0x20, {1});
        next.timestamp_us = c.next_us;
        run.frames.push_back(next);
        const auto now = first_sent + milliseconds(200);
        if (c.previous_sent) {
            run.first_anchor.emplace(first_sent, 0);
            run.last_anchor.emplace(first_sent + *c.previous_sent, c.previous_us);
        }
        run.update_next_due(now);
        ASSERT_TRUE(run.next_due.has_value()) << c.name;
        const auto due = std::chrono::duration_cast<microseconds>(*run.next_due - (c.previous_sent ? first_sent : now));
        EXPECT_LE(std::abs((due - c.due).count()), 1) << c.name << ": due after " << due.count() << " us";
    }
}

TEST(TxWorker, AnEmptyFinishedRunEndsAtOnceAndSpeedsAreClamped) {
    TxWorkerState state;
    const auto [events_tx, events_rx] = unbounded_channel<TxWorkerEvent>();
    const auto start = TxClock::now();
    (void)handle_tx_worker_command(tx_command::StartLogStream{{}, 1, 1, 100.0, false}, state, {}, start, events_tx);
    (void)handle_tx_worker_command(tx_command::StartLogStream{{}, 2, 1, 0.01, true}, state, {}, start, events_tx);
    ASSERT_EQ(state.runs.size(), 2u);
    EXPECT_EQ(state.runs[0].speed, 20.0);
    EXPECT_EQ(state.runs[1].speed, 0.1);
    EXPECT_FALSE(state.runs[0].next_due);
    (void)handle_tx_worker_command(tx_command::StopLogStream{1}, state, {}, start, events_tx);
    ASSERT_EQ(state.runs.size(), 1u);
    EXPECT_EQ(state.runs[0].stream_id, 2u);
}

TEST(TxWorker, AnIdleWorkerEndsOnShutdownOrWhenEverySenderIsGone) {
    auto worker = spawn_tx_worker({}, TxClock::now());
    ASSERT_TRUE(worker);
    EXPECT_TRUE(shut_down_tx_worker(*worker).empty());

    auto second = spawn_tx_worker({}, TxClock::now());
    ASSERT_TRUE(second);
    second->commands.reset();
    second->thread.join();
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// Frames closer together than the worker's shortest wait all go in the pass
// that finds the first of them due, with their origin naming the run; a
// frame further ahead waits for a later pass.
TEST(TxWorker, LogStreamFramesDueBeforeTheNextWakeUpGoInOnePass) {
    std::vector<CanFrame> sent;
    const TxBackendLink link{1, [&](const CanFrame& frame) -> std::expected<void, std::string> {
                                 sent.push_back(frame);
                                 return {};
                             }};
    auto [events_tx, events_rx] = unbounded_channel<TxWorkerEvent>();
    LogStreamRun run;
    run.stream_id = 3;
    run.run_id = 9;
    for (std::uint64_t i = 0; i < 500; ++i) {
        CanFrame frame = frame_on(1, 0x100, {static_cast<std::uint8_t>(i)});
        frame.timestamp_us = i * 10;  // 100,000 frames/s
        run.frames.push_back(frame);
    }
    CanFrame later = frame_on(1, 0x200, {1});
    later.timestamp_us = 10'000'000;
    run.frames.push_back(later);
    run.update_next_due(TxClock::now());
    const auto start = TxClock::now();
    ASSERT_TRUE(send_due_log_stream_frames(run, {link}, start, events_tx));
    // The pass may be slowed by a busy machine: it then sends more, never fewer.
    ASSERT_GE(sent.size(), 10u);
    ASSERT_LE(sent.size(), 500u);
    EXPECT_EQ(run.frames.back().id, 0x200u);
    std::vector<TxWorkerEvent> events;
    events_rx.try_recv_all(events);
    ASSERT_EQ(events.size(), sent.size());
    EXPECT_EQ(std::get<tx_event::Transmitted>(events.front()).origin, TxOrigin(TxOriginLogStream{3, 9}));
    ASSERT_TRUE(run.next_due.has_value());
}

}  // namespace
}  // namespace narvo
