#include "app/popup_dismissal.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/dbc_popup/bus_popup.hpp"
#include "ui/hardware_inputs/window.hpp"
#include "ui/top_panel/state.hpp"

namespace narvo {
namespace {

// The open plain-window popup of the top panel: its flag, window and button.
struct PanelPopup {
    bool* open = nullptr;
    const char* window = nullptr;
    const std::optional<ScreenRect>* button = nullptr;
};

std::optional<PanelPopup> open_panel_popup(TopPanelState& top) {
    if (top.dbc_popup_open) return PanelPopup{&top.dbc_popup_open, kDbcBusPopupWindow, &top.dbc_button_rect};
    // The bit-timing question stands in front of the Hardware Inputs window and keeps it open.
    if (top.hardware_window_open && !top.bit_timing.pending_warning) {
        return PanelPopup{&top.hardware_window_open, kHardwareInputsWindow, &top.hardware_button_rect};
    }
    return std::nullopt;
}

bool contains(const ImRect& rect, ImVec2 p) { return p.x >= rect.Min.x && p.x <= rect.Max.x && p.y >= rect.Min.y && p.y <= rect.Max.y; }

// Whether the point is on the plain popup's window (as last drawn) or on its button.
bool on_panel_popup(const PanelPopup& popup, ImVec2 p) {
    if (const ImGuiWindow* window = ImGui::FindWindowByName(popup.window); window != nullptr && window->WasActive &&
                                                                            contains(window->Rect(), p)) {
        return true;
    }
    const std::optional<ScreenRect>& button = *popup.button;
    return button && contains(ImRect(button->x0, button->y0, button->x1, button->y1), p);
}

// Whether the pointer is over one of the open toolkit popups (their child windows included).
bool over_open_popup(const ImGuiContext& g) {
    if (g.HoveredWindow == nullptr) return false;
    const ImGuiWindow* root = g.HoveredWindow->RootWindow;
    for (const ImGuiPopupData& popup : g.OpenPopupStack) {
        if (popup.Window != nullptr && popup.Window == root) return true;
    }
    return false;
}

// This frame the left button reaches nothing: no window is under the pointer
// and the press, release and double click are gone.
void swallow_left_button(ImGuiContext& g) {
    g.IO.MouseClicked[0] = false;
    g.IO.MouseReleased[0] = false;
    g.IO.MouseDoubleClicked[0] = false;
    g.HoveredWindow = nullptr;
    g.HoveredWindowUnderMovingWindow = nullptr;
}

// The key press is used up: later checks of this frame do not see it.
void consume_key(ImGuiIO& io, ImGuiKey key) { io.KeysDownDuration[io.KeyMap[key]] = 1.0e-6f; }

}  // namespace

void dismiss_popups_step(TopPanelState& top) {
    ImGuiContext& g = *GImGui;
    ImGuiIO& io = g.IO;
    const ImGuiWindow* modal = ImGui::GetTopMostPopupModal();

    if (top.popup_press_held) {
        top.popup_press_held = io.MouseDown[0];
        swallow_left_button(g);
        return;
    }

    if (modal == nullptr && ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Escape], false)) {
        if (!g.OpenPopupStack.empty()) {
            ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
            consume_key(io, ImGuiKey_Escape);
        } else if (const auto popup = open_panel_popup(top)) {
            *popup->open = false;
            consume_key(io, ImGuiKey_Escape);
        }
    }

    if (modal != nullptr || !io.MouseClicked[0]) return;
    const ImVec2 at = io.MouseClickedPos[0];
    bool closed = false;
    if (!g.OpenPopupStack.empty()) {
        if (over_open_popup(g)) return;
        ImGui::ClosePopupToLevel(0, true);
        closed = true;
    } else if (const auto popup = open_panel_popup(top)) {
        if (on_panel_popup(*popup, at)) return;
        *popup->open = false;
        closed = true;
    }
    if (!closed) return;
    top.popup_press_held = io.MouseDown[0];
    swallow_left_button(g);
}

}  // namespace narvo
