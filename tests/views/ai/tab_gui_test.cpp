// Draws the real AI Assistant tab headless: the editor, buttons and checkboxes
// are driven by their identities and simulated keys, and the state and the
// tab's requests show what the tab did; a whole turn runs against the
// loopback provider service.

#include "views/ai/tab.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "views/ai/chat_layout.hpp"
#include "ai/installer.hpp"
#include "ai/key_lock.hpp"
#include "ai/local_pack.hpp"
#include "ai/host_stub.hpp"
#include "ai/provider.hpp"
#include "ai/provider_service.hpp"
#include "ai/turn.hpp"
#include "dbc/sample_dbc.hpp"
#include "support/dbc_fixtures.hpp"
#include "support/drawn_text.hpp"
#include "support/headless_gui.hpp"
#include "support/log_test_support.hpp"
#include "update/download.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

// Holds one tab window and the sum of what it has asked for since the test began. A test changes
// the state or the context, runs frames, then reads the counters. The requests are not carried out
// here, so a send leaves the draft in place and a stop leaves the turn to the test.
class AiTabGui : public HeadlessGuiBase {
protected:
    // The Enter mapping has to stand before a frame that reads the key. The closing idle frame
    // draws the tab, which sets window_id_, without which id() would hash from 0, and gives the
    // editor its first focus.
    void SetUp() override {
        HeadlessGuiBase::SetUp();
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnter;
        idle();
    }
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width_, 600));
        ImGui::Begin("ai_tab", nullptr, ImGuiWindowFlags_NoDecoration);
        // The current window is this one only between Begin and End, so its identity is taken here
        // for id() to use as the seed.
        window_id_ = ImGui::GetCurrentWindow()->ID;
        const AiTabRequests requests = show_ai_assistant_tab(host_.state, view_, context_);
        ImGui::End();
        if (requests.send) ++sends_;
        if (requests.stop) ++stops_;
        if (requests.submit_refused) ++refusals_;
        // Kept only when set: a later frame without a click would otherwise wipe the command
        // before the test reads it. repaint_soon_ below is the opposite and tells of the last
        // frame alone.
        if (requests.link_command) link_ = requests.link_command;
        if (requests.run_commands) ++command_runs_;
        if (requests.delete_model) deletions_.push_back(*requests.delete_model);
        repaint_soon_ = requests.repaint_soon;
    }
    // Gives the identity that ImGui computes for an item at the window's top level. The whole
    // label counts, the part before ## too, so the send button must be named with its arrow. Items
    // inside a table or a child window have another seed and are not found this way.
    ImGuiID id(const char* label) const { return ImHashStr(label, 0, window_id_); }
    // Activates an item without the pointer. ImGui keeps the request for the next frame, which
    // idle() draws, and the keyboard as input source is what lets a text field begin editing on
    // it.
    void activate(ImGuiID item) {
        ImGui::ActivateItem(item);
        GImGui->NavInputSource = ImGuiInputSource_Keyboard;
        idle();
    }
    void focus_prompt() {
        activate(id("##ai_prompt"));
        // A failed ASSERT leaves this helper only, so the calling test would go on without the
        // focus.
        ASSERT_EQ(GImGui->ActiveId, id("##ai_prompt"));
    }
    // Draws one frame with the key down and one with it up. ImGui takes a press from the change
    // between frames, so without the second frame a following Enter would look like a held key.
    // The pointer is parked outside the window to keep it from hovering anything.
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
    // A button at the right end of the prompt bar (or the unlock form), found by the pointer.
    ImVec2 bar_button(const char* label) {
        // Tries points 4 apart across and 3 apart down in the last 60 units of the width. When
        // nothing is found the returned point lies off the window, so a later click hits no item
        // and the recorded failure explains the rest.
        const std::optional<ImVec2> at = find_item(id(label), ImVec2(width_ - 60, 440), ImVec2(width_, 600), ImVec2(4, 3));
        EXPECT_TRUE(at.has_value()) << label;
        return at.value_or(ImVec2(-100, -100));
    }
    // The lines of the hover text shown in the last frame.
    static std::vector<std::string> tooltip_lines() {
        for (ImGuiWindow* window : GImGui->Windows) {
            // ImGui keeps windows of earlier frames in its list, so Active picks out the hover
            // text drawn in the last frame.
            if (window->Active && std::string_view(window->Name).starts_with("##Tooltip")) {
                return test::drawn_lines(*window->DrawList);
            }
        }
        return {};
    }

    test::TestAiHost host_;
    AiTabView view_;
    AiTabContext context_;
    float width_ = 800;
    ImGuiID window_id_ = 0;
    int sends_ = 0, stops_ = 0, refusals_ = 0, command_runs_ = 0;
    std::vector<std::string> deletions_;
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
    EXPECT_EQ(state().prompt_input, "hello\nthere");
    EXPECT_EQ(GImGui->ActiveId, id("##ai_prompt")) << "the editor keeps focus";
}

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
    const ImVec2 stop = bar_button("##ai_stop");
    EXPECT_NEAR(item_width_at(id("##ai_stop"), stop), 32.0f, 1.0f);
    click(stop);
    EXPECT_EQ(stops_, 1);
    EXPECT_EQ(state().status, "Stopping AI response...");
    // The fixture only counted the request, so the test now stops the turn itself. The two clicks
    // after it must add nothing to the count.
    stop_ai_turn(state());
    click(stop);
    click(stop);
    EXPECT_EQ(stops_, 1) << "a disabled button is never pressed";
    // Drawn text is read back glyph by glyph and a blank has none, so strings compared with drawn
    // lines are written without spaces.
    EXPECT_EQ(tooltip_lines(), std::vector<std::string>{"StoppingAIresponse..."});
}

TEST_F(AiTabGui, TheEditorTakesTheFocusWhenTheTabFirstShowsAndOnlyThen) {
    EXPECT_EQ(GImGui->ActiveId, id("##ai_prompt")) << "typing needs no click first";
    type("hi");
    EXPECT_EQ(state().prompt_input, "hi");
    ImGui::ClearActiveID();  // the user works elsewhere
    // Five frames give the tab the chance to take the focus back by mistake; the typed x must then
    // reach no editor.
    for (int i = 0; i < 5; ++i) idle();
    EXPECT_NE(GImGui->ActiveId, id("##ai_prompt"));
    type("x");
    EXPECT_EQ(state().prompt_input, "hi") << "the keys went elsewhere";
    // A click on the send button hands the focus back to the editor.
    click(bar_button("↩##ai_send"));
    EXPECT_EQ(sends_, 1);
    idle();
    EXPECT_EQ(GImGui->ActiveId, id("##ai_prompt"));
}

// 400 wide leaves 38 characters a row: a line of 113 fills three rows, the
// 114th starts a fourth; typing goes on into the same editor, which keeps
// its height and the focus.
TEST_F(AiTabGui, TypingPastThreeRowsKeepsTheFocusAndTheEditorsHeight) {
    // The padding of both sides is added so that the tab's inside is 400 wide, the same width the
    // calls of estimate_prompt_area use.
    width_ = 400 + 2 * ImGui::GetStyle().WindowPadding.x;
    idle();
    const ImGuiID editor = id("##ai_prompt");
    ASSERT_EQ(GImGui->ActiveId, editor);
    type(std::string(113, 'a').c_str());
    // With 38 characters a row, 113 / 38 + 1 gives 3 and 114 / 38 + 1 gives 4, so a single b
    // crosses the limit. Three rows is also the most that is shown, so the box must scroll and not
    // grow.
    ASSERT_EQ(estimate_prompt_area(state().prompt_input, 400).rows, 3);
    const ImGuiWindow* inner = nullptr;  // the editor's scrolling box
    for (const ImGuiWindow* window : GImGui->Windows) {
        // ImGui draws a multi-line editor in a child window whose name contains the editor's
        // label, and that child's size is the editor's visible height.
        if (window->Active && std::string_view(window->Name).find("##ai_prompt") != std::string_view::npos) inner = window;
    }
    ASSERT_NE(inner, nullptr);
    const float height = inner->Size.y;
    type("b");
    EXPECT_EQ(estimate_prompt_area(state().prompt_input, 400).rows, 4);
    type("cd");
    EXPECT_EQ(GImGui->ActiveId, editor);
    EXPECT_EQ(state().prompt_input, std::string(113, 'a') + "bcd");
    EXPECT_EQ(inner->Size.y, height);
}

