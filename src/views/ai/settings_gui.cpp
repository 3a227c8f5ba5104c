/*
 * Draws the assistant's settings as a two-column grid with the privacy notice below, reading and
 * changing the shared AiAssistantState directly in each frame. show_ai_settings first takes over a
 * finished install, then draws the rows from top to bottom, so a change made in one row is already
 * seen by the rows below it in the same frame. Installing, locking and forgetting a key are
 * started from here by calls on the state, while the deletion of a model is only noted in
 * AiTabRequests for the caller. What is installed is kept in the state between frames, and the
 * consent to send data is withdrawn when the provider or the endpoint is changed here.
 */
#include "views/ai/tab.hpp"

#include <algorithm>
#include <mutex>

#include <imgui.h>
#include <imgui_internal.h>

#include "ai/installer.hpp"
#include "ai/key_lock.hpp"
#include "ai/model_removal.hpp"
#include "ai/provider.hpp"
#include "base/text_trim.hpp"
#include "views/ai/chat_layout.hpp"
#include "views/ai/drawing.hpp"
#include "widgets/framed_group.hpp"
#include "widgets/button.hpp"
#include "widgets/font_face.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/text_field.hpp"

namespace narvo {

namespace {

using ai_tab::rgb;
using ai_tab::weak_text;

constexpr ImU32 kKeyFailureRed = rgb(200, 50, 50);
constexpr ImU32 kKeySuccessGreen = rgb(50, 150, 50);
constexpr ImU32 kSuccessGreen = to_imgui(palette::success);
constexpr ImU32 kFailureRed = to_imgui(palette::alert_error);
constexpr ImU32 kWarningOrange = rgb(190, 120, 30);

// A text field; Escape leaves it with what was typed (the editor would put back its text from before).
bool string_field(const char* id, std::string& text, float width, ImGuiInputTextFlags flags = 0) {
    // Taken before the widget runs: on Escape ImGui writes the text from the start of the edit
    // back into the buffer, and this copy undoes that.
    const std::string typed = text;
    const bool changed = text_field(id, nullptr, text, width, flags);
    // IsItemDeactivated holds only in the frame in which this field loses the focus, so an Escape
    // pressed elsewhere does not touch the text.
    if (ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        text = typed;
        // Seen from the caller nothing changed in this frame: the field fell back from "abc" to
        // "a" and was put back to "abc". The keystrokes themselves were reported in their own
        // frames.
        return false;
    }
    return changed;
}

// Whether the settings may change their layout in this frame: no field was
// being edited in the last frame (so a click that ends the editing of one
// field lands in the field that was drawn under the pointer).
bool layout_may_change() { return ImGui::GetCurrentContext()->ActiveIdPreviousFrame == 0; }

// Whether the line under the endpoint that warns of plain http is drawn: it
// follows the endpoint only while no field is edited, so the warning does not
// flicker in and out under the typing.
bool shows_https_warning(const AiAssistantState& state) {
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const ImGuiID id = ImGui::GetID("##ai_https_warning");
    // The stored answer is renewed in frames that follow one without an active item and stays
    // frozen in the others.
    if (layout_may_change()) memory->SetBool(id, endpoint_needs_https_warning(state.provider, state.endpoint));
    // The second argument serves a frame in which nothing is stored yet, for example when the row
    // is first drawn while another item is active.
    return memory->GetBool(id, endpoint_needs_https_warning(state.provider, state.endpoint));
}

// The length goes along because a string_view need not end in a zero byte. The text is an argument
// and not the format, so a percent sign in an error message is printed as it stands.
void colored_line(ImU32 colour, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
    ImGui::PopStyleColor();
}

// The line under the endpoint that warns of plain http keeps its room while
// it is not shown, so the fields below it never move as it comes and goes.
void https_warning_line(const AiAssistantState& state) {
    constexpr std::string_view kWarning = "The API key is sent only over https:// or to this computer.";
    if (shows_https_warning(state)) {
        colored_line(kWarningOrange, kWarning);
        return;
    }
    // ImGui takes a wrap width of zero or less as "do not wrap" and would then measure a single
    // line; the floor of 1 keeps the measurement wrapping in a cell without room.
    const float wrap = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    ImGui::Dummy(ImVec2(wrap, ImGui::CalcTextSize(kWarning.data(), kWarning.data() + kWarning.size(), false, wrap).y));
}

// Drawn only while the remember box is ticked. The key comes from the key field above it, and both
// passwords live in the state, so they survive from frame to frame.
void show_lock_box(AiAssistantState& state, const AiTabContext& context) {
    face_text(FontFace::Regular, 11.0f, "Define Custom Password to Lock API Key (4-20 chars)");
    // Both fields start in one column, after the wider caption.
    const float column = std::max(ImGui::CalcTextSize("Password: ").x, ImGui::CalcTextSize("Confirm: ").x) +
                         ImGui::GetStyle().ItemSpacing.x;
    // x is read before the caption is drawn, because the caption and SameLine move the cursor.
    // With captions 60 and 52 wide and a spacing of 8, both fields start 68 to the right of x.
    const auto password_row = [&](const char* caption, const char* id, std::string& text) {
        const float x = ImGui::GetCursorPosX();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(caption);
        ImGui::SameLine();
        ImGui::SetCursorPosX(x + column);
        string_field(id, text, 120, ImGuiInputTextFlags_Password);
    };
    password_row("Password: ", "##ai_lock_password", state.lock_password);
    password_row("Confirm: ", "##ai_lock_confirm", state.lock_confirmation);
    // The button's condition looks at the key and the first password only; the confirmation is
    // handed to lock_api_key together with them.
    if (button("💾 Save Securely", {.enabled = lock_inputs_acceptable(state.api_key_input, state.lock_password)})) {
        lock_api_key(state, state.lock_password, state.lock_confirmation, context.credentials_file);
        // The lock flag tells whether the save worked. If it is still off, the passwords are not
        // cleared here, so the user can correct them and press again.
        if (state.api_key_locked) {
            state.lock_password.clear();
            state.lock_confirmation.clear();
        }
    }
}

// Draws one of three forms: a note for the Local provider, a locked key that can only be
// forgotten, or the open field with the offer to save the key.
void show_key_row(AiAssistantState& state, const AiTabContext& context) {
    if (state.provider == AiProvider::Local) {
        // Runs in each frame in which Local is selected, so neither a key nor the wish to store
        // one stays behind in the state.
        state.api_key_input.clear();
        state.remember_api_key = false;
        weak_text("Not required for bundled local AI.");
        return;
    }
    if (state.api_key_locked) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("🔐 API Key is securely locked.");
        ImGui::SameLine();
        if (button("🗑 Forget", {.tone = ButtonTone::Danger, .hover = "Delete securely saved API key from this PC"})) {
            forget_api_key(state, context.credentials_file);
        }
    } else {
        string_field("##ai_key", state.api_key_input, 320, ImGuiInputTextFlags_Password);
        const bool has_key = !is_blank(state.api_key_input);
        // Emptying the field takes the tick away as well. Without this the lock box below would
        // stay open without a key, and the tick would silently apply to the next key typed.
        if (!has_key) state.remember_api_key = false;
        ImGui::BeginDisabled(!has_key);
        ImGui::Checkbox("🔒 Remember securely on this PC", &state.remember_api_key);
        ImGui::EndDisabled();
        // ImGui reports no hover for disabled items by default; the flag lets the tooltip say why
        // the box cannot be ticked.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            ImGui::SetTooltip("%s", has_key ? "Encrypt and save this API key on this PC for automatic loading."
                                            : "Enter an API key before enabling secure storage.");
        }
        if (state.remember_api_key) framed_group(ImVec2(6, 6), 0, [&] { show_lock_box(state, context); });
    }
    // Drawn after both forms, so a message set by a button above still shows once that button's
    // form has given way to the other.
    if (state.api_key_error) colored_line(kKeyFailureRed, *state.api_key_error);
    if (state.api_key_notice) colored_line(kKeySuccessGreen, *state.api_key_notice);
}

