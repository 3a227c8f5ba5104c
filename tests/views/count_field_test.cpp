/*
 * Drives a count field through simulated ImGui frames and checks that typed text is applied on
 * Enter and held within a range. Each frame feeds mouse, characters and keys to the context, then
 * draws the field on one shared value. Frame order matters, because clicks and key presses are
 * recognised as changes from the previous frame.
 */
#include "views/count_field.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include "support/headless_imgui.hpp"

namespace narvo {
namespace {

constexpr CountRange kRange{50, 50000};

// Drives the real field headless: clicks, typed characters and Enter.
class CountFieldGui : public ::testing::Test {
protected:
    void SetUp() override {
        ImGuiIO& io = start_headless_imgui(ImVec2(400, 200), true);
        io.KeyMap[ImGuiKey_Enter] = kEnter;
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame; returns what the field reported.
    bool frame(ImVec2 mouse, bool down, const char* typed = "", bool enter = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        io.KeysDown[kEnter] = enter;
        io.AddInputCharactersUTF8(typed);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("field", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(ImVec2(10, 10));
        ImGui::SetNextItemWidth(200);
        const bool changed = count_field("##count", value, kRange);
        ImGui::End();
        ImGui::Render();
        return changed;
    }
    void click(ImVec2 at) {
        // The frame before had the button up, so this one counts as a fresh press.
        frame(at, false);
        frame(at, true);
        frame(at, false);
    }
    // Clicks into the text (which selects it all), types, and ends with Enter.
    void type(const char* text) {
        click(kText);
        frame(kText, false, text);
        frame(kText, false);
        frame(kText, false, "", true);
        // Enter is released here, so the next call's Enter is a new press.
        frame(kText, false);
        frame(kText, false);
    }

    static constexpr int kEnter = 13;
    // Inside the field, which starts at (10, 10) and is 200 wide.
    const ImVec2 kText{30, 18};
    std::uint64_t value = 1000;
};

TEST_F(CountFieldGui, TypedTextAppliesOnEnterWithinTheRange) {
    click(kText);
    frame(kText, false, "2");
    EXPECT_EQ(value, 1000u) << "nothing is applied while typing";
    // Appends to the "2" that replaced the selected 1000, giving 2000.
    frame(kText, false, "000");
    EXPECT_EQ(value, 1000u);
    frame(kText, false, "", true);
    frame(kText, false);
    EXPECT_EQ(value, 2000u);

    type("-5");
    EXPECT_EQ(value, 50u) << "not 18446744073709551611";
    // Twenty digits, more than 64 bits can hold, must still end at the upper bound.
    type("99999999999999999999");
    EXPECT_EQ(value, 50000u);
    type("7");
    EXPECT_EQ(value, 50u);
}

}  // namespace
}  // namespace narvo
