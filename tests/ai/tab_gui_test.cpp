// Draws the real AI Assistant tab headless: the editor, buttons and checkboxes
// are driven by their identities and simulated keys, and the state and the
// tab's requests show what the tab did; a whole turn runs against the
// loopback provider service.

#include "ai/tab_gui.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "ai/chat_layout.hpp"
#include "ai/host_stub.hpp"
#include "ai/provider.hpp"
#include "ai/provider_service.hpp"
#include "ai/turn.hpp"
#include "support/headless_gui.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

// Index into io.KeysDown. SetUp maps ImGuiKey_Enter to it, so a press set at this index is what
// ImGui reads as Enter; both uses must keep the same value.
constexpr int kEnter = 13;

// Each drawn frame passes the tab's requests into the counters below, so a test can act over
// several frames and then check what was asked for. The fixture carries out no request itself: a
// test that wants a turn started or stopped calls the workflow function.
class AiTabGui : public HeadlessGuiBase {
protected:
    void SetUp() override {
        HeadlessGuiBase::SetUp();
        // The base SetUp runs first because GetIO needs a current ImGui context. The closing
        // idle() draws the tab once, which fills window_id_ before a test builds an id from it.
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnter;
        idle();
    }
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width_, 600));
        ImGui::Begin("ai_tab", nullptr, ImGuiWindowFlags_NoDecoration);
        // Read between Begin and End, while this window is the current one. id() uses it as the
        // hash seed.
        window_id_ = ImGui::GetCurrentWindow()->ID;
        const AiTabRequests requests = show_ai_assistant_tab(host_.state, context_);
        ImGui::End();
        // A request lasts for one frame, so it is counted here or it would be gone by the time the
        // test looks. repaint_soon_ is instead overwritten and tells about the last frame alone.
        if (requests.send) ++sends_;
        if (requests.stop) ++stops_;
        if (requests.submit_refused) ++refusals_;
        if (requests.link_command) link_ = requests.link_command;
        repaint_soon_ = requests.repaint_soon;
    }
    // The pointer is parked outside the window so that nothing is hovered. Two frames are drawn
    // because an activation queued between frames is picked up when the next one starts, and the
    // second shows its result.
    void idle() {
        frame({-100, -100}, false);
        frame({-100, -100}, false);
    }
    // Rebuilds the id ImGui gives a label placed directly in the window. A widget inside a table,
    // a child window or a PushID scope has another seed and is not found this way.
    ImGuiID id(const char* label) const { return ImHashStr(label, 0, window_id_); }
    void activate(ImGuiID item) {
        ImGui::ActivateItem(item);
        // Set before the frames run, so that a text field takes the activation as a keyboard
        // request to start editing.
        GImGui->NavInputSource = ImGuiInputSource_Keyboard;
        idle();
    }
    void focus_prompt() {
        activate(id("##ai_prompt"));
        ASSERT_EQ(GImGui->ActiveId, id("##ai_prompt"));
    }
    // Enter is down for one frame and up for the next. Without the second frame a later call would
    // look like a key still held, not a new press. The modifiers are reset too, so they do not
    // leak into later typing.
    void press_enter(bool shift = false, bool ctrl = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyShift = shift;
        io.KeyCtrl = ctrl;
        io.KeysDown[kEnter] = true;
        frame({-100, -100}, false);
        io.KeysDown[kEnter] = false;
        io.KeyShift = false;
        io.KeyCtrl = false;
        frame({-100, -100}, false);
    }
    AiAssistantState& state() { return host_.state; }

    test::TestAiHost host_;
    AiTabContext context_;
    float width_ = 800;
    ImGuiID window_id_ = 0;
    int sends_ = 0, stops_ = 0, refusals_ = 0;
    std::optional<std::string> link_;
    bool repaint_soon_ = false;
};

