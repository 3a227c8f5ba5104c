/*
 * Runs ImGui fields on copies of the document's values and writes a copy back only once the field
 * reports a change. The value methods share one order: show the copy, leave early if nothing
 * changed, call record() while the document still holds the old value, then write. choose() stops
 * after record() and hands the index to its caller, who does the writing. record() remembers the
 * gesture's item in the workspace state, so the short-lived GuiEdits objects made in different
 * frames share it.
 */
#include "views/app_builder/edits.hpp"

#include "widgets/text_field.hpp"
#include "widgets/unsigned_drag.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <imgui.h>
#include <imgui_internal.h>

namespace narvo {

// The id of the item submitted last identifies the gesture. In a drag that changes a value over 40
// frames, the first call pushes a snapshot and stores the id, and the other 39 return early. An
// item no longer active when it reports its change, such as a checkbox that acts on release,
// leaves no id behind, so its next change gets a snapshot of its own.
void GuiEdits::record() {
    const ImGuiID item = ImGui::GetItemID();
    const bool active = ImGui::IsItemActive();
    // The gesture's item, also in the frame it lets go.
    if (state_.undo_gesture_item == item) return;
    state_.push_undo_snapshot();
    state_.undo_gesture_item = active ? std::optional<std::uint32_t>(item) : std::nullopt;
}

bool GuiEdits::number(const char* label, float& value, float speed, float low, float high, const char* format) {
    // A low that is not below high means no limits: neither the shown value nor the edit is
    // clamped.
    const bool ranged = low < high;
    // With a range of 0 to 100, a stored 150 is shown as 100 and stays 150 until the user edits
    // it. An infinite or NaN value is shown as it is, not as one of the limits.
    float shown = ranged && std::isfinite(value) ? std::clamp(value, low, high) : value;
    if (!ImGui::DragFloat(label, &shown, speed, low, high, format, ranged ? ImGuiSliderFlags_AlwaysClamp : 0)) return false;
    if (!std::isfinite(shown) || shown == value) return false;
    record();
    value = shown;
    return true;
}

bool GuiEdits::number(const char* label, double& value, float speed, double low, double high, const char* format) {
    const bool ranged = low < high;
    double shown = ranged && std::isfinite(value) ? std::clamp(value, low, high) : value;
    // A null bound tells DragScalar that there is no limit on that side, so the addresses are
    // passed only when there is a range.
    if (!ImGui::DragScalar(label, ImGuiDataType_Double, &shown, speed, ranged ? &low : nullptr, ranged ? &high : nullptr,
                           format, ranged ? ImGuiSliderFlags_AlwaysClamp : 0))
        return false;
    if (!std::isfinite(shown) || shown == value) return false;
    record();
    value = shown;
    return true;
}

bool GuiEdits::integer(const char* label, std::uint64_t& value, float speed, std::uint64_t low, std::uint64_t high,
                       const char* format) {
    // Unlike number(), this has no unlimited case: std::clamp requires that low is not above high.
    std::uint64_t shown = std::clamp(value, low, high);
    if (!drag_unsigned(label, shown, low, high, speed, format) || shown == value) return false;
    record();
    value = shown;
    return true;
}

bool GuiEdits::integer(const char* label, std::int32_t& value, float speed, std::int32_t low, std::int32_t high,
                       const char* format) {
    std::int32_t shown = std::clamp(value, low, high);
    if (!ImGui::DragScalar(label, ImGuiDataType_S32, &shown, speed, &low, &high, format, ImGuiSliderFlags_AlwaysClamp))
        return false;
    // Clamped once more so that the value written lies within the limits whatever the field
    // returned.
    shown = std::clamp(shown, low, high);
    if (shown == value) return false;
    record();
    value = shown;
    return true;
}

namespace {

// A drag field on a whole number drawn as upper-case hexadecimal with at least
// `digits` digits. Ctrl+click or a double-click opens it for typing
// hexadecimal digits (either case, no prefix); the toolkit's own drag fields
// would read typed text as decimal. A text that is empty or longer than the
// value holds keeps the value; a typed value above `high` is clamped to it.
bool hex_drag(const char* label, std::uint32_t& value, int digits, std::uint32_t high) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    ImGuiContext& g = *GImGui;
    const ImGuiID id = window->GetID(label);
    const ImVec2 corner = window->DC.CursorPos;
    const ImRect frame(corner, ImVec2(corner.x + ImGui::CalcItemWidth(), corner.y + ImGui::GetFrameHeight()));
    // The layout advances before ItemAdd, so a field scrolled out of view still takes up its room.
    ImGui::ItemSize(frame, g.Style.FramePadding.y);
    if (!ImGui::ItemAdd(frame, id, &frame)) return false;