TEST_F(AiTabGui, TheSendButtonIsA32WideArrowThatABlankDraftOrLoggingDisables) {
    struct Case {
        const char* draft;
        bool logging;
        int sends;
    };
    for (const Case& c : {Case{"", false, 0}, Case{" \n\t ", false, 0}, Case{"hi", true, 0}, Case{"hi", false, 1}}) {
        sends_ = 0;
        state().prompt_input = c.draft;
        context_.logging = c.logging;
        idle();
        const ImVec2 send = bar_button("↩##ai_send");
        // A disabled button must still be found and keep its width, so this check runs in each
        // case; only the click tells the two states apart.
        EXPECT_NEAR(item_width_at(id("↩##ai_send"), send), 32.0f, 1.0f);
        click(send);
        EXPECT_EQ(sends_, c.sends) << '"' << c.draft << "\" logging " << c.logging;
    }
    // While logging a running answer can still be stopped.
    context_.logging = true;
    state().busy = true;
    idle();
    click(bar_button("##ai_stop"));
    EXPECT_EQ(stops_, 1);
}

TEST_F(AiTabGui, TheSettingsButtonTogglesThePopupAndEscapeOrAClickElsewhereClosesIt) {
    const std::optional<ImVec2> gear = find_item(id("⚙##ai_settings"), ImVec2(width_ - 60, 0), ImVec2(width_, 50), ImVec2(4, 3));
    ASSERT_TRUE(gear.has_value());
    const auto open = [&] { return ImGui::IsPopupOpen(id("ai_settings_popup"), 0); };
    click(*gear);
    EXPECT_TRUE(open());
    // A press outside an open popup already makes ImGui close it, so a button that only ever
    // opened would bring it straight back on this second click.
    click(*gear);
    EXPECT_FALSE(open()) << "a second click closes it";
    click(*gear);
    ASSERT_TRUE(open());
    // A free index of KeysDown is all this has to be; the KeyMap entry below is what makes ImGui
    // read it as Escape.
    constexpr int kEscapeKey = 302;
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = kEscapeKey;
    io.KeysDown[kEscapeKey] = true;
    frame({-100, -100}, false);
    io.KeysDown[kEscapeKey] = false;
    idle();
    EXPECT_FALSE(open()) << "Escape";
    click(*gear);
    ASSERT_TRUE(open());
    click(ImVec2(20, 300));
    EXPECT_FALSE(open()) << "a click elsewhere";
}

TEST_F(AiTabGui, RedactClearsConsentAndTwiceLeavesItFalse) {
    state().provider = AiProvider::Claude;
    state().external_transfer_authorized = true;
    // Redaction starts off. The first activation turns it on and withdraws the consent, since what
    // would be sent has changed.
    activate(id("Redact"));
    EXPECT_TRUE(state().redact_frame_data);
    EXPECT_FALSE(state().external_transfer_authorized);
    state().external_transfer_authorized = true;
    // Off and on again: the switch ends where it began, yet the consent is not restored by coming
    // back to the same setting.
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
    // While logging no editor is drawn, so nothing takes up the request to activate it.
    // focus_prompt() cannot be used here because it asserts the focus.
    ImGui::ActivateItem(id("##ai_prompt"));
    idle();
    EXPECT_NE(GImGui->ActiveId, id("##ai_prompt"));
}

// The bar ends 12 short of the width the tab gives it (the frame's inside,
// 8 in from each side): its button's right edge, found by the pointer, with
// the editor and with the paused box.
TEST_F(AiTabGui, ThePromptBarEnds12ShortOfItsGivenWidth) {
    for (const bool logging : {false, true}) {
        SCOPED_TRACE(logging ? "logging" : "editing");
        context_.logging = logging;
        state().prompt_input = "hello";
        idle();
        const float frame_inside_right = ImGui::FindWindowByName("ai_tab")->WorkRect.Max.x - 8;
        const ImVec2 button = bar_button("↩##ai_send");
        float x = button.x;
        // Moves the pointer right one unit a frame until the button is no longer hovered. x is
        // then the last point on it, so x + 1 is its edge. The walk works for the disabled button
        // too, because ImGui still reports it as hovered.
        while (x < width_) {
            frame({x + 1, button.y}, false);
            if (GImGui->HoveredId != id("↩##ai_send")) break;
            ++x;
        }
        EXPECT_NEAR(x + 1, frame_inside_right - 12, 1.0f);
    }
}

TEST_F(AiTabGui, ALockedKeyShowsTheUnlockFormInPlaceOfThePromptBar) {
    state().provider = AiProvider::ChatGpt;
    state().api_key_locked = true;
    // The provider and the flag are enough to bring up the form. Asking for the editor must then
    // do nothing, while the password field takes the activation.
    idle();
    ImGui::ActivateItem(id("##ai_prompt"));
    idle();
    EXPECT_NE(GImGui->ActiveId, id("##ai_prompt"));
    activate(id("##ai_unlock_password"));
    EXPECT_EQ(GImGui->ActiveId, id("##ai_unlock_password"));
}

// Only a finished assistant entry offers Copy: the user's own entry and a pending answer do not.
TEST_F(AiTabGui, OnlyAFinishedAnswerHasACopyButton) {
    // The two flags at the end mark the user's own entry and a pending one, so this pair gives one
    // entry of each kind that must offer no Copy.
    state().messages.push_back({"hello", "10:00:00", std::nullopt, true, false});
    state().messages.push_back({"", "10:00:01", std::nullopt, false, true});
    idle();
    EXPECT_TRUE(test::drawn("ai_transcript", "hello"));
    EXPECT_TRUE(test::drawn_at("ai_transcript", "Copy").empty());
    // A button after the user's right-aligned header would lie past the right edge, unseen but laid out.
    const ImGuiWindow* transcript = nullptr;
    for (ImGuiWindow* w : GImGui->Windows) {
        if (w->Active && std::string_view(w->Name).find("ai_transcript") != std::string_view::npos) transcript = w;
    }
    ASSERT_NE(transcript, nullptr);
    EXPECT_LE(transcript->ContentSize.x, transcript->ContentRegionRect.GetWidth()) << "nothing is laid out past the right edge";
    state().messages.back().pending = false;
    state().messages.back().text = "Fine.";
    idle();
    EXPECT_EQ(test::drawn_at("ai_transcript", "Copy").size(), 1u);
}

TEST_F(AiTabGui, APendingEntryAsksForRepaintsAndTranscriptsOfAnyContentDraw) {
    state().messages.push_back({"", "10:00:00", std::nullopt, false, true});
    idle();
    EXPECT_TRUE(repaint_soon_);
    state().messages.back().pending = false;
    // Bytes that are no UTF-8, a link with too many decimals and one with another scheme all have
    // to get through as text.
    state().messages.back().text = "bad \xff\xfe utf8 [go](narvo://log.go/1.1234567) [x](ftp://a)";
    // Ten thousand entries from both sides and, below, a draft of 1 MiB must survive a frame
    // unchanged. With the one entry from before that makes 10001.
    for (int i = 0; i < 10000; ++i) state().messages.push_back({"line " + std::to_string(i), "10:00:01", std::nullopt, i % 2 == 0, false});
    idle();
    state().prompt_input.assign(1 << 20, 'x');
    idle();
    EXPECT_FALSE(repaint_soon_);
    EXPECT_EQ(state().messages.size(), 10001u);
    EXPECT_EQ(state().prompt_input.size(), std::size_t{1} << 20);
}

