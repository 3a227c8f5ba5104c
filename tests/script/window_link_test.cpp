// The scripts' tap on a real measurement of the simulator input (0x100 on
// bus 1 every 10 ms): an armed script sees every live frame, through one host
// built for each drain of the capture rather than one for each frame.

#include "script/window_link.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "hardware/discovery/devices.hpp"
#include "measure/engine.hpp"
#include "script_test_support.hpp"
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

TEST(ScriptTap, AnArmedScriptSeesEveryLiveFrameThroughOneHostPerDrain) {
    testing::TempDir root;
    LogStorageSettings settings;
    settings.temp_directory = root.path().string();
    MeasurementEngine measurement;
    measurement.set_device_discovery(
        [](HardwareType) { return std::expected<std::vector<DiscoveredDevice>, std::string>(std::vector<DiscoveredDevice>{}); });

    ScriptEngine scripts;
    ScriptItem counter;
    counter.name = "counter";
    counter.enabled = true;
    counter.running = true;
    counter.source_msg_sig = "on message 0x100 {\n  log(\"seen\");\n}";
    counter.sections_known = true;
    counter.sync_sections();
    scripts.workspace.scripts = {counter};
    reset_system_variable_store(scripts.workspace);

    TransmitTabs transmit;
    std::vector<ConsoleEntry> console;
    std::uint64_t seen_lines = 0;
    const DbcDatabaseMap dbcs;
    SourceSampleHistory samples;
    std::size_t hosts_built = 0;
    const auto make_host = [&] {
        ++hosts_built;
        return std::make_unique<WindowScriptHost>(TransmitContext{transmit, measurement, true, ConsoleSink{console, seen_lines, 1000}},
                                                  dbcs, samples);
    };
    std::size_t frames_offered = 0;
    std::vector<std::unique_ptr<LiveTap>> taps;
    taps.push_back(script_live_tap([&]() -> ScriptEngine& { return scripts; }, make_host));
    taps.push_back(std::make_unique<CountingTap>(frames_offered));
    measurement.set_live_taps(std::move(taps));

    HardwareChannelConfig input;
    input.logical_bus = 1;
    ASSERT_TRUE(measurement.start_measurement(std::vector{input}, settings));
    step_script_runtime(scripts, *make_host());  // arms the script
    ASSERT_TRUE(scripts.workspace.scripts[0].active);
    hosts_built = 0;

    // Polls as the window's frames do, a few frames of the simulator apart.
    std::size_t drains = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (frames_offered < 30 && std::chrono::steady_clock::now() < deadline) {
        const std::size_t before = frames_offered;
        (void)measurement.poll();
        if (frames_offered > before) ++drains;
        std::this_thread::sleep_for(25ms);
    }
    const std::vector<std::string> logged = test::log_texts(scripts.workspace);
    const std::size_t offered = frames_offered;
    const std::size_t built = hosts_built;
    measurement.stop_measurement();  // its final drain builds one more host

    ASSERT_GE(offered, 30u);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "seen"), static_cast<std::ptrdiff_t>(offered));
    EXPECT_LT(drains, offered) << "some drain took in more than one frame";
    EXPECT_EQ(built, drains);
}

}  // namespace
}  // namespace narvo
