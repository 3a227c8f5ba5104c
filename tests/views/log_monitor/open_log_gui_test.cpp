// Opening a log as a new user does it, through the window's real drawing code
// with simulated pointer and keys: the Log Monitor's "⬇ Open log…" button,
// "Add", a full path typed over the browser's folder (Ctrl+A, then Enter), the
// import list back with the file ticked, "▶ Load", and the next file dialog
// of that title starting in the folder the file came from.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/dialogs/modal.hpp"
#include "app/window_port.hpp"
#include "logfile/blf/writer.hpp"
#include "support/drawn_text.hpp"
#include "support/headless_window.hpp"
#include "support/log_test_support.hpp"
#include "support/scoped_env.hpp"
#include "support/window_app.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

constexpr int kKeyEnter = 301;
constexpr int kKeyA = 302;
constexpr int kKeyEscape = 303;

class OpenLogFlow : public HeadlessWindowBase {
protected:
    OpenLogFlow() : state_home_("XDG_STATE_HOME", (dir_.path() / "state").string()) {}

    void SetUp() override {
        HeadlessWindowBase::SetUp();
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Enter] = kKeyEnter;
        io.KeyMap[ImGuiKey_A] = kKeyA;
        io.KeyMap[ImGuiKey_Escape] = kKeyEscape;
        app.log_storage_settings.temp_directory = (dir_.path() / "sessions").string();
    }

    // One frame with `key` held (with Ctrl when asked), then one without.
    void press(int key, bool ctrl = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        io.KeysDown[key] = true;
        frame({-100, -100}, false);
        io.KeysDown[key] = false;
        io.KeyCtrl = false;
        frame({-100, -100}, false);
    }

    static ImGuiWindow* shown_window(const std::string& name) {
        ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
        return w && w->WasActive && !w->Hidden ? w : nullptr;
    }
    // The Log Monitor tab's window, as the dock names it.
    static ImGuiWindow* monitor_window() {
        for (ImGuiWindow* w : GImGui->Windows) {
            if (w->WasActive && std::string_view(w->Name).find(format_tab_id({TabKind::LogMonitor, 1})) != std::string_view::npos) return w;
        }
        return nullptr;
    }
    // The ids the Log Monitor's toolbar and its import list give their items.
    static ImGuiID monitor_id(const char* label) {
        const int instance = 1;
        return ImHashStr(label, 0, ImHashData(&instance, sizeof instance, monitor_window()->ID));
    }
    static ImGuiWindow* import_list() {
        char name[20];
        std::snprintf(name, sizeof name, "##Popup_%08x", monitor_id("log_import_dialog"));
        return shown_window(name);
    }
    static ImGuiWindow* file_dialog(const std::string& title) { return shown_window(title + "###narvo_modal_dialog"); }

    // Where the pointer hovers the item `id` inside `area`, found by moving the
    // pointer over it row by row (from the bottom row up when asked).
    std::optional<ImVec2> find_item(ImGuiID id, ImRect area, bool from_bottom = false) {
        constexpr float step = 4;
        for (float row = 2; row < area.GetHeight(); row += step) {
            const float y = from_bottom ? area.Max.y - row : area.Min.y + row;
            for (float x = area.Min.x + 2; x < area.Max.x; x += step * 2) {
                frame(ImVec2(x, y), false);
                if (GImGui->HoveredId == id || GImGui->HoveredIdPreviousFrame == id) return ImVec2(x, y);
            }
        }
        return std::nullopt;
    }
    // The import list's drawn text, blanks and symbols left out.
    static std::string import_list_text() {
        std::string all;
        std::vector<const ImDrawList*> lists{import_list()->DrawList};
        for (ImGuiWindow* w : GImGui->Windows) {
            if (w->WasActive && w->RootWindow == import_list() && w != import_list()) lists.push_back(w->DrawList);
        }
        for (const std::string& line : test::drawn_lines(lists)) all += line + "\n";
        return all;
    }

    testing::TempDir dir_;
    test::ScopedEnv state_home_;
};

