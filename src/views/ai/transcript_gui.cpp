/*
 * Draws the chat in a scrolling child window: the messages as bubbles or, when there are none, an
 * editable notice or a welcome card. show_transcript stores the height of each entry it draws, so
 * that in later frames an entry out of view costs only an empty space. show_chat_message draws one
 * bubble and hands a clicked link or a toggled header back in a MessageResult, which
 * show_transcript turns into requests and a pause in following the end. Whether to follow is
 * judged from the scroll position before the entries are laid out, and applied after them.
 */
#include "views/ai/parts.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include <imgui.h>
#include <imgui_internal.h>

#include "base/text_trim.hpp"
#include "views/ai/chat_layout.hpp"
#include "views/ai/drawing.hpp"
#include "widgets/button.hpp"
#include "widgets/text_field.hpp"

namespace narvo::ai_tab {

namespace {

// The shuffled order's key of a character position.
std::uint64_t shimmer_key(std::uint64_t i) {
    // Depends on the position alone, so the shuffled order is the same in each frame and the
    // shimmer does not jump. The added constant keeps position 0 from giving key 0, and unsigned
    // arithmetic may wrap.
    std::uint64_t d = i * 0x9E3779B1ull + 0x9E3779B1ull;
    d ^= d >> 16;
    d *= 0x85EBCA6Bull;
    d ^= d >> 13;
    return d;
}

// The light does not run from left to right: three heads move through the shuffled ranks, and a
// character glows when a head is near its rank, so the glow seems scattered over the text.
void show_progress_line(const ChatMessage& message, float elapsed_s) {
    const std::string text = pending_progress_text(message.text, elapsed_s);
    // Characters with their byte ranges.
    std::vector<std::pair<std::size_t, std::size_t>> chars;
    // Cuts the text at UTF-8 character starts. Bytes of the form 10xxxxxx continue a character, so
    // the two bytes of "é" stay in one range and are never drawn as halves.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t j = i + 1;
        while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0u) == 0x80u) ++j;
        chars.emplace_back(i, j);
        i = j;
    }
    const std::size_t n = chars.size();
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) { return shimmer_key(a) < shimmer_key(b); });
    // The inverse of order, from position to rank: the order {2, 0, 1} gives the ranks {1, 2, 0}.
    std::vector<std::size_t> rank(n);
    for (std::size_t r = 0; r < n; ++r) rank[order[r]] = r;
    const double t = ImGui::GetTime();
    const float nf = static_cast<float>(n);
    // The first head passes 3.1 ranks a second and starts again at n, so 31 characters take 10
    // seconds. fmod by zero would give NaN, hence the case for an empty text and the floor of 1
    // below.
    const float h0 = n == 0 ? 0.0f : static_cast<float>(std::fmod(3.1 * t, static_cast<double>(n)));
    // The other heads keep a fixed distance to the first. With n = 100 and h0 = 50 they stand at
    // 73 + 50 - 100 = 23 and at 41 + 50 = 91.
    const float heads[3] = {h0, std::fmod(0.73f * nf + h0, std::max(nf, 1.0f)),
                            std::fmod(0.41f * nf + h0, std::max(nf, 1.0f))};
    const float weights[3] = {1.0f, 0.58f, 0.78f};

    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // Takes the room in the layout; the rest is painted over it through the draw list, which does
    // not move the cursor. The text starts 20 to the right, after the sparkle.
    ImGui::Dummy(ImVec2(size.x + 22, 26));
    const float cy = pos.y + 13;
    const float cx = pos.x + 7;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The sparkle.
    const float p = std::pow(0.5f * std::sin(3.4f * static_cast<float>(t)) + 0.5f, 0.7f);
    // p swings between 0 and 1, so the arms grow from 3.5 to 6 and the brightness from 0.58 to 1.
    const float a = 2.5f * p + 3.5f;
    const float k = 0.42f * p + 0.58f;
    const auto channel = [](float v) { return static_cast<int>(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
    const ImU32 main = IM_COL32(channel(22 * k), channel(148 * k), channel(202 * k), channel(255 * k));
    const ImU32 faint = IM_COL32(channel(22 * k * 0.72f), channel(148 * k * 0.72f), channel(202 * k * 0.72f),
                                 channel(255 * k * 0.72f));
    draw->AddLine(ImVec2(cx - a, cy), ImVec2(cx + a, cy), main, 1.15f + 0.45f * p);
    draw->AddLine(ImVec2(cx, cy - a), ImVec2(cx, cy + a), main, 1.15f + 0.45f * p);
    const float b = 0.43f * a;
    draw->AddLine(ImVec2(cx - b, cy - b), ImVec2(cx + b, cy + b), faint, 0.85f);
    draw->AddLine(ImVec2(cx - b, cy + b), ImVec2(cx + b, cy - b), faint, 0.85f);
    draw->AddCircleFilled(ImVec2(cx, cy), 1.25f + 0.45f * p, main);
    // The text, one colour per character.
    float x = pos.x + 20;
    const float y = cy - size.y / 2;
    for (std::size_t i = 0; i < n; ++i) {
        float s = 0;
        for (int h = 0; h < 3; ++h) {
            float d = std::fabs(static_cast<float>(rank[i]) - heads[h]);
            // The ranks form a ring. With n = 30, rank 29 and a head at 1 are 28 apart directly
            // but only 2 across the end.
            d = std::min(d, nf - d);
            // Full light at distance 0, none from 1.35 on. The strongest head counts and not the
            // sum, so s stays within 0 and 1.
            s = std::max(s, std::clamp(1.0f - d / 1.35f, 0.0f, 1.0f) * weights[h]);
        }
        // Softens the edges of the glow: 0.5 stays 0.5, while 0.2 falls to 0.104.
        s = std::clamp(s * s * (3 - 2 * s), 0.0f, 1.0f);
        const auto c = [](float v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); };
        const char* first = text.data() + chars[i].first;
        const char* last = text.data() + chars[i].second;
        // Blends from (88, 98, 108) at s = 0 to (17, 146, 202) at s = 1.
        draw->AddText(ImVec2(x, y), rgb(c(88 - 71 * s), c(98 + 48 * s), c(108 + 94 * s)), first, last);
        x += ImGui::CalcTextSize(first, last).x;
    }
}

