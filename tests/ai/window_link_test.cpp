// The assistant's turn of a window frame, over a window link without a
// window: the settings writes' outcomes reach the console, and a running
// installation asks for the next look in 250 ms.

#include "ai/window_link.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/log_test_support.hpp"
#include "support/scoped_env.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

class AiWindowLinkTest : public ::testing::Test {
protected:
    WindowAiHost host() {
        return WindowAiHost(AiWindowLink{
            state_,
            CommandWindowLink{{}, {}, {}, notice_, false},  // no command runs here
            slot_, settings_, saver_, ConsoleSink{lines_, seen_, 100},
            [this](std::chrono::milliseconds after) { repaints_.push_back(after); }});
    }
    // Steps until the saver has reported a write (or ten seconds have passed).
    void step_until_written() {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        WindowAiHost window = host();
        while (lines_.empty() && std::chrono::steady_clock::now() < give_up) {
            step_ai(window);
            std::this_thread::sleep_for(2ms);
        }
    }
    std::filesystem::path settings_file() const { return dir_.path() / "config" / "Narvo" / "settings.json"; }

    testing::TempDir dir_;
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
    AiAssistantState state_;
    std::optional<std::string> notice_;
    std::optional<LocalAiServer> slot_;
    AiClientSettings settings_;
    AiSettingsSaver saver_;
    std::vector<ConsoleEntry> lines_;
    std::uint64_t seen_ = 0;
    std::vector<std::chrono::milliseconds> repaints_;
};

TEST_F(AiWindowLinkTest, AnUnreadableSettingsFileSetAsideIsAWarningLine) {
    std::filesystem::create_directories(settings_file().parent_path());
    std::ofstream(settings_file()) << "{ not json";
    host().save_ai_settings(state_.saved_settings());
    step_until_written();
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].level, ConsoleLevel::Warning);
    EXPECT_NE(lines_[0].text.find("Could not read " + settings_file().string()), std::string::npos) << lines_[0].text;
}

TEST_F(AiWindowLinkTest, AFailedSettingsWriteIsAnErrorLine) {
    // The settings folder's name is taken by a file: nothing can be written.
    std::filesystem::create_directories(dir_.path() / "config");
    std::ofstream(dir_.path() / "config" / "Narvo") << "x";
    host().save_ai_settings(state_.saved_settings());
    step_until_written();
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].level, ConsoleLevel::Error);
}

TEST_F(AiWindowLinkTest, AWrittenSettingsFileLeavesNoLineAndAnInstallationIsLookedAtAgain) {
    host().save_ai_settings(state_.saved_settings());
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(settings_file()) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(2ms);
    }
    WindowAiHost window = host();
    step_ai(window);
    EXPECT_TRUE(lines_.empty());
    EXPECT_TRUE(repaints_.empty());
    state_.installing = true;
    step_ai(window);
    EXPECT_EQ(repaints_, std::vector<std::chrono::milliseconds>{250ms});
}

}  // namespace
}  // namespace narvo
