#include "views/ai/parts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "ai/key_lock.hpp"
#include "ai/provider.hpp"
#include "base/text_trim.hpp"
#include "views/ai/chat_layout.hpp"
#include "views/ai/drawing.hpp"
#include "views/ai/input_fixups.hpp"
#include "views/ai/prompt_lookup_gui.hpp"
#include "widgets/button.hpp"
#include "widgets/font_face.hpp"
#include "widgets/text_field.hpp"

namespace narvo::ai_tab {

namespace {

bool draft_is_blank(std::string_view draft) {
    return std::all_of(draft.begin(), draft.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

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
    const float y = ImGui::GetCursorPosY();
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
        x += font->CalcTextSizeA(kSize, FLT_MAX, 0.0f, first, last).x;
        i = j;
    }
    ImGui::Dummy(ImVec2(x - at.x, kSize));
    ImGui::SameLine();
    ImGui::SetCursorPosY(y);
}

}  // namespace

void show_unlock_form(AiAssistantState& state, const AiTabContext& context) {
    show_row_caption("🔐 Enter pw to unlock AI: ", ImGui::GetFrameHeight());
    const bool incorrect = state.api_key_error && state.api_key_error->find("Incorrect") != std::string::npos;
    const float width = std::max(ImGui::GetContentRegionAvail().x - 32 - ImGui::GetStyle().ItemSpacing.x, 100.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, 2));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    if (incorrect) {
        ImGui::PushStyleColor(ImGuiCol_Border, rgb(220, 50, 50));
        ImGui::PushStyleColor(ImGuiCol_TextDisabled, rgb(200, 50, 50));
    }
    const bool entered = text_field("##ai_unlock_password", incorrect ? "Incorrect pw" : "Password", state.unlock_password, width,
                                    ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::IsItemEdited()) state.api_key_error.reset();
    if (incorrect) ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    ImGui::SameLine();
    // The arrow needs a password; Enter in the field tries whatever it holds, an empty one too.
    const bool ready = !is_blank(state.unlock_password);
    if (button("↩##ai_unlock", {.min_width = 32, .enabled = ready, .hover = "Unlock the saved API key"}) || entered) {
        unlock_api_key(state, state.unlock_password, context.credentials_file);
        state.unlock_password.clear();
    }
    if (state.api_key_error && !incorrect) {
        ImGui::PushStyleColor(ImGuiCol_Text, rgb(200, 50, 50));
        ImGui::TextWrapped("%s", state.api_key_error->c_str());
        ImGui::PopStyleColor();
    }
}

namespace {

// The editor's cursor in characters: its live state while it has the focus
// or kept from its last use; none when it was never used.
std::optional<PromptCursor> editor_cursor(ImGuiID editor_id) {
    const ImGuiInputTextState* editor = ImGui::GetInputTextState(editor_id);
    if (editor == nullptr) return std::nullopt;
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
        editor->Stb.cursor = editor->Stb.select_start = editor->Stb.select_end = at;
        editor->Stb.has_preferred_x = 0;
    }
    if (focus) ImGui::GetStateStorage()->SetInt(editor_id + 1, -1);
}

