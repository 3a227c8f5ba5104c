/*
 * Draws one Log Stream tab per frame with Dear ImGui and reports what the user asked for. The
 * fixed control bar and state line come first, then a scrolling body that reads the state's
 * summary, draws the tables from it and edits the filter settings in place. Arming, stopping,
 * adding and removing Source Logs are not carried out here: they travel back in the returned
 * output. Table code returns whether a filter changed, and the body reacts once after both filter
 * tables and before the Summary, so the eligible counts are asked for after the edits.
 */
#include "views/log_stream/tab.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "views/log_stream/model.hpp"
#include "widgets/button.hpp"
#include "widgets/font_face.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/text_field.hpp"

namespace narvo {

namespace {

constexpr float kGap = 6.0f;
constexpr float kTableRowHeight = 25.0f;
constexpr ImU32 kHeaderFill = to_imgui(palette::header_fill);
// Header captions, the Summary's "Bus" and the file name of the removal popup.
constexpr float kSmallText = 12.0f;
constexpr float kAddButtonText = 13.0f;

const ImVec4 kOrange = to_imgui_vec4(palette::source_warning_text);
const ImVec4 kErrorRed = to_imgui_vec4(palette::source_error_text);

void gap() { ImGui::SameLine(0.0f, kGap); }

// An item of a row that wraps when the width runs out.
void wrapping_item(const std::string& text, bool& first) {
    if (!first) {
        // The width is measured first, then the cursor is put on the previous line. If the space
        // left there is too small, NewLine undoes the join. With 50 points left, a text of 80
        // moves to the next line and a text of 40 stays.
        const float width = ImGui::CalcTextSize(text.c_str()).x;
        ImGui::SameLine(0.0f, kGap);
        if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
    }
    first = false;
    ImGui::TextUnformatted(text.c_str());
}

// Needs a row already begun with TableNextRow; it moves to the next column before it paints, so
// one call per title fills the header from left to right.
void header_cell(const char* text) {
    ImGui::TableNextColumn();
    ImGui::TableSetBgColor(ImGuiTableBgTarget_CellBg, kHeaderFill);
    face_text(FontFace::Bold, kSmallText, text);
}

// A text wider than its cell keeps the left edge, since centring it would give a negative shift.
// In 36 points of room a text of 8 moves right by 14.
void centered_label(const std::string& text) {
    const float width = ImGui::CalcTextSize(text.c_str()).x;
    const float room = ImGui::GetContentRegionAvail().x;
    if (room > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (room - width) / 2.0f);
    ImGui::TextUnformatted(text.c_str());
}

// The hover text goes through "%s" because it can be a file path, and a percent sign in it would
// otherwise be read as a format.
void label_with_hover(const std::string& text, const std::string& hover) {
    ImGui::TextUnformatted(text.c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover.c_str());
}

// The No., File, Total and Playable cells of a Source Log's row.
void source_row_counts(std::size_t number, const SourceLogSummaryRow& row) {
    ImGui::TableNextColumn();
    centered_label(std::to_string(number));
    ImGui::TableNextColumn();
    label_with_hover(source_log_file_name(row.path), row.path);
    ImGui::TableNextColumn();
    ImGui::Text("%llu", static_cast<unsigned long long>(row.total_frames));
    ImGui::TableNextColumn();
    ImGui::Text("%llu", static_cast<unsigned long long>(row.playable_frames));
}

// Child frames grow with their content: the height of rows plus header.
float table_height(std::size_t rows) { return 22.0f + kTableRowHeight * static_cast<float>(rows) + 6.0f; }

// Builds only the rows of the current table that lie in view: `row(i)` for each.
template <typename Row>
void visible_rows(std::size_t count, Row&& row) {
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(count));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) row(static_cast<std::size_t>(i));
    }
    clipper.End();
}

// A frame with a grey outline around a table of `rows` rows.
void begin_frame(const char* id, std::size_t rows) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, to_imgui(palette::frame_fill));
    ImGui::PushStyleColor(ImGuiCol_Border, to_imgui(palette::grid));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(2, 2));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    // Rows of 25 points hold a 22-point button and follow each other without a
    // gap (a table row's height takes no item spacing; the pickers keep theirs).
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4, 1));
    ImGui::BeginChild(id, ImVec2(0, table_height(rows)), true,
                      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
}