TEST_F(AiTabGui, TheTranscriptFollowsItsEndAsEntriesArrive) {
    for (int i = 0; i < 3; ++i) {
        state().messages.push_back({"question " + std::to_string(i), "10:00:00", std::nullopt, true, false});
        state().messages.push_back({std::string(40, 'a') + "\nline\nline\nline\nline", "10:00:01", std::nullopt, false, false});
        idle();
        // ImGui works out the scroll range from the content measured in the frame before, so a
        // second frame is needed before the new entries can be followed to the end.
        idle();
    }
    ImGuiWindow* transcript = nullptr;
    for (ImGuiWindow* w : GImGui->Windows) {
        if (std::string_view(w->Name).find("ai_transcript") != std::string_view::npos) transcript = w;
    }
    ASSERT_NE(transcript, nullptr);
    // Without something to scroll the next check would compare 0 with 0 and prove nothing.
    EXPECT_GT(transcript->ScrollMax.y, 0.0f);
    EXPECT_EQ(transcript->Scroll.y, transcript->ScrollMax.y);
}

// Adds what a whole turn needs. The tab only asks for the send; run_sent_turn() starts the turn
// and pumps it until nothing is outstanding, while frames go on being drawn as they would be in
// the window.
class AiTabTurn : public AiTabGui {
protected:
    void SetUp() override {
        AiTabGui::SetUp();
        host_.commands.load_default_dbcs();
        AiAssistantState& s = host_.state;
        s.provider = AiProvider::ChatGpt;
        // The endpoint is the test service's own address, and its certificate is handed to the
        // transport further down, so that the connection to it can be verified.
        s.endpoint = service_.base() + "/v1/chat/completions";
        s.model = "gpt-test";
        s.api_key_input = "sk-test";
        s.external_transfer_authorized = true;
        host_.settings.timing.transport.extra_ca_file = service_.certificate().string();
    }
    // What the window does after the tab: start the turn when asked, then pump until it ends.
    void run_sent_turn() {
        ASSERT_EQ(sends_, 1);
        start_ai_turn(host_, false);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The turn is over only when none of the three is left, so busy alone is not taken as the
        // end. A turn that hangs becomes a failure after 30 seconds, though the ASSERT leaves just
        // this helper.
        while (state().busy || state().reply_receiver || state().turn.pending_reply) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the turn did not end";
            pump_ai_workflow(host_);
            frame({-100, -100}, false);
            std::this_thread::sleep_for(5ms);
        }
        idle();
    }

    // Declared before service_ because the service is built from its path: members are created in
    // this order and destroyed in reverse, so the folder outlives the service.
    testing::TempDir dir_;
    test::ProviderService service_{dir_.path()};
};

TEST_F(AiTabTurn, ATypedPromptBecomesAnAnswerWhoseLinkAndWorkDetailsWork) {
    // Sets the reply to the first request before anything is sent. The JSON inside is what the
    // model would say, and the link in its answer must reach the transcript as written.
    service_.answer(1, test::chat_reply(
                           R"({"action":"answer","independent_of_current_data":true,"answer":"See [go](narvo://log.go/12.5s)."})"));
    focus_prompt();
    type("hi");
    press_enter();
    run_sent_turn();
    ASSERT_EQ(state().messages.size(), 2u);
    EXPECT_EQ(state().messages[0].text, "hi");
    EXPECT_EQ(state().messages[1].text, "See [go](narvo://log.go/12.5s).");
    // The draft is emptied in the course of the turn, not by the tab's own send: in the tests that
    // only count sends it stays.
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
        // A hold above 0 is the sign that this click hit the heading and opened it, and header_y
        // keeps that height for the search below.
        if (view_.transcript_hold_frames > 0) break;
    }
    // One of the 20 frames has already been counted off by the time the click returns. The 20
    // frames that follow are one more than needed, so the count must stop at 0 and not go below.
    EXPECT_EQ(view_.transcript_hold_frames, 19);
    for (int i = 0; i < 20; ++i) frame({-100, -100}, false);
    EXPECT_EQ(view_.transcript_hold_frames, 0);
    // Still open after those frames: its "Copy all" copies the steps.
    ImGui::SetClipboardText("");
    // Starts 12 below the heading so that the first click does not land on it again and close the
    // details.
    for (float y = header_y + 12; y < transcript->Pos.y + transcript->Size.y; y += 4) {
        click(ImVec2(transcript->Pos.x + 30, y));
        if (*ImGui::GetClipboardText() != '\0') break;
    }
    EXPECT_STREQ(ImGui::GetClipboardText(), work_details_text(*state().messages[1].work_details).c_str());
}

TEST_F(AiTabTurn, WithoutConsentTheRefusalNamesTheConsentCheckboxByItsLabel) {
    state().external_transfer_authorized = false;
    focus_prompt();
    type("hi");
    press_enter();
    start_ai_turn(host_, false);
    EXPECT_EQ(state().status, "External data transfer confirmation required.");
    // The check box's caption and this text must change together, because the message sends the
    // user to look for it.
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
    // The panel is drawn through show_ai_settings directly, without the button and popup that open
    // it in the tab. The credentials file lies in a temporary folder, so locking and forgetting a
    // key work on a real file away from the user's own.
    void SetUp() override {
        HeadlessGuiBase::SetUp();
        config_ = dir_.path() / "credentials.json";
        context_.credentials_file = config_;
        idle();
    }
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 700));
        ImGui::Begin("settings", nullptr, ImGuiWindowFlags_NoDecoration);
        window_id_ = ImGui::GetCurrentWindow()->ID;
        AiTabRequests requests;
        show_ai_settings(state_, context_, requests);
        ImGui::End();
    }
    // The fields sit in the table ai_settings_grid, and ImGui puts a table's identity on its
    // stack. The label is therefore hashed from the table's identity, and that from the window's:
    // two steps where id() of the tab fixture takes one.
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
    // Ctrl+click turns the drag field into a text field; what is typed stays inside the range.
    const std::optional<ImVec2> field = find_item(table_item("##ai_max_context"), ImVec2(0, 0), ImVec2(500, 700), ImVec2(10, 5));
    ASSERT_TRUE(field.has_value());
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = 13;
    // Typed values are clamped on both sides, 5 up to 1000 and 999999 down to 80000, while 40000
    // lies inside and stays.
    for (const auto& [typed, kept] : {std::pair{"5", 1000u}, {"999999", 80000u}, {"40000", 40000u}}) {
        for (int i = 0; i < 30; ++i) frame({-100, -100}, false);  // no double click
        // Ctrl has to be down for the click alone. Left down, it would make ImGui ignore the
        // characters typed next.
        io.KeyCtrl = true;
        click(*field);
        io.KeyCtrl = false;
        type(typed);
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
    state_.remember_api_key = true;
    idle();
    activate(table_item("💾 Save Securely"));
    EXPECT_TRUE(state_.api_key_locked);
    EXPECT_EQ(state_.api_key_notice, "API Key securely saved and locked!");
    EXPECT_TRUE(std::filesystem::exists(config_));
    // Forget stands on the line of a locked key, with the key field empty, so the field is emptied
    // before the button is used.
    state_.api_key_input.clear();
    idle();
    activate(table_item("🗑 Forget"));
    EXPECT_FALSE(state_.api_key_locked);
    EXPECT_EQ(state_.api_key_notice, "Saved API key deleted.");
}

