/*
 * Draws the assistant tab and its settings with Dear ImGui, anew in each frame, from the assistant
 * state. A frame runs from the header through the transcript to the prompt bar, or to the unlock
 * form while a saved key is locked; the prompt's height is estimated first, so that the transcript
 * can take what is left. Sending, stopping, running commands and deleting a model are only noted
 * in the AiTabRequests the caller gets back, while settings and key actions change the state at
 * once. What must outlast a frame without belonging to the state, such as entry heights and the
 * editor's last text size, sits in ImGui's state storage under keys derived from widget ids.
 */
#include "ai/tab_gui.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include <imgui.h>
#include <imgui_internal.h>

#include "ai/chat_layout.hpp"
#include "ai/input_fixups.hpp"
#include "ai/installer.hpp"
#include "ai/key_lock.hpp"
#include "ai/model_removal.hpp"
#include "ai/prompt_lookup_gui.hpp"
#include "ai/provider.hpp"
#include "base/glyph_demand.hpp"
#include "base/text_trim.hpp"
#include "widgets/button.hpp"
#include "widgets/font_face.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/text_field.hpp"

namespace narvo {
namespace {

constexpr ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }
ImVec4 color(int r, int g, int b) { return ImGui::ColorConvertU32ToFloat4(rgb(r, g, b)); }

// Halfway between the text and the window background, so it follows the theme: text at 0.0 on a
// background at 0.9 gives 0.45. The alpha is fixed at 1, whatever the two colours have.
ImVec4 weak_color() {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec4 t = style.Colors[ImGuiCol_Text];
    const ImVec4 b = style.Colors[ImGuiCol_WindowBg];
    return ImVec4((t.x + b.x) / 2, (t.y + b.y) / 2, (t.z + b.z) / 2, 1.0f);
}

void weak_text(std::string_view text) {
    need_glyphs(text);
    ImGui::PushStyleColor(ImGuiCol_Text, weak_color());
    // Drawn by its byte range, since a view need not end in a zero byte.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

// Belongs to the widget laid out last, so the call has to follow that widget directly.
void hover_text(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// A multi-line editor over a string of any length. `filter` may refuse characters.
struct EditorCallback {
    // The string under edit; multiline_editor sets it at each call.
    std::string* text = nullptr;
    // Set by the owner before the editor runs, when an Enter of this frame must not put a line
    // feed into the text.
    bool refuse_line_feed = false;
    // Set by the callback when a line feed was turned away. show_prompt_bar reads it after the
    // editor ran and takes it as the wish to send.
    bool refused = false;
};

// ImGui calls this from inside the editor: when the text needs another length, and for each
// character about to be entered. Returning 1 to the character filter drops the character; 0 lets
// it in.
int editor_callback(ImGuiInputTextCallbackData* data) {
    auto* self = static_cast<EditorCallback*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        self->text->resize(static_cast<std::size_t>(data->BufTextLen));
        // The resize may have moved the string's storage, so ImGui needs the new address, or it
        // would go on writing to the old one.
        data->Buf = self->text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
        if (data->EventChar == '\n' && self->refuse_line_feed) {
            self->refused = true;
            return 1;
        }
    }
    return 0;
}

bool multiline_editor(const char* id, std::string& text, ImVec2 size, EditorCallback& callback,
                      ImGuiInputTextFlags flags = 0) {
    callback.text = &text;
    // The size given is the capacity plus the zero byte a std::string keeps room for. Text beyond
    // that goes through the resize callback, which is why its flag is added here whatever the
    // caller passes.
    return ImGui::InputTextMultiline(id, text.data(), text.capacity() + 1, size,
                                     flags | ImGuiInputTextFlags_CallbackResize |
                                         ImGuiInputTextFlags_CallbackCharFilter,
                                     editor_callback, &callback);
}

// A group framed by a rounded border in the theme's field fill, `padding` in
// from the border; as wide as its content, or `min_width` when that is more.
template <class Body>
void framed_group(ImVec2 padding, float min_width, Body&& body) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The frame's size is known only after the body was laid out, yet it has to lie under it: the
    // body goes to channel 1, the frame afterwards to channel 0, and the merge puts them in order.
    // The body must not split this window's draw list itself, as ImDrawList does not nest splits.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(start.x + padding.x, start.y + padding.y));
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
    // The far corner on the screen. Content 200 wide with a padding of 8 ends at start + 216; with
    // a `min_width` of 300 the frame ends at start + 300 instead.
    const ImVec2 max(std::max(ImGui::GetItemRectMax().x + padding.x, start.x + min_width),
                     ImGui::GetItemRectMax().y + padding.y);
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(start, max, ImGui::GetColorU32(ImGuiCol_FrameBg), 4.0f);
    draw->AddRect(start, max, ImGui::GetColorU32(ImGuiCol_Border), 4.0f);
    draw->ChannelsMerge();
    // Goes back to the corner and lays out one item of the whole frame's size, so that the next
    // widget starts below the border and not below the content.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(max.x - start.x, max.y - start.y));
}

// ---- Header -------------------------------------------------------------

void show_header(AiAssistantState& state, const AiTabContext& context, AiTabRequests& requests) {
    // The widgets are placed by hand from this corner, each centred in the header's height by its
    // own size. The layout cursor is put right again at the end.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float height = context.header_height;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    const float frame = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(start.x + 6, start.y + (height - frame) / 2));
    // Redaction changes what is sent, so a consent given under the other setting no longer holds
    // and has to be given again.
    if (ImGui::Checkbox("Redact", &state.redact_frame_data)) state.external_transfer_authorized = false;
    ImGui::SameLine();
    ImGui::Checkbox("Reasoning", &state.thinking_mode);

    // Right end: the mode label and the settings button.
    const AiModeLabel mode = ai_mode_label(state.provider, state.redact_frame_data);
    need_glyphs(mode.label);
    // The label and the button are placed leftwards from here. Below a width of 186 the right end
    // stays 180 from the start: at a width of 150 the button ends 30 past the tab's edge instead
    // of moving further over the checkboxes.
    const float right = start.x + std::max(width - 6.0f, 180.0f);
    const float label_width = ImGui::CalcTextSize(mode.label.data(), mode.label.data() + mode.label.size()).x;
    const float button_x = right - kToolbarButtonSize;
    ImGui::SetCursorScreenPos(ImVec2(button_x - 8 - label_width, start.y + (height - ImGui::GetTextLineHeight()) / 2));
    weak_text(mode.label);
    hover_text(mode.hover.data());
    ImGui::SetCursorScreenPos(ImVec2(button_x, start.y + (height - kToolbarButtonSize) / 2));
    const ImGuiID popup_id = ImGui::GetID("ai_settings_popup");
    // A click on the button closes an open popup before the button sees it:
    // whether it was open in the last frame decides what the click does.
    ImGuiStorage* memory = ImGui::GetStateStorage();
    // The flag is kept under the popup's id plus one, written at the end of each header frame and
    // false before the first.
    const bool was_open = memory->GetBool(popup_id + 1, false);
    const bool open = ImGui::IsPopupOpen(popup_id, 0);
    need_glyphs("⚙");
    if (button("⚙##ai_settings", {.tone = open ? ButtonTone::On : ButtonTone::Plain, .size = ButtonSize::Icon,
                                  .hover = "Configure AI Connection & Thinking Settings", .press_on_click = true})) {
        // Three cases: still open, the popup is closed together with those above it; closed by
        // this very click, nothing happens, so the button works as a toggle; closed before, it
        // opens.
        if (open) ImGui::ClosePopupToLevel(ImGui::GetCurrentContext()->BeginPopupStack.Size, true);
        else if (!was_open) ImGui::OpenPopup("ai_settings_popup");
    }
    // Taken back before the popup begins, so that the settings in it keep the usual spacing
    // between rows.
    ImGui::PopStyleVar();
    // The popup opens where the button was clicked and is kept inside the window.
    bool shown = false;
    if (ImGui::BeginPopup("ai_settings_popup")) {
        shown = true;
        show_ai_settings(state, context, requests);
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
            ImGui::CloseCurrentPopup();
            // Escape closes the popup for the next frame. Without this the flag would stay true,
            // and a click on the button right after would be taken for the one that closed the
            // popup.
            shown = false;
        }
        ImGui::EndPopup();
    }
    memory->SetBool(popup_id + 1, shown);
    // One item of the header's full size takes the place of the hand-placed widgets, so the
    // separator follows at the same height whatever they measure.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, height));
}

