// Drives the Calibration tab's real drawing code headless: the top bar's
// light, status and hover texts in each state, and the actions its clicks raise.

#include "views/calibration/tab.hpp"

#include "support/headless_gui.hpp"
#include "views/calibration/labels.hpp"
#include "views/calibration/top_bar.hpp"

namespace narvo {
namespace {

// The refusal texts have an order: loading in progress comes before a changed file, that before a
// blocked definition, and that before unresolved selections. Neighbouring obstacles are set
// together in the cases to pin this down. The Connected row sets all four and stays available,
// since they hold back connecting and not disconnecting.
TEST(CalibrationTopBar, LightStatusAndHoverTextsInEachState) {
    struct Case {
        XcpConnectionState connection;
        bool busy, changed, blocked, unresolved;
        bool green, available;
        std::string hover, status;
        bool removable;
    };
    const std::string connect = "Connect ECU1";
    const std::vector<Case> cases = {
        {XcpConnectionState::Disconnected, false, false, false, false, false, true, connect, "Status: Disconnected", true},
        {XcpConnectionState::Failed, false, false, false, false, false, true, connect, "Status: Error", true},
        {XcpConnectionState::Connecting, false, false, false, false, false, false,
         "The connection request is still in progress.", "Status: Connecting", false},
        {XcpConnectionState::Connected, true, true, true, true, true, true, "Disconnect ECU1", "Status: Connected", false},
        {XcpConnectionState::DaqRunning, false, false, false, false, true, true, "Disconnect ECU1", "Status: Connected", false},
        {XcpConnectionState::Disconnected, true, true, false, false, false, false,
         "Wait for definition loading to finish before connecting.", "Status: Disconnected", true},
        {XcpConnectionState::Disconnected, false, true, true, false, false, false,
         "The loaded definition file changed. Reload it before connecting.", "Status: Disconnected", true},
        {XcpConnectionState::Failed, false, false, true, true, false, false,
         "The definition file is unavailable or invalid. Restore or load it before connecting.", "Status: Error", true},
        {XcpConnectionState::Disconnected, false, false, false, true, false, false,
         "Some Managed selections were not found in the current definition. Remove the red unresolved selections before "
         "connecting.",
         "Status: Disconnected", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hover + " / " + c.status);
        XcpSession session;
        session.id = "xcp_1";
        session.name = "ECU1";
        // The session has no variables, so even a default selection matches nothing and counts as
        // unresolved.
        if (c.unresolved) session.variable_configs.push_back(XcpVariableConfig{});
        XcpSessionRuntimeView view;
        view.connection = c.connection;
        view.definition.change_confirmed = c.changed;
        view.definition.connect_blocked = c.blocked;
        const CalibrationTopBar bar = calibration_top_bar(session, view, c.busy);
        EXPECT_EQ(bar.light_green, c.green);
        EXPECT_EQ(bar.action_available, c.available);
        EXPECT_EQ(bar.light_hover, c.hover);
        EXPECT_EQ(bar.status, c.status);
        EXPECT_EQ(bar.removable, c.removable);
        EXPECT_EQ(bar.remove_hover, c.removable ? "Remove selected session" : "Disconnect before removing this XCP session.");
    }
    CalibrationTopBar bar;
    bar.light_green = true;
    // The colour is packed with alpha in the top byte, then blue, green and red: 0x5A, 0xBE and
    // 0x28 are blue 90, green 190 and red 40.
    EXPECT_EQ(calibration_light_rgba(bar), 0xFF5ABE28u);
    bar.light_green = false;
    // Dimming scales alpha as well and rounds to the nearest number: 255 × 0.45 = 114.75 becomes
    // 115, where cutting off would give 114.
    bar.action_available = false;
    // Red dimmed: 225 × 0.45 = 101, 65 × 0.45 = 29, alpha 115.
    EXPECT_EQ(calibration_light_rgba(bar), (115u << 24) | (29u << 16) | (29u << 8) | 101u);
}

// Hexadecimal text takes its width from the access type, not from the 64-bit sample: -1 read as I8
// is 0xFF, and -2 read as I32 is 0xFFFFFFFE. Floating values ignore the hex flag, and a whole one
// such as 3.0 is shown without decimals.
TEST(CalibrationLiveValue, DecimalHexAndFloating) {
    struct Case {
        SampleValue value;
        XcpDataType access;
        bool hex;
        std::string text;
    };
    const std::vector<Case> cases = {
        {std::uint64_t{255}, XcpDataType::U8, false, "255"},  {std::uint64_t{255}, XcpDataType::U8, true, "0xFF"},
        {std::int64_t{-1}, XcpDataType::I8, true, "0xFF"},    {std::int64_t{-1}, XcpDataType::I8, false, "-1"},
        {std::int64_t{-2}, XcpDataType::I32, true, "0xFFFFFFFE"}, {std::int64_t{-3}, XcpDataType::I64, true, "0xFFFFFFFFFFFFFFFD"},
        {2.5, XcpDataType::F32, true, "2.5"},                 {3.0, XcpDataType::F64, false, "3"},
        {1.5, XcpDataType::F64, false, "1.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_xcp_live_value(c.value, c.access, c.hex), c.text) << c.text;
}

// Draws the complete tab in each frame and leaves the raised action in the state, so a test has to
// reset pending_action itself before it can tell whether the next click raised anything.
class CalibrationTabGui : public HeadlessGuiBase {
protected:
    XcpEngine xcp;
    CalibrationState state;

    void draw() override {
        // The window is pinned to the origin and fills the display, which keeps mouse positions
        // valid from frame to frame and puts the top bar inside the area that find() scans.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("calibration", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_calibration_tab(xcp, state, {});
        ImGui::End();
    }
    // The centre of the item with this label, found by hovering the top rows.
    std::optional<ImVec2> find(const char* label) {
        // This frame must come first: the window exists only once it has been drawn, and the
        // lookup by name on the next line needs it. The mouse is outside, so no item starts out
        // hovered.
        frame({-100, -100}, false);
        // The id is hashed from the label with the window's own seed, so only items submitted
        // directly in this window, outside any pushed id or child window, can be found.
        const ImGuiID id = ImGui::FindWindowByName("calibration")->GetID(label);
        // Rows from 4 to 36 are probed in steps of 4 pixels, and the first point that hits is
        // returned. A label that is not there costs the full scan of 10 rows by 300 columns, one
        // frame each.
        for (float y = 4; y < 40; y += 4) {
            for (float x = 2; x < 1200; x += 4) {
                frame({x, y}, false);
                // ImGui moves the hovered id to the previous-frame slot when a new frame begins,
                // so both slots are checked.
                if (GImGui->HoveredIdPreviousFrame == id || GImGui->HoveredId == id) return ImVec2(x, y);
            }
        }
        return std::nullopt;
    }
};

TEST_F(CalibrationTabGui, EmptyListOffersOnlyTheAddButton) {
    const auto add = find("+ Add XCP session");
    ASSERT_TRUE(add.has_value());
    click(*add);
    ASSERT_TRUE(state.pending_action.has_value());
    EXPECT_TRUE(std::holds_alternative<CalibrationAction::AddSession>(state.pending_action->body));
    // The click only raised an action and nothing here carries it out, so the list is still empty
    // and there is no light to find.
    EXPECT_FALSE(find("##xcp_light").has_value());
}

TEST_F(CalibrationTabGui, LightConnectsAndDisconnectsRemoveWaitsForDisconnect) {
    (void)add_calibration_session(xcp, state, {});
    (void)add_calibration_session(xcp, state, {});
    state.selected_session = 7;  // beyond the list: clamped to the last session
    const auto light = find("##xcp_light");
    ASSERT_TRUE(light.has_value());
    // The clamping happens while drawing, so the frames run by find() have already corrected the
    // index.
    EXPECT_EQ(state.selected_session, 1u);
    click(*light);
    ASSERT_TRUE(state.pending_action.has_value());
    const auto* send = std::get_if<CalibrationAction::SendRequest>(&state.pending_action->body);
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->session_id, "xcp_2");
    EXPECT_TRUE(std::holds_alternative<XcpRequest::Connect>(send->request.body));

    // Without this reset the Connect action from the first click would still be there, and the
    // check after the next click could be reading the old one.
    state.pending_action.reset();
    session_view(xcp, "xcp_2").connection = XcpConnectionState::DaqRunning;
    click(*light);
    send = std::get_if<CalibrationAction::SendRequest>(&state.pending_action->body);
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(std::holds_alternative<XcpRequest::Disconnect>(send->request.body));

    // Connecting: neither the light nor "−" answers.
    state.pending_action.reset();
    session_view(xcp, "xcp_2").connection = XcpConnectionState::Connecting;
    click(*light);
    EXPECT_FALSE(state.pending_action.has_value());
    // A failed connection allows removal again, so the same session that just refused clicks can
    // now be removed.
    session_view(xcp, "xcp_2").connection = XcpConnectionState::Failed;
    // These bytes are the UTF-8 form of the minus sign U+2212, not the ASCII hyphen; the id comes
    // from the label's bytes, so a hyphen would find nothing.
    const auto remove = find("\xE2\x88\x92");
    ASSERT_TRUE(remove.has_value());
    click(*remove);
    const auto* removal = std::get_if<CalibrationAction::RemoveSession>(&state.pending_action->body);
    ASSERT_NE(removal, nullptr);
    EXPECT_EQ(removal->session_id, "xcp_2");
}

}  // namespace
}  // namespace narvo
