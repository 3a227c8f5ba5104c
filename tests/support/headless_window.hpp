#pragma once

// Drives the real drawing code of the window without a display: Dear ImGui
// runs headless with simulated mouse input, and the window record shows what
// the clicks and drags did.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/analyzer_app.hpp"
#include "app/window/fonts.hpp"
#include "support/null_window.hpp"
#include "ui/style.hpp"

namespace narvo {

class HeadlessWindowBase : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1200, 800);
        ui::apply_narvo_style();
        setup_fonts(15.0f);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // The top panel lays its groups out by the widths of the frame before.
        frame({-100, -100}, false);
        frame({-100, -100}, false);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    void frame(ImVec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        app.update(window);
        ImGui::Render();
    }
    void click(ImVec2 at) {
        frame(at, false);
        frame(at, true);
        frame(at, false);
        frame(at, false);
    }
    void drag(ImVec2 from, ImVec2 to) {
        frame(from, false);
        frame(from, true);
        for (int i = 1; i <= 8; ++i) frame(ImVec2(from.x + (to.x - from.x) * float(i) / 8, from.y + (to.y - from.y) * float(i) / 8), true);
        frame(to, true);
        frame(to, false);
        frame(to, false);
    }

    AnalyzerApp app;
    NullWindow window;
};

}  // namespace narvo
