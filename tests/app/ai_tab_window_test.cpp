// The AI Assistant tab in the real window on a virtual X display of its own.
// The window runs in this process, so the test sets the assistant's state
// directly; keys and clicks go through the X server as a user's would. Four
// states are read back from the window and kept in the build's tests folder
// for a look: the conversation with the lookup popup, the settings, the local
// AI install, and the unlock form of a locked key. The window record drawn
// headless shows an answer's time link moving the Log Monitor.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "ai/credentials.hpp"
#include "ai/key_lock.hpp"
#include "app/analyzer_app.hpp"
#include "app/window/glfw_window.hpp"
#include "dbc/sample_dbc.hpp"
#include "support/drawn_text.hpp"
#include "support/headless_window.hpp"
#include "support/xvfb_window.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kEngineDbc = R"(VERSION ""
BS_:
BU_: ECU
BO_ 416 EngineData: 8 ECU
 SG_ EngineSpeed : 0|16@1+ (1,0) [0|8000] "rpm" ECU
 SG_ EngineTemp : 16|8@1+ (1,-40) [-40|215] "degC" ECU
 SG_ EngineLoad : 24|8@1+ (1,0) [0|100] "%" ECU
)";

using test::window_named;

class AiTabWindow : public test::XvfbWindowTest {};

TEST_F(AiTabWindow, ShowsTheConversationTheSettingsTheInstallAndTheUnlockForm) {
    const fs::path keep = fs::path(NARVO_TEST_BINARY_DIR) / "screens";
    fs::create_directories(keep);
    // A key stored for ChatGPT under a password: choosing ChatGPT at the end shows it locked.
    {
        AiAssistantState stored;
        stored.provider = AiProvider::ChatGpt;
        stored.api_key_input = "sk-stored";
        lock_api_key(stored, "four", "four", credentials_path());
        ASSERT_TRUE(stored.api_key_locked) << stored.api_key_error.value_or("");
    }

    AnalyzerApp app;
    app.buses.set_database(1, std::make_shared<const DbcDatabase>(test_support::database_from_text(kEngineDbc)));
    app.active_workspace().dock_state = dock::DockState::with_tabs({TabId{TabKind::AiAssistant, 1}});
    AiAssistantState& ai = app.ai;
    select_ai_provider(ai, AiProvider::ChatGpt, std::nullopt);
    ai.api_key_input = "sk-test-key";
    ai.redact_frame_data = true;
    ai.remember_api_key = true;
    ai.lock_password = ai.lock_confirmation = "abcd";
    const std::vector<WorkDetail> steps = {{"Message lookup", "@m:1A0", "Bus 1 0x1A0  EngineData"},
                                           {"Signal at 12.5 s", "@s:EngineSpeed@12.5", "EngineSpeed = 2140 rpm"}};
    ai.messages = {{"How fast does the engine turn at 12.5 s?", "10:00:00", std::nullopt, true, false},
                   {"엔진 속도는 12.5초에 2,140 rpm입니다.\nSee [12.5s](narvo://log.go/12.5s) for the frame.", "10:00:04", steps,
                    false, false},
                   {"Why does it drop after 20 s?", "10:00:10", std::nullopt, true, false},
                   {"", "10:00:10", std::nullopt, false, true}};
    ai.busy = true;
    ai.request_started_at = std::chrono::steady_clock::now();

    // The steps, each taken once the frame before shows what the last one did.
    std::vector<std::string> shots;
    std::vector<std::string> failures;
    int stage = 0;
    int since = 0;  // frames since the stage began
    const auto next = [&] {
        ++stage;
        since = 0;
    };
    const auto shoot = [&](const char* name) {
        if (!test::write_png(test::read_back_buffer(), keep / name)) failures.push_back(std::string("could not write ") + name);
        shots.push_back(name);
    };
    const auto tab = [] { return window_named("AiAssistant(1)"); };
    const auto gear = [&] {
        const ImGuiWindow* body = tab();
        const ImVec2 start = body->DC.CursorStartPos;
        const float width = body->WorkRect.Max.x - start.x;
        return ImVec2(start.x + std::max(width - 6.0f, 180.0f) - 11.0f, start.y + app.ui_tuning.signal_tree.toolbar_height / 2);
    };
    WindowTestHooks hooks;
    hooks.frame_stats = true;  // prints the frame times while the answer is awaited
    hooks.screenshot = dir_ / "last.png";
    hooks.frames = 3000;  // an upper bound: the steps end the run
    hooks.after_frame = [&](int frame) {
        ++since;
        switch (stage) {
            case 0:  // the answer's work details opened, then the keys typed without a click first
                if (frame < 5 || window_named("ai_transcript") == nullptr) return;
                {
                    ImGuiWindow* transcript = window_named("ai_transcript");
                    const int answer = 1;
                    ImGuiID id = ImHashData(&answer, sizeof answer, transcript->ID);
                    id = ImHashStr("ai_work_details", 0, id);
                    transcript->StateStorage.SetInt(ImHashStr("Work details (2)###details", 0, id), 1);
                }
                glfwSetCursorPos(glfwGetCurrentContext(), 300, 300);
                xdotool({"type", "--delay", "20", "show #s:Eng"});
                next();
                return;
            case 1:  // the lookup lists the signals
                if (ai.prompt_input != "show #s:Eng" || window_named("##ai_lookup_popup") == nullptr || since < 5) return;
                if (ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(U'엔') == nullptr) failures.push_back("no Hangul glyph");
                shoot("ai_tab.png");
                click_at(gear());
                next();
                return;
            case 2:  // the settings popup
                if (GImGui->OpenPopupStack.Size == 0 || since < 5) return;
                shoot("ai_settings.png");
                select_ai_provider(ai, AiProvider::Local, credentials_path());
                ai.installing = true;
                {
                    std::lock_guard lock(ai.installer->mutex);
                    ai.installer->progress = InstallerProgress{"Downloading model", "2m", "1.5M", 42.0f};
                }
                next();
                return;
            case 3:  // the local AI install
                if (since < 5) return;
                shoot("ai_local_install.png");
                ai.installing = false;
                // As the provider row does: presets, and the key and passwords cleared.
                select_ai_provider(ai, AiProvider::ChatGpt, credentials_path());
                ai.api_key_input.clear();
                ai.lock_password.clear();
                ai.lock_confirmation.clear();
                ai.busy = false;
                ai.messages.pop_back();
                // A click beside the popup closes it.
                click_at(ImVec2(tab()->Pos.x + 10, tab()->Pos.y + tab()->Size.y - 60));
                next();
                return;
            case 4:  // the unlock form of the locked key
                if (GImGui->OpenPopupStack.Size != 0 || since < 5) return;
                if (const ImGuiWindow* body = tab()) {
                    const std::vector<std::string> lines = test::drawn_lines(*body->DrawList);
                    if (std::ranges::none_of(lines, [](const std::string& l) { return l.find("EnterpwtounlockAI:") != std::string::npos; })) {
                        failures.push_back("no unlock form");
                    }
                }
                shoot("ai_unlock.png");
                app.exit_confirmed = true;
                glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
                next();
                return;
            default: return;
        }
    };
    WindowOptions options;
    options.width = 1200;
    options.height = 860;
    ASSERT_EQ(run_analyzer_window(app, options, hooks), 0);
    EXPECT_EQ(shots, (std::vector<std::string>{"ai_tab.png", "ai_settings.png", "ai_local_install.png", "ai_unlock.png"}))
        << "stopped at step " << stage << " with the draft \"" << ai.prompt_input << '"';
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_TRUE(ai.api_key_locked);
}

