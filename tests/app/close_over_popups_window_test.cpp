// A close of the real window (on a virtual X display of its own) while a
// popup of a tab is open: with the project changed, every popup a tab opens
// without a log, a DBC or a session loaded (a row of the table each, the
// tab's context menu among them) gives way to the "Save Project Before Exit"
// question, which Cancel closes with the window still open.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/analyzer_app.hpp"
#include "app/project_flow.hpp"
#include "app/window/glfw_window.hpp"
#include "support/drawn_text.hpp"
#include "support/kept_screens.hpp"
#include "support/window_app.hpp"
#include "support/window_steps.hpp"
#include "support/xvfb_window.hpp"
#include "transmit/editor_state.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

// A popup a tab opens: the tab, and where the button that opens it is drawn;
// a button drawn as a sign the atlas may lack is found from `opener` to the
// right by the tooltip it shows under the pointer. `before` is a click that
// first shows the button (a side panel opened); `button` is the mouse button
// that opens the popup (3 for a context menu).
struct TabPopup {
    const char* name;
    TabId tab;
    std::function<std::optional<ImVec2>()> opener;
    const char* tooltip = nullptr;
    std::function<std::optional<ImVec2>()> before = {};
    const char* button = "1";
};

std::function<std::optional<ImVec2>()> glyph_in(std::string tab, ImWchar codepoint) {
    return [tab, codepoint] { return test::glyph_centre(tab, codepoint); };
}

std::function<std::optional<ImVec2>()> text_in(std::string tab, std::string text) {
    return [tab, text]() -> std::optional<ImVec2> {
        const auto found = test::drawn_at(tab, text);
        if (found.empty()) return std::nullopt;
        return ImVec2(found.front().x + 4, found.front().y + ImGui::GetFontSize() / 2);
    };
}

// The last place the text is drawn in the windows named by `tab`.
std::function<std::optional<ImVec2>()> last_text_in(std::string tab, std::string text) {
    return [tab, text]() -> std::optional<ImVec2> {
        const auto found = test::drawn_at(tab, text);
        if (found.empty()) return std::nullopt;
        return ImVec2(found.back().x + 4, found.back().y + ImGui::GetFontSize() / 2);
    };
}

// The left edge of the tab's window, level with where the text is drawn in it.
std::function<std::optional<ImVec2>()> row_start_in(std::string tab, std::string text) {
    return [tab, text]() -> std::optional<ImVec2> {
        const auto found = test::drawn_at(tab, text);
        const auto window = std::ranges::find_if(GImGui->Windows, [&](const ImGuiWindow* w) {
            return w->Active && std::string_view(w->Name).find(tab) != std::string_view::npos;
        });
        if (found.empty() || window == GImGui->Windows.end()) return std::nullopt;
        return ImVec2((*window)->Pos.x + 2, found.front().y + ImGui::GetFontSize() / 2);
    };
}

bool question_shown() {
    const ImGuiWindow* popup = test::top_popup();
    return popup != nullptr && popup->Active && std::string_view(popup->Name).starts_with("Save Project Before Exit");
}

class CloseOverPopups : public test::XvfbWindowTest {};