// While the popup is open, the first of Down, Up, Enter and Escape pressed
// without Ctrl or Super is taken out of the frame's input before the editor sees it.
LookupKey take_lookup_key() {
    ImGuiIO& io = ImGui::GetIO();
    if (io.KeyCtrl || io.KeySuper) return LookupKey::None;
    const std::pair<ImGuiKey, LookupKey> keys[] = {{ImGuiKey_DownArrow, LookupKey::Down}, {ImGuiKey_UpArrow, LookupKey::Up},
                                                   {ImGuiKey_Enter, LookupKey::Pick},     {ImGuiKey_KeyPadEnter, LookupKey::Pick},
                                                   {ImGuiKey_Escape, LookupKey::Close}};
    for (const auto& [key, action] : keys) {
        const int index = ImGui::GetKeyIndex(key);
        if (index < 0 || index >= IM_ARRAYSIZE(io.KeysDown) || !ImGui::IsKeyPressed(index, true)) continue;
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
    if (!io.KeyShift || io.KeyCtrl || io.KeyAlt || io.KeySuper) return keys;
    // The window's keys are numbered by their unshifted ASCII character.
    for (const char key : std::string_view(":;,./?\\|[]`-+='1234567890")) {
        const int index = static_cast<unsigned char>(key);
        if (index < IM_ARRAYSIZE(io.KeysDown) && ImGui::IsKeyPressed(index, false)) keys.push_back(key);
    }
    return keys;
}

// The "#m:"/"#s:" lookup after the editor ran: the popup drawn below (or
// above) the editor, its keys applied and a picked name put into the draft.
// Gives whether a name was picked in this frame.
bool update_prompt_lookup(AiAssistantState& state, AiTabView& tab, const AiTabContext& context, ImGuiID editor_id, bool focused,
                          LookupKey key) {
    const std::size_t end = count_characters(state.prompt_input);
    const std::optional<PromptCursor> cursor = editor_cursor(editor_id);
    const std::optional<LookupQuery> query =
        focused && context.databases != nullptr
            ? find_lookup_query(state.prompt_input, std::min(cursor ? cursor->caret : end, end))
            : std::nullopt;
    static const std::vector<LookupCandidate> kNone;
    const std::vector<LookupCandidate>* found = &kNone;
    if (query) {
        tab.lookup_index.update(*context.databases);
        found = &tab.lookup_index.collect(query->kind, normalize_lookup_query(query->query),
                                            context.prompt_metrics.lookup_popup_max_results);
    }
    const std::vector<LookupCandidate>& rows = *found;
    const std::optional<LookupFrame> frame =
        query ? step_lookup(tab.lookup, *query, rows.size(), key) : std::nullopt;
    if (!frame) {
        // A popup not drawn holds no keys.
        tab.lookup.key.clear();
        tab.lookup.selected = 0;
        if (!query) tab.lookup.dismissed.reset();
        return false;
    }
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImGuiViewport* screen = ImGui::GetMainViewport();
    const LookupRect rect = lookup_popup_rect(
        {min.x, min.y, max.x, max.y},
        {screen->Pos.x, screen->Pos.y, screen->Pos.x + screen->Size.x, screen->Pos.y + screen->Size.y}, rows.size(),
        context.prompt_metrics);
    const std::optional<std::size_t> clicked = show_lookup_popup(rect, rows, frame->highlighted, query->kind, context.prompt_metrics);
    const std::optional<std::size_t> picked = frame->picked ? std::optional(frame->highlighted) : clicked;
    if (!picked) return false;
    PickedText text = apply_lookup_pick(state.prompt_input, *query, rows[*picked].insert_text);
    state.prompt_input = std::move(text.text);
    reload_editor(editor_id, text.caret, true);
    tab.lookup = {};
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
            const PromptCursor at = cursor.value_or(PromptCursor{count_characters(state.prompt_input),
                                                                 count_characters(state.prompt_input)});
            reload_editor(editor_id, insert_text_at_cursor(state.prompt_input, at, std::string_view(&*symbol, 1)), true);
        }
    }
    const std::optional<PromptCursor> now = editor_cursor(editor_id);
    const std::size_t caret = now ? now->caret : count_characters(state.prompt_input);
    if (std::optional<ComposedText> composed = compose_hangul_jamo(state.prompt_input, caret)) {
        state.prompt_input = std::move(composed->text);
        reload_editor(editor_id, composed->caret, focused);
    }
}

// The bar's one button: "↩" sends a draft that is not blank; while a
// request runs it is the stop button, an 8 x 8 square, disabled once the stop
// was asked for.
void show_send_or_stop_button(AiAssistantState& state, AiTabView& tab, bool logging, AiTabRequests& requests) {
    constexpr float kWidth = 32.0f;
    if (!state.busy) {
        const bool enabled = !logging && !draft_is_blank(state.prompt_input);
        if (button("↩##ai_send", {.min_width = kWidth, .enabled = enabled, .hover = "Send (Enter)"})) {
            requests.send = true;
            tab.focus_prompt = true;
        }
        return;
    }
    const bool stopping = state.turn.cancel_flag->load();
    if (button("##ai_stop", {.min_width = kWidth, .enabled = !stopping,
                             .hover = stopping ? "Stopping AI response..." : "Stop AI response"})) {
        requests.stop = true;
        requests.repaint = true;
        state.status = "Stopping AI response...";
    }
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(centre.x - 4, centre.y - 4), ImVec2(centre.x + 4, centre.y + 4),
                                              ImGui::GetColorU32(stopping ? weak_color() : ImGui::GetStyle().Colors[ImGuiCol_Text]));
}

}  // namespace

