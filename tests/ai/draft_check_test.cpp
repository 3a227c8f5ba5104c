#include "ai/draft_check.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ai/host_stub.hpp"

namespace narvo {
namespace {

// Ctrl+Enter checks the draft's commands: their blocks as a run gives them,
// then the line that nothing was carried out; in the notice while the
// transcript is empty, else as a note at its end. Nothing is applied.
TEST(DraftCheck, CheckedCommandsSayNothingWasCarriedOutWhereverTheOutcomeIsShown) {
    test::TestAiHost host;
    AiAssistantState& state = host.state;
    state.prompt_input = " @log.load path=/tmp/run.asc ";
    check_draft_commands(host, false);
    const std::string outcome = state.notice_text;
    EXPECT_TRUE(outcome.starts_with("[tool_result]\nstatus: ok\noperation: LoadLog\n")) << outcome;
    EXPECT_NE(outcome.find("Log load requested: /tmp/run.asc"), std::string::npos) << outcome;
    EXPECT_TRUE(outcome.ends_with(fmt::format("\n\n{}", kCheckedOnlyLine))) << outcome;
    EXPECT_EQ(state.last_result, outcome);
    EXPECT_TRUE(state.messages.empty());

    state.messages.push_back(new_chat_message(state, "earlier question", true, false));
    state.notice_text.clear();
    check_draft_commands(host, false);
    ASSERT_EQ(state.messages.size(), 2u);
    EXPECT_EQ(state.messages[1].text, outcome) << "the outcome is a note in the transcript";
    EXPECT_FALSE(state.messages[1].from_user);
    EXPECT_TRUE(state.messages[1].kept_from_history);
    EXPECT_TRUE(state.notice_text.empty());

    EXPECT_TRUE(host.commands.applied.empty()) << "nothing was carried out";
    EXPECT_EQ(state.prompt_input, " @log.load path=/tmp/run.asc ") << "the draft stays";
}

}  // namespace
}  // namespace narvo