// EndChild is due whatever BeginChild returned, so callers reach this even when BeginTable gave
// false. The pop counts mirror the pushes in begin_frame.
void end_frame() {
    ImGui::EndChild();
    ImGui::PopStyleVar(4);
    ImGui::PopStyleColor(2);
}

// Edits loop, Skip Tx and speed directly in the stored settings, while Arm and Stop only leave a
// request in `out`.
void control_bar(const LogStreamTabContext& c, LogStreamTabOutput& out) {
    LogStreamTabState& state = c.state;
    PlaybackState& settings = state.settings;
    // Cleared on every draw, so a true value that came in with stored settings does not outlast
    // the tab's first frame.
    settings.dry_run = false;
    const float height = std::min(c.toolbar_height, 32.0f);
    ImGui::BeginChild("playback_controls", ImVec2(0, height), false, ImGuiWindowFlags_NoScrollbar);
    // Centres the 22-point controls in the bar: a height of 32 puts them 5 points down, and a bar
    // lower than 22 starts them at 0 instead of above its edge.
    ImGui::SetCursorPos(ImVec2(kGap, std::max(0.0f, (height - 22.0f) / 2.0f)));
    // Armed and active both count as running, so the one button already reads Stop while the
    // stream waits for its start.
    const bool running = state.armed || state.active;
    ButtonOptions arm;
    arm.tone = running ? ButtonTone::On : ButtonTone::Plain;
    arm.size = ButtonSize::Toolbar;
    arm.min_width = 35.0f;
    // Stop can be pressed whatever happened to the summary; Arm needs one to be present.
    arm.enabled = running || state.summary.has_value();
    arm.hover = running ? "Stop Log Stream and return to Idle."
                        : "Arm Log Stream. The selected Source Logs will be prefetched before measurement starts.";
    if (button(running ? "Stop" : "Arm", arm)) {
        if (running) {
            out.request = log_stream_request::Stop{};
        } else {
            out.request = log_stream_request::Arm{};
        }
    }
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    ImGui::Checkbox("Loop", &settings.loop_enabled);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Repeat Log Stream from the beginning after the last matching frame.");
    ImGui::SameLine();
    ImGui::Checkbox("Skip Tx", &settings.only_rx);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Skip frames marked as transmitted in the source log.");
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Speed");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(70.0f);
    ImGui::DragFloat("##speed", &settings.speed, 0.1f, kMinLogStreamSpeed, kMaxLogStreamSpeed, "%.1fx",
                     ImGuiSliderFlags_AlwaysClamp);
    // AlwaysClamp limits what the user enters in the field, but the field leaves an untouched
    // value as it is. Passing the speed through here on every frame also covers a value that came
    // from elsewhere, such as a loaded project.
    settings.speed = bounded_log_stream_speed(settings.speed);
    ImGui::EndChild();
}

// A label centred in a cell `width` wide, so the row keeps its place whatever the text.
void centred_cell(float width, FontFace face, const char* text) {
    // The font has to be in place before the text is measured, since bold and regular faces give
    // different widths.
    const ScopedFont font(face);
    const float text_width = ImGui::CalcTextSize(text).x;
    const float before = std::max(0.0f, (width - text_width) / 2.0f);
    // The two dummies and the text add up to `width`: a text of 30 in a cell of 44 gets 7 points
    // on either side. A text wider than the cell gets no padding and pushes the rest of the line
    // to the right.
    ImGui::Dummy(ImVec2(before, 18.0f));
    ImGui::SameLine(0, 0);
    ImGui::TextUnformatted(text);
    ImGui::SameLine(0, 0);
    ImGui::Dummy(ImVec2(std::max(0.0f, width - before - text_width), 18.0f));
}

// The word cell has a fixed width so the separators and counters after it do not jump when the
// state changes. The counters come later in the line, so a longer number moves only what follows
// it.
void state_line(const LogStreamTabState& state) {
    ImGui::Dummy(ImVec2(kGap, 0));
    ImGui::SameLine(0, 0);
    centred_cell(31.0f, FontFace::Bold, "Status");
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    centred_cell(44.0f, FontFace::Regular, log_stream_state_word(state));
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    ImGui::Text("Sent: %llu", static_cast<unsigned long long>(state.sent_count));
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    ImGui::Text("Skipped: %llu", static_cast<unsigned long long>(state.skipped_count));
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    ImGui::TextUnformatted(state.status_text.c_str());
}

