// The demo project that ships in "samples" beside the program: its files are
// written here, by the program's own writers, and the shipped copies are
// checked against them. To write them afresh into the source tree:
//
//     NARVO_WRITE_DEMO_SAMPLES=1 ./build-check/tests/narvo_tests --gtest_filter='DemoProject.*'

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/analyzer_app.hpp"
#include "app/buses.hpp"
#include "app/project_flow.hpp"
#include "logfile/blf/writer.hpp"
#include "platform/read_file.hpp"
#include "project/paths.hpp"
#include "series/sampler.hpp"
#include "support/log_test_support.hpp"
#include "support/scoped_env.hpp"
#include "support/whole_log.hpp"
#include "support/window_app.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDemoDbc = R"(VERSION ""

NS_ :

BS_:

BU_: ECU BMS

BO_ 256 EngineData: 8 ECU
 SG_ EngineSpeed : 0|16@1+ (0.25,0) [0|16383.75] "rpm" Vector__XXX
 SG_ PedalPosition : 16|8@1+ (0.4,0) [0|100] "%" Vector__XXX

BO_ 512 VehicleData: 8 ECU
 SG_ VehicleSpeed : 0|16@1+ (0.01,0) [0|655.35] "km/h" Vector__XXX
 SG_ Gear : 16|4@1+ (1,0) [0|5] "" Vector__XXX

BO_ 768 BatteryData: 8 BMS
 SG_ BatteryPage M : 0|8@1+ (1,0) [0|1] "" Vector__XXX
 SG_ BatteryVoltage m0 : 8|16@1+ (0.01,0) [0|655.35] "V" Vector__XXX
 SG_ BatteryTemperature m1 : 8|8@1+ (1,-40) [-40|215] "degC" Vector__XXX

CM_ BO_ 768 "Battery readings, one page a frame: voltage, then temperature.";
VAL_ 512 Gear 0 "Neutral" 1 "First" 2 "Second" 3 "Third" 4 "Fourth" 5 "Fifth" ;
)";

constexpr std::string_view kProjectName = "demo_drive.nrvfg";
constexpr std::string_view kLogName = "demo_drive.blf";
constexpr std::string_view kDbcName = "demo_drive.dbc";

std::uint8_t byte_of(std::uint64_t value, int index) { return static_cast<std::uint8_t>(value >> (8 * index)); }

// A 30-second drive: pull away through the gears, cruise, coast and pull
// again. EngineData and VehicleData every 20 ms, BatteryData every 100 ms
// with its two pages in turn; all on bus 1.
std::vector<CanFrame> demo_drive_frames() {
    std::vector<CanFrame> frames;
    double speed = 0.0;  // km/h
    for (std::uint64_t ms = 0; ms < 30'000; ms += 10) {
        const double t = static_cast<double>(ms) / 1000.0;
        const double pedal = t < 8.0 ? 7.5 * t : t < 18.0 ? 40.0 : t < 24.0 ? 0.0 : 30.0;  // %
        speed = std::max(0.0, speed + (0.3 * pedal - 0.1 * speed - 1.0) * 0.01);
        const std::uint64_t gear = speed < 15.0 ? 1 : speed < 30.0 ? 2 : speed < 50.0 ? 3 : speed < 75.0 ? 4 : 5;
        constexpr double kRpmPerKmh[] = {0.0, 110.0, 65.0, 45.0, 35.0, 28.0};
        const double rpm = std::max(800.0, speed * kRpmPerKmh[gear]) + 10.0 * pedal;
        const std::uint64_t stamp = ms * 1000;
        if (ms % 20 == 0) {
            const auto rpm_raw = static_cast<std::uint64_t>(rpm / 0.25);
            const auto pedal_raw = static_cast<std::uint64_t>(pedal / 0.4);
            frames.push_back(testing::frame_of(0x100, {byte_of(rpm_raw, 0), byte_of(rpm_raw, 1), byte_of(pedal_raw, 0), 0, 0, 0, 0, 0}, 1, stamp));
            const auto speed_raw = static_cast<std::uint64_t>(speed / 0.01);
            frames.push_back(testing::frame_of(0x200, {byte_of(speed_raw, 0), byte_of(speed_raw, 1), byte_of(gear, 0), 0, 0, 0, 0, 0}, 1, stamp + 500));
        }
        if (ms % 100 == 0) {
            const std::uint64_t page = (ms / 100) % 2;
            const std::uint64_t reading = page == 0 ? static_cast<std::uint64_t>((13.9 - 0.01 * pedal) / 0.01)
                                                    : static_cast<std::uint64_t>(25.0 + t / 6.0 + 40.0);
            frames.push_back(testing::frame_of(0x300, {byte_of(page, 0), byte_of(reading, 0), byte_of(reading, 1), 0, 0, 0, 0, 0}, 1, stamp + 700));
        }
    }
    return frames;
}