TEST_F(AiSettingsGui, EscapeInTheKeyFieldEndsTheEditingAndKeepsWhatWasTyped) {
    state_.provider = AiProvider::ChatGpt;
    idle();
    activate(table_item("##ai_key"));
    ASSERT_EQ(GImGui->ActiveId, table_item("##ai_key"));
    type("sk-typed");
    constexpr int kEscapeKey = 302;
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = kEscapeKey;
    // ImGui's own answer to Escape is to put back the text from before the editing, which here
    // would leave the field empty again.
    io.KeysDown[kEscapeKey] = true;
    frame({-100, -100}, false);
    io.KeysDown[kEscapeKey] = false;
    idle();
    EXPECT_NE(GImGui->ActiveId, table_item("##ai_key"));
    EXPECT_EQ(state_.api_key_input, "sk-typed");
}

// While a field is edited the fields keep their places: the warning that a
// plain http endpoint calls for comes (and goes) as the endpoint is typed only
// once the editing ends, so a click where the key field was drawn lands in the
// key field, not in the Model field that the warning would push under the
// pointer.
TEST_F(AiSettingsGui, TheFieldsKeepTheirPlacesWhileOneIsEdited) {
    state_.provider = AiProvider::ChatGpt;
    state_.endpoint = "https://api.example.com/v1";
    state_.model = "gpt-model-x";
    state_.api_key_input = "sk-abc";
    idle();
    // Where each field's text, and the key row's check box caption, is drawn.
    const auto places = [] {
        std::vector<std::vector<ImVec2>> out;
        // The six asterisks are the masked "sk-abc", one per character, which makes the key field
        // findable by its text. It is the second entry, so index 1 below means the key field and
        // index 0 the Model field.
        for (const char* text : {"gpt-model-x", "******", "RemembersecurelyonthisPC", "chars"}) out.push_back(test::drawn_at("settings", text));
        return out;
    };
    const auto same = [](const std::vector<std::vector<ImVec2>>& a, const std::vector<std::vector<ImVec2>>& b) {
        // A text drawn twice or not at all counts as a difference too, since its place would then
        // be unknown. Comparing the places with themselves, as done first, is therefore a pure
        // check of the counts.
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].size() != 1 || b[i].size() != 1 || a[i][0].x != b[i][0].x || a[i][0].y != b[i][0].y) return false;
        }
        return true;
    };
    const auto before = places();
    ASSERT_TRUE(same(before, before)) << "each text is drawn once";
    const ImVec2 key_field(before[1][0].x + 2, before[1][0].y + 4);

    activate(table_item("##ai_endpoint"));
    ASSERT_EQ(GImGui->ActiveId, table_item("##ai_endpoint"));
    // Characters go in one per frame, with the pointer resting where the click will be, so that
    // each half-typed address is looked at. Along the way it becomes plain http to another host,
    // which is when the held-back warning falls due.
    for (const char c : std::string("http://example.com/v1")) {
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
        frame(key_field, false);
        ASSERT_TRUE(same(places(), before)) << "after typing '" << c << "' into " << state_.endpoint;
    }
    ASSERT_EQ(state_.endpoint, "http://example.com/v1") << "the keyboard's activation selects the whole endpoint";
    click(key_field);
    EXPECT_EQ(GImGui->ActiveId, table_item("##ai_key"));
    type("xyz", key_field);
    EXPECT_EQ(state_.model, "gpt-model-x");
    // Six characters from before and three typed make 9; the same keys in the Model field would
    // have changed its text.
    EXPECT_EQ(state_.api_key_input.size(), 9U) << "the typing went to the key field";
    const auto model_now = test::drawn_at("settings", "gpt-model-x");
    ASSERT_EQ(model_now.size(), 1U);
    EXPECT_EQ(model_now[0].y, before[0][0].y);
    // Once no field is edited the warning shows.
    EXPECT_FALSE(test::drawn("settings", "TheAPIkeyissentonly"));
    ImGui::ClearActiveID();
    idle();
    EXPECT_TRUE(test::drawn("settings", "TheAPIkeyissentonly"));
}

// An http endpoint typed and left by a click beside the fields: the warning
// comes under the endpoint in the room kept for it, and the next click where
// the key field was lands in the key field, not in Model.
TEST_F(AiSettingsGui, TheWarningOfPlainHttpMovesNoFieldWhenTheEndpointIsLeft) {
    state_.provider = AiProvider::ChatGpt;
    state_.endpoint = "https://api.example.com/v1";
    state_.model = "gpt-model-x";
    state_.api_key_input = "sk-abc";
    idle();
    const auto model_at = [] { return test::drawn_at("settings", "gpt-model-x"); };
    const auto key_at = [] { return test::drawn_at("settings", "******"); };
    const auto model_before = model_at();
    const auto key_before = key_at();
    ASSERT_EQ(model_before.size(), 1U);
    ASSERT_EQ(key_before.size(), 1U);
    const ImVec2 key_field(key_before[0].x + 2, key_before[0].y + 4);

    activate(table_item("##ai_endpoint"));
    ASSERT_EQ(GImGui->ActiveId, table_item("##ai_endpoint"));
    for (const char c : std::string("http://example.com/v1")) {
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
        // The pointer stays in the far corner of the window, away from the fields, and the same
        // point takes the click that ends the editing.
        frame(ImVec2(880, 690), false);
    }
    ASSERT_EQ(state_.endpoint, "http://example.com/v1");
    click(ImVec2(880, 690));  // beside every field: the endpoint is left
    idle();
    EXPECT_EQ(GImGui->ActiveId, 0U);
    EXPECT_TRUE(test::drawn("settings", "TheAPIkeyissentonly"));
    ASSERT_EQ(model_at().size(), 1U);
    EXPECT_EQ(model_at()[0].y, model_before[0].y) << "Model moved";
    ASSERT_EQ(key_at().size(), 1U);
    EXPECT_EQ(key_at()[0].y, key_before[0].y) << "the key field moved";
    click(key_field);
    EXPECT_EQ(GImGui->ActiveId, table_item("##ai_key"));
    type("xyz", key_field);
    EXPECT_EQ(state_.model, "gpt-model-x");
    EXPECT_EQ(state_.api_key_input.size(), 9U) << "the typing went to the key field";
}

// An install that succeeded reads as done only while its files still pass the
// installer's checks; once they are refused, the panel says so.
TEST_F(AiSettingsGui, ACompletedInstallWhoseFilesAreRefusedSinceSaysSo) {
    state_.provider = AiProvider::Local;
    // The default outcome is the one of an install that succeeded, and it stays set in both
    // passes; only the presence of the model changes between them.
    state_.install_outcome = AiOutcome{};
    for (const bool installed : {true, false}) {
        state_.local_model = LocalModelPresence{canonical_local_model_id(state_.model), installed, {}};
        idle();
        // The panel's lines as one text: a long one wraps at the column's end.
        std::string text;
        for (const std::string& line : test::drawn_lines(test::lists_of("settings"))) text += line;
        EXPECT_EQ(text.find("LocalAIinstallationcompleted.") != std::string::npos, installed) << installed;
        EXPECT_EQ(text.find("nolongermatchwhattheinstallerchecked") != std::string::npos, !installed) << installed;
    }
}

