#include "widgets/button.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "support/headless_gui.hpp"
#include "widgets/imgui_color.hpp"

namespace narvo {
namespace {

// The one button drawn headless in a window at the display's corner.
class ButtonGui : public HeadlessGuiBase {
protected:
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 200));
        ImGui::Begin("buttons", nullptr, ImGuiWindowFlags_NoDecoration);
        if (content) content();
        ImGui::End();
    }
    // Draws one button at (20, 20) each frame, counting its clicks and keeping its rectangle.
    void show(const char* label, const ButtonOptions& options) {
        content = [this, label, options] {
            ImGui::SetCursorScreenPos(ImVec2(20, 20));
            clicks += button(label, options) ? 1 : 0;
            rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        };
        frame(ImVec2(-100, -100), false);
    }
    static bool drawn(Rgba colour) {
        for (const ImDrawVert& v : ImGui::FindWindowByName("buttons")->DrawList->VtxBuffer) {
            if (v.col == to_imgui(colour)) return true;
        }
        return false;
    }
    static bool tooltip_shown() {
        for (ImGuiWindow* window : GImGui->Windows) {
            if (window->WasActive && std::strncmp(window->Name, "##Tooltip", 9) == 0) return true;
        }
        return false;
    }

    std::function<void()> content;
    int clicks = 0;
    ImRect rect;
};

TEST_F(ButtonGui, SizesFollowTheSizeTheMinimumAndTheHeight) {
    frame(ImVec2(-100, -100), false);  // text is measured with the frame's font
    const ImVec2 wide = ImGui::CalcTextSize("A rather long label");
    struct Case {
        const char* label;
        ButtonOptions options;
        ImVec2 size;
    };
    const ImGuiStyle& style = ImGui::GetStyle();
    const Case cases[] = {
        {"A rather long label", {.size = ButtonSize::Icon}, {22, 22}},
        {"A rather long label", {.size = ButtonSize::Toolbar}, {wide.x + 10, 22}},
        {"x", {.size = ButtonSize::Toolbar}, {22, 22}},
        {"x", {.size = ButtonSize::Toolbar, .min_width = 45}, {45, 22}},
        {"A rather long label", {}, {wide.x + 2 * style.FramePadding.x, ImGui::GetFrameHeight()}},
        {"x", {.tone = ButtonTone::Panel, .min_width = 28, .height = 26}, {28, 26}},
        {"A rather long label", {.tone = ButtonTone::Panel, .size = ButtonSize::Fixed, .width = 30, .height = 14}, {30, 14}},
    };
    for (const Case& c : cases) {
        show(c.label, c.options);
        EXPECT_FLOAT_EQ(rect.GetWidth(), c.size.x) << c.label;
        EXPECT_FLOAT_EQ(rect.GetHeight(), c.size.y) << c.label;
    }
}

// The top of the label's glyphs in the last button drawn.
float label_top() {
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    float top = FLT_MAX;
    for (const ImDrawVert& v : ImGui::FindWindowByName("buttons")->DrawList->VtxBuffer)
        if (v.col == text) top = std::min(top, v.pos.y);
    return top;
}

TEST_F(ButtonGui, AFixedButtonLowerThanItsPaddedLabelStillCentresIt) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ASSERT_GT(style.FramePadding.y, 1.0F) << "the case needs padding to cut";
    show("Hg", {.tone = ButtonTone::Panel});
    const float glyph_offset = label_top() - (rect.Min.y + style.FramePadding.y);
    const float height = ImGui::GetFontSize() + 2.0F;
    show("Hg", {.tone = ButtonTone::Panel, .size = ButtonSize::Fixed, .width = 40, .height = height});
    EXPECT_FLOAT_EQ(label_top(), rect.Min.y + 1.0F + glyph_offset);
}