TEST_F(CloseOverPopups, EveryTabPopupGivesWayToTheSaveQuestion) {
    const fs::path keep = test::kept_screens_folder(dir_);
    const std::vector<TabPopup> popups = {
        {"Transmit's New Message", {TabKind::Transmit, 1}, glyph_in("Transmit(1)", U'➕')},
        {"Transmit's Message Notes Summary", {TabKind::Transmit, 1}, glyph_in("Transmit(1)", U'➕'), "Message Notes Summary"},
        {"Transmit's DBC message search", {TabKind::Transmit, 1}, glyph_in("Transmit(1)", U'➕'), "Search and add a DBC message"},
        {"Log Monitor's Import Log Files", {TabKind::LogMonitor, 1}, text_in("LogView(1)", "Open log")},
        {"Log Monitor's filter", {TabKind::LogMonitor, 1}, glyph_in("LogView(1)", U'▽')},
        {"Console's settings", {TabKind::Console, 1}, glyph_in("Console(1)", U'⚙')},
        {"AI Assistant's settings", {TabKind::AiAssistant, 1}, glyph_in("AiAssistant(1)", U'⚙')},
        {"Transmit's note editor", {TabKind::Transmit, 1}, row_start_in("Transmit(1)", "EngineData"), "Note: kept"},
        {"Log Monitor's export menu", {TabKind::LogMonitor, 1}, glyph_in("LogView(1)", U'⬆')},
        {"Log Monitor's settings", {TabKind::LogMonitor, 1}, glyph_in("LogView(1)", U'⚙')},
        {"Log Monitor's columns", {TabKind::LogMonitor, 1}, glyph_in("LogView(1)", U'☰')},
        {"Log Monitor's Pass Filter message search", {TabKind::LogMonitor, 1}, text_in("LogView(1)", "Pass Filter"),
         "Search and add a Pass Filter message", glyph_in("LogView(1)", U'⏩')},
        {"Signal Tree's columns", {TabKind::SignalTree, 1}, glyph_in("SignalView(1)", U'☰')},
        {"Script's delete question", {TabKind::Script, 1}, glyph_in("Script(1)", U'🗑')},
        {"a tab's context menu", {TabKind::SignalTree, 1}, last_text_in("##narvo_main", "Signal Tree"), nullptr, {}, "3"},
    };

    AnalyzerApp app;
    app.workspaces.resize(popups.size());
    for (std::size_t i = 0; i < popups.size(); ++i) app.workspaces[i].dock_state = dock::DockState::with_tabs({popups[i].tab});
    TxMessageRow row;  // a Transmit row, for its note editor
    row.name = "EngineData";
    row.comment = "kept";
    app.transmit.tx_editor_states[1].rows.push_back(row);
    take_project_fingerprint(app);
    app.project.saved_fingerprint ^= 1;  // the project counts as changed

    std::vector<std::string> failures;
    const auto fail = [&](std::string text) { failures.push_back(std::move(text)); };
    const auto close = [&] { test::close_analyzer_window(app); };
    std::vector<test::WindowStep> steps;
    ImVec2 pointer;  // where a search for a button by its tooltip has come
    for (std::size_t i = 0; i < popups.size(); ++i) {
        const TabPopup& popup = popups[i];
        if (popup.before) {
            steps.push_back({popup.name, [&popup] { return popup.before().has_value(); },
                             [this, &popup] { click_at(*popup.before()); }});
        }
        if (popup.tooltip == nullptr) {
            steps.push_back({popup.name, [&popup] { return popup.opener().has_value(); }, [this, &popup] {
                                 const ImVec2 at = *popup.opener();
                                 glfwSetCursorPos(glfwGetCurrentContext(), at.x, at.y);
                                 xdotool({"click", popup.button});
                             }});
        } else {
            steps.push_back({popup.name, [&popup] { return popup.opener().has_value(); }, [&popup, &pointer] {
                                 pointer = *popup.opener();
                                 glfwSetCursorPos(glfwGetCurrentContext(), pointer.x, pointer.y);
                             }});
            steps.push_back({popup.tooltip, [&popup, &pointer] {
                                 if (test::drawn("Tooltip", popup.tooltip)) return true;
                                 pointer.x += 4;  // on along the toolbar
                                 glfwSetCursorPos(glfwGetCurrentContext(), pointer.x, pointer.y);
                                 return false;
                             }, [this, &popup] { xdotool({"click", popup.button}); }});
        }
        steps.push_back({popup.name, [] { return test::top_popup() != nullptr && test::top_popup()->Active; },
                         [] { glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE); }});
        steps.push_back({"the save question", question_shown, [&, i] {
                             (void)test::write_png(test::read_back_buffer(), keep / fmt::format("question_{}.png", i));
                             xdotool({"key", "Escape"});
                         }});
        steps.push_back({"the question answered Cancel", [&] { return !app.exit_confirmation_open && test::top_popup() == nullptr; },
                         [&, i] {
                             if (glfwWindowShouldClose(glfwGetCurrentContext())) fail("Cancel let the window close");
                             if (i + 1 < popups.size()) app.active_workspace_index = i + 1;
                             else close();
                         }});
    }

    test::walk_popups(app, std::move(steps), failures, close, dir_, "Narvo [close over popups]");
}

}  // namespace
}  // namespace narvo