// ---- Transcript ---------------------------------------------------------

// The shuffled order's key of a character position.
std::uint64_t shimmer_key(std::uint64_t i) {
    // Mixes the position by multiplying and shifting, so that neighbours get keys far apart. The
    // key depends on the position alone, which keeps the shuffled order the same from frame to
    // frame for a text of the same length.
    std::uint64_t d = i * 0x9E3779B1ull + 0x9E3779B1ull;
    d ^= d >> 16;
    d *= 0x85EBCA6Bull;
    d ^= d >> 13;
    return d;
}

// Shows a sparkle and a text with a shimmer over it. Each character has a rank in a shuffled
// order, three highlights travel round the circle of ranks, and a character lights up as one of
// them nears its rank; the light thus jumps about the text instead of sweeping along it.
void show_progress_line(const ChatMessage& message, float elapsed_s) {
    const std::string text = pending_progress_text(message.text, elapsed_s);
    need_glyphs(text);
    // Characters with their byte ranges.
    std::vector<std::pair<std::size_t, std::size_t>> chars;
    for (std::size_t i = 0; i < text.size();) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so a two-byte "é" becomes one
        // range and is not cut apart when its colour is set.
        std::size_t j = i + 1;
        while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0u) == 0x80u) ++j;
        chars.emplace_back(i, j);
        i = j;
    }
    const std::size_t n = chars.size();
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) { return shimmer_key(a) < shimmer_key(b); });
    std::vector<std::size_t> rank(n);
    // Turns the order round: `order` gives the position at a rank, `rank` the rank of a position.
    // An order of {2, 0, 1} gives the ranks {1, 2, 0}.
    for (std::size_t r = 0; r < n; ++r) rank[order[r]] = r;
    const double t = ImGui::GetTime();
    const float nf = static_cast<float>(n);
    // Moves 3.1 ranks a second, so 31 characters make a lap in ten seconds. An empty text is
    // handled apart, because fmod by zero gives no number.
    const float h0 = n == 0 ? 0.0f : static_cast<float>(std::fmod(3.1 * t, static_cast<double>(n)));
    // The other two heads run 0.73 and 0.41 of the circle ahead of the first. With 20 characters
    // and the first head at 10 they stand at 4.6 and 18.2.
    const float heads[3] = {h0, std::fmod(0.73f * nf + h0, std::max(nf, 1.0f)),
                            std::fmod(0.41f * nf + h0, std::max(nf, 1.0f))};
    const float weights[3] = {1.0f, 0.58f, 0.78f};

    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // Reserves the line before painting, since what goes to the draw list directly does not move
    // the layout cursor. The extra 22 covers the sparkle and the gap before the text, which starts
    // 20 in.
    ImGui::Dummy(ImVec2(size.x + 22, 26));
    const float cy = pos.y + 13;
    const float cx = pos.x + 7;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The sparkle.
    const float p = std::pow(0.5f * std::sin(3.4f * static_cast<float>(t)) + 0.5f, 0.7f);
    // `p` swings between 0 and 1 about every 1.85 seconds. The arms grow with it from 3.5 to 6 and
    // the brightness `k` from 0.58 to 1.
    const float a = 2.5f * p + 3.5f;
    const float k = 0.42f * p + 0.58f;
    const auto channel = [](float v) { return static_cast<int>(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
    // The alpha is dimmed along with the colour, so the sparkle also turns more transparent as it
    // shrinks: at a `k` of 0.58 it is 148 of 255.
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
            // The shorter way round the circle counts. With 20 characters, rank 19 and a head at
            // 0.2 are 18.8 apart one way but 1.2 the other, so the character already glows a
            // little before the head wraps round to it.
            d = std::min(d, nf - d);
            // The strongest of the three heads wins; they are not added up. A head reaches 1.35
            // ranks to either side, beyond which its share is 0.
            s = std::max(s, std::clamp(1.0f - d / 1.35f, 0.0f, 1.0f) * weights[h]);
        }
        // Eases the strength at both ends: 0 and 1 stay, 0.5 stays 0.5, and the steps near the
        // ends get smaller.
        s = std::clamp(s * s * (3 - 2 * s), 0.0f, 1.0f);
        const auto c = [](float v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); };
        const char* first = text.data() + chars[i].first;
        const char* last = text.data() + chars[i].second;
        // Blends from grey (88, 98, 108) at strength 0 to blue (17, 146, 202) at 1.
        draw->AddText(ImVec2(x, y), rgb(c(88 - 71 * s), c(98 + 48 * s), c(108 + 94 * s)), first, last);
        x += ImGui::CalcTextSize(first, last).x;
    }
}

// Draws one line of an answer from its pieces, joined on one row without a gap between them.
// `command` is written only by a click on a link, so a command clicked in one line survives the
// drawing of the lines after it.
void show_chat_line(std::string_view line, std::optional<std::string>& command) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
    bool first = true;
    int link = 0;
    for (const ChatLinePiece& piece : split_chat_line(line)) {
        if (!first) ImGui::SameLine();
        first = false;
        need_glyphs(piece.text);
        if (!piece.command) {
            // The precision argument bounds the text, as a piece is a view into the line and may
            // not end in a zero byte.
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
            ImGui::SetTooltip("Execute %s", piece.command->c_str());
            const ImVec2 min = ImGui::GetItemRectMin();
            const ImVec2 max = ImGui::GetItemRectMax();
            ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, rgb(22, 110, 190));
        }
        if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) command = *piece.command;
        ImGui::PopID();
    }
    // No piece was drawn. The line still takes up its height, so that blank lines between
    // paragraphs remain.
    if (first) ImGui::NewLine();
    ImGui::PopStyleVar();
}

void show_work_detail_block(const char* caption, const std::string& text) {
    // The caption is the id scope, so the two blocks of one step can use the same "Copy" button
    // and "##block" editor without their ids clashing.
    ImGui::PushID(caption);
    ImGui::TextUnformatted(caption);
    ImGui::SameLine();
    const std::string hover = std::string("Copy ") + caption;
    if (button("Copy", {.size = ButtonSize::Toolbar, .hover = hover.c_str()})) ImGui::SetClipboardText(text.c_str());
    need_glyphs(text);
    int lines = 1;
    // A line feed at the very end starts no further line: "a\nb\n" counts as 2. Comparing i + 1
    // with the size also keeps an empty text from wrapping below zero.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) lines += text[i] == '\n' ? 1 : 0;
    const int rows = std::clamp(lines, 2, 12);
    // The editor needs a string it can write to and gets a copy made anew in each frame. The text
    // can thus be selected and copied, while an edit does not reach the stored step.
    std::string shown = text;
    EditorCallback callback;
    multiline_editor("##block", shown,
                     ImVec2(-1, static_cast<float>(rows) * ImGui::GetTextLineHeight() + 6), callback);
    ImGui::PopID();
}

void show_work_details(const std::vector<WorkDetail>& steps) {
    if (button("Copy all", {.size = ButtonSize::Toolbar, .hover = "Copy all Work details to the clipboard"})) {
        ImGui::SetClipboardText(work_details_text(steps).c_str());
    }
    ImGui::Dummy(ImVec2(0, 4));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Each step draws the same captions and buttons, so its index has to tell their ids apart.
        ImGui::PushID(static_cast<int>(i));
        if (i > 0) {
            // A rule as wide as the bubble.
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const float width = ImGui::GetContentRegionAvail().x;
            ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x + width, at.y), ImGui::GetColorU32(ImGuiCol_Separator));
            ImGui::Dummy(ImVec2(width, 1));
        }
        need_glyphs(steps[i].title);
        weak_text(steps[i].title);
        ImGui::Dummy(ImVec2(0, 3));
        show_work_detail_block("Command", steps[i].command);
        ImGui::Dummy(ImVec2(0, 4));
        show_work_detail_block("Output", steps[i].output);
        ImGui::PopID();
    }
}

