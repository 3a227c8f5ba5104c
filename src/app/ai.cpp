/*
 * Connects the window record to the AI assistant. Each entry point that runs turns or tab requests
 * builds a short-lived host over the record and the window and hands it to the turn code. What
 * must last between frames stays in the record, so a host can be dropped after each call.
 */
#include "app/ai.hpp"

#include "ai/credentials.hpp"
#include "ai/draft_check.hpp"
#include "ai/key_lock.hpp"
#include "ai/model_removal.hpp"
#include "ai/provider.hpp"
#include "ai/turn.hpp"
#include "command/runner.hpp"
#include "app/analyzer_app.hpp"
#include "app/command.hpp"
#include "app/window_port.hpp"
#include "project/settings.hpp"

namespace narvo {

WindowAiHost window_ai_host(AnalyzerApp& app, WindowPort& window) {
    // The link refers to fields of the record and the lambda to the window, so both must outlive
    // the returned host. The settings saver is dereferenced here and must not be null.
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

void apply_ai_tab_requests(AnalyzerApp& app, WindowPort& window, const AiTabRequests& requests) {
    WindowAiHost host = window_ai_host(app, window);
    // Reading the flag also clears it, so a tab has to mark itself visible again before the next
    // call; otherwise its animation stops asking for frames.
    const bool visible = std::exchange(app.ai_tab.tab_visible, false);
    if (requests.stop) stop_ai_turn(app.ai);
    if (requests.send) start_ai_turn(host, app.measurement_running);
    if (requests.run_commands) check_draft_commands(host, app.measurement_running);
    if (requests.delete_model) {
        delete_local_model(app.ai, app.local_ai_server, *requests.delete_model,
                           app.ai_client_settings.local_server.pack_roots);
    }
    if (requests.link_command) {
        app.ai.last_result = run_direct_commands(host.command_host(), *requests.link_command);
        app.ai.status = "Navigation link executed: " + *requests.link_command;
    }
    // An action repaints at once and outranks the animation: a send together with repaint_soon
    // gives an immediate frame, not one after 50 ms.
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
