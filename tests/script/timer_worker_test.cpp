#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/saturating.hpp"
#include "recording_host.hpp"
#include "script/timer_worker.hpp"
#include "script/timer_worker_control.hpp"
#include "support/processor_time.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;
using test::RecordingHost;

ScriptItem timer_script(std::string name, std::string source) {
    ScriptItem item;
    item.name = std::move(name);
    item.enabled = true;
    item.running = true;
    item.source_timer = std::move(source);
    item.sections_known = true;
    item.sync_sections();
    return item;
}

TEST(ScriptTimerDeadlines, GridArithmetic) {
    const ScriptClock::time_point t0{std::chrono::seconds(1000)};
    struct Case {
        std::uint64_t period;
        std::chrono::milliseconds now;  // after t0
        std::chrono::milliseconds next;
    };
    const std::vector<Case> cases = {
        {100, 100ms, 200ms},  // on time
        {100, 350ms, 400ms},  // a 250 ms tick: the missed ticks are skipped
        {100, 120ms, 200ms},
        {0, 0ms, 1ms},        // at least 1 ms
        {1, 5ms, 6ms},
    };
    for (const auto& c : cases) {
        const auto deadline = saturating_add_milliseconds(t0, c.period == 0 ? 0 : c.period);
        EXPECT_EQ(next_timer_deadline(deadline, c.period, t0 + c.now), t0 + c.next) << c.period << " " << c.now.count();
    }
    EXPECT_EQ(saturating_add_milliseconds(t0, 18446744073709551615ull), ScriptClock::time_point::max());
    EXPECT_EQ(next_timer_deadline(ScriptClock::time_point::max(), 10, t0), ScriptClock::time_point::max());
    EXPECT_EQ(next_timer_deadline(t0, 18446744073709551615ull, t0), ScriptClock::time_point::max());

    ScriptWorkspaceState copy;
    copy.scripts = {timer_script("a", "on timer 1s {\n}\non timer 100ms {\n}\non timer 100ms {\n}"), timer_script("b", "on timer 10ms {\n}")};
    copy.scripts[0].active = copy.scripts[1].active = true;
    const auto schedule = build_timer_schedule(copy, t0);
    ASSERT_EQ(schedule.size(), 3u);
    EXPECT_EQ(schedule[0], (TimerSlot{0, 100, t0 + 100ms}));
    EXPECT_EQ(schedule[1], (TimerSlot{0, 1000, t0 + 1s}));
    EXPECT_EQ(schedule[2], (TimerSlot{1, 10, t0 + 10ms}));
}

TEST(ScriptTimerWorker, TenMillisecondTimerKeepsItsGrid) {
    ScriptEngine engine;
    engine.workspace = ScriptWorkspaceState{};
    engine.workspace.system_variables = {{"ticks", 0.0}};
    engine.workspace.scripts = {timer_script("tick", "on timer 10ms {\n  set_sysvar(\"ticks\", get_sysvar(\"ticks\") + 1);\n  send_message(0x123, [1, 2]);\n}")};
    reset_system_variable_store(engine.workspace);
    auto [tx_sender, tx_receiver] = unbounded_channel<TxWorkerCommand>();
    RecordingHost host;
    step_script_runtime(engine, host);
    EXPECT_FALSE(engine.runtime.worker.handle.has_value()) << "no TX worker, no timer worker";
    host.sender = tx_sender;
    const double cpu_before = test::process_processor_seconds();
    const auto start = std::chrono::steady_clock::now();
    step_script_runtime(engine, host);  // starts the worker
    ASSERT_TRUE(engine.runtime.worker.handle.has_value());
    // 200 ticks: two seconds on an idle machine, longer on a busy one.
    const auto give_up = start + 60s;
    while (copy_system_variables(engine.workspace).at("ticks") < 200 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(50ms);
        step_script_runtime(engine, host);
    }
    stop_script_worker(engine.runtime.worker);
    const auto ran_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const double cpu_used = test::process_processor_seconds() - cpu_before;
    const double ticks = copy_system_variables(engine.workspace).at("ticks");
    EXPECT_GE(ticks, 200);
    EXPECT_LE(ticks, static_cast<double>(ran_ms / 10 + 1)) << "never ahead of its 10 ms grid";
    EXPECT_LT(cpu_used, 0.5);  // it sleeps between deadlines
    std::size_t frames = 0;
    while (auto command = tx_receiver.try_recv()) {
        const auto& send = std::get<tx_command::SendFrame>(*command);
        EXPECT_EQ(send.frame.data_hex(), "01 02");
        EXPECT_EQ(std::get<TxOriginScriptTimer>(send.origin).script_index, 0u);
        ++frames;
    }
    EXPECT_EQ(frames, static_cast<std::size_t>(ticks));
    ASSERT_FALSE(host.console.empty());
    EXPECT_EQ(host.console.front(), "#1 [tick] TX 0x123 Ch 1 [01 02]");
}