void show_install_progress(const AiAssistantState& state) {
    InstallerProgress progress;
    {
        // The lock is held for the copy only. Drawing from the copy does not keep the worker
        // waiting, and the status and percentage shown belong to the same moment.
        std::lock_guard lock(state.installer->mutex);
        progress = state.installer->progress;
    }
    // A small spinner, then the worker's status.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float radius = ImGui::GetTextLineHeight() * 0.35f;
    const ImVec2 centre(at.x + radius + 1, at.y + ImGui::GetTextLineHeight() / 2);
    // Six radians a second make about one turn in 1.05 seconds. The arc spans 4.2 of 6.28 radians,
    // and the open third makes the turning visible.
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImGui::GetWindowDrawList()->PathArcTo(centre, radius, start, start + 4.2f, 12);
    ImGui::GetWindowDrawList()->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 1.5f);
    ImGui::Dummy(ImVec2(2 * radius + 4, ImGui::GetTextLineHeight()));
    ImGui::SameLine();
    const std::string status = progress.status.empty() ? "Downloading and installing local AI..." : progress.status;
    ImGui::TextUnformatted(status.c_str());
    // The percentage is optional, and without it neither the bar nor the detail line is drawn. 45
    // percent fills 0.45 of the bar, and the clamp holds anything above 100 at a full bar.
    if (progress.percent) {
        ImGui::ProgressBar(std::clamp(*progress.percent / 100.0f, 0.0f, 1.0f), ImVec2(300, 0), "");
        const std::string detail = install_detail_line(progress);
        if (!detail.empty()) weak_text(detail);
    }
    weak_text("This can take several minutes. Keep Narvo open.");
}

