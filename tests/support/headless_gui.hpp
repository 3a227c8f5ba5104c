#pragma once

// Dear ImGui run headless for tests of real drawing code: one context with the
// window's style and fonts, frames with simulated mouse input, and clicks and
// drags made of such frames. A fixture says what one frame draws.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "support/headless_imgui.hpp"
#include "ui/style.hpp"

namespace narvo {

class HeadlessGuiBase : public ::testing::Test {
protected:
    void SetUp() override {
        start_headless_imgui(ImVec2(1200, 800), true);
        ui::apply_narvo_style();
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // What one frame draws, between NewFrame and Render.
    virtual void draw() = 0;

    void frame(ImVec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        draw();
        ImGui::Render();
    }
    // Two frames with the pointer off the window: what a click started settles.
    void idle() {
        frame({-100, -100}, false);
        frame({-100, -100}, false);
    }
    // Frames with the pointer off the window, a few milliseconds apart, until
    // `done` holds; false when `limit` passed first.
    template <typename Done>
    bool frames_until(Done done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            frame({-100, -100}, false);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Frames with the pointer off the window, a few milliseconds apart, for `duration`.
    void frames_for(std::chrono::milliseconds duration) {
        frames_until([] { return false; }, duration);
    }
    // The window drawn this frame whose name holds `part`, or null.
    static ImGuiWindow* active_window_named(std::string_view part) {
        for (ImGuiWindow* candidate : GImGui->Windows)
            if (candidate->Active && std::string_view(candidate->Name).find(part) != std::string_view::npos) return candidate;
        return nullptr;
    }
    // Presses the item `label` of the window named by `part` as the keyboard
    // would, and lets the press settle.
    void activate_in(std::string_view part, const char* label) {
        ImGuiWindow* found = active_window_named(part);
        ASSERT_NE(found, nullptr) << part;
        ImGui::ActivateItem(ImHashStr(label, 0, found->ID));
        idle();
        idle();
    }
    // Gives the text field `label` of the window named by `part` the keyboard
    // focus, as a click into it would.
    void focus_field(std::string_view part, const char* label) {
        ImGuiWindow* found = active_window_named(part);
        ASSERT_NE(found, nullptr) << part;
        ImGui::ActivateItem(ImHashStr(label, 0, found->ID));
        GImGui->NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
        idle();
        idle();
    }
    void click(ImVec2 at) {
        frame(at, false);
        frame(at, true);
        frame(at, false);
        frame(at, false);
    }
    // Two presses at one place, close enough in time to be a double click.
    void double_click(ImVec2 at) {
        frame(at, false);
        frame(at, true);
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
    // Where the pointer hovers the item `id` (disabled items too), found by
    // walking it over `from`..`to` in steps; none when it never does. A test
    // then clicks there as a user would: Dear ImGui 1.86 lets a keyboard
    // activation press a disabled button, the pointer never.
    std::optional<ImVec2> find_item(ImGuiID id, ImVec2 from, ImVec2 to, ImVec2 step = ImVec2(8, 5)) {
        for (float y = from.y; y < to.y; y += step.y) {
            for (float x = from.x; x < to.x; x += step.x) {
                frame({x, y}, false);
                if (GImGui->HoveredId == id) return ImVec2(x, y);
            }
        }
        return std::nullopt;
    }
    // The width of the item `id` along the row through `at`, to a unit.
    float item_width_at(ImGuiID id, ImVec2 at) {
        const auto hovers = [&](float x) {
            frame({x, at.y}, false);
            return GImGui->HoveredId == id;
        };
        float left = at.x, right = at.x;
        while (left > 0 && hovers(left - 1)) --left;
        while (right < 4000 && hovers(right + 1)) ++right;
        return right - left + 1;
    }
    // Types `text` into the field that has keyboard focus, one frame a character.
    void type(const char* text, ImVec2 mouse = ImVec2(-100, -100)) {
        for (const char* c = text; *c != '\0'; ++c) {
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
            frame(mouse, false);
        }
    }
};

}  // namespace narvo
