// The App Builder's tap on the live measurement: a frame reaches the app's
// frame triggers, and the measurement starts and stops its chains ask for wait
// until the poll has returned; a start raised while the measurement stops is
// dropped, and one raised after a failed start is not.

#include <gtest/gtest.h>

#include "app_builder/window_link.hpp"

namespace narvo {
namespace {

// Records the measurement starts and stops asked of it into a shared list.
struct CountingHost : GuiAppHost {
    explicit CountingHost(std::vector<std::string>& record) : calls(record) {}
    std::vector<std::string>& calls;
    DbcDatabaseMap no_dbcs;

    SystemVariableValues system_variables() override { return {}; }
    const DbcDatabaseMap& dbcs() override { return no_dbcs; }
    void start_measurement() override { calls.emplace_back("start"); }
    void stop_measurement() override { calls.emplace_back("stop"); }
    void transmit(CanFrame) override {}
    bool run_script(std::string_view) override { return false; }
    void console(ConsoleLevel, std::string) override {}
    std::expected<void, std::string> save_package(const std::string&, const GuiAppWorkspaceState&) override { return {}; }
    std::expected<GuiAppWorkspaceState, std::string> open_package(const std::string& path) override {
        return std::unexpected(path);
    }
};

// 0x100 starts the measurement, 0x200 stops it.
GuiAppWorkspaceState measuring_app() {
    GuiAppWorkspaceState app;
    app.is_preview = true;
    const auto block = [](std::uint64_t id, GuiBlockKind kind) { return GuiBlock{id, "b", std::move(kind), {0, 0}, {120, 40}, true}; };
    app.blocks = {block(1, GuiOnFrameReceived{1, 0x100}), block(2, GuiActionBlock{GuiMeasurementAction{GuiRunOperation::Start}}),
                  block(3, GuiOnFrameReceived{1, 0x200}), block(4, GuiActionBlock{GuiMeasurementAction{GuiRunOperation::Stop}})};
    app.connections = {{1, 2, GuiBranch::Always}, {3, 4, GuiBranch::Always}};
    app.rebuild_frame_triggers();
    return app;
}

CanFrame received(std::uint32_t id) {
    CanFrame f;
    f.bus = 1;
    f.id = id;
    f.is_rx = true;
    f.direction_known = true;
    return f;
}

class GuiAppTapTest : public ::testing::Test {
protected:
    GuiAppWorkspaceState document = measuring_app();
    GuiAppDriver driver;
    std::vector<std::string> calls;
    CountingHost host{calls};
    std::unique_ptr<LiveTap> tap = gui_app_live_tap([this]() -> GuiAppWorkspaceState& { return document; }, driver,
                                                    [this] { return std::make_unique<CountingHost>(calls); });
};

TEST_F(GuiAppTapTest, StartsAndStopsWaitForThePollInOrder) {
    tap->on_start(std::chrono::steady_clock::now());
    EXPECT_EQ(tap->on_frame(received(0x200)), TapVerdict::Pass);
    EXPECT_EQ(tap->on_frame(received(0x100)), TapVerdict::Pass);
    EXPECT_TRUE(calls.empty());
    finish_gui_app_intake(driver, host);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "start"}));
    // A click between polls acts at once.
    document.pending_requests.push_back(GuiAppStartRequest{});
    step_gui_app(document, driver, host);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(GuiAppTapTest, AStartRaisedWhileStoppingIsDroppedAndTheNextFrameStepRecovers) {
    tap->on_start(std::chrono::steady_clock::now());
    EXPECT_EQ(tap->on_stop(), InputsAfterStop::Release);
    tap->on_frame(received(0x100));
    tap->on_frame(received(0x200));
    EXPECT_TRUE(std::any_of(document.event_log.begin(), document.event_log.end(), [](const GuiAppLogEntry& e) {
        return e.message == "Start measurement dropped: the measurement is stopping.";
    }));
    // The stop that failed to start a measurement is followed by a frame step: starts work again.
    step_gui_app(document, driver, host);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop"}));
    trigger_gui_app_frame(document, driver, host, received(0x100));
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "start"}));
}

TEST_F(GuiAppTapTest, FramesThisProgramSentStartNothing) {
    CanFrame sent = received(0x100);
    sent.is_rx = false;
    tap->on_frame(sent);
    finish_gui_app_intake(driver, host);
    EXPECT_TRUE(calls.empty());
    EXPECT_NE(driver.latest_frames.find(1, 0x100), nullptr);
}

// What the program sends goes to the frame list, so bindings read it; it starts no chain.
// A new measurement empties the frame list and the newest frames with it.
TEST_F(GuiAppTapTest, SentFramesReachTheBindingsAndANewStartForgetsThem) {
    CanFrame sent = received(0x100);
    sent.is_rx = false;
    sent.set_data(std::vector<std::uint8_t>{20});
    tap->on_sent(std::span<const CanFrame>(&sent, 1));
    finish_gui_app_intake(driver, host);
    EXPECT_TRUE(calls.empty());
    ASSERT_NE(driver.latest_frames.find(1, 0x100), nullptr);
    EXPECT_EQ(driver.latest_frames.find(1, 0x100)->data_hex(), "14");
    tap->on_start(std::chrono::steady_clock::now());
    EXPECT_TRUE(driver.latest_frames.empty());
}

}  // namespace
}  // namespace narvo
