// One GUI frame of the Calibration tab, headless, on a session of 100,000
// ELF symbols: the whole tab with 20 managed variables; a search keystroke
// that refilters the available list; and a managed 65,536-element array
// expanded (only the rows in view are laid out). Also the window's project
// save, load and change fingerprint with such a session.
//
// daq_window_cpu: the real window on a virtual X display of its own, the
// Calibration tab open, while our XCP slave behind the SLCAN adapter emulator
// sends 1,000 DTO frames a second and no measurement runs; over 3 s:
//   cpu_pct_of_core  CPU time of the window's thread per second
//   frames_per_s     frames the window built per second
//   presented_per_s  frames the window drew and swapped per second (one
//                    that would show the picture already on screen is not)
// daq_window_cpu_value_changing: the same while the measured value changes
// every millisecond and is in view, so every frame has something new to draw.

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "app/analyzer_app.hpp"
#include "app/steps/calibration.hpp"
#include "app/project_flow.hpp"
#include "app/window/glfw_window.hpp"
#include "support/scoped_env.hpp"
#include "support/xcp_rig.hpp"
#include "support/xvfb_display.hpp"
#include "xcp/window_link.hpp"
#include "views/calibration/tab.hpp"
#include "xcp/workspace.hpp"
#include "support/headless_imgui.hpp"

namespace narvo {
namespace {

XcpWorkspace workspace_of(std::size_t symbols) {
    XcpWorkspace workspace;
    XcpSession session = new_xcp_session(workspace, {});
    session.symbol_path = "/defs/ecu.elf";
    session.definition_source = XcpDefinitionSource::Elf;
    session.transport.cro_id = 0x7E0;
    session.transport.dto_id = 0x7E8;
    session.variables.reserve(symbols);
    for (std::size_t i = 0; i < symbols; ++i) {
        XcpVariable v;
        v.symbol = XcpSymbol{"", fmt::format("signal_{:06}_value", i), 0x20000000 + 4 * i, XcpDataType::U32, 4, true, {}};
        v.symbol.id = calibration_symbol_id(v.symbol.address, v.symbol.name);
        v.id = v.symbol.id;
        v.enabled = i % 5000 == 0;
        session.variables.push_back(std::move(v));
    }
    workspace.sessions.push_back(std::move(session));
    return workspace;
}

class Harness {
public:
    explicit Harness(std::size_t symbols) {
        start_headless_imgui(ImVec2(1600, 1000), false);
        xcp.workspace = workspace_of(symbols);
    }
    ~Harness() { ImGui::DestroyContext(); }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    void frame() {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("calibration");
        draw_calibration_tab(xcp, state, {});
        ImGui::End();
        ImGui::Render();
        state.pending_action.reset();
    }

    XcpEngine xcp;

