// The Log Monitor's settings popup drawn headless with its real drawing code:
// its values stay within their ranges and are locked while measuring.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/drawn_text.hpp"
#include "support/headless_gui.hpp"
#include "support/scoped_env.hpp"
#include "views/log_monitor/popups_gui.hpp"

namespace narvo {
namespace {

class LogMonitorSettingsPopup : public HeadlessGuiBase {
protected:
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("settings", nullptr, ImGuiWindowFlags_NoDecoration);
        show_log_monitor_settings(400.0f, scroll_lines, measuring, settings, requests);
        ImGui::End();
    }
    // Drags the field showing `shown` by `dx` points.
    void drag_field(const std::string& shown, float dx) {
        const std::vector<ImVec2> at = test::drawn_at("settings", shown);
        ASSERT_EQ(at.size(), 1u) << shown;
        const ImVec2 from(at[0].x + 4, at[0].y + 6);
        frame(from, false);
        frame(from, true);
        for (int i = 1; i <= 10; ++i) frame(ImVec2(from.x + dx * static_cast<float>(i) / 10.0f, from.y), true);
        frame(ImVec2(from.x + dx, from.y), false);
        frame(ImVec2(-100, -100), false);
    }

    std::uint16_t scroll_lines = 3;
    bool measuring = false;
    LogStorageSettings settings;
    LogMonitorRequests requests;
};

// Scroll lines out of 1..200 come back into it; a storage value dragged past
// its end stops there; while measuring the storage values are locked and say so.
TEST_F(LogMonitorSettingsPopup, ValuesStayInTheirRangesAndLockWhileMeasuring) {
    for (const auto& [given, kept] : {std::pair<std::uint16_t, std::uint16_t>{0, 1}, {900, 200}, {37, 37}}) {
        scroll_lines = given;
        frame(ImVec2(-100, -100), false);
        EXPECT_EQ(scroll_lines, kept) << given;
    }

    drag_field("1000000", -400.0f);  // the RAM frame limit, 10,000 frames a point
    EXPECT_EQ(settings.ram_frame_limit, 1'000u) << "the lower end";
    EXPECT_FALSE(test::drawn("settings", "Settings are locked while measurement is running."));

    measuring = true;
    frame(ImVec2(-100, -100), false);
    EXPECT_TRUE(test::drawn("settings", "Settings are locked while measurement is running."));
    drag_field("1024", 200.0f);  // the chunk size limit
    drag_field("1000", 200.0f);  // the RAM frame limit
    EXPECT_EQ(settings.chunk_size_mb, 1024u);
    EXPECT_EQ(settings.ram_frame_limit, 1'000u);
}

// A blank Log Directory field shows, as its hint, the folder the log sessions
// then go to: the user's state folder's, as the program resolves it.
TEST_F(LogMonitorSettingsPopup, ABlankLogDirectoryShowsTheFolderItWillUse) {
    for (const char* state : {"/st", "/other"}) {
        const test::ScopedEnv state_home("XDG_STATE_HOME", state);
        frame(ImVec2(-100, -100), false);
        const std::string folder = std::string(state) + "/Narvo/log-sessions";
        EXPECT_TRUE(test::drawn("settings", folder)) << folder;
        EXPECT_FALSE(test::drawn("settings", "System temporary directory"));
    }
    settings.temp_directory = "/data/logs";
    frame(ImVec2(-100, -100), false);
    EXPECT_TRUE(test::drawn("settings", "/data/logs"));
    EXPECT_FALSE(test::drawn("settings", "/other/Narvo/log-sessions")) << "a set folder shows no hint";
}

}  // namespace
}  // namespace narvo
