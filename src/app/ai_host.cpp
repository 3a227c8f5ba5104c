/*
 * Implements the assistant's host directly on the window record, with the functions that run a
 * turn step, a send and the tab requests through it. The host owns no turn state: it passes on the
 * record's state and server slot, so a new host in the next frame carries on the same turn.
 */
#include "app/ai_host.hpp"

#include "ai/credentials.hpp"
#include "ai/installer.hpp"
#include "ai/key_lock.hpp"
#include "ai/turn.hpp"
#include "command/runner.hpp"
#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"
#include "project/settings.hpp"

namespace narvo {

// Both references are kept, so the host must not outlive the record or the window.
AppAiHost::AppAiHost(AnalyzerApp& app, WindowPort& window)
    : app_(app), window_(window), commands_(app, app.ai.redact_frame_data) {}

AiAssistantState& AppAiHost::ai_state() { return app_.ai; }

std::optional<LocalAiServer>& AppAiHost::local_server_slot() { return app_.local_ai_server; }

// The settings are built on the first call and kept until the program ends, so the returned
// reference stays valid after this host is gone.
const AiClientSettings& AppAiHost::client_settings() {
    // The program's limits and pack folders, found once.
    static const AiClientSettings settings;
    return settings;
}

void AppAiHost::push_console_error(std::string_view text) { app_.console_sink().push(ConsoleLevel::Error, text); }

void AppAiHost::request_repaint(std::chrono::milliseconds after) {
    if (after.count() == 0) window_.request_repaint();
    else window_.request_repaint_after(after);
}

void AppAiHost::save_ai_settings(const SavedAiSettings& settings) {
    // The qualified name is needed: inside the class, the plain name finds this method first,
    // which would call itself without end.
    const SettingsWrite written = narvo::save_ai_settings(settings);
    // A failed write gives an Error line, a successful one with a note a Warning line, and a
    // successful one without a note stays silent.
    if (!written) app_.console_sink().push(ConsoleLevel::Error, written.error());
    else if (*written) app_.console_sink().push(ConsoleLevel::Warning, **written);
}

void run_ai_step(AnalyzerApp& app, WindowPort& window) {
    AppAiHost host(app, window);
    pump_ai_workflow(host);
    if (app.ai.installing) {
        take_installer_outcome(app.ai);
        // Asks for the next frame itself, so the installation is looked at again without user
        // input.
        window.request_repaint_after(std::chrono::milliseconds(250));
    }
}

void send_ai_prompt(AnalyzerApp& app, WindowPort& window) {
    AppAiHost host(app, window);
    start_ai_turn(host, app.measurement_running);
}

void apply_ai_tab_requests(AnalyzerApp& app, WindowPort& window, const AiTabRequests& requests) {
    AppAiHost host(app, window);
    if (requests.stop) stop_ai_turn(app.ai);
    if (requests.send) start_ai_turn(host, app.measurement_running);
    if (requests.link_command) {
        run_silent_commands(host.command_host(), *requests.link_command);
        app.ai.status = "Navigation link executed: " + *requests.link_command;
    }
    if (requests.repaint || requests.send || requests.stop || requests.link_command) window.request_repaint();
    else if (requests.repaint_soon) window.request_repaint_after(std::chrono::milliseconds(50));
}

void take_ai_settings_at_start(AnalyzerApp& app) {
    take_startup_ai_settings(app.ai, load_app_settings().ai_settings, credentials_path());
}

}  // namespace narvo