// Writes to command only on a click, so one optional can be passed through all lines of a message
// without a later line erasing it.
void show_chat_line(std::string_view line, std::optional<std::string>& command) {
    // No space between items, so the pieces of a line join like one text; the vertical spacing
    // stays.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
    bool first = true;
    int link = 0;
    for (const ChatLinePiece& piece : split_chat_line(line)) {
        if (!first) ImGui::SameLine();
        first = false;
        if (!piece.command) {
            ImGui::TextWrapped("%.*s", static_cast<int>(piece.text.size()), piece.text.data());
            continue;
        }
        ImGui::PushID(link++);
        ImGui::PushStyleColor(ImGuiCol_Text, color(22, 110, 190));
        ImGui::TextUnformatted(piece.text.data(), piece.text.data() + piece.text.size());
        ImGui::PopStyleColor();
        const bool hovered = ImGui::IsItemHovered();
        if (hovered) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            ImGui::SetTooltip("%s", chat_link_hover(*piece.command).c_str());
            const ImVec2 min = ImGui::GetItemRectMin();
            const ImVec2 max = ImGui::GetItemRectMax();
            ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, rgb(22, 110, 190));
        }
        if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) command = *piece.command;
        ImGui::PopID();
    }
    // A line without pieces would take no height, and the empty lines of an answer would vanish.
    if (first) ImGui::NewLine();
    ImGui::PopStyleVar();
}

void show_work_detail_block(const char* caption, const std::string& text) {
    // The caption keeps the "Copy" and "##block" ids of the two blocks of a step apart; the index
    // pushed in show_work_details does the same for the steps.
    ImGui::PushID(caption);
    ImGui::TextUnformatted(caption);
    ImGui::SameLine();
    const std::string hover = std::string("Copy ") + caption;
    if (button("Copy", {.size = ButtonSize::Toolbar, .hover = hover.c_str()})) ImGui::SetClipboardText(text.c_str());
    const int rows = work_detail_block_rows(text);
    // The field needs a string it may change. It gets a copy made anew in each frame, so edits
    // never reach the message, and the Copy button takes the original text.
    std::string shown = text;
    framed_multiline_text_field("##block", shown, -1, static_cast<float>(rows) * ImGui::GetTextLineHeight() + 6);
    ImGui::PopID();
}