    const bool hovered = ImGui::ItemHoverable(frame, id);
    // The drag field and its text field share one id, which is how typing begun in an earlier
    // frame is recognised here.
    bool typing = ImGui::TempInputIsActive(id);
    if (!typing && hovered && g.IO.MouseClicked[0]) {
        ImGui::SetActiveID(id, window);
        ImGui::SetFocusID(id, window);
        ImGui::FocusWindow(window);
        g.ActiveIdUsingNavDirMask = (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right);
        typing = g.IO.KeyCtrl || g.IO.MouseClickedCount[0] == 2;
    }
    // One click that does not drag turns it into text, as Dear ImGui's own
    // number fields do (with half their drag threshold).
    if (!typing && g.IO.ConfigDragClickToInputText && g.ActiveId == id && hovered && g.IO.MouseReleased[0] &&
        !ImGui::IsMouseDragPastThreshold(0, g.IO.MouseDragThreshold * 0.5F)) {
        g.NavActivateId = g.NavActivateInputId = id;  // the text field opens as when asked for text by the keyboard
        g.NavActivateFlags = ImGuiActivateFlags_PreferInput;
        typing = true;
    }
    char text[16];
    // `digits` is a minimum: with 3, the value 0x1F reads 01F and 0x12345 keeps all five digits.
    // Eight digits and the terminator fit the buffer.
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    if (typing) {
        constexpr int kLongest = 8;  // 32 bits
        // The size passed leaves room for eight digits and the terminator, so typed text cannot
        // exceed 32 bits. NoMarkEdited leaves the marking to the code below, which does it only
        // when the number really changes.
        if (!ImGui::TempInputText(frame, id, label, text, kLongest + 1,
                                  ImGuiInputTextFlags_CharsHexadecimal | ImGuiInputTextFlags_AutoSelectAll |
                                      ImGuiInputTextFlags_NoMarkEdited))
            return false;
        std::uint32_t typed = 0;
        const std::string_view digits_typed(text);
        const auto [end, error] = std::from_chars(digits_typed.data(), digits_typed.data() + digits_typed.size(), typed, 16);
        if (digits_typed.empty() || error != std::errc() || end != digits_typed.data() + digits_typed.size()) return false;
        // With a `high` of 0x7FF, typing FFF yields 0x7FF.
        typed = std::min(typed, high);
        if (typed == value) return false;
        value = typed;
        ImGui::MarkItemEdited(id);
        return true;
    }

    ImGui::RenderNavHighlight(frame, id);
    ImGui::RenderFrame(frame.Min, frame.Max,
                       ImGui::GetColorU32(g.ActiveId == id ? ImGuiCol_FrameBgActive
                                          : hovered        ? ImGuiCol_FrameBgHovered
                                                           : ImGuiCol_FrameBg),
                       true, g.Style.FrameRounding);
    // A whole number needs no rounding to its format.
    std::uint64_t dragged = value;
    // The drag runs on a 64-bit copy bounded by `high`, itself a 32-bit number, so casting the
    // result back loses nothing.
    const bool changed = drag_unsigned_behavior(id, dragged, 0, high, 0.25F, ImGuiSliderFlags_NoRoundToFormat);
    if (changed) {
        value = static_cast<std::uint32_t>(dragged);
        ImGui::MarkItemEdited(id);
        // Formatted again so that this frame already draws the new number.
        std::snprintf(text, sizeof text, "%0*X", digits, value);
    }
    ImGui::RenderTextClipped(frame.Min, frame.Max, text, nullptr, nullptr, ImVec2(0.5F, 0.5F));
    return changed;
}

}  // namespace

