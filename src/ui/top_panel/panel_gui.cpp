#include "ui/top_panel/panel.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/top_panel/parts_gui.hpp"
#include "ui/top_panel/widgets_gui.hpp"
#include "widgets/button.hpp"
#include "widgets/elided_text.hpp"

namespace narvo {

using namespace top_panel_widgets;

namespace {

constexpr float kRowGap = 8.0f;    // between groups and lines
constexpr float kCompactBelow = 1200.0f;
constexpr float kEdgeMargin = 6.0f;

// Lays the panel's groups out left to right, starting a new line when the
// next group does not fit. A group's width is known from the frame before;
// an unknown width starts a line of its own, so nothing is ever drawn past
// the right edge.
class FlowLayout {
public:
    FlowLayout(float x, float y, float width) : left_(x + kEdgeMargin), right_(x + width - kEdgeMargin), x_(left_), y_(y + 5) {}

    ImVec2 place(ImGuiID id, bool align_right = false, bool own_line = false) {
        const float* cached = widths().GetFloatRef(id, -1.0f);
        const float w = *cached;
        const bool line_start = x_ <= left_;
        if (!line_start && (own_line || w < 0 || x_ + w > right_)) new_line();
        if (align_right && w >= 0) x_ = std::max(x_, right_ - w);
        return ImVec2(x_, y_);
    }
    void finish(ImGuiID id, ImVec2 min, ImVec2 max) {
        widths().SetFloat(id, max.x - min.x);
        x_ = max.x + kRowGap;
        line_height_ = std::max(line_height_, max.y - y_);
    }
    float bottom() const { return y_ + line_height_ + 5; }
    // The width left on this line beside a trailing item `width` wide at the right edge.
    float room_beside(float width) const { return right_ - x_ - width - kRowGap; }
    float rest_of_line() const { return std::max(0.0f, right_ - x_); }
    // Where an item is drawn that was made to fit the room left on this line.
    ImVec2 place_on_line() const { return ImVec2(x_, y_); }
    // A width kept from the frame before under `id`; negative when unknown.
    static float known(ImGuiID id) { return *widths().GetFloatRef(id, -1.0f); }
    static void remember(ImGuiID id, float width) { widths().SetFloat(id, width); }

private:
    static ImGuiStorage& widths() {
        static ImGuiStorage storage;
        return storage;
    }
    void new_line() {
        y_ += line_height_ + kRowGap * 0.5f;
        line_height_ = 0;
        x_ = left_;
    }
    float left_, right_, x_, y_;
    float line_height_ = 0;
};

// Draws `body` inside a group frame placed by the layout.
template <typename Body>
void framed_group(FlowLayout& flow, const char* name, bool align_right, Body&& body) {
    const ImGuiID id = ImGui::GetID(name);
    const ImVec2 at = flow.place(id, align_right);
    ImGui::SetCursorScreenPos(ImVec2(at.x + kGroupMargin, at.y + kGroupMargin));
    ImGui::PushID(name);
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
    ImGui::PopID();
    const ImVec2 max(ImGui::GetItemRectMax().x + kGroupMargin, ImGui::GetItemRectMax().y + kGroupMargin);
    ImGui::GetWindowDrawList()->AddRect(at, max, ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding);
    flow.finish(id, at, max);
}

// Draws `body`, made to fit the room left, on the current line.
template <typename Body>
void item_on_line(FlowLayout& flow, const char* name, Body&& body) {
    const ImVec2 at = flow.place_on_line();
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + kGroupMargin));
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
    flow.finish(ImGui::GetID(name), at, ImGui::GetItemRectMax());
}

constexpr float kDot = 16.0f;                 // the activity's pulsing dot
constexpr float kShortestActivityText = 60.0f;
constexpr float kShortestBusLabel = 60.0f;

// What the activity line and "Follow Latest" need at least: the dot and the bare checkbox.
float activity_reserve() {
    return kDot + ImGui::GetStyle().ItemSpacing.x + kRowGap + ImGui::GetFrameHeight() + kRowGap;
}

