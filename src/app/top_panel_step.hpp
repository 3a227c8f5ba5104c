#pragma once

// The top panel's steps in the window's frame (drawing code).

namespace narvo {

class AnalyzerApp;
class WindowPort;

// Draws the top panel across the width from (x, y), carries out its clicks and
// returns the height it took.
float top_panel_step(AnalyzerApp& app, WindowPort& window, float x, float y, float width);
// The Hardware Inputs window and the DBC/Bus popup, drawn over the dock area.
void top_panel_windows_step(AnalyzerApp& app, WindowPort& window);

}  // namespace narvo
