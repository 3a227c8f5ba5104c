// The Log Monitor's Import Log Files popup drawn headless with its real
// drawing code: every entry fits the popup, its folder button included.

#include <gtest/gtest.h>

#include <string_view>

#include "support/headless_gui.hpp"
#include "views/log_monitor/popups_gui.hpp"

namespace narvo {
namespace {

class ImportLogFilesPopup : public HeadlessGuiBase {
protected:
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("monitor", nullptr, ImGuiWindowFlags_NoDecoration);
        if (!opened) ImGui::OpenPopup("log_import_dialog");
        opened = true;
        if (ImGui::BeginPopup("log_import_dialog")) {
            show_log_import_dialog(paths, ticked, requests);
            ImGui::EndPopup();
        }
        ImGui::End();
    }
    static ImGuiWindow* shown(std::string_view part) {
        for (ImGuiWindow* w : GImGui->Windows) {
            if (w->WasActive && !w->Hidden && std::string_view(w->Name).find(part) != std::string_view::npos) return w;
        }
        return nullptr;
    }

    bool opened = false;
    LogPathList paths;
    LogPathSet ticked;
    LogMonitorRequests requests;
};

TEST_F(ImportLogFilesPopup, EveryEntryFitsThePopupItsFolderButtonIncluded) {
    idle();
    const ImGuiWindow* popup = shown("##Popup_");
    ASSERT_NE(popup, nullptr);
    EXPECT_GE(popup->ContentSize.x, 420.0f) << "an empty list keeps the popup's width";

    for (int i = 0; i < 12; ++i) paths.push_back("/logs/a_rather_long_recording_name_of_the_test_drive_" + std::to_string(i) + ".blf");
    idle();
    popup = shown("##Popup_");
    const ImGuiWindow* list = shown("##log_files");
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->ScrollbarY) << "twelve entries scroll";
    EXPECT_GE(popup->ContentSize.x, 420.0f);
    // The entries' right edge, the folder buttons', lies inside the list's and the popup's clip rectangles.
    const float right = list->DC.CursorStartPos.x + list->ContentSize.x;
    EXPECT_LE(right, list->InnerClipRect.Max.x);
    EXPECT_LE(right, popup->InnerClipRect.Max.x);
}

}  // namespace
}  // namespace narvo