// The local panel's long lines, the install folder and a model file to
// delete, wrap at the end of the provider row rather than run past the popup.
TEST_F(AiSettingsGui, TheInstallFolderAndTheModelFilesWrap) {
    state_.provider = AiProvider::Local;
    // The 120 equal letters leave no blank to wrap at, so the line has to be broken inside the
    // name.
    const std::string folder = "/home/someone/.local/share/Narvo/" + std::string(120, 'f');
    const std::string file = "/home/someone/.local/share/Narvo/models/" + std::string(120, 'm') + ".gguf";
    // The lines holding a part of `run` and the right end of the provider row.
    const auto lines_of = [&](const std::string& run) {
        std::vector<const ImDrawList*> lists;
        for (const ImGuiWindow* w : GImGui->Windows)
            if (w->Active) lists.push_back(w->DrawList);
        std::size_t count = 0;
        float rightmost = 0.0f;
        for (const test::DrawnLine& line : test::drawn_glyph_lines(lists)) {
            // Eight letters of the run are enough to know a line by. A last line with fewer is not
            // counted, which is why the checks ask for at least 2 and not for an exact number.
            if (line.text.find(run.substr(0, 8)) == std::string::npos) continue;
            ++count;
            // lefts holds where each glyph starts, so this is the start of the last glyph, not its
            // end. The checks allow 12 beyond the row's end.
            rightmost = std::max(rightmost, line.lefts.back());
        }
        return std::pair{count, rightmost};
    };
    const auto row_end = [] {
        const std::vector<ImVec2> at = test::drawn_at("settings", "Custom");
        // Custom is taken as the right end of the provider row. When it is not drawn the end is 0,
        // so the checks fail rather than read an empty list.
        return at.empty() ? 0.0f : at[0].x + ImGui::CalcTextSize("Custom").x;
    };

    context_.pack_roots.data_dir = folder;
    state_.local_model = LocalModelPresence{canonical_local_model_id(state_.model), false, {}};
    idle();
    const auto [hint_lines, hint_right] = lines_of(std::string(8, 'f'));
    EXPECT_GE(hint_lines, 2u) << "the install hint wraps";
    EXPECT_LE(hint_right, row_end() + 12.0f);

    state_.local_model = LocalModelPresence{canonical_local_model_id(state_.model), true, {file}};
    state_.delete_confirmation = state_.model;
    idle();
    ASSERT_TRUE(test::drawn("settings", "Delete this model from this device?"));
    const auto [file_lines, file_right] = lines_of(std::string(8, 'm'));
    EXPECT_GE(file_lines, 2u) << "the model file wraps";
    EXPECT_LE(file_right, row_end() + 12.0f);
}

// The notice under the settings says where the data goes: nowhere for the
// local model (in green), else the provider and its endpoint as typed but
// trimmed, with a sentence that follows the redaction switch.
TEST_F(AiSettingsGui, ThePrivacyNoticeNamesTheDestinationAndWhatRedactionKeeps) {
    const auto green_lines = [] {
        std::string text;
        // Only glyphs in this very green are gathered, so the check covers the colour as well as
        // the words.
        for (const test::DrawnLine& line : test::drawn_glyph_lines(test::lists_of("settings"), IM_COL32(70, 190, 105, 255))) {
            text += line.text + "\n";
        }
        return text;
    };
    state_.provider = AiProvider::Local;
    idle();
    EXPECT_NE(green_lines().find("Localmode:promptsandanalysiscontextstayonthisdevice."), std::string::npos) << green_lines();
    EXPECT_FALSE(test::drawn("settings", "Data destination"));

    // Blanks draw no glyph: an endpoint shown untrimmed moves the glyphs after it.
    const auto destination = [] {
        for (const test::DrawnLine& line : test::drawn_glyph_lines(test::lists_of("settings"))) {
            if (line.text.starts_with("Datadestination:")) return line;
        }
        return test::DrawnLine{};
    };
    state_.provider = AiProvider::ChatGpt;
    state_.endpoint = "https://e.test/v1";
    idle();
    const test::DrawnLine trimmed = destination();
    ASSERT_EQ(trimmed.text, "Datadestination:ChatGPT(https://e.test/v1)");
    state_.endpoint = "  https://e.test/v1 \t";
    for (const bool redact : {true, false}) {
        state_.redact_frame_data = redact;
        idle();
        EXPECT_EQ(destination().lefts, trimmed.lefts) << redact;
        // One word of each sentence: a wrapped sentence is drawn over several lines.
        EXPECT_EQ(test::drawn("settings", "redacted;"), redact);
        EXPECT_EQ(test::drawn("settings", "excerpts,"), !redact);
        EXPECT_FALSE(test::drawn("settings", "Local mode")) << redact;
    }
}

TEST_F(AiSettingsGui, TheLockBoxCaptionIsDrawnAtTextSize11) {
    state_.provider = AiProvider::ChatGpt;
    state_.api_key_input = "sk-key";
    state_.remember_api_key = true;
    idle();
    const std::vector<test::DrawnLine> lines = test::drawn_glyph_lines({ImGui::FindWindowByName("settings")->DrawList});
    const auto caption = std::ranges::find_if(
        lines, [](const test::DrawnLine& line) { return line.text.find("DefineCustomPasswordtoLockAPIKey") != std::string::npos; });
    ASSERT_NE(caption, lines.end());
    EXPECT_NEAR(caption->size, 11.0f, 0.01f);
    // The smaller size must end with the caption: were it left set, this row would be drawn at 11
    // as well.
    const auto password = std::ranges::find_if(lines, [](const test::DrawnLine& line) { return line.text.starts_with("Password:"); });
    ASSERT_NE(password, lines.end());
    EXPECT_NEAR(password->size, ImGui::GetFontSize(), 0.01f) << "the rows below keep the window's size";
}

TEST_F(AiSettingsGui, TheLockBoxFieldsStartInOneColumnAndKeepTheirOwnText) {
    state_.provider = AiProvider::ChatGpt;
    state_.api_key_input = "sk-key";
    state_.remember_api_key = true;
    idle();
    // The field's left edge, to a unit: found, then walked left while hovered.
    const auto left_edge = [&](const char* id) {
        const std::optional<ImVec2> at = find_item(table_item(id), ImVec2(0, 0), ImVec2(900, 700), ImVec2(10, 4));
        // -1 marks a field that was not found. Two missing fields would otherwise pass as equal,
        // so the check that the edge is above 0 comes before the comparison.
        if (!at) return -1.0f;
        float x = at->x;
        for (; x > 0; --x) {
            frame({x - 1, at->y}, false);
            if (GImGui->HoveredId != table_item(id)) break;
        }
        return x;
    };
    const float password = left_edge("##ai_lock_password");
    const float confirm = left_edge("##ai_lock_confirm");
    ASSERT_GT(password, 0.0f);
    EXPECT_EQ(password, confirm);
    activate(table_item("##ai_lock_password"));
    type("abcd");
    EXPECT_EQ(state_.lock_password, "abcd");
    EXPECT_TRUE(state_.unlock_password.empty()) << "the unlock form keeps a field of its own";
}

TEST_F(AiSettingsGui, MaxContextDragsAQuarterStepAPixelAndStopsAtItsLimits) {
    state_.provider = AiProvider::ChatGpt;
    idle();
    const std::optional<ImVec2> at = find_item(table_item("##ai_max_context"), ImVec2(0, 0), ImVec2(500, 700), ImVec2(10, 5));
    ASSERT_TRUE(at.has_value());
    struct Case {
        std::uint64_t start;
        float pixels;
        std::uint64_t kept;
    };
    // A pixel moves the value by 0.25, so 40 pixels give 10 and 40000 becomes 40010. 400 pixels
    // are worth 100, which would take 1050 to 950 and 79950 to 80050; both stop at the limit.
    for (const Case& c : {Case{40000, 40, 40010}, Case{40000, -40, 39990}, Case{1050, -400, 1000}, Case{79950, 400, 80000}}) {
        state_.max_context_chars = c.start;
        for (int i = 0; i < 30; ++i) frame({-100, -100}, false);  // a press soon after the last one would be a double click
        drag(*at, ImVec2(at->x + c.pixels, at->y));
        EXPECT_EQ(state_.max_context_chars, c.kept) << c.start << " dragged " << c.pixels;
    }
}