// What drawing one entry tells the transcript. A command stays empty unless a link was clicked in
// this frame.
struct MessageResult {
    std::optional<std::string> command;
    // Whether "Work details" was opened or closed in this frame, which changes the entry's height;
    // show_transcript then keeps the scroll position.
    bool details_toggled = false;
};

// While it lives, widgets that reach to the area's right edge (the work
// details' header, rules and text blocks) end at the bubble's instead.
class BubbleRightEdge {
public:
    explicit BubbleRightEdge(float right)
        : window_(ImGui::GetCurrentWindow()), work_(window_->WorkRect.Max.x), content_(window_->ContentRegionRect.Max.x) {
        // The edges are only drawn in: with a bubble reaching past the area, the area's own edge
        // stays.
        window_->WorkRect.Max.x = std::min(work_, right);
        window_->ContentRegionRect.Max.x = std::min(content_, right);
    }
    ~BubbleRightEdge() {
        // Puts back the values found at the start, so that the next entry measures the full area
        // again.
        window_->WorkRect.Max.x = work_;
        window_->ContentRegionRect.Max.x = content_;
    }
    BubbleRightEdge(const BubbleRightEdge&) = delete;
    BubbleRightEdge& operator=(const BubbleRightEdge&) = delete;

private:
    ImGuiWindow* window_;
    float work_;
    float content_;
};

// Draws one entry, the user's at the right edge and the assistant's at the left, and reports what
// was clicked in it. A pending entry shows the progress line instead of its text and has no Copy
// button.
MessageResult show_chat_message(const ChatMessage& message, std::size_t index, float elapsed_s, float max_width) {
    MessageResult result;
    ImGui::PushID(static_cast<int>(index));
    const float area_x = ImGui::GetCursorPosX();
    const float avail = ImGui::GetContentRegionAvail().x;
    // A user bubble is as wide as its text (at most max_width) and sits at the right edge.
    float content_width = max_width;
    if (message.from_user && !message.pending) {
        need_glyphs(message.text);
        // Measured with wrapping at max_width. The added pixel leaves some slack, so that a text
        // does not wrap in a bubble of exactly its own width.
        content_width = std::min(ImGui::CalcTextSize(message.text.c_str(), nullptr, false, max_width).x + 1, max_width);
    }
    // The 18 is the padding of 9 on both sides. With 600 available and a text 200 wide the bubble
    // starts 382 in and, being 218 wide, ends at the right edge; one too wide for the area starts
    // at its left.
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
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    // `left` is counted inside the window, but the draw list works in screen positions, hence the
    // window's position and the scroll offset. Taken before the cursor moves in by the padding.
    const ImVec2 frame_min(ImGui::GetWindowPos().x + left - ImGui::GetScrollX(), ImGui::GetCursorScreenPos().y);
    ImGui::SetCursorPos(ImVec2(left + 9, ImGui::GetCursorPosY() + 9));
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + content_width);
    // Takes a screen position, unlike the wrap position above it, which counts inside the window.
    // It lives to the end of the function and covers the work details drawn in between.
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
            // ImGui forms the id from "###details" alone, so the header stays open or closed when
            // the count in its title changes.
            const bool open = ImGui::CollapsingHeader((title + "###details").c_str());
            // Asks about the item laid out last, so it has to be read before the details are
            // drawn.
            result.details_toggled = ImGui::IsItemToggledOpen();
            if (open) show_work_details(*message.work_details);
            ImGui::PopItemWidth();
            ImGui::PopID();
        }
    }
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // The group just ended is the last item, and its lower edge plus the padding gives the
    // bubble's end.
    const float bottom = ImGui::GetItemRectMax().y + 9;
    draw->ChannelsSetCurrent(0);
    const ImVec2 frame_max(frame_min.x + content_width + 18, bottom);
    if (ImGui::IsRectVisible(frame_min, frame_max)) {
        draw->AddRectFilled(frame_min, frame_max, message.from_user ? rgb(223, 238, 248) : rgb(248, 248, 248), 6.0f);
        draw->AddRect(frame_min, frame_max, message.from_user ? rgb(188, 218, 236) : rgb(205, 205, 205), 6.0f);
    }
    // Has to run for a bubble out of sight as well, since the draw list was split for it in any
    // case.
    draw->ChannelsMerge();
    ImGui::SetCursorPosX(area_x);
    ImGui::Dummy(ImVec2(1, 9));
    ImGui::PopID();
    return result;
}

// Shown in the transcript's place while it has no entries. Like a bubble, the card is painted
// under its content once the content's height is known, with its width held between 220 and 700.
void show_welcome_card() {
    ImGui::Dummy(ImVec2(0, 4));
    const float width = std::clamp(ImGui::GetContentRegionAvail().x, 220.0f, 700.0f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    const ImVec2 frame_min = ImGui::GetCursorScreenPos();
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + 12, ImGui::GetCursorPosY() + 12));
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 24);
    // Gives a heading of size 18 whatever scale is in force: at a size of 26 under a scale of 2
    // the new scale is 18 / 26 * 2, about 1.38, which brings the base size of 13 to 18.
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

// Taken from the steady clock, so setting the system time does not make it jump; 0 while no
// request has a start time.
float elapsed_seconds(const AiAssistantState& state) {
    if (!state.request_started_at) return 0.0f;
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - *state.request_started_at).count();
}

// Draws the entries in a scrolling area that follows new text as long as the view stood at the
// end. A reader who has scrolled up is left there, and opening or closing work details stops the
// following for a while.
void show_transcript(AiAssistantState& state, float height, AiTabRequests& requests) {
    const float elapsed = elapsed_seconds(state);
    const std::uint8_t hold = state.transcript_hold_frames;
    // `hold` keeps the value from before the count went down, so a hold of 20 covers 20 frames.
    if (hold > 0) --state.transcript_hold_frames;
    ImGui::BeginChild("ai_transcript", ImVec2(0, height), false);
    const float scroll_before = ImGui::GetScrollY();
    // The welcome card may be scrolled; the first entries still start at the end.
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const ImGuiID entries_key = ImGui::GetID("entries_drawn");
    const bool first_entries = memory->GetInt(entries_key, 0) == 0;
    memory->SetInt(entries_key, state.messages.empty() ? 0 : 1);
    // Both scroll values come from the last layout, before this frame's entries are added, so text
    // that has just grown does not look as if the user had scrolled up. One pixel of difference
    // still counts as the end.
    const bool at_end = first_entries || ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
    bool toggled = false;
    if (!state.messages.empty()) {
        const float bubble = std::clamp(0.78f * ImGui::GetContentRegionAvail().x, 220.0f, 760.0f);
        // An entry out of view whose height is known from an earlier frame is
        // only a space of that height.
        ImGuiStorage* heights = ImGui::GetStateStorage();
        const ImRect view = ImGui::GetCurrentWindow()->ClipRect;
        for (std::size_t i = 0; i < state.messages.size(); ++i) {
            const ChatMessage& message = state.messages[i];
            const ImGuiID height_key = ImGui::GetCurrentWindow()->GetID(static_cast<int>(i)) + 1;
            // 0 means the entry was not measured yet. Such an entry is drawn wherever it lies,
            // which is how its height becomes known.
            const float known = heights->GetFloat(height_key, 0.0f);
            const float top = ImGui::GetCursorScreenPos().y;
            if (known > 0.0f && (top + known < view.Min.y || top > view.Max.y)) {
                ImGui::Dummy(ImVec2(1, known));
                continue;
            }
            MessageResult result = show_chat_message(message, i, elapsed, bubble);
            // A later entry without a click does not overwrite the command, because only a result
            // that holds one is taken over.
            if (result.command) requests.link_command = std::move(result.command);
            toggled = toggled || result.details_toggled;
            // The progress line moves with time and not with input, so it needs further frames.
            // The test looks at the last item show_chat_message laid out, the strip under the
            // bubble, so a pending entry scrolled out of view asks for none.
            if (message.pending && ImGui::IsItemVisible()) requests.repaint_soon = true;
            ImGui::Dummy(ImVec2(0, 8));
            heights->SetFloat(height_key, ImGui::GetCursorScreenPos().y - top);
        }
    } else {
        show_welcome_card();
    }
    if (toggled) {
        // The changed height must not move the text under the pointer: the view returns to where
        // the frame began and does not follow the end for the next 20 frames.
        ImGui::SetScrollY(scroll_before);
        state.transcript_hold_frames = 20;
        requests.repaint = true;
    } else if (hold == 0 && !state.messages.empty() && at_end) {
        // Brings the last item laid out to the lower edge of the view.
        ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();
}

// ---- Prompt area --------------------------------------------------------

bool draft_is_blank(std::string_view draft) {
    // An empty draft counts as blank, as all_of holds for an empty range. Just these four ASCII
    // characters are blanks, so a draft with a no-break space in it can be sent.
    return std::all_of(draft.begin(), draft.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Takes the editor's place while logging, in the width the editor would have, so that the button
// beside it stays where it was.
void show_paused_box(float width, float height) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 2));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4);
    ImGui::BeginChild("ai_paused", ImVec2(width, std::max(height, 22.0f)), true, ImGuiWindowFlags_AlwaysUseWindowPadding);
    const char* text = "AI paused during logging.";
    ImGui::SetCursorPosX((ImGui::GetWindowWidth() - ImGui::CalcTextSize(text).x) / 2);
    weak_text(text);
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
}

