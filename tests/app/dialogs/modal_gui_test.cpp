// The file dialog as the window draws it: Enter in the file-name field saves,
// and a save onto a file that exists asks before replacing it.

#include <fstream>
#include <string>
#include <vector>

#include "app/dialogs/modal.hpp"
#include "app/dialogs/modal_gui.hpp"
#include "support/drawn_text.hpp"
#include "support/headless_gui.hpp"
#include "support/log_test_support.hpp"
#include "support/planted_text.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDialogWindow = "narvo_modal_dialog";

class SaveDialogGui : public HeadlessGuiBase {
protected:
    void SetUp() override {
        HeadlessGuiBase::SetUp();
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnter;
        ImGui::GetIO().KeyMap[ImGuiKey_Escape] = kEscape;
        std::ofstream(dir / "kept.nrvfg") << "the project saved before";
    }
    void draw() override { draw_modal_dialogs(dialogs); }

    void open_save_dialog(const std::string& name) {
        dialogs.file_dialog({FileDialogMode::SaveFile, "Save Project As", dir.path(), name, {}}, {});
        idle();
    }
    void press(int key) {
        ImGui::GetIO().KeysDown[key] = true;
        frame({-100, -100}, false);
        ImGui::GetIO().KeysDown[key] = false;
        idle();
    }
    // Enter in the file-name field, as a user types it.
    void enter_in_name_field() {
        focus_field(kDialogWindow, "##name");
        press(kEnter);
    }
    ModalDialogs::FileDialog& dialog() { return std::get<ModalDialogs::FileDialog>(*dialogs.front()); }
    bool drawn(const std::string& text) {
        std::string wanted;
        for (const char c : text)
            if (c != ' ') wanted += c;
        ImGuiWindow* window = active_window_named(kDialogWindow);
        if (window == nullptr) return false;
        for (const auto& line : test::drawn_glyph_lines({window->DrawList}))
            if (line.text.find(wanted) != std::string::npos) return true;
        return false;
    }

    testing::TempDir dir;
    ModalDialogs dialogs;
};

TEST_F(SaveDialogGui, EnterInTheNameFieldSavesANewFile) {
    open_save_dialog("new.nrvfg");
    enter_in_name_field();
    ASSERT_TRUE(dialog().answer.has_value());
    EXPECT_EQ(*dialog().answer, std::vector<fs::path>{dir / "new.nrvfg"});
}

// The window's dialogs quote file text escaped: a message's lines and the
// name of the file a save would replace.
TEST_F(SaveDialogGui, TheDialogsQuoteFileTextEscaped) {
    for (const test::Plant& plant : test::kPlants) {
        SCOPED_TRACE(plant.name);
        dialogs.message_box({"Load failed", "Failed to load D" + plant.raw + ".dbc\nsecond " + plant.raw, MessageIcon::Error});
        idle();
        EXPECT_TRUE(drawn("Failed to load D" + plant.shown + ".dbc"));
        EXPECT_TRUE(drawn("second " + plant.shown));
        dialogs = ModalDialogs{};
        idle();
        // The name field of the browser edits UTF-8 text only.
        if (!is_valid_utf8(plant.raw)) continue;
        const std::string name = "R" + plant.raw + ".nrvfg";
        std::ofstream(dir / name) << "kept";
        open_save_dialog(name);
        enter_in_name_field();
        EXPECT_TRUE(drawn("R" + plant.shown + ".nrvfg already exists in"));
        dialogs = ModalDialogs{};
        idle();
    }
}

TEST_F(SaveDialogGui, ReplacingAFileIsAskedFirst) {
    open_save_dialog("kept.nrvfg");
    enter_in_name_field();
    EXPECT_FALSE(dialog().answer.has_value()) << "an existing file was replaced without asking";
    EXPECT_TRUE(drawn("kept.nrvfg already exists in")) << "the question is not shown";

    // Escape keeps the dialog open on the browser, with nothing chosen.
    press(kEscape);
    EXPECT_FALSE(dialog().answer.has_value());
    EXPECT_FALSE(dialog().replace_pending.has_value());
    EXPECT_FALSE(drawn("already exists"));

    enter_in_name_field();
    activate_in(kDialogWindow, "Replace");
    ASSERT_TRUE(dialog().answer.has_value());
    EXPECT_EQ(*dialog().answer, std::vector<fs::path>{dir / "kept.nrvfg"});
}

}  // namespace
}  // namespace narvo