// The buttons are clicked with the pointer, as a user would: a disabled one does nothing.
TEST_F(AiSettingsGui, SaveSecurelyTakesAClickOnlyForAPasswordOf4To20CharactersAndForgetTakesOne) {
    state_.provider = AiProvider::ChatGpt;
    state_.api_key_input = "sk-key";
    state_.remember_api_key = true;
    idle();
    const std::optional<ImVec2> save = find_item(table_item("💾 Save Securely"), ImVec2(0, 0), ImVec2(600, 700), ImVec2(10, 5));
    ASSERT_TRUE(save.has_value());
    // 3 and 21 characters fall just outside the range, 4 and 20 just inside, and four blanks have
    // the length but count as no password. The last pair has to be one that saves, because the
    // part after the loop needs a locked key.
    for (const auto& [password, saves] : {std::pair{std::string("abc"), false}, {std::string(21, 'p'), false}, {"    ", false},
                                          {std::string(20, 'p'), true}, {"abcd", true}}) {
        // What a save leaves behind is undone first, so a file or flag from the pass before cannot
        // count for this one.
        std::filesystem::remove(config_);
        state_.api_key_locked = false;
        state_.api_key_notice.reset();
        state_.lock_password = state_.lock_confirmation = password;
        idle();
        click(*save);
        EXPECT_EQ(state_.api_key_locked, saves) << '"' << password << '"';
        EXPECT_EQ(std::filesystem::exists(config_), saves) << '"' << password << '"';
    }
    // The locked line's "🗑 Forget" deletes the stored key on a click.
    ASSERT_TRUE(state_.api_key_locked);
    state_.api_key_input.clear();
    idle();
    const std::optional<ImVec2> forget = find_item(table_item("🗑 Forget"), ImVec2(0, 0), ImVec2(600, 700), ImVec2(10, 5));
    ASSERT_TRUE(forget.has_value());
    click(*forget);
    EXPECT_FALSE(state_.api_key_locked);
    EXPECT_FALSE(std::filesystem::exists(config_));
    EXPECT_EQ(state_.api_key_notice, "Saved API key deleted.");
}

// ---- The prompt bar's lookup popup and input repairs ------------------------

class AiPromptGui : public AiTabGui {
protected:
    // Adds what the lookup popup needs: arrow keys and Escape, and a DBC on bus 1 whose names it
    // offers. The context keeps a pointer to databases_, so the map has to live as long as frames
    // are drawn; as a member it does.
    void SetUp() override {
        AiTabGui::SetUp();
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_DownArrow] = kDown;
        io.KeyMap[ImGuiKey_UpArrow] = kUp;
        io.KeyMap[ImGuiKey_Escape] = kEscape;
        databases_[1] = std::make_shared<const DbcDatabase>(test_support::database_from_text(test::kEngineDataDbc));
        context_.databases = &databases_;
        idle();
    }
    void press(int key) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[key] = true;
        frame({-100, -100}, false);
        io.KeysDown[key] = false;
        frame({-100, -100}, false);
    }
    // ImGui gives this state only for the field being edited, so call it only while the editor has
    // the focus. The value counts characters, not bytes.
    std::size_t caret() const { return static_cast<std::size_t>(ImGui::GetInputTextState(id("##ai_prompt"))->Stb.cursor); }
    ImGuiWindow* popup() const {
        ImGuiWindow* window = ImGui::FindWindowByName("##ai_lookup_popup");
        // ImGui keeps a window after it stops being drawn, so a closed popup is still found by
        // name. Active tells whether it was drawn in the last frame; otherwise nullptr is
        // returned.
        return window != nullptr && window->Active ? window : nullptr;
    }

    DbcDatabaseMap databases_;
};

TEST_F(AiPromptGui, EnterPicksTheHighlightedNameWithoutSendingAndTheEditorKeepsTheFocus) {
    focus_prompt();
    type("show #s:eng");
    EXPECT_EQ(view_.lookup.key, "s:eng");
    ASSERT_NE(popup(), nullptr);
    press(kDown);
    EXPECT_EQ(view_.lookup.selected, 1u);
    // Enter has two meanings here: with the popup open it belongs to the highlighted row, and only
    // without one does it send.
    press_enter();
    EXPECT_EQ(state().prompt_input, "show EngineTemp ");
    EXPECT_EQ(sends_, 0);
    EXPECT_TRUE(view_.lookup.key.empty());
    // An active ImGui editor holds its own copy of the text, so the replaced draft and the new
    // caret are given two more frames to settle in it.
    idle();
    idle();
    EXPECT_EQ(GImGui->ActiveId, id("##ai_prompt"));
    // The 5 characters of "show ", the 10 of EngineTemp and the blank make 16.
    EXPECT_EQ(caret(), 16u) << "after the blank";
    type("now");
    EXPECT_EQ(state().prompt_input, "show EngineTemp now");
}

TEST_F(AiPromptGui, ArrowsWrapAndEscapeKeepsThePopupClosedUntilTheQueryChanges) {
    focus_prompt();
    type("#s:");
    // An empty query lists the DBC's three signals, so the rows run from 0 to 2.
    press(kUp);
    EXPECT_EQ(view_.lookup.selected, 2u) << "Up on the first row";
    press(kDown);
    EXPECT_EQ(view_.lookup.selected, 0u) << "Down on the last row";
    press(kEscape);
    // The trigger is still in the draft, so each frame finds the same query again; the dismissal
    // has to hold against it.
    for (int i = 0; i < 3; ++i) {
        idle();
        EXPECT_TRUE(view_.lookup.key.empty());
        EXPECT_EQ(popup(), nullptr);
    }
    EXPECT_EQ(state().prompt_input, "#s:") << "Escape went to the popup, not the editor";
    EXPECT_EQ(GImGui->ActiveId, id("##ai_prompt"));
    press_enter();
    EXPECT_EQ(sends_, 1) << "a closed popup takes no Enter";
    type("l");
    EXPECT_EQ(view_.lookup.key, "s:l");
}

TEST_F(AiPromptGui, ThePopupStateClearsWhenTheEditorLosesTheFocus) {
    focus_prompt();
    type("#m:1a0");
    EXPECT_EQ(view_.lookup.key, "m:1a0");
    // The query still stands in the draft, so it is the lost focus alone that closes the popup.
    ImGui::ClearActiveID();
    idle();
    EXPECT_TRUE(view_.lookup.key.empty());
    EXPECT_EQ(popup(), nullptr);
}

TEST_F(AiPromptGui, ThePopupOpensBelowTheEditorOrAboveItWhenTheEditorIsLow) {
    focus_prompt();
    type("#s:");
    ASSERT_NE(popup(), nullptr);
    const ImGuiWindow* tab = ImGui::FindWindowByName("ai_tab");
    EXPECT_GT(popup()->Pos.y, tab->Pos.y + 550) << "below the editor near the window's foot";
    EXPECT_LT(popup()->Pos.y + popup()->Size.y, 800.0f);
    // Shrinks the screen to the tab's own height of 600, so that the popup no longer fits below
    // the editor and has to turn upwards.
    ImGui::GetIO().DisplaySize = ImVec2(1200, 600);
    idle();
    ASSERT_NE(popup(), nullptr);
    EXPECT_LT(popup()->Pos.y, 500.0f) << "above the editor";
    EXPECT_LE(popup()->Pos.y + popup()->Size.y, 600.0f);
}

TEST_F(AiPromptGui, LooseJamoBecomeSyllablesAndAMissedShiftSymbolIsAdded) {
    focus_prompt();
    // The three jamo arrive in one frame as loose letters. The repair rewrites the draft, and the
    // frames after it let the active editor take up the new text.
    ImGui::GetIO().AddInputCharactersUTF8("ㅎㅏㄴ");
    frame({-100, -100}, false);
    idle();
    idle();
    EXPECT_EQ(state().prompt_input, "한");
    EXPECT_EQ(GImGui->ActiveId, id("##ai_prompt"));
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = true;
    io.KeysDown['2'] = true;
    // Shift+2 goes down with no character sent along, which is the case of a missed symbol; the
    // tab has to add @ by itself.
    frame({-100, -100}, false);
    io.KeysDown['2'] = false;
    io.KeyShift = false;
    idle();
    idle();
    EXPECT_EQ(state().prompt_input, "한@");
    // A layout whose Shift+2 typed its own character gets nothing more.
    io.KeyShift = true;
    io.KeysDown['2'] = true;
    io.AddInputCharacter('"');
    frame({-100, -100}, false);
    io.KeysDown['2'] = false;
    io.KeyShift = false;
    idle();
    EXPECT_EQ(state().prompt_input, "한@\"");
}