// The activity line and "Follow Latest" in the room the line leaves beside
// the status area: their texts are cut (the whole text in the hover) rather
// than wrapped, so the panel keeps its lines when a measurement starts.
void activity_and_follow(FlowLayout& flow, float room, const std::optional<ActivityLine>& activity,
                         const TopPanelInputs& in, TopPanelRequests& out) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float box = ImGui::GetFrameHeight();
    const float follow_full = box + style.ItemInnerSpacing.x + ImGui::CalcTextSize("Follow Latest").x;
    const float activity_min = activity ? kDot + style.ItemSpacing.x + kShortestActivityText + kRowGap : 0.0f;
    const bool follow_labelled = !in.measuring || room >= follow_full + activity_min;
    float left = room;
    if (in.measuring) left -= (follow_labelled ? follow_full : box) + kRowGap;
    if (activity) {
        item_on_line(flow, "activity", [&] {
            const float text_room = std::max(0.0f, left - kDot - style.ItemSpacing.x - kRowGap);
            activity_indicator(float(activity->seconds), activity->highlight, elided_text(activity->text, text_room), activity->failed);
        });
        hover_text(activity->text);
        out.repaint_soon = out.repaint_soon || activity->repaint;
    }
    if (in.measuring) {
        item_on_line(flow, "follow", [&] {
            ImGui::Dummy(ImVec2(0, 2));
            bool follow = in.follow_latest;
            if (ImGui::Checkbox(follow_labelled ? "Follow Latest" : "##follow_latest", &follow)) out.follow_latest = follow;
            if (!follow_labelled) hover_text("Follow Latest");
        });
    }
}

void recent_projects_clock(ImVec2 centre, ImU32 colour) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddCircle(centre, 5.3f, colour, 24, 1.25f);
    draw->AddCircleFilled(centre, 0.9f, colour, 8);
    draw->AddLine(centre, ImVec2(centre.x, centre.y - 3.2f), colour, 1.25f);
    draw->AddLine(centre, ImVec2(centre.x + 2.8f, centre.y + 1.8f), colour, 1.25f);
}

void recent_projects_menu(const RecentMenu& menu, float button_width, TopPanelRequests& out) {
    ImGui::Dummy(ImVec2(std::max(button_width, 280.0f), 0));
    if (menu.empty) {
        ImGui::TextUnformatted("No recent projects");
        return;
    }
    bool after_sample = false;
    for (const auto& entry : menu.entries) {
        if (entry.sample) {
            const ImVec2 p = ImGui::GetCursorScreenPos();
            ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), 11.0f, p, ImGui::GetColorU32(ImGuiCol_TextDisabled), "Bundled sample");
            ImGui::Dummy(ImVec2(1, 13));
            after_sample = true;
        } else if (after_sample) {
            ImGui::Separator();
            after_sample = false;
        }
        ImGui::PushID(entry.path.c_str());
        if (button(entry.text.c_str(), given_panel_button(280, 24))) {
            out.load_project = entry.path;
            ImGui::CloseCurrentPopup();
        }
        hover_text(entry.path);
        ImGui::PopID();
    }
}

void project_group(const TopPanelInputs& in, TopPanelRequests& out) {
    const ProjectGroupState state = project_group_state(in.measuring, in.file_operation_running);
    if (panel_button("🌱", state.new_enabled, state.new_hover)) out.new_project = true;
    vertical_separator(kButtonSize.y);
    if (panel_button("💾", true, "Save Project As")) out.save_project_as = true;
    ImGui::SameLine();
    if (panel_button("📂", state.open_enabled, state.open_enabled ? "Open Project" : state.open_hover_disabled)) out.open_project = true;
    ImGui::SameLine();
    // Recent Projects: a painted clock on a plain button.
    const bool open = ImGui::IsPopupOpen("##recent_projects");
    const bool clicked = panel_button("##recent", state.open_enabled, state.open_enabled ? "Recent Projects" : state.open_hover_disabled,
                                      open, true);
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const ImGuiCol stroke = !state.open_enabled ? ImGuiCol_TextDisabled : ImGuiCol_Text;
    recent_projects_clock(ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f), ImGui::GetColorU32(stroke));
    toggle_popup_below_item("##recent_projects", clicked);
    if (begin_anchored_popup("##recent_projects", ImVec2(min.x, max.y), 280.0f)) {
        recent_projects_menu(in.recent ? in.recent() : RecentMenu{}, max.x - min.x, out);
        ImGui::EndPopup();
    }
}