bool GuiEdits::hex(const char* label, std::uint32_t& value, int digits, std::uint32_t high) {
    std::uint32_t shown = std::min(value, high);
    if (!hex_drag(label, shown, digits, high) || shown == value) return false;
    record();
    value = shown;
    return true;
}

bool GuiEdits::slider(const char* label, float& value, float low, float high) {
    // A slider needs a place on its track, so a value that is not finite is shown at `low`; it is
    // replaced only if the user moves the slider.
    float shown = std::isfinite(value) ? std::clamp(value, low, high) : low;
    if (!ImGui::SliderFloat(label, &shown, low, high, "%.3f", ImGuiSliderFlags_AlwaysClamp)) return false;
    if (!std::isfinite(shown) || shown == value) return false;
    record();
    value = shown;
    return true;
}

bool GuiEdits::text(const char* id, std::string& value, float width, const char* hint) {
    std::string shown = value;
    // A width of zero or less takes all the room left on the line.
    if (!text_field(id, hint, shown, width > 0.0F ? width : ImGui::GetContentRegionAvail().x)) return false;
    record();
    value = std::move(shown);
    return true;
}

bool GuiEdits::check(const char* label, bool& value) {
    bool shown = value;
    if (!ImGui::Checkbox(label, &shown)) return false;
    record();
    value = shown;
    return true;
}

std::optional<std::size_t> GuiEdits::choose(const char* id, std::string_view face, std::span<const std::string_view> labels,
                                            std::optional<std::size_t> highlighted, float width,
                                            std::optional<std::size_t> greyed) {
    if (width > 0.0F) ImGui::SetNextItemWidth(width);
    const std::string face_text(face);
    std::optional<std::size_t> chosen;
    if (ImGui::BeginCombo(id, face_text.c_str())) {
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const std::string label(labels[i]);
            // The index in the ID stack keeps entries with equal labels apart.
            ImGui::PushID(static_cast<int>(i));
            const ImGuiSelectableFlags flags = greyed == i ? ImGuiSelectableFlags_Disabled : ImGuiSelectableFlags_None;
            // Choosing the highlighted entry again also records a snapshot and returns its index.
            if (ImGui::Selectable(label.c_str(), highlighted == i, flags) && greyed != i) {
                record();
                chosen = i;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return chosen;
}

float GuiEdits::choice_width(std::span<const std::string_view> labels, float at_least) {
    float widest = 0.0F;
    for (const std::string_view label : labels)
        widest = std::max(widest, ImGui::CalcTextSize(label.data(), label.data() + label.size()).x);
    // Padding on both sides and a square arrow button are added: a widest label of 80, padding of
    // 4 and frame height of 19 give 107, and an `at_least` of 120 would win over that.
    return std::max(at_least, widest + 2.0F * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight());
}

bool GuiEdits::color(const char* id, GuiColor& value) {
    float rgba[4];
    for (std::size_t i = 0; i < 4; ++i) rgba[i] = static_cast<float>(value[i]) / 255.0F;
    if (!ImGui::ColorEdit4(id, rgba, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_AlphaBar)) return false;
    GuiColor shown;
    for (std::size_t i = 0; i < 4; ++i)
        shown[i] = static_cast<std::uint8_t>(std::lround(std::clamp(rgba[i], 0.0F, 1.0F) * 255.0F));
    if (shown == value) return false;
    record();
    value = shown;
    return true;
}

}  // namespace narvo
