/*
 * Joins the assistant to a window's frames: one call hands finished settings writes to the
 * Console, advances the turn and, while an installation runs, looks for its outcome and schedules
 * the next look.
 */
#include "ai/window_link.hpp"

#include "ai/installer.hpp"
#include "ai/turn.hpp"

namespace narvo {

void step_ai(WindowAiHost& host) {
    const AiWindowLink& link = host.link();
    for (const SettingsWrite& written : link.saver.take_outcomes()) {
        if (!written) link.console.push(ConsoleLevel::Error, written.error());
        else if (*written) link.console.push(ConsoleLevel::Warning, **written);
    }
    pump_ai_workflow(host);
    if (link.state.installing) {
        take_installer_outcome(link.state);
        host.request_repaint(std::chrono::milliseconds(250));
    }
}

}  // namespace narvo
