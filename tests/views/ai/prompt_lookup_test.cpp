/*
 * Checks the lookup that offers DBC names while a prompt is typed. A trigger before the cursor
 * gives a query, the query is normalized and searched in an index built from the DBCs of the
 * buses, the keys step through the rows found, and a pick replaces the trigger by the name. The
 * state passed to step_lookup is what carries the highlight and a dismissal from frame to frame,
 * and a last test places the popup on the screen.
 */
#include "views/ai/prompt_lookup.hpp"

#include <gtest/gtest.h>

#include "dbc/sample_dbc.hpp"

namespace narvo {
namespace {

// 416 is 0x1A0. In 2147487744 the top bit marks an extended identifier, as DBC files write it, and
// the rest is 4096, or 0x1000. The text starts right after the bracket, so that VERSION is its
// first word.
constexpr std::string_view kBus1 = R"(VERSION ""
BS_:
BU_: ECU
BO_ 416 EngineData: 8 ECU
 SG_ EngineSpeed : 0|16@1+ (1,0) [0|8000] "rpm" ECU
 SG_ EngineTemp : 16|8@1+ (1,-40) [-40|215] "degC" ECU
BO_ 2147487744 BodyExt: 8 ECU
 SG_ DoorOpen : 0|1@1+ (1,0) [0|1] "" ECU
)";

// Six signals here and three on bus 1 make nine, one more than the limit of 8 used below, so GwC
// has to drop out of the full list.
constexpr std::string_view kBus3 = R"(VERSION ""
BS_:
BU_: GW
BO_ 512 Gateway: 8 GW
 SG_ GwCounter : 0|8@1+ (1,0) [0|255] "" GW
 SG_ GwState : 8|8@1+ (1,0) [0|255] "" GW
 SG_ GwRpmMirror : 16|16@1+ (1,0) [0|8000] "rpm" GW
 SG_ GwA : 32|8@1+ (1,0) [0|255] "" GW
 SG_ GwB : 40|8@1+ (1,0) [0|255] "" GW
 SG_ GwC : 48|8@1+ (1,0) [0|255] "" GW
)";

DbcDatabaseMap two_buses() {
    DbcDatabaseMap map;
    // Bus 3 goes in before bus 1 on purpose of the order test: the index has to list by bus
    // number, not by insertion.
    map[3] = std::make_shared<const DbcDatabase>(test_support::database_from_text(kBus3));
    map[1] = std::make_shared<const DbcDatabase>(test_support::database_from_text(kBus1));
    return map;
}

std::vector<std::string> titles(const std::vector<LookupCandidate>& rows) {
    std::vector<std::string> out;
    for (const LookupCandidate& row : rows) out.push_back(row.title);
    return out;
}

TEST(FindLookupQuery, TakesTheLaterTriggerBeforeTheCursorWithoutWhiteSpace) {
    struct Case {
        std::string text;
        std::size_t cursor;
        std::optional<LookupQuery> query;
    };
    // Positions count code points from the trigger's # to the cursor: in "한글 #s:속도" the # is at 3
    // and the end at 8, though the bytes run further. Text after the cursor is left out, a cursor
    // past the end is pulled back to it, and the wide blank U+3000 ends a query like an ordinary
    // one.
    for (const Case& c : std::vector<Case>{
             {"show #s:", 8, LookupQuery{"", 5, 8, LookupKind::Signal}},
             {"#m:1a0", 6, LookupQuery{"1a0", 0, 6, LookupKind::Message}},
             {"#m:abc and #s:x", 15, LookupQuery{"x", 11, 15, LookupKind::Signal}},
             {"#s:x then #m:ab", 15, LookupQuery{"ab", 10, 15, LookupKind::Message}},
             {"#s:rpm ", 7, std::nullopt},
             {"#s:rpm\u3000", 7, std::nullopt},
             {"#s:engine rest", 5, LookupQuery{"en", 0, 5, LookupKind::Signal}},
             {"한글 #s:속도", 8, LookupQuery{"속도", 3, 8, LookupKind::Signal}},
             {"no trigger", 10, std::nullopt},
             {"#x:abc", 6, std::nullopt},
             {"#s:abc", 99, LookupQuery{"abc", 0, 6, LookupKind::Signal}},
         }) {
        EXPECT_EQ(find_lookup_query(c.text, c.cursor), c.query) << c.text;
    }
}

