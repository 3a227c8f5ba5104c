// A Log Stream tab driven frame by frame as the window drives it, with real
// Source Logs, loader threads and the TX worker sending on the simulator or
// on an SLCAN adapter played on a pseudo-terminal.
#include "log_stream/driver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "hardware/factory.hpp"
#include "hardware/slcan/fake_adapter.hpp"
#include "log_stream/source_logs.hpp"
#include "log_stream/source_reader.hpp"
#include "support/processor_time.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using log_stream_test::mixed_traffic;

// The tab that the Window helpers address. Tests that bypass the requests create its state
// themselves with tabs[kTab].
constexpr std::uint64_t kTab = 3;

// One back end opened the way the measurement holds it, whose every transmit
// is recorded with its instant before the back end sends it.
struct RecordedBus {
    // Guards `sent`, which the worker's thread fills while the test may copy it. It is also held
    // across the transmit, so the recorded order is the order in which the back end got the
    // frames.
    std::mutex mutex;
    std::unique_ptr<CanBackend> backend;
    // Nothing here reads from it. It is kept so that the channel whose sender the back end
    // received at open() still has its receiver while the bus lives.
    FrameReceiver received;
    std::vector<std::pair<TxClock::time_point, CanFrame>> sent;
    // Optional hook that runs on the worker's thread before the lock is taken, so a hook that
    // blocks does not block sent_frames(). Set it before the measurement starts, because it is
    // read without the lock.
    std::function<void()> before_send;

    // The link captures `this`, so the RecordedBus must stay at its address and outlive the worker
    // using the link. One back end may serve several links: the number passed here goes only into
    // the link, and each frame keeps its own bus.
    TxBackendLink link(BusNumber bus) {
        return TxBackendLink{bus, [this](const CanFrame& frame) -> std::expected<void, std::string> {
                                 if (before_send) before_send();
                                 std::lock_guard lock(mutex);
                                 // Recorded before the transmit, so the instant is never later
                                 // than the real send. A frame that the back end refuses is
                                 // recorded as well.
                                 sent.emplace_back(TxClock::now(), frame);
                                 return backend->transmit(frame);
                             }};
    }
    // Returns a copy made under the lock, so the caller can walk it without holding up the worker.
    std::vector<std::pair<TxClock::time_point, CanFrame>> sent_frames() {
        std::lock_guard lock(mutex);
        return sent;
    }
};

// Uses EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so only fit
// void functions. The result is a pointer because links keep the address of the bus.
std::unique_ptr<RecordedBus> open_bus(const HardwareChannelConfig& input) {
    auto created = create_backend(input);
    EXPECT_TRUE(created);
    auto bus = std::make_unique<RecordedBus>();
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    const auto opened = (*created)->open(std::move(sender));
    EXPECT_TRUE(opened) << opened.error();
    bus->backend = std::move(*created);
    bus->received = std::move(receiver);
    return bus;
}

