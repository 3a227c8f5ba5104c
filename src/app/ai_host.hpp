#pragma once

// The window's side of the AI assistant: the state and the local server slot
// it holds (in AnalyzerApp), the host its turns run on, the per-frame step
// and the stored settings taken over at start-up.

#include <chrono>
#include <optional>
#include <string_view>

#include "ai/host.hpp"
#include "ai/tab_gui.hpp"
#include "app/command.hpp"

namespace narvo {

class AnalyzerApp;
class WindowPort;

class AppAiHost final : public AiHost {
public:
    AppAiHost(AnalyzerApp& app, WindowPort& window);

    AiAssistantState& ai_state() override;
    CommandHost& command_host() override { return commands_; }
    std::optional<LocalAiServer>& local_server_slot() override;
    const AiClientSettings& client_settings() override;
    void push_console_error(std::string_view text) override;
    void request_repaint(std::chrono::milliseconds after) override;
    void save_ai_settings(const SavedAiSettings& settings) override;

private:
    AnalyzerApp& app_;
    WindowPort& window_;
    AppCommandHost commands_;
};

// Once per frame: the turn driver and the installer's outcome.
void run_ai_step(AnalyzerApp& app, WindowPort& window);

// The prompt bar's send: a turn over the window's data (paused while logging).
void send_ai_prompt(AnalyzerApp& app, WindowPort& window);

// Before an AI Assistant tab draws: the tab counts as visible, and a draft
// holding more than two "□" (text the fonts could not show) is emptied.
void prepare_ai_tab(AiAssistantState& state);

// After the dock area: the AI Assistant tabs' stop, send, run-as-commands,
// model deletion and clicked answer link, in that order, and the repaints
// their animation asks for while a tab is visible.
void apply_ai_tab_requests(AnalyzerApp& app, WindowPort& window, const AiTabRequests& requests);

// The stored provider settings and the stored-key flag, at start-up.
void take_ai_settings_at_start(AnalyzerApp& app);

}  // namespace narvo