TEST(NormalizeLookupQuery, StripsLowerCaseHexPrefixesAndLowersAscii) {
    // The prefix is stripped before the letters are lowered, and repeatedly: "0x0x1A" loses both,
    // while "0X1A0" keeps its prefix and merely becomes "0x1a0". Letters outside ASCII keep their
    // case.
    for (const auto& [raw, normal] : std::initializer_list<std::pair<const char*, const char*>>{
             {"0x1a0", "1a0"}, {"0x0x1A", "1a"}, {"0X1A0", "0x1a0"}, {" Eng ", "eng"}, {"", ""}, {"ÄRPM", "Ärpm"}}) {
        EXPECT_EQ(normalize_lookup_query(raw), normal) << raw;
    }
}

TEST(LookupIndex, ListsMessagesAndSignalsOfTheBusesInOrder) {
    const DbcDatabaseMap map = two_buses();
    LookupIndex index;
    index.update(map);
    EXPECT_EQ(titles(index.collect(LookupKind::Signal, "", 8)),
              (std::vector<std::string>{"EngineSpeed", "EngineTemp", "DoorOpen", "GwCounter", "GwState", "GwRpmMirror",
                                        "GwA", "GwB"}));
    const auto by_id = index.collect(LookupKind::Message, normalize_lookup_query("0x1a0"), 8);
    ASSERT_EQ(by_id.size(), 1u);
    EXPECT_EQ(by_id[0], (LookupCandidate{"EngineData", "EngineData", "Bus 1 0x1A0  2 signals"}));
    EXPECT_EQ(titles(index.collect(LookupKind::Message, normalize_lookup_query("1A0"), 8)),
              std::vector<std::string>{"EngineData"});
    // Identifiers are matched as hex digits without a prefix, so the "0x1a0" left over from an
    // upper-case prefix finds nothing.
    EXPECT_TRUE(index.collect(LookupKind::Message, normalize_lookup_query("0X1A0"), 8).empty());
    EXPECT_EQ(index.collect(LookupKind::Message, "1000", 8)[0].detail, "Bus 1 0x1000  1 signals")
        << "the identifier masked to 29 bits";
    // EngineSpeed on bus 1 has rpm as its unit, yet the first hit is GwRpmMirror on bus 3, so a
    // unit does not put a signal in front.
    EXPECT_EQ(index.collect(LookupKind::Signal, "rpm", 8)[0].detail, "Bus 3 0x200  Gateway");
    EXPECT_EQ(titles(index.collect(LookupKind::Signal, "enginedata", 8)),
              (std::vector<std::string>{"EngineSpeed", "EngineTemp"})) << "signals match by their message too";
    EXPECT_EQ(index.collect(LookupKind::Signal, "", 0).size(), 1u) << "a limit of 0 counts as 1";
    EXPECT_TRUE(index.collect(LookupKind::Signal, "nothing", 8).empty());

    // Another map is indexed afresh; without DBCs nothing matches.
    index.update(DbcDatabaseMap{});
    EXPECT_TRUE(index.collect(LookupKind::Signal, "", 8).empty());
}