// Writes the demo project, its log and its DBC into `folder`: the log by the
// BLF writer, the project by the window's own save, with a graph of engine
// and vehicle speed and a Transmit row.
void write_demo_samples(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / kDbcName, std::ios::binary) << kDemoDbc;
    const auto written = write_blf_frames(folder / kLogName, demo_drive_frames(), LocalDateTime{2026, 5, 4, 1, 9, 30, 0, 0});
    ASSERT_TRUE(written.has_value()) << written.error();
    AnalyzerApp app;
    ASSERT_TRUE(load_dbc_into_bus(app, (folder / kDbcName).string(), 1));
    app.log_loading.loaded_log_paths = {folder / kLogName};
    app.signal_graphs.graph(1).selected_signals = {SignalKey{1, 0x100, "EngineSpeed"}, SignalKey{1, 0x200, "VehicleSpeed"}};
    TxMessageRow row;
    row.no = 1;
    row.id = 0x100;
    row.name = "EngineData";
    row.data_bytes = {"40", "1F", "7D", "00", "00", "00", "00", "00"};  // 2000 rpm, pedal 50 %
    row.comment = "Sends an engine speed of 2000 rpm";
    app.transmit.tx_editor_states[1].rows.push_back(row);
    app.project.stored.usb_com_port = "/dev/ttyUSB0";  // the serial port as this system names one
    ASSERT_TRUE(save_project(app, folder / kProjectName));
}

class DemoProject : public ::testing::Test {
protected:
    testing::TempDir dir_;
    test::ScopedEnv config_home_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
    test::ScopedEnv state_home_{"XDG_STATE_HOME", (dir_.path() / "state").string()};
};

// The shipped files are what the generator writes: the DBC and the project
// byte for byte, the log frame for frame.
TEST_F(DemoProject, TheShippedSamplesAreWhatTheGeneratorWrites) {
    const fs::path written = dir_.path() / "written";
    write_demo_samples(written);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path shipped = fs::path(NARVO_SOURCE_DIR) / "samples";
    if (std::getenv("NARVO_WRITE_DEMO_SAMPLES")) {
        fs::create_directories(shipped);
        for (const std::string_view name : {kProjectName, kLogName, kDbcName}) {
            fs::copy_file(written / name, shipped / name, fs::copy_options::overwrite_existing);
        }
        GTEST_SKIP() << "wrote " << shipped;
    }
    for (const std::string_view name : {kProjectName, kDbcName}) {
        EXPECT_EQ(platform::read_file_bytes(shipped / name).value_or(""), platform::read_file_bytes(written / name).value())
            << name;
    }
    EXPECT_NE(platform::read_file_bytes(shipped / kProjectName).value_or("").find(R"("usb_com_port": "/dev/ttyUSB0")"),
              std::string::npos);
    const auto ours = run_cli_log_import(written / kLogName);
    const auto theirs = run_cli_log_import(shipped / kLogName);
    ASSERT_TRUE(ours.has_value()) << ours.error();
    ASSERT_TRUE(theirs.has_value()) << theirs.error();
    EXPECT_EQ(theirs->frames, ours->frames);
    EXPECT_GT(ours->frames.size(), 3000u);
    EXPECT_LT(fs::file_size(shipped / kLogName), 64u * 1024u);
}

