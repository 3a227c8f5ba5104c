// Saved selections applied to a freshly loaded variable list: what fits is
// managed again, what does not stays unresolved, moved struct members keep
// their graph sources under the new element key, and sources that are no
// longer managed leave the graphs.

#include "xcp/definition_apply.hpp"

#include <gtest/gtest.h>

#include "xcp/elements.hpp"

namespace narvo {
namespace {

// The id is derived from address and name, as a loaded definition has it: 0x10 and "a" give
// "10:a", which the saved entries below spell out by hand. The variable and its symbol must carry
// the same id.
XcpVariable scalar(const std::string& name, std::uint64_t address, XcpDataType type, std::uint64_t size, bool writable) {
    XcpVariable v;
    v.symbol = XcpSymbol{calibration_symbol_id(address, name), name, address, type, size, writable, {}};
    v.id = v.symbol.id;
    return v;
}

// Each member is a U16 placed directly after the one before, so three members lie at offsets 0, 2
// and 4 and the whole is 6 bytes. A saved entry for the structure has to repeat that size and the
// outer type U8 to fit.
XcpVariable structure(const std::string& name, std::uint64_t address, std::vector<std::string> members) {
    XcpVariable v = scalar(name, address, XcpDataType::U8, 2 * members.size(), true);
    std::vector<XcpSymbolNode> nodes;
    for (std::size_t i = 0; i < members.size(); ++i) nodes.push_back(XcpSymbolNode{members[i], 2 * i, XcpDataType::U16, 2, {}});
    v.symbol.children = std::move(nodes);
    return v;
}

// The event is fixed at 100 ms, which is what the tests look for on a variable to see that the
// saved settings reached it.
XcpVariableConfig config(const std::string& id, XcpDataType type, std::optional<std::uint64_t> size,
                         XcpVariableRole role = XcpVariableRole::Measurement) {
    return XcpVariableConfig{id, type, size, role, XcpEventRate::ms100(), {}};
}

TEST(ResolveSavedSelections, ScalarsApplyOnlyWhenTheyFit) {
    struct Case {
        std::string name;
        XcpVariable variable;
        XcpVariableConfig saved;
        bool applies;
    };
    // Each refused case differs from a fitting one in one respect. The U32 on a 2-byte symbol is
    // saved without a size, so the width of the type has to decide. In the last case b lies at the
    // address where a was saved, which shows that the address alone is no match and the name
    // counts as well.
    const std::vector<Case> cases = {
        {"same size and type", scalar("a", 0x10, XcpDataType::U32, 4, true), config("10:a", XcpDataType::U32, 4), true},
        {"id written with 0x", scalar("a", 0x10, XcpDataType::U32, 4, true), config("0x10:a", XcpDataType::U32, 4), true},
        {"U32 on a 2-byte symbol", scalar("a", 0x10, XcpDataType::U16, 2, true), config("10:a", XcpDataType::U32, std::nullopt), false},
        {"saved as Bytes", scalar("a", 0x10, XcpDataType::U8, 1, true), config("10:a", XcpDataType::Bytes, 1), false},
        {"Parameter on read-only", scalar("a", 0x10, XcpDataType::U8, 1, false),
         config("10:a", XcpDataType::U8, 1, XcpVariableRole::Parameter), false},
        {"symbol size changed", scalar("a", 0x10, XcpDataType::U64, 8, true), config("10:a", XcpDataType::U32, 4), false},
        {"variable gone", scalar("b", 0x10, XcpDataType::U8, 1, true), config("10:a", XcpDataType::U8, 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<XcpVariable> variables = {c.variable};
        // The variables are changed in place, and the return value holds the saved entries that
        // found no home.
        const auto unresolved = resolve_saved_selections({c.saved}, variables);
        EXPECT_EQ(variables[0].enabled, c.applies);
        EXPECT_EQ(unresolved.size(), c.applies ? 0u : 1u);
        if (c.applies) {
            EXPECT_EQ(variables[0].event, XcpEventRate::ms100());
        } else {
            // A refused entry comes back unchanged, so the user's selection is not lost and can be
            // tried against a later definition.
            EXPECT_EQ(unresolved[0], c.saved);
        }
    }
}

TEST(ResolveSavedSelections, MembersFollowTheirPathAndTheirGraphSourcesAreRenamed) {
    // Saved when "gain" was leaf 1; the new definition put "offset" first, so it is leaf 2 now.
    XcpVariable tuning = structure("tuning", 0x200, {"offset", "limit", "gain"});
    XcpVariableConfig saved = config("200:tuning", XcpDataType::U8, 6);
    // Members are found by path before index. "gain" was saved as leaf 1, where "limit" is now,
    // and must still reach "gain". Index 0 exists as well, but it is "offset", so the entry for
    // "gone" must not settle there.
    saved.array_elements = {
        XcpArrayElementConfig{1, XcpVariableRole::Parameter, XcpEventRate::ms10(), "gain", XcpDataType::U16, 2},
        XcpArrayElementConfig{0, XcpVariableRole::Measurement, XcpEventRate::ms10(), "gone", XcpDataType::U16, 2},
    };
    // No saved entry names speed, so it stays unmanaged and its graph source is the one to be
    // pruned below.
    std::vector<XcpVariable> variables = {tuning, scalar("speed", 0x300, XcpDataType::U16, 2, true)};
    const auto unresolved = resolve_saved_selections({saved}, variables);
    ASSERT_TRUE(variables[0].enabled);
    ASSERT_EQ(variables[0].array_elements.size(), 1u);
    EXPECT_EQ(variables[0].array_elements[0].index, 2u);
    EXPECT_EQ(variables[0].array_elements[0].path, "gain");
    // Leaf 2 starts after two U16 members, at 2 * 2 = 4.
    EXPECT_EQ(variables[0].array_elements[0].offset, 4u);
    // Only the member that did not resolve stays, in an entry of its own.
    ASSERT_EQ(unresolved.size(), 1u);
    ASSERT_EQ(unresolved[0].array_elements.size(), 1u);
    EXPECT_EQ(unresolved[0].array_elements[0].path, "gone");

    XcpGraphSources graphs;
    // Both sessions hold the same element key, so the test can tell a rename limited to xcp_1 from
    // one that matches on the key alone.
    graphs[1] = {XcpVariableId{"xcp_1", element_key("200:tuning", 1)}, XcpVariableId{"xcp_2", element_key("200:tuning", 1)},
                 XcpVariableId{"xcp_1", "300:speed"}, SignalKey{1, 0x100, "rpm"}};
    // The remap needs the saved entries for the old indexes and the resolved variables for the new
    // ones, so it comes after the resolve. It must also come before the prune: the old key of leaf
    // 1 is no longer managed, and pruning first would remove the source instead of renaming it.
    remap_graph_element_sources(graphs, "xcp_1", build_element_key_remap({saved}, variables));
    XcpSession session;
    session.variables = variables;
    prune_xcp_graph_sources(graphs, "xcp_1", &session);
    // Renamed; the other session's and the DBC signal untouched; speed is not managed and goes.
    const std::vector<DataSourceId> expected = {XcpVariableId{"xcp_1", element_key("200:tuning", 2)},
                                                XcpVariableId{"xcp_2", element_key("200:tuning", 1)}, SignalKey{1, 0x100, "rpm"}};
    EXPECT_EQ(graphs[1], expected);
}

TEST(ResolveSavedSelections, ArrayElementsResolveByIndexAndHexSpelledSourcesLoseThePrefix) {
    XcpVariable table = scalar("table", 0x1000, XcpDataType::U16, 8, true);
    XcpVariableConfig saved = config("0x1000:table", XcpDataType::U16, 8);
    // The 8-byte U16 table has elements 0 to 3 and no member tree, so index 3 decides and the
    // saved path "[9]" does not stand in the way.
    saved.array_elements = {XcpArrayElementConfig{3, XcpVariableRole::Measurement, XcpEventRate::ms5(), "[9]", XcpDataType::U16, 2}};
    std::vector<XcpVariable> variables = {table};
    EXPECT_TRUE(resolve_saved_selections({saved}, variables).empty());
    ASSERT_EQ(variables[0].array_elements.size(), 1u);
    EXPECT_EQ(variables[0].array_elements[0].index, 3u);

    XcpGraphSources graphs;
    // A graph may still hold the key with the 0x spelling of the saved id. The element index does
    // not change here, only the prefix goes.
    graphs[2] = {XcpVariableId{"xcp_1", "0x" + element_key("1000:table", 3)}};
    remap_graph_element_sources(graphs, "xcp_1", build_element_key_remap({saved}, variables));
    EXPECT_EQ(graphs[2], (std::vector<DataSourceId>{XcpVariableId{"xcp_1", element_key("1000:table", 3)}}));

    XcpSession session;
    session.variables = variables;
    // A variable with a selected element is managed under its own id and under the element key.
    EXPECT_EQ(managed_keys(session), (std::set<std::string>{"1000:table", element_key("1000:table", 3)}));
    EXPECT_TRUE(tunable_keys(session).empty());
    // Only the element becomes a parameter, so its key alone is tunable and the table's own id is
    // not.
    session.variables[0].array_elements[0].role = XcpVariableRole::Parameter;
    EXPECT_EQ(tunable_keys(session), (std::set<std::string>{element_key("1000:table", 3)}));
}

}  // namespace
}  // namespace narvo