// A caption at text size 11.5 before the row's field, centred on a box of `height`.
// Each character starts on a whole pixel: scaled down, a thin letter placed
// between two pixels (the "I" of "AI") could vanish.
void show_row_caption(std::string_view caption, float height) {
    constexpr float kSize = 11.5f;
    need_glyphs(caption);
    const float y = ImGui::GetCursorPosY();
    // Moves down by whole pixels: a box of 25 leaves 13.5, half of it is 6.75, and the caption
    // starts 6 lower. In a box smaller than the text it starts at the top.
    ImGui::SetCursorPosY(y + std::max(std::floor((height - kSize) / 2), 0.0f));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImFont* font = font_face(FontFace::Regular);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
    float x = at.x;
    for (std::size_t i = 0; i < caption.size();) {
        std::size_t j = i + 1;
        while (j < caption.size() && (static_cast<unsigned char>(caption[j]) & 0xC0u) == 0x80u) ++j;
        const char* first = caption.data() + i;
        const char* last = caption.data() + j;
        draw->AddText(font, kSize, ImVec2(std::round(x), at.y), colour, first, last);
        // Adds the true width and rounds only when drawing, so that the rounding does not add up:
        // characters 5.4 wide, counted from 0, land on 0, 5, 11 and 16.
        x += font->CalcTextSizeA(kSize, FLT_MAX, 0.0f, first, last).x;
        i = j;
    }
    ImGui::Dummy(ImVec2(x - at.x, kSize));
    ImGui::SameLine();
    // Takes back the shift made for the caption, so that the field beside it starts at the top of
    // the row.
    ImGui::SetCursorPosY(y);
}

// The unlock form in place of the prompt bar while the saved key is locked.
void show_unlock_form(AiAssistantState& state, const AiTabContext& context) {
    need_glyphs("↩");
    show_row_caption("🔐 Enter pw to unlock AI: ", ImGui::GetFrameHeight());
    // The wrong password is told apart from other errors by the word "Incorrect" in the message,
    // so a change to that wording has to be made here too.
    const bool incorrect = state.api_key_error && state.api_key_error->find("Incorrect") != std::string::npos;
    // Leaves room for the button of 32 and the gap before it, but does not go below 100, even if
    // the button then ends outside the tab.
    const float width = std::max(ImGui::GetContentRegionAvail().x - 32 - ImGui::GetStyle().ItemSpacing.x, 100.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, 2));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    if (incorrect) {
        ImGui::PushStyleColor(ImGuiCol_Border, rgb(220, 50, 50));
        ImGui::PushStyleColor(ImGuiCol_TextDisabled, rgb(200, 50, 50));
    }
    ImGui::SetNextItemWidth(width);
    const bool entered = ImGui::InputTextWithHint(
        "##ai_unlock_password", incorrect ? "Incorrect pw" : "Password", state.unlock_password.data(),
        state.unlock_password.capacity() + 1,
        ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackResize,
        [](ImGuiInputTextCallbackData* data) {
            // Does the same as the resize branch of editor_callback: the string takes the new
            // length and ImGui its possibly moved storage.
            auto* text = static_cast<std::string*>(data->UserData);
            text->resize(static_cast<std::size_t>(data->BufTextLen));
            data->Buf = text->data();
            return 0;
        },
        &state.unlock_password);
    // Typing again takes the old error away. `incorrect` was fixed before the field ran, so the
    // number of colours popped below still matches the number pushed.
    if (ImGui::IsItemEdited()) state.api_key_error.reset();
    if (incorrect) ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    ImGui::SameLine();
    // Both ways in are held to this, the button and Enter in the field: a blank password starts no
    // attempt.
    const bool ready = !is_blank(state.unlock_password);
    if (button("↩##ai_unlock", {.min_width = 32, .enabled = ready, .hover = "Unlock the saved API key"}) ||
        (entered && ready)) {
        unlock_api_key(state, state.unlock_password, context.credentials_file);
        // Dropped after an attempt whether it worked or not. The emptied field can then show its
        // red hint, as ImGui draws a hint only while there is no text.
        state.unlock_password.clear();
    }
    // Other errors do not fit into the hint and get a line of their own under the form.
    if (state.api_key_error && !incorrect) {
        ImGui::PushStyleColor(ImGuiCol_Text, rgb(200, 50, 50));
        ImGui::TextWrapped("%s", state.api_key_error->c_str());
        ImGui::PopStyleColor();
    }
}

// The editor's cursor in characters: its live state while it has the focus
// or kept from its last use; none when it was never used.
std::optional<PromptCursor> editor_cursor(ImGuiID editor_id) {
    const ImGuiInputTextState* editor = ImGui::GetInputTextState(editor_id);
    if (editor == nullptr) return std::nullopt;
    // The caret comes first, then the other end of the selection, whichever of the editor's two
    // ends the caret is not on. With 3 to 7 selected and the caret at 7 this gives 7 and 3.
    // Negative values become 0 before the cast, which would otherwise make them huge.
    return PromptCursor{static_cast<std::size_t>(std::max(editor->Stb.cursor, 0)),
                        static_cast<std::size_t>(std::max(editor->Stb.cursor == editor->Stb.select_end
                                                              ? editor->Stb.select_start
                                                              : editor->Stb.select_end,
                                                          0))};
}

// A draft changed after the editor ran: the caret goes to `caret`, and with
// `focus` the editor loads the draft afresh in the next frame and has the focus.
void reload_editor(ImGuiID editor_id, std::size_t caret, bool focus) {
    if (ImGuiInputTextState* editor = ImGui::GetInputTextState(editor_id)) {
        const int at = static_cast<int>(std::min<std::size_t>(caret, INT32_MAX));
        // Setting all three to one place also drops any selection, which referred to the old text.
        editor->Stb.cursor = editor->Stb.select_start = editor->Stb.select_end = at;
        editor->Stb.has_preferred_x = 0;
    }
    // The key is the one under which show_prompt_bar keeps the editor's last text size. No text
    // has the size -1, so the next frame is sure to load the draft again, even if its length is
    // unchanged.
    if (focus) ImGui::GetStateStorage()->SetInt(editor_id + 1, -1);
}