// The samples the build puts beside the program, copied to another folder,
// load from there without a warning: the project names its log and DBC
// relative to itself, and the log carries a value of every signal of the DBC.
// Saving over the copy that is the demo project is refused.
TEST_F(DemoProject, ACopyOfTheInstalledSamplesLoadsAnywhereAndDecodesEverySignal) {
    const fs::path installed = fs::path(NARVO_EXECUTABLE).parent_path() / "samples";
    ASSERT_TRUE(fs::exists(installed / kProjectName)) << "the build puts the samples beside the program";
    const fs::path elsewhere = dir_.path() / "elsewhere" / "Narvo";
    fs::create_directories(elsewhere);
    fs::copy(installed, elsewhere / "samples", fs::copy_options::recursive);
    const fs::path project = elsewhere / "samples" / kProjectName;

    AnalyzerApp app;
    load_project_into_app(app, project);
    ASSERT_TRUE(test::settle_log_load(app));
    for (const ConsoleEntry& line : app.console_lines) {
        EXPECT_TRUE(line.level != ConsoleLevel::Warning && line.level != ConsoleLevel::Error) << line.text;
    }
    EXPECT_EQ(app.log_loading.loaded_log_paths, std::vector<fs::path>{elsewhere / "samples" / kLogName});
    const DbcDatabase* dbc = app.buses.database(1);
    ASSERT_NE(dbc, nullptr);
    EXPECT_EQ(dbc->path, elsewhere / "samples" / kDbcName);
    EXPECT_TRUE(dbc->warnings.empty());
    const auto& frames = app.measurement->store().frame_list;
    EXPECT_GT(frames.size(), 3000u);
    std::size_t signals = 0;
    for (const Message& message : dbc->dbc.messages) {
        for (const Signal& signal : message.signals) {
            ++signals;
            std::size_t decoded = 0;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                if (sample_signal(*dbc, message, signal, frames[i])) ++decoded;
            }
            EXPECT_GT(decoded, 100u) << signal.name;
        }
    }
    EXPECT_EQ(signals, 7u);
    ASSERT_TRUE(app.signal_graphs.graphs.contains(1));
    EXPECT_EQ(app.signal_graphs.graphs.at(1).selected_signals,
              (std::vector<SignalKey>{SignalKey{1, 0x100, "EngineSpeed"}, SignalKey{1, 0x200, "VehicleSpeed"}}));
    ASSERT_TRUE(app.transmit.tx_editor_states.contains(1));
    ASSERT_EQ(app.transmit.tx_editor_states.at(1).rows.size(), 1u);
    EXPECT_EQ(app.transmit.tx_editor_states.at(1).rows[0].name, "EngineData");

    const fs::path cwd = fs::current_path();
    fs::current_path(elsewhere);  // the copy is the demo project for a program started in its folder
    const std::string before = platform::read_file_bytes(project).value();
    app.workspaces[0].name = "Changed";
    const bool saved = save_project(app, project);
    fs::current_path(cwd);
    EXPECT_FALSE(saved);
    ASSERT_FALSE(app.console_lines.empty());
    EXPECT_EQ(app.console_lines.back().text, "The bundled Demo project cannot be overwritten. Use Save As to create a copy.");
    EXPECT_EQ(platform::read_file_bytes(project).value(), before);
}

// The demo project beside the executable is found before the working
// folder's; the working folder's stands in when there is none beside it.
TEST_F(DemoProject, TheOneBesideTheExecutableWinsOverTheWorkingFolders) {
    const fs::path program = dir_.path() / "program";
    const fs::path work = dir_.path() / "work";
    for (const fs::path& folder : {program, work}) {
        fs::create_directories(folder / "samples");
        std::ofstream(folder / "samples" / kProjectName) << "{}";
    }
    EXPECT_EQ(demo_project_path_in(program, work), program / "samples" / kProjectName);
    EXPECT_EQ(demo_project_path_in(std::nullopt, work), work / "samples" / kProjectName);
    fs::remove(program / "samples" / kProjectName);
    EXPECT_EQ(demo_project_path_in(program, work), work / "samples" / kProjectName);
    fs::remove(work / "samples" / kProjectName);
    EXPECT_EQ(demo_project_path_in(program, work), std::nullopt);
}

}  // namespace
}  // namespace narvo
