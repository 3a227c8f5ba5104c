// The AI Assistant tab in the real window on a virtual X display of its own.
// The window runs in this process, so the test sets the assistant's state
// directly; keys and clicks go through the X server as a user's would. Four
// states are read back from the window and kept for a look (see
// support/kept_screens.hpp): the conversation with the lookup popup, the
// settings, the local AI install, and the unlock form of a locked key. The
// window record drawn headless shows an answer's time link moving the Log
// Monitor.

#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "ai/credentials.hpp"
#include "ai/local_pack.hpp"
#include "ai/provider.hpp"
#include "ai/provider_service.hpp"
#include "ai/installer.hpp"
#include "ai/shared_history.hpp"
#include "ai/key_lock.hpp"
#include "app/ai.hpp"
#include "app/analyzer_app.hpp"
#include "app/log_loading.hpp"
#include "app/steps/measurement.hpp"
#include "app/buses.hpp"
#include "app/window/glfw_window.hpp"
#include "dbc/sample_dbc.hpp"
#include "support/dbc_fixtures.hpp"
#include "support/kept_screens.hpp"
#include "support/file_site.hpp"
#include "support/free_port.hpp"
#include "support/drawn_text.hpp"
#include "support/headless_window.hpp"
#include "support/log_test_support.hpp"
#include "support/window_app.hpp"
#include "support/xvfb_window.hpp"
#include "update/download.hpp"
#include "base/text_trim.hpp"

// Last: Xlib defines short macros (None, Status, Bool).
#include <X11/Xlib.h>

namespace narvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::window_named;

using test::free_port;

// The stand-in local model server installed as the user's pack under `data`
// (the XDG data folder), with its record; its behaviour set by `mode`.
fs::path install_stand_in_server(const fs::path& data, std::string_view mode) {
    const fs::path pack = data / "Narvo" / "LocalAI" / "ai";
    fs::create_directories(pack / "models");
    fs::copy_file(fs::path(NARVO_SOURCE_DIR) / "tests" / "ai" / "fake_llama_server.py", pack / "llama-server");
    fs::permissions(pack / "llama-server", fs::perms::owner_all);
    std::ofstream(pack / "models" / "Qwen3.5-2B-Q4_K_M.gguf") << "weights";
    std::ofstream(pack / "mode.txt") << mode;
    const PackFileList record{{PackFile{"ai/llama-server", *sha256_of_file(pack / "llama-server"), ""},
                               PackFile{"ai/models/Qwen3.5-2B-Q4_K_M.gguf", *sha256_of_file(pack / "models" / "Qwen3.5-2B-Q4_K_M.gguf"), ""}}};
    std::ofstream(pack.parent_path() / kInstalledFilesRecord) << json::to_pretty_text(record);
    return pack.parent_path();
}

// The local server settings of a test: a free port, short probes, our watchdog.
void use_stand_in_server(LocalServerSettings& server, const fs::path& pack_root) {
    server.port = free_port();
    server.ready_timeout = std::chrono::seconds(20);
    server.probe_interval = std::chrono::milliseconds(50);
    server.watchdog_program = NARVO_EXECUTABLE;
    server.pack_roots = PackRoots{pack_root, std::nullopt};
}

class AiTabWindow : public test::XvfbWindowTest {};