// While the popup is open, the first of Down, Up, Enter and Escape pressed
// without Ctrl or Super is taken out of the frame's input before the editor sees it.
LookupKey take_lookup_key() {
    ImGuiIO& io = ImGui::GetIO();
    // With Ctrl or Super the keys keep their own meaning, so Ctrl+Enter still runs the draft as
    // commands while the popup is open.
    if (io.KeyCtrl || io.KeySuper) return LookupKey::None;
    const std::pair<ImGuiKey, LookupKey> keys[] = {{ImGuiKey_DownArrow, LookupKey::Down}, {ImGuiKey_UpArrow, LookupKey::Up},
                                                   {ImGuiKey_Enter, LookupKey::Pick},     {ImGuiKey_KeyPadEnter, LookupKey::Pick},
                                                   {ImGuiKey_Escape, LookupKey::Close}};
    for (const auto& [key, action] : keys) {
        const int index = ImGui::GetKeyIndex(key);
        // Repeats count too, so a held arrow key goes on moving through the rows.
        if (index < 0 || index >= IM_ARRAYSIZE(io.KeysDown) || !ImGui::IsKeyPressed(index, true)) continue;
        // Makes the key look released to whatever asks later in the frame. Without it the editor
        // would move its caret or enter a line by the same key press.
        io.KeysDown[index] = false;
        io.KeysDownDuration[index] = -1.0f;
        return action;
    }
    return LookupKey::None;
}

// The keys pressed with Shift alone in this frame, by their unshifted character.
std::vector<char> shifted_key_presses() {
    const ImGuiIO& io = ImGui::GetIO();
    std::vector<char> keys;
    // Together with Ctrl, Alt or Super the key is a shortcut and stands for no symbol, so the list
    // stays empty.
    if (!io.KeyShift || io.KeyCtrl || io.KeyAlt || io.KeySuper) return keys;
    // The window's keys are numbered by their unshifted ASCII character.
    for (const char key : std::string_view(":;,./?\\|[]`-+='1234567890")) {
        const int index = static_cast<unsigned char>(key);
        // Without repeats: a held key is listed once, in the frame it goes down.
        if (index < IM_ARRAYSIZE(io.KeysDown) && ImGui::IsKeyPressed(index, false)) keys.push_back(key);
    }
    return keys;
}

// The "#m:"/"#s:" lookup after the editor ran: the popup drawn below (or
// above) the editor, its keys applied and a picked name put into the draft.
// Gives whether a name was picked in this frame.
bool update_prompt_lookup(AiAssistantState& state, const AiTabContext& context, ImGuiID editor_id, bool focused,
                          LookupKey key) {
    const std::size_t end = count_characters(state.prompt_input);
    const std::optional<PromptCursor> cursor = editor_cursor(editor_id);
    const std::optional<LookupQuery> query =
        focused && context.databases != nullptr
            ? find_lookup_query(state.prompt_input, std::min(cursor ? cursor->caret : end, end))
            : std::nullopt;
    // Stands in for the rows while there is no query, so that `found` has something to point to in
    // either case.
    static const std::vector<LookupCandidate> kNone;
    const std::vector<LookupCandidate>* found = &kNone;
    if (query) {
        state.lookup_index.update(*context.databases);
        found = &state.lookup_index.collect(query->kind, normalize_lookup_query(query->query),
                                            context.prompt_metrics.lookup_popup_max_results);
    }
    const std::vector<LookupCandidate>& rows = *found;
    const std::optional<LookupFrame> frame =
        query ? step_lookup(state.lookup, *query, rows.size(), key) : std::nullopt;
    if (!frame) {
        // A popup not drawn holds no keys.
        state.lookup.key.clear();
        // With the key cleared, show_prompt_bar leaves the arrows, Enter and Escape to the editor
        // in the next frame.
        state.lookup.selected = 0;
        // A dismissal lasts while the caret stays in a query. Once it has left, the popup may open
        // again, even for the same text.
        if (!query) state.lookup.dismissed.reset();
        return false;
    }
    // This is the editor's rectangle, as the editor is the last item laid out. A widget drawn
    // between the editor and this call would move the popup to itself.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImGuiViewport* screen = ImGui::GetMainViewport();
    const LookupRect rect = lookup_popup_rect(
        {min.x, min.y, max.x, max.y},
        {screen->Pos.x, screen->Pos.y, screen->Pos.x + screen->Size.x, screen->Pos.y + screen->Size.y}, rows.size(),
        context.prompt_metrics);
    const std::optional<std::size_t> clicked = show_lookup_popup(rect, rows, frame->highlighted, query->kind, context.prompt_metrics);
    // A pick by key goes before a click in the same frame.
    const std::optional<std::size_t> picked = frame->picked ? std::optional(frame->highlighted) : clicked;
    if (!picked) return false;
    PickedText text = apply_lookup_pick(state.prompt_input, *query, rows[*picked].insert_text);
    state.prompt_input = std::move(text.text);
    // Focus is asked for because a click on the popup has taken it from the editor; the caret goes
    // to the place apply_lookup_pick gave.
    reload_editor(editor_id, text.caret, true);
    // Starts afresh with no key held, so that the Enter after a pick belongs to the editor again.
    state.lookup = {};
    return true;
}

// The input-method repairs after the editor ran: a Shift symbol the editor
// missed (only while it has the focus), then loose Hangul jamo composed.
void repair_prompt_input(AiAssistantState& state, ImGuiID editor_id, bool focused, bool received_text,
                         const std::vector<char>& shifted_keys) {
    const std::optional<PromptCursor> cursor = editor_cursor(editor_id);
    if (focused) {
        if (const std::optional<char> symbol =
                missed_shifted_symbol(shifted_keys, received_text, state.prompt_input, cursor)) {
            // Without a known cursor the symbol goes to the end of the draft, with nothing
            // selected.
            const PromptCursor at = cursor.value_or(PromptCursor{count_characters(state.prompt_input),
                                                                 count_characters(state.prompt_input)});
            reload_editor(editor_id, insert_text_at_cursor(state.prompt_input, at, std::string_view(&*symbol, 1)), true);
        }
    }
    // Read again, because the symbol put in above may have moved the caret.
    const std::optional<PromptCursor> now = editor_cursor(editor_id);
    const std::size_t caret = now ? now->caret : count_characters(state.prompt_input);
    if (std::optional<ComposedText> composed = compose_hangul_jamo(state.prompt_input, caret)) {
        state.prompt_input = std::move(composed->text);
        // Loose jamo are composed without the focus too, but the editor is then not given it:
        // `focused` is passed on instead of true.
        reload_editor(editor_id, composed->caret, focused);
    }
}

// The bar's one button: "↩" sends a draft that is not blank; while a
// request runs it is the stop button, an 8 x 8 square, disabled once the stop
// was asked for.
void show_send_or_stop_button(AiAssistantState& state, bool logging, AiTabRequests& requests) {
    constexpr float kWidth = 32.0f;
    if (!state.busy) {
        need_glyphs("↩");
        // The same blank test as for Enter in show_prompt_bar, so the button and the key agree on
        // what can be sent.
        const bool enabled = !logging && !draft_is_blank(state.prompt_input);
        if (button("↩##ai_send", {.min_width = kWidth, .enabled = enabled, .hover = "Send (Enter)"})) {
            requests.send = true;
            // The click took the focus from the editor; the next frame gives it back, so typing
            // can go on.
            state.focus_prompt = true;
        }
        return;
    }
    const bool stopping = state.cancel_flag->load();
    if (button("##ai_stop", {.min_width = kWidth, .enabled = !stopping,
                             .hover = stopping ? "Stopping AI response..." : "Stop AI response"})) {
        requests.stop = true;
        requests.repaint = true;
        // Changed at once, so that the click shows, although the stopping itself is left to the
        // caller through `stop`.
        state.status = "Stopping AI response...";
    }
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(centre.x - 4, centre.y - 4), ImVec2(centre.x + 4, centre.y + 4),
                                              ImGui::GetColorU32(stopping ? weak_color() : ImGui::GetStyle().Colors[ImGuiCol_Text]));
}