// A weak line that wraps at `wrap_at` (window coordinates), inside a word too.
void wrapped_weak_text(std::string_view text, float wrap_at) {
    ImGui::PushTextWrapPos(wrap_at);
    weak_text(text);
    ImGui::PopTextWrapPos();
}

// Shows the progress or the offer of an install while the model is absent, otherwise its deletion.
// The results of the last install and deletion follow in either case.
void show_local_panel(AiAssistantState& state, const AiTabContext& context, AiTabRequests& requests, float wrap_at) {
    const std::string id = canonical_local_model_id(state.model);
    // The two lookups run only when no result is held or the held one belongs to another id, not
    // in each frame.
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
            wrapped_weak_text(context.pack_roots.data_dir
                                  ? "Internet connection required. The runtime and model are installed in " +
                                        context.pack_roots.data_dir->string() + "."
                                  : std::string("Internet connection required. The runtime and model are installed beside Narvo."),
                              wrap_at);
        }
    } else {
        // Removable files are what tells a model installed by the user from one that came with the
        // program; without them there is no delete button.
        const bool user_installed = !presence.removable_files.empty();
        ImGui::AlignTextToFramePadding();
        colored_line(kSuccessGreen, user_installed ? "Installed and ready" : "Included with Narvo");
        if (user_installed) {
            ImGui::SameLine();
            if (button("🗑##ai_delete_model", {.tone = ButtonTone::Danger, .enabled = !state.busy && !state.installing,
                                               .hover = "Delete the selected local AI model"})) {
                // Stores the model's name rather than a flag, so the question below belongs to
                // this model only. A result of an earlier deletion is dropped, as it would read
                // like the answer to the new question.
                state.delete_confirmation = state.model;
                state.delete_outcome.reset();
            }
            // An empty optional is unequal to any string, so nothing is asked until the bin button
            // was pressed.
            if (state.delete_confirmation == state.model) {
                ImGui::TextUnformatted("Delete this model from this device?");
                for (const std::filesystem::path& file : presence.removable_files) wrapped_weak_text(file.string(), wrap_at);
                if (button("Delete", {.tone = ButtonTone::Danger})) {
                    // Nothing is deleted here; the caller acts on the request. Closing the
                    // question in the same step keeps one press from leaving it open.
                    requests.delete_model = state.model;
                    state.delete_confirmation.reset();
                }
                ImGui::SameLine();
                if (button("Cancel")) state.delete_confirmation.reset();
                weak_text("The shared local AI runtime and other models are kept.");
            }
        }
    }
    // No outcome draws nothing. A success is green only while the lookup above finds the model as
    // well, and an error is shown with its own text.
    if (state.install_outcome) {
        // A success whose pack is refused since (a file changed) is no success any more.
        if (*state.install_outcome && presence.installed) colored_line(kSuccessGreen, "Local AI installation completed.");
        else if (*state.install_outcome) {
            colored_line(kFailureRed, "The installed local AI files no longer match what the installer checked. "
                                      "Install again.");
        }
        else colored_line(kFailureRed, "Installation failed: " + state.install_outcome->error());
    }
    if (state.delete_outcome) {
        if (*state.delete_outcome) colored_line(kSuccessGreen, "Local AI model deleted.");
        else colored_line(kFailureRed, "Model deletion failed: " + state.delete_outcome->error());
    }
}

void show_model_row(AiAssistantState& state) {
    // Compared at the end of the row, so typing in the field and pressing a button count alike as
    // a change of the model.
    const std::string before = state.model;
    if (state.provider != AiProvider::Local) {
        string_field("##ai_model", state.model, 320);
    } else {
        for (const auto& [label, id] : {std::pair{"Qwen3.5 2B Q4", kLocalAiDefaultModel},
                                        std::pair{"Gemma 4 E2B Q4", kLocalAiGemmaModel}}) {
            if (id != kLocalAiDefaultModel) ImGui::SameLine();
            // The lit button is found through the canonical id, as in show_local_panel, while a
            // press stores the button's own id.
            if (button(label, {.tone = canonical_local_model_id(state.model) == id ? ButtonTone::On : ButtonTone::Plain})) {
                state.model = std::string(id);
            }
        }
    }
    // The open question and both results speak of the previous model and would otherwise be read
    // as the new one's. The local panel lies above this row and was already drawn, so it follows
    // in the next frame.
    if (state.model != before) {
        state.delete_confirmation.reset();
        state.install_outcome.reset();
        state.delete_outcome.reset();
    }
}

