/*
 * Checks that prepare_ai_tab marks the tab visible and empties a prompt draft holding three
 * squares, adjacent or spread out, while a draft with two squares or none stays as it was.
 */
#include "views/ai/tab_view.hpp"

#include <initializer_list>
#include <utility>

#include <gtest/gtest.h>

namespace narvo {
namespace {

TEST(AiTabView, ADraftOfMoreThanTwoSquaresIsEmptiedBeforeTheTabDraws) {
    AiAssistantState state;
    AiTabView tab;
    for (const auto& [draft, kept] : std::initializer_list<std::pair<const char*, bool>>{
             {"a□b□c", true}, {"□□□", false}, {"x□ □ □y", false}, {"plain", true}}) {
        state.prompt_input = draft;
        tab.tab_visible = false;
        prepare_ai_tab(state, tab);
        EXPECT_TRUE(tab.tab_visible);
        EXPECT_EQ(state.prompt_input, kept ? draft : "") << draft;
    }
}

}  // namespace
}  // namespace narvo