// The bar from where it starts, 12 short of the `width` it is given: caption,
// editor (or the paused box while logging) and button.
void show_prompt_bar(AiAssistantState& state, const PromptAreaSize& size, const AiTabContext& context, float width,
                     AiTabRequests& requests) {
    // The screen position where the button is to end. It is taken before the caption, so that the
    // caption's width comes off the editor and not off the button.
    const float right = ImGui::GetCursorScreenPos().x + width - 12;
    show_row_caption("💬 Ask AI: ", size.input_height + 4);
    const float editor_width =
        std::max(right - ImGui::GetCursorScreenPos().x - 32 - ImGui::GetStyle().ItemSpacing.x, 100.0f);
    if (context.logging) {
        show_paused_box(editor_width, size.input_height + 4);
        ImGui::SameLine();
        // `true` blocks sending while logging, but a request already running keeps its stop
        // button.
        show_send_or_stop_button(state, true, requests);
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    const ImGuiID editor_id = ImGui::GetID("##ai_prompt");
    // A draft changed outside the editor (a sent prompt is cleared, a repair
    // or a pick changed it) is loaded into the editor afresh, which keeps the focus.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID size_key = editor_id + 1;
    // The byte length of the draft after the editor last ran, 0 before its first run, and -1 when
    // reload_editor asked for a fresh load.
    const int stored_size = storage->GetInt(size_key, 0);
    const bool active = ImGui::GetActiveID() == editor_id;
    // An active editor works on ImGui's own copy and would write the old text back over the draft.
    // A differing length shows a change from outside: a sent draft of 12 bytes, now cleared,
    // compares 12 with 0. A change that keeps the length is noticed only through the -1.
    if ((active || stored_size == -1) &&
        stored_size != static_cast<int>(std::min<std::size_t>(state.prompt_input.size(), INT32_MAX))) {
        if (active) ImGui::ClearActiveID();
        ImGui::SetKeyboardFocusHere();
    }
    // The tab's first showing and a send give the editor the focus, once.
    if (std::exchange(state.focus_prompt, false) && !active) ImGui::SetKeyboardFocusHere();
    // Read before the editor runs, because Ctrl+Enter ends its edit inside that call and the focus
    // would then seem not to have been there.
    const bool editing = ImGui::GetActiveID() == editor_id;
    // Comes before Enter is read below: an Enter that picks a row is gone by then, so it neither
    // sends the draft nor enters a line.
    const LookupKey lookup_key = state.lookup.key.empty() ? LookupKey::None : take_lookup_key();
    const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
    // Has to be read before the editor, which empties the queue of typed characters.
    const bool received_text = !io.InputQueueCharacters.empty();
    const std::vector<char> shifted_keys = shifted_key_presses();
    EditorCallback callback;
    // Plain Enter is to send and not to enter a line; Shift+Enter passes the filter and does.
    callback.refuse_line_feed = enter && !io.KeyShift && !io.KeyCtrl;
    const bool ctrl_enter = editing && enter && io.KeyCtrl;
    need_glyphs(state.prompt_input);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 2));
    ImGui::PushStyleColor(ImGuiCol_Border, color(185, 185, 185));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    multiline_editor("##ai_prompt", state.prompt_input, ImVec2(editor_width, size.input_height + 4), callback,
                     ImGuiInputTextFlags_NoHorizontalScroll);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    // Ctrl+Enter ends the editor's edit: it gets the focus back.
    if (ctrl_enter) ImGui::SetKeyboardFocusHere(-1);
    // Taken after the editor, so typing does not look like a change from outside, and before the
    // repairs and the lookup, whose changes are meant to look like one.
    storage->SetInt(size_key, static_cast<int>(std::min<std::size_t>(state.prompt_input.size(), INT32_MAX)));
    // The word "Prompt" marks an empty editor and goes away as soon as the editor, or another
    // widget, is active.
    if (ImGui::GetActiveID() == 0 && state.prompt_input.empty() && !ImGui::IsItemActive()) {
        const ImVec2 min = ImGui::GetItemRectMin();
        ImGui::GetWindowDrawList()->AddText(ImVec2(min.x + 4, min.y + 2), ImGui::GetColorU32(weak_color()), "Prompt");
    }
    // A click on the popup takes the focus from the editor in the same frame.
    const bool focused = ImGui::GetActiveID() == editor_id || editing;
    // The repairs come first, so that the lookup reads the repaired draft. They ask for the focus
    // as it is now, while the lookup also accepts the focus from before the editor ran and so
    // still sees the click that picks a row.
    repair_prompt_input(state, editor_id, ImGui::GetActiveID() == editor_id, received_text, shifted_keys);
    const bool picked = update_prompt_lookup(state, context, editor_id, focused, lookup_key);
    // The editor itself has to have refused the line feed; Enter pressed elsewhere in the window
    // sends nothing.
    const bool submit = callback.refused && editing && !io.KeyCtrl && !picked;
    ImGui::SameLine();
    show_send_or_stop_button(state, false, requests);
    // During a request Enter has no effect and the draft stays for later.
    if (submit && !state.busy) {
        if (draft_is_blank(state.prompt_input)) {
            // Told apart from doing nothing, so that the caller can answer an Enter on a blank
            // draft.
            requests.submit_refused = true;
        } else {
            requests.send = true;
            state.focus_prompt = true;
        }
    }
    // Passed on without a look at `busy` or at a blank draft; the caller has to decide on both.
    if (ctrl_enter) requests.run_commands = true;
}

}  // namespace

// Lays the tab out from top to bottom and gathers what the caller has to do. The height of the
// prompt area is estimated from the draft before the transcript is drawn, because the transcript
// stands above it and fills the rest.
AiTabRequests show_ai_assistant_tab(AiAssistantState& state, const AiTabContext& context) {
    AiTabRequests requests;
    show_header(state, context, requests);
    ImGui::Separator();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const PromptAreaSize size = estimate_prompt_area(state.prompt_input, avail.x);
    // The spaces between the four items below the separator count too.
    const float spacing = 4 * ImGui::GetStyle().ItemSpacing.y;
    // The 4 and 12 together are the three spacers of 6, 6 and 4. With 600 available, an area of 60
    // and gaps of 16 the transcript gets 508; in a very low tab it keeps 30, and the prompt runs
    // past the lower edge.
    const float transcript_height = std::max(avail.y - size.area_height - 4 - 12 - spacing, 30.0f);
    ImGui::Dummy(ImVec2(0, 6));
    show_transcript(state, transcript_height, requests);
    ImGui::Dummy(ImVec2(0, 6));
    // Asks for the password only when a hosted provider's saved key is locked and no key is at
    // hand. Once api_key_input holds a key, the prompt bar is back.
    const bool key_locked = state.provider != AiProvider::Local && state.api_key_locked && state.api_key_input.empty();
    if (key_locked) {
        show_unlock_form(state, context);
    } else {
        // The bar sits in a frame 8 in from the sides, 4 above and below (6 from two rows on).
        constexpr float kSide = 8.0f;
        const float width = ImGui::GetContentRegionAvail().x;
        // The frame spans the full width and the bar gets what is left between the two side
        // paddings.
        framed_group(ImVec2(kSide, size.visible_rows < 2 ? 4.0f : 6.0f), width,
                     [&] { show_prompt_bar(state, size, context, width - 2 * kSide, requests); });
    }
    ImGui::Dummy(ImVec2(0, 4));
    return requests;
}

// ---- Settings -----------------------------------------------------------