void source_logs_header(const LogStreamTabContext& c, LogStreamTabOutput& out) {
    ImGui::AlignTextToFramePadding();
    face_text(FontFace::Bold, 0.0f, "Source Logs");
    ImGui::SameLine();
    ButtonOptions add;
    add.size = ButtonSize::Icon;
    add.hover = "Add one or more Source Logs. Files already added are ignored.";
    // Held in an optional so that the bold font can be dropped right after the button; otherwise
    // the state word on the same line would be drawn with it too.
    std::optional<ScopedFont> bold(std::in_place, FontFace::Bold, kAddButtonText);
    const bool add_clicked = button("+", add);
    bold.reset();
    if (add_clicked) out.pick_source_logs = true;
    const std::string word = source_state_word(c.state);
    if (!word.empty()) {
        gap();
        ImGui::TextDisabled("%s", word.c_str());
    }
}

// Shows at most one message under the header. With no sources loaded it prompts only while no path
// is selected; paths that are selected but have no summary yet are listed by tab_body instead.
void source_message(const LogStreamTabState& state) {
    switch (state.source_state) {
        case SourceState::None:
            if (state.settings.source_paths.empty()) {
                ImGui::TextColored(kOrange, "Select Source Logs before arming Log Stream.");
            }
            break;
        case SourceState::SummaryLoading:
        case SourceState::PreparingBuffer:
            if (state.summary_progress) {
                const auto [done, total] = *state.summary_progress;
                // A total of 0 is raised to 1 before the division, and the result is capped at 1,
                // so the bar stays within its width even if `done` runs past `total`.
                const float fraction = std::min(1.0f, static_cast<float>(done) / static_cast<float>(std::max<std::uint64_t>(total, 1)));
                const std::string text = fmt::format("{}%", done);
                ImGui::ProgressBar(fraction, ImVec2(std::min(ImGui::GetContentRegionAvail().x, 360.0f), 0), text.c_str());
            }
            break;
        case SourceState::Failed:
            ImGui::PushStyleColor(ImGuiCol_Text, kErrorRed);
            // The line is passed as an argument, not as the format, so a percent sign in it is
            // shown as written.
            ImGui::TextWrapped("%s", state.sources_line.c_str());
            ImGui::PopStyleColor();
            break;
        case SourceState::Ready: break;
    }
}

// A Source Log row's remove button: the wastebasket at the small text size
// on white, a 1-pixel grey outline with corners of 4, 18 x 18 centred in its
// cell; true when it was clicked.
bool source_remove_button() {
    constexpr float kSide = 18.0f;
    constexpr const char* kWastebasket = "\xF0\x9F\x97\x91";
    ImGuiTable* table = ImGui::GetCurrentTable();
    const ImRect cell = ImGui::TableGetCellBgRect(table, table->CurrentColumn);
    const ImVec2 centre = cell.GetCenter();
    // Rounding down to whole pixels keeps the 1-pixel outline sharp. A centre at 100.5 gives a
    // left edge of floor(91.5) = 91 and a right edge of 109.
    const ImVec2 min(std::floor(centre.x - kSide / 2), std::floor(centre.y - kSide / 2));
    const ImVec2 max(min.x + kSide, min.y + kSide);
    ImGui::SetCursorScreenPos(min);
    // The invisible button handles the mouse and the shapes are painted over its place afterwards.
    // The label is the same in every row, so the caller's PushID with the path is what keeps the
    // rows apart.
    const bool clicked = ImGui::InvisibleButton("##remove_source_log", ImVec2(kSide, kSide));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove this Source Log.");
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, to_imgui(palette::white), 4.0f);
    draw->AddRect(min, max, to_imgui(palette::source_remove_outline), 4.0f, 0, 1.0f);
    ImFont* font = ImGui::GetFont();
    const ImVec2 size = font->CalcTextSizeA(kSmallText, FLT_MAX, 0.0f, kWastebasket);
    draw->AddText(font, kSmallText, ImVec2(centre.x - size.x / 2, centre.y - size.y / 2), ImGui::GetColorU32(ImGuiCol_Text),
                  kWastebasket);
    return clicked;
}