void hardware_group(const TopPanelInputs& in, TopPanelRequests& out) {
    static const std::vector<HardwareChannelConfig> kNone;
    const HardwareButtonState hardware =
        hardware_button_state(in.inputs ? *in.inputs : kNone, in.measuring, in.calibration_connected);
    // A button's hover text is left out while the window or popup it opens is shown.
    if (panel_button(hardware.face.c_str(), hardware.enabled, in.hardware_window_open ? "" : hardware.hover,
                     in.hardware_window_open)) {
        out.toggle_hardware_window = true;
    }
    out.hardware_button_rect = ScreenRect{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                                          ImGui::GetItemRectMax().y};
    ImGui::SameLine();
    if (panel_button("DBC/Bus", true, in.dbc_popup_open ? "" : "Map DBC files and set aliases for each Bus", in.dbc_popup_open)) {
        out.toggle_dbc_popup = true;
    }
    out.dbc_button_rect = ScreenRect{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                                     ImGui::GetItemRectMax().y};
    vertical_separator(kButtonSize.y);
    const MeasurementButtonState measurement = measurement_button_state(in.measuring, in.file_operation_running, in.armed);
    // The stop face keeps the width of the start face, so the button does not change under the pointer.
    float* start_width = ImGui::GetStateStorage()->GetFloatRef(ImGui::GetID("measurement_start_width"), 0.0f);
    if (panel_button(measurement.face.c_str(), measurement.enabled, measurement.hover, measurement.stop, false,
                     measurement.stop ? *start_width : 0.0f)) {
        (measurement.stop ? out.stop_measurement : out.start_measurement) = true;
    }
    if (!measurement.stop) *start_width = ImGui::GetItemRectSize().x;
    out.measurement_button_rect = ScreenRect{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                                             ImGui::GetItemRectMax().y};
}

}  // namespace

float draw_top_panel(float x, float y, float width, const TopPanelInputs& in, TopPanelRequests& out) {
    ImGui::PushID("top_panel");
    // In a window narrower than the panel's room at full spacing its buttons
    // stand closer together, so the status area stays on the row beside them.
    const float spacing = width < kCompactBelow ? in.spacing / 2 : in.spacing;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing, ImGui::GetStyle().ItemSpacing.y));
    FlowLayout flow(x, y, width);
    framed_group(flow, "project", false, [&] { project_group(in, out); });
    framed_group(flow, "view", false, [&] { view_menu(in, out); });
    framed_group(flow, "hardware", false, [&] { hardware_group(in, out); });

    // The status area at the right edge gives up part of its bus-load label
    // when the activity line and "Follow Latest" would not fit beside it, in
    // every state alike, so a measurement's start moves nothing.
    const ImGuiID status_id = ImGui::GetID("status");
    const ImGuiID status_rest_id = ImGui::GetID("status_without_label");
    const float rest = FlowLayout::known(status_rest_id);
    const float full_label = ImGui::CalcTextSize(bus_load_button_text(in.totals).c_str()).x;
    float label_room = full_label;
    bool status_beside = true;
    float room = flow.rest_of_line();
    if (rest >= 0) {
        const float short_by = activity_reserve() - flow.room_beside(rest + full_label);
        if (short_by > 0) label_room = std::max(kShortestBusLabel, full_label - short_by);
        status_beside = flow.room_beside(rest + label_room) >= activity_reserve();
        if (status_beside) room = flow.room_beside(rest + label_room);
    }
    const std::optional<ActivityLine> activity = activity_line(in.measurement_seconds, in.progress, in.recording_failure);
    // A stopped recording's reason that would find no room for its first
    // words beside the status area takes the line under the row, cut there.
    const bool reason_below = activity && in.measurement_seconds && in.recording_failure &&
                              room < activity_reserve() + kShortestActivityText;
    if (reason_below) status_beside = true;
    if (!reason_below) activity_and_follow(flow, room, activity, in, out);
    const ImVec2 at = flow.place(status_id, true, !status_beside);
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y));
    ImGui::BeginGroup();
    const float label_width = status_area(in, out, label_room);
    ImGui::EndGroup();
    const ImVec2 status_max = ImGui::GetItemRectMax();
    flow.finish(status_id, at, status_max);
    FlowLayout::remember(status_rest_id, status_max.x - at.x - label_width);
    if (reason_below) {
        (void)flow.place(ImGui::GetID("reason_line"), false, true);
        activity_and_follow(flow, flow.rest_of_line(), activity, in, out);
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
    return flow.bottom() - y;
}

}  // namespace narvo