TEST_F(AiTabGui, EnterSendsWithoutTheLineBreakShiftEnterInsertsOne) {
    focus_prompt();
    type("hello");
    press_enter(true);
    type("there");
    EXPECT_EQ(state().prompt_input, "hello\nthere");
    EXPECT_EQ(sends_, 0);
    press_enter();
    EXPECT_EQ(sends_, 1);
    // Enter only reports the send. No turn is started here, so the draft is still in place; in
    // ATypedPromptBecomesAnAnswer... it is empty once the turn has run.
    EXPECT_EQ(state().prompt_input, "hello\nthere");
    EXPECT_EQ(GImGui->ActiveId, id("##ai_prompt")) << "the editor keeps focus";
}

// Three spaces count as blank: the press is reported as refused, not as a send, and the draft is
// left as typed.
TEST_F(AiTabGui, ABlankDraftRefusesEnterAndStartsNothing) {
    focus_prompt();
    type("   ");
    press_enter();
    EXPECT_EQ(sends_, 0);
    EXPECT_EQ(refusals_, 1);
    EXPECT_EQ(state().prompt_input, "   ");
}

TEST_F(AiTabGui, StopDisablesAfterOneClick) {
    state().busy = true;
    idle();
    // The button sits at the right end of the prompt bar near the bottom.
    ImVec2 at(width_ - 40, 600);
    // Clicks upwards in steps of 3 pixels, from y 597 to 450 at the latest. The loop ends on the
    // first hit, so the point stays on the button for the clicks further down.
    while (stops_ == 0 && at.y > 450) {
        at.y -= 3;
        click(at);
    }
    EXPECT_EQ(stops_, 1);
    EXPECT_EQ(state().status, "Stopping AI response...");
    // The tab has already set the status by itself; this call does the window's part. The two
    // clicks that follow land on the same point and must leave the count at 1.
    stop_ai_turn(state());
    click(at);
    click(at);
    EXPECT_EQ(stops_, 1) << "a disabled button is never pressed";
}

TEST_F(AiTabGui, RedactClearsConsentAndTwiceLeavesItFalse) {
    state().provider = AiProvider::Claude;
    state().external_transfer_authorized = true;
    activate(id("Redact"));
    EXPECT_TRUE(state().redact_frame_data);
    EXPECT_FALSE(state().external_transfer_authorized);
    // Consent is given again while Redact is on. Two toggles bring Redact back to on, but the
    // consent cleared on the way must not come back with it.
    state().external_transfer_authorized = true;
    activate(id("Redact"));
    activate(id("Redact"));
    EXPECT_TRUE(state().redact_frame_data);
    EXPECT_FALSE(state().external_transfer_authorized);
    activate(id("Reasoning"));
    EXPECT_FALSE(state().thinking_mode);
}

TEST_F(AiTabGui, WhileLoggingThePromptBarIsPausedAndTheEditorIsGone) {
    context_.logging = true;
    idle();
    ImGui::ActivateItem(id("##ai_prompt"));
    idle();
    EXPECT_NE(GImGui->ActiveId, id("##ai_prompt"));
}

// Checks both sides: the editor's id cannot become active, while the password field's id can,
// which shows that the form is really drawn.
TEST_F(AiTabGui, ALockedKeyShowsTheUnlockFormInPlaceOfThePromptBar) {
    state().provider = AiProvider::ChatGpt;
    state().api_key_locked = true;
    idle();
    ImGui::ActivateItem(id("##ai_prompt"));
    idle();
    EXPECT_NE(GImGui->ActiveId, id("##ai_prompt"));
    activate(id("##ai_unlock_password"));
    EXPECT_EQ(GImGui->ActiveId, id("##ai_unlock_password"));
}