// Called for every built row on every frame, as a popup is shown only while BeginPopup is called
// for it. OpenPopup and this call have to run under the same ID stack, which the row's PushID
// provides.
void removal_popup(LogStreamTabState& state, const std::string& path, const std::string& id, LogStreamTabOutput& out) {
    ImGui::SetNextWindowSizeConstraints(ImVec2(220, 0), ImVec2(FLT_MAX, FLT_MAX));
    if (!ImGui::BeginPopup(id.c_str())) {
        // ImGui can close the popup by itself, for instance on a click outside it. The state then
        // still names this path, and it is cleared here; another row's path is left alone.
        if (state.removal_popup_path == path && !ImGui::IsPopupOpen(id.c_str())) state.removal_popup_path.reset();
        return;
    }
    ImGui::TextUnformatted("Remove this Source Log?");
    dimmed_text(FontFace::Regular, kSmallText, source_log_file_name(path));
    if (button("Remove")) {
        // Only asks for the removal: the row remains until the window acts on the request. The
        // path is copied into it, and the request replaces one the control bar made earlier in the
        // same frame.
        out.request = log_stream_request::RemoveSourceLog{path};
        state.removal_popup_path.reset();
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        state.removal_popup_path.reset();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Needs state.summary to be set; tab_body checks that and also skips the table when there are no
// sources.
void source_logs_table(LogStreamTabState& state, LogStreamTabOutput& out) {
    const auto& rows = state.summary->sources;
    // The row count is part of the ID, so ImGui treats the table as a new one when Source Logs are
    // added or removed and does not carry over what it kept for the old one.
    const std::string id = fmt::format("playback_source_logs_table{}", rows.size());
    begin_frame("playback_source_logs_frame", rows.size());
    if (ImGui::BeginTable(id.c_str(), 6, ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("No.", ImGuiTableColumnFlags_WidthFixed, 36);
        ImGui::TableSetupColumn("File", ImGuiTableColumnFlags_WidthStretch, 160);
        ImGui::TableSetupColumn("Total", ImGuiTableColumnFlags_WidthFixed, 88);
        ImGui::TableSetupColumn("Playable", ImGuiTableColumnFlags_WidthFixed, 88);
        ImGui::TableSetupColumn("Range", ImGuiTableColumnFlags_WidthFixed, 78);
        ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 42);
        ImGui::TableNextRow(ImGuiTableRowFlags_Headers, 22);
        for (const char* title : {"No.", "File", "Total", "Playable", "Range", ""}) header_cell(title);
        visible_rows(rows.size(), [&](std::size_t i) {
            const auto& row = rows[i];
            // The path is the row's ID, so widget state stays with its Source Log when rows move
            // up after a removal.
            ImGui::PushID(row.path.c_str());
            ImGui::TableNextRow(ImGuiTableRowFlags_None, kTableRowHeight);
            source_row_counts(i + 1, row);
            ImGui::TableNextColumn();
            const std::string range = range_text(row.first_time_us, row.last_time_us);
            // An empty range shows a dash. Otherwise the first seven characters of range_text's
            // result are cut off, so that text has to keep an opening of exactly this length;
            // substr throws when the text is shorter than the offset.
            centered_label(range.empty() ? std::string("-") : range.substr(7));
            ImGui::TableNextColumn();
            // The popup belongs to this Source Log's path, not to the row's place.
            const std::string popup = "playback_remove_source_log" + row.path;
            if (source_remove_button()) {
                state.removal_popup_path = row.path;
                ImGui::OpenPopup(popup.c_str());
            }
            removal_popup(state, row.path, popup, out);
            ImGui::PopID();
        });
        ImGui::EndTable();
    }
    end_frame();
}

// The list of candidate rows of an open picker; true when the list changed.
bool candidate_list(const std::vector<MessageCandidate>& shown, std::vector<PlaybackMessageFilterEntry>& entries) {
    if (shown.empty()) {
        ImGui::TextDisabled("No matching Source Log IDs");
        return false;
    }
    bool changed = false;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (const auto& candidate : shown) {
        // The same message ID can occur on several buses, so both the ID and the bus are pushed to
        // tell the rows apart, and both are popped at the end.
        ImGui::PushID(static_cast<int>(candidate.id));
        ImGui::PushID(candidate.bus);
        const ImVec2 top = ImGui::GetCursorScreenPos();
        const bool clicked = ImGui::InvisibleButton("row", ImVec2(340, 22));
        const bool hovered = ImGui::IsItemHovered();
        // Bus and ID together decide the tick; the entry's enabled flag plays no part. The test
        // runs before the click is handled, so a toggled row shows its new look from the next
        // frame on.
        const bool ticked = std::any_of(entries.begin(), entries.end(), [&](const PlaybackMessageFilterEntry& e) {
            return e.bus == candidate.bus && e.id == candidate.id;
        });
        const ImVec2 bottom(top.x + 340, top.y + 22);
        // Ticked wins over hovered, so a chosen row does not change its fill under the mouse.
        const ImU32 fill = to_imgui(ticked ? palette::button_on_fill : hovered ? palette::button_fill : palette::pick_row_fill);
        draw->AddRectFilled(top, bottom, fill, 3.0f);
        draw->AddRect(top, bottom, to_imgui(palette::pick_row_outline), 3.0f);
        const ImVec2 box(top.x + 6, top.y + 5);
        draw->AddRectFilled(box, ImVec2(box.x + 12, box.y + 12), to_imgui(palette::white), 1.5f);
        draw->AddRect(box, ImVec2(box.x + 12, box.y + 12), to_imgui(palette::pick_box_outline), 1.5f);
        if (ticked) {
            draw->AddLine(ImVec2(box.x + 2.5f, box.y + 6.5f), ImVec2(box.x + 5.2f, box.y + 9.0f), to_imgui(palette::pick_tick), 1.6f);
            draw->AddLine(ImVec2(box.x + 5.2f, box.y + 9.0f), ImVec2(box.x + 10.0f, box.y + 3.0f), to_imgui(palette::pick_tick), 1.6f);
        }
        // The text starts 4.5 points below the row's top, which centres a line of 13 points in the
        // 22-point row: (22 - 13) / 2.
        draw->AddText(ImVec2(top.x + 24, top.y + 11 - 6.5f), to_imgui(palette::pick_row_text), candidate.label.c_str());
        if (clicked) {
            toggle_message_entry(entries, candidate.bus, candidate.id);
            changed = true;
        }
        ImGui::PopID();
        ImGui::PopID();
    }
    return changed;
}

// A count button and its picker popup; true when the list changed.
bool filter_button(LogStreamTabState& state, const PickerKey& key, std::size_t count, const std::string& hover,
                   const std::vector<MessageCandidate>& candidates) {
    const std::string id = picker_popup_id(key);
    // Read before the button is handled, so a click on the button of an open picker clears the key
    // rather than opening the picker again.
    const bool open = state.open_picker == key;
    // The popup ID is used for the button, OpenPopup and BeginPopup under this one scope; moving
    // any of them outside it would make the IDs differ and the popup would not appear.
    ImGui::PushID(id.c_str());
    ButtonOptions options;
    options.tone = open ? ButtonTone::On : ButtonTone::Plain;
    options.min_width = 38.0f;
    options.height = 18.0f;
    options.corner_radius = 3.0f;
    // Only a pointer is handed over; the string belongs to the caller and outlives the button
    // call.
    options.hover = hover.c_str();
    options.press_on_click = true;
    const float room = ImGui::GetContentRegionAvail().x;
    if (room > 38.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (room - 38.0f) / 2.0f);
    bool just_opened = false;
    if (button(std::to_string(count).c_str(), options)) {
        if (open) {
            state.open_picker.reset();
        } else {
            state.open_picker = key;
            ImGui::OpenPopup(id.c_str());
            just_opened = true;
        }
    }
    bool changed = false;
    // The popup opens below its button.
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y), ImGuiCond_Appearing);
    if (ImGui::BeginPopup(id.c_str())) {
        ImGui::Dummy(ImVec2(360, 0));
        // There is one search text for Pass and one for Stop, shared by the bus and source pickers
        // of that kind. Text typed in one is still there when the next picker of the same kind
        // opens, unless something else clears it.
        std::string& search = key.kind == FilterListKind::Pass ? state.pass_search_text : state.stop_search_text;
        // Focus goes to the search field only in the frame of opening. Asking for it on every
        // frame would pull the keyboard back from whatever the user moved on to.
        if (just_opened) ImGui::SetKeyboardFocusHere();
        text_field("##search", "Bus, ID or message name", search, 340.0f);
        ImGui::Separator();
        auto& entries = picker_entries(state.settings, key);
        const auto shown = filter_message_candidates(candidates, search);
        // The list grows with its rows up to 240 points. With an item spacing of 4 and a window
        // padding of 2, three rows take 3 x 26 + 4 = 82. An empty result counts as one row to
        // leave room for its message.
        const float row = 22.0f + ImGui::GetStyle().ItemSpacing.y;
        const float height = std::min(240.0f, row * static_cast<float>(std::max<std::size_t>(shown.size(), 1)) +
                                                  2.0f * ImGui::GetStyle().WindowPadding.y);
        ImGui::BeginChild(id.c_str(), ImVec2(360, height));
        changed = candidate_list(shown, entries);
        ImGui::EndChild();
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
            state.open_picker.reset();
            ImGui::CloseCurrentPopup();
        }
        // Tested after the list was drawn, so ticking the first entry brings up Clear in the same
        // frame and unticking the last one takes it away.
        if (!entries.empty()) {
            ImGui::Separator();
            if (button("Clear")) {
                clear_picker_entries(entries, key);
                changed = true;
                state.open_picker.reset();
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndPopup();
    } else if (open && !just_opened) {
        state.open_picker.reset();
    }
    ImGui::PopID();
    return changed;
}

// Needs state.summary to be set. `rows` was worked out before drawing, so an edit made here shows
// in the counts on the next frame.
bool bus_filter_table(LogStreamTabState& state, const std::vector<BusFilterRow>& rows,
                      const std::vector<MessageCandidate>& candidates) {
    bool changed = false;
    const std::string id = fmt::format("playback_bus_filter_table{}", state.summary->message_stats.size());
    begin_frame("playback_bus_filter_frame", rows.size());
    if (ImGui::BeginTable(id.c_str(), 5, ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("Bus", ImGuiTableColumnFlags_WidthFixed, 42);
        ImGui::TableSetupColumn("Alias", ImGuiTableColumnFlags_WidthStretch, 120);
        ImGui::TableSetupColumn("Pass", ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn("Stop", ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn("Block", ImGuiTableColumnFlags_WidthFixed, 58);
        ImGui::TableNextRow(ImGuiTableRowFlags_Headers, 22);
        for (const char* title : {"Bus", "Alias", "Pass", "Stop", "Block"}) header_cell(title);
        visible_rows(rows.size(), [&](std::size_t i) {
            const BusFilterRow& row = rows[i];
            ImGui::PushID(row.bus);
            ImGui::TableNextRow(ImGuiTableRowFlags_None, kTableRowHeight);
            ImGui::TableNextColumn();
            centered_label(std::to_string(row.bus));
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(row.label.c_str());
            // The picker offers only the messages of this row's bus, while the hover text gets the
            // full list together with the bus.
            const auto on_bus = message_candidates_on_bus(candidates, row.bus);
            for (const auto kind : {FilterListKind::Pass, FilterListKind::Stop}) {
                ImGui::TableNextColumn();
                const auto& list = kind == FilterListKind::Pass ? state.settings.pass_messages : state.settings.stop_messages;
                const std::string hover = message_filter_hover_text(list, candidates, row.bus);
                // The call stands before `|| changed` on purpose: the other way round, a change
                // made earlier in the table would skip the call, and the remaining buttons would
                // be missing for that frame.
                changed = filter_button(state, PickerKey{kind, row.bus, std::nullopt},
                                        kind == FilterListKind::Pass ? row.pass_count : row.stop_count, hover, on_bus) ||
                          changed;
            }
            ImGui::TableNextColumn();
            // The checkbox works on a copy because the row is const; the setting itself is the set
            // of blocked buses, which gains or loses this bus only when the box is clicked.
            bool blocked = row.blocked;
            const float room = ImGui::GetContentRegionAvail().x;
            if (room > 18.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (room - 18.0f) / 2.0f);
            if (ImGui::Checkbox("##block", &blocked)) {
                if (blocked) {
                    state.settings.blocked_buses.insert(row.bus);
                } else {
                    state.settings.blocked_buses.erase(row.bus);
                }
                changed = true;
            }
            ImGui::PopID();
        });
        ImGui::EndTable();
    }
    end_frame();
    return changed;
}

// Works like the bus table, but its picker keys carry a Source Log path and no bus, so a row's
// lists apply to one file. Needs state.summary to be set.
bool source_filter_table(LogStreamTabState& state, const DbcDatabaseMap& databases, const BusAliasMap& aliases) {
    bool changed = false;
    const auto& rows = state.summary->sources;
    const std::string id = fmt::format("playback_source_filter_table{}", rows.size());
    begin_frame("playback_source_filter_frame", rows.size());
    if (ImGui::BeginTable(id.c_str(), 4, ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("No.", ImGuiTableColumnFlags_WidthFixed, 36);
        ImGui::TableSetupColumn("Source", ImGuiTableColumnFlags_WidthStretch, 160);
        ImGui::TableSetupColumn("Pass", ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn("Stop", ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableNextRow(ImGuiTableRowFlags_Headers, 22);
        for (const char* title : {"No.", "Source", "Pass", "Stop"}) header_cell(title);
        visible_rows(rows.size(), [&](std::size_t i) {
            const auto& row = rows[i];
            ImGui::PushID(row.path.c_str());
            ImGui::TableNextRow(ImGuiTableRowFlags_None, kTableRowHeight);
            ImGui::TableNextColumn();
            centered_label(std::to_string(i + 1));
            ImGui::TableNextColumn();
            label_with_hover(source_log_file_name(row.path), row.path);
            // Built from this file's own message statistics, so its pickers offer only messages
            // that file holds. It is done per built row, which the clipping in visible_rows keeps
            // to the rows in view.
            const auto candidates = collect_message_candidates(row.message_stats, databases, aliases);
            for (const auto kind : {FilterListKind::Pass, FilterListKind::Stop}) {
                ImGui::TableNextColumn();
                const PickerKey key{kind, std::nullopt, row.path};
                // The list is read for the count and the hover text before filter_button runs,
                // since that call may change the same settings.
                const auto& list = stored_picker_entries(state.settings, key);
                // Entries that are present but switched off are not counted: three entries with
                // one disabled show as 2 on the button.
                const auto enabled = static_cast<std::size_t>(
                    std::count_if(list.begin(), list.end(), [](const PlaybackMessageFilterEntry& e) { return e.enabled; }));
                const std::string hover = message_filter_hover_text(list, candidates, std::nullopt);
                changed = filter_button(state, key, enabled, hover, candidates) || changed;
            }
            ImGui::PopID();
        });
        ImGui::EndTable();
    }
    end_frame();
    return changed;
}

// Needs state.summary to be set and runs after the filter tables, so it asks for the eligibility
// once this frame's edits have been reacted to.
void summary_section(LogStreamTabState& state, const BusAliasMap& aliases) {
    const SourceLogsSummary& summary = *state.summary;
    const SummaryEligibility& eligibility = summary_eligibility(state);
    const SourceRowEligibility& eligible = eligibility.total();
    bool first = true;
    wrapping_item(fmt::format("Total: {}", summary.total_frames), first);
    wrapping_item(fmt::format("Playable: {}", summary.playable_frames), first);
    wrapping_item(fmt::format("Eligible: {}", eligible.eligible_frames), first);
    const std::string range = range_text(eligible.first_time_us, eligible.last_time_us);
    if (!range.empty()) wrapping_item(range, first);
    if (!eligible.eligible_by_bus.empty()) {
        // The caption begins a new line, and because `first` is false the bus counts follow it on
        // that same line and wrap from there.
        face_text(FontFace::Bold, kSmallText, "Bus");
        first = false;
        for (const auto& [bus, count] : eligible.eligible_by_bus) wrapping_item(eligible_bus_item(bus, count, aliases), first);
    }
    if (summary.sources.empty()) return;
    const std::string id = fmt::format("playback_source_summary_table{}", summary.sources.size());
    begin_frame("playback_source_summary_frame", summary.sources.size());
    if (ImGui::BeginTable(id.c_str(), 5, ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("No.", ImGuiTableColumnFlags_WidthFixed, 36);
        ImGui::TableSetupColumn("File", ImGuiTableColumnFlags_WidthStretch, 160);
        ImGui::TableSetupColumn("Total", ImGuiTableColumnFlags_WidthFixed, 88);
        ImGui::TableSetupColumn("Playable", ImGuiTableColumnFlags_WidthFixed, 88);
        ImGui::TableSetupColumn("Eligible", ImGuiTableColumnFlags_WidthFixed, 88);
        ImGui::TableNextRow(ImGuiTableRowFlags_Headers, 22);
        for (const char* title : {"No.", "File", "Total", "Playable", "Eligible"}) header_cell(title);
        visible_rows(summary.sources.size(), [&](std::size_t i) {
            ImGui::TableNextRow(ImGuiTableRowFlags_None, kTableRowHeight);
            source_row_counts(i + 1, summary.sources[i]);
            ImGui::TableNextColumn();
            // Source rows and eligibility rows are matched by index alone, so rows() has to hold
            // one entry per source in the same order.
            ImGui::Text("%llu", static_cast<unsigned long long>(eligibility.rows()[i].eligible_frames));
        });
        ImGui::EndTable();
    }
    end_frame();
}

// The order of steps matters: obsolete filters are cleared before the bus rows are worked out,
// popups of vanished rows are closed before the tables are drawn, and the Summary comes after the
// reaction to changes.
void tab_body(const LogStreamTabContext& c, LogStreamTabOutput& out) {
    LogStreamTabState& state = c.state;
    source_logs_header(c, out);
    source_message(state);
    if (state.summary) {
        bool first = true;
        // The larger of the two counts is shown: three selected paths with two source rows read as
        // 3 files.
        wrapping_item(fmt::format("Files: {}", std::max(state.summary->source_paths.size(), state.summary->sources.size())), first);
        wrapping_item(fmt::format("Total: {}", state.summary->total_frames), first);
        wrapping_item(fmt::format("Playable: {}", state.summary->playable_frames), first);
        const std::string range = range_text(state.summary->first_time_us, state.summary->last_time_us);
        if (!range.empty()) wrapping_item(range, first);
        if (!state.summary->sources.empty()) source_logs_table(state, out);
    } else if (!state.settings.source_paths.empty()) {
        bool first = true;
        wrapping_item(fmt::format("Selected: {} file(s)", state.settings.source_paths.size()), first);
        for (const auto& path : state.settings.source_paths) wrapping_item(source_log_file_name(path), first);
    }
    ImGui::Dummy(ImVec2(0, kGap));
    bool filters_changed = false;
    // Dropping obsolete filters counts as a filter change just like a click does, so it leads to
    // the same reaction below.
    if (auto warning = clear_obsolete_filters(state.settings, c.instance)) {
        out.warning = std::move(warning);
        filters_changed = true;
    }
    face_text(FontFace::Bold, 0.0f, "Filters (Bus / Source)");
    const auto bus_rows = bus_filter_rows(state, c.aliases);
    // Runs even without a summary, so pickers and popups whose rows went away with it are handled
    // too.
    close_popups_of_gone_rows(state, bus_rows);
    if (!state.summary) {
        ImGui::TextUnformatted("No Source Logs selected.");
    } else {
        const auto candidates = collect_message_candidates(state.summary->message_stats, c.databases, c.aliases);
        // As in the tables, the call comes first and the flag second, so a change already noted
        // cannot keep a table from being drawn.
        filters_changed = bus_filter_table(state, bus_rows, candidates) || filters_changed;
        filters_changed = source_filter_table(state, c.databases, c.aliases) || filters_changed;
    }
    // One reaction covers the frame however many filters changed, and it waits until both tables
    // are done reading the settings.
    if (filters_changed) react_to_filter_change(state);
    ImGui::Dummy(ImVec2(0, kGap));
    face_text(FontFace::Bold, 0.0f, "Summary");
    if (!state.summary) {
        ImGui::TextUnformatted("No Source Logs selected.");
    } else {
        summary_section(state, c.aliases);
    }
}

}  // namespace

// Call once per frame inside the tab's window. The parts share one output and run from top to
// bottom, so a later request overwrites an earlier one. Only the body is a scrolling child, which
// keeps the control bar and the state line in view.
LogStreamTabOutput show_log_stream_tab(const LogStreamTabContext& context) {
    LogStreamTabOutput out;
    control_bar(context, out);
    ImGui::Separator();
    state_line(context.state);
    ImGui::Separator();
    ImGui::BeginChild("playback_body", ImVec2(0, 0), false);
    tab_body(context, out);
    ImGui::EndChild();
    return out;
}

}  // namespace narvo
