// The rules behind the settings grid and the definition rows: hex identifier
// texts, Bus labels and the transport a picked bus sets, which connection
// states leave the settings editable, file names shown and proposed, the A2L
// extension, and when Reload is offered.

#include "views/calibration/settings.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

// Blanks at either end, one leading "+" and a 0x or 0X prefix are accepted, but a blank inside, a
// minus, or a prefix or sign without digits gives no value. The limit is on the value and not the
// text length: "000000012" has nine digits and is still 0x12, while "100000000" is one past the
// 32-bit maximum "FFFFFFFF" and is refused.
TEST(CalibrationSettings, HexIdentifierTexts) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {" 0x7e0 ", 0x7E0},     {"0X1fffffff", 0x1FFFFFFF}, {"100000000", std::nullopt}, {"000000012", 0x12},
        {"0x", std::nullopt},   {"+", std::nullopt},         {"-", std::nullopt},          {"-1", std::nullopt},
        {"7E 0", std::nullopt}, {"0x0x10", std::nullopt},    {"+7E0", 0x7E0},              {"", std::nullopt},
        {"FFFFFFFF", 0xFFFFFFFF},
    };
    // The quotes in the message make the empty text and the surrounding blanks visible when a case
    // fails.
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_xcp_hex_id(text), value) << "'" << text << "'";
}

TEST(CalibrationSettings, BusLabelsAndCanFdFollowTheFirstInputOfTheBus) {
    HardwareChannelConfig named;
    named.logical_bus = 2;
    named.name = "Chassis";
    named.protocol = CanProtocol::Can20;
    // Same bus as the first input but with another name and protocol, so reading the wrong entry
    // would change both the label and the CAN FD answer.
    HardwareChannelConfig second = named;
    second.name = "Other";
    second.protocol = CanProtocol::CanFd;
    HardwareChannelConfig blank;
    blank.logical_bus = 3;
    // A name made only of blanks counts as no name, so the label falls back to the plain "Bus 3".
    blank.name = "  ";
    blank.protocol = CanProtocol::CanFd;
    const std::vector<HardwareChannelConfig> inputs = {named, second, blank};
    EXPECT_EQ(format_xcp_bus_label(2, inputs), "Chassis (Bus 2)");
    EXPECT_EQ(format_xcp_bus_label(3, inputs), "Bus 3");
    EXPECT_EQ(format_xcp_bus_label(7, {}), "Bus 7");
    EXPECT_FALSE(xcp_bus_is_fd(2, inputs)) << "only the first input of the bus decides";
    EXPECT_TRUE(xcp_bus_is_fd(3, inputs));
    EXPECT_FALSE(xcp_bus_is_fd(9, inputs));
}

TEST(CalibrationSettings, PickingAnotherBusSetsTheTransportFromItsInput) {
    HardwareChannelConfig classic;
    classic.logical_bus = 1;
    classic.protocol = CanProtocol::Can20;
    HardwareChannelConfig fd = classic;
    fd.logical_bus = 2;
    fd.protocol = CanProtocol::CanFd;
    const std::vector<HardwareChannelConfig> inputs = {classic, fd};
    XcpTransportConfig t;
    // The transport starts on bus 1, so the first pick is a real change and takes the mode of the
    // input on bus 2.
    t.channel = 1;
    pick_xcp_bus(t, 2, inputs);
    EXPECT_EQ(t.channel, 2);
    EXPECT_EQ(t.mode, XcpTransportMode::CanFd);
    // The mode now differs from what bus 2 would give. Picking bus 2 again must see that the
    // channel is unchanged and leave the mode alone; deriving it again would overwrite this choice
    // with CAN FD.
    t.mode = XcpTransportMode::Classic;
    pick_xcp_bus(t, 2, inputs);
    EXPECT_EQ(t.mode, XcpTransportMode::Classic) << "the bus held again keeps the transport the user chose";
    pick_xcp_bus(t, 1, inputs);
    EXPECT_EQ(t.mode, XcpTransportMode::Classic);
    // Set to CAN FD first, so that Classic after the next pick can only come from the pick itself
    // and not from the state left by the step before.
    t.mode = XcpTransportMode::CanFd;
    pick_xcp_bus(t, 5, inputs);
    EXPECT_EQ(t.channel, 5);
    EXPECT_EQ(t.mode, XcpTransportMode::Classic) << "a bus without an input is classic CAN";
}

TEST(CalibrationSettings, SettingsAreEditableOnlyWhileDisconnectedOrFailed) {
    const std::vector<std::pair<XcpConnectionState, bool>> cases = {
        {XcpConnectionState::Disconnected, true},    {XcpConnectionState::Connecting, false},
        {XcpConnectionState::Connected, false},      {XcpConnectionState::ConfiguringDaq, false},
        {XcpConnectionState::DaqReady, false},       {XcpConnectionState::DaqRunning, false},
        {XcpConnectionState::Failed, true},
    };
    for (const auto& [state, editable] : cases) {
        // The state's name is added to the message because the loop reports the same source line
        // for each case.
        EXPECT_EQ(xcp_session_settings_editable(state), editable) << xcp_connection_state_name(state);
    }
}

