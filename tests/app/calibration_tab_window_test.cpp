// The Calibration tab in the real window on a virtual X display of its own,
// beside a Signal Graph and the Console. Our XCP slave answers behind the
// SLCAN adapter emulator on a pseudo-terminal, both in this process; the
// project names the terminal as the hardware input of Bus 1 and an ELF built
// here with gcc -g as the session's definition. Clicks and keys go through the
// X server as a user's would: connect, sort and search the available list,
// expand a structure, write a tune value in hex, measure with the variable on
// the graph, then silence the slave: the tab shows the problem after its
// status and draws the values as stale, but not the value of the ECU's 5 s
// event, which has three cycles to come. After the measurement's stop the
// session stays connected and every value says it is the last before DAQ
// stopped. Four screenshots are kept in the test's folder for a look.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/analyzer_app.hpp"
#include "app/dock/state_json.hpp"
#include "app/project_flow.hpp"
#include "app/window/glfw_window.hpp"
#include "app/workspace.hpp"
#include "project/config.hpp"
#include "project/tab_record.hpp"
#include "support/kept_screens.hpp"
#include "support/drawn_text.hpp"
#include "support/elf_fixtures.hpp"
#include "support/pixels.hpp"
#include "support/xcp_rig.hpp"
#include "support/window_steps.hpp"
#include "support/xvfb_window.hpp"
#include "views/calibration/project_record.hpp"
#include "xcp/elf_import/elf_symbols.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The ECU's globals: live values, a tuned idle speed and a structure of limits.
constexpr const char* kEcuSource = R"(#include <stdint.h>
struct engine_limits { uint16_t max_rpm; int16_t min_temp_c; float torque_gain; };
volatile uint16_t engine_speed_rpm = 800;
volatile int16_t engine_coolant_c = 20;
volatile uint8_t engine_load_pct = 10;
uint16_t idle_target_rpm = 750;
struct engine_limits engine_limits = {6500, -20, 1.5f};
volatile float throttle_angle = 0.0f;
uint8_t gear_position = 1;
uint32_t fault_code_mask = 0;
int main(void) {
    return engine_speed_rpm + engine_coolant_c + engine_load_pct + idle_target_rpm + engine_limits.max_rpm +
           (int)throttle_angle + gear_position + (int)fault_code_mask;
}
)";

constexpr std::array<int, 3> kGreenLight = {40, 190, 90};
constexpr std::array<int, 3> kFirstGraphColour = {206, 145, 120};