void show_privacy_notice(AiAssistantState& state) {
    if (state.provider == AiProvider::Local) {
        colored_line(kSuccessGreen, "Local mode: prompts and analysis context stay on this device.");
        return;
    }
    framed_group(ImVec2(8, 8), 0, [&] {
        // Wraps 460 to the right of the group's start, whatever the width of the window.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
        // The endpoint is trimmed for display only; the state keeps it as typed.
        const std::string destination =
            "Data destination: " + std::string(display_name(state.provider)) + " (" + std::string(trim_unicode(state.endpoint)) + ")";
        ImGui::TextWrapped("%s", destination.c_str());
        ImGui::TextWrapped("%s", state.redact_frame_data
                                     ? "Your prompt and analysis context are sent to this provider. Raw CAN frame bytes are "
                                       "redacted; identifiers, timestamps, decoded signals, DBC names, and summaries may still "
                                       "be included."
                                     : "Your prompt and analysis context may include raw CAN frame bytes, identifiers, "
                                       "timestamps, decoded signals, DBC names, and log excerpts, and are sent directly to "
                                       "this provider.");
        // This tick holds for the destination named above: the provider buttons and the endpoint
        // field both take it back.
        ImGui::Checkbox("I reviewed the destination and am authorized to send this data.",
                        &state.external_transfer_authorized);
        // What the captured requests hold, kind by kind.
        ImGui::TextWrapped("%s", "Each question sends: your prompt as typed; your last four conversation entries "
                                 "(failures and checked-only command results are never sent, entries made with the "
                                 "Local provider are left out, and with redaction on so are earlier answers and command "
                                 "outputs made without it and payload bytes are replaced in the rest; folders are cut "
                                 "from file paths in them); and, when the question needs the data, the analysis "
                                 "context with the full paths of loaded DBC files.");
        if (ascii_lower(trim_unicode(state.endpoint)).starts_with("http://")) {
            colored_line(kWarningOrange, "This endpoint uses plain http: everything above travels unencrypted.");
        }
        weak_text("Remove confidential vehicle, customer, or project data from your prompt before sending.");
        ImGui::PopTextWrapPos();
    });
}

}  // namespace

void show_ai_settings(AiAssistantState& state, const AiTabContext& context, AiTabRequests& requests) {
    // Comes first, so the rows below already draw with the result of an install that ended since
    // the last frame.
    if (state.installing) take_installer_outcome(state);
    // Dropping the held lookup when the window appears makes the local panel notice files that
    // came or went while it was closed.
    if (ImGui::IsWindowAppearing()) state.local_model.reset();
    ImGui::TextUnformatted("AI Settings");
    ImGui::Dummy(ImVec2(0, 6));
    // ImGui returns false for a table that is clipped away, and EndTable may be called only after
    // true, so it stands inside the branch.
    if (ImGui::BeginTable("ai_settings_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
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
            // The button is the left operand, so it is drawn whether or not its provider is
            // selected. Pressing the selected one does nothing and so does not wipe a typed key.
            if (button(label.c_str(), {.tone = state.provider == provider ? ButtonTone::On : ButtonTone::Plain}) &&
                state.provider != provider) {
                select_ai_provider(state, provider, context.credentials_file);
                // What was typed, reported or agreed to for the old provider ends here. A key left
                // in the field would otherwise be used with the new provider, and the consent
                // would cover a destination the user never saw.
                state.api_key_input.clear();
                state.lock_password.clear();
                state.lock_confirmation.clear();
                state.unlock_password.clear();
                state.api_key_error.reset();
                state.api_key_notice.reset();
                state.external_transfer_authorized = false;
                // Read after select_ai_provider, so the tick follows the lock state that the
                // switch leaves behind.
                state.remember_api_key = state.api_key_locked;
            }
        }
        // The provider row is the column's widest fixed line: the local panel's
        // paths (the install folder, the model files) wrap at its end.
        const float column_end = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetScrollX();
        if (state.provider == AiProvider::Local) {
            row("Local AI");
            // column_end is the right edge of the last provider button in window coordinates, so
            // it has to be read before another item is drawn. A button ending at screen x 700 in
            // an unscrolled window at 200 gives 500.
            show_local_panel(state, context, requests, column_end);
        }
        row("Endpoint");
        // The consent was given for one address, so a single changed character takes it back.
        if (string_field("##ai_endpoint", state.endpoint, 320)) state.external_transfer_authorized = false;
        https_warning_line(state);
        row("Model");
        show_model_row(state);
        row("API Key");
        show_key_row(state, context);
        row("Max Context");
        constexpr int kFewest = 1000, kMost = 80000;
        // Clamped for display only: a stored 500 shows as 1000 but stays 500 until the user
        // changes the field. Clamping before the cast also keeps a large 64-bit value from being
        // cut down to an int.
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
    // Outside the table, so it is drawn even when the table is skipped, and after the rows, so it
    // names an endpoint edited in this frame.
    show_privacy_notice(state);
}

}  // namespace narvo