TEST_F(AiTabGui, APendingEntryAsksForRepaintsAndTranscriptsOfAnyContentDraw) {
    state().messages.push_back({"", "10:00:00", std::nullopt, false, true});
    idle();
    EXPECT_TRUE(repaint_soon_);
    state().messages.back().pending = false;
    state().messages.back().text = "bad \xff\xfe utf8 [go](narvo://log.go/1.1234567) [x](ftp://a)";
    // Alternates user and assistant entries. With the entry above, whose text holds invalid UTF-8
    // and an ftp link, this makes the 10001 messages expected below.
    for (int i = 0; i < 10000; ++i) state().messages.push_back({"line " + std::to_string(i), "10:00:01", std::nullopt, i % 2 == 0, false});
    idle();
    state().prompt_input.assign(1 << 20, 'x');
    idle();
    EXPECT_FALSE(repaint_soon_);
    EXPECT_EQ(state().messages.size(), 10001u);
    // Drawing must not shorten a draft of 1 MiB, nor drop entries from the transcript.
    EXPECT_EQ(state().prompt_input.size(), std::size_t{1} << 20);
}

TEST_F(AiTabGui, TheTranscriptFollowsItsEndAsEntriesArrive) {
    for (int i = 0; i < 3; ++i) {
        state().messages.push_back({"question " + std::to_string(i), "10:00:00", std::nullopt, true, false});
        state().messages.push_back({std::string(40, 'a') + "\nline\nline\nline\nline", "10:00:01", std::nullopt, false, false});
        // ImGui works out the scroll range from the content measured in the frame before, so the
        // view needs some frames after each new entry to reach the end.
        idle();
        idle();
    }
    ImGuiWindow* transcript = nullptr;
    for (ImGuiWindow* w : GImGui->Windows) {
        if (std::string_view(w->Name).find("ai_transcript") != std::string_view::npos) transcript = w;
    }
    ASSERT_NE(transcript, nullptr);
    // Guards the next check: if everything fitted the window, both values would be 0 and equal
    // without any scrolling.
    EXPECT_GT(transcript->ScrollMax.y, 0.0f);
    EXPECT_EQ(transcript->Scroll.y, transcript->ScrollMax.y);
}

// Points the ChatGpt provider at the loopback service and fills in model, key and consent, so that
// a prompt typed into the tab can run as a whole turn.
class AiTabTurn : public AiTabGui {
protected:
    void SetUp() override {
        AiTabGui::SetUp();
        host_.commands.load_default_dbcs();
        AiAssistantState& s = host_.state;
        s.provider = AiProvider::ChatGpt;
        s.endpoint = service_.base() + "/v1/chat/completions";
        s.model = "gpt-test";
        s.api_key_input = "sk-test";
        s.external_transfer_authorized = true;
        // Gives the transport the service's certificate as an additional CA, so that it can accept
        // the loopback connection.
        host_.settings.timing.transport.extra_ca_file = service_.certificate().string();
    }
    // What the window does after the tab: start the turn when asked, then pump until it ends.
    void run_sent_turn() {
        ASSERT_EQ(sends_, 1);
        start_ai_turn(host_, false);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The turn is over only when all three are clear: the busy flag, the receiver and a reply
        // not yet handled. A frame is drawn after each pump, so the tab is also exercised in the
        // middle of a turn.
        while (state().busy || state().reply_receiver || state().pending_reply) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the turn did not end";
            pump_ai_workflow(host_);
            frame({-100, -100}, false);
            std::this_thread::sleep_for(5ms);
        }
        idle();
    }

    testing::TempDir dir_;
    // Built from dir_, so it must stay declared after it: members are initialised in the order of
    // declaration.
    test::ProviderService service_{dir_.path()};
};

