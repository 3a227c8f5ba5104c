#pragma once

// Drives the real drawing code of the window without a display: Dear ImGui
// runs headless with simulated mouse input, and the window record shows what
// the clicks and drags did. A measurement a test left running is stopped
// before the window record goes.

#include "app/analyzer_app.hpp"
#include "app/steps/measurement.hpp"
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

    void TearDown() override {
        if (app.measurement_running) stop_measurement(app);
        HeadlessGuiBase::TearDown();
    }

    void draw() override { app.update(window); }

    AnalyzerApp app;
    NullWindow window;
};

}  // namespace narvo
