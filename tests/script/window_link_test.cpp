// The scripts' tap on a real measurement of the simulator input (0x100 on
// bus 1 every 10 ms): an armed script sees every live frame, through one host
// built for each drain of the capture rather than one for each frame. Scripts
// whose statements cost more than their terms, checked and armed as the Script
// tab does, offered frames through the tap and started and stopped as a
// measurement does: each update ends within its step budget. The other
// engines' steps between the scripts' spend their own processor time, not the
// scripts'.

#include "script/window_link.hpp"

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "hardware/discovery/devices.hpp"
#include "measure/engine.hpp"
#include "platform/thread_cpu_time.hpp"
#include "script/controls.hpp"
#include "script/step_costs.hpp"
#include "script_test_support.hpp"
#include "support/allocation_counter.hpp"
#include "support/log_test_support.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

// Counts the frames offered to it; it stands after the scripts' tap, which passes them all.
class CountingTap final : public LiveTap {
public:
    explicit CountingTap(std::size_t& frames) : frames_(frames) {}
    TapVerdict on_frame(const CanFrame& /*frame*/) override {
        ++frames_;
        return TapVerdict::Pass;
    }

private:
    std::size_t& frames_;
};

// A measurement of the simulator input with an armed script that logs
// "seen" for each 0x100, its tap among `taps` in the place they give it.
struct LiveScriptRoad {
    testing::TempDir root;
    MeasurementEngine measurement;
    ScriptEngine scripts;
    TransmitTabs transmit;
    std::vector<ConsoleEntry> console;
    std::uint64_t seen_lines = 0;
    const DbcDatabaseMap dbcs;
    SourceSampleHistory samples;
    std::size_t hosts_built = 0;
    std::size_t frames_offered = 0;

    LiveScriptRoad() {
        measurement.set_device_discovery(
            [](HardwareType) { return std::expected<std::vector<DiscoveredDevice>, std::string>(std::vector<DiscoveredDevice>{}); });
        ScriptItem counter;
        counter.name = "counter";
        counter.enabled = true;
        counter.running = true;
        counter.source_msg_sig = "on message 0x100 {\n  log(\"seen\");\n}";
        counter.sections_known = true;
        counter.sync_sections();
        scripts.workspace.scripts = {counter};
        reset_system_variable_store(scripts.workspace);
    }
    std::unique_ptr<WindowScriptHost> host() {
        ++hosts_built;
        return std::make_unique<WindowScriptHost>(TransmitContext{transmit, measurement, true, ConsoleSink{console, seen_lines, 1000}},
                                                  dbcs, samples);
    }
    std::unique_ptr<LiveTap> script_tap() {
        return script_live_tap([this]() -> ScriptEngine& { return scripts; }, [this] { return host(); });
    }
    // Starts the measurement with `taps` and a counting tap after them, and arms the script.
    void start(std::vector<std::unique_ptr<LiveTap>> taps) {
        taps.push_back(std::make_unique<CountingTap>(frames_offered));
        measurement.set_live_taps(std::move(taps));
        LogStorageSettings settings;
        settings.temp_directory = root.path().string();
        HardwareChannelConfig input;
        input.logical_bus = 1;
        ASSERT_TRUE(measurement.start_measurement(std::vector{input}, settings));
        step_script_runtime(scripts, *host());
        ASSERT_TRUE(scripts.workspace.scripts[0].active);
        hosts_built = 0;
    }
    std::ptrdiff_t seen() const {
        const std::vector<std::string> logged = test::log_texts(scripts.workspace);
        return std::count(logged.begin(), logged.end(), "seen");
    }
};

TEST(ScriptTap, AnArmedScriptSeesEveryLiveFrameThroughOneHostPerDrain) {
    LiveScriptRoad road;
    std::vector<std::unique_ptr<LiveTap>> taps;
    taps.push_back(road.script_tap());
    ASSERT_NO_FATAL_FAILURE(road.start(std::move(taps)));

    // Polls as the window's frames do, a few frames of the simulator apart.
    std::size_t drains = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (road.frames_offered < 30 && std::chrono::steady_clock::now() < deadline) {
        const std::size_t before = road.frames_offered;
        (void)road.measurement.poll();
        if (road.frames_offered > before) ++drains;
        std::this_thread::sleep_for(25ms);
    }
    const std::ptrdiff_t seen = road.seen();
    const std::size_t offered = road.frames_offered;
    const std::size_t built = road.hosts_built;
    road.measurement.stop_measurement();  // its final drain builds one more host

    ASSERT_GE(offered, 30u);
    EXPECT_EQ(seen, static_cast<std::ptrdiff_t>(offered));
    EXPECT_LT(drains, offered) << "some drain took in more than one frame";
    EXPECT_EQ(built, drains);
}