TEST(ScriptTimerWorker, StopDuringATickWaitsForIt) {
    ScriptEngine engine;
    engine.workspace = ScriptWorkspaceState{};
    engine.workspace.scripts = {timer_script(
        "slow", "on timer 1ms {\n  let n = 0;\n  for a in 0..200 {\n    for b in 0..200 {\n      n += 1;\n    }\n  }\n}")};
    RecordingHost host;
    auto [tx_sender, tx_receiver] = unbounded_channel<TxWorkerCommand>();
    host.sender = tx_sender;
    step_script_runtime(engine, host);
    std::this_thread::sleep_for(5ms);
    stop_script_worker(engine.runtime.worker);
    EXPECT_FALSE(engine.runtime.worker.handle.has_value());
    EXPECT_EQ(engine.runtime.worker.fingerprint, 0u);
    // The tick ended with the step budget, the worker reported it before it was stopped or not at all.
    step_script_runtime(engine, host);
}

// A running worker whose six 1 ms timer blocks each count themselves in the
// system variable "begun" and then loop `rounds` × 256 times, beside a frame
// script that logs the count when 0x1 arrives: how many timer blocks began
// while the window ran its frame blocks.
struct TimerTurnRig {
    ScriptEngine engine;
    RecordingHost host;
    std::pair<Sender<TxWorkerCommand>, Receiver<TxWorkerCommand>> tx = unbounded_channel<TxWorkerCommand>();

    explicit TimerTurnRig(int rounds) {
        std::string busy;
        for (int i = 0; i < 6; ++i) {
            busy += fmt::format("on timer 1ms {{\n  set_sysvar(\"begun\", get_sysvar(\"begun\") + 1);\n  let n = 0;\n"
                                "  for a in 0..{} {{\n    for b in 0..256 {{\n      n += 1;\n    }}\n  }}\n}}\n",
                                rounds);
        }
        engine.workspace = ScriptWorkspaceState{};
        engine.workspace.system_variables = {{"begun", 0.0}};
        ScriptItem probe;
        probe.name = "probe";
        probe.enabled = probe.running = true;
        probe.source_msg_sig = "on message 0x1 {\n  log(get_sysvar(\"begun\"));\n}";
        probe.sections_known = true;
        engine.workspace.scripts = {timer_script("busy", busy), probe};
        reset_system_variable_store(engine.workspace);
        host.sender = tx.first;
        step_script_runtime(engine, host);  // starts the worker
    }
    double begun() { return copy_system_variables(engine.workspace).at("begun"); }
    // Whether the worker runs and has begun its first block.
    bool started() {
        if (!engine.runtime.worker.handle.has_value()) return false;
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (begun() < 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return begun() >= 1;
    }
};

// The window's frame blocks and the worker's timer blocks take turns at the
// execution lock: a frame block waits for the timer block running when it
// asks, never for the blocks after it in the same tick, and a stop waits for
// that one block too. Counted by the blocks the worker began meanwhile.
TEST(ScriptTimerWorker, TheWindowWaitsForOneTimerBlockAtMost) {
    TimerTurnRig rig(150);
    ASSERT_TRUE(rig.started());
    ScriptEngine& engine = rig.engine;
    RecordingHost& host = rig.host;
    const auto begun = [&] { return rig.begun(); };
    double most_begun_while_waiting = 0;
    for (int trial = 0; trial < 40; ++trial) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + trial % 7));
        const double before = begun();
        feed_frame_to_scripts(engine, host, new_can_frame(0x1, std::vector<std::uint8_t>{}, 1));
        ASSERT_FALSE(engine.workspace.runtime_log.empty());
        const double inside = std::stod(engine.workspace.runtime_log.back().message);
        most_begun_while_waiting = std::max(most_begun_while_waiting, inside - before);
    }
    // At most the block that began between reading the count and asking for the lock.
    EXPECT_LE(most_begun_while_waiting, 1);
    EXPECT_TRUE(engine.workspace.scripts[0].running) << engine.workspace.status_text;
    const double before_stop = begun();
    stop_script_worker(engine.runtime.worker);
    EXPECT_LE(begun() - before_stop, 1);
}

