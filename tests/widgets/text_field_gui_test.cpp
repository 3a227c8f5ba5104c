#include "widgets/text_field.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/headless_gui.hpp"

namespace narvo {
namespace {

// The shared field edits a string of any length in place: a path or name far
// longer than any fixed buffer keeps every byte when the user types into it.
class TextFieldGui : public HeadlessGuiBase {
protected:
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 100));
        ImGui::Begin("fields", nullptr, ImGuiWindowFlags_NoDecoration);
        changed_ = text_field("##long", "hint", text_, 500) || changed_;
        ImGui::End();
    }
    std::string text_ = std::string(5000, 'a');
    bool changed_ = false;
};

TEST_F(TextFieldGui, TypingIntoAVeryLongTextKeepsEveryByte) {
    click(ImVec2(100, 18));
    type("xy");
    EXPECT_TRUE(changed_);
    ASSERT_EQ(text_.size(), 5002u);
    EXPECT_EQ(std::count(text_.begin(), text_.end(), 'a'), 5000);
    EXPECT_NE(text_.find("xy"), std::string::npos);
}

}  // namespace
}  // namespace narvo
