// Runs of an app's logic: which blocks a trigger starts, how the walk follows
// links (depth limit, cycles, missing blocks, branches) and what each block asks for.

#include "app_builder/run.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace narvo {
namespace {

// The name is derived from the id, so a block that reports itself by name can be matched: block 5
// shows up as "b5" in the End line of the branch test. Fields other than these four keep their
// defaults.
GuiBlock run_block(std::uint64_t id, GuiBlockKind kind, bool enabled = true) {
    GuiBlock b;
    b.id = id;
    b.name = "b" + std::to_string(id);
    b.kind = std::move(kind);
    b.enabled = enabled;
    return b;
}

GuiWidget widget(std::uint64_t id, GuiWidgetKind kind) {
    GuiWidget w;
    w.id = id;
    w.kind = std::move(kind);
    return w;
}

// The order of both lists matters to the expectations. Triggers start in block order, and the
// links of one block are followed in link order, so reordering an argument changes the executed
// list even when the graph is the same.
GuiAppWorkspaceState app(std::vector<GuiBlock> blocks, std::vector<GuiBlockConnection> links = {}) {
    GuiAppWorkspaceState document;
    document.blocks = std::move(blocks);
    document.connections = std::move(links);
    return document;
}

GuiBlockKind write_log(std::string text) { return GuiActionBlock{GuiWriteLogAction{std::move(text)}}; }

// Runs with a default runtime context, so a test can only feed values in through the document's
// widgets or the variables passed here. The document is const: whatever a run changes has to come
// back in the outcome.
GuiRunOutcome fire(const GuiAppWorkspaceState& document, const GuiTrigger& trigger, const GuiVariableValues& variables = {}) {
    return fire_gui_app_trigger(document, trigger, GuiRuntimeContext{}, variables);
}

TEST(GuiAppRun, TriggersMatchEnabledBlocksOrSaySoWhenNoneDoes) {
    const GuiAppWorkspaceState empty;
    struct Case {
        GuiTrigger trigger;
        const char* message;
    };
    // Each kind of trigger has its own wording, and the frame message prints the identifier in
    // hexadecimal next to the bus number. An app without blocks yields exactly one message and no
    // effects, so a trigger that hits nothing still leaves a trace.
    const Case unmatched[] = {
        {GuiAppStartTrigger{}, "No enabled trigger block matched app start."},
        {GuiWidgetClickTrigger{3}, "No enabled trigger block matched widget #3 click."},
        {GuiTimerTrigger{7}, "No enabled trigger block matched timer block #7."},
        {GuiFrameTrigger{1, 0x1AB}, "No enabled trigger block matched Bus 1 frame 0x1AB."},
    };
    for (const Case& c : unmatched) {
        const GuiRunOutcome outcome = fire(empty, c.trigger);
        EXPECT_EQ(outcome.messages, std::vector<std::string>{c.message});
        EXPECT_TRUE(outcome.effects.empty());
    }

    // Block 1 is a disabled timer. Blocks 2 to 4 listen to the same identifier on no particular
    // bus, on bus 2 and on bus 0.
    const auto document = app({run_block(1, GuiTimerBlock{100}, false), run_block(2, GuiOnFrameReceived{std::nullopt, 0x100}),
                               run_block(3, GuiOnFrameReceived{2, 0x100}), run_block(4, GuiOnFrameReceived{0, 0x100})});
    // A disabled block is reported in the same words as one that does not exist.
    EXPECT_EQ(fire(document, GuiTimerTrigger{1}).messages, std::vector<std::string>{"No enabled trigger block matched timer block #1."});
    // A missing bus matches every bus tried here, but bus 0 is an ordinary number and not a
    // wildcard: the frame on bus 1 starts block 2 alone, and block 4 stays idle in both runs.
    EXPECT_EQ(fire(document, GuiFrameTrigger{1, 0x100}).executed, (std::vector<std::uint64_t>{2}));
    // Both matches run in list order here, with the any-bus block first. A frame that arrives
    // through the app driver is ordered differently, the block of its own bus going first.
    EXPECT_EQ(fire(document, GuiFrameTrigger{2, 0x100}).executed, (std::vector<std::uint64_t>{2, 3}));
}

TEST(GuiAppRun, ChainsShareOneVariableCopyInListOrder) {
    // A variable is stored under the id of its variable block, so a reference to 10 reads what
    // block 10 last computed. The last number is the fallback, used when the formula cannot be
    // computed.
    const GuiVariableFormula plus_one{GuiVariableRef{10}, {GuiFormulaStep{GuiFormulaOp::Add, GuiValueSource{1.0}}}, -1.0};
    const auto document = app({run_block(1, GuiOnAppStart{}), run_block(10, GuiVariableBlock{"n", plus_one}), run_block(2, GuiOnAppStart{}),
                               run_block(20, GuiVariableBlock{"m", GuiVariableFormula{GuiVariableRef{10}, {}, 0.0}})},
                              {{1, 10}, {2, 20}});
    // The first chain turns the stored 4 into 5 for block 10. The second chain then reads that 5
    // into block 20, which it could not do if each trigger worked on its own copy of the
    // variables. Value 99 belongs to no block and passes through unchanged.
    const GuiRunOutcome outcome = fire(document, GuiAppStartTrigger{}, {{10, 4.0}, {99, 7.0}});
    // The first trigger's chain finishes before the second trigger starts, so the run is not
    // interleaved level by level.
    EXPECT_EQ(outcome.executed, (std::vector<std::uint64_t>{1, 10, 2, 20}));
    EXPECT_EQ(outcome.variable_values, (GuiVariableValues{{10, 5.0}, {20, 5.0}, {99, 7.0}}));
    // Without a stored value the formula falls back.
    const GuiRunOutcome fresh = fire(document, GuiAppStartTrigger{});
    EXPECT_EQ(fresh.variable_values.at(10), -1.0);
    EXPECT_EQ(fresh.messages.front(), "Variable n: variable block #10 has no value");
}

TEST(GuiAppRun, WalkStopsAtDepthCyclesAndMissingBlocks) {
    std::vector<GuiBlock> chain{run_block(1, GuiOnAppStart{})};
    std::vector<GuiBlockConnection> links;
    // Links a straight line from #1 to #70, so block n sits n - 1 steps from the trigger.
    for (std::uint64_t id = 2; id <= 70; ++id) {
        chain.push_back(run_block(id, write_log("x")));
        links.push_back({id - 1, id});
    }
    const GuiRunOutcome long_chain = fire(app(chain, links), GuiAppStartTrigger{});
    // The trigger itself is not counted as a step: #1 plus 64 steps reaches #65, which makes 65
    // blocks. The step to #66 would be the 65th, so it is reported and #67 to #70 are never
    // reached.
    EXPECT_EQ(long_chain.executed.size(), 65u);
    EXPECT_EQ(long_chain.messages, std::vector<std::string>{"Stopped block chain at #66 after 64 steps."});

    // A diamond runs its join once; a loop back is cut; a disabled target is reported.
    const auto diamond = app({run_block(1, GuiOnAppStart{}), run_block(2, write_log("b")), run_block(3, write_log("c")),
                              run_block(4, write_log("d")), run_block(5, write_log("e"), false)},
                             {{1, 2}, {1, 3}, {2, 4}, {3, 4}, {4, 1}, {4, 5}});
    const GuiRunOutcome outcome = fire(diamond, GuiAppStartTrigger{});
    // The walk goes depth first: 1, 2, then 4 through 2, and only then 3. Blocks already run are
    // remembered for the whole run, not just for the current path, so the second way into #4 gets
    // the same "cyclic" message as the real loop back to #1. The messages follow that order as
    // well.
    EXPECT_EQ(outcome.executed, (std::vector<std::uint64_t>{1, 2, 4, 3}));
    EXPECT_EQ(outcome.messages, (std::vector<std::string>{"Skipped cyclic block link at #1.", "Block #5 is missing or disabled.",
                                                          "Skipped cyclic block link at #4."}));

    // Two blocks share an id, the first disabled: the enabled one runs.
    const auto shared = app({run_block(1, GuiOnAppStart{}), run_block(2, write_log("off"), false), run_block(2, write_log("on"))}, {{1, 2}});
    // The last effect is checked because the start trigger contributes one of its own before it.
    EXPECT_EQ(fire(shared, GuiAppStartTrigger{}).effects.back(), GuiRuntimeEffect(gui_effect::Log{"on"}));
}

TEST(GuiAppRun, ConditionsFollowTheirBranchAndEndStops) {
    // 1 < 0 is plainly false. The two conditions after it cannot be evaluated at all, and they
    // must take the False branch too, each with a message saying why.
    const GuiCondition less{std::nullopt, GuiValueSource{1.0}, GuiCompareOp::Less, GuiValueSource{0.0}, 0.0};
    const GuiCondition no_right{std::nullopt, GuiValueSource{1.0}, GuiCompareOp::Less, std::nullopt, 0.0};
    // The older form compares a widget's numeric value; this app has no widget 404.
    const GuiCondition no_widget{404, std::nullopt, GuiCompareOp::Less, std::nullopt, 0.0};
    for (const auto& [condition, message] : {std::pair{less, ""}, std::pair{no_right, "Condition c: missing value source"},
                                             std::pair{no_widget, "Condition c: widget #404 has no numeric value"}}) {
        // Block 6 has two ways in and neither may work. The link from 5 leaves an End block, which
        // stops the chain. The link from 1 is marked True, but block 1 is no condition and has no
        // True outcome. The unmarked link from 2 to 5 is followed whatever the condition gives,
        // after the False link because it is listed later.
        const auto document = app({run_block(1, GuiOnAppStart{}), run_block(2, GuiConditionBlock{"c", condition}),
                                   run_block(3, write_log("yes")), run_block(4, write_log("no")), run_block(5, GuiEndBlock{}),
                                   run_block(6, write_log("after end"))},
                                  {{1, 2}, {2, 3, GuiBranch::True}, {2, 4, GuiBranch::False}, {2, 5}, {5, 6},
                                   {1, 6, GuiBranch::True}});
        const GuiRunOutcome outcome = fire(document, GuiAppStartTrigger{});
        EXPECT_EQ(outcome.executed, (std::vector<std::uint64_t>{1, 2, 4, 5}));
        // Index 0 holds the start trigger's own effect, so the condition's line is the second one.
        EXPECT_EQ(outcome.effects[1], GuiRuntimeEffect(gui_effect::Log{"Condition: c = false"}));
        EXPECT_EQ(outcome.effects.back(), GuiRuntimeEffect(gui_effect::Log{"End: b5"}));
        if (*message != '\0') {
            EXPECT_EQ(outcome.messages, std::vector<std::string>{message});
        }
    }
}

// Runs one block and returns what it asked for.
GuiRunOutcome step(GuiBlockKind kind, std::vector<GuiWidget> widgets = {}, GuiVariableValues variables = {}) {
    GuiRunOutcome outcome;
    step_gui_app_block(widgets, GuiRuntimeContext{}, variables, run_block(50, std::move(kind)), outcome);
    outcome.variable_values = std::move(variables);
    return outcome;
}

TEST(GuiAppStep, VariablesComputeOrFallBack) {
    struct Case {
        GuiVariableFormula formula;
        double stored;
        const char* message;  // empty when it computes
        const char* logged = "";  // the Log line of a computed value
    };
    // A divisor of 1e-17 is treated as zero, and 1e308 * 10 overflows to infinity and is refused.
    // Text counts as a number only when all of it is one: "12.5" - "2" gives 10.5, while " 12"
    // fails on its leading space. A switched-on toggle reads as 1. Whole results are logged
    // without decimals, others with three.
    const Case cases[] = {
        {{GuiValueSource{10.0}, {GuiFormulaStep{GuiFormulaOp::Divide, GuiValueSource{0.0}}}, 3.0}, 3.0, "Variable v: divide by zero"},
        {{GuiValueSource{10.0}, {GuiFormulaStep{GuiFormulaOp::Divide, GuiValueSource{1e-17}}}, 3.0}, 3.0, "Variable v: divide by zero"},
        {{GuiValueSource{1e308}, {GuiFormulaStep{GuiFormulaOp::Multiply, GuiValueSource{10.0}}}, 4.0}, 4.0,
         "Variable v: calculation produced non-finite value"},
        {{GuiWidgetRef{1}, {GuiFormulaStep{GuiFormulaOp::Subtract, GuiValueSource{std::string("2")}}}, 0.0}, 10.5, "",
         "Variable: v = 10.500"},
        {{GuiWidgetRef{2}, {}, 0.0}, 0.0, "Variable v: 'abc' is not numeric"},
        {{GuiValueSource{std::string(" 12")}, {}, 0.0}, 0.0, "Variable v: ' 12' is not numeric"},
        {{GuiWidgetRef{3}, {}, 0.0}, 1.0, "", "Variable: v = 1"},
    };
    const std::vector<GuiWidget> widgets{widget(1, GuiLabel{"12.5"}), widget(2, GuiLabel{"abc"}), widget(3, GuiToggle{"t", true})};
    for (const Case& c : cases) {
        const GuiRunOutcome outcome = step(GuiVariableBlock{"v", c.formula}, widgets);
        // When a formula fails, its fallback is still stored, so blocks that read the variable
        // later find a number. The failure shows only in the message and in the absence of a Log
        // effect.
        EXPECT_EQ(outcome.variable_values.at(50), c.stored) << c.message;
        if (*c.message == '\0') {
            EXPECT_TRUE(outcome.messages.empty());
            ASSERT_EQ(outcome.effects.size(), 1u);
            EXPECT_EQ(outcome.effects[0], GuiRuntimeEffect(gui_effect::Log{c.logged}));
        } else {
            EXPECT_EQ(outcome.messages, std::vector<std::string>{c.message});
            EXPECT_TRUE(outcome.effects.empty());
        }
    }
}

TEST(GuiAppStep, SetAndTableEffects) {
    // Every target gets the same widget id and the same Pass status, although only the
    // WidgetStatus case uses the status.
    auto set = [](GuiSetTarget target, GuiValueSource value) {
        return GuiSetBlock{GuiSetConfig{target, 4, std::move(value), GuiStatusState::Pass}};
    };
    using namespace gui_effect;
    struct Case {
        GuiBlockKind kind;
        GuiRuntimeEffect effect;
    };
    // Set blocks clamp a progress to 0 to 1, so 150 becomes 1 and -5 becomes 0, whereas the plain
    // progress block hands on 2.5 and leaves the clamping to whoever applies the effect. A status
    // ignores its value source, so a reference to the absent widget 404 does no harm. Table rows
    // are counted from 1 in the block and from 0 in the effect: row 3 becomes index 2. Braces in a
    // log text are kept literally.
    const Case cases[] = {
        {set(GuiSetTarget::WidgetProgress, GuiValueSource{150.0}), SetWidgetProgress{4, 1.0F}},
        {set(GuiSetTarget::WidgetProgress, GuiValueSource{-5.0}), SetWidgetProgress{4, 0.0F}},
        {set(GuiSetTarget::WidgetText, GuiValueSource{3.0}), SetWidgetText{"3", 4}},
        {set(GuiSetTarget::WidgetText, GuiValueSource{3.14159}), SetWidgetText{"3.142", 4}},
        {set(GuiSetTarget::WidgetText, GuiValueSource{true}), SetWidgetText{"true", 4}},
        {set(GuiSetTarget::WidgetText, GuiValueSource{1e20}), SetWidgetText{"100000000000000000000", 4}},
        {set(GuiSetTarget::WidgetStatus, GuiWidgetRef{404}), SetWidgetStatus{4, GuiStatusState::Pass}},
        {GuiActionBlock{GuiTableAction{5, GuiTableOperation::SetRow, GuiValueSource{3.0}, {GuiValueSource{2.5}}}},
         SetTableRow{{"2.500"}, 5, 2}},
        {GuiActionBlock{GuiWriteLogAction{"Value {x}"}}, Log{"Value {x}"}},
        {GuiSetWidgetProgress{4, 2.5F}, SetWidgetProgress{4, 2.5F}},
    };
    // Widget 4, the target of the set cases, is absent on purpose of this list: a step produces
    // its effect without looking the target up. Table 5 has the default limit of 10 rows. Table 6
    // asks for 500 and is held to 100.
    const std::vector<GuiWidget> widgets{widget(5, GuiResultTable{}), widget(6, GuiResultTable{{}, 500, 1.0F, {}})};
    for (const Case& c : cases) {
        const GuiRunOutcome outcome = step(c.kind, widgets);
        ASSERT_EQ(outcome.effects.size(), 1u);
        EXPECT_EQ(outcome.effects[0], c.effect);
    }
    // The row must be whole, finite and within the table's limit; an id without a table, such as
    // 7, allows just row 1. One cell that cannot be read refuses the whole row, even when the
    // cells before it were fine, so no half-filled row is written.
    const std::pair<GuiTableAction, const char*> refused[] = {
        {{5, GuiTableOperation::SetRow, GuiValueSource{0.0}, {}}, "Table #5 row must be a whole number from 1 to 10; got 0."},
        {{5, GuiTableOperation::SetRow, GuiValueSource{1.5}, {}}, "Table #5 row must be a whole number from 1 to 10; got 1.500."},
        {{5, GuiTableOperation::SetRow, GuiValueSource{11.0}, {}}, "Table #5 row must be a whole number from 1 to 10; got 11."},
        {{6, GuiTableOperation::SetRow, GuiValueSource{101.0}, {}}, "Table #6 row must be a whole number from 1 to 100; got 101."},
        {{7, GuiTableOperation::SetRow, GuiValueSource{2.0}, {}}, "Table #7 row must be a whole number from 1 to 1; got 2."},
        {{5, GuiTableOperation::SetRow, GuiValueSource{INFINITY}, {}}, "Table #5 row must be a whole number from 1 to 10; got inf."},
        {{5, GuiTableOperation::SetRow, GuiValueSource{1.0}, {GuiVariableRef{9}}}, "Set table row: variable block #9 has no value"},
        {{5, GuiTableOperation::AppendRow, GuiValueSource{1.0}, {GuiValueSource{1.0}, GuiVariableRef{9}}},
         "Append table row: variable block #9 has no value"},
    };
    for (const auto& [action, message] : refused) {
        const GuiRunOutcome outcome = step(GuiActionBlock{action}, widgets);
        EXPECT_TRUE(outcome.effects.empty()) << message;
        EXPECT_EQ(outcome.messages, std::vector<std::string>{message});
    }
    // Unlike a variable block, a set block has no fallback: without a value it leaves its widget
    // alone and only reports.
    const GuiRunOutcome unset = step(set(GuiSetTarget::WidgetValue, GuiVariableRef{9}), widgets);
    EXPECT_TRUE(unset.effects.empty());
    EXPECT_EQ(unset.messages, std::vector<std::string>{"Set value: variable block #9 has no value"});
}

}  // namespace
}  // namespace narvo
