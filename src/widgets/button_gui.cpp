/*
 * Draws a button in a chosen tone and size, and opens a popup under the last item drawn. The tone
 * supplies style colours, an outline width and a default corner radius, which are pushed over the
 * theme before the size is worked out and popped once the button is drawn. Width and height come
 * from the measured label, the toolbar size or the caller's own numbers. The helpers share state
 * only through Dear ImGui's style stacks, so the pushes and pops must balance.
 */
#include "widgets/button.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "widgets/imgui_color.hpp"

namespace narvo {
namespace {

constexpr float kPlainCornerRadius = 4.0f;
constexpr float kToolbarLabelMargin = 5.0f;

// The outline width of a tone that draws its own frame (corner radius 4), else 0.
float own_outline(ButtonTone tone) {
    switch (tone) {
        case ButtonTone::Plain:
        case ButtonTone::On:
        case ButtonTone::Scope:
        case ButtonTone::ScopeDark: return 1.0f;
        case ButtonTone::ScopeOn: return 1.2f;
        case ButtonTone::Panel:
        case ButtonTone::Open:
        case ButtonTone::Accent:
        case ButtonTone::Danger: break;
    }
    // Zero also tells button() to leave the theme's border size and rounding in force.
    return 0.0f;
}

// Pushes two colours, so a tone that uses it must report 2 for the later pop.
void push_frame_colors(Rgba fill, Rgba outline) {
    ImGui::PushStyleColor(ImGuiCol_Button, to_imgui(fill));
    ImGui::PushStyleColor(ImGuiCol_Border, to_imgui(outline));
}

// The colours the tone sets over the theme's; returns how many it pushed.
int push_tone_colors(ButtonTone tone) {
    switch (tone) {
        case ButtonTone::Plain:
        case ButtonTone::On:
            push_frame_colors(tone == ButtonTone::On ? palette::button_on_fill : palette::button_fill, palette::outline);
            return 2;
        case ButtonTone::Scope:
        case ButtonTone::ScopeDark: {
            const bool dark = tone == ButtonTone::ScopeDark;
            push_frame_colors(palette::value_tile_scope_fill.in(dark), palette::value_tile_scope_outline.in(dark));
            return 2;
        }
        case ButtonTone::ScopeOn:
            push_frame_colors(palette::value_tile_scope_on_fill, palette::value_tile_scope_on_outline);
            return 2;
        case ButtonTone::Panel: return 0;
        case ButtonTone::Open:
            ImGui::PushStyleColor(ImGuiCol_Button, to_imgui(palette::open_fill));
            // Hovered takes the same fill as idle, so the button does not change under the pointer
            // while its popup is open.
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imgui(palette::open_fill));
            return 2;
        case ButtonTone::Accent:
            ImGui::PushStyleColor(ImGuiCol_Button, to_imgui(palette::open_fill));
            ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::accent_text));
            return 2;
        case ButtonTone::Danger: ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::danger_text)); return 1;
    }
    return 0;
}

ImVec2 button_size(const char* label, const ButtonOptions& options) {
    // With the last argument true, a "##" suffix that only serves as the ID adds no width.
    const ImVec2 text = ImGui::CalcTextSize(label, nullptr, true);
    switch (options.size) {
        case ButtonSize::Icon: return {kToolbarButtonSize, kToolbarButtonSize};
        case ButtonSize::Toolbar:
            // The widest of the three wins: a 60 point label needs 60 + 2 * 5 = 70, unless the
            // button size or min_width is larger.
            return {std::max({kToolbarButtonSize, options.min_width, text.x + 2 * kToolbarLabelMargin}),
                    options.height > 0.0f ? options.height : kToolbarButtonSize};
        case ButtonSize::Fixed:
        // Both take the caller's size as it is; they differ in the padding button() pushes for
        // Fixed.
        case ButtonSize::Given: return {options.width, options.height};
        case ButtonSize::Fit:
        case ButtonSize::Small: break;
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    return {std::max(options.min_width, text.x + 2 * style.FramePadding.x),
            options.height > 0.0f ? options.height : text.y + 2 * style.FramePadding.y};
}

}  // namespace

bool button(const char* label, const ButtonOptions& options) {
    const int colors = push_tone_colors(options.tone);
    const float outline = own_outline(options.tone);
    const float tone_radius = outline > 0.0f ? kPlainCornerRadius : ImGui::GetStyle().FrameRounding;
    const float radius = options.corner_radius.value_or(tone_radius);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, radius);
    if (outline > 0.0f) ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, outline);
    const bool fixed = options.size == ButtonSize::Fixed;
    const bool small = options.size == ButtonSize::Small;
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    if (fixed) {
        // The padding is kept within the size, so that a label wider than the room stays centred on it.
        const float label_width = ImGui::CalcTextSize(label, nullptr, true).x;
        // With a theme padding of 4, a 40 wide button leaves (40 - 36) / 2 = 2 for a 36 wide
        // label; a 50 wide label gives -5, raised to 0.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(std::clamp((options.width - label_width) * 0.5f, 0.0f, padding.x),
                                   std::clamp((options.height - ImGui::GetFontSize()) * 0.5f, 0.0f, padding.y)));
    } else if (small) {
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(padding.x, 0.0f));
    }
    ImGuiButtonFlags flags = options.press_on_click ? ImGuiButtonFlags_PressedOnClick : 0;
    if (small) flags |= ImGuiButtonFlags_AlignTextBaseLine;
    // Passing false here still opens a level that EndDisabled must close, so the pair is called
    // unconditionally.
    ImGui::BeginDisabled(!options.enabled);
    // Measured after the padding push, since Fit and Small read FramePadding from the style: Small
    // then gets the bare text height unless one is given.
    const bool clicked = ImGui::ButtonEx(label, button_size(label, options), flags);
    ImGui::EndDisabled();
    // Must mirror the pushes above: an outlined Fixed button pops 2 + 1 = 3, a Panel button of
    // size Fit only 1.
    ImGui::PopStyleVar((outline > 0.0f ? 2 : 1) + (fixed || small ? 1 : 0));
    ImGui::PopStyleColor(colors);
    if (options.hover != nullptr && *options.hover != '\0' && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        // The text goes through "%s" so that a percent sign in it is not read as a format.
        ImGui::SetTooltip("%s", options.hover);
    }
    return clicked;
}

// Reads the last item's rectangle, so it must directly follow the button. The position applies to
// the next window begun, so the popup has to be begun before another window. A popup already open
// is neither moved nor reopened.
void toggle_popup_below(const char* id, bool clicked) {
    if (!clicked) return;
    if (ImGui::IsPopupOpen(id)) return;
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y));
    ImGui::OpenPopup(id);
}

}  // namespace narvo