TEST(CalibrationSettings, ProposedA2lNamesAndExtensions) {
    // Each character other than a letter, digit or underscore becomes one underscore, and runs are
    // not merged: the blank and the "#" before "1" give two.
    EXPECT_EQ(default_a2l_file_name("Engine ECU #1"), "Engine_ECU__1");
    // A name with no usable character left gets the fixed fallback instead of a row of
    // underscores.
    EXPECT_EQ(default_a2l_file_name("###"), "narvo_calibration");
    EXPECT_EQ(default_a2l_file_name("_a_"), "_a_");
    // The two UTF-8 bytes of one letter give a single underscore, so the replacement goes by
    // character and not by byte.
    EXPECT_EQ(default_a2l_file_name("M\xC3\xBCnchen"), "M_nchen");
    // The extension is compared without regard to case and the path is then left as it was; any
    // other extension is replaced, and a missing one is appended.
    EXPECT_EQ(with_a2l_extension("/d/calib.A2L"), "/d/calib.A2L");
    EXPECT_EQ(with_a2l_extension("/d/calib.txt"), "/d/calib.a2l");
    EXPECT_EQ(with_a2l_extension("/d/calib"), "/d/calib.a2l");
    EXPECT_EQ(with_a2l_extension("/d/.a2l"), "/d/.a2l.a2l") << "a leading dot starts no extension";
}

TEST(CalibrationSettings, FileNamesShownAndReloadOffered) {
    XcpSession session;
    session.symbol_path = "/defs/old.elf";
    session.a2l_path = "/defs/ecu.a2l";
    session.definition_source = XcpDefinitionSource::A2l;
    EXPECT_EQ(definition_file_label(session, DefinitionRowKind::A2l), "No A2L loaded") << "no variables yet";
    // One default variable is enough for the definition to count as loaded; a path and a source
    // alone are not. The ELF row still shows nothing although symbol_path is set, because the
    // session's source is A2L.
    session.variables.push_back(XcpVariable{});
    EXPECT_EQ(definition_file_label(session, DefinitionRowKind::A2l), "ecu.a2l");
    EXPECT_EQ(definition_file_label(session, DefinitionRowKind::Elf), "No ELF / AXF loaded");

    XcpSessionRuntimeView view;
    struct Case {
        DefinitionRowKind row;
        std::optional<DefinitionFileStamp> stamp;
        XcpConnectionState connection;
        bool busy;
        bool enabled;
        std::string hover;
    };
    const DefinitionFileStamp present{true, {}, 4};
    // The rows with a loaded, present file use Failed where the connection must not be the
    // obstacle, so the busy flag alone decides between the last two. The first row asks for ELF
    // while the session holds an A2L definition, which is refused even though the stamp is
    // present.
    const std::vector<Case> cases = {
        {DefinitionRowKind::Elf, present, XcpConnectionState::Disconnected, false, false, "Load this definition type before reloading."},
        {DefinitionRowKind::A2l, std::nullopt, XcpConnectionState::Disconnected, false, false,
         "Waiting for the definition file to become available."},
        {DefinitionRowKind::A2l, present, XcpConnectionState::DaqRunning, false, false, "Disconnect before reloading definitions."},
        {DefinitionRowKind::A2l, present, XcpConnectionState::Failed, true, false, "Another definition file is being loaded."},
        {DefinitionRowKind::A2l, present, XcpConnectionState::Failed, false, true, "Reload the current definition file"},
    };
    // One view serves all the cases, so the stamp and the connection are both written in each
    // round; a value left from the round before would decide the wrong case.
    for (const auto& c : cases) {
        view.definition.stamp = c.stamp;
        view.connection = c.connection;
        const DefinitionReloadCell cell = definition_reload_cell(session, view, c.row, c.busy);
        EXPECT_EQ(cell.enabled, c.enabled) << c.hover;
        EXPECT_EQ(cell.hover, c.hover);
    }
    // After a failed project-time load the stamp is Missing but the file is there: Reload is offered, highlighted.
    view.connection = XcpConnectionState::Disconnected;
    view.definition.stamp = DefinitionFileStamp{};
    view.definition.pending = present;
    view.definition.change_confirmed = true;
    const DefinitionReloadCell cell = definition_reload_cell(session, view, DefinitionRowKind::A2l, false);
    EXPECT_TRUE(cell.enabled);
    EXPECT_TRUE(cell.highlighted);
}

TEST(CalibrationSettings, TransportNormalisedByMode) {
    // Sizes of 8 and a timeout of 0 lie below what CAN FD gets, so the call must raise them to 64
    // bytes and 10 ms.
    XcpTransportConfig t{1, 1, 2, XcpTransportMode::CanFd, 8, 8, 0};
    normalise_xcp_transport(t);
    EXPECT_EQ(t.max_cto, 64u);
    EXPECT_EQ(t.max_dto, 64u);
    EXPECT_EQ(t.timeout_ms, 10u);
    // The second call works on the already normalised values: the size has to come down from 64 to
    // 8, and the timeout of 9000 is cut to the upper limit of 5000 ms.
    t.mode = XcpTransportMode::Classic;
    t.timeout_ms = 9000;
    normalise_xcp_transport(t);
    EXPECT_EQ(t.max_cto, 8u);
    EXPECT_EQ(t.timeout_ms, 5000u);
}

}  // namespace
}  // namespace narvo