TEST_F(AiPromptGui, CtrlEnterRunsTheDraftAsCommandsAndSendsNothing) {
    focus_prompt();
    type("@log.ids");
    press_enter(false, true);
    EXPECT_EQ(command_runs_, 1);
    EXPECT_EQ(sends_, 0);
    EXPECT_EQ(state().prompt_input, "@log.ids");
}

// ---- Settings: lock box, unlock form and the local model ------------------

class AiKeyFormsGui : public AiTabGui {
protected:
    std::vector<std::string> lines(const char* window) {
        return test::drawn_lines(*ImGui::FindWindowByName(window)->DrawList);
    }
    static bool has(const std::vector<std::string>& lines, std::string_view text) {
        return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    // The provider's key "sk-right" locked in `file` with the password "four",
    // its field emptied as a locked key leaves it, and one frame drawn.
    void lock_the_key_of(AiProvider provider, const std::filesystem::path& file) {
        context_.credentials_file = file;
        state().provider = provider;
        state().api_key_input = "sk-right";
        // Writes the locked key to the file, so that a test can unlock it with "four" and get the
        // true key back. The notice is removed below, so that a later one can only come from the
        // test's own step.
        lock_api_key(state(), "four", "four", context_.credentials_file);
        state().api_key_input.clear();
        state().api_key_notice.reset();
        idle();
    }
};

TEST_F(AiKeyFormsGui, AWrongPasswordTurnsTheUnlockFieldRedAndTheRightOneLoadsTheKey) {
    testing::TempDir dir;
    context_.credentials_file = dir.path() / "credentials.json";
    state().provider = AiProvider::Claude;
    state().api_key_input = "sk-right";
    lock_api_key(state(), "four", "four", context_.credentials_file);
    ASSERT_TRUE(state().api_key_locked);
    state().api_key_input.clear();
    idle();
    activate(id("##ai_unlock_password"));
    type("wrong");
    press_enter();
    EXPECT_EQ(state().api_key_error, "Incorrect password! Try again.");
    EXPECT_TRUE(state().api_key_input.empty());
    idle();
    EXPECT_TRUE(has(lines("ai_tab"), "Incorrectpw")) << "the red hint";
    activate(id("##ai_unlock_password"));
    type("four");
    EXPECT_FALSE(state().api_key_error.has_value()) << "an edit clears the error";
    EXPECT_EQ(state().unlock_password, "four");
    EXPECT_TRUE(state().lock_password.empty()) << "the lock box keeps a field of its own";
    press_enter();
    EXPECT_EQ(state().api_key_input, "sk-right");
    EXPECT_EQ(state().api_key_notice, "API Key successfully unlocked!");
}

TEST_F(AiKeyFormsGui, TheUnlockArrowTakesNoClickWhileThePasswordIsBlank) {
    testing::TempDir dir;
    lock_the_key_of(AiProvider::Grok, dir.path() / "credentials.json");
    ASSERT_TRUE(state().api_key_locked);
    const ImVec2 arrow = bar_button("↩##ai_unlock");
    for (const char* typed : {"", "   "}) {
        state().unlock_password = typed;
        idle();
        click(arrow);
        // A wrong password would have set the error, so its absence shows that the click started
        // no unlock.
        EXPECT_FALSE(state().api_key_error.has_value()) << "no unlock ran for \"" << typed << '"';
    }
    state().unlock_password = "four";
    idle();
    click(arrow);
    EXPECT_EQ(state().api_key_input, "sk-right");
}

// Enter in the empty unlock field runs the unlock, which fails as a wrong
// password does, while the arrow stays disabled.
TEST_F(AiKeyFormsGui, EnterInTheEmptyUnlockFieldTriesItAndShowsTheWrongPassword) {
    testing::TempDir dir;
    lock_the_key_of(AiProvider::Claude, dir.path() / "credentials.json");
    ASSERT_TRUE(state().api_key_locked);
    activate(id("##ai_unlock_password"));
    press_enter();
    EXPECT_EQ(state().api_key_error, "Incorrect password! Try again.");
    EXPECT_TRUE(state().api_key_input.empty());
    idle();
    EXPECT_TRUE(has(lines("ai_tab"), "Incorrectpw")) << "the red hint";
    const ImGuiWindow* tab = ImGui::FindWindowByName("ai_tab");
    ASSERT_NE(tab, nullptr);
    bool red_frame = false;
    // The outline has a colour of its own, so a single vertex of it in the window's draw list is
    // proof enough.
    for (const ImDrawVert& v : tab->DrawList->VtxBuffer) red_frame = red_frame || v.col == IM_COL32(220, 50, 50, 255);
    EXPECT_TRUE(red_frame) << "the field's red outline";
}

// Puts the settings panel in place of the tab by overriding draw(), so window_id_ is the panel's
// and the tab's items can no longer be reached; table_item() finds the panel's. One folder serves
// as the user's data and one as the program's own, and each test fills them as its case needs.
class AiLocalPanelGui : public AiKeyFormsGui {
protected:
    void SetUp() override {
        AiKeyFormsGui::SetUp();
        context_.pack_roots = PackRoots{dir_.path() / "data", dir_.path() / "bin"};
        context_.server_slot = &slot_;
        state().provider = AiProvider::Local;
        state().model = "qwen3.5-2b-q4";
    }
    void touch(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    // The settings popup drawn in its own window.
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 700));
        ImGui::Begin("settings", nullptr, ImGuiWindowFlags_NoDecoration);
        window_id_ = ImGui::GetCurrentWindow()->ID;
        AiTabRequests requests;
        show_ai_settings(state(), context_, requests);
        if (requests.delete_model) deletions_.push_back(*requests.delete_model);
        ImGui::End();
    }
    ImGuiID table_item(const char* label) const {
        return ImHashStr(label, 0, ImHashStr("ai_settings_grid", 0, window_id_));
    }

    // The default model as the installer leaves it in the user's data folder.
    void install_user_model() {
        const std::filesystem::path data = dir_.path() / "data";
        touch(data / "ai" / "llama-server");
        touch(data / "ai" / "models" / "qwen3.5-2b-q4.gguf");
        // The record lists paths relative to the data folder. The server's hash is taken from the
        // file just written, so the two agree.
        const PackFileList record{{PackFile{"ai/llama-server", *sha256_of_file(data / "ai" / "llama-server"), ""},
                                   PackFile{"ai/models/qwen3.5-2b-q4.gguf", std::string(64, '0'), "qwen3.5-2b-q4"}}};
        std::ofstream(data / kInstalledFilesRecord) << json::to_pretty_text(record);
        state().local_model.reset();  // as when the settings open
    }

    testing::TempDir dir_;
    std::optional<LocalAiServer> slot_;
};

TEST_F(AiLocalPanelGui, TheModelDeleteButtonTakesNoClickWhileARequestOrAnInstallRuns) {
    install_user_model();
    idle();
    const std::optional<ImVec2> bin = find_item(table_item("🗑##ai_delete_model"), ImVec2(0, 0), ImVec2(900, 300), ImVec2(6, 5));
    ASSERT_TRUE(bin.has_value());
    struct Case {
        bool busy;
        bool installing;
        bool asks;
    };
    // The free case stands last and shows that the point does hit the button, without which the
    // two refusals would prove nothing.
    for (const Case& c : {Case{true, false, false}, Case{false, true, false}, Case{false, false, true}}) {
        // An open question from an earlier pass would look like a click that got through, so it is
        // cleared each time.
        state().delete_confirmation.reset();
        state().busy = c.busy;
        state().installing = c.installing;
        idle();
        click(*bin);
        EXPECT_EQ(state().delete_confirmation.has_value(), c.asks) << "busy " << c.busy << " installing " << c.installing;
    }
}