// The panel tone draws as ImGui's own button does, in each size that stands
// for one: the fitted label, the small one set on the baseline of a line that
// holds a framed field, and a given size, also one too low or narrow for its
// label and one counted back from the room left.
TEST_F(ButtonGui, PanelButtonsDrawAsImGuisOwnButtons) {
    struct Case {
        const char* label;
        std::function<bool()> own;
        ButtonOptions options;
    };
    const Case cases[] = {
        {"Hg", [] { return ImGui::Button("Hg"); }, kPanelButton},
        {"Hg", [] { return ImGui::SmallButton("Hg"); }, kSmallPanelButton},
        {"A rather long label", [] { return ImGui::Button("A rather long label", ImVec2(30, 14)); }, given_panel_button(30, 14)},
        {"Hg", [] { return ImGui::Button("Hg", ImVec2(90, 0)); }, given_panel_button(90, 0)},
        {"Hg", [] { return ImGui::Button("Hg", ImVec2(-20, 0)); }, given_panel_button(-20, 0)},
    };
    // The vertices of a line with a framed field and the button after it.
    const auto drawn_line = [this](const std::function<bool()>& draw_button) {
        content = [draw_button] {
            ImGui::SetCursorScreenPos(ImVec2(20, 20));
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted("Field");
            ImGui::SameLine();
            draw_button();
        };
        frame(ImVec2(-100, -100), false);
        std::vector<std::pair<ImVec2, ImU32>> vertices;
        for (const ImDrawVert& v : ImGui::FindWindowByName("buttons")->DrawList->VtxBuffer) vertices.emplace_back(v.pos, v.col);
        return vertices;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto own = drawn_line(c.own);
        const auto kit = drawn_line([&c] { return button(c.label, c.options); });
        ASSERT_EQ(kit.size(), own.size());
        for (std::size_t i = 0; i < own.size(); ++i) {
            EXPECT_EQ(kit[i].first.x, own[i].first.x) << i;
            EXPECT_EQ(kit[i].first.y, own[i].first.y) << i;
            EXPECT_EQ(kit[i].second, own[i].second) << i;
        }
    }
}

TEST_F(ButtonGui, EachToneFillsWithItsPaletteColor) {
    show("Plain", {});
    EXPECT_TRUE(drawn(palette::button_fill));
    EXPECT_TRUE(drawn(palette::outline));
    show("On", {.tone = ButtonTone::On});
    EXPECT_TRUE(drawn(palette::button_on_fill));
    EXPECT_FALSE(drawn(palette::button_fill));
    show("Danger", {.tone = ButtonTone::Danger});
    EXPECT_TRUE(drawn(palette::danger_text)) << "the label";
    // An open button keeps its fill under the pointer.
    show("Open", {.tone = ButtonTone::Open});
    frame(rect.GetCenter(), false);
    frame(rect.GetCenter(), false);
    EXPECT_TRUE(drawn(palette::open_fill));
}

TEST_F(ButtonGui, ADisabledButtonIsNeverClickedButShowsItsHoverText) {
    show("Off", {.enabled = false, .hover = "Why it is off"});
    click(rect.GetCenter());
    EXPECT_EQ(clicks, 0);
    frame(rect.GetCenter(), false);
    EXPECT_TRUE(tooltip_shown());

    show("On", {.hover = ""});
    click(rect.GetCenter());
    EXPECT_EQ(clicks, 1);
    frame(rect.GetCenter(), false);
    EXPECT_FALSE(tooltip_shown()) << "an empty hover text shows nothing";
}

TEST_F(ButtonGui, APressOnClickButtonAnswersThePressOthersTheRelease) {
    for (const bool press_on_click : {true, false}) {
        clicks = 0;
        show("Toggle", {.press_on_click = press_on_click});
        frame(rect.GetCenter(), false);
        frame(rect.GetCenter(), true);
        EXPECT_EQ(clicks, press_on_click ? 1 : 0);
        frame(rect.GetCenter(), false);
        EXPECT_EQ(clicks, 1) << press_on_click;
    }
}

}  // namespace
}  // namespace narvo