void show_work_details(const std::vector<WorkDetail>& steps) {
    if (button("Copy all", {.size = ButtonSize::Toolbar, .hover = "Copy all Work details to the clipboard"})) {
        ImGui::SetClipboardText(work_details_text(steps).c_str());
    }
    ImGui::Dummy(ImVec2(0, 4));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        if (i > 0) {
            // A rule as wide as the bubble.
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const float width = ImGui::GetContentRegionAvail().x;
            ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x + width, at.y), ImGui::GetColorU32(ImGuiCol_Separator));
            ImGui::Dummy(ImVec2(width, 1));
        }
        weak_text(steps[i].title);
        ImGui::Dummy(ImVec2(0, 3));
        show_work_detail_block("Command", steps[i].command);
        ImGui::Dummy(ImVec2(0, 4));
        show_work_detail_block("Output", steps[i].output);
        ImGui::PopID();
    }
}

// What drawing one message reports to show_transcript: the command of a link clicked in this
// frame, and whether the details were opened or closed in it.
struct MessageResult {
    std::optional<std::string> command;
    bool details_toggled = false;
};

// While it lives, widgets that reach to the area's right edge (the work
// details' header, rules and text blocks) end at the bubble's instead.
class BubbleRightEdge {
public:
    // Taking the smaller value means the edge can only move inwards, so a bubble wider than the
    // area does not push it out.
    explicit BubbleRightEdge(float right)
        : window_(ImGui::GetCurrentWindow()), work_(window_->WorkRect.Max.x), content_(window_->ContentRegionRect.Max.x) {
        window_->WorkRect.Max.x = std::min(work_, right);
        window_->ContentRegionRect.Max.x = std::min(content_, right);
    }
    ~BubbleRightEdge() {
        window_->WorkRect.Max.x = work_;
        window_->ContentRegionRect.Max.x = content_;
    }
    // A copy would put the edges back a second time, at the end of its own life.
    BubbleRightEdge(const BubbleRightEdge&) = delete;
    BubbleRightEdge& operator=(const BubbleRightEdge&) = delete;

private:
    ImGuiWindow* window_;
    float work_;
    float content_;
};