TEST_F(AiLocalPanelGui, ABundledPackIsIncludedAndOffersNoDelete) {
    // The files lie in the program's folder, with the data folder left empty; this place is what
    // makes the panel call the model included.
    touch(dir_.path() / "bin" / "ai" / "llama-server");
    touch(dir_.path() / "bin" / "ai" / "models" / "qwen3.5-2b-q4.gguf");
    state().local_model.reset();  // as when the settings open
    idle();
    EXPECT_TRUE(has(lines("settings"), "IncludedwithNarvo"));
    activate(table_item("🗑##ai_delete_model"));
    EXPECT_FALSE(state().delete_confirmation.has_value());
}

TEST_F(AiLocalPanelGui, AnInstalledModelIsDeletedOnlyAfterAConfirmationNamingItsFiles) {
    install_user_model();
    idle();
    EXPECT_TRUE(has(lines("settings"), "Installedandready"));
    activate(table_item("🗑##ai_delete_model"));
    ASSERT_EQ(state().delete_confirmation, "qwen3.5-2b-q4");
    idle();
    EXPECT_TRUE(has(lines("settings"), "Deletethismodelfromthisdevice?"));
    // The file's path wraps at the column's end: its lines read as one text.
    std::string confirmation;
    for (const std::string& line : lines("settings")) confirmation += line;
    EXPECT_NE(confirmation.find("qwen3.5-2b-q4.gguf"), std::string::npos) << "the confirmation names the file";
    activate(table_item("Cancel"));
    EXPECT_FALSE(state().delete_confirmation.has_value());
    // Cancel must leave the way open: the second round asks again and is confirmed. The model's
    // name then goes out as a request, which draw() collects.
    activate(table_item("🗑##ai_delete_model"));
    activate(table_item("Delete"));
    EXPECT_EQ(deletions_, std::vector<std::string>{"qwen3.5-2b-q4"});
}

TEST_F(AiLocalPanelGui, TheInstallProgressShowsAFullOrEmptyBarAndItsDetailLine) {
    state().installing = true;
    const auto progress = [&](std::optional<float> percent, std::optional<std::string> left, std::optional<std::string> speed) {
        // The progress sits behind the installer's mutex, so the test takes the lock before
        // changing it, as other users of the value must.
        std::lock_guard lock(state().installer->mutex);
        state().installer->progress = InstallerProgress{"Downloading model", std::move(left), std::move(speed), percent};
    };
    // The width the bar's fill is drawn at: the span of the vertices in the fill colour (none: no fill).
    const auto fill_width = [] {
        // Vertices in this colour belong to the bar's fill, so their span is its width. The
        // starting values are swapped extremes: with no such vertex, right stays below left and
        // the width is 0.
        const ImU32 fill = ImGui::GetColorU32(ImGuiCol_PlotHistogram);
        float left = std::numeric_limits<float>::max();
        float right = std::numeric_limits<float>::lowest();
        for (const ImDrawVert& vertex : ImGui::FindWindowByName("settings")->DrawList->VtxBuffer) {
            if (vertex.col != fill) continue;
            left = std::min(left, vertex.pos.x);
            right = std::max(right, vertex.pos.x);
        }
        return right > left ? right - left : 0.0f;
    };
    progress(150.0f, "2m", "1.5M");
    idle();
    EXPECT_TRUE(has(lines("settings"), "Downloadingmodel"));
    EXPECT_TRUE(has(lines("settings"), "about2mremaining1.5MB/s"));
    EXPECT_TRUE(has(lines("settings"), "Thiscantakeseveralminutes.KeepNarvoopen."));
    const float full = fill_width();
    EXPECT_GT(full, 100.0f) << "past 100 % the bar is full";
    // Measured against the full bar from before, so the check does not depend on how wide the
    // panel is.
    progress(40.0f, "2m", "1.5M");
    idle();
    EXPECT_NEAR(fill_width() / full, 0.4f, 0.02f) << "40 % fills two fifths of the bar";
    progress(-5.0f, std::nullopt, "800k");
    idle();
    EXPECT_TRUE(has(lines("settings"), "800kB/s"));
    EXPECT_FALSE(has(lines("settings"), "remaining"));
    EXPECT_EQ(fill_width(), 0.0f) << "below 0 % the bar is empty";
    for (const auto& [progress_value, detail] : std::initializer_list<std::pair<InstallerProgress, const char*>>{
             {InstallerProgress{"", "2m", "1.5M", 10.0f}, "about 2m remaining · 1.5MB/s"},
             {InstallerProgress{"", std::nullopt, "800k", 10.0f}, "800kB/s"},
             {InstallerProgress{"", "5s", std::nullopt, 10.0f}, "about 5s remaining"},
             {InstallerProgress{}, ""}}) {
        EXPECT_EQ(install_detail_line(progress_value), detail);
    }
}

TEST_F(AiLocalPanelGui, TheFakeInstallerRunsFromTheButtonToAnInstalledModel) {
    const std::filesystem::path installer = dir_.path() / "bin" / "ai-installer";
    std::filesystem::create_directories(installer);
    std::filesystem::copy_file(std::filesystem::path(NARVO_SOURCE_DIR) / "tests" / "ai" / "fake_install_ai_pack.sh",
                               installer / kInstallerScript);
    const auto sha = [&](std::string_view text) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the next line hashes the file.
        std::ofstream(dir_.path() / "scratch", std::ios::binary) << text;
        return *sha256_of_file(dir_.path() / "scratch");
    };
    // Lists one server and one model with the hashes of the texts "server" and "model", against
    // which the installed files are held.
    const PackFileList manifest{{PackFile{"ai/llama-server", sha("server"), ""},
                                 PackFile{"ai/models/Qwen3.5-2B-Q4_K_M.gguf", sha("model"), "qwen3.5-2b-q4"}}};
    std::ofstream(installer / kInstallerManifest) << json::to_pretty_text(manifest);
    std::ofstream(installer / "fake_mode") << "";
    idle();
    EXPECT_TRUE(has(lines("settings"), "TheselectedlocalAImodelisnotinstalled."));
    activate(table_item("Download & Install"));
    EXPECT_TRUE(state().installing);
    // Up to 400 rounds of 25 ms, about 10 seconds. Frames are drawn all along, so that the panel
    // can follow the install to its end.
    for (int i = 0; i < 400 && state().installing; ++i) {
        std::this_thread::sleep_for(25ms);
        idle();
    }
    ASSERT_FALSE(state().installing);
    idle();
    EXPECT_TRUE(has(lines("settings"), "LocalAIinstallationcompleted."));
    EXPECT_TRUE(has(lines("settings"), "Installedandready"));
}

TEST_F(AiSettingsGui, TheRememberBoxNeedsAKeyAndTheLockBoxSavesAndClearsItsPasswords) {
    state_.provider = AiProvider::Gemini;
    state_.api_key_input = "   ";
    state_.remember_api_key = true;
    idle();
    EXPECT_FALSE(state_.remember_api_key) << "a blank key cannot be remembered";
    state_.api_key_input = "sk-key";
    activate(table_item("🔒 Remember securely on this PC"));
    ASSERT_TRUE(state_.remember_api_key);
    // Which passwords enable the button is the rule's table; here the button saves.
    state_.lock_password = state_.lock_confirmation = "abcd";
    idle();
    activate(table_item("💾 Save Securely"));
    EXPECT_TRUE(state_.api_key_locked);
    EXPECT_EQ(state_.api_key_notice, "API Key securely saved and locked!");
    // The passwords are needed for the save alone, and are wiped from the state once it has
    // succeeded.
    EXPECT_TRUE(state_.lock_password.empty());
}

}  // namespace
}  // namespace narvo
