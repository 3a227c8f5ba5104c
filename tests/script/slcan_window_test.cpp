// Frames of scripts as an SLCAN adapter sees them: the adapter is played on a
// pseudo-terminal, pushes one received frame, and records every command the
// back end writes.

#include <fstream>

#include <gtest/gtest.h>

#include "app/buses.hpp"
#include "app/steps/measurement.hpp"
#include "hardware/slcan/fake_adapter.hpp"
#include "script/controls.hpp"
#include "support/headless_window.hpp"
#include "support/log_test_support.hpp"
#include "support/window_app.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSlcanWindowDbc = R"(VERSION ""

BU_: ECU

BO_ 256 EngineStatus: 8 ECU
 SG_ RPM : 0|16@1+ (1,0) [0|65535] "rpm" ECU
 SG_ Counter : 16|8@1+ (1,0) [0|255] "" ECU

BO_ 2147483938 SmallExt: 4 ECU
 SG_ Flag : 0|8@1+ (1,0) [0|255] "" ECU
)";

class ScriptSlcanWindow : public HeadlessWindowBase {
protected:
    testing::TempDir root;
};

TEST_F(ScriptSlcanWindow, AdapterSeesExactFrames) {
    FakeSlcanAdapter adapter;
    ASSERT_TRUE(adapter.ready());
    test::use_one_simulated_input(app, root.path());
    app.hardware_channels.front().hardware_type = HardwareType::UsbCom;
    app.hardware_channels.front().device = adapter.path();
    const auto dbc = root.path() / "engine.dbc";
    std::ofstream(dbc) << kSlcanWindowDbc;
    load_dbc_into_bus(app, dbc.string(), 1);
    ASSERT_NE(app.buses.database(1), nullptr);

    ScriptItem item;
    item.name = "slcan";
    item.sections_known = true;
    item.source_start_stop = "on stop {\n  send_message(0x3FF, [0x55]);\n}";
    item.source_timer = "on timer 10ms {\n  send_message(0x300, [0xAA]);\n}";
    item.source_msg_sig =
        "on message rx 0x200 {\n"
        "  send_message(0x201, [frame_byte(0) + 1]);\n"
        "  set_signal(\"EngineStatus\", \"Counter\", 7);\n"
        "  set_signal(\"EngineStatus\", \"RPM\", 258);\n"
        "  send_message(\"SmallExt\", [1, 2, 3, 4]);\n"
        "}";
    app.scripts.workspace.scripts = {item};
    app.scripts.workspace.sources_dirty = true;
    arm_script(app.scripts.workspace, 0);
    ASSERT_EQ(app.scripts.workspace.status_text, "slcan armed.");

    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    frames_for(100ms);
    adapter.send("t200141\r");
    // The window's frames until the answer to 0x200 and twenty timer sends reached the adapter, however busy the machine.
    const auto sent = [&](std::string_view command) {
        const auto seen = adapter.commands();
        return std::count(seen.begin(), seen.end(), command);
    };
    EXPECT_TRUE(frames_until([&] { return sent("T00000122401020304") > 0 && sent("t3001AA") >= 20; }, 20s));
    stop_measurement(app);

    const auto commands = adapter.commands();
    const auto position = [&](std::string_view command) {
        return std::find(commands.begin(), commands.end(), command) - commands.begin();
    };
    const auto count = [&](std::string_view command) { return std::count(commands.begin(), commands.end(), command); };
    EXPECT_EQ(count("t201142"), 1);
    const std::string counter_only = "t1008" "0000070000000000";
    const std::string rpm_and_counter = "t1008" "0201070000000000";
    EXPECT_EQ(count(counter_only), 1);     // Counter alone the first time
    EXPECT_EQ(count(rpm_and_counter), 1);  // RPM set, Counter kept
    EXPECT_LT(position(counter_only), position(rpm_and_counter));
    EXPECT_EQ(count("T00000122401020304"), 1);  // extended, as the DBC marks it
    EXPECT_GE(count("t3001AA"), 20);
    EXPECT_EQ(count("t3FF155"), 1);
    EXPECT_GT(position("t3FF155"), position("t201142"));
}

}  // namespace
}  // namespace narvo