// The order is fixed by ImGui: the content has to be laid out before the height of the frame
// behind it is known, and each push and split is undone before the return.
MessageResult show_chat_message(const ChatMessage& message, std::size_t index, float elapsed_s, float max_width) {
    MessageResult result;
    ImGui::PushID(static_cast<int>(index));
    const float area_x = ImGui::GetCursorPosX();
    const float avail = ImGui::GetContentRegionAvail().x;
    // A user bubble is as wide as its text (at most max_width) and sits at the right edge.
    float content_width = max_width;
    if (message.from_user && !message.pending) {
        content_width = std::min(ImGui::CalcTextSize(message.text.c_str(), nullptr, false, max_width).x + 1, max_width);
    }
    // 18 is the padding of 9 on both sides. With 800 available and a content of 300, a user bubble
    // starts 482 to the right; the floor of 0 keeps it inside a narrow area.
    const float left = message.from_user ? area_x + std::max(avail - content_width - 18, 0.0f) : area_x;
    // Header line.
    const std::string header = (message.from_user ? "You " : "Narvo ") + message.time_text;
    ImGui::SetCursorPosX(message.from_user ? area_x + avail - ImGui::CalcTextSize(header.c_str()).x : left);
    weak_text(header);
    if (!message.from_user && !message.pending) {
        ImGui::SameLine();
        if (button("Copy", {.size = ButtonSize::Toolbar, .hover = "Copy response"})) {
            ImGui::SetClipboardText(message.text.c_str());
        }
    }
    // Bubble: the content on the upper channel, the frame painted under it once its size is known.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // ImGui does not support nested splits of one draw list, so nothing drawn before ChannelsMerge
    // may split this list again.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    const ImVec2 frame_min(ImGui::GetWindowPos().x + left - ImGui::GetScrollX(), ImGui::GetCursorScreenPos().y);
    ImGui::SetCursorPos(ImVec2(left + 9, ImGui::GetCursorPosY() + 9));
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + content_width);
    // The wrap position rules text only. The collapsing header and the text blocks take their
    // width from the window's rectangles, which therefore need this second limit.
    const BubbleRightEdge edge(ImGui::GetCursorScreenPos().x + content_width);
    if (message.pending) {
        show_progress_line(message, elapsed_s);
    } else if (message.from_user) {
        ImGui::TextWrapped("%s", message.text.c_str());
    } else {
        for (const std::string_view line : message_lines(message.text)) show_chat_line(line, result.command);
        if (message.work_details && !message.work_details->empty()) {
            ImGui::Dummy(ImVec2(0, 8));
            const std::string title = "Work details (" + std::to_string(message.work_details->size()) + ")";
            ImGui::PushID("ai_work_details");
            ImGui::PushItemWidth(content_width);
            // ImGui builds the id from the part starting at "###", so the header stays open when
            // the number of steps in its title changes.
            const bool open = ImGui::CollapsingHeader((title + "###details").c_str());
            // Asks about the last item, so it has to stand directly after the header and before
            // the details are drawn.
            result.details_toggled = ImGui::IsItemToggledOpen();
            if (open) show_work_details(*message.work_details);
            ImGui::PopItemWidth();
            ImGui::PopID();
        }
    }
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // After EndGroup the last item is the whole group, so this is the end of the content plus the
    // lower padding.
    const float bottom = ImGui::GetItemRectMax().y + 9;
    draw->ChannelsSetCurrent(0);
    const ImVec2 frame_max(frame_min.x + content_width + 18, bottom);
    if (ImGui::IsRectVisible(frame_min, frame_max)) {
        draw->AddRectFilled(frame_min, frame_max, message.from_user ? rgb(223, 238, 248) : rgb(248, 248, 248), 6.0f);
        draw->AddRect(frame_min, frame_max, message.from_user ? rgb(188, 218, 236) : rgb(205, 205, 205), 6.0f);
    }
    draw->ChannelsMerge();
    ImGui::SetCursorPosX(area_x);
    // This space is the last item of the message, and so the one that show_transcript's
    // IsItemVisible asks about.
    ImGui::Dummy(ImVec2(1, 9));
    ImGui::PopID();
    return result;
}

void show_welcome_card() {
    ImGui::Dummy(ImVec2(0, 4));
    const float width = std::clamp(ImGui::GetContentRegionAvail().x, 220.0f, 700.0f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    const ImVec2 frame_min = ImGui::GetCursorScreenPos();
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + 12, ImGui::GetCursorPosY() + 12));
    ImGui::BeginGroup();
    // The 24 are the padding of 12 on both sides.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 24);
    // GetFontSize already contains the window's scale, and the multiplication takes it out again.
    // A base size of 15 gives a factor of 1.2 at any scale.
    ImGui::SetWindowFontScale(18.0f / ImGui::GetFontSize() * ImGui::GetCurrentWindow()->FontWindowScale);
    ImGui::TextUnformatted("Welcome to Narvo Assistant");
    ImGui::SetWindowFontScale(1.0f);
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::TextWrapped(
        "Ask naturally about loaded CAN logs, DBC databases, and signal behavior. AI is paused during live measurement.");
    ImGui::Dummy(ImVec2(0, 10));
    weak_text("Type @help to view available commands.");
    ImGui::Dummy(ImVec2(0, 6));
    weak_text("Tip: Enter sends, Shift+Enter adds a new line.");
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    const ImVec2 frame_max(frame_min.x + width, ImGui::GetItemRectMax().y + 12);
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(frame_min, frame_max, rgb(250, 250, 250), 6.0f);
    draw->AddRect(frame_min, frame_max, ImGui::GetColorU32(ImGuiCol_Border), 6.0f);
    draw->ChannelsMerge();
    ImGui::Dummy(ImVec2(1, 12));
}

