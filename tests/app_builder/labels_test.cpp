// Kind labels, display names, node captions and the binding editor's ID
// reading and searches.

#include "app_builder/binding_search.hpp"
#include "app_builder/labels.hpp"

#include <gtest/gtest.h>

#include "support/gui_app_items.hpp"

namespace narvo {
namespace {

TEST(GuiEditorLabels, KindLabelsAndNames) {
    EXPECT_EQ(gui_widget_kind_label(GuiStatusLight{}), "Status");
    EXPECT_EQ(gui_widget_kind_label(GuiResultTable{}), "Table");
    // A textbox has one kind but two labels, chosen by its mode.
    EXPECT_EQ(gui_widget_kind_label(GuiTextbox{GuiTextboxMode::Input, ""}), "Tbox in");
    EXPECT_EQ(gui_widget_kind_label(GuiTextbox{GuiTextboxMode::Output, ""}), "Tbox out");
    EXPECT_EQ(gui_block_kind_label(GuiSendFrameBlock{}), "TX");
    EXPECT_EQ(gui_block_kind_label(GuiSetWidgetProgress{}), "Progress");
    // Storing turns spaces into underscores and showing turns underscores into spaces. An
    // underscore the user typed is therefore shown as a space too, as "a_b_c" becoming "a b c"
    // does below.
    EXPECT_EQ(gui_stored_name("Start Button"), "Start_Button");
    EXPECT_EQ(gui_display_name("Start_Button"), "Start Button");
    EXPECT_EQ(gui_block_title(test::make_block(0, "Frame Received_1", GuiOnFrameReceived{})), "Frame (Frame Received 1)");
    EXPECT_EQ(gui_block_title(test::make_block(0, "a_b_c", GuiVariableBlock{})), "Variable (a b c)");
    EXPECT_EQ(gui_widget_badge(test::make_widget(0, "Engine_Speed", GuiGauge{})), "Gauge (Engine Speed)");
    EXPECT_EQ(gui_widget_badge(test::make_widget(0, "", GuiButton{})), "Button ()");
    const std::vector<GuiBlock> blocks = {test::make_block(4, "Start_1")};
    // The label is found by block ID, not by position: the only block sits at index 0 with ID 4.
    // It gives the stored name, underscore kept, and an ID that no block has falls back to "#5".
    EXPECT_EQ(gui_block_label(blocks, 4), "Start_1");
    EXPECT_EQ(gui_block_label(blocks, 5), "#5");
}

TEST(GuiEditorLabels, NodeCaptions) {
    // Percentages that end in a half go to the even neighbour: 0.125 is 12.5 and gives 12%, 0.375
    // is 37.5 and gives 38%. Both fractions are exact as floats, so no rounding error decides the
    // case. An absent bus or timer reads as any or all, and an empty script name drops the colon
    // with it.
    const std::pair<GuiBlockKind, const char*> cases[] = {
        {GuiOnFrameReceived{2, 0x7FF}, "Bus 2 · Frame 0x7FF"},
        {GuiOnFrameReceived{std::nullopt, 256}, "Any bus · Frame 0x100"},
        {GuiTimerBlock{500}, "Every 500 ms"},
        {GuiSetWidgetProgress{1, 1.0F}, "Set progress: 100%"},
        {GuiSetWidgetProgress{1, 0.25F}, "Set progress: 25%"},
        {GuiSetWidgetProgress{1, 0.125F}, "Set progress: 12%"},
        {GuiSetWidgetProgress{1, 0.375F}, "Set progress: 38%"},
        {GuiSetWidgetText{1, "Done"}, "Set text: \"Done\""},
        {GuiSetWidgetStatus{1, GuiStatusState::Fail}, "Set status: Fail"},
        {GuiSendFrameBlock{1, 0x1AB, {}}, "Send frame 0x1AB"},
        {GuiSetBlock{GuiSetConfig{GuiSetTarget::WidgetProgress, 0, GuiValueSource{0.0}, GuiStatusState::Idle}}, "Set Widget progress"},
        {GuiActionBlock{GuiTimerAction{std::nullopt, GuiRunOperation::Stop}}, "All timers: Stop"},
        {GuiActionBlock{GuiTimerAction{105, GuiRunOperation::Start}}, "Timer 105: Start"},
        {GuiActionBlock{GuiRunScriptAction{""}}, "Run script"},
        {GuiActionBlock{GuiRunScriptAction{"crc"}}, "Run script: crc"},
        {GuiActionBlock{GuiStopMeasurement{}}, "Measurement: Stop"},
        {GuiActionBlock{GuiTableAction{7, GuiTableOperation::SetRow, GuiValueSource{1.0}, {}}}, "Table #7: SetRow"},
        {GuiActionBlock{GuiSendFrameAction{1, 0x123, {}}}, "TX frame 0x123"},
        {GuiConditionBlock{"", {}}, ""},
        {GuiEndBlock{}, "End flow"},
    };
    for (const auto& [kind, caption] : cases) EXPECT_EQ(gui_block_caption(kind), caption);
}

TEST(GuiBindingEditor, MessageIdTexts) {
    // Bare digits are read as hexadecimal first, so "256" is 0x256. "4294967295" is too large for
    // 32 bits in hexadecimal and is then taken as decimal. With a 0x prefix there is no such
    // second try, so "0x100000000" gives nothing.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"1a0", 0x1A0},          {"1A0", 0x1A0},          {"0x1A0", 0x1A0}, {"0X1a0", 0x1A0},   {"+7F", 0x7F},
        {"256", 0x256},          {"4294967295", 4294967295u}, {"FFFFFFFF", 0xFFFFFFFFu}, {"0x100000000", std::nullopt},
        {"xyz", std::nullopt},   {"-5", std::nullopt},    {"+", std::nullopt}, {"", std::nullopt}, {"0x", std::nullopt},
        {"12 3", std::nullopt},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(parse_gui_message_id(text), id) << text;
    // IDs are written with the prefix and capital digits, a form the reader above takes back to
    // the same ID.
    EXPECT_EQ(gui_message_id_text(0x1A0), "0x1A0");
}

// Builds a database in memory. The same signal list goes to each message, so a signal search must
// tell messages apart by ID; without a list the messages have no signals.
std::shared_ptr<const DbcDatabase> database(std::vector<std::pair<std::uint32_t, std::string>> messages,
                                            std::vector<std::string> signals = {}) {
    DBC dbc;
    for (auto& [id, name] : messages) {
        Message message;
        message.message_id.value = id;
        message.message_name = name;
        for (const std::string& signal : signals) message.signals.push_back(test::make_signal(signal, 0, 8));
        dbc.messages.push_back(std::move(message));
    }
    return std::make_shared<const DbcDatabase>(std::move(dbc), "test.dbc", "");
}

TEST(GuiBindingEditor, SearchesOrderAndBounds) {
    DbcDatabaseMap dbcs;
    // Bus 1's messages are added out of ID order, so the results below cannot pass by keeping the
    // order of insertion.
    dbcs[1] = database({{0x31A0, "Brake"}, {0x1A0, "EngineData"}, {0x100, "engine_status"}}, {"Speed", "Spin"});
    dbcs[2] = database({{0x050, "EngineTemp"}});
    const auto names = [](const std::vector<GuiMessageMatch>& matches) {
        std::vector<std::string> out;
        for (const auto& m : matches) out.push_back(m.message_name);
        return out;
    };
    // Bus 2 is the preferred bus: its match comes first although its bus number is higher, and bus
    // 1's matches follow with 0x100 before 0x1A0. Letter case is ignored.
    EXPECT_EQ(names(search_gui_messages(dbcs, "ENGINE", 2)), (std::vector<std::string>{"EngineTemp", "engine_status", "EngineData"}));
    // The search text also matches inside the hexadecimal ID: "1a0" is found in 0x1A0 and in
    // 0x31A0, though neither message name holds it.
    EXPECT_EQ(names(search_gui_messages(dbcs, "1a0", 1)), (std::vector<std::string>{"EngineData", "Brake"}));
    // All three messages on bus 1 have both signals, six in all, so a count of two shows that the
    // message ID narrows the search.
    const auto signals = search_gui_signals(dbcs, "sp", 1, 0x1A0);
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_EQ(signals[0].signal_name, "Speed");
    EXPECT_EQ(signals[1].signal_name, "Spin") << "the search text holds the message name, so both match";
    EXPECT_EQ(gui_signal_match_label(signals[0]), "1 / 0x1A0 EngineData.Speed");
    // An alias replaces the bus number in the label, but one made of blanks counts as no alias.
    EXPECT_EQ(gui_message_match_label({"EngineTemp", 2, 0x50}, {{2, "Chassis"}}), "Chassis / 0x50 EngineTemp");
    EXPECT_EQ(gui_message_match_label({"EngineTemp", 2, 0x50}, {{2, "  "}}), "2 / 0x50 EngineTemp");

    std::vector<std::pair<std::uint32_t, std::string>> many;
    // All 200 messages match, so the number returned is the search's own cap.
    for (std::uint32_t id = 0; id < 200; ++id) many.emplace_back(id + 0x200, "Msg");
    dbcs[3] = database(many);
    EXPECT_EQ(search_gui_messages(dbcs, "msg", 1).size(), kGuiSearchKept);

    GuiWidgetBinding bound{1, 0x1A0, "Speed", std::nullopt};
    // The text must be the ID's full written form, in either letter case. "1A0" does not name the
    // binding, even though the ID reader would give the same number, and neither does the right
    // text on another bus.
    EXPECT_TRUE(gui_id_text_names_binding("0x1a0", bound, 1));
    EXPECT_FALSE(gui_id_text_names_binding("1A0", bound, 1));
    EXPECT_FALSE(gui_id_text_names_binding("0x1A0", bound, 2));
    EXPECT_TRUE(gui_signal_text_names_binding("Speed", bound, dbcs));
    // Part of a signal name is a search text, not the bound signal.
    EXPECT_FALSE(gui_signal_text_names_binding("Spee", bound, dbcs));
    renew_gui_binding_snapshot(bound, dbcs);
    // The snapshot must be there first, or the clearing checked below would prove nothing.
    ASSERT_TRUE(bound.signal_snapshot);
    // Bus 2's database has neither message 0x1A0 nor any signals. The second renewal must drop the
    // old snapshot, or the binding would keep the layout of a signal on another bus.
    bound.bus = 2;
    renew_gui_binding_snapshot(bound, dbcs);
    EXPECT_FALSE(bound.signal_snapshot) << "a bus whose DBC lacks the signal clears it";
}

}  // namespace
}  // namespace narvo
