#pragma once

struct ImRect;

namespace narvo {

class AnalyzerApp;

// Draws the workspaces bar into the area and applies its clicks.
void workspace_bar(AnalyzerApp& app, const ImRect& area);

}  // namespace narvo
