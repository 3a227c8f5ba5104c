// The tune editor of the Calibration tab driven headless through the whole
// tab: hexadecimal display and editing forms, Enter held down writes once,
// Escape, Tab, a click elsewhere and a disconnect leave edit mode, and an
// invalid or blank text never raises a write.

#include "views/calibration/tab.hpp"

#include "support/drawn_text.hpp"
#include "support/headless_gui.hpp"

namespace narvo {
namespace {

constexpr int kTab = 9;
const ImVec2 kAway(-100, -100);

class CalibrationTuneGui : public HeadlessGuiBase {
protected:
    XcpEngine xcp;
    CalibrationState state;
    std::vector<CalibrationAction> raised;  // every action the tab raised, in order
    std::string gain_key;
    std::string ratio_key;

    void SetUp() override {
        HeadlessGuiBase::SetUp();
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Enter] = kEnter;
        io.KeyMap[ImGuiKey_Escape] = kEscape;
        io.KeyMap[ImGuiKey_Tab] = kTab;
        const std::string sid = add_calibration_session(xcp, state, {});
        XcpSession& session = xcp.workspace.sessions[0];
        session.symbol_path = "/defs/ecu.elf";
        XcpVariable gain;
        gain.symbol = XcpSymbol{"1000:gain", "gain", 0x1000, XcpDataType::U16, 2, true, {}};
        gain.id = gain.symbol.id;
        gain.role = XcpVariableRole::Parameter;
        gain.enabled = true;
        XcpVariable ratio = gain;
        ratio.symbol = XcpSymbol{"2000:ratio", "ratio", 0x2000, XcpDataType::F32, 4, true, {}};
        ratio.id = ratio.symbol.id;
        session.variables = {gain, ratio};
        session_view(xcp, sid).connection = XcpConnectionState::Connected;
        state.hex_display = true;
        gain_key = xcp_tune_key(sid, gain.id);
        ratio_key = xcp_tune_key(sid, ratio.id);
    }

    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_calibration_tab(xcp, state, {});
        ImGui::End();
        if (state.pending_action) raised.push_back(*std::exchange(state.pending_action, std::nullopt));
    }

    // Where the empty fields' hints are drawn, top to bottom (the rows sort by name: gain, ratio).
    static std::vector<ImVec2> hint_positions() {
        std::vector<const ImDrawList*> lists;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i) lists.push_back(data->CmdLists[i]);
        std::vector<ImVec2> found;
        for (const test::DrawnLine& line : test::drawn_glyph_lines(lists)) {
            for (std::size_t at = line.text.find("Setvalue"); at != std::string::npos; at = line.text.find("Setvalue", at + 1)) {
                found.emplace_back(line.lefts[at] + 10.0f, line.top + 6.0f);
            }
        }
        return found;
    }

    void press(int key, int frames = 1) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[key] = true;
        for (int i = 0; i < frames; ++i) frame(kAway, false);
        io.KeysDown[key] = false;
        frame(kAway, false);
    }

    [[nodiscard]] std::vector<XcpRequest::WriteValue> writes() const {
        std::vector<XcpRequest::WriteValue> out;
        for (const CalibrationAction& action : raised) {
            if (const auto* send = std::get_if<CalibrationAction::SendRequest>(&action.body)) {
                if (const auto* write = std::get_if<XcpRequest::WriteValue>(&send->request.body)) out.push_back(*write);
            }
        }
        return out;
    }

    [[nodiscard]] bool editing() const { return state.editing_tune_field.has_value(); }
};

TEST_F(CalibrationTuneGui, HexFormsEnterHeldWritesOnceAndEscapeTabOrAClickLeave) {
    frame(kAway, false);
    frame(kAway, false);
    const std::vector<ImVec2> fields = hint_positions();
    ASSERT_EQ(fields.size(), 2u) << "both empty fields show the hint";
    const ImVec2 gain = fields[0];
    const ImVec2 ratio = fields[1];

    // Typed digits are shown with "0x" once Escape leaves the field; no write.
    click(gain);
    ASSERT_TRUE(editing());
    type("1a");
    EXPECT_EQ(state.tune_inputs[gain_key], "1a");
    press(kEscape);
    EXPECT_FALSE(editing());
    EXPECT_EQ(state.tune_inputs[gain_key], "0x1A");
    EXPECT_TRUE(writes().empty());

    // Clicking in shows the bare digits; Enter held for a second writes once and the field stays in edit mode.
    click(gain);
    ASSERT_TRUE(editing());
    EXPECT_EQ(state.tune_inputs[gain_key], "1A");
    press(kEnter, 60);
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].variable_id, "1000:gain");
    EXPECT_EQ(writes()[0].value, "0x1A");
    EXPECT_TRUE(writes()[0].hex);
    EXPECT_TRUE(editing()) << "Enter keeps the field in edit mode";
    press(kEnter);
    EXPECT_EQ(writes().size(), 2u) << "each new press writes again";

    // Tab leaves (keyboard focus moves on, to the next field when it takes focus).
    const auto gain_field = state.editing_tune_field;
    press(kTab);
    EXPECT_NE(state.editing_tune_field, gain_field);
    EXPECT_EQ(state.tune_inputs[gain_key], "0x1A");
    click(ImVec2(600, 700));
    EXPECT_FALSE(editing());

    // A click into the other field leaves the first and edits the second; a float never takes "0x".
    click(gain);
    ASSERT_TRUE(editing());
    const auto first_field = state.editing_tune_field;
    click(ratio);
    ASSERT_TRUE(editing());
    EXPECT_NE(state.editing_tune_field, first_field);
    type("1.5");
    press(kEnter);
    ASSERT_EQ(writes().size(), 3u);
    EXPECT_EQ(writes()[2].value, "1.5");
    click(ImVec2(600, 700));
    EXPECT_FALSE(editing()) << "a click elsewhere leaves";
    EXPECT_EQ(state.tune_inputs[ratio_key], "1.5");

    // A disconnect while editing disables the field, which leaves edit mode.
    click(gain);
    ASSERT_TRUE(editing());
    session_view(xcp, "xcp_1").connection = XcpConnectionState::Disconnected;
    frame(kAway, false);
    frame(kAway, false);
    EXPECT_FALSE(editing());
    EXPECT_EQ(writes().size(), 3u);
}

TEST_F(CalibrationTuneGui, InvalidOrBlankTextSendsNothingAndKeepsItsText) {
    frame(kAway, false);
    frame(kAway, false);
    const std::vector<ImVec2> fields = hint_positions();
    ASSERT_EQ(fields.size(), 2u);
    const ImVec2 gain = fields[0];

    for (const char* typed : {"", "   ", "zz", "1FFFF", "0x0x1"}) {
        SCOPED_TRACE(typed);
        state.tune_inputs[gain_key].clear();
        frame(kAway, false);
        click(gain);
        ASSERT_TRUE(editing());
        type(typed);
        press(kEnter);
        press(kEnter, 40);
        EXPECT_TRUE(writes().empty());
        press(kEscape);
        EXPECT_FALSE(editing());
        EXPECT_TRUE(writes().empty());
        EXPECT_EQ(state.tune_inputs[gain_key], typed) << "an invalid text is never given the 0x form";
    }
}

}  // namespace
}  // namespace narvo
