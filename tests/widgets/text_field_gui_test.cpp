#include "widgets/text_field.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/utf8.hpp"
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

// The fields take the editor's own flags; the multi-line one leaves out the
// typed characters its caller drops, and still grows the string.
class FlaggedTextFieldGui : public HeadlessGuiBase {
protected:
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 200));
        ImGui::Begin("fields", nullptr, ImGuiWindowFlags_NoDecoration);
        if (multi_line_) {
            framed_multiline_text_field("##many", text_, 500, 120, ImGuiInputTextFlags_CharsUppercase,
                                        [this](unsigned int character) {
                                            dropped_ += static_cast<char>(character);
                                            return character == 'X';
                                        });
        } else {
            text_field("##one", "hint", text_, 500, ImGuiInputTextFlags_CharsUppercase);
        }
        ImGui::End();
    }
    bool multi_line_ = false;
    std::string text_ = std::string(5000, 'a');
    std::string dropped_;
};

TEST_F(FlaggedTextFieldGui, FlagsReachTheEditorAndDroppedCharactersStayOut) {
    click(ImVec2(100, 18));
    type("xy");
    ASSERT_EQ(text_.size(), 5002u);
    EXPECT_NE(text_.find("XY"), std::string::npos) << "upper case as the flag asks";

    multi_line_ = true;
    text_ = std::string(5000, 'a');
    click(ImVec2(100, 60));
    type("xyx");
    ASSERT_EQ(text_.size(), 5001u) << "only the y is kept";
    EXPECT_NE(text_.find('Y'), std::string::npos);
    EXPECT_EQ(text_.find('X'), std::string::npos);
    EXPECT_EQ(dropped_, "XYX") << "each typed character is asked about once, after the flags' change";
}

// A bounded field keeps its limit in bytes: typing stops at it, and a
// character whose UTF-8 bytes would go past it is refused whole.
class BoundedTextFieldGui : public HeadlessGuiBase {
protected:
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 100));
        ImGui::Begin("fields", nullptr, ImGuiWindowFlags_NoDecoration);
        changed_ = bounded_text_field("##bounded", "hint", text_, 255, 500) || changed_;
        ImGui::End();
    }
    std::string text_ = std::string(252, 'a');
    bool changed_ = false;
};

TEST_F(BoundedTextFieldGui, TypingStopsAtTheLimitAndAWideCharacterIsRefusedWhole) {
    click(ImVec2(100, 18));
    type("xy");
    EXPECT_TRUE(changed_);
    ASSERT_EQ(text_.size(), 254u);
    EXPECT_NE(text_.find("xy"), std::string::npos);

    ImGui::GetIO().AddInputCharacter(0xE9);  // two bytes in UTF-8: one place is left
    frame(ImVec2(-100, -100), false);
    EXPECT_EQ(text_.size(), 254u) << "the character is refused whole";

    type("z!");
    ASSERT_EQ(text_.size(), 255u);
    EXPECT_NE(text_.find("xyz"), std::string::npos) << "typing stops at 255 bytes";
    EXPECT_EQ(text_.find('!'), std::string::npos);
}

// A field that keeps a prefix of what is typed: a paste past it is cut at
// once, in the toolkit's own buffer too, so the field never shows more than
// the string holds.
class PrefixLimitedTextFieldGui : public HeadlessGuiBase {
protected:
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 100));
        ImGui::Begin("fields", nullptr, ImGuiWindowFlags_NoDecoration);
        prefix_limited_text_field("##limited", "hint", text_, kept_, 500);
        ImGui::End();
    }
    std::string text_;
    KeptPrefix kept_ = nullptr;
};

TEST_F(PrefixLimitedTextFieldGui, APasteIsCutToThePrefixInTheFieldAndTheString) {
    const auto repeated = [](std::string_view piece, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += piece;
        return text;
    };
    const KeptPrefix five_characters = [](std::string_view text) { return utf8_offset_of_character(text, 5); };
    const struct {
        const char* rule;
        KeptPrefix kept;
        std::string pasted;
        int shown_characters;
        std::size_t kept_bytes;
    } cases[] = {
        {"five characters", five_characters, "abcdefgh", 5, 5},
        {"five characters", five_characters, repeated("\u00fc", 7), 5, 10},
        {"forty columns", display_width_prefix_size, std::string(45, 'a'), 40, 40},
        {"forty columns", display_width_prefix_size, repeated("\ud55c", 21), 20, 60},
        {"forty columns", display_width_prefix_size, "short", 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + ": " + c.pasted);
        kept_ = c.kept;
        text_.clear();
        idle();
        click(ImVec2(100, 18));
        ImGui::GetIO().AddInputCharactersUTF8(c.pasted.c_str());
        frame(ImVec2(-100, -100), false);
        const ImGuiInputTextState* field = ImGui::GetInputTextState(GImGui->ActiveId);
        ASSERT_NE(field, nullptr) << "the field has the keyboard";
        EXPECT_EQ(field->CurLenW, c.shown_characters);
        EXPECT_EQ(text_.size(), c.kept_bytes);
        EXPECT_EQ(text_, c.pasted.substr(0, c.kept_bytes));
        ImGui::ClearActiveID();
    }
}

}  // namespace
}  // namespace narvo
