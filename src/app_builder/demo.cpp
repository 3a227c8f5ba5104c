/*
 * Builds the demo app as three plain lists that refer to one another by fixed numbers: widgets are
 * 1 to 5 and blocks 100 to 116, below the document's first free identifier, 200. Blocks name the
 * widgets they listen to or change, and the links name the blocks, so a changed number must be
 * changed in all three lists. The small helpers fill in the parts that several entries share. The
 * links form four chains: app start, the Start button, the Stop button and a received frame.
 */
#include "app_builder/demo.hpp"

#include <utility>

namespace narvo {

namespace {

GuiWidget demo_widget(std::uint64_t id, std::string name, GuiWidgetKind kind, GuiVec2 position, GuiVec2 size) {
    GuiWidget widget;
    widget.id = id;
    widget.name = std::move(name);
    widget.kind = std::move(kind);
    widget.position = position;
    widget.size = size;
    return widget;
}

GuiBlock demo_block(std::uint64_t id, std::string name, GuiBlockKind kind, GuiVec2 position, GuiVec2 size) {
    // The values are matched to the members of GuiBlock by position, so a change in their order
    // there must be followed here.
    return GuiBlock{id, std::move(name), std::move(kind), position, size, true};
}

GuiBlockKind set_status_label(std::string text) {
    // Widget 3 is Measurement_Status_Label, so each block made here writes its text to that label.
    return GuiSetBlock{GuiSetConfig{GuiSetTarget::WidgetText, 3, GuiValueSource{std::move(text)}, GuiStatusState::Idle}};
}

GuiValueSource system_variable(std::string name) { return GuiSystemVariableRef{std::move(name)}; }

GuiBlockKind append_crc_result(std::string verdict) {
    // Table 5 is CRC_Validation_Results. The variable crc_func_count is used twice, as the
    // operation's own value and as the first of the four cells; only the verdict differs between
    // the OK and the NG block.
    return GuiActionBlock{GuiTableAction{
        5, GuiTableOperation::SetRow, system_variable("crc_func_count"),
        {system_variable("crc_func_count"), system_variable("crc_eq_val"), system_variable("crc_func_val"),
         GuiValueSource{std::move(verdict)}}}};
}

}  // namespace

std::vector<GuiWidget> demo_app_widgets() {
    std::vector<GuiWidget> widgets;
    widgets.push_back(demo_widget(1, "Start_Measurement_Button", GuiButton{"Start Measurement"}, {24, 40}, {160, 48}));
    widgets.push_back(demo_widget(2, "Stop_Measurement_Button", GuiButton{"Stop Measurement"}, {200, 40}, {160, 48}));
    widgets.push_back(demo_widget(3, "Measurement_Status_Label", GuiLabel{"Stopped"}, {24, 112}, {336, 48}));
    widgets.push_back(
        demo_widget(4, "EngineSpeed_Gauge", GuiGauge{"Engine Speed (RPM)", 0.0, 0.0, 5000.0}, {24, 184}, {336, 220}));
    widgets.push_back(demo_widget(5, "CRC_Validation_Results", GuiResultTable{}, {392, 40}, {500, 364}));

    // From here on widgets are reached by list index, which is the identifier less one: widgets[2]
    // is label 3, widgets[3] is gauge 4 and widgets[4] is table 5. Inserting a widget earlier in
    // the list would move these settings to the wrong one.
    widgets[2].style.font_scale = 1.2F;
    widgets[4].style.font_scale = 0.9F;
    widgets[4].style.corner_radius = 2.0F;
    widgets[4].style.border_color = GuiColor{130, 145, 160, 255};
    widgets[3].value_transform.range_max = 5000.0;
    // The gauge reads a 16-bit unsigned signal with a factor of 0.25, so a raw 4000 shows as 1000
    // RPM and the gauge's 5000 is reached at raw 20000. Bus 1 and frame 0x100 are also what block
    // 111 waits for.
    widgets[3].binding = GuiWidgetBinding{
        1, 0x100, "EngineSpeed",
        GuiSignalSnapshot{{0, 16, ByteOrder::LittleEndian, ValueType::Unsigned, 0.25, 0.0}, "EngineSpeed", "RPM"}};
    return widgets;
}

std::vector<GuiBlock> demo_app_blocks() {
    // A count of 10 still passes and 11 does not; the False link from block 112 then leads
    // straight to the end block, and no row is written.
    const GuiCondition first_ten{std::nullopt, system_variable("crc_func_count"), GuiCompareOp::LessOrEqual,
                                 GuiValueSource{10.0}, 10.0};
    const GuiCondition results_match{std::nullopt, system_variable("crc_eq_val"), GuiCompareOp::Equal,
                                     system_variable("crc_func_val"), 0.0};
    std::vector<GuiBlock> blocks;
    blocks.push_back(demo_block(100, "Initialize_Measurement_Status", GuiOnAppStart{}, {24, 24}, {180, 48}));
    blocks.push_back(demo_block(101, "Set_Initial_Status_Stopped", set_status_label("Stopped"), {244, 24}, {220, 48}));
    blocks.push_back(demo_block(102, "When_Start_Button_Clicked", GuiOnWidgetClick{1}, {24, 96}, {180, 48}));
    blocks.push_back(demo_block(103, "Start_Measurement", GuiActionBlock{GuiMeasurementAction{GuiRunOperation::Start}},
                                {944, 96}, {180, 48}));
    blocks.push_back(demo_block(104, "Set_Status_Running", set_status_label("Running"), {1164, 96}, {220, 48}));
    blocks.push_back(demo_block(105, "When_Stop_Button_Clicked", GuiOnWidgetClick{2}, {24, 168}, {180, 48}));
    blocks.push_back(demo_block(106, "Stop_Measurement", GuiActionBlock{GuiMeasurementAction{GuiRunOperation::Stop}},
                                {244, 168}, {180, 48}));
    blocks.push_back(demo_block(107, "Set_Status_Stopped", set_status_label("Stopped"), {464, 168}, {220, 48}));
    // Blocks 108 to 110 stand late in the list but run between 102 and 103, as their x positions
    // 244, 464 and 704 show. The links decide the order, not the list: old rows are cleared and
    // both scripts started before the measurement starts.
    blocks.push_back(demo_block(108, "Clear_CRC_Results",
                                GuiActionBlock{GuiTableAction{5, GuiTableOperation::ClearRows, GuiValueSource{1.0}, {}}},
                                {244, 96}, {180, 48}));
    blocks.push_back(demo_block(109, "Run_CRC_Equation_Script", GuiActionBlock{GuiRunScriptAction{"crc_equation"}},
                                {464, 96}, {200, 48}));
    blocks.push_back(demo_block(110, "Run_CRC_Function_Script", GuiActionBlock{GuiRunScriptAction{"crc_func"}},
                                {704, 96}, {200, 48}));
    blocks.push_back(demo_block(111, "When_PT_Status_Frame_Received", GuiOnFrameReceived{1, 0x100}, {24, 240}, {200, 48}));
    blocks.push_back(demo_block(112, "First_10_CRC_Samples", GuiConditionBlock{"CRC sample count <= 10?", first_ten},
                                {264, 240}, {210, 48}));
    blocks.push_back(demo_block(113, "CRC_Results_Match",
                                GuiConditionBlock{"Equation CRC == Function CRC?", results_match}, {514, 240}, {230, 48}));
    // The two outcomes sit above and below the condition's row, at y 216 and 288, and the end
    // block where they join again is midway at 252.
    blocks.push_back(demo_block(114, "Append_CRC_OK", append_crc_result("OK"), {784, 216}, {190, 48}));
    blocks.push_back(demo_block(115, "Append_CRC_NG", append_crc_result("NG"), {784, 288}, {190, 48}));
    blocks.push_back(demo_block(116, "CRC_Flow_Complete", GuiEndBlock{}, {1014, 252}, {170, 48}));
    return blocks;
}

std::vector<GuiBlockConnection> demo_app_connections() {
    using enum GuiBranch;
    // Each condition block has one True and one False link, while the other links are Always. Both
    // verdict blocks lead on to 116, so each path of the frame chain finishes at the same end
    // block.
    return {{100, 101, Always}, {102, 108, Always}, {108, 109, Always}, {109, 110, Always}, {110, 103, Always},
            {103, 104, Always}, {105, 106, Always}, {106, 107, Always}, {111, 112, Always}, {112, 113, True},
            {112, 116, False},  {113, 114, True},   {113, 115, False},  {114, 116, Always}, {115, 116, Always}};
}

}  // namespace narvo