template <typename T>
std::vector<std::uint8_t> bytes_of(T value) {
    std::vector<std::uint8_t> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

using test::drawn;
using test::drawn_at;

class CalibrationTabWindow : public test::XvfbWindowTest {};

TEST_F(CalibrationTabWindow, ConnectsTunesInHexPlotsAMeasurementAndReportsASilentSlave) {
    const fs::path keep = test::kept_screens_folder(dir_);
    ASSERT_TRUE(testing::compile(dir_, "ecu.c", kEcuSource, {"-g", "-O0"}, "ecu.elf"));
    const auto symbols = load_elf_symbols(dir_ / "ecu.elf");
    ASSERT_TRUE(symbols.has_value()) << symbols.error();
    std::map<std::string, XcpSymbol> by_name;
    for (const XcpSymbol& symbol : *symbols) by_name[symbol.name] = symbol;
    for (const char* name :
         {"engine_speed_rpm", "engine_coolant_c", "idle_target_rpm", "engine_limits", "throttle_angle", "fault_code_mask"}) {
        ASSERT_TRUE(by_name.contains(name)) << name;
    }
    const XcpSymbol& speed = by_name["engine_speed_rpm"];
    const XcpSymbol& coolant = by_name["engine_coolant_c"];
    const XcpSymbol& idle = by_name["idle_target_rpm"];
    const XcpSymbol& limits = by_name["engine_limits"];
    const XcpSymbol& throttle = by_name["throttle_angle"];
    const XcpSymbol& faults = by_name["fault_code_mask"];

    // The slave's memory spans the globals the session manages.
    std::uint64_t low = UINT64_MAX, high = 0;
    for (const XcpSymbol* symbol : {&speed, &coolant, &idle, &limits, &throttle, &faults}) {
        low = std::min(low, symbol->address);
        high = std::max(high, symbol->address + symbol->size);
    }
    testing::XcpSlaveConfig config;
    config.events = {{"5ms", 5, 6}, {"10ms", 10, 6}, {"100ms", 100, 6}, {"Slow", 5, 9}};  // the last every 5 s
    config.regions = {{static_cast<std::uint32_t>(low), std::vector<std::uint8_t>(high - low), true}};
    auto slave = std::make_shared<testing::XcpSlave>(config);
    slave->write_memory(static_cast<std::uint32_t>(idle.address), bytes_of<std::uint16_t>(750));
    slave->write_memory(static_cast<std::uint32_t>(limits.address), bytes_of<std::uint16_t>(6500));
    slave->write_memory(static_cast<std::uint32_t>(limits.address + 4), bytes_of<float>(1.5f));
    FakeSlcanAdapter adapter(testing::slave_behind_slcan(slave));
    ASSERT_TRUE(adapter.ready());
    // The ECU's 10 ms task: the values move and the running DAQ lists of
    // channel 1 are sent, and every 500th turn those of the 5 s channel 3, until silenced.
    std::atomic<bool> sending{true};
    std::jthread ecu([&](std::stop_token stop) {
        for (std::uint64_t tick = 0; !stop.stop_requested(); ++tick) {
            if (sending) {
                const double t = static_cast<double>(tick) * 0.01;
                slave->write_memory(static_cast<std::uint32_t>(speed.address),
                                    bytes_of(static_cast<std::uint16_t>(1800 + 900 * std::sin(t * 2.0))));
                slave->write_memory(static_cast<std::uint32_t>(coolant.address), bytes_of(static_cast<std::int16_t>(20 + tick / 50)));
                slave->write_memory(static_cast<std::uint32_t>(throttle.address), bytes_of(static_cast<float>(12.5 + 10 * std::cos(t))));
                adapter.send(testing::slcan_lines(slave->sample_event(1, tick * 10'000)));
                if (tick % 500 == 0) {
                    slave->write_memory(static_cast<std::uint32_t>(faults.address), bytes_of(static_cast<std::uint32_t>(0x100 + tick / 500)));
                    adapter.send(testing::slcan_lines(slave->sample_event(3, tick * 10'000)));
                }
            }
            std::this_thread::sleep_for(10ms);
        }
    });

    // The project: the terminal as Bus 1, session ECU1 with the ELF and its
    // managed variables, the speed on Graph 1, and a layout with the
    // Calibration tab above the Signal Graph and the Console.
    HardwareChannelConfig input = testing::slcan_input(adapter, 1);
    input.name = "ECU bus";
    XcpSession session;
    session.id = "xcp_1";
    session.name = "ECU1";
    session.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, XcpTransportMode::Classic, 8, 8, 2'000};  // the slave answers: seconds, however busy the machine
    session.symbol_path = (dir_ / "ecu.elf").string();
    session.definition_source = XcpDefinitionSource::Elf;
    const auto watch = [](const XcpSymbol& symbol, XcpDataType type) {
        return XcpVariableConfig{symbol.id, type, symbol.size, XcpVariableRole::Measurement, XcpEventRate::ms10(), {}};
    };
    XcpVariableConfig limit_members = watch(limits, XcpDataType::U8);
    limit_members.symbol_size.reset();
    limit_members.array_elements = {
        XcpArrayElementConfig{0, XcpVariableRole::Measurement, XcpEventRate::ms10(), "max_rpm", std::nullopt, std::nullopt},
        XcpArrayElementConfig{2, XcpVariableRole::Measurement, XcpEventRate::ms10(), "torque_gain", std::nullopt, std::nullopt}};
    XcpVariableConfig tuned = watch(idle, XcpDataType::U16);
    tuned.role = XcpVariableRole::Parameter;
    XcpVariableConfig slow = watch(faults, XcpDataType::U32);
    slow.event = XcpEventRate::ecu_channel(3);
    session.variable_configs = {watch(speed, XcpDataType::U16), watch(coolant, XcpDataType::I16), tuned, limit_members,
                                watch(throttle, XcpDataType::F32), slow};
    ProjectConfig project;
    project.hardware_channels = {input};
    CalibrationProjectRecord calibration_record;
    calibration_record.xcp_workspace.sessions = {session};
    const XcpVariableId plotted{"xcp_1", speed.id};
    calibration_record.graph_selected_xcp_sources[1] = {plotted};
    store_tab_record(calibration_record, project);
    project.log_storage_settings.temp_directory = (dir_ / "temp").string();
    std::vector<Workspace> workspaces = default_workspaces();
    dock::DockState& layout = workspaces.front().dock_state;
    layout = dock::DockState::with_tabs({TabId{TabKind::Calibration, 1}});
    const std::size_t lower = layout.main_tree()->split(0, dock::SplitSide::Below, 0.6f, dock::Node::leaf({TabId{TabKind::SignalGraph, 1}}));
    layout.main_tree()->split(lower, dock::SplitSide::Right, 0.6f, dock::Node::leaf({TabId{TabKind::Console, 1}}));
    project.workspaces = serialize_workspaces_field(workspaces);
    const fs::path project_path = dir_ / "ecu.nrvfg";
    std::ofstream(project_path) << project_config_to_text(project);

    AnalyzerApp app;
    load_project_into_app(app, project_path);
    ASSERT_EQ(app.xcp.workspace.sessions.size(), 1u);
    ASSERT_EQ(app.hardware_channels.size(), 1u);
    XcpEngine& xcp = app.xcp;
    CalibrationState& calibration = app.calibration;
    const auto view = [&]() -> const XcpSessionRuntimeView& { return session_view(xcp, "xcp_1"); };
    const auto live = [&](const std::string& key) -> std::optional<SampleValue> {
        const auto found = xcp.live_values.find({"xcp_1", key});
        return found == xcp.live_values.end() ? std::nullopt : std::optional(found->second);
    };
    const auto console_has = [&](std::string_view text) {
        return std::ranges::any_of(app.console_lines, [&](const ConsoleEntry& line) { return line.text == text; });
    };

    // The steps, each taken once the one before shows its effect and a few
    // frames have been drawn since; each waits at most a minute.
    std::vector<std::string> failures;
    std::vector<std::string> shots;
    std::optional<SampleValue> first_speed;
    ImVec2 light;
    const auto shoot = [&](const char* name) {
        const test::BackBuffer image = test::read_back_buffer();
        if (!test::write_png(image, keep / name)) failures.push_back(std::string("could not write ") + name);
        shots.push_back(name);
        return image;
    };
    const auto click_text = [&](std::string_view window_part, std::string_view text, ImVec2 offset = {4, 6}) {
        const auto at = drawn_at(window_part, text);
        if (at.empty()) {
            failures.push_back(fmt::format("\"{}\" is not drawn in {}", text, window_part));
            return;
        }
        click_at(ImVec2(at.front().x + offset.x, at.front().y + offset.y));
    };
    // The pointer goes where it shows no hover text before a screenshot.
    const auto park_pointer = [] { glfwSetCursorPos(glfwGetCurrentContext(), 1100, 540); };
    const auto click_measurement_button = [&] {
        const auto& button = app.top.measurement_button_rect;
        if (!button) return failures.push_back("the top panel has no measurement button");
        click_at(ImVec2((button->x0 + button->x1) / 2, (button->y0 + button->y1) / 2));
    };
    const auto close = [&] { test::close_analyzer_window(app); };
    std::vector<test::WindowStep> steps = {
        {"the definition loaded",
         [&] {
             return !xcp.definition_busy() && !app.xcp.workspace.sessions[0].variables.empty() &&
                    drawn("Calibration(1)", "Status: Disconnected");
         },
         [&] {
             EXPECT_TRUE(app.xcp.workspace.sessions[0].variable_configs.empty()) << "every saved selection resolves";
             // The light sits left of the status text: a 28-pixel button.
             const ImVec2 status = drawn_at("Calibration(1)", "Status: Disconnected").front();
             light = ImVec2(status.x - ImGui::GetStyle().ItemSpacing.x - 14.0f, status.y + 6.0f);
             click_at(light);
         }},
        {"the session connected and measuring DAQ data",
         [&] {
             return view().connection == XcpConnectionState::DaqRunning && live(speed.id) &&
                    drawn("Calibration(1)", "Status: Connected");
         },
         [&] {
             first_speed = live(speed.id);
             // The available list's header, left of the managed pane's own "Variable".
             click_text("##xcp_available_pane", "Variable");
         }},
        {"the available list sorted by Variable",
         [&] { return calibration.catalog_sort.column == 1 && calibration.catalog_sort.direction == 0; },
         [&] {
             click_text("##xcp_available_pane", "Search variables");
             xdotool({"type", "--delay", "30", "engine"});
         }},
        {"the search typed", [&] { return calibration.catalog_search == "engine" && !drawn("xcp_available_variables", "gear_position"); },
         [&] {
             // The structure's expander is the small button left of its name.
             const auto name = drawn_at("xcp_managed_variables", "engine_limits");
             if (name.empty()) return failures.push_back("engine_limits is not a managed row");
             click_at(ImVec2(name.front().x - ImGui::GetStyle().ItemSpacing.x - 7.0f, name.front().y + 6.0f));
         }},
        {"the structure expanded",
         [&] { return drawn("xcp_managed_variables", "max_rpm") && drawn("xcp_managed_variables", "min_temp_c"); },
         [&] { click_text("##xcp_managed_pane", "Hex"); }},
        {"the values shown in hex", [&] { return calibration.hex_display; },
         [&] {
             // The tune field of the idle speed: its "Set value" hint on the row's height.
             const auto row = drawn_at("xcp_managed_variables", "idle_target_rpm");
             const auto hints = drawn_at("xcp_managed_variables", "Set value");
             const auto field = std::ranges::find_if(hints, [&](const ImVec2& at) { return !row.empty() && std::abs(at.y - row.front().y) < 6.0f; });
             if (field == hints.end()) return failures.push_back("no tune field on the idle_target_rpm row");
             click_at(ImVec2(field->x + 4.0f, field->y + 6.0f));
         }},
        // Each key waits for the frame that takes the one before, as a user's would.
        {"the tune field in edit mode", [&] { return calibration.editing_tune_field && GImGui->ActiveId != 0; },
         [&] { xdotool({"type", "--delay", "30", "1F4"}); }},
        {"the tune text typed", [&] { return calibration.tune_inputs[xcp_tune_key("xcp_1", idle.id)] == "1F4"; },
         [&] { xdotool({"key", "Return"}); }},
        {"the tune value written and read back", [&] { return live(idle.id) == SampleValue(std::uint64_t{0x1F4}); },
         [&] {
             EXPECT_EQ(slave->read_memory(static_cast<std::uint32_t>(idle.address), 2), bytes_of<std::uint16_t>(0x1F4));
             xdotool({"key", "Escape"});
             park_pointer();
         }},
        {"the tune field left with its text in hex and the live values moving",
         [&] {
             return !calibration.editing_tune_field && live(speed.id) != first_speed &&
                    calibration.tune_inputs[xcp_tune_key("xcp_1", idle.id)] == "0x1F4";
         },
         [&] {
             const test::BackBuffer image = shoot("calibration_connected.png");
             if (!test::near_colour(image.at(int(light.x), int(light.y)), kGreenLight, 12)) failures.push_back("the light is not green");
             for (const char* text : {"Status: Connected", "0x7E0", "0x7E8"}) {
                 if (!drawn("Calibration(1)", text)) failures.push_back(fmt::format("\"{}\" is not drawn", text));
             }
             if (!drawn("Calibration(1)", "ecu.elf")) failures.push_back("the ELF file name is not drawn");
             // The tune value, written and read back, in the Val and the Set column.
             if (drawn_at("xcp_managed_variables", "0x1F4").size() != 2) failures.push_back("the tune row does not show 0x1F4 twice");
             for (const char* text : {"max_rpm", "torque_gain", "0x1964"}) {
                 if (!drawn("xcp_managed_variables", text)) failures.push_back(fmt::format("\"{}\" is not drawn in the managed table", text));
             }
             // The search leaves the engine_ variables, in the order of their names.
             if (drawn_at("xcp_available_variables", "engine_").size() != 4) failures.push_back("the search does not list four variables");
             float above = 0.0f;
             for (const char* name : {"engine_coolant_c", "engine_limits", "engine_load_pct", "engine_speed_rpm"}) {
                 const auto at = drawn_at("xcp_available_variables", name);
                 if (at.empty() || at.front().y <= above) failures.push_back(fmt::format("{} is not listed in name order", name));
                 above = at.empty() ? above : at.front().y;
             }
             click_measurement_button();
         }},
        {"the variable plotted during a measurement",
         [&] {
             park_pointer();
             const GraphSeries* series = app.signal_graphs.series.find(DataSourceId{plotted});
             return app.measurement->is_measuring() && series != nullptr && series->points->size() >= 300 && live(faults.id);
         },
         [&] {
             const test::BackBuffer image = shoot("calibration_measuring.png");
             // The line is drawn in the first colour of the graph's palette.
             const ImGuiWindow* graph = test::window_named("SignalGraph(1)");
             const int line = graph == nullptr ? 0
                              : test::count_pixels(image, kFirstGraphColour, 12,
                                                   {int(graph->Pos.x), int(graph->Pos.y), int(graph->Pos.x + graph->Size.x),
                                                    int(graph->Pos.y + graph->Size.y)});
             if (line < 150) failures.push_back(fmt::format("the plotted line has {} pixels of its colour", line));
             sending = false;
         }},
        {"the silence reported in the console and the tab, the values stale",
         [&] {
             return console_has("[XCP][ECU1] No DAQ data from the XCP slave for 2 s.") &&
                    drawn("Console(1)", "No DAQ data from the XCP slave for 2 s.") &&
                    drawn("Calibration(1)", "No DAQ data from the XCP slave for 2 s.") &&
                    drawn("xcp_managed_variables", "(stale)");
         },
         [&] {
             shoot("calibration_daq_silent.png");
             // The state word stays, the session's last problem follows it on the same line.
             const auto status = drawn_at("Calibration(1)", "Status: Connected");
             const auto problem = drawn_at("Calibration(1)", "No DAQ data from the XCP slave for 2 s.");
             if (status.empty() || problem.empty() || std::abs(status.front().y - problem.front().y) > 2.0f ||
                 problem.front().x <= status.front().x) {
                 failures.push_back("the problem is not drawn after \"Status: Connected\"");
             }
             // Every measured value of the silent session is marked, the speed's among them.
             const auto speed_row = drawn_at("xcp_managed_variables", "engine_speed_rpm");
             const auto stale = drawn_at("xcp_managed_variables", "(stale)");
             const auto on_row = [](const std::vector<ImVec2>& marks, const std::vector<ImVec2>& row) {
                 return !row.empty() && std::ranges::any_of(marks, [&](const ImVec2& at) { return std::abs(at.y - row.front().y) < 6.0f; });
             };
             if (!on_row(stale, speed_row)) failures.push_back("the speed's value is not drawn as stale");
             // The 5 s event's value has three of its cycles before it is stale.
             if (on_row(stale, drawn_at("xcp_managed_variables", "fault_code_mask"))) {
                 failures.push_back("the value of the 5 s event is drawn as stale two seconds after the silence");
             }
             click_measurement_button();
         }},
        {"the measurement stopped with the session connected and DAQ stopped",
         [&] {
             return !app.measurement->is_measuring() && view().connection == XcpConnectionState::DaqReady &&
                    drawn("xcp_managed_variables", "(DAQ stopped)");
         },
         [&] {
             if (!drawn("Calibration(1)", "Status: Connected")) failures.push_back("the status is not \"Status: Connected\" after the stop");
             if (drawn("xcp_managed_variables", "(stale)")) failures.push_back("a value is still drawn as stale after the stop");
             const auto stopped = drawn_at("xcp_managed_variables", "(DAQ stopped)");
             for (const char* name : {"engine_speed_rpm", "engine_coolant_c", "fault_code_mask"}) {
                 const auto row = drawn_at("xcp_managed_variables", name);
                 if (row.empty() || std::ranges::none_of(stopped, [&](const ImVec2& at) { return std::abs(at.y - row.front().y) < 6.0f; })) {
                     failures.push_back(fmt::format("the value of {} is not marked as the last before DAQ stopped", name));
                 }
             }
             // The pointer rests on the speed's value for its hover.
             const auto speed_row = drawn_at("xcp_managed_variables", "engine_speed_rpm");
             const auto mark = std::ranges::find_if(stopped, [&](const ImVec2& at) {
                 return !speed_row.empty() && std::abs(at.y - speed_row.front().y) < 6.0f;
             });
             if (mark != stopped.end()) glfwSetCursorPos(glfwGetCurrentContext(), mark->x + 4.0, mark->y + 6.0);
         }},
        {"the stopped value's hover says why it stands still",
         [&] { return drawn("##Tooltip", "DAQ is stopped: this is the last value received before it stopped."); },
         [&] {
             shoot("calibration_daq_stopped.png");
             if (drawn("##Tooltip", "No DAQ value")) failures.push_back("the hover blames the ECU's silence");
             close();
         }},
    };

    test::WindowSteps walk(std::move(steps), {.first_frame = 5, .frames_between = 4, .patience = std::chrono::seconds(60)},
                           failures, close, [&] {
        // What the window showed and said then, for the report.
        (void)test::write_png(test::read_back_buffer(), keep / "calibration_timed_out.png");
        std::string said;
        for (const ConsoleEntry& line : app.console_lines) said += "\n  " + line.text;
        return " (screen kept as calibration_timed_out.png); the console:" + said;
    });
    WindowTestHooks hooks = walk.hooks(dir_);
    WindowOptions options;
    options.title = "Narvo [calibration]";
    options.width = 1240;
    options.height = 880;
    walk.run_analyzer(app, options, hooks);
    EXPECT_EQ(shots, (std::vector<std::string>{"calibration_connected.png", "calibration_measuring.png", "calibration_daq_silent.png",
                                               "calibration_daq_stopped.png"}));
    EXPECT_TRUE(xcp.runtimes.empty()) << "the window's exit ends the session's worker";
}

}  // namespace
}  // namespace narvo
