// The unsigned drag field, headless: dragged or typed past either end of its
// range it stops at that end, on a 32-bit and a 64-bit value, and never wraps
// round below zero.

#include "widgets/unsigned_drag.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "support/headless_gui.hpp"

namespace narvo {
namespace {

TEST(UnsignedDrag, SignedNumbersAreBroughtIntoTheRange) {
    constexpr std::uint64_t kLow = 50, kHigh = 50000;
    EXPECT_EQ(clamp_dragged(-5, kLow, kHigh), 50u);
    EXPECT_EQ(clamp_dragged(0, kLow, kHigh), 50u);
    EXPECT_EQ(clamp_dragged(49, kLow, kHigh), 50u);
    EXPECT_EQ(clamp_dragged(1234, kLow, kHigh), 1234u);
    EXPECT_EQ(clamp_dragged(50001, kLow, kHigh), 50000u);
    EXPECT_EQ(clamp_dragged(std::numeric_limits<std::int64_t>::max(), kLow, kHigh), 50000u);
    EXPECT_EQ(clamp_dragged(std::numeric_limits<std::int64_t>::min(), kLow, kHigh), 50u);
    EXPECT_EQ(drag_copy(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::int64_t>::max());
}

class UnsignedDragGui : public HeadlessGuiBase {
protected:
    void SetUp() override {
        HeadlessGuiBase::SetUp();
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnter;
    }
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("drag", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::SetNextItemWidth(200);
        if (narrow) {
            drag_unsigned("##value", value32, low, high, 1.0F, "%lld");
        } else {
            drag_unsigned("##value", value64, low, high, 1.0F, "%lld");
        }
        ImGui::End();
        const std::uint64_t now = value();
        if ((now < low || now > high) && !strayed) strayed = now;
    }
    std::uint64_t value() const { return narrow ? value32 : value64; }
    void set(std::uint64_t v) {
        value32 = static_cast<std::uint32_t>(v);
        value64 = v;
    }
    ImVec2 field() const {
        const ImGuiStyle& style = ImGui::GetStyle();
        return ImVec2(style.WindowPadding.x + 100, style.WindowPadding.y + ImGui::GetFrameHeight() / 2);
    }
    // Presses the field, moves `dx` points in ten frames and lets go.
    void drag_by(float dx) {
        for (int i = 0; i < 20; ++i) frame({-100, -100}, false);  // never a double click
        const ImVec2 from = field();
        frame(from, false);
        frame(from, true);
        for (int i = 1; i <= 10; ++i) frame(ImVec2(from.x + dx * static_cast<float>(i) / 10.0F, from.y), true);
        frame(ImVec2(from.x + dx, from.y), false);
        frame({-100, -100}, false);
    }
    // Opens the field for typing with a double click, types `text` and
    // leaves it with Enter.
    void type_in(const char* text) {
        for (int i = 0; i < 20; ++i) frame({-100, -100}, false);
        double_click(field());
        type(text);
        ImGui::GetIO().KeysDown[kEnter] = true;
        frame({-100, -100}, false);
        ImGui::GetIO().KeysDown[kEnter] = false;
        idle();
    }

    bool narrow = false;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::uint32_t value32 = 0;
    std::uint64_t value64 = 0;
    std::optional<std::uint64_t> strayed;  // the first value seen outside the range
};

// A range of one number has no room to drag in: the toolkit then clamps
// nothing itself, and the field alone keeps the value.
TEST_F(UnsignedDragGui, DraggedOrTypedPastTheRangeStopsAtItsEnds) {
    struct Case {
        bool narrow;
        std::uint64_t low;
        std::uint64_t high;
    };
    const Case cases[] = {
        {true, 0, 40}, {true, 1, 40}, {false, 0, 40}, {false, 1, 40}, {true, 1, 1}, {false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.narrow ? "32-bit" : "64-bit") << " value in " << c.low << ".." << c.high);
        narrow = c.narrow;
        low = c.low;
        high = c.high;
        strayed.reset();
        set(std::min<std::uint64_t>(c.low + 2, c.high));

        drag_by(-150.0F);
        EXPECT_EQ(value(), c.low) << "dragged below the range";
        drag_by(150.0F);
        EXPECT_EQ(value(), c.high) << "dragged above the range";
        type_in("-5");
        EXPECT_EQ(value(), c.low) << "typed below zero";
        type_in("99999999999999999999");
        EXPECT_EQ(value(), c.high) << "typed past the largest number";
        drag_by(-150.0F);
        EXPECT_EQ(value(), c.low) << "dragged back below the range";
        EXPECT_FALSE(strayed) << "seen at " << strayed.value_or(0);
    }
}

}  // namespace
}  // namespace narvo
