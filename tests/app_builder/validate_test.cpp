// App validation: every reference that cannot work is named once per fault,
// in the order found; the demo app has none.

#include "app_builder/validate.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

// Builds one block of the test document. The kind is taken by value and moved in, so a caller can
// pass any block type directly, and a block is enabled unless the third argument says otherwise.
GuiBlock validated_block(std::uint64_t id, GuiBlockKind kind, bool enabled = true) {
    GuiBlock b;
    b.id = id;
    b.kind = std::move(kind);
    b.enabled = enabled;
    return b;
}

TEST(GuiAppValidation, EmptyAndDemoApps) {
    // A default-constructed state has neither widgets nor blocks, and each absence gets its own
    // message, widgets first.
    EXPECT_EQ(validate_gui_app(GuiAppWorkspaceState{}),
              (std::vector<std::string>{"No GUI widgets have been defined.", "No runtime blocks have been defined."}));
    EXPECT_TRUE(validate_gui_app(GuiAppWorkspaceState::make_default()).empty());
    GuiAppWorkspaceState links_only;
    // The link 1 to 2 has no block at either end, so both ends are reported, start before target,
    // after the two messages about the empty app.
    links_only.connections = {{1, 2}};
    EXPECT_EQ(validate_gui_app(links_only),
              (std::vector<std::string>{"No GUI widgets have been defined.", "No runtime blocks have been defined.",
                                        "Connection starts at missing block #1.", "Connection points to missing block #2."}));
}

TEST(GuiAppValidation, EachFaultIsNamed) {
    GuiAppWorkspaceState document;
    GuiWidget label;
    label.id = 1;
    label.kind = GuiLabel{"x"};
    // Three widgets share ID 1, which gives two messages: one for each repeat after the first.
    document.widgets = {label, label, label};
    // Only the left source is set, and it names widget 9, which does not exist. One condition
    // therefore yields two messages, the incomplete pair first and the missing widget second.
    const GuiCondition only_left{std::nullopt, GuiWidgetRef{9}, GuiCompareOp::Equal, std::nullopt, 0.0};
    // Limits are tested from both sides: 64 bytes and identifier 0x1FFFFFFF pass in blocks 16 and
    // 20, while 65 bytes and 0x20000000 fail in 17 and 21. Block 11 reads block 12, which exists
    // but is a timer, so it counts as a missing variable; its reference to itself draws no
    // message. Block 13 is disabled and still checked. Block 18 aims a table action at widget 1, a
    // label, hence "incompatible". Block 22 breaks both send rules and names the identifier first.
    document.blocks = {
        validated_block(10, GuiOnWidgetClick{2}),
        validated_block(11, GuiVariableBlock{"v", GuiVariableFormula{GuiVariableRef{12}, {GuiFormulaStep{GuiFormulaOp::Add, GuiVariableRef{11}}}, 0.0}}),
        validated_block(12, GuiTimerBlock{100}),
        validated_block(13, GuiConditionBlock{"c", only_left}, false),
        validated_block(14, GuiActionBlock{GuiTimerAction{11, GuiRunOperation::Start}}),
        validated_block(15, GuiActionBlock{GuiTimerAction{77, GuiRunOperation::Stop}}),
        validated_block(16, GuiActionBlock{GuiSendFrameAction{1, 1, std::vector<std::uint8_t>(64)}}),
        validated_block(17, GuiSendFrameBlock{1, 1, std::vector<std::uint8_t>(65)}),
        validated_block(18, GuiActionBlock{GuiTableAction{1, GuiTableOperation::SetRow, GuiWidgetRef{5}, {}}}),
        validated_block(19, GuiConditionBlock{"d", GuiCondition{3, std::nullopt, GuiCompareOp::Less, std::nullopt, 1.0}}),
        validated_block(20, GuiActionBlock{GuiSendFrameAction{1, 0x1FFFFFFF, {1}}}),
        validated_block(21, GuiActionBlock{GuiSendFrameAction{1, 0x20000000, {1}}}),
        validated_block(22, GuiSendFrameBlock{1, 0xFFFFFFFF, std::vector<std::uint8_t>(65)}),
        validated_block(12, GuiEndBlock{}),
    };
    // Block 13 has only a True link and is reported. Block 19 has True and False links, and its
    // extra link without a stated branch does no harm.
    document.connections = {{13, 10, GuiBranch::True}, {19, 10, GuiBranch::True}, {19, 11, GuiBranch::False}, {19, 12}};
    // The whole list is compared, so order matters: repeated widget IDs, repeated block IDs, then
    // faults block by block in document order, and last the condition links. That is why block 13
    // appears in two places.
    EXPECT_EQ(validate_gui_app(document), (std::vector<std::string>{
                                              "Duplicate widget ID #1.",
                                              "Duplicate widget ID #1.",
                                              "Duplicate block ID #12.",
                                              "Block #10 references missing widget #2.",
                                              "Block #11 reads missing variable block #12.",
                                              "Block #13 condition needs both left and right sources.",
                                              "Block #13 reads missing widget #9.",
                                              "Block #15 controls missing timer #77.",
                                              "Block #17 sends 65 bytes; CAN-FD payloads are limited to 64 bytes.",
                                              "Block #18 references missing or incompatible table widget #1.",
                                              "Block #18 reads missing widget #5.",
                                              "Block #19 compares missing widget #3.",
                                              "Block #21 sends identifier 0x20000000; CAN identifiers end at 0x1FFFFFFF.",
                                              "Block #22 sends identifier 0xFFFFFFFF; CAN identifiers end at 0x1FFFFFFF.",
                                              "Block #22 sends 65 bytes; CAN-FD payloads are limited to 64 bytes.",
                                              "Condition block #13 should have Yes and No links.",
                                          }));
}

}  // namespace
}  // namespace narvo