// Spends `spent` of the calling thread's processor time.
void spend_processor_time(std::chrono::nanoseconds spent) {
    const auto until = thread_cpu_time() + spent;
    while (thread_cpu_time() < until) {
    }
}

// A script that marks an event for every frame (an action its next update
// runs, reading the processor clock), the window's steps taken as its frames
// take them: the script's step, then 60 ms of the other engines' steps on the
// same thread, then the capture's drain of some 20 frames of the simulator.
// That time is theirs, so the script, on the processor clock, hears every
// frame and none is skipped.
TEST(ScriptTap, TheOtherEnginesStepsAreChargedToNoScript) {
    LiveScriptRoad road;
    road.scripts.workspace.scripts[0].source_msg_sig = "on message 0x100 {\n  log(\"seen\");\n  mark_event(\"frame\");\n}";
    road.scripts.workspace.scripts[0].sync_sections();
    std::vector<std::unique_ptr<LiveTap>> taps;
    taps.push_back(road.script_tap());
    ASSERT_NO_FATAL_FAILURE(road.start(std::move(taps)));

    // Each poll drains what the capture took since the last, once it holds 20 frames.
    std::atomic<std::size_t> captured{0};
    const auto route = road.measurement.hardware().capture_routes()->add(
        1, FrameIdentifier::of_number(0x100), [&](const CanFrame&, std::uint64_t) { ++captured; });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::size_t largest_drain = 0;
    while (road.frames_offered < 60 && std::chrono::steady_clock::now() < deadline) {
        const std::size_t before = road.frames_offered;
        while (captured.load() < before + 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        step_script_runtime(road.scripts, *road.host());
        spend_processor_time(60ms);
        (void)road.measurement.poll();
        largest_drain = std::max(largest_drain, road.frames_offered - before);
    }
    step_script_runtime(road.scripts, *road.host());
    const std::ptrdiff_t seen = road.seen();
    const std::size_t offered = road.frames_offered;
    const std::vector<std::string> logged = test::log_texts(road.scripts.workspace);
    road.measurement.hardware().capture_routes()->remove(route);
    road.measurement.stop_measurement();

    ASSERT_GE(offered, 60u);
    EXPECT_GE(largest_drain, 20u) << "no drain held 20 frames";
    EXPECT_EQ(seen, static_cast<std::ptrdiff_t>(offered));
    for (const std::string& line : logged) EXPECT_FALSE(line.starts_with("Scripts skipped ")) << line;
}

// A DBC whose message Wide (0x100) carries 512 one-bit signals over its 8 bytes.
DbcDatabaseMap widest_dbc() {
    std::string text = "VERSION \"\"\n\nBU_: ECU\n\nBO_ 256 Wide: 8 ECU\n";
    for (int i = 0; i < 512; ++i) text += fmt::format(" SG_ Signal{} : {}|1@1+ (1,0) [0|1] \"\" ECU\n", i, i % 64);
    auto parsed = parse_dbc_text(text);
    EXPECT_TRUE(parsed) << parsed.error();
    return DbcDatabaseMap{{1, std::make_shared<const DbcDatabase>(*parsed, "widest.dbc", text)}};
}

// A window's script road without a capture: the Script tab's workspace, the
// tap a measurement offers its frames through, and the host of each update.
struct ScriptRoad {
    ScriptEngine engine;
    MeasurementEngine measurement;
    TransmitTabs transmit;
    std::vector<ConsoleEntry> console;
    std::uint64_t seen_lines = 0;
    DbcDatabaseMap dbcs = widest_dbc();
    SourceSampleHistory samples;
    bool measuring = true;
    std::unique_ptr<LiveTap> tap;

    explicit ScriptRoad(ScriptItem script) {
        engine.runtime.schedule.clock = test::still_processor_clock;
        engine.workspace = ScriptWorkspaceState{};
        engine.workspace.scripts = {std::move(script)};
        reset_system_variable_store(engine.workspace);
        tap = script_live_tap([this]() -> ScriptEngine& { return engine; }, [this] { return host(); });
    }
    std::unique_ptr<WindowScriptHost> host() {
        return std::make_unique<WindowScriptHost>(TransmitContext{transmit, measurement, measuring, ConsoleSink{console, seen_lines, 1000}},
                                                  dbcs, samples);
    }
    // The window's step of the scripts, which begins an update.
    void step() { step_script_runtime(engine, *host()); }
};

struct UpdateCounts {
    std::uint64_t steps = 0;
    // The update's steps before the last frame that ran a block.
    std::uint64_t before_last_run = 0;
    std::uint64_t comparisons = 0;
    std::size_t allocations = 0;
    std::uint64_t skipped = 0;
};

// `frames` frames of one drain through the tap, with what they counted.
UpdateCounts drain(ScriptRoad& road, const CanFrame& offered, int frames) {
    UpdateCounts counts;
    const std::uint64_t comparisons = script_name_comparisons();
    const std::size_t allocations = test::allocations_on_this_thread();
    for (int i = 0; i < frames; ++i) {
        const std::uint64_t before = road.engine.runtime.schedule.update_steps_used;
        EXPECT_EQ(road.tap->on_frame(offered), TapVerdict::Pass);
        if (road.engine.runtime.schedule.update_steps_used != before) counts.before_last_run = before;
    }
    road.tap->after_frames();
    counts.allocations = test::allocations_on_this_thread() - allocations;
    counts.comparisons = script_name_comparisons() - comparisons;
    counts.steps = road.engine.runtime.schedule.update_steps_used;
    counts.skipped = road.engine.runtime.schedule.skipped_frames;
    return counts;
}

// Statements whose work grows with something besides their terms: every
// update stops within its step budget (past it by one frame's or one block's
// work at most), no lookup walks all the names (a handful of name comparisons
// a step), the script's name is not copied per event (an update allocates as
// often as with a short name), a new hashed local and the built-ins pay for
// what they store and the bytes they touch, start blocks beyond one update's
// budget run in later updates, and the measurement's stop runs every stop
// block before it returns.
TEST(ScriptTap, EveryUpdateOfACostlyScriptEndsWithinItsStepBudget) {
    constexpr int kUpdates = 3;
    const auto lets = [](int count) {
        std::string out = "on message 0x300 {\n";
        for (int i = 0; i < count; ++i) out += fmt::format("  let v{} = {};\n", i, i);
        return out + "}\n";
    };
    const auto lifecycle_blocks = [](const char* event) {
        std::string out;
        for (int i = 0; i < 2'000; ++i) out += fmt::format("on {} {{\n  let n = 0;\n  for i in 0..128 {{\n    n += 1;\n  }}\n}}\n", event);
        return out;
    };
    std::vector<std::uint8_t> wide_payload(64, 0x5A);
    std::string sixty_four_bytes;
    for (int i = 0; i < 64; ++i) sixty_four_bytes += i == 0 ? "0x5A" : ", 0x5A";
    const std::string one_let = "on message 0x300 {\n  let x = 1;\n}\n";
    struct Case {
        const char* label;
        std::string name;
        std::string source_msg_sig;
        std::string source_start_stop;
        CanFrame offered;
        int frames;
        std::uint64_t most_per_run;     // the most one frame or one start or stop block may take
        std::uint64_t least_per_frame;  // the least one frame's blocks are charged
    };
    const std::vector<Case> cases = {
        {"2,000 distinct let names", "load", lets(2'000), "", new_can_frame(0x300, std::vector<std::uint8_t>{}, 1), 2'000, 12'000,
         2'000 + (2'000 - kLinearLocals) * kScriptStepsPerHashedLocal},
        {"4,000 distinct let names", "load", lets(4'000), "", new_can_frame(0x300, std::vector<std::uint8_t>{}, 1), 2'000, 24'000,
         4'000 + (4'000 - kLinearLocals) * kScriptStepsPerHashedLocal},
        {"a 10 MB script name", std::string(10'000'000, 'n'), one_let, "", new_can_frame(0x300, std::vector<std::uint8_t>{}, 1), 200, 100, 2},
        {"a read of a 512-signal message", "load",
         "on message 0x100 {\n  let x = 0;\n  for i in 0..256 {\n    x += Signal0 + Wide.Signal511;\n  }\n}\n", "",
         new_can_frame(0x100, std::vector<std::uint8_t>{0xFF, 0, 0, 0, 0, 0, 0, 0}, 1), 500, 20'000, 256},
        {"a CRC over 64 bytes", "load", "on message 0x300 {\n  let c = crc16(0, 64, 0x1021, 0xFFFF, 0, false, false);\n}\n", "",
         new_can_frame(0x300, wide_payload, 1), 2'000, 1'000, 64 * kScriptStepsPerCheckedByte},
        {"a send_message of 64 bytes", "load", "on message 0x300 {\n  send_message(0x7FF, [" + sixty_four_bytes + "]);\n}\n", "",
         new_can_frame(0x300, wide_payload, 1), 2'000, 4'000, 64 * kScriptStepsPerSentByte},
        {"2,000 start and 2,000 stop blocks", "load", one_let, lifecycle_blocks("start") + lifecycle_blocks("stop"),
         new_can_frame(0x300, std::vector<std::uint8_t>{}, 1), 2'000, 1'000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The same script under a short name, beside it.
        std::size_t long_name_allocations = 0;
        for (const bool short_name : {false, true}) {
            ScriptItem item;
            item.name = short_name ? "short" : c.name;
            item.source_msg_sig = c.source_msg_sig;
            item.source_start_stop = c.source_start_stop;
            item.sections_known = true;
            item.sync_sections();
            ScriptRoad road(std::move(item));
            ScriptWorkspaceState& workspace = road.engine.workspace;
            ASSERT_TRUE(check_script_syntax_button(workspace, 0)) << workspace.scripts[0].error_text.value_or("");
            arm_script(workspace, 0);
            ASSERT_TRUE(workspace.scripts[0].running) << workspace.scripts[0].error_text.value_or("");
            // The updates that run the start blocks, each within its budget.
            int updates = 0;
            do {
                road.step();
                ++updates;
                EXPECT_LE(road.engine.runtime.schedule.update_steps_used, kScriptUpdateStepBudget + c.most_per_run);
            } while (!road.engine.runtime.schedule.due.empty() && updates < 100);
            ASSERT_TRUE(workspace.scripts[0].active);
            if (!c.source_start_stop.empty()) {
                EXPECT_GT(updates, 2);
            }
            for (int update = 0; update < kUpdates; ++update) {
                SCOPED_TRACE(update);
                const UpdateCounts counts = drain(road, c.offered, c.frames);
                EXPECT_LT(counts.before_last_run, kScriptUpdateStepBudget);
                EXPECT_LE(counts.steps, kScriptUpdateStepBudget + c.most_per_run);
                EXPECT_LE(counts.comparisons, 8 * counts.steps);
                const auto ran = static_cast<std::uint64_t>(c.frames) - counts.skipped;
                ASSERT_GT(ran, 0u);
                EXPECT_GE(counts.steps / ran, c.least_per_frame);
                // Past the first update, which reads the blocks, an update allocates alike under either name.
                if (update == kUpdates - 1 && !short_name) long_name_allocations = counts.allocations;
                if (update == kUpdates - 1 && short_name) {
                    EXPECT_EQ(long_name_allocations, counts.allocations);
                }
                road.step();
                EXPECT_TRUE(workspace.scripts[0].running) << workspace.status_text;
                workspace.runtime_log.clear();
                road.console.clear();
            }
            // The measurement's stop runs every stop block before it returns, each with the room of an update.
            stop_scripts_for_measurement_end(road.engine, *road.host());
            road.measuring = false;
            EXPECT_LE(road.engine.runtime.schedule.update_steps_used, kScriptUpdateStepBudget + c.most_per_run);
            EXPECT_TRUE(road.engine.runtime.schedule.due.empty());
        }
    }
}

}  // namespace
}  // namespace narvo
