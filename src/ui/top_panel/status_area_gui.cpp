/*
 * Draws the status end of the top panel row, rebuilt every frame from TopPanelInputs. Clicks and
 * repaint needs are recorded in TopPanelRequests for the caller to act on. status_area lays out
 * the row from left to right and calls the bell and the information button. Its three buttons
 * follow one order: read whether the popup is open, draw the button, toggle the popup, then begin
 * it and fill it. Item queries and hover_text refer to the last item submitted, so they must stay
 * right behind the button they belong to.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "ui/top_panel/parts_gui.hpp"
#include "ui/top_panel/widgets_gui.hpp"
#include "widgets/elided_text.hpp"
#include "widgets/button.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/font_face.hpp"

namespace narvo {

using namespace top_panel_widgets;

namespace {

// Multiplies all four channels, alpha included, and rounds to the nearest whole: 255 at 0.12 gives
// 30.6 and so 31, at 0.75 it gives 191. Keep the factor within 0 to 1, since a channel above 255
// would spill into its neighbour when packed.
ImU32 scaled(ImU32 colour, float factor) {
    const auto channel = [&](int shift) { return ImU32(std::floor(float((colour >> shift) & 0xFF) * factor + 0.5f)); };
    return IM_COL32(channel(IM_COL32_R_SHIFT), channel(IM_COL32_G_SHIFT), channel(IM_COL32_B_SHIFT), channel(IM_COL32_A_SHIFT));
}

// Colour 0 means "keep the current text colour", so the push and the pop hang on the same test and
// the style stack stays balanced.
void strong_text(const char* text, ImU32 colour = 0) {
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text);
    if (colour) ImGui::PopStyleColor();
}


// Reads the last submitted item, so call it before anything else is drawn; the popups take it as
// their anchor.
ImVec2 item_bottom_left() { return ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y); }

// ---- bus-load popup -----------------------------------------------------------

void bus_load_popup(const TopPanelInputs& in) {
    strong_text("Frame Summary");
    ImGui::Separator();
    if (in.bus_rows.empty()) {
        // An empty, zero-height item that keeps the popup at least 140 wide when there is no table
        // to give it width.
        ImGui::Dummy(ImVec2(140, 0));
        dimmed_text("No frame data.");
        return;
    }
    // The headings are ordinary cells of the first row, not a table header, so they take part in
    // the alternating row colours.
    if (ImGui::BeginTable("##bus_load", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        for (const char* header : {"Bus", "Total", "Err", "Load"}) {
            ImGui::TableNextColumn();
            strong_text(header);
        }
        // TableNextColumn wraps to a new row after the fourth cell, so each pass must submit
        // exactly four cells. A missing value still needs its placeholder, or every later cell
        // would slide one column to the left.
        for (const auto& row : in.bus_rows) {
            ImGui::TableNextColumn();
            ImGui::Text("Bus %u", row.bus);
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(fmt::format("{}", row.counts.frames).c_str());
            ImGui::TableNextColumn();
            // With no errors the colour is 0, which leaves the count in the normal text colour.
            strong_text(fmt::format("{}", row.counts.errors).c_str(), row.counts.errors ? to_imgui(palette::error_text) : 0);
            ImGui::TableNextColumn();
            // The load is optional: 12.34 reads "12.3%", and a bus without an estimate shows a
            // dash rather than a misleading 0.0%.
            if (row.load_percent) ImGui::TextUnformatted(fmt::format("{:.1f}%", *row.load_percent).c_str()); else dimmed_text("-");
        }
        ImGui::EndTable();
    }
    ImGui::Separator();
    strong_text("Total");
    const std::string totals = fmt::format("{} frames / {} errors", in.totals.total, in.totals.errors);
    // Right-aligns the totals by starting them one text width before the content edge, but never
    // left of 60, where they could run into the "Total" label. With an edge at 300 and a text 180
    // wide they start at 120; with an edge at 200 the result of 20 is raised to 60.
    ImGui::SameLine(std::max(ImGui::GetContentRegionMax().x - ImGui::CalcTextSize(totals.c_str()).x, 60.0f));
    ImGui::TextUnformatted(totals.c_str());
    dimmed_text("Load: estimated from the latest 1 s interval");
}

// ---- notifications -------------------------------------------------------------

void notifications_list(const std::vector<ConsoleEntry>& lines) {
    ImGui::Dummy(ImVec2(380, 0));
    strong_text("Notification");
    ImGui::Separator();
    const auto kept = notification_entries(lines);
    if (kept.empty()) {
        dimmed_text("No warnings or errors.");
    } else {
        // Reserves 60 points per entry up to 300: three entries give 180, five or more give 300
        // and the rest scrolls. Only this child scrolls, so the heading and the closing hint stay
        // in view.
        ImGui::BeginChild("##notifications", ImVec2(500, std::min(300.0f, 60.0f * float(kept.size()))), false);
        for (const ConsoleEntry* entry : kept) {
            // Anything kept that is not an Error is labelled and coloured as a warning, so a
            // further level let through by notification_entries would need its own case here.
            const bool error = entry->level == ConsoleLevel::Error;
            ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(error ? palette::alert_error : palette::alert_warning));
            // The log text goes in as an argument, not as the format, so a percent sign in a
            // message is printed as it is.
            ImGui::TextWrapped("[%s] %s %s", entry->time.c_str(), error ? "Error" : "Warning", entry->text.c_str());
            ImGui::PopStyleColor();
            ImGui::Separator();
        }
        ImGui::EndChild();
    }
    ImGui::Dummy(ImVec2(0, 4));
    dimmed_text("View the Console window for the complete log history.");
}

// ---- update section ----------------------------------------------------------------

// The 24 x 22 icon frame shared with the link button; strokes drawn by `glyph` around the centre.
template <typename Glyph>
bool icon_button(const char* id, std::string_view hover, bool clickable, Glyph&& glyph) {
    // Without a click target a Dummy of the same size takes its place, so the row keeps its layout
    // between states, and the comma expression yields false. Hovering works either way.
    const bool clicked = clickable ? ImGui::InvisibleButton(id, ImVec2(24, 22)) : (ImGui::Dummy(ImVec2(24, 22)), false);
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, ImGui::GetColorU32(hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button), 3.0f);
    draw->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), 3.0f);
    // The glyph gets the centre of the frame and must only add draw-list strokes. If it submitted
    // an ImGui item, the hover text below would attach to that item instead.
    glyph(draw, ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f), ImGui::GetColorU32(ImGuiCol_Text));
    hover_text(hover);
    return clicked;
}

// Rotates every point around c before drawing. Screen y grows downwards, so a positive angle turns
// clockwise: at a quarter turn the shaft's top (0, -6) lands at (6, 0), to the right of the
// centre. Angle 0 gives the upright arrow over its tray line.
void download_arrow(ImDrawList* draw, ImVec2 c, ImU32 colour, float angle) {
    const float s = std::sin(angle), k = std::cos(angle);
    const auto at = [&](float x, float y) { return ImVec2(c.x + x * k - y * s, c.y + x * s + y * k); };
    draw->AddLine(at(0, -6), at(0, 2), colour, 1.35f);
    draw->AddLine(at(-3.4f, -1.2f), at(0, 2.4f), colour, 1.35f);
    draw->AddLine(at(3.4f, -1.2f), at(0, 2.4f), colour, 1.35f);
    draw->AddLine(at(-5.2f, 5.8f), at(5.2f, 5.8f), colour, 1.35f);
}

// Draws one row for the status held, with wording from update_status_texts. Available,
// DownloadFailed and ReadyToInstall offer a button that sets one request flag; Checking and
// Downloading are animated and ask for repaints.
void update_status_row(const UpdateStatus& status, TopPanelRequests& out) {
    namespace us = update_status;
    const UpdateStatusTexts texts = update_status_texts(status);
    // Points into texts, which therefore has to live until the row is drawn.
    const char* label = texts.label.c_str();
    const std::string action = texts.action.value_or("");
    if (std::holds_alternative<us::Idle>(status)) {
        dimmed_text(label);
    } else if (std::holds_alternative<us::Checking>(status)) {
        dimmed_text(label);
        ImGui::SameLine();
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const float t = float(ImGui::GetTime());
        // An arc of 4.5 radians whose start advances 6 radians a second, just under one turn.
        // Draw-list strokes take no layout space, so the Dummy after it reserves the room.
        ImGui::GetWindowDrawList()->PathArcTo(ImVec2(p.x + 6, p.y + 8), 5.0f, t * 6.0f, t * 6.0f + 4.5f, 12);
        ImGui::GetWindowDrawList()->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 1.5f);
        ImGui::Dummy(ImVec2(12, 12));
        // Requested again on each frame drawn in this state, because the spinner moves with time
        // and not with user input.
        out.repaint_update = true;
    } else if (std::holds_alternative<us::UpToDate>(status)) {
        strong_text(label, to_imgui(palette::success));
    } else if (std::holds_alternative<us::Available>(status)) {
        strong_text(label, to_imgui(palette::alert_error));
        ImGui::SameLine();
        if (icon_button("##download_update", action, true,
                        [](ImDrawList* d, ImVec2 c, ImU32 col) { download_arrow(d, c, col, 0.0f); })) {
            out.download_update = true;
        }
    } else if (std::holds_alternative<us::Downloading>(status)) {
        strong_text(label);
        ImGui::SameLine();
        // Nine tenths of a clockwise turn per second: after half a second the angle is about 2.83
        // radians.
        const float angle = float(ImGui::GetTime()) * 2.0f * IM_PI * 0.9f;
        icon_button("##download_activity", action, false,
                    [angle](ImDrawList* d, ImVec2 c, ImU32 col) { download_arrow(d, c, col, angle); });
        out.repaint_update = true;
    } else if (std::holds_alternative<us::CheckFailed>(status)) {
        // The wrap position is measured from the window's left edge, so the cursor's x is added to
        // give a long failure message 420 points of width.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
        strong_text(label, to_imgui(palette::alert_error));
        ImGui::PopTextWrapPos();
    } else if (std::holds_alternative<us::DownloadFailed>(status)) {
        strong_text(label, to_imgui(palette::alert_error));
        ImGui::SameLine();
        if (icon_button("##check_again", action, true,
                        [](ImDrawList* d, ImVec2 c, ImU32 col) {
                            d->AddCircle(c, 5.8f, col, 20, 1.35f);
                            d->AddLine(ImVec2(c.x + 5, c.y - 5), ImVec2(c.x + 5, c.y - 0.8f), col, 1.35f);
                            d->AddLine(ImVec2(c.x + 5, c.y - 5), ImVec2(c.x + 1, c.y - 5), col, 1.35f);
                        })) {
            out.check_again = true;
        }
    } else if (std::holds_alternative<us::ReadyToInstall>(status)) {
        strong_text(label, to_imgui(palette::success));
        ImGui::SameLine();
        if (icon_button("##install_update", action, true, [](ImDrawList* d, ImVec2 c, ImU32 col) {
                d->AddCircle(c, 6.2f, col, 20, 1.35f);
                d->AddLine(ImVec2(c.x - 2.8f, c.y + 0.1f), ImVec2(c.x - 0.5f, c.y + 2.7f), col, 1.35f);
                d->AddLine(ImVec2(c.x - 0.5f, c.y + 2.7f), ImVec2(c.x + 3.8f, c.y - 3.2f), col, 1.35f);
            })) {
            out.install_update = true;
        }
    }
}

void update_section(const TopPanelInputs& in, TopPanelRequests& out) {
    strong_text("Information");
    ImGui::Separator();
    ImGui::TextUnformatted(fmt::format("Version: {}", kProgramVersion).c_str());
    ImGui::TextUnformatted("Distribution: Direct installer");
    ImGui::Separator();
    // The help row.
    strong_text("Usage manual");
    // Puts the 24-wide link button flush with the right content edge, but no further left than
    // 120, which leaves space for the "Usage manual" text.
    ImGui::SameLine(std::max(ImGui::GetContentRegionMax().x - 24.0f, 120.0f));
    if (link_icon_button("##manual")) out.open_url = std::string(kWebManualUrl);
    hover_text("Open the Narvo web manual in your browser");
    ImGui::Separator();
    // The status may be null, in which case the section ends after the manual row.
    if (in.update_status) update_status_row(*in.update_status, out);
}

// True for an update on offer, in progress or ready, and for both failures. Null, Idle, Checking
// and UpToDate leave the information button in its plain colours.
bool update_needs_attention(const UpdateStatus* status) {
    namespace us = update_status;
    return status && (std::holds_alternative<us::Available>(*status) || std::holds_alternative<us::Downloading>(*status) ||
                      std::holds_alternative<us::ReadyToInstall>(*status) || std::holds_alternative<us::CheckFailed>(*status) ||
                      std::holds_alternative<us::DownloadFailed>(*status));
}

const char* information_hover(const UpdateStatus* status) {
    namespace us = update_status;
    if (!status) return "Narvo Information";
    // Failures are tested first because update_needs_attention is true for them as well and would
    // give them the "new update" wording.
    if (std::holds_alternative<us::CheckFailed>(*status) || std::holds_alternative<us::DownloadFailed>(*status)) {
        return "Narvo Information - update problem";
    }
    return update_needs_attention(status) ? "Narvo Information - new update information" : "Narvo Information";
}

void information_button(const TopPanelInputs& in, TopPanelRequests& out) {
    const bool open = ImGui::IsPopupOpen("##information");
    const bool attention = update_needs_attention(in.update_status);
    // The label is only an ID, so the button shows no text and the symbol is painted over it
    // below. PressedOnClick reports the mouse press rather than the release, and that press is
    // what toggle_popup_below_item weighs against the popup's state.
    const bool clicked = ImGui::ButtonEx("##info", kButtonSize, ImGuiButtonFlags_PressedOnClick);
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    ImU32 fill = ImGui::GetColorU32(hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button);
    ImU32 outline = ImGui::GetColorU32(ImGuiCol_Border);
    ImU32 symbol = ImGui::GetColorU32(ImGuiCol_Text);
    float outline_width = 1.0f;
    // An open popup decides the fill, while attention decides the outline and symbol. With both,
    // the button has the open fill inside an alert-coloured outline.
    if (open) fill = to_imgui(palette::open_fill);
    if (attention) {
        if (!open) fill = to_imgui(palette::alert_error_tint);
        outline = to_imgui(palette::alert_error);
        symbol = outline;
        outline_width = 1.4f;
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, fill, 3.0f);
    draw->AddRect(min, max, outline, 3.0f, 0, outline_width);
    draw->AddCircle(c, 7.0f, symbol, 24, 1.35f);
    draw->AddCircleFilled(ImVec2(c.x, c.y - 4.2f), 1.0f, symbol, 8);
    draw->AddLine(ImVec2(c.x, c.y - 1.4f), ImVec2(c.x, c.y + 4.4f), symbol, 1.35f);
    hover_text(information_hover(in.update_status));
    // Toggling before beginning lets a fresh click show the popup in the same frame. Both calls
    // must run at the same ID-stack level, or they would name different popups; EndPopup belongs
    // only to a begin that returned true.
    toggle_popup_below_item("##information", clicked);
    if (begin_anchored_popup("##information", ImVec2(min.x, max.y), 320.0f)) {
        update_section(in, out);
        ImGui::EndPopup();
    }
}

void notification_bell(const TopPanelInputs& in, TopPanelRequests& out) {
    // Static so that the reference below has a lasting empty list to bind to when there is no
    // console; the console's own list is not copied.
    static const std::vector<ConsoleEntry> kNoLines;
    const auto& lines = in.console ? *in.console : kNoLines;
    const NotificationLevel level = notification_level(lines, in.seen_console_lines);
    const bool open = ImGui::IsPopupOpen("##notifications");
    const bool alert = level != NotificationLevel::None;
    // An unseen warning or error tints the button and outlines it in its colour.
    if (alert) {
        const ImU32 level_colour = to_imgui(level == NotificationLevel::Error ? palette::alert_error : palette::alert_warning);
        ImGui::PushStyleColor(ImGuiCol_Button, scaled(level_colour, 0.12f));
        ImGui::PushStyleColor(ImGuiCol_Text, level_colour);
        ImGui::PushStyleColor(ImGuiCol_Border, level_colour);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.3f);
    }
    const bool clicked = button("🔔", {.tone = open && !alert ? ButtonTone::Open : ButtonTone::Panel,
                                       .min_width = kButtonSize.x,
                                       .height = kButtonSize.y,
                                       .press_on_click = true});
    // Undoes exactly the one variable and three colours pushed above, and does so before
    // hover_text, whose tooltip would otherwise take on the alert colours.
    if (alert) {
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(3);
    }
    hover_text(level == NotificationLevel::None ? "Notifications" : "New warning or error notification");
    // Any click acknowledges, including one made while the popup is open. The level was worked out
    // earlier, so the alert colours stay for the rest of this frame.
    if (clicked) out.acknowledge_console = true;
    toggle_popup_below_item("##notifications", clicked);
    if (begin_anchored_popup("##notifications", item_bottom_left(), 380.0f)) {
        notifications_list(lines);
        ImGui::EndPopup();
    }
}

}  // namespace

void activity_indicator(float seconds, bool highlight, std::string_view text, bool failed) {
    const ImU32 colour = to_imgui(failed ? palette::alert_error : highlight ? palette::focus : palette::idle_activity);
    ImGui::Dummy(ImVec2(16, 16));
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 c(min.x + 8, min.y + 8);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddCircleFilled(c, 4.5f + 1.8f * std::fabs(std::sin(1.6f * seconds)), scaled(colour, 0.75f), 16);
    draw->AddCircle(c, 6.5f, colour, 16, 1.0f);
    ImGui::SameLine();
    // A string_view need not end in a null character, which "%s" relies on, hence the copy.
    const std::string copy(text);
    if (failed) ImGui::TextColored(to_imgui_vec4(palette::error_text), "%s", copy.c_str());
    else ImGui::TextDisabled("%s", copy.c_str());
}

float status_area(const TopPanelInputs& in, TopPanelRequests& out, float bus_label_room) {
    ImGui::Dummy(ImVec2(0, kGroupMargin - 4));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(in.dbc_label.c_str());
    ImGui::SameLine();
    // The bus-load button.
    const bool open = ImGui::IsPopupOpen("##bus_load");
    const bool errors = in.totals.errors != 0;
    const std::string full_text = bus_load_button_text(in.totals);
    // Comparing this with full_text is how the code below tells whether the label was cut.
    const std::string text = elided_text(full_text, bus_label_room);
    // Errors colour the label and the outline.
    if (errors) {
        ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::error_text));
        ImGui::PushStyleColor(ImGuiCol_Border, to_imgui(palette::error_text));
    }
    // Cut to its room, the button takes the whole room, whatever the count.
    const float room_width = text == full_text ? 0.0f : bus_label_room + 2 * ImGui::GetStyle().FramePadding.x;
    const bool clicked = button(text.c_str(), {.tone = open ? ButtonTone::Open : ButtonTone::Panel,
                                               .min_width = room_width,
                                               .height = kButtonSize.y,
                                               .press_on_click = true});
    // Popped before the hover text and the popup, so that the error colours reach neither.
    if (errors) ImGui::PopStyleColor(2);
    hover_text(text == full_text ? "Show frame counts and estimated current load by Bus"
                                 : full_text + "\nShow frame counts and estimated current load by Bus");
    // Width of the label as shown, possibly cut and without the frame padding; this is the value
    // returned to the caller.
    const float label_width = ImGui::CalcTextSize(text.c_str()).x;
    const float button_width = ImGui::GetItemRectSize().x;
    toggle_popup_below_item("##bus_load", clicked);
    if (begin_anchored_popup("##bus_load", item_bottom_left(), button_width)) {
        bus_load_popup(in);
        ImGui::EndPopup();
    }
    vertical_separator(kButtonSize.y);
    // The information group: the bell left of the information button.
    const ImVec2 group_min = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(group_min.x + kGroupMargin, group_min.y));
    ImGui::BeginGroup();
    notification_bell(in, out);
    ImGui::SameLine();
    information_button(in, out);
    ImGui::EndGroup();
    const ImVec2 group_max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddRect(ImVec2(group_min.x, group_min.y - kGroupMargin),
                                        ImVec2(group_max.x + kGroupMargin, group_max.y + kGroupMargin),
                                        ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding);
    // The empty item ends at the outline's right edge, so a SameLine by the caller continues from
    // there and not from inside the frame.
    ImGui::SameLine(0, kGroupMargin);
    ImGui::Dummy(ImVec2(0, 0));
    return label_width;
}

}  // namespace narvo