// Over a whole update of frame blocks the window waits for one timer block at
// most: from the first block it runs until its frames are all offered, the
// worker starts no block. Counted by the blocks the worker began meanwhile.
TEST(ScriptTimerWorker, AnUpdateOfFrameBlocksWaitsForOneTimerBlockAtMost) {
    constexpr int kFramesPerUpdate = 20;
    TimerTurnRig rig(50);
    ASSERT_TRUE(rig.started());
    ScriptEngine& engine = rig.engine;
    RecordingHost& host = rig.host;
    const auto begun = [&] { return rig.begun(); };
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    double most_begun_in_an_update = 0;
    for (int update = 0; update < 10; ++update) {
        // The worker runs on between updates.
        const double between = begun();
        while (begun() < between + 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
        engine.workspace.runtime_log.clear();
        for (int i = 0; i < kFramesPerUpdate; ++i) {
            feed_frame_to_scripts(engine, host, new_can_frame(0x1, std::vector<std::uint8_t>{}, 1));
        }
        end_script_frames(engine);
        ASSERT_EQ(engine.workspace.runtime_log.size(), static_cast<std::size_t>(kFramesPerUpdate));
        const double first = std::stod(engine.workspace.runtime_log.front().message);
        const double last = std::stod(engine.workspace.runtime_log.back().message);
        most_begun_in_an_update = std::max(most_begun_in_an_update, last - first);
        step_script_runtime(engine, host);
    }
    // At most the block that asked for the lock just before the window's first block did.
    EXPECT_LE(most_begun_in_an_update, 1);
    EXPECT_TRUE(engine.workspace.scripts[0].running) << engine.workspace.status_text;
    stop_script_worker(engine.runtime.worker);
}

TEST(ScriptTimerWorker, StoppedReportNamesItsScript) {
    ScriptEngine engine;
    engine.workspace = ScriptWorkspaceState{};
    engine.workspace.scripts = {timer_script("other", "on timer 1s {\n}"), timer_script("quitter", "on timer 1ms {\n  stop;\n}")};
    RecordingHost host;
    host.sender = unbounded_channel<TxWorkerCommand>().first;
    step_script_runtime(engine, host);
    std::this_thread::sleep_for(100ms);
    // The list shifts before the report is applied: the report still names "quitter".
    engine.workspace.scripts.erase(engine.workspace.scripts.begin());
    engine.workspace.sources_dirty = true;
    step_script_runtime(engine, host);
    ASSERT_EQ(engine.workspace.scripts.size(), 1u);
    EXPECT_FALSE(engine.workspace.scripts[0].running);
    EXPECT_EQ(engine.workspace.status_text, "quitter stopped.");
    stop_script_worker(engine.runtime.worker);

    // Without the report's name the shifted index would have disarmed another script.
    ScriptEngine second;
    second.workspace = ScriptWorkspaceState{};
    second.workspace.scripts = {timer_script("quitter", "on timer 1ms {\n  stop;\n}"), timer_script("keeper", "on timer 1s {\n}")};
    step_script_runtime(second, host);
    std::this_thread::sleep_for(100ms);
    second.workspace.scripts.erase(second.workspace.scripts.begin());
    step_script_runtime(second, host);
    EXPECT_TRUE(second.workspace.scripts[0].running);
}

// Waits, stepping the runtime as the window does, until `done` holds.
bool step_until(ScriptEngine& engine, RecordingHost& host, const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
        step_script_runtime(engine, host);
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(ScriptTimerWorker, AnEditedTimerScriptRunsItsNewSource) {
    ScriptEngine engine;
    engine.workspace = ScriptWorkspaceState{};
    engine.workspace.scripts = {timer_script("tick", "on timer 5ms {\n  send_message(0x123, [1]);\n}")};
    auto [tx_sender, tx_receiver] = unbounded_channel<TxWorkerCommand>();
    RecordingHost host;
    host.sender = tx_sender;
    std::string last_sent;
    const auto sent = [&](const std::string& data) {
        return [&, data] {
            while (auto command = tx_receiver.try_recv()) last_sent = std::get<tx_command::SendFrame>(*command).frame.data_hex();
            return last_sent == data;
        };
    };
    ASSERT_TRUE(step_until(engine, host, sent("01")));
    engine.workspace.scripts[0].source_timer = "on timer 5ms {\n  send_message(0x123, [2]);\n}";
    engine.workspace.scripts[0].sync_sections();
    engine.workspace.sources_dirty = true;
    EXPECT_TRUE(step_until(engine, host, sent("02"))) << "the worker still runs the old source";
    stop_script_worker(engine.runtime.worker);
}

TEST(ScriptTimerWorker, ASendAfterTheTransmitChannelClosedIsLoggedAsFailed) {
    ScriptEngine engine;
    engine.workspace = ScriptWorkspaceState{};
    engine.workspace.scripts = {timer_script("tick", "on timer 5ms {\n  send_message(0x123, [1]);\n}")};
    RecordingHost host;
    host.sender = unbounded_channel<TxWorkerCommand>().first;  // its receiver is gone
    const std::string failed = "#1 [tick] Failed to queue Script TX frame: the TX worker's channel is closed";
    EXPECT_TRUE(step_until(engine, host, [&] { return std::ranges::find(host.console, failed) != host.console.end(); }));
    stop_script_worker(engine.runtime.worker);
    EXPECT_TRUE(std::ranges::none_of(host.console, [](const std::string& line) { return line.starts_with("#1 [tick] TX "); }));
}

// A processor clock that moves 1 ms each time a thread reads it.
std::atomic<std::int64_t> moving_clock_reads{0};
std::chrono::nanoseconds moving_clock() { return std::chrono::milliseconds(++moving_clock_reads); }

// A timer block of 32,768 cheap rounds stays within its step budget, yet ends
// at the worker's 50 ms of processor time (forced by a clock that moves 1 ms a
// read, read every few hundred steps) with an error that names the time bound.
TEST(ScriptTimerWorker, ProcessorTimeEndsATimerBlockItsStepsWouldNot) {
    ScriptEngine engine;
    engine.runtime.schedule.clock = moving_clock;
    engine.workspace = ScriptWorkspaceState{};
    engine.workspace.scripts = {
        timer_script("spin", "on timer 10ms {\n  let x = 0;\n  for a in 0..256 {\n    for b in 0..128 {\n      x += 1;\n    }\n  }\n}")};
    RecordingHost host;
    host.sender = unbounded_channel<TxWorkerCommand>().first;
    const std::string failed = "spin timer failed: script processor time bound exceeded (50 ms) at line ";
    EXPECT_TRUE(step_until(engine, host, [&] { return engine.workspace.status_text.starts_with(failed); }))
        << engine.workspace.status_text;
    stop_script_worker(engine.runtime.worker);
    EXPECT_FALSE(engine.workspace.scripts[0].running);
    // About 50 reads of the clock, one every few hundred of the block's steps.
    EXPECT_LE(moving_clock_reads.load(), 60);
}

TEST(ScriptTimerWorker, TimerErrorsAndLogFlood) {
    ScriptEngine engine;
    engine.workspace = ScriptWorkspaceState{};
    engine.workspace.max_runtime_logs = 20000;
    engine.workspace.scripts = {timer_script("zero", "on timer 1ms {\n  log(1 / 0);\n}"),
                                timer_script("chatty", "on timer 1ms {\n  for i in 0..256 {\n    log(i);\n  }\n}")};
    RecordingHost host;
    host.sender = unbounded_channel<TxWorkerCommand>().first;
    step_script_runtime(engine, host);
    const auto dropped_line = [&] {
        return std::find_if(host.console.begin(), host.console.end(),
                            [](const std::string& line) { return line.ends_with("script log line(s) dropped"); });
    };
    // The window takes nothing while the worker's queue of log lines fills:
    // its 10,000 lines are 40 ticks of the chatty timer, and what finds no
    // room is counted. The next updates then name the count.
    ASSERT_TRUE(engine.runtime.worker.handle.has_value());
    const std::shared_ptr<ScriptWorkerLogCounts> counts = engine.runtime.worker.handle->log_counts;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (counts->dropped.load() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    ASSERT_GT(counts->dropped.load(), 0u) << "the worker dropped no log line in 60 s";
    EXPECT_TRUE(step_until(engine, host, [&] { return dropped_line() != host.console.end(); }));
    stop_script_worker(engine.runtime.worker);
    EXPECT_EQ(engine.workspace.status_text, "zero timer failed: division by zero in script expression");
    EXPECT_FALSE(engine.workspace.scripts[0].running);
    EXPECT_NE(std::find(host.console.begin(), host.console.end(), "#1 [zero] Timer runtime error: division by zero in script expression"),
              host.console.end());
    EXPECT_NE(dropped_line(), host.console.end());
}

}  // namespace
}  // namespace narvo
