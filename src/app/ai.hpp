#pragma once

// The window's side of the AI assistant: the host its turns run on, built
// over the window record (the state and local server slot AnalyzerApp holds),
// the per-frame step, the AI Assistant tabs' requests and the stored
// settings taken over at start-up.

#include "ai/window_link.hpp"
#include "views/ai/tab.hpp"

namespace narvo {

class AnalyzerApp;
class WindowPort;

// The assistant's host over the window record; repaints go to `window`.
WindowAiHost window_ai_host(AnalyzerApp& app, WindowPort& window);

// Once per frame: the turn driver and the installer's outcome.
void run_ai_step(AnalyzerApp& app, WindowPort& window);

// The prompt bar's send: a turn over the window's data (paused while logging).
void send_ai_prompt(AnalyzerApp& app, WindowPort& window);

// After the dock area: the AI Assistant tabs' stop, send, run-as-commands,
// model deletion and clicked answer link, in that order, and the repaints
// their animation asks for while a tab is visible.
void apply_ai_tab_requests(AnalyzerApp& app, WindowPort& window, const AiTabRequests& requests);

// The stored provider settings and the stored-key flag, at start-up.
void take_ai_settings_at_start(AnalyzerApp& app);

}  // namespace narvo