    CalibrationState state;
};

void BM_CalibrationTabFrame100kSymbols(benchmark::State& bench) {
    Harness h(100'000);
    h.frame();
    for (auto _ : bench) h.frame();
}
BENCHMARK(BM_CalibrationTabFrame100kSymbols)->Unit(benchmark::kMillisecond);

void BM_CalibrationSearchKeystroke100kSymbols(benchmark::State& bench) {
    Harness h(100'000);
    h.frame();
    const std::vector<std::string> searches = {"v", "va", "val", "valu", "value", "signal_0", "signal_01"};
    std::size_t n = 0;
    for (auto _ : bench) {
        h.state.catalog_search = searches[n++ % searches.size()];
        h.frame();
    }
}
BENCHMARK(BM_CalibrationSearchKeystroke100kSymbols)->Unit(benchmark::kMillisecond);

void BM_CalibrationExpandedArray65536(benchmark::State& bench) {
    Harness h(1000);
    XcpVariable& table = h.xcp.workspace.sessions[0].variables[1];
    table.symbol.data_type = XcpDataType::U8;
    table.symbol.size = 65'536;
    table.enabled = true;
    h.state.expanded_rows.insert(xcp_tune_key("xcp_1", table.id));
    h.frame();
    for (auto _ : bench) h.frame();
}
BENCHMARK(BM_CalibrationExpandedArray65536)->Unit(benchmark::kMillisecond);

namespace fs = std::filesystem;

struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("narvo_calibration_bench_" + std::to_string(::getpid()));
    Scratch() {
        fs::create_directories(dir);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    ~Scratch() { fs::remove_all(dir); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

void BM_CalibrationProjectFingerprint100kVariables(benchmark::State& bench) {
    AnalyzerApp app;
    app.xcp.workspace = workspace_of(100'000);
    for (auto _ : bench) benchmark::DoNotOptimize(compute_project_fingerprint(app));
}
BENCHMARK(BM_CalibrationProjectFingerprint100kVariables)->Unit(benchmark::kMillisecond);

void BM_CalibrationProjectSave100kVariables(benchmark::State& bench) {
    Scratch scratch;
    AnalyzerApp app;
    app.xcp.workspace = workspace_of(100'000);
    const fs::path path = scratch.dir / "calibration.nrvfg";
    for (auto _ : bench) {
        if (!save_project(app, path)) bench.SkipWithError("the save failed");
        app.console_lines.clear();
    }
    bench.counters["file_kB"] = static_cast<double>(fs::file_size(path)) / 1e3;
}
BENCHMARK(BM_CalibrationProjectSave100kVariables)->Unit(benchmark::kMillisecond);

void BM_CalibrationProjectLoad100kVariables(benchmark::State& bench) {
    Scratch scratch;
    const fs::path path = scratch.dir / "calibration.nrvfg";
    {
        AnalyzerApp app;
        app.xcp.workspace = workspace_of(100'000);
        if (!save_project(app, path)) bench.SkipWithError("the save failed");
    }
    AnalyzerApp app;
    for (auto _ : bench) {
        load_project_into_app(app, path);
        app.console_lines.clear();
    }
    bench.counters["sessions"] = static_cast<double>(app.xcp.workspace.sessions.size());
}
BENCHMARK(BM_CalibrationProjectLoad100kVariables)->Unit(benchmark::kMillisecond);

double this_thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// `value_changes`: the ECU's speed changes every millisecond and the window is
// tall enough to show it, so every frame the window builds has a new value to draw.
void daq_window_cpu(benchmark::State& bench, bool value_changes) {
    using namespace std::chrono_literals;
    test::XvfbDisplay display(10s, value_changes ? "1600x1200x24" : "1280x900x24");
    if (display.outcome() != test::XvfbDisplay::Outcome::Started) return bench.SkipWithError("Xvfb did not start");
    Scratch scratch;
    const test::ScopedEnv x_display("DISPLAY", display.name());
    const test::ScopedEnv no_update("NARVO_NO_UPDATE_CHECK", "1");

    testing::XcpSlaveConfig config;
    config.events = {{"1ms", 1, 6}, {"10ms", 10, 6}};
    config.regions = {{0x1000, {0x34, 0x12}, true}};
    auto slave = std::make_shared<testing::XcpSlave>(config);
    FakeSlcanAdapter adapter(testing::slave_behind_slcan(slave));
    if (!adapter.ready()) return bench.SkipWithError("the SLCAN adapter emulator did not start");
    // The ECU's 1 ms event, paced by the clock.
    std::jthread ecu([&](std::stop_token stop) {
        auto next = std::chrono::steady_clock::now();
        for (std::uint64_t tick = 0; !stop.stop_requested(); ++tick) {
            if (value_changes) slave->write_memory(0x1000, {std::uint8_t(tick), std::uint8_t(tick >> 8)});
            const std::string lines = testing::slcan_lines(slave->sample_event(0, tick * 1000));
            if (!lines.empty()) adapter.send(lines);
            next += 1ms;
            std::this_thread::sleep_until(next);
        }
    });

    AnalyzerApp app;
    app.log_storage_settings.temp_directory = scratch.dir.string();
    app.measurement->set_device_discovery(
        [](HardwareType) { return std::expected<std::vector<DiscoveredDevice>, std::string>(std::vector<DiscoveredDevice>{}); });
    app.hardware_channels = {testing::slcan_input(adapter, 1)};
    app.xcp.workspace.sessions = {testing::speed_session_on_bus_1()};
    (void)app.open_view_tab(TabKind::Calibration);
    app.calibration.pending_action = CalibrationAction{CalibrationAction::SendRequest{"xcp_1", XcpRequest{XcpRequest::Connect{}}}};
    apply_calibration_action(app);

    constexpr auto kSpan = 3s;
    std::optional<std::chrono::steady_clock::time_point> began;
    double cpu_at_start = 0;
    int frames_at_start = 0;
    int presented_at_start = 0;
    double cpu = 0;
    int frames = 0;
    int presented = 0;
    double seconds = 0;
    bool ran = false;
    for (auto _ : bench) {
        const auto opened = std::chrono::steady_clock::now();
        std::atomic<bool> quiet{false};  // measuring or closing: the waker stops
        const auto close = [&] {
            quiet = true;
            app.exit_confirmed = true;
            glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
        };
        WindowTestHooks hooks;
        hooks.frames = 1'000'000;
        hooks.after_frame = [&](int frame) {
            const auto now = std::chrono::steady_clock::now();
            if (!began) {
                if (session_view(app.xcp, "xcp_1").connection != XcpConnectionState::DaqRunning) {
                    if (now - opened > 30s) close();  // gives up: DAQ did not start
                    return;
                }
                began = now;
                quiet = true;
                cpu_at_start = this_thread_cpu_seconds();
                frames_at_start = frame;
                presented_at_start = presented;
                return;
            }
            if (now - *began < kSpan) return;
            cpu = this_thread_cpu_seconds() - cpu_at_start;
            frames = frame - frames_at_start;
            presented -= presented_at_start;
            seconds = std::chrono::duration<double>(now - *began).count();
            ran = true;
            close();
        };
        hooks.presented = [&] {
            if (!ran) ++presented;
        };
        // Until DAQ runs, the window is woken five times a second, so a
        // connect that fails still reaches the give-up above.
        std::jthread waker([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                std::this_thread::sleep_for(200ms);
                if (quiet.load()) return;
                glfwPostEmptyEvent();
            }
        });
        WindowOptions options;
        options.title = "Narvo [calibration bench]";
        options.width = 1240;
        options.height = value_changes ? 1150 : 880;
        if (run_analyzer_window(app, options, hooks) != 0) return bench.SkipWithError("the window did not open");
    }
    if (!ran) return bench.SkipWithError("DAQ did not run in the window");
    bench.counters["cpu_pct_of_core"] = 100.0 * cpu / seconds;
    bench.counters["frames_per_s"] = static_cast<double>(frames) / seconds;
    bench.counters["presented_per_s"] = static_cast<double>(presented) / seconds;
}

void BM_CalibrationDaqWindowCpu(benchmark::State& bench) { daq_window_cpu(bench, false); }
BENCHMARK(BM_CalibrationDaqWindowCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CalibrationDaqWindowCpuValueChanging(benchmark::State& bench) { daq_window_cpu(bench, true); }
BENCHMARK(BM_CalibrationDaqWindowCpuValueChanging)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace narvo
