// The panels that float over the tabs (the Script tab's tool panels and its
// Copy AI Guide dialog, the App Builder's Copy AI Guide and Paste AI App
// windows) in the real window record, headless: each is drawn in front of the
// docked tabs and floating surfaces, below an open message box or file
// dialog (also one drawn first while the dialog is open), and in front again
// once the dialog is answered.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/analyzer_app.hpp"
#include "app/dialogs/modal.hpp"
#include "support/headless_window.hpp"

namespace narvo {
namespace {

class FrontPanels : public HeadlessWindowBase {
protected:
    // Where `window` is drawn: a larger number is drawn later, in front.
    static int order(ImGuiWindow* window) { return ImGui::FindWindowDisplayIndex(window); }
    // The surfaces drawn this frame that are neither popups nor hover texts: the tabs' host and floating surfaces.
    static std::vector<ImGuiWindow*> surfaces(const ImGuiWindow* panel) {
        std::vector<ImGuiWindow*> found;
        for (ImGuiWindow* window : GImGui->Windows) {
            const bool root = (window->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) == 0;
            if (window->Active && root && window != panel) found.push_back(window);
        }
        return found;
    }
    // Opens the panel as its button does; the Script tab's Copy AI Guide
    // dialog, whose button lies in the API reference panel, at a place of its own.
    void open(std::string_view panel) {
        if (panel == "script_runtime_panel") activate_in("script_right_column", "Log");
        if (panel == "gui_ai_guide_window") activate_in("gui_app_toolbar", "Copy AI Guide");
        if (panel == "gui_paste_window") activate_in("gui_app_toolbar", "Paste AI App");
        if (panel == "script_ai_dialog") {
            app.script_tab.ai_dialog_open = true;
            app.script_tab.ai_dialog_anchor = ScriptRect{700, 80, 800, 100};
            idle();
        }
    }
    // Each surface is clicked in turn, as a user brings a floating window forward.
    void expect_in_front_of_surfaces(const char* panel_name) {
        ImGuiWindow* panel = active_window_named(panel_name);
        ASSERT_NE(panel, nullptr) << panel_name;
        const std::vector<ImGuiWindow*> others = surfaces(panel);
        ASSERT_GE(others.size(), 2u) << "the tabs' host and a floating surface";
        for (ImGuiWindow* other : others) {
            ImGui::FocusWindow(other);
            idle();
        }
        for (ImGuiWindow* other : others) EXPECT_GT(order(panel), order(other)) << panel_name << " behind " << other->Name;
    }
    void expect_behind_the_dialog(const char* panel_name) {
        ImGuiWindow* panel = active_window_named(panel_name);
        ASSERT_NE(panel, nullptr) << panel_name;
        ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
        ASSERT_NE(modal, nullptr) << "no dialog is open";
        EXPECT_LT(order(panel), order(modal)) << panel_name << " in front of " << modal->Name;
    }
};

TEST_F(FrontPanels, ThePanelsStayInFrontOfTheTabsAndBelowTheDialogs) {
    struct Case {
        TabKind tab;
        const char* panel;
    };
    const std::vector<Case> cases = {
        {TabKind::Script, "script_runtime_panel"},
        {TabKind::Script, "script_ai_dialog"},
        {TabKind::AppBuilder, "gui_ai_guide_window"},
        {TabKind::AppBuilder, "gui_paste_window"},
    };
    // Log Monitor 1 floats in a window of its own.
    dock::DockState& layout = app.active_workspace().dock_state;
    const auto log_monitor = layout.find_tab({TabKind::LogMonitor, 1});
    ASSERT_TRUE(log_monitor.has_value());
    layout.move_tab(*log_monitor, {.kind = dock::DropTarget::Kind::NewWindow, .window_rect = {{100, 300}, {500, 600}}});
    idle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel);
        app.open_view_tab(c.tab);
        idle();
        open(c.panel);
        expect_in_front_of_surfaces(c.panel);

        app.dialogs.message_box({"Save Project Before Exit", "The project has unsaved changes.", MessageIcon::Question,
                                 MessageButtons::SaveSaveAsExitCancel});
        idle();
        idle();
        expect_behind_the_dialog(c.panel);
        ASSERT_TRUE(app.dialogs.answer_message(DialogAnswer::Cancel));
        idle();
        idle();
        expect_in_front_of_surfaces(c.panel);

        app.dialogs.file_dialog({.mode = FileDialogMode::SaveFile, .title = "Save Project As", .start_folder = {}, .file_name = "project.nrvfg", .filters = {}},
                                [](AnalyzerApp&, std::vector<std::filesystem::path>) {});
        idle();
        idle();
        expect_behind_the_dialog(c.panel);
        ASSERT_TRUE(app.dialogs.answer_files({}));
        idle();
        idle();
        expect_in_front_of_surfaces(c.panel);
        app.script_tab.ai_dialog_open = false;
        app.script_tab.open_panel = ScriptToolPanel::None;
        idle();
    }
    // A panel drawn for the first time while a dialog is open appears behind it.
    app.open_view_tab(TabKind::Script);
    app.dialogs.message_box({"Save Project Before Exit", "The project has unsaved changes.", MessageIcon::Question,
                             MessageButtons::SaveSaveAsExitCancel});
    idle();
    ASSERT_EQ(active_window_named("script_settings_panel"), nullptr);
    app.script_tab.open_panel = ScriptToolPanel::Settings;
    idle();
    expect_behind_the_dialog("script_settings_panel");
}

}  // namespace
}  // namespace narvo
