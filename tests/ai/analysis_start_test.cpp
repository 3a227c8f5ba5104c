/*
 * Checks three text steps of an AI turn: choosing signal queries from the words of a prompt,
 * cutting a context to a character limit, and condensing tool results to their main facts. The
 * tests are independent, and each compares whole strings, so wording, order and blank lines are
 * all part of what is fixed here.
 */
#include <gtest/gtest.h>

#include "ai/provider.hpp"
#include "ai/turn_steps.hpp"
#include "support/dbc_fixtures.hpp"

namespace narvo {
namespace {

TEST(SignalTreeQueries, AskForTheLongestNamedSignalsOnce) {
    DbcDatabaseMap dbcs;
    dbcs[1] = test::dbc_from_text(test::kNestedNamesDbc, "engine.dbc");
    // The same database on a second bus must not double the queries.
    dbcs[2] = dbcs[1];
    EXPECT_EQ(signal_tree_queries(dbcs, "what happened?"), std::vector<std::string>{"@signal.tree logged=true limit=120"});
    EXPECT_EQ(signal_tree_queries(dbcs, "VEHICLESPEED max"),
              (std::vector<std::string>{"@signal.tree q=VehicleSpeed logged=true limit=20", "@signal.tree q=Speed logged=true limit=20"}));
    // Longer names come first, whatever the prompt's order: VehicleSpeed (12), GearLever (9),
    // Torque (6), Speed (5).
    EXPECT_EQ(signal_tree_queries(dbcs, "speed vehiclespeed gear gearlever rpm torque"),
              (std::vector<std::string>{"@signal.tree q=VehicleSpeed logged=true limit=20",
                                        "@signal.tree q=GearLever logged=true limit=20",
                                        "@signal.tree q=Torque logged=true limit=20",
                                        "@signal.tree q=Speed logged=true limit=20"}));
}

TEST(LimitContext, CutsAtALineEndWithTheMarker) {
    std::string context;
    while (context.size() < 20000) context += "row " + std::to_string(context.size()) + " value   \n";
    const std::string cut = limit_context(context, 12000);
    EXPECT_LE(count_characters(cut), 12000u);
    EXPECT_TRUE(cut.ends_with("value\n... [context truncated to Max Context]")) << cut.substr(cut.size() - 80);
    EXPECT_EQ(limit_context(context, 30), "\n... [context truncated to Max Context]");
    // Text within the limit comes back untouched, even though 30 is less than the marker's own
    // length.
    EXPECT_EQ(limit_context("short", 30), "short");
    EXPECT_EQ(limit_context("가나다\n라마바", 45), "가나다\n라마바");
}

TEST(SummarizeEvidence, KeepsTheFactsOfEachBlock) {
    // A command line opens a block even outside a tool result; rows count only after "rows:" and
    // with a leading dash.
    const std::string context =
        "[retrieved_context]\nhead\ncommand: ignored\n[tool_result]\ncommand: app_health\nstatus: ok\nis_logging: false\n"
        "frame_count: 40\nother: x\n\n[tool_result]\ncommand: signal.tree\n- before rows\nrows:\n- EngineSpeed (rpm)\n"
        "not a row\n[tool_result]\ncommand: log.ids\nrows:\n- 0x1A0";
    EXPECT_EQ(summarize_evidence(context),
              "[ignored]\n\n[app_health]\nis_logging: false\nframe_count: 40\n\n[signal.tree]\n- EngineSpeed (rpm)\n\n[log.ids]");
}

}  // namespace
}  // namespace narvo
