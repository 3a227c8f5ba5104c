/*
 * Drives the assistant through the calls the window makes: a prompt goes in through send_ai_prompt
 * or apply_ai_tab_requests, run_ai_step carries the turn on, and the outcome is read back from
 * app.ai. Requests go to a provider service that the test starts itself and scripts by request
 * number, so replies, request counts and hang-ups can be checked. Settings are written by a saver
 * that the app owns, which is why a test replaces the saver before it reads them back. Other tests
 * switch projects or destroy the app, to check what survives and what ends with it.
 */
#include "app/ai.hpp"

#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ai/provider.hpp"
#include "ai/provider_service.hpp"
#include "ai/settings_saver.hpp"
#include "app/analyzer_app.hpp"
#include "app/project_flow.hpp"
#include "command/user_help.hpp"
#include "platform/process_info.hpp"
#include "platform/read_file.hpp"
#include "project/settings.hpp"
#include "support/null_window.hpp"
#include "support/scoped_env.hpp"
#include "update/status.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

class AppAiTest : public ::testing::Test {
protected:
    testing::TempDir dir_;
    // Reads dir_.path(), so dir_ has to stay declared above it. Members are destroyed in reverse
    // order, which ends this override before the directory it points into goes.
    test::ScopedEnv config_home_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
    NullWindow window_;
};

TEST_F(AppAiTest, ATurnRunsOnTheWindowsDataAndItsSettingsAreKept) {
    test::ProviderService service(dir_.path() / "service", test::ProviderService::Scheme::Http);
    service.answer(1, test::chat_reply(R"({"action":"answer","independent_of_current_data":true,"answer":"Hi."})"));
    AnalyzerApp app;
    app.ai.provider = AiProvider::Custom;
    app.ai.endpoint = service.base() + "/v1/chat/completions";
    app.ai.model = "custom-model";
    app.ai.external_transfer_authorized = true;
    app.ai.prompt_input = "hello";
    send_ai_prompt(app, window_);
    // A turn is over only when all three marks are clear: busy, the reply receiver and the pending
    // reply. The bound of 2000 steps at 5 ms, about 10 s of sleeping, turns a stuck turn into a
    // failed status check instead of a hung test.
    for (int i = 0; i < 2000 && (app.ai.busy || app.ai.reply_receiver || app.ai.turn.pending_reply); ++i) {
        run_ai_step(app, window_);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(app.ai.status, "Done");
    EXPECT_EQ(app.ai.messages.back().text, "Hi.");
    EXPECT_GT(window_.repaints, 0);

    // The settings are written on the saver's own thread; a saver ends only
    // once what it was handed is on disk.
    app.ai_settings_saver = std::make_unique<AiSettingsSaver>();
    // A second app starts with its own state, so equal settings after take_ai_settings_at_start
    // must have come through the file under the temporary config folder.
    AnalyzerApp next;
    take_ai_settings_at_start(next);
    EXPECT_EQ(next.ai.saved_settings(), app.ai.saved_settings());
    EXPECT_FALSE(next.ai.api_key_locked);

    // While a measurement runs, a prompt is turned away before it is sent: the status changes, but
    // the provider's count stays at the one request from the first turn.
    app.measurement_running = true;
    app.ai.prompt_input = "again";
    send_ai_prompt(app, window_);
    EXPECT_EQ(app.ai.status, "AI paused during logging.");
    EXPECT_EQ(service.request_count(), 1);
}

// New Project keeps what belongs to the user and the running program: the
// assistant's settings and the update check. The next "@" command writes the
// settings it kept, so settings.json holds what it held.
TEST_F(AppAiTest, NewProjectKeepsTheAssistantsSettingsAndTheUpdateCheck) {
    AnalyzerApp app;
    app.ai.provider = AiProvider::Custom;
    app.ai.endpoint = "http://127.0.0.1:9/v1/chat/completions";
    app.ai.model = "bench-model";
    app.ai.api_key_input = "typed-key";
    app.ai.redact_frame_data = true;
    app.ai.max_context_chars = 30000;
    app.ai.thinking_mode = false;
    app.ai.api_key_locked = true;
    app.ai.remember_api_key = true;
    const SavedAiSettings settings = app.ai.saved_settings();
    // Writes the file directly, so that its bytes can be kept as the baseline before New Project
    // and the later command touch anything.
    ASSERT_TRUE(save_ai_settings(settings).has_value());
    const std::filesystem::path file = dir_.path() / "config" / "Narvo" / "settings.json";
    const std::string stored = platform::read_file_bytes(file).value();
    // From here to busy comes the state that belongs to the conversation, which New Project has to
    // drop, unlike the settings above and the update state below.
    app.ai.messages.push_back(new_chat_message(app.ai, "old question", true, false));
    app.ai.prompt_input = "half typed";
    app.ai.busy = true;
    app.top.update_status = update_status::CheckFailed{"offline"};
    // Only the receiver moves into the app. The sender stays in this scope, so the channel still
    // has its sending end while new_project runs.
    auto [update_sender, update_receiver] = unbounded_channel<UpdateEvent>();
    app.top.update_channel = std::move(update_receiver);
    app.top.update_service.base_url = "http://127.0.0.1:9/";

    new_project(app);
    EXPECT_EQ(app.ai.saved_settings(), settings);
    EXPECT_EQ(app.ai.api_key_input, "typed-key");
    EXPECT_TRUE(app.ai.api_key_locked);
    EXPECT_TRUE(app.ai.remember_api_key);
    EXPECT_TRUE(app.ai.messages.empty()) << "the conversation starts afresh";
    EXPECT_TRUE(app.ai.prompt_input.empty());
    EXPECT_FALSE(app.ai.busy);
    // get_if gives null when the variant holds another status, so the assertion below has to come
    // before failed is dereferenced.
    const auto* failed = std::get_if<update_status::CheckFailed>(&app.top.update_status);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message, "offline");
    EXPECT_TRUE(app.top.update_channel.has_value()) << "the running check still answers the window";
    EXPECT_EQ(app.top.update_service.base_url, "http://127.0.0.1:9/");

    // A command adds two messages, the typed line and its output. It also hands the settings to
    // the saver, the write that could damage the file if New Project had lost some of them.
    app.ai.prompt_input = "@help";
    send_ai_prompt(app, window_);
    ASSERT_EQ(app.ai.messages.size(), 2u);
    app.ai_settings_saver = std::make_unique<AiSettingsSaver>();  // the write handed over is on disk
    // Comparing bytes is stricter than comparing loaded settings: it also catches a change in
    // layout, or in a value that loading would fill in again.
    EXPECT_EQ(platform::read_file_bytes(file).value(), stored);
    AnalyzerApp next;
    take_ai_settings_at_start(next);
    EXPECT_EQ(next.ai.saved_settings(), settings);
}