// The bar from where it starts, 12 short of the `width` it is given: caption,
// editor (or the paused box while logging) and button.
void show_prompt_bar(AiAssistantState& state, AiTabView& tab, const PromptAreaSize& size, const AiTabContext& context, float width,
                     AiTabRequests& requests) {
    const float right = ImGui::GetCursorScreenPos().x + width - 12;
    show_row_caption("💬 Ask AI: ", size.input_height + 4);
    const float editor_width =
        std::max(right - ImGui::GetCursorScreenPos().x - 32 - ImGui::GetStyle().ItemSpacing.x, 100.0f);
    if (context.logging) {
        show_paused_box(editor_width, size.input_height + 4);
        ImGui::SameLine();
        show_send_or_stop_button(state, tab, true, requests);
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    const ImGuiID editor_id = ImGui::GetID("##ai_prompt");
    // A draft changed outside the editor (a sent prompt is cleared, a repair
    // or a pick changed it) is loaded into the editor afresh, which keeps the focus.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID size_key = editor_id + 1;
    const int stored_size = storage->GetInt(size_key, 0);
    const bool active = ImGui::GetActiveID() == editor_id;
    if ((active || stored_size == -1) &&
        stored_size != static_cast<int>(std::min<std::size_t>(state.prompt_input.size(), INT32_MAX))) {
        if (active) ImGui::ClearActiveID();
        ImGui::SetKeyboardFocusHere();
    }
    // The tab's first showing and a send give the editor the focus, once.
    if (std::exchange(tab.focus_prompt, false) && !active) ImGui::SetKeyboardFocusHere();
    const bool editing = ImGui::GetActiveID() == editor_id;
    const LookupKey lookup_key = tab.lookup.key.empty() ? LookupKey::None : take_lookup_key();
    const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
    const bool received_text = !io.InputQueueCharacters.empty();
    const std::vector<char> shifted_keys = shifted_key_presses();
    // A line feed typed by a plain Enter sends the prompt in place of entering it.
    const bool refuse_line_feed = enter && !io.KeyShift && !io.KeyCtrl;
    bool line_feed_refused = false;
    const bool ctrl_enter = editing && enter && io.KeyCtrl;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 2));
    ImGui::PushStyleColor(ImGuiCol_Border, color(185, 185, 185));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    framed_multiline_text_field("##ai_prompt", state.prompt_input, editor_width, size.input_height + 4,
                                ImGuiInputTextFlags_NoHorizontalScroll, [&](unsigned int character) {
                                    if (character != '\n' || !refuse_line_feed) return false;
                                    line_feed_refused = true;
                                    return true;
                                });
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    // Ctrl+Enter ends the editor's edit: it gets the focus back.
    if (ctrl_enter) ImGui::SetKeyboardFocusHere(-1);
    storage->SetInt(size_key, static_cast<int>(std::min<std::size_t>(state.prompt_input.size(), INT32_MAX)));
    if (ImGui::GetActiveID() == 0 && state.prompt_input.empty() && !ImGui::IsItemActive()) {
        const ImVec2 min = ImGui::GetItemRectMin();
        ImGui::GetWindowDrawList()->AddText(ImVec2(min.x + 4, min.y + 2), ImGui::GetColorU32(weak_color()), "Prompt");
    }
    // A click on the popup takes the focus from the editor in the same frame.
    const bool focused = ImGui::GetActiveID() == editor_id || editing;
    repair_prompt_input(state, editor_id, ImGui::GetActiveID() == editor_id, received_text, shifted_keys);
    const bool picked = update_prompt_lookup(state, tab, context, editor_id, focused, lookup_key);
    const bool submit = line_feed_refused && editing && !io.KeyCtrl && !picked;
    ImGui::SameLine();
    show_send_or_stop_button(state, tab, false, requests);
    if (submit && !state.busy) {
        if (draft_is_blank(state.prompt_input)) {
            requests.submit_refused = true;
        } else {
            requests.send = true;
            tab.focus_prompt = true;
        }
    }
    if (ctrl_enter) requests.run_commands = true;
}

}  // namespace narvo::ai_tab