TEST_F(AiTabTurn, ATypedPromptBecomesAnAnswerWhoseLinkAndWorkDetailsWork) {
    service_.answer(1, test::chat_reply(
                           R"({"action":"answer","independent_of_current_data":true,"answer":"See [go](narvo://log.go/12.5s)."})"));
    focus_prompt();
    type("hi");
    press_enter();
    run_sent_turn();
    ASSERT_EQ(state().messages.size(), 2u);
    EXPECT_EQ(state().messages[0].text, "hi");
    EXPECT_EQ(state().messages[1].text, "See [go](narvo://log.go/12.5s).");
    EXPECT_TRUE(state().prompt_input.empty());

    // The link: hovering its label and clicking hands back the command as written.
    state().messages[1].work_details = std::vector<WorkDetail>{{"Ids", "@log.ids", "0x1A0"}, {"Stats", "@s", "1"}};
    idle();
    ImGuiWindow* transcript = nullptr;
    for (ImGuiWindow* w : GImGui->Windows) {
        if (std::string_view(w->Name).find("ai_transcript") != std::string_view::npos) transcript = w;
    }
    ASSERT_NE(transcript, nullptr);
    // The link's label follows "See " in the answer's first line: the pointer
    // walks down the transcript at that place until a click hits it.
    const float x = transcript->Pos.x + 9 + ImGui::CalcTextSize("See ").x + 4;
    for (float y = transcript->Pos.y; y < transcript->Pos.y + transcript->Size.y && !link_; y += 4) click(ImVec2(x, y));
    EXPECT_EQ(link_, "@log.go=12.5s");

    // Work details open and stay so; opening holds the transcript for 20 frames.
    float header_y = transcript->Pos.y;
    for (; header_y < transcript->Pos.y + transcript->Size.y; header_y += 4) {
        click(ImVec2(transcript->Pos.x + 40, header_y));
        if (state().transcript_hold_frames > 0) break;
    }
    // Of the 20 frames, one is already used up when click returns. The 20 frames drawn next are
    // one more than remain, so the check for 0 also shows that the counter does not go negative.
    EXPECT_EQ(state().transcript_hold_frames, 19);
    for (int i = 0; i < 20; ++i) frame({-100, -100}, false);
    EXPECT_EQ(state().transcript_hold_frames, 0);
    // Still open after those frames: its "Copy all" copies the steps.
    ImGui::SetClipboardText("");
    for (float y = header_y + 12; y < transcript->Pos.y + transcript->Size.y; y += 4) {
        click(ImVec2(transcript->Pos.x + 30, y));
        // The clipboard was emptied before the loop, so any text in it means that the button was
        // hit.
        if (*ImGui::GetClipboardText() != '\0') break;
    }
    EXPECT_STREQ(ImGui::GetClipboardText(), work_details_text(*state().messages[1].work_details).c_str());
}

TEST_F(AiTabTurn, WithoutConsentTheRefusalNamesTheConsentCheckboxByItsLabel) {
    state().external_transfer_authorized = false;
    focus_prompt();
    type("hi");
    press_enter();
    // The refusal is complete when this call returns, so nothing is pumped. The message must quote
    // the checkbox label word for word, so a change of the label has to be made in both places.
    start_ai_turn(host_, false);
    EXPECT_EQ(state().status, "External data transfer confirmation required.");
    EXPECT_NE(state().last_result.find("'I reviewed the destination and am authorized to send this data.'"),
              std::string::npos);
    EXPECT_EQ(state().last_result.find("Authorize external data transfer"), std::string::npos);
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// The settings panel alone, in a window of its own.
class AiSettingsGui : public HeadlessGuiBase {
protected:
    void SetUp() override {
        HeadlessGuiBase::SetUp();
        // Keeps the credentials file in the test's own folder, so locking and forgetting a key do
        // not touch the one a user has. It is set before idle() draws the panel with this context.
        config_ = dir_.path() / "credentials.json";
        context_.credentials_file = config_;
        idle();
    }
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 700));
        ImGui::Begin("settings", nullptr, ImGuiWindowFlags_NoDecoration);
        window_id_ = ImGui::GetCurrentWindow()->ID;
        show_ai_settings(state_, context_);
        ImGui::End();
    }
    void idle() {
        frame({-100, -100}, false);
        frame({-100, -100}, false);
    }
    // Hashes in two steps, since widgets in the table take the table's id as their seed, and the
    // table takes the window's.
    ImGuiID table_item(const char* label) const {
        return ImHashStr(label, 0, ImHashStr("ai_settings_grid", 0, window_id_));
    }
    void activate(ImGuiID item) {
        ImGui::ActivateItem(item);
        GImGui->NavInputSource = ImGuiInputSource_Keyboard;
        idle();
    }

    testing::TempDir dir_;
    std::filesystem::path config_;
    AiAssistantState state_;
    AiTabContext context_;
    ImGuiID window_id_ = 0;
};

TEST_F(AiSettingsGui, AProviderSwitchLoadsItsPresetAndClearsKeyPasswordsMessagesAndConsent) {
    state_.provider = AiProvider::ChatGpt;
    state_.api_key_input = "sk-old";
    state_.lock_password = "pw";
    state_.lock_confirmation = "pw";
    state_.api_key_error = "Passwords do not match!";
    state_.external_transfer_authorized = true;
    idle();
    activate(table_item("Claude"));
    EXPECT_EQ(state_.provider, AiProvider::Claude);
    // Compared with the preset itself, so a changed default endpoint or model does not break the
    // test.
    EXPECT_EQ(state_.endpoint, provider_preset(AiProvider::Claude).endpoint);
    EXPECT_EQ(state_.model, provider_preset(AiProvider::Claude).model);
    EXPECT_TRUE(state_.api_key_input.empty());
    EXPECT_TRUE(state_.lock_password.empty() && state_.lock_confirmation.empty());
    EXPECT_FALSE(state_.api_key_error.has_value());
    EXPECT_FALSE(state_.external_transfer_authorized);
}

TEST_F(AiSettingsGui, LocalClearsTheKeyEveryFrameAndMaxContextIsClamped) {
    state_.provider = AiProvider::Local;
    state_.api_key_input = "sk-typed";
    idle();
    EXPECT_TRUE(state_.api_key_input.empty());
    // One value below the range, one above and one inside: 5 is raised to 1000, 999999 is cut to
    // 80000 and 40000 is kept.
    for (const auto& [typed, kept] : {std::pair{"5", 1000u}, {"999999", 80000u}, {"40000", 40000u}}) {
        ImGui::ActivateItem(table_item("##ai_max_context"));
        GImGui->NavInputSource = ImGuiInputSource_Keyboard;
        idle();
        ImGuiIO& io = ImGui::GetIO();
        // Ctrl+A selects the number already in the field, so the typed digits replace it instead
        // of being added to it.
        io.KeyCtrl = true;
        io.KeyMap[ImGuiKey_A] = 'A';
        io.KeysDown['A'] = true;
        frame({-100, -100}, false);
        io.KeysDown['A'] = false;
        io.KeyCtrl = false;
        type(typed);
        // This fixture's SetUp does not map Enter, so it is done here before the key is pressed to
        // commit the number.
        io.KeyMap[ImGuiKey_Enter] = 13;
        io.KeysDown[13] = true;
        frame({-100, -100}, false);
        io.KeysDown[13] = false;
        idle();
        EXPECT_EQ(state_.max_context_chars, kept) << typed;
    }
}

TEST_F(AiSettingsGui, LockThenForgetWithRealEncryption) {
    state_.provider = AiProvider::ChatGpt;
    state_.api_key_input = "sk-secret";
    state_.lock_password = "pass";
    state_.lock_confirmation = "pass";
    idle();
    // The icon is part of the hashed label, so this string has to match the button's byte for
    // byte.
    activate(table_item("💾 Lock"));
    EXPECT_TRUE(state_.api_key_locked);
    EXPECT_EQ(state_.api_key_notice, "API Key securely saved and locked!");
    EXPECT_TRUE(std::filesystem::exists(config_));
    // Forget must work from the locked state with no key left in the input field.
    state_.api_key_input.clear();
    idle();
    activate(table_item("🗑 Forget"));
    EXPECT_FALSE(state_.api_key_locked);
    EXPECT_EQ(state_.api_key_notice, "Saved API key deleted.");
}

}  // namespace
}  // namespace narvo
