#include "app/ai.hpp"

#include <fmt/format.h>

#include "ai/credentials.hpp"
#include "ai/key_lock.hpp"
#include "ai/model_removal.hpp"
#include "ai/provider.hpp"
#include "ai/turn.hpp"
#include "base/text_trim.hpp"
#include "command/runner.hpp"
#include "command/user_help.hpp"
#include "app/analyzer_app.hpp"
#include "app/command.hpp"
#include "app/window_port.hpp"
#include "project/settings.hpp"

namespace narvo {

WindowAiHost window_ai_host(AnalyzerApp& app, WindowPort& window) {
    return WindowAiHost(AiWindowLink{app.ai, command_window_link(app, app.ai.redact_frame_data), app.local_ai_server,
                                     app.ai_client_settings, *app.ai_settings_saver, app.console_sink(),
                                     [&window](std::chrono::milliseconds after) {
                                         if (after.count() == 0) window.request_repaint();
                                         else window.request_repaint_after(after);
                                     }});
}

void run_ai_step(AnalyzerApp& app, WindowPort& window) {
    WindowAiHost host = window_ai_host(app, window);
    step_ai(host);
}

void send_ai_prompt(AnalyzerApp& app, WindowPort& window) {
    WindowAiHost host = window_ai_host(app, window);
    start_ai_turn(host, app.measurement_running);
}

namespace {

// The draft run as "@" command lines, its output put into the notice; what
// the commands ask of the window is not done.
void run_prompt_as_commands(AnalyzerApp& app, WindowAiHost& host) {
    AiAssistantState& ai = app.ai;
    if (app.measurement_running) {
        ai.status = ai.last_result = ai.notice_text = "AI paused during logging.";
        return;
    }
    host.save_ai_settings(ai.saved_settings());
    ai.running_commands = true;
    ai.request_started_at = std::chrono::steady_clock::now();
    ai.status = "Running Narvo command...";
    const CommandRunOutput run = run_command_lines(host.command_host(), trim_unicode(ai.prompt_input));
    ai.notice_text = ai.last_result = run.handled ? run.text : user_help_text();
    ai.running_commands = false;
    ai.request_started_at.reset();
    ai.status = fmt::format("Command output ready: {} chars", count_characters(ai.notice_text));
}

}  // namespace

void apply_ai_tab_requests(AnalyzerApp& app, WindowPort& window, const AiTabRequests& requests) {
    WindowAiHost host = window_ai_host(app, window);
    const bool visible = std::exchange(app.ai_tab.tab_visible, false);
    if (requests.stop) stop_ai_turn(app.ai);
    if (requests.send) start_ai_turn(host, app.measurement_running);
    if (requests.run_commands) run_prompt_as_commands(app, host);
    if (requests.delete_model) {
        delete_local_model(app.ai, app.local_ai_server, *requests.delete_model,
                           app.ai_client_settings.local_server.pack_roots);
    }
    if (requests.link_command) {
        app.ai.last_result = run_direct_commands(host.command_host(), *requests.link_command);
        app.ai.status = "Navigation link executed: " + *requests.link_command;
    }
    if (requests.repaint || requests.send || requests.stop || requests.link_command || requests.run_commands ||
        requests.delete_model) {
        window.request_repaint();
    } else if (requests.repaint_soon && visible) {
        window.request_repaint_after(std::chrono::milliseconds(50));
    }
}

void take_ai_settings_at_start(AnalyzerApp& app) {
    take_startup_ai_settings(app.ai, load_app_settings().ai_settings, credentials_path());
}

}  // namespace narvo