TEST_F(AiTabWindow, ShowsTheConversationTheSettingsTheInstallAndTheUnlockForm) {
    const fs::path keep = test::kept_screens_folder(dir_);
    // A key stored for ChatGPT under a password: choosing ChatGPT at the end shows it locked.
    {
        AiAssistantState stored;
        stored.provider = AiProvider::ChatGpt;
        stored.api_key_input = "sk-stored";
        lock_api_key(stored, "four", "four", credentials_path());
        ASSERT_TRUE(stored.api_key_locked) << stored.api_key_error.value_or("");
    }

    AnalyzerApp app;
    app.buses.set_database(1, std::make_shared<const DbcDatabase>(test_support::database_from_text(test::kEngineDataDbc)));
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


// The window keeps drawing while the local server starts and a turn runs.
// From the Enter that sends the prompt to the answer, the pointer moves a
// pixel through the X server after every frame, so the window draws as fast
// as it can; the frames per second, the longest time to build and draw one
// and the longest time between two are printed.
TEST_F(AiTabWindow, PrintsTheFramesWhileTheLocalServerStartsAndATurnRuns) {
    AnalyzerApp app;
    app.active_workspace().dock_state = dock::DockState::with_tabs({TabId{TabKind::AiAssistant, 1}});
    use_stand_in_server(app.ai_client_settings.local_server, install_stand_in_server(dir_ / "data", "listen_after 2"));
    app.ai.provider = AiProvider::Local;
    app.ai.model = std::string(kLocalAiDefaultModel);
    Display* pointer = XOpenDisplay(nullptr);  // a connection of its own, so the moves count as the user's
    ASSERT_NE(pointer, nullptr);
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> first, last;
    Clock::duration longest_gap{0};
    std::chrono::nanoseconds longest_build{0}, build{0};
    int frames = 0;
    int step = 1;
    bool typed = false, asked = false, started = false;
    WindowTestHooks hooks;
    hooks.frame_stats = true;
    hooks.frames = 100000;  // an upper bound: the turn's end or the deadline ends the run
    const auto give_up = Clock::now() + 90s;
    hooks.frame_time = [&](std::chrono::nanoseconds took) { build = took; };
    hooks.after_frame = [&](int frame) {
        const auto now = Clock::now();
        if (!typed && frame >= 5) {
            glfwSetCursorPos(glfwGetCurrentContext(), 300, 300);
            xdotool({"type", "--delay", "20", "What is in the log?"});
            typed = true;
        } else if (typed && !asked && app.ai.prompt_input == "What is in the log?") {
            xdotool({"key", "Return"});
            asked = true;
            return;  // counted from the frame that takes the Enter
        }
        if (!asked) return;
        started = started || app.local_ai_server.has_value();
        if (last) longest_gap = std::max(longest_gap, now - *last);
        if (!first) first = now;
        last = now;
        longest_build = std::max(longest_build, build);
        ++frames;
        XWarpPointer(pointer, None, None, 0, 0, 0, 0, step, 0);
        XFlush(pointer);
        step = -step;
        const bool ended = !app.ai.busy && !app.ai.messages.empty() && !app.ai.messages.back().pending;
        if (ended || now > give_up) {
            app.exit_confirmed = true;
            glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
        }
    };
    WindowOptions options;
    options.width = 1000;
    options.height = 700;
    const int result = run_analyzer_window(app, options, hooks);
    XCloseDisplay(pointer);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(first.has_value()) << "no turn ran: " << app.ai.status << ", draft \"" << app.ai.prompt_input << '"';
    EXPECT_TRUE(started) << "the local server never started";
    EXPECT_EQ(app.ai.status, "Done") << app.ai.last_result;
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("local server start and turn: %d frames in %.0f ms (%.1f frames/s), longest frame %.1f ms, "
                "longest time between two %.1f ms\n",
                frames, ms(*last - *first), frames * 1000.0 / std::max(ms(*last - *first), 1.0), ms(longest_build),
                ms(longest_gap));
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
    ASSERT_TRUE(app.open_view_tab(TabKind::AiAssistant).opened);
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


// Whole turns through the window record, drawn headless: a log python-can
// wrote and a DBC loaded as the user would, the prompt typed into the bar and
// sent with Enter, the provider a loopback service or the stand-in local
// model server. Every wait has a deadline.
class AiTurnsInTheWindow : public HeadlessWindowBase {
protected:
    void SetUp() override {
        HeadlessWindowBase::SetUp();
        if (!testing::python_with_can()) GTEST_SKIP() << "python3 with python-can is not installed";
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnter;
        app.log_storage_settings.temp_directory = (dir_.path() / "temp").string();
        // Frames of EngineData every 100 ms for 20 s, from 0 s.
        std::vector<CanFrame> frames;
        for (std::uint32_t i = 0; i < 200; ++i) {
            const std::uint8_t data[] = {static_cast<std::uint8_t>(i), 0x08, 90, 40, 0, 0, 0, 0};
            frames.push_back(new_can_frame(0x1A0, data, 1));
            frames.back().timestamp_us = std::uint64_t{i} * 100'000;
        }
        const fs::path list = dir_.path() / "frames.txt";
        {
            std::ofstream out(list);
            for (const std::string& line : testing::frame_lines(frames)) out << line << '\n';
        }
        const fs::path asc = dir_.path() / "engine.asc";
        ASSERT_TRUE(testing::run_python_can_tool({"write", asc.string(), list.string()}).has_value());
        const fs::path dbc = dir_.path() / "engine.dbc";
        std::ofstream(dbc) << test::kEngineDataDbc;
        load_dbc_into_bus(app, dbc.string(), 1);
        ASSERT_NE(app.buses.database(1), nullptr);
        start_log_load_from_path(app, asc);
        ASSERT_TRUE(test::settle_log_load(app));
        ASSERT_TRUE(app.open_view_tab(TabKind::AiAssistant).opened);
        idle();
    }

    void idle() { frame({-100, -100}, false); }
    // Types into the prompt bar, which has the keyboard focus, and presses Enter.
    void ask(const char* prompt) {
        // The editor takes the focus when the tab first shows; after a click
        // elsewhere the user clicks into it.
        const ImGuiWindow* body = tab();
        const ImGuiID editor = ImHashStr("##ai_prompt", 0, body->ID);
        if (!frames_until([&] { return GImGui->ActiveId == editor; }, 2s)) {
            const float bottom = body->Pos.y + body->Size.y;
            const std::optional<ImVec2> at =
                find_item(editor, ImVec2(body->Pos.x + 60, bottom - 50), ImVec2(body->Pos.x + 200, bottom), ImVec2(20, 3));
            ASSERT_TRUE(at.has_value()) << "no prompt editor";
            click(*at);
        }
        ASSERT_EQ(GImGui->ActiveId, editor) << "the prompt never took the focus";
        type(prompt);
        ASSERT_EQ(app.ai.prompt_input, prompt);
        ImGui::GetIO().KeysDown[kEnter] = true;
        idle();
        ImGui::GetIO().KeysDown[kEnter] = false;
        idle();
    }
    bool turn_ended() const { return !app.ai.busy && !app.ai.reply_receiver && !app.ai.turn.pending_reply; }
    ImGuiWindow* tab() const { return window_named("AiAssistant(1)"); }
    std::vector<std::string> transcript_lines() const {
        const ImGuiWindow* transcript = window_named("ai_transcript");
        return transcript ? test::drawn_lines(*transcript->DrawList) : std::vector<std::string>{};
    }
    static bool has(const std::vector<std::string>& lines, std::string_view text) {
        return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    // Where the pointer hovers the bar's button `label`, at the tab's lower right.
    std::optional<ImVec2> bar_button(const char* label) {
        const ImGuiWindow* body = tab();
        const ImVec2 max(body->Pos.x + body->Size.x, body->Pos.y + body->Size.y);
        return find_item(ImHashStr(label, 0, body->ID), ImVec2(max.x - 70, max.y - 60), max, ImVec2(4, 3));
    }

    static constexpr int kEnter = 257;
    narvo::testing::TempDir dir_;
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
    test::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
    test::ScopedEnv state_{"XDG_STATE_HOME", (dir_.path() / "state").string()};
    test::ScopedEnv temp_{"TMPDIR", dir_.path().string()};
};

TEST_F(AiTurnsInTheWindow, AHostedTurnADirectCommandALinkAStopAndAMeasurement) {
    test::ProviderService service(dir_.path() / "service", test::ProviderService::Scheme::Http);
    service.answer(1, test::chat_reply("`<NARVO_ANALYSIS_REQUIRED/>`"));
    service.answer(2, test::chat_reply("@log.ids"));
    service.answer(3, test::chat_reply(""));
    service.answer(4, test::chat_reply("EngineData is the only message. See [12.5s](narvo://log.go/12.5s) for one frame.\n"
                                       "<narvo_final/>"));
    app.ai.provider = AiProvider::Custom;
    app.ai.endpoint = service.base() + "/v1/chat/completions";
    app.ai.model = "custom-model";
    app.ai.external_transfer_authorized = true;

    // A typed question: an answer with its work details.
    ask("Which messages are in the log?");
    ASSERT_TRUE(frames_until([&] { return turn_ended(); }, 60s)) << app.ai.status;
    EXPECT_EQ(app.ai.status, "Done") << app.ai.last_result;
    ASSERT_EQ(app.ai.messages.size(), 2u);
    EXPECT_EQ(app.ai.messages[1].text, "EngineData is the only message. See [12.5s](narvo://log.go/12.5s) for one frame.");
    EXPECT_EQ(service.request_count(), 4);
    idle();
    EXPECT_TRUE(has(transcript_lines(), "Workdetails(2)"));

    // Its time link moves the Log Monitor to the frame at 12.5 s.
    const ImGuiWindow* transcript = window_named("ai_transcript");
    ASSERT_NE(transcript, nullptr);
    const float x = transcript->Pos.x + 9 + ImGui::CalcTextSize("EngineData is the only message. See ").x + 4;
    for (float y = transcript->Pos.y; y < transcript->Pos.y + transcript->Size.y && app.ai.status == "Done"; y += 4) {
        click(ImVec2(x, y));
    }
    EXPECT_EQ(app.ai.status, "Navigation link executed: @log.go=12.5s");
    idle();
    idle();
    EXPECT_EQ(app.log_monitor.tabs[1].selected_frame, 125u);

    // A direct command answers at once, its output in one work detail.
    ask("@log.ids");
    ASSERT_EQ(app.ai.messages.size(), 4u);
    ASSERT_TRUE(app.ai.messages[3].work_details.has_value());
    EXPECT_EQ(app.ai.messages[3].work_details->front().title, "Direct Narvo command");
    EXPECT_NE(app.ai.messages[3].work_details->front().output.find("1A0"), std::string::npos)
        << app.ai.messages[3].work_details->front().output;
    EXPECT_TRUE(app.ai.status.starts_with("Command executed: ")) << app.ai.status;
    EXPECT_EQ(service.request_count(), 4) << "nothing was sent";
    EXPECT_TRUE(frames_until([&] { return has(transcript_lines(), "Workdetails(1)"); }, 10s));

    // A question whose call never ends: the stop button ends the turn.
    service.script(5, R"({"action":"stall","seconds":60})");
    ask("Why does it stall?");
    ASSERT_TRUE(frames_until([&] { return service.request_count() == 5; }, 30s));
    ASSERT_TRUE(app.ai.busy);
    const std::optional<ImVec2> stop = bar_button("##ai_stop");
    ASSERT_TRUE(stop.has_value());
    click(*stop);
    EXPECT_TRUE(frames_until([&] { return turn_ended(); }, 30s));
    EXPECT_EQ(app.ai.status, "Stopped");
    EXPECT_FALSE(app.ai.messages.back().pending);

    // A measurement started while a question runs stops it and says why.
    service.script(6, R"({"action":"stall","seconds":60})");
    ask("Anything while it records?");
    ASSERT_TRUE(frames_until([&] { return service.request_count() == 6; }, 30s));
    ASSERT_TRUE(app.ai.busy);
    test::use_one_simulated_input(app, dir_.path() / "temp");
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    EXPECT_EQ(app.ai.status, "Stopping AI response for measurement...");
    EXPECT_TRUE(frames_until([&] { return turn_ended(); }, 30s));
    EXPECT_EQ(app.ai.messages.back().text, "AI response stopped because measurement started.");

    // While a measurement runs the bar shows the notice, and a send is refused.
    idle();
    idle();
    const ImGuiWindow* paused = window_named("ai_paused");
    ASSERT_NE(paused, nullptr) << "no notice in place of the editor";
    EXPECT_TRUE(has(test::drawn_lines(*paused->DrawList), "AIpausedduringlogging."));
    app.ai.prompt_input = "Anything new?";
    send_ai_prompt(app, window);
    EXPECT_EQ(app.ai.status, "AI paused during logging.");
    EXPECT_EQ(app.ai.prompt_input, "Anything new?");
    stop_measurement(app);
    EXPECT_EQ(service.request_count(), 6);
}


// The server starts off the window thread; a start that fails still ends the
// send as it always did: the reason shown, the draft kept, nothing in the transcript.
TEST_F(AiTurnsInTheWindow, ALocalServerThatCannotStartLeavesTheDraftAndSaysWhy) {
    use_stand_in_server(app.ai_client_settings.local_server, dir_.path() / "no_pack");
    app.ai.provider = AiProvider::Local;
    app.ai.model = std::string(kLocalAiDefaultModel);

    ask("What is in the log?");
    ASSERT_TRUE(frames_until([&] { return app.ai.status == "Local AI unavailable."; }, 20s)) << app.ai.status;
    EXPECT_TRUE(app.ai.last_result.starts_with("Local AI pack was not found.")) << app.ai.last_result;
    EXPECT_EQ(app.ai.prompt_input, "What is in the log?");
    EXPECT_TRUE(app.ai.messages.empty());
    EXPECT_FALSE(app.ai.busy);
    EXPECT_FALSE(app.local_ai_server.has_value());
}

TEST_F(AiTurnsInTheWindow, LocalStartsTheStandInServerAndAnswers) {
    use_stand_in_server(app.ai_client_settings.local_server, install_stand_in_server(dir_.path() / "data", "listen"));
    const LocalServerSettings& server = app.ai_client_settings.local_server;
    app.ai.provider = AiProvider::Local;
    app.ai.model = std::string(kLocalAiDefaultModel);

    ask("What is in the log?");
    ASSERT_TRUE(frames_until([&] { return turn_ended() && !app.ai.messages.empty(); }, 60s)) << app.ai.status;
    EXPECT_EQ(app.ai.status, "Done") << app.ai.last_result;
    ASSERT_TRUE(app.local_ai_server.has_value());
    EXPECT_EQ(app.ai.endpoint, local_ai_endpoint(server.port));
    EXPECT_EQ(app.ai.messages.back().text, "Local answer 3.");
    idle();
    EXPECT_TRUE(has(transcript_lines(), "Workdetails(4)"));
}
// Enter in each state that starts nothing: the reason and the next step are
// drawn under the prompt bar, and the draft stays.
TEST_F(AiTurnsInTheWindow, EachRefusedSendIsDrawnWithWhatToDoNext) {
    use_stand_in_server(app.ai_client_settings.local_server, dir_.path() / "no_pack");
    app.ai.provider = AiProvider::Local;
    app.ai.model = std::string(kLocalAiDefaultModel);
    const auto press_enter = [&] {
        ImGui::GetIO().KeysDown[kEnter] = true;
        idle();
        ImGui::GetIO().KeysDown[kEnter] = false;
        idle();
    };
    const auto drawn = [&] {
        idle();
        return test::drawn_lines(*tab()->DrawList);
    };
    struct Case {
        const char* status;
        std::vector<const char*> shown;
    };
    const std::vector<Case> cases{
        {"Local AI unavailable.", {"LocalAIpackwasnotfound.", "Download&Install"}},
        {"External data transfer confirmation required.", {"Authorizationrequiredforexternal", "Nothingwassent"}},
        {"Endpoint and model are required.", {"Endpointandmodelarerequired.", "fillinEndpointandModel"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (i == 0) {
            ask("What is in the log?");
        } else {
            app.ai.provider = AiProvider::Custom;
            app.ai.external_transfer_authorized = i == 2;
            app.ai.endpoint = i == 2 ? "" : "https://provider.example/v1/chat/completions";
            app.ai.model = "m";
            press_enter();
        }
        ASSERT_TRUE(frames_until([&] { return app.ai.status == cases[i].status; }, 20s)) << app.ai.status;
        const std::vector<std::string> lines = drawn();
        for (const char* text : cases[i].shown) {
            EXPECT_TRUE(has(lines, text)) << cases[i].status << ": \"" << text << "\" is not drawn in\n" << fmt::format("{}", fmt::join(lines, "\n"));
        }
        EXPECT_EQ(app.ai.prompt_input, "What is in the log?");
        EXPECT_TRUE(app.ai.messages.empty());
    }
}

// What the router call carries after "@" runs: an entry made with the Local
// provider never reaches the hosted one, folders are cut from paths, and with
// Redact on the earlier frame bytes are withheld; the last four entries keep
// their places.
TEST_F(AiTurnsInTheWindow, TheHistorySentObeysThePrivacySettingsOfTheMoment) {
    test::ProviderService service(dir_.path() / "service", test::ProviderService::Scheme::Http);
    const std::string answer = test::chat_reply(R"({"action":"answer","answer":"Fine.","analysis_request":"",)"
                                                R"("uses_previous_turn":false,"independent_of_current_data":true})");
    service.answer(1, answer);
    app.ai.provider = AiProvider::Local;
    ask("@log.frames limit=2");  // local: "00 08 5A 28" rows
    ASSERT_EQ(app.ai.messages.size(), 2u);
    ASSERT_NE(app.ai.messages[1].text.find("0x1A0 [01 08 5A 28"), std::string::npos) << app.ai.messages[1].text;

    app.ai.provider = AiProvider::Custom;
    app.ai.endpoint = service.base() + "/v1/chat/completions";
    app.ai.model = "custom-model";
    app.ai.external_transfer_authorized = true;
    app.ai.prompt_input = "@log.frames limit=3 order=last\n@dbc.summary";  // two lines: as pasted
    send_ai_prompt(app, window);
    idle();
    ASSERT_EQ(app.ai.messages.size(), 4u);
    const std::string folder = dir_.path().string();
    ASSERT_NE(app.ai.messages[3].text.find(folder), std::string::npos) << "the summary names the DBC's folder";

    const auto body = [&](int n) { return service.request(n).find("body")->as_string(); };
    ask("Is the engine running?");
    ASSERT_TRUE(frames_until([&] { return turn_ended(); }, 60s)) << app.ai.status;
    ASSERT_EQ(service.request_count(), 1);
    std::string sent = body(1);
    EXPECT_EQ(sent.find("limit=2"), std::string::npos) << "a Local run was sent";
    EXPECT_EQ(sent.find("0x1A0 [01 08 5A 28"), std::string::npos) << "a Local run's rows were sent";
    EXPECT_EQ(sent.find(folder), std::string::npos) << "a local folder was sent";
    EXPECT_NE(sent.find("engine.dbc"), std::string::npos) << "the file name stays";
    EXPECT_NE(sent.find("[C7 08 5A 28"), std::string::npos) << "with Redact off the hosted run's rows go as they are";
    EXPECT_NE(sent.find(std::string(kLocalEntryWithheld)), std::string::npos) << "a withheld entry keeps its place";

    app.ai.redact_frame_data = true;
    service.answer(2, answer);
    ask("And now?");
    ASSERT_TRUE(frames_until([&] { return turn_ended(); }, 60s)) << app.ai.status;
    ASSERT_EQ(service.request_count(), 2);
    sent = body(2);
    for (std::string_view bytes : {"C7 08 5A 28", "01 08 5A 28", "08 5A 28"}) {
        EXPECT_EQ(sent.find(bytes), std::string::npos) << "raw frame bytes with Redact on: " << bytes;
    }
    EXPECT_EQ(sent.find(folder), std::string::npos);
    EXPECT_NE(sent.find(std::string(kUnredactedEntryWithheld)), std::string::npos);
}

// Error replies as public services send them, shown in the transcript with
// their status and the provider's own words.
TEST_F(AiTurnsInTheWindow, AProvidersErrorReplyIsNamedInTheTranscript) {
    test::ProviderService service(dir_.path() / "service", test::ProviderService::Scheme::Http);
    app.ai.provider = AiProvider::Custom;
    app.ai.endpoint = service.base() + "/v1/chat/completions";
    app.ai.model = "custom-model";
    app.ai.api_key_input = "sk-window-5150";
    app.ai.external_transfer_authorized = true;
    struct Case {
        std::string reply;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases{
        {R"({"status": 401, "body": "{\"error\":{\"message\":\"Incorrect API key provided: sk-window-5150.\",\"code\":\"invalid_api_key\"}}"})",
         {"HTTP401:IncorrectAPIkeyprovided:***."}},
        {R"({"status": 429, "headers": {"Retry-After": "20"}, "body": "{\"error\":{\"message\":\"Rate limit reached.\"}}"})",
         {"HTTP429:Ratelimitreached.", "retryafter20seconds."}},
        {R"({"status": 500, "body": "{\"error\":{\"message\":\"The server had an error.\"}}"})",
         {"HTTP500:Theserverhadanerror."}},
        {R"({"status": 302, "headers": {"Location": "https://elsewhere.example/v1"}, "body": ""})",
         {"HTTP302:", "redirectsarenotfollowed."}},
        // Error pages read with their title, else the status line's text; never as markup.
        {R"({"status": 500, "body": "<!DOCTYPE html>\n<html><head><title>Internal Server Error</title></head><body><h1>500</h1></body></html>"})",
         {"HTTP500:InternalServerError"}},
        {R"({"status": 502, "body": "<!DOCTYPE html><html><body><center>nginx</center></body></html>"})",
         {"HTTP502:BadGateway"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        service.script(static_cast<int>(i) + 1, cases[i].reply);
        ask(("Question " + std::to_string(i + 1)).c_str());
        ASSERT_TRUE(frames_until([&] { return turn_ended(); }, 60s)) << app.ai.status;
        EXPECT_EQ(app.ai.status, "AI request failed.");
        idle();
        const std::vector<std::string> lines = transcript_lines();
        for (const std::string& text : cases[i].shown) EXPECT_TRUE(has(lines, text)) << "\"" << text << "\" is not drawn";
        EXPECT_FALSE(has(lines, "Couldnotparse"));
        EXPECT_FALSE(has(lines, "sk-window-5150"));
        EXPECT_FALSE(has(lines, "<")) << "markup is drawn";
    }
    EXPECT_EQ(service.request_count(), static_cast<int>(cases.size())) << "the redirect is not followed";
}

// A service that echoes the key re-encoded (a redirect repeating the query
// with lower-case escapes, a message with the key lower- or upper-cased, a
// body that is not JSON holding it JSON-escaped, a status line holding it
// percent-encoded): each error is in the transcript and the console with
// the key in no spelling.
TEST_F(AiTurnsInTheWindow, AnEchoedKeyIsInNoSpellingInTheTranscriptOrTheConsole) {
    test::ProviderService service(dir_.path() / "service", test::ProviderService::Scheme::Http);
    app.ai.provider = AiProvider::Gemini;
    app.ai.endpoint = service.base();
    app.ai.model = "gemini-x";
    app.ai.api_key_input = "sk-Live/9f+E&d=Q";
    app.ai.external_transfer_authorized = true;
    const std::vector<std::string> replies{
        R"({"status": 302, "headers": {"Location": "https://login.example/v1beta?key=sk-Live%2f9f%2bE%26d%3dQ"}, "body": ""})",
        R"({"status": 401, "body": "{\"error\":{\"message\":\"API key not valid: sk-live/9f+e&d=q\"}}"})",
        R"({"status": 400, "body": "{\"error\":{\"message\":\"Key SK-LIVE/9F+E&D=Q is disabled.\"}}"})",
        R"({"status": 500, "body": "upstream rejected {\"key\":\"sk-Live\\/9f+E&d=Q\"}"})",
        R"({"status": 503, "reason": "Key sk-live%2F9F%2be%26D%3dq suspended", "body": "<html><body>down</body></html>"})",
    };
    const auto holds_key = [](std::string_view text) {
        const std::string lower = ascii_lower(text);
        return lower.find("sk-live") != std::string::npos || lower.find("e&d=q") != std::string::npos ||
               lower.find("e%26d") != std::string::npos;
    };
    for (std::size_t i = 0; i < replies.size(); ++i) {
        service.script(static_cast<int>(i) + 1, replies[i]);
        const std::size_t console_before = app.console_lines.size();
        ask(("Question " + std::to_string(i + 1)).c_str());
        ASSERT_TRUE(frames_until([&] { return turn_ended(); }, 60s)) << app.ai.status;
        ASSERT_EQ(app.ai.status, "AI request failed.") << replies[i];
        idle();
        const std::string& shown = app.ai.messages.back().text;
        EXPECT_NE(shown.find("***"), std::string::npos) << "the service's echo is shown scrubbed: " << shown;
        EXPECT_FALSE(holds_key(shown)) << shown;
        for (const std::string& line : transcript_lines()) EXPECT_FALSE(holds_key(line)) << line;
        ASSERT_GT(app.console_lines.size(), console_before) << "the failure reaches the console";
        for (std::size_t l = console_before; l < app.console_lines.size(); ++l) {
            EXPECT_FALSE(holds_key(app.console_lines[l].text)) << app.console_lines[l].text;
        }
        EXPECT_NE(app.console_lines.back().text.find("***"), std::string::npos) << app.console_lines.back().text;
    }
    EXPECT_EQ(service.request_count(), static_cast<int>(replies.size()));
}

// A reply asking for more commands than one reply runs: the answer in the
// transcript says under it how many were not run.
TEST_F(AiTurnsInTheWindow, CommandsBeyondTheLimitOfAReplyAreCountedUnderTheAnswer) {
    test::ProviderService service(dir_.path() / "service", test::ProviderService::Scheme::Http);
    std::string commands;
    for (int limit = 1; limit <= 20; ++limit) commands += "@log.ids limit=" + std::to_string(limit) + "\n";
    service.answer(1, test::chat_reply("`<NARVO_ANALYSIS_REQUIRED/>`"));
    service.answer(2, test::chat_reply(commands));
    service.answer(3, test::chat_reply(""));
    service.answer(4, test::chat_reply("EngineData is the only message.\n<narvo_final/>"));
    app.ai.provider = AiProvider::Custom;
    app.ai.endpoint = service.base() + "/v1/chat/completions";
    app.ai.model = "custom-model";
    app.ai.external_transfer_authorized = true;

    ask("Which messages are in the log?");
    ASSERT_TRUE(frames_until([&] { return turn_ended(); }, 60s)) << app.ai.status;
    EXPECT_EQ(app.ai.status, "Done") << app.ai.last_result;
    EXPECT_EQ(app.ai.messages.back().text,
              "EngineData is the only message.\n\n4 requested commands were not run: one AI reply runs at most 16 commands.");
    idle();
    EXPECT_TRUE(has(transcript_lines(), "4requestedcommandswerenotrun:oneAIreplyrunsatmost16commands.")) << fmt::format(
        "{}", fmt::join(transcript_lines(), "\n"));

    // The next turn starts its count afresh.
    service.answer(5, test::chat_reply(R"({"action":"answer","independent_of_current_data":true,"answer":"Hi."})"));
    ask("Hello?");
    ASSERT_TRUE(frames_until([&] { return turn_ended(); }, 60s)) << app.ai.status;
    EXPECT_EQ(app.ai.messages.back().text, "Hi.");
}

// Ctrl+Enter runs the draft as commands: its output shows in the notice
// where the welcome card was, and what the commands ask is not done.
TEST_F(AiTurnsInTheWindow, CtrlEnterShowsItsOutputInTheNoticeAndAppliesNothing) {
    test::use_one_simulated_input(app, dir_.path() / "temp");
    ASSERT_TRUE(test::drawn("ai_transcript", "Welcome to Narvo Assistant"));
    const ImGuiWindow* body = tab();
    ASSERT_NE(body, nullptr);
    const ImGuiID editor = ImHashStr("##ai_prompt", 0, body->ID);
    ASSERT_TRUE(frames_until([&] { return GImGui->ActiveId == editor; }, 2s)) << "the prompt never took the focus";
    type("@app.start");
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    io.KeysDown[kEnter] = true;
    idle();
    io.KeysDown[kEnter] = false;
    io.KeyCtrl = false;
    idle();
    EXPECT_TRUE(app.ai.status.starts_with("Command output ready: ")) << app.ai.status;
    EXPECT_TRUE(test::drawn("ai_transcript", "operation: StartMeasurement"));
    EXPECT_TRUE(test::drawn("ai_transcript", "message: Start measurement requested"));
    EXPECT_FALSE(test::drawn("ai_transcript", "Welcome to Narvo Assistant"));
    EXPECT_TRUE(app.ai.messages.empty());
    EXPECT_EQ(app.ai.prompt_input, "@app.start");
    for (int i = 0; i < 5; ++i) idle();
    EXPECT_FALSE(app.measurement_running) << "the outcome was applied";

    // A notice the user empties gives the welcome card back.
    app.ai.notice_text = "  ";
    idle();
    EXPECT_TRUE(test::drawn("ai_transcript", "Welcome to Narvo Assistant"));
}

// A local pack whose server changed since the installer checked it is named
// as changed, with what to do, not as missing.
TEST_F(AiTurnsInTheWindow, AChangedLocalPackIsReportedAsChangedWithWhatToDo) {
    const fs::path installed = install_stand_in_server(dir_.path() / "data", "listen");
    use_stand_in_server(app.ai_client_settings.local_server, installed);
    std::ofstream(installed / "ai" / "llama-server", std::ios::app) << "# patched\n";
    app.ai.provider = AiProvider::Local;
    app.ai.model = std::string(kLocalAiDefaultModel);

    ask("What is in the log?");
    ASSERT_TRUE(frames_until([&] { return app.ai.status == "Local AI unavailable."; }, 20s)) << app.ai.status;
    EXPECT_TRUE(app.ai.last_result.starts_with("The local AI files in " + (installed / "ai").string() +
                                               " changed since installation"))
        << app.ai.last_result;
    idle();
    const std::vector<std::string> lines = test::drawn_lines(*tab()->DrawList);
    EXPECT_TRUE(has(lines, "changedsinceinstallation")) << fmt::format("{}", fmt::join(lines, "\n"));
    EXPECT_TRUE(has(lines, "InstallthelocalAIagain"));
    EXPECT_FALSE(has(lines, "notfound"));
    EXPECT_FALSE(app.local_ai_server.has_value());
}

// With Redact on, the payload of the user's earlier "@" lines goes to the
// provider as tool results' bytes do: counted, not shown.
TEST_F(AiTurnsInTheWindow, WithRedactOnTheUsersEarlierPayloadsAreNotSent) {
    test::ProviderService service(dir_.path() / "service", test::ProviderService::Scheme::Http);
    service.answer(1, test::chat_reply(R"({"action":"answer","independent_of_current_data":true,"answer":"Fine."})"));
    app.ai.provider = AiProvider::Custom;
    app.ai.endpoint = service.base() + "/v1/chat/completions";
    app.ai.model = "custom-model";
    app.ai.external_transfer_authorized = true;
    app.ai.redact_frame_data = true;
    ask("@tx.send bus=1 id=0x123 data=A1B2C3");
    ASSERT_EQ(app.ai.messages.size(), 2u);
    app.ai.prompt_input = "@tx.send id=0x124 data=0D,0E,0F,10\n@log.ids";
    send_ai_prompt(app, window);
    ASSERT_EQ(app.ai.messages.size(), 4u);
    EXPECT_EQ(service.request_count(), 0) << "direct commands stay local";

    ask("Did the frames go out?");
    ASSERT_TRUE(frames_until([&] { return turn_ended(); }, 60s)) << app.ai.status;
    ASSERT_EQ(service.request_count(), 1);
    const std::string sent = service.request(1).find("body")->as_string();
    for (std::string_view payload : {"A1B2C3", "0D,0E,0F,10"}) EXPECT_EQ(sent.find(payload), std::string::npos) << payload;
    EXPECT_NE(sent.find("@tx.send bus=1 id=0x123 data=[3 bytes redacted]"), std::string::npos) << sent;
    EXPECT_NE(sent.find("@tx.send id=0x124 data=[4 bytes redacted]"), std::string::npos) << sent;
    EXPECT_NE(sent.find("@log.ids"), std::string::npos);
    EXPECT_EQ(app.ai.messages[0].text, "@tx.send bus=1 id=0x123 data=A1B2C3") << "the transcript keeps what was typed";
}

// The shipped installer script installs a fake pack from a loopback download
// site (the server by URL, the model from an archive), refusing a file whose
// SHA-256 differs without leaving anything behind; then the installed server
// answers a question.
TEST_F(AiTurnsInTheWindow, TheShippedInstallerInstallsAPackThatAnswers) {
    const fs::path site = dir_.path() / "site";
    fs::create_directories(site / "packed" / "models");
    fs::copy_file(fs::path(NARVO_SOURCE_DIR) / "tests" / "ai" / "fake_llama_server.py", site / "llama-server");
    std::ofstream(site / "packed" / "models" / "Qwen3.5-2B-Q4_K_M.gguf") << "fake weights";
    auto tar = platform::spawn_process(std::vector<std::string>{"tar", "-czf", (site / "pack.tar.gz").string(), "-C",
                                                                (site / "packed").string(), "models"});
    ASSERT_TRUE(tar.has_value() && tar->wait().value().success());
    test::FileSite downloads(site);

    const fs::path exe = dir_.path() / "exe";
    fs::create_directories(exe / "ai-installer");
    fs::copy_file(fs::path(NARVO_SOURCE_DIR) / "ai-installer" / "install_ai_pack.sh", exe / "ai-installer" / "install_ai_pack.sh");
    const auto write_manifest = [&](const std::string& model_sha) {
        PackFileList manifest;
        manifest.pack = downloads.url("pack.tar.gz");
        manifest.files = {PackFile{"ai/llama-server", *sha256_of_file(site / "llama-server"), "", downloads.url("llama-server")},
                          PackFile{"ai/models/Qwen3.5-2B-Q4_K_M.gguf", model_sha, std::string(kLocalAiDefaultModel),
                                   "pack:models/Qwen3.5-2B-Q4_K_M.gguf"}};
        std::ofstream(exe / "ai-installer" / "narvo-ai-manifest.json") << json::to_pretty_text(manifest);
    };
    const fs::path data = dir_.path() / "data" / "Narvo" / "LocalAI";
    use_stand_in_server(app.ai_client_settings.local_server, data);
    PackRoots& roots = app.ai_client_settings.local_server.pack_roots;
    roots.executable_dir = exe;
    app.ai.provider = AiProvider::Local;
    app.ai.model = std::string(kLocalAiDefaultModel);

    write_manifest(std::string(64, '0'));
    start_local_ai_install(app.ai, roots);
    ASSERT_TRUE(app.ai.installing);
    ASSERT_TRUE(frames_until([&] { return !app.ai.installing; }, 60s));
    ASSERT_TRUE(app.ai.install_outcome.has_value());
    ASSERT_FALSE(app.ai.install_outcome->has_value());
    EXPECT_NE(app.ai.install_outcome->error().find("ai/models/Qwen3.5-2B-Q4_K_M.gguf"), std::string::npos)
        << app.ai.install_outcome->error();
    EXPECT_NE(app.ai.install_outcome->error().find("does not match its SHA-256"), std::string::npos);
    EXPECT_FALSE(fs::exists(data / "ai")) << "a refused install leaves nothing behind";
    EXPECT_TRUE(fs::is_empty(data));

    write_manifest(*sha256_of_file(site / "packed" / "models" / "Qwen3.5-2B-Q4_K_M.gguf"));
    start_local_ai_install(app.ai, roots);
    ASSERT_TRUE(frames_until([&] { return !app.ai.installing; }, 60s));
    ASSERT_TRUE(app.ai.install_outcome.has_value());
    ASSERT_TRUE(app.ai.install_outcome->has_value()) << app.ai.install_outcome->error();
    EXPECT_TRUE(fs::is_regular_file(data / "ai" / "llama-server"));
    EXPECT_TRUE(locate_local_ai_pack(kLocalAiDefaultModel, roots).has_value());

    ask("What is in the log?");
    ASSERT_TRUE(frames_until([&] { return turn_ended() && !app.ai.messages.empty(); }, 60s)) << app.ai.status;
    EXPECT_EQ(app.ai.status, "Done") << app.ai.last_result;
    EXPECT_TRUE(app.ai.messages.back().text.starts_with("Local answer ")) << app.ai.messages.back().text;
}
}  // namespace
}  // namespace narvo