namespace {

constexpr ImU32 kKeyFailureRed = rgb(200, 50, 50);
constexpr ImU32 kKeySuccessGreen = rgb(50, 150, 50);
constexpr ImU32 kSuccessGreen = to_imgui(palette::success);
constexpr ImU32 kFailureRed = to_imgui(palette::alert_error);
constexpr ImU32 kWarningOrange = rgb(190, 120, 30);

// A one-line field over a string of any length, grown through the same kind of callback as the
// prompt editor. True in a frame in which the text was edited; the endpoint row relies on that to
// withdraw the consent.
bool string_field(const char* id, std::string& text, float width, ImGuiInputTextFlags flags = 0) {
    ImGui::SetNextItemWidth(width);
    return ImGui::InputText(id, text.data(), text.capacity() + 1, flags | ImGuiInputTextFlags_CallbackResize,
                            [](ImGuiInputTextCallbackData* data) {
                                auto* s = static_cast<std::string*>(data->UserData);
                                s->resize(static_cast<std::size_t>(data->BufTextLen));
                                data->Buf = s->data();
                                return 0;
                            },
                            &text);
}

void colored_line(ImU32 colour, std::string_view text) {
    need_glyphs(text);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
    ImGui::PopStyleColor();
}

void show_lock_box(AiAssistantState& state, const AiTabContext& context) {
    face_text(FontFace::Regular, 11.0f, "Define Custom Password to Lock API Key (4-20 chars)");
    // Both fields start in one column, after the wider caption.
    const float column = std::max(ImGui::CalcTextSize("Password: ").x, ImGui::CalcTextSize("Confirm: ").x) +
                         ImGui::GetStyle().ItemSpacing.x;
    const auto password_row = [&](const char* caption, const char* id, std::string& text) {
        const float x = ImGui::GetCursorPosX();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(caption);
        ImGui::SameLine();
        // Counted from the row's own start, so the fields line up wherever the box stands in the
        // popup.
        ImGui::SetCursorPosX(x + column);
        string_field(id, text, 120, ImGuiInputTextFlags_Password);
    };
    password_row("Password: ", "##ai_lock_password", state.lock_password);
    password_row("Confirm: ", "##ai_lock_confirm", state.lock_confirmation);
    need_glyphs("💾 Save Securely");
    // Judges the key and the password only. The confirmation does not grey the button out; it goes
    // to lock_api_key with the press.
    if (button("💾 Save Securely", {.enabled = lock_inputs_acceptable(state.api_key_input, state.lock_password)})) {
        lock_api_key(state, state.lock_password, state.lock_confirmation, context.credentials_file);
        // The two entries are cleared only once the key is locked, so that after a failure they
        // can be corrected instead of typed again.
        if (state.api_key_locked) {
            state.lock_password.clear();
            state.lock_confirmation.clear();
        }
    }
}

// Shows one of three rows: a note for the Local provider, the locked key with its Forget button,
// or the key entry with the box to lock it. For a hosted provider the latest error and notice
// follow.
void show_key_row(AiAssistantState& state, const AiTabContext& context) {
    if (state.provider == AiProvider::Local) {
        // More than display: each frame drawn with the Local provider drops a typed key and the
        // wish to remember it.
        state.api_key_input.clear();
        state.remember_api_key = false;
        weak_text("Not required for bundled local AI.");
        return;
    }
    if (state.api_key_locked) {
        need_glyphs("🔐 API Key is securely locked.🗑 Forget");
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("🔐 API Key is securely locked.");
        ImGui::SameLine();
        if (button("🗑 Forget", {.tone = ButtonTone::Danger, .hover = "Delete securely saved API key from this PC"})) {
            forget_api_key(state, context.credentials_file);
        }
    } else {
        string_field("##ai_key", state.api_key_input, 320, ImGuiInputTextFlags_Password);
        const bool has_key = !is_blank(state.api_key_input);
        // An emptied key takes the tick away, and with it the lock box below, which would have
        // nothing to lock.
        if (!has_key) state.remember_api_key = false;
        need_glyphs("🔒 Remember securely on this PC");
        ImGui::BeginDisabled(!has_key);
        // The tick only opens the lock box; the key is locked by that box's own button.
        ImGui::Checkbox("🔒 Remember securely on this PC", &state.remember_api_key);
        ImGui::EndDisabled();
        // A disabled widget normally reports no hover, but here the hint is needed most then, as
        // it says why the box cannot be ticked.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            ImGui::SetTooltip("%s", has_key ? "Encrypt and save this API key on this PC for automatic loading."
                                            : "Enter an API key before enabling secure storage.");
        }
        if (state.remember_api_key) framed_group(ImVec2(6, 6), 0, [&] { show_lock_box(state, context); });
    }
    if (state.api_key_error) colored_line(kKeyFailureRed, *state.api_key_error);
    if (state.api_key_notice) colored_line(kKeySuccessGreen, *state.api_key_notice);
}

void show_install_progress(const AiAssistantState& state) {
    InstallerProgress progress;
    {
        // The worker writes the progress on its own thread. It is copied under the lock and drawn
        // after the lock is released, so the worker does not wait for the drawing.
        std::lock_guard lock(state.installer->mutex);
        progress = state.installer->progress;
    }
    // A small spinner, then the worker's status.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float radius = ImGui::GetTextLineHeight() * 0.35f;
    const ImVec2 centre(at.x + radius + 1, at.y + ImGui::GetTextLineHeight() / 2);
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    // An arc of 4.2 radians, two thirds of a circle, turning by 6 radians a second and so about
    // once a second.
    ImGui::GetWindowDrawList()->PathArcTo(centre, radius, start, start + 4.2f, 12);
    ImGui::GetWindowDrawList()->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 1.5f);
    ImGui::Dummy(ImVec2(2 * radius + 4, ImGui::GetTextLineHeight()));
    ImGui::SameLine();
    const std::string status = progress.status.empty() ? "Downloading and installing local AI..." : progress.status;
    need_glyphs(status);
    ImGui::TextUnformatted(status.c_str());
    if (progress.percent) {
        // The worker reports 0 to 100 and the bar takes 0 to 1, so 42 becomes 0.42; a value
        // outside the range is held at the nearer end.
        ImGui::ProgressBar(std::clamp(*progress.percent / 100.0f, 0.0f, 1.0f), ImVec2(300, 0), "");
        const std::string detail = install_detail_line(progress);
        if (!detail.empty()) weak_text(detail);
    }
    weak_text("This can take several minutes. Keep Narvo open.");
}

// Shows whether the selected local model is there and offers to install or delete it. An
// installation is started from here, while a deletion is passed to the caller. The outcomes of
// both stand below, whichever state the model is in.
void show_local_panel(AiAssistantState& state, const AiTabContext& context, AiTabRequests& requests) {
    const std::string id = canonical_local_model_id(state.model);
    // Looking for the files in every frame would be wasteful, so the finding is kept until it is
    // reset or another model is selected. Ids are compared in canonical form, so two spellings of
    // one model do not cause a new search.
    if (!state.local_model || state.local_model->model_id != id) {
        state.local_model = LocalModelPresence{id, locate_local_ai_pack(id, context.pack_roots).has_value(),
                                               installed_model_files(id, context.pack_roots)};
    }
    const LocalModelPresence& presence = *state.local_model;
    if (!presence.installed) {
        if (state.installing) {
            show_install_progress(state);
        } else {
            colored_line(kWarningOrange, "The selected local AI model is not installed.");
            if (button("Download & Install", {.hover = "Install the local AI model"})) {
                start_local_ai_install(state, context.pack_roots);
            }
            weak_text("Internet connection required. The runtime and model are installed in the Narvo folder.");
        }
    } else {
        // Without removable files the model counts as part of Narvo and gets no delete button.
        const bool user_installed = !presence.removable_files.empty();
        ImGui::AlignTextToFramePadding();
        colored_line(kSuccessGreen, user_installed ? "Installed and ready" : "Included with Narvo");
        if (user_installed) {
            ImGui::SameLine();
            need_glyphs("🗑");
            // Blocked during a request, which may be using the model, and during an installation.
            if (button("🗑##ai_delete_model", {.tone = ButtonTone::Danger, .enabled = !state.busy && !state.installing,
                                               .hover = "Delete the selected local AI model"})) {
                // Holds the model's name and not a mere flag, so the question shows only for the
                // model it was asked about. An older deletion's outcome goes away with it.
                state.delete_confirmation = state.model;
                state.delete_outcome.reset();
            }
            if (state.delete_confirmation == state.model) {
                ImGui::TextUnformatted("Delete this model from this device?");
                for (const std::filesystem::path& file : presence.removable_files) {
                    weak_text(file.string());
                }
                if (button("Delete", {.tone = ButtonTone::Danger})) {
                    // Only asks for the deletion; the question closes at once, and the outcome
                    // shows later in delete_outcome.
                    requests.delete_model = state.model;
                    state.delete_confirmation.reset();
                }
                ImGui::SameLine();
                if (button("Cancel")) state.delete_confirmation.reset();
                weak_text("The shared local AI runtime and other models are kept.");
            }
        }
    }
    if (state.install_outcome) {
        // Two questions in turn: the optional says whether an installation has ended, the value
        // inside it whether it succeeded or carries an error text.
        if (*state.install_outcome) colored_line(kSuccessGreen, "Local AI installation completed.");
        else colored_line(kFailureRed, "Installation failed: " + state.install_outcome->error());
    }
    if (state.delete_outcome) {
        if (*state.delete_outcome) colored_line(kSuccessGreen, "Local AI model deleted.");
        else colored_line(kFailureRed, "Model deletion failed: " + state.delete_outcome->error());
    }
}