// The notice in an editor that fills the area; the user may select, copy and change it.
void show_notice(std::string& notice) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 2));
    framed_multiline_text_field("##ai_notice", notice, -FLT_MIN, -FLT_MIN);
    ImGui::PopStyleVar();
}

float elapsed_seconds(const AiAssistantState& state) {
    // Without a running request the time is 0. Otherwise it comes from the steady clock, which
    // does not jump when the system time is set.
    if (!state.request_started_at) return 0.0f;
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - *state.request_started_at).count();
}

}  // namespace

void show_transcript(AiAssistantState& state, AiTabView& tab, float height, AiTabRequests& requests) {
    const float elapsed = elapsed_seconds(state);
    // The value before the countdown decides below, so the 20 set after a toggle holds for the
    // next 20 draws.
    const std::uint8_t hold = tab.transcript_hold_frames;
    if (hold > 0) --tab.transcript_hold_frames;
    // The result is not needed: ImGui wants EndChild in any case.
    ImGui::BeginChild("ai_transcript", ImVec2(0, height), false);
    const float scroll_before = ImGui::GetScrollY();
    // The welcome card may be scrolled; the first entries still start at the end.
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const ImGuiID entries_key = ImGui::GetID("entries_drawn");
    const bool first_entries = memory->GetInt(entries_key, 0) == 0;
    // Goes back to 0 when the messages are cleared, so the next conversation starts at the end
    // again.
    memory->SetInt(entries_key, state.messages.empty() ? 0 : 1);
    // The maximum still stems from the content of the last frame, so an entry added since does not
    // count as the user having scrolled up. The tolerance of 1 lets 499.5 of 500 pass as the end.
    const bool at_end = first_entries || ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
    bool toggled = false;
    if (!state.messages.empty()) {
        // 78 percent of the width within limits: 500 gives 390, while 1200 would give 936 and is
        // held at 760.
        const float bubble = std::clamp(0.78f * ImGui::GetContentRegionAvail().x, 220.0f, 760.0f);
        // An entry out of view whose height is known from an earlier frame is
        // only a space of that height.
        ImGuiStorage* heights = ImGui::GetStateStorage();
        const ImRect view = ImGui::GetCurrentWindow()->ClipRect;
        for (std::size_t i = 0; i < state.messages.size(); ++i) {
            const ChatMessage& message = state.messages[i];
            // GetID(i) is also the id that show_chat_message pushes for this entry; adding 1 gives
            // the height a key of its own.
            const ImGuiID height_key = ImGui::GetCurrentWindow()->GetID(static_cast<int>(i)) + 1;
            const float known = heights->GetFloat(height_key, 0.0f);
            const float top = ImGui::GetCursorScreenPos().y;
            // A height of 0 means not measured yet, so each entry is drawn in full at least once.
            // The stored height of an entry out of view is not renewed until it comes into view
            // again.
            if (known > 0.0f && (top + known < view.Min.y || top > view.Max.y)) {
                ImGui::Dummy(ImVec2(1, known));
                continue;
            }
            MessageResult result = show_chat_message(message, i, elapsed, bubble);
            if (result.command) requests.link_command = std::move(result.command);
            toggled = toggled || result.details_toggled;
            // Only a pending entry in view asks for more frames; scrolled away, its animation
            // costs nothing.
            if (message.pending && ImGui::IsItemVisible()) requests.repaint_soon = true;
            ImGui::Dummy(ImVec2(0, 8));
            heights->SetFloat(height_key, ImGui::GetCursorScreenPos().y - top);
        }
    } else if (!is_blank(state.notice_text)) {
        show_notice(state.notice_text);
    } else {
        show_welcome_card();
    }
    // A toggle goes before following the end. Scrolling down as the details open would carry the
    // clicked header out from under the pointer.
    if (toggled) {
        ImGui::SetScrollY(scroll_before);
        tab.transcript_hold_frames = 20;
        requests.repaint = true;
    } else if (hold == 0 && !state.messages.empty() && at_end) {
        // The cursor stands below the last entry, and 1.0 puts that place at the bottom of the
        // view.
        ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();
}

}  // namespace narvo::ai_tab
