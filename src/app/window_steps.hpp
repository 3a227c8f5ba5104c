#pragma once

// The window-keeping steps at the start of every frame: the close gate, the
// title and the geometry. They talk to the window only through WindowPort.

#include <filesystem>
#include <optional>
#include <string>

namespace narvo {

class AnalyzerApp;
class WindowPort;

// "Narvo [ {name} ]" with the project file's name without its extension, or
// "Untitled" without a project or when the name is blank.
std::string update_window_title(const std::optional<std::filesystem::path>& project_path);

// Answers a close request of the viewport: passes it once the exit is
// confirmed, otherwise cancels it and refuses (file operation running) or
// confirms the exit and closes.
void handle_close_request(AnalyzerApp& app, WindowPort& window);
// Sends the title when it changed since it was last sent.
void sync_window_title(AnalyzerApp& app, WindowPort& window);
// Sends pending geometry commands once, then copies the window's geometry back.
void sync_window_geometry(AnalyzerApp& app, WindowPort& window);

}  // namespace narvo