// A request sent just before the window leaves its project stops with it, as
// Stop stops it, whichever way the next project comes (New Project, Open
// Project and Recent Projects, which load a project file): the provider,
// which holds its answer, sees the client hang up, so no answer can land in
// the next project's transcript.
TEST_F(AppAiTest, EveryProjectSwitchHangsUpOnARunningRequest) {
    const auto project = dir_.path() / "next.nrvfg";
    std::ofstream(project) << R"({"hardware_type": "Simulator", "baudrate": 500000})";
    // Lambdas without captures convert to plain function pointers, so both ways of leaving share
    // one signature. New Project ignores the path.
    const std::pair<const char*, void (*)(AnalyzerApp&, const std::filesystem::path&)> switches[] = {
        {"New Project", [](AnalyzerApp& app, const std::filesystem::path&) { new_project(app); }},
        {"Open Project", [](AnalyzerApp& app, const std::filesystem::path& path) { load_project_into_app(app, path); }},
    };
    for (const auto& [name, leave] : switches) {
        SCOPED_TRACE(name);
        test::ProviderService service(dir_.path() / name, test::ProviderService::Scheme::Http);
        // The hold of 120 s is far longer than the 30 s allowed for the hang-up below, so a client
        // seen to leave did so because of the switch and not because its answer had come.
        service.script(1, R"({"action": "hold", "seconds": 120})");
        AnalyzerApp app;
        app.ai.provider = AiProvider::Custom;
        app.ai.endpoint = service.base() + "/v1/chat/completions";
        app.ai.model = "custom-model";
        app.ai.external_transfer_authorized = true;
        const SavedAiSettings settings = app.ai.saved_settings();
        app.ai.prompt_input = "hello";
        send_ai_prompt(app, window_);
        ASSERT_TRUE(app.ai.busy);
        // The request must have reached the provider before the project is left. Otherwise the
        // switch could win the race, and there would be no open connection on which to see a
        // hang-up.
        const auto arrived_by = std::chrono::steady_clock::now() + 60s;
        while (service.request_count() == 0 && std::chrono::steady_clock::now() < arrived_by) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(service.request_count(), 1);
        // Loading a file can fail and leave the old project in place. The changed counter proves
        // that a switch took place, so the hang-up check below tests what it claims to.
        const std::uint64_t loads = app.project.load_counter;
        leave(app, project);
        ASSERT_NE(app.project.load_counter, loads) << "the project was not switched";
        const auto left_by = std::chrono::steady_clock::now() + 30s;
        while (!service.client_left(1) && std::chrono::steady_clock::now() < left_by) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(service.client_left(1)) << "the request for the project left is still open";
        EXPECT_EQ(app.ai.saved_settings(), settings);
    }
}

