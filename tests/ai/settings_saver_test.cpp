#include "ai/settings_saver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/log_test_support.hpp"
#include "support/scoped_env.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

// Saves handed over faster than the disk takes them: the newest reaches
// settings.json, every write reports success, and a project recorded by the
// window thread meanwhile is not lost to a write from the saver's thread.
TEST(AiSettingsSaver, TheNewestSettingsReachTheFileAndAWriteMeanwhileIsKept) {
    testing::TempDir dir;
    const test::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
    const std::string project = (dir.path() / "engine.nrvfg").string();
    std::size_t written = 0;
    {
        AiSettingsSaver saver;
        for (int i = 0; i < 40; ++i) {
            SavedAiSettings settings;
            settings.model = "model-" + std::to_string(i);
            saver.save(settings);
            if (i == 20) {
                ASSERT_TRUE(save_app_settings(project).has_value());
            }
        }
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (written == 0 && std::chrono::steady_clock::now() < give_up) {
            for (const SettingsWrite& outcome : saver.take_outcomes()) {
                EXPECT_TRUE(outcome.has_value()) << outcome.error();
                ++written;
            }
            std::this_thread::sleep_for(2ms);
        }
    }  // the saver writes what still waits before it ends
    EXPECT_GE(written, 1u);
    const AppSettings stored = load_app_settings();
    EXPECT_EQ(stored.ai_settings.model, "model-39");
    EXPECT_EQ(stored.last_project_path, project);
}

}  // namespace
}  // namespace narvo