class AiTabInTheWindowRecord : public HeadlessWindowBase {};

TEST_F(AiTabInTheWindowRecord, ClickingAnAnswersTimeLinkMovesTheLogMonitor) {
    std::vector<CanFrame> frames;
    for (std::uint64_t i = 0; i < 200; ++i) {
        const std::uint8_t data[] = {static_cast<std::uint8_t>(i), 1};
        frames.push_back(new_can_frame(0x1A0, data, 1));
        frames.back().timestamp_us = i * 100'000;
    }
    app.measurement->store().frame_list.append(frames);
    ASSERT_TRUE(app.open_view_tab("AiAssistant").opened);
    app.ai.messages = {{"See [12.5s](narvo://log.go/12.5s).", "10:00:00", std::nullopt, false, false}};
    frame({-100, -100}, false);
    frame({-100, -100}, false);
    const ImGuiWindow* transcript = window_named("ai_transcript");
    ASSERT_NE(transcript, nullptr);
    // The link's label follows "See ": the pointer walks down the transcript there until a click hits it.
    const float x = transcript->Pos.x + 9 + ImGui::CalcTextSize("See ").x + 4;
    for (float y = transcript->Pos.y; y < transcript->Pos.y + transcript->Size.y && app.ai.status == "Ready"; y += 4) {
        click(ImVec2(x, y));
    }
    EXPECT_EQ(app.ai.status, "Navigation link executed: @log.go=12.5s");
    frame({-100, -100}, false);
    frame({-100, -100}, false);
    EXPECT_EQ(app.log_monitor.tabs[1].selected_frame, 125u);
}

}  // namespace
}  // namespace narvo
