#pragma once

// Drives the real drawing code of the window without a display: Dear ImGui
// runs headless with simulated mouse input, and the window record shows what
// the clicks and drags did.

#include "app/analyzer_app.hpp"
#include "support/headless_gui.hpp"
#include "support/null_window.hpp"

namespace narvo {

class HeadlessWindowBase : public HeadlessGuiBase {
protected:
    void SetUp() override {
        HeadlessGuiBase::SetUp();
        // The top panel lays its groups out by the widths of the frame before.
        frame({-100, -100}, false);
        frame({-100, -100}, false);
    }

    void draw() override { app.update(window); }

    AnalyzerApp app;
    NullWindow window;
};

}  // namespace narvo