TEST(StepLookup, WrapsKeepsTheHighlightAndHoldsADismissal) {
    PromptLookupState state;
    const LookupQuery query{"eng", 0, 6, LookupKind::Signal};
    EXPECT_EQ(step_lookup(state, query, 3, LookupKey::None)->highlighted, 0u);
    EXPECT_EQ(state.key, "s:eng");
    EXPECT_EQ(step_lookup(state, query, 3, LookupKey::Up)->highlighted, 2u) << "Up on the first row";
    EXPECT_EQ(step_lookup(state, query, 3, LookupKey::Down)->highlighted, 0u) << "Down on the last row";
    EXPECT_EQ(step_lookup(state, query, 3, LookupKey::Down)->highlighted, 1u);
    EXPECT_EQ(step_lookup(state, query, 3, LookupKey::None)->highlighted, 1u) << "kept while the query stands";
    // The highlight stands on row 1 and the list has shrunk to 2 rows, so one step down wraps to
    // 0.
    EXPECT_EQ(step_lookup(state, query, 2, LookupKey::Down)->highlighted, 0u);
    const auto picked = step_lookup(state, query, 3, LookupKey::Pick);
    EXPECT_TRUE(picked->picked);

    const LookupQuery typed{"engi", 0, 7, LookupKind::Signal};
    // Moves the highlight off the first row, so that the reset in the next check can be seen.
    step_lookup(state, typed, 3, LookupKey::Down);
    EXPECT_EQ(step_lookup(state, LookupQuery{"engin", 0, 8, LookupKind::Signal}, 3, LookupKey::None)->highlighted, 0u)
        << "typing resets the highlight";

    // Escape: closed, and closed again in the next frames while nothing changes.
    EXPECT_FALSE(step_lookup(state, typed, 3, LookupKey::Close).has_value());
    EXPECT_TRUE(state.key.empty());
    EXPECT_FALSE(step_lookup(state, typed, 3, LookupKey::None).has_value());
    EXPECT_FALSE(step_lookup(state, typed, 3, LookupKey::None).has_value());
    EXPECT_TRUE(step_lookup(state, LookupQuery{"engin", 0, 8, LookupKind::Signal}, 3, LookupKey::None).has_value())
        << "a changed query opens it again";
    EXPECT_FALSE(step_lookup(state, typed, 0, LookupKey::None).has_value()) << "nothing matches";
}

TEST(ApplyLookupPick, ReplacesTriggerAndQueryAndPutsTheCaretAfterTheBlank) {
    const std::string text = "한 #s:eng tail";
    const LookupQuery query = *find_lookup_query(text, 8);
    const PickedText picked = apply_lookup_pick(text, query, "EngineSpeed");
    // The name brings a blank of its own and the one before "tail" stays, hence two. The trigger
    // began at 2, so 2 + 11 letters + 1 blank puts the caret at 14.
    EXPECT_EQ(picked.text, "한 EngineSpeed  tail");
    EXPECT_EQ(picked.caret, 14u);
}

TEST(LookupPopupRect, OpensBelowElseAboveAndStaysOnTheScreen) {
    const AiPromptMetrics m;
    EXPECT_EQ(lookup_row_height(m), 30.0f);
    AiPromptMetrics fixed;
    fixed.lookup_popup_auto_row_height = false;
    EXPECT_EQ(lookup_row_height(fixed), 28.0f);
    const LookupRect screen{0, 0, 1000, 800};
    // 3 rows: 90 + 20 + 8 = 118 high.
    EXPECT_EQ(lookup_popup_rect({100, 200, 500, 240}, screen, 3, m), (LookupRect{100, 244, 500, 362}));
    EXPECT_EQ(lookup_popup_rect({100, 700, 500, 740}, screen, 3, m), (LookupRect{100, 578, 500, 696}));
    EXPECT_EQ(lookup_popup_rect({100, 60, 500, 740}, screen, 3, m).top, 4.0f) << "no room either way";
    EXPECT_EQ(lookup_popup_rect({950, 200, 990, 240}, screen, 1, m).left, 1000 - 120 - 4.0f) << "at least 120 wide";
    EXPECT_EQ(lookup_popup_rect({-50, 200, 300, 240}, screen, 1, m).left, 4.0f);
}

}  // namespace
}  // namespace narvo