// The window's side: the tabs, the console, the buses with a hardware input
// and the worker while measuring.
struct Window {
    LogStreamTabs tabs;
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    // Declared after `lines` and `seen`, because members are initialised in the order of their
    // declaration and the sink is built from both.
    ConsoleSink sink{lines, seen, 10'000};
    // Stands for the buses with a hardware input. start_measurement() replaces it with exactly the
    // buses of its links, so a value set by a test counts only until then.
    std::set<BusNumber> input_buses{1, 2};
    std::optional<TxWorkerHandle> worker;

    // Built anew for every call, because the command pointer follows the worker: a link kept
    // across stop_measurement() would point into a worker that is gone. Without a worker the
    // pointer is null and the measuring flag false.
    LogStreamLink link() {
        return LogStreamLink{worker ? &worker->commands : nullptr, worker.has_value(), input_buses, sink};
    }
    // Uses at(), which throws for a missing tab, so merely looking at the tab cannot create it. A
    // test that expects no tab looks at the map itself.
    LogStreamTabState& tab() { return tabs.tabs.at(kTab); }

    // One turn of the window. The worker's reports are applied first, so the drive that follows
    // already works with the counts and states they bring.
    void frame() {
        if (worker) {
            std::vector<TxWorkerEvent> events;
            worker->events.try_recv_all(events);
            apply_log_stream_worker_events(tabs, events, link());
        }
        (void)drive_log_streams(tabs, link());
    }
    // Runs window frames until `done`, for at most `processor_seconds` of the
    // process's processor time: a busy machine that does the work slowly still gets there.
    bool run_until(const std::function<bool()>& done, double processor_seconds = 30.0) {
        // The bound counts processor time, so the short sleeps between frames use up hardly any of
        // it. `done` is asked after a frame, never before the first one.
        const test::ProcessorTimeBound bound(processor_seconds);
        while (!bound.spent()) {
            frame();
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    // The buses are collected while `links` is still whole, since the spawn moves it away. The
    // worker is stored before the streams are activated, so that link() already offers its command
    // channel.
    void start_measurement(std::vector<TxBackendLink> links) {
        input_buses.clear();
        for (const TxBackendLink& link : links) input_buses.insert(link.bus);
        auto spawned = spawn_tx_worker(std::move(links), TxClock::now());
        ASSERT_TRUE(spawned);
        worker.emplace(std::move(*spawned));
        activate_log_streams(tabs, link());
    }
    // The order matters. The tabs are armed again while the worker can still take commands, then
    // the shutdown returns its last events, and these are applied only after the reset, so the
    // tabs handle them as a window that no longer measures.
    void stop_measurement() {
        rearm_log_streams(tabs, link());
        auto events = shut_down_tx_worker(*worker);
        worker.reset();
        apply_log_stream_worker_events(tabs, events, link());
    }
    // Returns once the summary load is over, whether it succeeded or failed, so a test that needs
    // playable frames checks for Ready itself. If no load was started, the wait ends after one
    // window frame.
    void add(const std::vector<std::string>& paths) {
        apply_log_stream_request(tabs, {kTab, log_stream_request::AddSourceLogs{paths}}, link());
        ASSERT_TRUE(run_until([&] { return tab().source_state != SourceState::SummaryLoading; }));
    }
    // Only makes the request. The buffer is prepared over later window frames, so a test that
    // needs an armed tab runs frames until `armed` is set.
    void arm() { apply_log_stream_request(tabs, {kTab, log_stream_request::Arm{}}, link()); }
    // Looks for the whole text at exactly this level, among all lines since the window was made. A
    // check that a line is absent therefore has to come before the step that writes it.
    [[nodiscard]] bool console_has(ConsoleLevel level, const std::string& text) const {
        return std::any_of(lines.begin(), lines.end(), [&](const ConsoleEntry& e) { return e.level == level && e.text == text; });
    }
};

// The frames a tab with these Source Logs replays, in order, on their timeline.
std::vector<CanFrame> replayed(const std::vector<std::vector<CanFrame>>& logs, const std::function<bool(const CanFrame&)>& kept) {
    std::vector<CanFrame> out;
    SourceTimeline timeline;
    for (const auto& log : logs) {
        timeline.begin_source();
        for (CanFrame frame : log) {
            // Every frame is placed before the filter is asked, so one that is left out still
            // passes through the timeline, and the frames kept get the places they have among all
            // frames of the logs.
            frame.timestamp_us = timeline.place(frame.timestamp_us);
            if (kept(frame)) out.push_back(frame);
        }
    }
    return out;
}

// The worker never sends a frame before its place on the timeline at `speed`,
// counted from the first send; a busy machine only makes sends later. Every
// send is held against that place and the earliest one is named.
void expect_none_early(const std::vector<std::pair<TxClock::time_point, CanFrame>>& sent,
                       const std::vector<CanFrame>& source, double speed) {
    // The sizes are compared first because the loop indexes both lists with one counter. Two empty
    // lists pass, and the loop then never touches element 0.
    ASSERT_EQ(sent.size(), source.size());
    constexpr double kWakeTolerance_ms = 0.25;  // the worker sends what falls due within its 0.1 ms minimum wait
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Example: a frame 20,000 us after the first has its place at 20,000 / 4 / 1,000 = 5 ms at
        // speed 4, so it may leave from 4.75 ms on. The subtraction is unsigned, so the first
        // source frame must be the earliest.
        const double place_ms = static_cast<double>(source[i].timestamp_us - source[0].timestamp_us) / speed / 1000.0;
        const double sent_ms = std::chrono::duration<double, std::milli>(sent[i].first - sent[0].first).count();
        ASSERT_GE(sent_ms, place_ms - kWakeTolerance_ms) << "frame " << i << " left early at speed " << speed;
    }
}

// Compares content and order only; instants are the business of expect_none_early(). The bus is
// compared too, as one back end may carry several buses.
void expect_same_frames(const std::vector<std::pair<TxClock::time_point, CanFrame>>& sent, const std::vector<CanFrame>& source) {
    ASSERT_EQ(sent.size(), source.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const CanFrame& out = sent[i].second;
        const CanFrame& in = source[i];
        ASSERT_EQ(out.id, in.id) << i;
        ASSERT_EQ(out.bus, in.bus) << i;
        ASSERT_EQ(out.data_hex(), in.data_hex()) << i;
        ASSERT_EQ(out.is_extended, in.is_extended) << i;
        ASSERT_EQ(out.is_fd, in.is_fd) << i;
        ASSERT_EQ(out.is_brs, in.is_brs) << i;
        // The one field not compared with the source: a frame sent has to be marked as
        // transmitted, whatever its log says.
        ASSERT_FALSE(out.is_rx) << i;
    }
}

TEST(LogStreamDriver, ArmingIsRefusedWithItsReason) {
    testing::TempDir dir;
    Window window;
    window.arm();
    // Looks at the map and not at window.tab(), which would throw here.
    EXPECT_TRUE(window.tabs.tabs.empty());  // no tab, nothing made

    const std::string errors = (dir / "errors.trc").string();
    // With every frame marked as an error the log loads normally but has nothing to play, so the
    // summary is ready with a count of 0 and only arming refuses.
    std::vector<CanFrame> only_errors = mixed_traffic(30, 0);
    for (auto& frame : only_errors) frame.is_error = true;
    log_stream_test::write_with_export(errors, only_errors);
    window.add({errors});
    EXPECT_EQ(window.tab().sources_line, "Source Logs ready: 0 playable frame(s).");
    EXPECT_EQ(window.tab().status_text, "Source Logs ready. Press Arm to prepare Log Stream.");
    window.arm();
    EXPECT_EQ(window.tab().status_text, "Source Logs have no playable frames.");

    const std::string good = (dir / "good.trc").string();
    log_stream_test::write_with_export(good, mixed_traffic(30, 0));
    window.add({good});
    ASSERT_EQ(window.tab().source_state, SourceState::Ready);
    // The summary of both logs is complete at this point, so the missing file can only be noticed
    // by the arming itself.
    fs::remove(errors);
    window.arm();
    EXPECT_EQ(window.tab().status_text, "Missing Source Log: errors.trc");
    EXPECT_EQ(window.tab().source_state, SourceState::Failed);
    EXPECT_TRUE(window.console_has(ConsoleLevel::Error, "Missing Source Log: errors.trc"));
    EXPECT_FALSE(window.tab().armed);
    // Settings survive every refusal.
    EXPECT_EQ(window.tab().settings.source_paths, (std::vector<std::string>{errors, good}));
}

TEST(LogStreamDriver, SameListAddedAgainStartsNoLoadAndBlankPathsAreIgnored) {
    testing::TempDir dir;
    Window window;
    const std::string path = (dir / "a.trc").string();
    log_stream_test::write_with_export(path, mixed_traffic(10, 0));
    window.add({path, "  "});
    ASSERT_TRUE(window.tab().summary.has_value());
    std::string upper = path;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    apply_log_stream_request(window.tabs, {kTab, log_stream_request::AddSourceLogs{{upper, " "}}}, window.link());
    // Checked right after the request, without a window frame in between: a load that had been
    // started would have left its receiver here. The upper-case spelling counts as the path
    // already listed, and the blank one is dropped.
    EXPECT_TRUE(window.tabs.summary_receivers.empty());
    EXPECT_EQ(window.tab().settings.source_paths, std::vector<std::string>{path});
    // Removing by another spelling of the path empties the tab.
    apply_log_stream_request(window.tabs, {kTab, log_stream_request::RemoveSourceLog{upper}}, window.link());
    EXPECT_TRUE(window.tab().settings.source_paths.empty());
    EXPECT_EQ(window.tab().sources_line, "Select Source Logs.");
    EXPECT_EQ(window.tab().status_text, "Source Logs cleared.");
}

TEST(LogStreamDriver, RemovingOneOfTwoSourceLogsReloadsTheSummaryOfTheOther) {
    testing::TempDir dir;
    const std::string first = (dir / "first.trc").string();
    const std::string second = (dir / "second.trc").string();
    log_stream_test::write_with_export(first, mixed_traffic(30, 0));        // 27 playable
    log_stream_test::write_with_export(second, mixed_traffic(10, 100'000));  // 9 playable
    Window window;
    window.add({first, second});
    ASSERT_EQ(window.tab().sources_line, "Source Logs ready: 36 playable frame(s).");
    // One filter entry per log, so the end of the test can tell whether exactly the removed log's
    // entry went.
    window.tab().settings.source_filters = {{first, {}, {}}, {second, {}, {}}};
    // Kept for comparison: the reload must raise the generation, which shows that the summary seen
    // afterwards belongs to a new load and is not the old one left standing.
    const std::uint64_t generation = window.tab().summary_generation;
    apply_log_stream_request(window.tabs, {kTab, log_stream_request::RemoveSourceLog{first}}, window.link());
    EXPECT_EQ(window.tab().source_state, SourceState::SummaryLoading);
    ASSERT_TRUE(window.run_until([&] { return window.tab().source_state != SourceState::SummaryLoading; }));
    EXPECT_EQ(window.tab().settings.source_paths, std::vector<std::string>{second});
    // The line counts only the log that is left: 36 - 27 = 9 playable frames.
    EXPECT_EQ(window.tab().sources_line, "Source Logs ready: 9 playable frame(s).");
    ASSERT_TRUE(window.tab().summary.has_value());
    EXPECT_EQ(window.tab().summary->playable_frames, 9u);
    EXPECT_GT(window.tab().summary_generation, generation);
    ASSERT_EQ(window.tab().settings.source_filters.size(), 1u) << "the removed log's filter goes with it";
    EXPECT_EQ(window.tab().settings.source_filters[0].path, second);
}

// Removing the only Source Log clears the tab's source and message filters
// with it: nothing is left to filter.
TEST(LogStreamDriver, RemovingTheOnlySourceLogClearsItsSourceAndMessageFilters) {
    testing::TempDir dir;
    const std::string only = (dir / "only.trc").string();
    log_stream_test::write_with_export(only, mixed_traffic(10, 0));
    Window window;
    window.add({only});
    ASSERT_EQ(window.tab().source_state, SourceState::Ready);
    // The reference is read again after the request, so the test relies on the removal emptying
    // the settings in place and keeping the tab.
    PlaybackState& settings = window.tab().settings;
    settings.source_filters = {{only, {}, {}}};
    settings.pass_messages = {{1, 0x11, true}};
    settings.stop_messages = {{2, 0x21, true}};
    settings.blocked_buses = {1};
    apply_log_stream_request(window.tabs, {kTab, log_stream_request::RemoveSourceLog{only}}, window.link());
    EXPECT_TRUE(settings.source_paths.empty());
    EXPECT_TRUE(settings.source_filters.empty());
    EXPECT_TRUE(settings.pass_messages.empty());
    EXPECT_TRUE(settings.stop_messages.empty());
    EXPECT_TRUE(settings.blocked_buses.empty());
    EXPECT_EQ(window.tab().source_state, SourceState::None);
    EXPECT_EQ(window.tab().sources_line, "Select Source Logs.");
    EXPECT_EQ(window.tab().status_text, "Source Logs cleared.");
}

// While the buffer is prepared, the tab is ready once the frames held span
// ten seconds of the timeline (or number a hundred thousand), before the
// loader has read the rest.
TEST(LogStreamDriver, APreparedBufferIsReadyOnceItsFramesSpanTenSeconds) {
    Window window;
    // The state of a tab in the middle of preparing is set by hand, and the test holds the sending
    // end of the buffer channel. It thus plays the loader and decides what has arrived at each
    // window frame.
    LogStreamTabState& state = window.tabs.tabs[kTab];
    state.summary.emplace();
    state.summary->playable_frames = 3;
    state.buffer_preparing = true;
    state.source_state = SourceState::PreparingBuffer;
    state.status_text = "Preparing Log Stream buffer...";
    // The test sends from the thread that also drives the window, so no more messages may wait
    // than the channel holds; otherwise send() would block with nobody left to receive.
    auto [sender, receiver] = bounded_channel<LogStreamBufferMessage>(4);
    window.tabs.buffer_receivers.emplace(kTab, std::move(receiver));
    const auto at = [](std::uint64_t us) {
        CanFrame frame = new_can_frame(0x10, std::vector<std::uint8_t>{1}, 1);
        frame.timestamp_us = us;
        return frame;
    };
    // The span is last minus first: 14,999,999 - 5,000,000 = 9,999,999 us, one short of the limit.
    // The next batch ends at 15,000,000 and makes it exactly 10,000,000, which is enough. Two or
    // three frames are far from the limit by number, so only the span decides.
    ASSERT_TRUE(sender.send(buffer_message::Batch{state.run_id, 0, {at(5'000'000), at(14'999'999)}}));
    window.frame();
    EXPECT_TRUE(window.tab().buffer_preparing) << "a span one microsecond short of ten seconds waits for more";
    EXPECT_FALSE(window.tab().armed);
    ASSERT_TRUE(sender.send(buffer_message::Batch{state.run_id, 0, {at(15'000'000)}}));
    window.frame();
    EXPECT_FALSE(window.tab().buffer_preparing);
    EXPECT_TRUE(window.tab().armed);
    EXPECT_EQ(window.tab().source_state, SourceState::Ready);
    EXPECT_EQ(window.tab().status_text, "Armed. Start measurement to start Log Stream.");
    // No Done message was sent and the sender is still alive, so the loader counts as running
    // although the tab is armed.
    EXPECT_FALSE(window.tab().buffer_complete) << "the loader has more to read";
}

// A buffer whose filters kept nothing is not armed and says so.
TEST(LogStreamDriver, ABufferWithoutMatchingFramesIsNotArmed) {
    Window window;
    LogStreamTabState& state = window.tabs.tabs[kTab];
    state.summary.emplace();
    state.buffer_preparing = true;
    state.source_state = SourceState::PreparingBuffer;
    auto [sender, receiver] = bounded_channel<LogStreamBufferMessage>(4);
    window.tabs.buffer_receivers.emplace(kTab, std::move(receiver));
    // Seven frames skipped and none kept, as a loader reports when the filters let nothing
    // through. Both messages carry the tab's current run_id, since those of another run are
    // dropped.
    ASSERT_TRUE(sender.send(buffer_message::Batch{state.run_id, 7, {}}));
    ASSERT_TRUE(sender.send(buffer_message::Done{state.run_id}));
    // One window frame is enough to take in the waiting batch and the Done after it.
    window.frame();
    EXPECT_FALSE(window.tab().buffer_preparing);
    EXPECT_FALSE(window.tab().armed);
    EXPECT_FALSE(window.tab().active);
    EXPECT_EQ(window.tab().source_state, SourceState::Ready);
    EXPECT_EQ(window.tab().status_text, "No frames matched Log Stream filters.");
}

// One replay of two Source Logs on the simulator at `speed`: the frames in
// timeline order, none before its place; the tab then shows the end of the
// stream. How closely sends follow their places is measured by the Log Stream
// benchmark.
void replay_on_the_simulator(double speed) {
    testing::TempDir dir;
    const auto trc_frames = mixed_traffic(120, 1'000'000, 5'000);
    const auto session_frames = mixed_traffic(120, 0, 5'000);
    // One log is a text trace and the other a recorded session, so a single replay crosses from
    // one kind of source to the other.
    const std::string trc = (dir / "first.trc").string();
    const std::string session = (dir / "second.nrvlog").string();
    log_stream_test::write_with_export(trc, trc_frames);
    log_stream_test::write_session(session, session_frames);
    Window window;
    window.add({trc, session});
    ASSERT_EQ(window.tab().source_state, SourceState::Ready) << window.tab().sources_line;
    window.tab().settings.speed = static_cast<float>(speed);
    window.tab().settings.loop_enabled = false;
    // The settings are made before arm(), which starts preparing the buffer from them. The same
    // message is left out of `expected` below, together with the error frames.
    window.tab().settings.stop_messages = {{1, 0x102, true}};
    window.arm();
    ASSERT_TRUE(window.run_until([&] { return window.tab().armed; })) << window.tab().status_text;
    EXPECT_EQ(window.tab().status_text, "Armed. Start measurement to start Log Stream.");

    auto simulator = open_bus(HardwareChannelConfig{});
    // Both links lead to the same simulator, so `sent` holds the frames of both buses in one
    // sequence that can be compared with the timeline.
    window.start_measurement({simulator->link(1), simulator->link(2)});
    // The whole buffer was read already: it is prepared again and starts by itself.
    EXPECT_EQ(window.tab().status_text, "Preparing Log Stream buffer. Log Stream will start automatically.");
    ASSERT_TRUE(window.run_until([&] { return window.tab().status_text.starts_with("Finished."); }))
        << window.tab().status_text;
    const auto expected = replayed({trc_frames, session_frames},
                                   [](const CanFrame& f) { return !f.is_error && !(f.bus == 1 && f.id == 0x102); });
    EXPECT_EQ(window.tab().status_text, fmt::format("Finished. Sent {} frame(s).", expected.size()));
    EXPECT_EQ(window.tab().sent_count, expected.size());
    // The two logs hold 120 frames each, 240 in all. Whatever was not sent counts as skipped, be
    // it an error frame or the stopped message.
    EXPECT_EQ(window.tab().skipped_count, 240 - expected.size());
    // The worker is shut down before the back end is closed, so no transmit can reach a closed
    // one, and the list of sent frames is final when it is copied.
    window.stop_measurement();
    simulator->backend->close();
    const auto sent = simulator->sent_frames();
    expect_same_frames(sent, expected);
    expect_none_early(sent, expected, speed);
}

TEST(LogStreamDriver, ReplaysTwoSourceLogsOnTheSimulatorSpacedByTheSpeed) {
    for (const double speed : {1.0, 4.0}) {
        SCOPED_TRACE(speed);
        replay_on_the_simulator(speed);
        // A failed ASSERT inside the helper returns only from the helper. Without this check the
        // loop would go on to the next speed after a fatal failure.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(LogStreamDriver, ReplaysOnAnSlcanAdapterInSourceOrderAndTime) {
    testing::TempDir dir;
    std::vector<CanFrame> frames;
    // The frames lie 2 ms apart, so at speed 2 their places are 1 ms apart and the last one is due
    // 199 ms after the first. The first data byte is the index, which stays below 256, so no two
    // frames are alike and a swap would show.
    for (std::uint64_t i = 0; i < 200; ++i) {
        CanFrame frame = new_can_frame(static_cast<std::uint32_t>(0x100 + i % 3), std::vector<std::uint8_t>{static_cast<std::uint8_t>(i), 0x11}, 1);
        frame.timestamp_us = 500'000 + i * 2'000;  // 500 frames/s
        frame.is_extended = i % 5 == 0;
        frames.push_back(frame);
    }
    const std::string trc = (dir / "classic.trc").string();
    log_stream_test::write_with_export(trc, frames);
    FakeSlcanAdapter adapter;
    ASSERT_TRUE(adapter.ready());
    HardwareChannelConfig input;
    input.hardware_type = HardwareType::UsbCom;
    input.device = adapter.path();
    input.timeout_ms = 2'000;  // the adapter acknowledges: seconds, however busy the machine
    auto slcan = open_bus(input);
    // Opening the adapter already sends it commands. They are counted here so that the replayed
    // frames can be found behind them, frame i at position opening + i.
    const std::size_t opening = adapter.commands().size();
    Window window;
    window.add({trc});
    window.tab().settings.speed = 2.0F;
    window.tab().settings.loop_enabled = false;
    window.arm();
    ASSERT_TRUE(window.run_until([&] { return window.tab().armed; }));
    window.start_measurement({slcan->link(1)});
    ASSERT_TRUE(window.run_until([&] { return window.tab().status_text.starts_with("Finished."); }))
        << window.tab().status_text;
    // The tab finishes when the worker has handed over the last frame, which the adapter may not
    // have read yet. Closing before all have arrived could lose the tail.
    ASSERT_TRUE(adapter.wait_for_commands(opening + frames.size()));
    window.stop_measurement();
    slcan->backend->close();
    // The adapter receives each frame as its SLCAN command, in source order.
    const auto commands = adapter.commands();
    ASSERT_GE(commands.size(), opening + frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const CanFrame& frame = frames[i];
        std::string data = frame.data_hex();
        std::erase(data, ' ');
        // Frame 0 is extended with data 00 11 and reads T0000010020011: eight digits of id, the
        // length 2, the data. Frame 1 is standard and reads t10120111, with three digits of id.
        const std::string wanted = frame.is_extended ? fmt::format("T{:08X}2{}", frame.id, data)
                                                     : fmt::format("t{:03X}2{}", frame.id, data);
        ASSERT_EQ(commands[opening + i], wanted) << i;
    }
    // None was handed to the adapter before its place at twice the speed.
    const auto sent = slcan->sent_frames();
    expect_same_frames(sent, frames);
    expect_none_early(sent, frames, 2.0);
}

TEST(LogStreamDriver, LoopRepeatsStopEndsAndMeasurementStopArmsAgain) {
    testing::TempDir dir;
    const std::string trc = (dir / "short.trc").string();
    log_stream_test::write_with_export(trc, mixed_traffic(40, 0, 1'000));
    Window window;
    window.add({trc});
    window.tab().settings.speed = 20.0F;
    window.arm();
    ASSERT_TRUE(window.run_until([&] { return window.tab().armed; }));
    // The same simulator serves both measurements of this test; only the worker is made anew for
    // the second.
    auto simulator = open_bus(HardwareChannelConfig{});
    window.start_measurement({simulator->link(1), simulator->link(2)});
    // Each repetition adds the playable frames again: the counts keep growing.
    ASSERT_TRUE(window.run_until([&] { return window.tab().sent_count >= 3 * 36 && window.tab().active; }))
        << window.tab().status_text;

    window.stop_measurement();
    EXPECT_FALSE(window.tab().active);
    EXPECT_TRUE(window.tab().armed);
    EXPECT_EQ(window.tab().sent_count, 0u);
    // `armed` is set again at once by the stop, before the buffer has been read anew, so waiting
    // for it would prove nothing. The end of the preparing is what the status text below depends
    // on.
    ASSERT_TRUE(window.run_until([&] { return !window.tab().buffer_preparing; }));
    EXPECT_EQ(window.tab().status_text, "Armed. Start measurement to start Log Stream.");

    window.start_measurement({simulator->link(1), simulator->link(2)});
    // The Stop has to hit a run that has already sent something; otherwise the count of 0 after it
    // would show nothing.
    ASSERT_TRUE(window.run_until([&] { return window.tab().sent_count > 0; }));
    // Stopping moves the tab on to a new run number. That is how reports still on their way from
    // the stopped run can be told from those of the current one.
    const std::uint64_t run_before_stop = window.tab().run_id;
    apply_log_stream_request(window.tabs, {kTab, log_stream_request::Stop{}}, window.link());
    EXPECT_EQ(window.tab().status_text, "Stopped.");
    EXPECT_EQ(window.tab().sent_count, 0u);
    EXPECT_GT(window.tab().run_id, run_before_stop);
    window.frame();
    // Gives the worker time to deliver late reports of the stopped run, so that the second window
    // frame really has the chance to count them wrongly.
    std::this_thread::sleep_for(50ms);
    window.frame();
    // Reports of the stopped run count nowhere.
    EXPECT_EQ(window.tab().sent_count, 0u);
    EXPECT_EQ(window.tab().status_text, "Stopped.");
    window.stop_measurement();
    simulator->backend->close();
}

TEST(LogStreamDriver, ALongSourceIsHeldAtMostAHundredThousandFramesAtATime) {
    testing::TempDir dir;
    std::vector<CanFrame> frames;
    // 260,000 frames are more than twice the limit, so the buffer has to be refilled during the
    // run. At 2 us apart they span 0.52 s, or 26 ms at speed 20: the limit and not the timeline
    // decides how many the worker is given.
    for (std::uint64_t i = 0; i < 260'000; ++i) {
        CanFrame frame = new_can_frame(static_cast<std::uint32_t>(i % 2000), std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)}, 1);
        frame.timestamp_us = i * 2;
        frames.push_back(frame);
    }
    const std::string trc = (dir / "long.trc").string();
    log_stream_test::write_with_export(trc, frames);
    Window window;
    window.add({trc});
    window.tab().settings.speed = 20.0F;
    window.arm();
    ASSERT_TRUE(window.run_until([&] { return window.tab().armed; }));
    // The bus takes nothing until the gate opens: the worker holds what it was handed.
    std::mutex gate;
    // Locked by the test before the worker exists, so the very first transmit waits in before_send
    // and nothing is reported as sent until the unlock.
    std::unique_lock closed(gate);
    auto simulator = open_bus(HardwareChannelConfig{});
    simulator->before_send = [&] { std::lock_guard wait(gate); };
    window.start_measurement({simulator->link(1)});
    // The worker fills up to the limit, however slowly the machine gets there,
    // and a further hundred window frames hand it nothing more.
    std::uint64_t most_held = 0;
    int frames_at_the_limit = 0;
    const test::ProcessorTimeBound bound(60.0);
    while (frames_at_the_limit < 100 && !bound.spent()) {
        window.frame();
        const auto& tab = window.tab();
        most_held = std::max<std::uint64_t>(most_held, tab.frames_at_worker);
        // Counts window frames spent exactly at the limit. Reaching it once is not enough: a
        // hundred frames there show that nothing more is handed over.
        if (most_held == kLogStreamFramesInFlight) ++frames_at_the_limit;
        EXPECT_LE(tab.frames_at_worker, kLogStreamFramesInFlight);
        // The tab's own list may run over the limit by up to one batch, since frames arrive from
        // the loader a batch at a time.
        EXPECT_LE(tab.pending_frames.size(), kLogStreamFramesInFlight + kLogStreamBatchFrames);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(most_held, kLogStreamFramesInFlight);
    // Must come before the wait below: with the gate still locked the worker could never send, and
    // the run would not end.
    closed.unlock();
    ASSERT_TRUE(window.run_until([&] { return !window.tab().active; }, 60.0)) << window.tab().status_text;
    EXPECT_EQ(window.tab().sent_count, frames.size());
    window.stop_measurement();
    simulator->backend->close();
    const auto sent = simulator->sent_frames();
    ASSERT_EQ(sent.size(), frames.size());
    // The data byte is the index modulo 256, so neighbouring frames differ, and a frame lost or
    // repeated at a refill would shift every later comparison.
    for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(sent[i].second.data_hex(), frames[i].data_hex()) << i;
}

TEST(LogStreamDriver, LoadersEndingWithoutTheirLastMessageFailTheTab) {
    Window window;
    LogStreamTabState& state = window.tabs.tabs[kTab];
    state.source_state = SourceState::SummaryLoading;
    {
        // The sender dies at the end of this block with its message still queued. The first window
        // frame therefore shows the progress, 40 of 100 as 40%, and only the second finds the
        // channel ended.
        auto [sender, receiver] = unbounded_channel<SourceSummaryMessage>();
        window.tabs.summary_receivers.emplace(kTab, std::move(receiver));
        (void)sender.send(summary_message::Progress{40, 100});
    }
    window.frame();
    EXPECT_EQ(window.tab().sources_line, "Loading Source Logs summary... 40%");
    window.frame();
    EXPECT_EQ(window.tab().source_state, SourceState::Failed);
    EXPECT_EQ(window.tab().sources_line, "Failed to load Source Logs: Source Logs summary loader ended unexpectedly.");
    EXPECT_TRUE(window.tabs.summary_receivers.empty());

    // The same tab goes on to the buffer loader. Its flags are set by hand, since the failed
    // summary left it in the Failed state.
    window.tab().buffer_preparing = true;
    window.tab().source_state = SourceState::PreparingBuffer;
    {
        auto [sender, receiver] = bounded_channel<LogStreamBufferMessage>(4);
        window.tabs.buffer_receivers.emplace(kTab, std::move(receiver));
        (void)sender.send(buffer_message::Batch{window.tab().run_id + 1, 3, {}});  // an older run's: dropped
    }
    window.frame();
    EXPECT_EQ(window.tab().status_text, "Log Stream buffer loader ended unexpectedly.");
    // The dropped batch reported 3 skipped frames. A count of 0 shows that a message with another
    // run number is ignored as a whole, not just its frames.
    EXPECT_EQ(window.tab().skipped_count, 0u);
    EXPECT_FALSE(window.tab().buffer_preparing);
    EXPECT_TRUE(window.console_has(ConsoleLevel::Error, "Log Stream buffer loader ended unexpectedly."));
    EXPECT_TRUE(window.console_has(ConsoleLevel::Error, "Source Logs summary loader ended unexpectedly."));
}

TEST(LogStreamDriver, ScheduleCommandsAndTheirFailures) {
    Window window;
    LogStreamTabState& state = window.tabs.tabs[kTab];
    state.active = true;
    state.armed = true;
    state.buffer_complete = true;
    state.run_id = 5;
    state.settings.speed = 0.05F;
    state.pending_frames.push_back(new_can_frame(0x1, std::vector<std::uint8_t>{1}, 1));
    // This channel takes the worker's place, so each command that the scheduling sends can be read
    // back and its absence noticed.
    auto [commands, received] = unbounded_channel<TxWorkerCommand>();
    LogStreamLink link{&commands, true, {1}, window.sink};
    schedule_log_streams(window.tabs, link);
    auto start = received.try_recv();
    ASSERT_TRUE(start);
    const auto& started = std::get<tx_command::StartLogStream>(*start);
    EXPECT_EQ(started.frames.size(), 1u);
    // The speed of 0.05 is raised to the lowest one allowed, 0.1. The expected value is widened
    // from float, because the double 0.1 is a different number and would not compare equal.
    EXPECT_EQ(started.speed, static_cast<double>(0.1F));
    // The buffer was complete and its only frame goes out with the start, so the start itself can
    // say that nothing follows.
    EXPECT_TRUE(started.source_finished);
    EXPECT_EQ(started.run_id, 5u);
    schedule_log_streams(window.tabs, link);
    EXPECT_FALSE(received.try_recv());  // source finished with the start: no finish follows

    // A tab that is no longer active but whose stream was started owes the worker one stop. The
    // second call below sends nothing, so the stop is not repeated at every window frame.
    window.tab().active = false;
    schedule_log_streams(window.tabs, link);
    auto stop = received.try_recv();
    ASSERT_TRUE(stop);
    EXPECT_EQ(std::get<tx_command::StopLogStream>(*stop).stream_id, kTab);
    schedule_log_streams(window.tabs, link);
    EXPECT_FALSE(received.try_recv());

    window.tab().active = true;
    // Active with no frames at hand and the loader not done: the tab can only wait, and it neither
    // starts a stream nor fails.
    window.tab().buffer_complete = false;
    schedule_log_streams(window.tabs, link);
    EXPECT_EQ(window.tab().status_text, "Waiting for Source Logs frames...");
    window.tab().pending_frames.push_back(new_can_frame(0x1, std::vector<std::uint8_t>{1}, 1));
    // window.link() has no command channel, as this window never started a worker. With a frame
    // waiting to be sent, that ends the run with an error instead of leaving the tab active.
    schedule_log_streams(window.tabs, window.link());  // no worker
    EXPECT_EQ(window.tab().status_text, "TX worker is not running.");
    EXPECT_FALSE(window.tab().active);
    EXPECT_TRUE(window.console_has(ConsoleLevel::Error, "TX worker is not running."));
}

// Stop sends the worker a stop only for a stream it started: a tab that
// never started sends nothing and still reads "Stopped.".
TEST(LogStreamDriver, StopTellsTheWorkerOnlyOfAStartedStream) {
    Window window;
    LogStreamTabState& state = window.tabs.tabs[kTab];
    auto [commands, received] = unbounded_channel<TxWorkerCommand>();
    const LogStreamLink link{&commands, true, {1}, window.sink};
    // The tab is neither active nor started, so the request changes only what the tab shows and
    // the channel stays empty.
    apply_log_stream_request(window.tabs, {kTab, log_stream_request::Stop{}}, link);
    EXPECT_FALSE(received.try_recv());
    EXPECT_EQ(state.status_text, "Stopped.");

    state.active = true;
    state.armed = true;
    state.buffer_complete = true;
    state.pending_frames.push_back(new_can_frame(0x1, std::vector<std::uint8_t>{1}, 1));
    // This call marks the stream as started at the worker, which is what makes the second Stop
    // send a command.
    schedule_log_streams(window.tabs, link);
    ASSERT_TRUE(std::holds_alternative<tx_command::StartLogStream>(*received.try_recv()));
    apply_log_stream_request(window.tabs, {kTab, log_stream_request::Stop{}}, link);
    const auto stop = received.try_recv();
    ASSERT_TRUE(stop);
    EXPECT_EQ(std::get<tx_command::StopLogStream>(*stop).stream_id, kTab);
    EXPECT_FALSE(received.try_recv());
}

TEST(LogStreamDriver, ABackEndRefusingAFrameEndsTheRunWithItsText) {
    testing::TempDir dir;
    const std::string trc = (dir / "a.trc").string();
    log_stream_test::write_with_export(trc, mixed_traffic(50, 0, 1'000));
    Window window;
    window.add({trc});
    window.tab().settings.loop_enabled = false;
    window.arm();
    ASSERT_TRUE(window.run_until([&] { return window.tab().armed; }));
    std::atomic<int> calls = 0;
    // The first three frames are accepted and the fourth is refused, so the run fails in the
    // middle and not at its start. `calls` is captured by reference and has to outlive the worker,
    // which stop_measurement() ends.
    const TxBackendLink refusing{1, [&](const CanFrame&) -> std::expected<void, std::string> {
                                     if (++calls > 3) return std::unexpected(std::string("SLCAN transmit queue is full."));
                                     return {};
                                 }};
    // Bus 2 takes everything. It is linked so that its frames are not skipped for want of an input
    // and only the refusal on bus 1 can end the run.
    const TxBackendLink bus2{2, [](const CanFrame&) -> std::expected<void, std::string> { return {}; }};
    window.start_measurement({refusing, bus2});
    ASSERT_TRUE(window.run_until([&] { return window.tab().status_text == "SLCAN transmit queue is full."; }))
        << window.tab().status_text;
    EXPECT_FALSE(window.tab().active);
    EXPECT_FALSE(window.tab().armed) << "a stopped replay shows Idle, not Armed";
    EXPECT_TRUE(window.tab().pending_frames.empty());
    EXPECT_FALSE(window.tabs.buffer_receivers.contains(kTab));
    EXPECT_TRUE(window.console_has(ConsoleLevel::Error, "SLCAN transmit queue is full."));
    ASSERT_TRUE(window.run_until([&] { return !window.tab().schedule_started; }));
    // Stopping the measurement arms a running replay again, as the loop test shows. A run that
    // failed has to stay as it is, with its error text on show and not armed.
    window.stop_measurement();
    EXPECT_EQ(window.tab().status_text, "SLCAN transmit queue is full.");
    EXPECT_FALSE(window.tab().armed);
}

// Frames of a bus that has no hardware input are skipped and counted; the
// replay of the other buses runs to its end. Arming names that bus.
TEST(LogStreamDriver, FramesOfABusWithoutInputAreSkippedAndCounted) {
    testing::TempDir dir;
    const auto frames = mixed_traffic(120, 0, 1'000);
    const std::string trc = (dir / "two_buses.trc").string();
    log_stream_test::write_with_export(trc, frames);
    std::uint64_t on_bus_1 = 0;
    std::uint64_t on_bus_2 = 0;
    // Counts the playable frames of each bus by hand, leaving out error frames, which are not
    // replayed on either bus.
    for (const CanFrame& frame : frames) {
        if (frame.is_error) continue;
        ++(frame.bus == 1 ? on_bus_1 : on_bus_2);
    }
    ASSERT_GT(on_bus_2, 0u);
    const std::string warning = "Bus 2 has no hardware input: Log Stream will skip its frames.";
    Window window;
    window.input_buses = {1};
    window.add({trc});
    window.tab().settings.loop_enabled = false;
    window.tab().settings.speed = 20.0F;
    // The blocked case comes first because console lines pile up: once the warning has been
    // written, its absence could no longer be checked.
    window.tab().settings.blocked_buses = {2};
    window.arm();
    EXPECT_FALSE(window.console_has(ConsoleLevel::Warning, warning)) << "a blocked bus is no loss";
    window.tab().settings.blocked_buses.clear();
    window.arm();
    EXPECT_TRUE(window.console_has(ConsoleLevel::Warning, warning));
    ASSERT_TRUE(window.run_until([&] { return window.tab().armed; })) << window.tab().status_text;

    auto simulator = open_bus(HardwareChannelConfig{});
    // Only bus 1 is linked, so start_measurement() sets the input buses to 1 alone and the frames
    // of bus 2 have nowhere to go.
    window.start_measurement({simulator->link(1)});
    ASSERT_TRUE(window.run_until([&] { return window.tab().status_text.starts_with("Finished."); }))
        << window.tab().status_text;
    EXPECT_EQ(window.tab().status_text, fmt::format("Finished. Sent {} frame(s).", on_bus_1));
    EXPECT_FALSE(window.tab().armed);
    EXPECT_FALSE(window.tab().active);
    // The tab's count covers both the error frames and those of bus 2. The console line below
    // names bus 2 and gives only the latter, so the two numbers differ by the error frames.
    EXPECT_EQ(window.tab().skipped_count, frames.size() - on_bus_1);
    EXPECT_TRUE(window.console_has(ConsoleLevel::Warning,
                                   fmt::format("Skipped {} frame(s) for Bus 2: no hardware input.", on_bus_2)));
    window.stop_measurement();
    simulator->backend->close();
    const auto sent = simulator->sent_frames();
    EXPECT_EQ(sent.size(), on_bus_1);
    for (const auto& [at, frame] : sent) EXPECT_EQ(frame.bus, 1u);
}

TEST(LogStreamRequests, StopOverArmOverRemoveOverAddWithinATab) {
    using namespace log_stream_request;
    struct Case {
        std::vector<LogStreamTabRequest> offered;
        std::uint64_t tab;
        // Index of the expected request within the variant: 0 adds Source Logs, 1 removes one, 2
        // arms and 3 stops. Within a tab a higher index wins, whichever was offered first.
        std::size_t kind;
    };
    const Case cases[] = {
        {{{1, Arm{}}, {1, RemoveSourceLog{"a"}}}, 1, 2},
        {{{1, AddSourceLogs{{"a"}}}, {1, Stop{}}, {1, Arm{}}}, 1, 3},
        {{{1, RemoveSourceLog{"a"}}, {1, AddSourceLogs{{"b"}}}}, 1, 1},
        {{{1, Stop{}}, {2, AddSourceLogs{{"b"}}}}, 2, 0},
    };
    for (const auto& c : cases) {
        std::optional<LogStreamTabRequest> slot;
        // All requests go into one slot in the order given. In the second case Stop replaces the
        // add and the later Arm does not displace it. In the last case the add wins over Stop
        // because it comes from another tab: the ranking holds only within one.
        for (const auto& request : c.offered) offer_log_stream_request(slot, request);
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->tab, c.tab);
        EXPECT_EQ(slot->kind.index(), c.kind);
    }
}

}  // namespace
}  // namespace narvo