// A hosted provider takes a model name as free text, the Local provider one of two buttons. Either
// way the name is compared with the one from before the row was drawn.
void show_model_row(AiAssistantState& state) {
    const std::string before = state.model;
    if (state.provider != AiProvider::Local) {
        string_field("##ai_model", state.model, 320);
    } else {
        for (const auto& [label, id] : {std::pair{"Qwen3.5 2B Q4", kLocalAiDefaultModel},
                                        std::pair{"Gemma 4 E2B Q4", kLocalAiGemmaModel}}) {
            // All but the first button stay on the row; the test relies on the default model being
            // listed first.
            if (id != kLocalAiDefaultModel) ImGui::SameLine();
            if (button(label, {.tone = canonical_local_model_id(state.model) == id ? ButtonTone::On : ButtonTone::Plain})) {
                state.model = std::string(id);
            }
        }
    }
    if (state.model != before) {
        // The question and both outcomes spoke of the model selected before and would mislead
        // beside the new one.
        state.delete_confirmation.reset();
        state.install_outcome.reset();
        state.delete_outcome.reset();
    }
}

// Tells where prompts go and, for a hosted provider, takes the consent. The wording follows the
// redaction setting, so the user agrees to what may leave under the setting in force.
void show_privacy_notice(AiAssistantState& state) {
    if (state.provider == AiProvider::Local) {
        colored_line(kSuccessGreen, "Local mode: prompts and analysis context stay on this device.");
        return;
    }
    framed_group(ImVec2(8, 8), 0, [&] {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
        const std::string destination =
            "Data destination: " + std::string(display_name(state.provider)) + " (" + std::string(trim_unicode(state.endpoint)) + ")";
        need_glyphs(destination);
        ImGui::TextWrapped("%s", destination.c_str());
        ImGui::TextWrapped("%s", state.redact_frame_data
                                     ? "Your prompt and analysis context are sent to this provider. Raw CAN frame bytes are "
                                       "redacted; identifiers, timestamps, decoded signals, DBC names, and summaries may still "
                                       "be included."
                                     : "Your prompt and analysis context may include raw CAN frame bytes, identifiers, "
                                       "timestamps, decoded signals, DBC names, and log excerpts, and are sent directly to "
                                       "this provider.");
        // The tick does not last through a change of what it covers: show_header clears it when
        // Redact is toggled, and show_ai_settings when the endpoint is edited or another provider
        // is chosen.
        ImGui::Checkbox("I reviewed the destination and am authorized to send this data.",
                        &state.external_transfer_authorized);
        weak_text("Use Context Preview before sending and remove confidential vehicle, customer, or project data.");
        ImGui::PopTextWrapPos();
    });
}

}  // namespace

// Draws the popup's content: a table with one row per setting, then the privacy notice. The
// changes act on the live state at once, so there is no button to apply them, and later rows
// already show what an earlier row changed in this frame.
void show_ai_settings(AiAssistantState& state, const AiTabContext& context, AiTabRequests& requests) {
    // Asked first, so that an installation which has just ended shows its result in the same
    // frame.
    if (state.installing) take_installer_outcome(state);
    // Files may have come or gone while the popup was closed, so the local model is looked up
    // again each time it opens.
    if (ImGui::IsWindowAppearing()) state.local_model.reset();
    ImGui::TextUnformatted("AI Settings");
    ImGui::Dummy(ImVec2(0, 6));
    if (ImGui::BeginTable("ai_settings_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        // Writes the caption into the first column and leaves the cursor in the second, where the
        // caller draws the setting.
        const auto row = [](const char* label) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(label);
            ImGui::TableNextColumn();
        };
        row("Provider");
        for (const AiProvider provider : {AiProvider::Local, AiProvider::ChatGpt, AiProvider::Claude, AiProvider::Gemini,
                                          AiProvider::Grok, AiProvider::Custom}) {
            const std::string label(display_name(provider));
            if (provider != AiProvider::Local) ImGui::SameLine();
            // A click on the provider already chosen does nothing, so it cannot wipe a key that
            // was just typed.
            if (button(label.c_str(), {.tone = state.provider == provider ? ButtonTone::On : ButtonTone::Plain}) &&
                state.provider != provider) {
                select_ai_provider(state, provider, context.credentials_file);
                // What was typed for the provider left behind must not carry over to the new one:
                // neither the key, which would go to another service, nor the passwords, messages
                // and consent.
                state.api_key_input.clear();
                state.lock_password.clear();
                state.lock_confirmation.clear();
                state.unlock_password.clear();
                state.api_key_error.reset();
                state.api_key_notice.reset();
                state.external_transfer_authorized = false;
                // Read after select_ai_provider has run, so the tick follows the lock state as
                // that call left it.
                state.remember_api_key = state.api_key_locked;
            }
        }
        if (state.provider == AiProvider::Local) {
            row("Local AI");
            show_local_panel(state, context, requests);
        }
        row("Endpoint");
        // Another endpoint is another destination, for which the consent was not given.
        if (string_field("##ai_endpoint", state.endpoint, 320)) state.external_transfer_authorized = false;
        // Only warns here; the endpoint stays as typed.
        if (endpoint_needs_https_warning(state.provider, state.endpoint)) {
            colored_line(kWarningOrange, "The API key is sent only over https:// or to this computer.");
        }
        row("Model");
        show_model_row(state);
        row("API Key");
        show_key_row(state, context);
        row("Max Context");
        constexpr int kFewest = 1000, kMost = 80000;
        // Clamped before the cast, as the stored value may not fit an int. A stored 200000 shows
        // as 80000, but the state keeps its own value until the field is changed.
        int max_context = static_cast<int>(std::clamp<std::uint64_t>(state.max_context_chars, kFewest, kMost));
        ImGui::SetNextItemWidth(120);
        // Dragged at a quarter step a pixel; Ctrl+click types a value, kept inside the range.
        if (ImGui::DragInt("##ai_max_context", &max_context, 0.25f, kFewest, kMost, "%d", ImGuiSliderFlags_AlwaysClamp)) {
            state.max_context_chars = static_cast<std::uint64_t>(std::clamp(max_context, kFewest, kMost));
        }
        ImGui::SameLine();
        weak_text("chars");
        ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, 8));
    // Drawn last, so that it names the provider and endpoint as the rows above have just left
    // them.
    show_privacy_notice(state);
}

}  // namespace narvo