TEST_F(AppAiTest, TheLocalServerOutlivesNewProjectButNotTheWindow) {
    // An ordinary sleeping process plays the server. Its 60 s have to outlast the test, or the
    // process would end by itself and the last check would prove nothing.
    auto server = platform::spawn_process(std::vector<std::string>{"/bin/sleep", "60"});
    ASSERT_TRUE(server.has_value());
    // Taken before the handle moves into the app, because the checks need it both during the app's
    // life and after its end.
    const auto identity = server->identity();
    {
        AnalyzerApp app;
        app.local_ai_server.emplace(std::move(*server), std::nullopt, "qwen3.5-2b-q4");
        new_project(app);
        ASSERT_TRUE(app.local_ai_server.has_value());
        EXPECT_TRUE(platform::is_same_process_alive(identity));
    }
    // The inner scope has closed, so the app's destructor has run, and that must have ended the
    // process.
    EXPECT_FALSE(platform::is_same_process_alive(identity));
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

TEST_F(AppAiTest, TheTabsRequestsStopSendAndRunALink) {
    // Builds a default request set and lets the caller change it, so each call below carries one
    // request and its effect can't be mixed up with another's.
    const auto requests = [](auto set) {
        AiTabRequests r;
        set(r);
        return r;
    };
    AnalyzerApp app;
    app.ai.prompt_input = "@help";
    apply_ai_tab_requests(app, window_, requests([](AiTabRequests& r) { r.send = true; }));
    ASSERT_EQ(app.ai.messages.size(), 2u);
    EXPECT_EQ(app.ai.messages[0].text, "@help");
    EXPECT_FALSE(app.ai.messages[1].text.empty());
    EXPECT_EQ(app.ai.status, fmt::format("Command executed: {} chars", count_characters(app.ai.last_result)));

    apply_ai_tab_requests(app, window_, requests([](AiTabRequests& r) { r.link_command = "@log.go=12.5s"; }));
    EXPECT_EQ(app.ai.status, "Navigation link executed: @log.go=12.5s");

    // Set by hand, so no request is really running. Stop is judged by the turn's cancel flag
    // alone.
    app.ai.busy = true;
    apply_ai_tab_requests(app, window_, requests([](AiTabRequests& r) { r.stop = true; }));
    EXPECT_TRUE(app.ai.turn.cancel_flag->load());

    const int before = window_.repaints;
    // Marks the tab as prepared for this frame. The first repaint_soon uses that up and adds one
    // repaint; the second comes without a new prepare call and adds none, so the count stays at
    // before + 1.
    prepare_ai_tab(app.ai, app.ai_tab);
    apply_ai_tab_requests(app, window_, requests([](AiTabRequests& r) { r.repaint_soon = true; }));
    EXPECT_EQ(window_.repaints, before + 1);
    // The shimmer asks again only while a tab was drawn in the frame.
    apply_ai_tab_requests(app, window_, requests([](AiTabRequests& r) { r.repaint_soon = true; }));
    EXPECT_EQ(window_.repaints, before + 1);
}

TEST_F(AppAiTest, CtrlEnterRunsTheDraftAsCommandsWithoutTouchingTranscriptOrDraft) {
    AnalyzerApp app;
    const auto run = [&] {
        AiTabRequests r;
        r.run_commands = true;
        apply_ai_tab_requests(app, window_, r);
    };
    // The spaces around the command are there on purpose: the command still runs, and the draft
    // must come back with them unchanged.
    app.ai.prompt_input = "  @help  ";
    run();
    EXPECT_TRUE(app.ai.status.starts_with("Command output ready: ")) << app.ai.status;
    EXPECT_FALSE(app.ai.last_result.empty());
    EXPECT_EQ(app.ai.status, fmt::format("Command output ready: {} chars", count_characters(app.ai.last_result)));
    EXPECT_EQ(app.ai.notice_text, app.ai.last_result) << "the output is shown in the notice";
    EXPECT_TRUE(app.ai.messages.empty());
    EXPECT_EQ(app.ai.prompt_input, "  @help  ");
    EXPECT_FALSE(app.ai.running_commands);
    EXPECT_FALSE(app.ai.request_started_at.has_value());
    // Text without a command is not an error here: the result falls back to the user help.
    app.ai.prompt_input = "no command here";
    run();
    EXPECT_EQ(app.ai.last_result, user_help_text());
    // The refusal replaces the earlier output in the result and the notice as well as in the
    // status, so no old help text is left looking like the answer to this run.
    app.measurement_running = true;
    run();
    EXPECT_EQ(app.ai.status, "AI paused during logging.");
    EXPECT_EQ(app.ai.last_result, "AI paused during logging.");
    EXPECT_EQ(app.ai.notice_text, "AI paused during logging.");
}

TEST_F(AppAiTest, AConfirmedDeletionRunsInTheWindowUpdateAndReportsItsOutcome) {
    // Points the data folder into the empty temporary directory, so the model can't be found and
    // no real model file of the user can be deleted.
    test::ScopedEnv data_home{"XDG_DATA_HOME", (dir_.path() / "data").string()};
    AnalyzerApp app;
    AiTabRequests r;
    r.delete_model = "qwen3.5-2b-q4";
    apply_ai_tab_requests(app, window_, r);
    // Two layers: the optional says that the deletion was run within this call, and the result
    // inside it says how it ended.
    ASSERT_TRUE(app.ai.delete_outcome.has_value());
    EXPECT_EQ(app.ai.delete_outcome->error(), "The selected local AI model file was not found.");
}

}  // namespace
}  // namespace narvo