TEST_F(OpenLogFlow, AFullPathTypedInTheFileDialogIsLoadedInTwoClicks) {
    fs::create_directories(dir_.path() / "drive" / "day1");
    const fs::path log = dir_.path() / "drive" / "day1" / "motor.blf";
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 200; ++i) {
        CanFrame frame = new_can_frame(0x123, std::vector<std::uint8_t>{std::uint8_t(i), 0xAB}, 1);
        frame.timestamp_us = 1'000 + i * 10'000;
        frames.push_back(frame);
    }
    ASSERT_TRUE(write_blf_frames(log, frames));

    // The toolbar's import button says what it does.
    ASSERT_NE(monitor_window(), nullptr);
    const ImGuiWindow& monitor = *monitor_window();
    const ImRect toolbar(monitor.InnerRect.Min, ImVec2(monitor.InnerRect.Max.x, monitor.InnerRect.Min.y + 40));
    const auto open_button = find_item(monitor_id("⬇ Open log…"), toolbar);
    ASSERT_TRUE(open_button.has_value()) << "no \"⬇ Open log…\" button in the Log Monitor's toolbar";
    std::string toolbar_text;
    for (const std::string& line : test::drawn_lines(*monitor.DrawList)) toolbar_text += line;
    EXPECT_NE(toolbar_text.find("Openlog"), std::string::npos) << toolbar_text;

    // One click shows the import list; "Add" asks for files.
    click(*open_button);
    ASSERT_NE(import_list(), nullptr);
    EXPECT_NE(import_list_text().find("Nologfilesselected."), std::string::npos) << import_list_text();
    const auto add = find_item(ImHashStr("Add", 0, import_list()->ID), import_list()->Rect(), true);
    ASSERT_TRUE(add.has_value());
    click(*add);
    for (int i = 0; i < 3 && !file_dialog("Add Log Files"); ++i) frame({-100, -100}, false);
    ImGuiWindow* dialog = file_dialog("Add Log Files");
    ASSERT_NE(dialog, nullptr) << "the file dialog is up";

    // The folder field: a click, Ctrl+A over the folder it shows, the full
    // path typed in its place and Enter take the file.
    const auto field = find_item(ImHashStr("##folder", 0, dialog->ID), dialog->Rect());
    ASSERT_TRUE(field.has_value());
    click(*field);
    ASSERT_EQ(GImGui->ActiveId, ImHashStr("##folder", 0, dialog->ID)) << "the field has the keyboard";
    press(kKeyA, true);
    type(log.c_str());
    press(kKeyEnter);
    frame({-100, -100}, false);
    EXPECT_TRUE(app.dialogs.empty()) << "the dialog answered with the typed file";
    EXPECT_EQ(app.log_loading.loaded_log_paths, LogPathList{log});
    EXPECT_TRUE(app.log_loading.selected_log_paths.contains(log)) << "a picked file is ticked";

    // The import list is back with the file: "▶ Load" is the next click.
    frame({-100, -100}, false);
    ASSERT_NE(import_list(), nullptr) << "the import list comes back after the file dialog";
    EXPECT_NE(import_list_text().find("motor.blf"), std::string::npos) << import_list_text();
    const auto load = find_item(ImHashStr("▶ Load", 0, import_list()->ID), import_list()->Rect(), true);
    ASSERT_TRUE(load.has_value());
    click(*load);
    ASSERT_TRUE(test::settle_log_load(app));
    EXPECT_EQ(app.measurement->store().frame_list.size(), frames.size());
    EXPECT_EQ(app.log_loading.primary_log_path, log);

    // The next dialog of that title starts in the folder the file came from;
    // Escape leaves it without an answer.
    click(*open_button);
    ASSERT_NE(import_list(), nullptr);
    const auto add_again = find_item(ImHashStr("Add", 0, import_list()->ID), import_list()->Rect(), true);
    ASSERT_TRUE(add_again.has_value());
    click(*add_again);
    ASSERT_FALSE(app.dialogs.empty());
    const auto* browser = std::get_if<ModalDialogs::FileDialog>(app.dialogs.front());
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->folder, log.parent_path());
    press(kKeyEscape);
    frame({-100, -100}, false);
    EXPECT_TRUE(app.dialogs.empty());
    EXPECT_EQ(app.log_loading.loaded_log_paths, LogPathList{log}) << "a cancelled dialog changes nothing";
}

}  // namespace
}  // namespace narvo
