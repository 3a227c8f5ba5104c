/*
 * Checks how a variable is broken into elements and how those elements are found again by key,
 * kept in step with a new symbol layout, and saved. A variable's elements come either from cutting
 * a plain array into pieces of its type's width or from the leaves of its member tree, numbered in
 * order. A key joins the variable id and the element number with the separator 0x1F. Where a
 * selection also holds a path, the path decides, because the numbers shift when members are added
 * or removed.
 */
#include "xcp/elements.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

// Each variable starts at 0x1000 and is called "Gains" whatever its id, so expected addresses and
// names can be worked out from there. Size and type together settle how many elements it has.
XcpVariable plain(std::string id, XcpDataType type, std::uint64_t size) {
    XcpVariable v;
    v.id = id;
    v.symbol = XcpSymbol{id, "Gains", 0x1000, type, size, true, {}};
    return v;
}

// Offsets count from the parent node, not from the start of the variable.
XcpSymbolNode node(std::string name, std::uint64_t offset, XcpDataType type, std::uint64_t size,
                   std::vector<XcpSymbolNode> children = {}) {
    return XcpSymbolNode{std::move(name), offset, type, size, std::move(children)};
}

// Gives three leaves: 0 is a at offset 0, 1 is b.x at 4 and 2 is b.y at 4 + 2 = 6. b itself has
// children and so is not counted. The tests below rely on these numbers.
XcpVariable tree_variable() {
    XcpVariable v = plain("v", XcpDataType::Bytes, 8);
    v.symbol.children = {node("a", 0, XcpDataType::U8, 1),
                         node("b", 4, XcpDataType::Bytes, 4,
                              {node("x", 0, XcpDataType::U16, 2), node("y", 2, XcpDataType::U16, 2)})};
    return v;
}

TEST(XcpVariableElements, CountsAndAddressesPlainArraysAndTrees) {
    struct Case {
        XcpVariable variable;
        std::vector<XcpElement> expected;
    };
    XcpVariable structs = plain("s", XcpDataType::Bytes, 16);
    // One 8-byte slot of an array of structures; at moves the slot, while x and y keep their
    // offsets inside it.
    const auto pair = [](std::uint64_t at, std::string slot) {
        return node(std::move(slot), at, XcpDataType::Bytes, 8, {node("x", 0, XcpDataType::F32, 4), node("y", 4, XcpDataType::F32, 4)});
    };
    structs.symbol.children = {pair(0, "[0]"), pair(8, "[1]")};
    // The second row has slots [0] and [2] but no [1]. Its last leaf is therefore element 3, named
    // "[1][2]", at 6 + 4 = 10: numbers count the leaves present, names come from the nodes.
    XcpVariable grid = plain("g", XcpDataType::Bytes, 12);
    grid.symbol.children = {node("[0]", 0, XcpDataType::Bytes, 6, {node("[0]", 0, XcpDataType::I16, 2), node("[1]", 2, XcpDataType::I16, 2)}),
                            node("[1]", 6, XcpDataType::Bytes, 6, {node("[0]", 0, XcpDataType::I16, 2), node("[2]", 4, XcpDataType::I16, 2)})};
    // A variable no larger than its type has no elements, nor has an empty one. Ten bytes of U32
    // give three elements, the last with the 2 bytes that remain, and raw bytes are split into
    // single U8 values.
    const std::vector<Case> cases = {
        {plain("a", XcpDataType::U32, 4), {}},
        {plain("b", XcpDataType::U32, 0), {}},
        {plain("c", XcpDataType::U32, 10),
         {{"[0]", 0, 4, XcpDataType::U32}, {"[1]", 4, 4, XcpDataType::U32}, {"[2]", 8, 2, XcpDataType::U32}}},
        {plain("d", XcpDataType::Bytes, 3), {{"[0]", 0, 1, XcpDataType::U8}, {"[1]", 1, 1, XcpDataType::U8}, {"[2]", 2, 1, XcpDataType::U8}}},
        {tree_variable(), {{"a", 0, 1, XcpDataType::U8}, {"b.x", 4, 2, XcpDataType::U16}, {"b.y", 6, 2, XcpDataType::U16}}},
        {structs,
         {{"[0].x", 0, 4, XcpDataType::F32}, {"[0].y", 4, 4, XcpDataType::F32}, {"[1].x", 8, 4, XcpDataType::F32},
          {"[1].y", 12, 4, XcpDataType::F32}}},
        {grid, {{"[0][0]", 0, 2, XcpDataType::I16}, {"[0][1]", 2, 2, XcpDataType::I16}, {"[1][0]", 6, 2, XcpDataType::I16},
                {"[1][2]", 10, 2, XcpDataType::I16}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable.id);
        EXPECT_EQ(c.variable.element_count(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(c.variable.element_at(i), c.expected[i]);
        // The first index past the end has to give nothing, also when there are no elements at
        // all.
        EXPECT_FALSE(c.variable.element_at(c.expected.size()).has_value());
    }
    // The array has 8 elements. At 8 bytes each this index leads to an offset beyond 64 bits, so
    // it has to be refused and not wrapped around to some other place.
    EXPECT_FALSE(plain("big", XcpDataType::U64, 64).element_at(UINT64_MAX / 4).has_value());
}

TEST(XcpVariableElements, OffsetsSaturateInsteadOfWrapping) {
    std::vector<XcpElement> out;
    // The child's offset would be UINT64_MAX - 1 + 8, which wraps to 6 and would look like a valid
    // place near the start. It has to stop at UINT64_MAX.
    const std::vector<XcpSymbolNode> nodes = {node("a", UINT64_MAX - 1, XcpDataType::Bytes, 4, {node("b", 8, XcpDataType::U8, 1)})};
    flatten_symbol_elements(nodes, "", 0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].offset, UINT64_MAX);
}

TEST(XcpVariableElements, DerivedVariablesAndKeys) {
    XcpVariable v = tree_variable();
    v.prescaler = 9;
    v.metadata = XcpA2lMetadata{"V", std::nullopt};
    // Element 2 goes by its number. Number 7 is out of range but its path still names a leaf, and
    // 8 has neither a usable number nor a path that exists.
    v.array_elements = {XcpArrayElement{2, XcpVariableRole::Parameter, XcpEventRate::ms100(), std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt},
                        XcpArrayElement{7, XcpVariableRole::Measurement, XcpEventRate::ms5(), std::string("b.x"),
                                        std::nullopt, std::nullopt, std::nullopt},
                        XcpArrayElement{8, XcpVariableRole::Measurement, XcpEventRate::ms5(), std::string("gone"),
                                        std::nullopt, std::nullopt, std::nullopt}};
    const std::vector<XcpVariable> variables = {v, plain("w", XcpDataType::U16, 2)};

    const auto by_index = resolve_xcp_element(variables, element_key("v", 2));
    ASSERT_TRUE(by_index.has_value());
    // The literal is in two parts because a hex escape takes in every hex digit that follows, so
    // "\x1F2" would be a single escape.
    EXPECT_EQ(by_index->id, "v\x1F" "2");
    EXPECT_EQ(by_index->symbol.id, by_index->id);
    EXPECT_EQ(by_index->symbol.name, "Gains.b.y");
    // The base 0x1000 plus offset 6 of b.y.
    EXPECT_EQ(by_index->symbol.address, 0x1006u);
    EXPECT_EQ(by_index->symbol.data_type, XcpDataType::U16);
    // The prescaler 9 of the whole variable does not pass to the element, while its metadata does.
    // Role and event belong to the selection.
    EXPECT_EQ(by_index->prescaler, 1);
    EXPECT_EQ(by_index->role, XcpVariableRole::Parameter);
    EXPECT_EQ(by_index->metadata, v.metadata);

    const auto by_path = resolve_xcp_element(variables, element_key("v", 7));
    ASSERT_TRUE(by_path.has_value());
    EXPECT_EQ(by_path->symbol.address, 0x1004u);  // the saved path wins over the index
    EXPECT_FALSE(resolve_xcp_element(variables, element_key("v", 8)).has_value());  // path gone, index out of range
    EXPECT_FALSE(resolve_xcp_element(variables, "v").has_value());               // has elements
    // No selection has number 5, so the key leads nowhere.
    EXPECT_FALSE(resolve_xcp_element(variables, element_key("v", 5)).has_value());
    // A variable without elements is found by its plain id.
    EXPECT_EQ(resolve_xcp_element(variables, "w")->id, "w");

    XcpVariable array = plain("arr", XcpDataType::U16, 10);
    // Element 4 lies 8 bytes in, and UINT64_MAX - 4 + 8 would wrap to address 3, so there must be
    // no result.
    array.symbol.address = UINT64_MAX - 4;
    const XcpArrayElement last{4, XcpVariableRole::Measurement, XcpEventRate::ms10(), std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt};
    EXPECT_FALSE(array.resolve_array_element(last).has_value());  // address overflows
    array.symbol.address = 0x10;
    // An array index joins the name directly, whereas a member path is set off with a dot, as in
    // "Gains.b.y".
    EXPECT_EQ(array.resolve_array_element(last)->symbol.name, "Gains[4]");
}

TEST(SplitIndexedName, SplitsAtTheLastSeparator) {
    using Split = std::optional<std::pair<std::string, std::uint64_t>>;
    // The last separator counts, so the name may hold others. The number may have a plus sign but
    // not a minus, and 18446744073709551616 is 2 to the 64th, one more than the type can hold.
    const std::vector<std::pair<std::string, Split>> cases = {
        {"a\x1F" "3", Split({"a", 3})},
        {"a\x1F" "b\x1F" "+12", Split({"a\x1F" "b", 12})},
        {"a\x1F", std::nullopt},
        {"a\x1F" "-1", std::nullopt},
        {"a\x1F" "x", std::nullopt},
        {"a\x1F" "18446744073709551616", std::nullopt},
        {"a3", std::nullopt},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(split_indexed_name(key), expected) << key;
}

TEST(ReconcileVariableElements, FollowsPathsAndDropsWhatNoLongerFits) {
    XcpVariable v = tree_variable();
    // On a symbol that cannot be written, neither the variable nor its elements may stay
    // parameters; both fall back to measurement.
    v.symbol.writable = false;
    v.role = XcpVariableRole::Parameter;
    const auto sel = [](std::uint64_t index, std::optional<std::string> path) {
        return XcpArrayElement{index, XcpVariableRole::Parameter, XcpEventRate::ms10(), std::move(path), std::nullopt,
                               std::nullopt, std::nullopt};
    };
    // Number 5 has no path and is out of range, so it goes. The entry with path b.y moves from 0
    // to 2, and the two entries for 1 become one, which also receives its path b.x. What is left
    // is in the order of the numbers, not of this list.
    v.array_elements = {sel(5, std::nullopt), sel(0, std::string("b.y")), sel(1, std::nullopt), sel(1, std::nullopt)};
    std::vector<XcpVariable> variables = {v};
    EXPECT_TRUE(reconcile_variable_elements(variables));
    const auto& kept = variables[0].array_elements;
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].index, 1u);
    EXPECT_EQ(kept[0].path, "b.x");
    EXPECT_EQ(kept[1].index, 2u);
    EXPECT_EQ(kept[1].path, "b.y");
    EXPECT_EQ(kept[1].offset, 6u);
    EXPECT_EQ(variables[0].role, XcpVariableRole::Measurement);
    EXPECT_EQ(kept[0].role, XcpVariableRole::Measurement);
    // The return value tells whether something changed, so a second run over settled variables
    // must give false.
    EXPECT_FALSE(reconcile_variable_elements(variables));
}

TEST(SyncVariableConfigs, KeepsUnresolvedSelectionsAndEveryVariable) {
    XcpSession session;
    XcpVariable enabled = plain("arr", XcpDataType::U8, 8);
    enabled.enabled = true;
    // The live selection is 2 and 5, while the saved one below holds 2 and 9. Number 2 must not
    // appear twice, 5 is new, and 9 is beyond the 8 elements but has to survive as an unresolved
    // choice.
    enabled.array_elements = {XcpArrayElement{2, XcpVariableRole::Measurement, XcpEventRate::ms10(), std::nullopt,
                                              std::nullopt, std::nullopt, std::nullopt},
                              XcpArrayElement{5, XcpVariableRole::Measurement, XcpEventRate::ms10(), std::nullopt,
                                              std::nullopt, std::nullopt, std::nullopt}};
    XcpVariable disabled = plain("off", XcpDataType::U32, 4);
    session.variables = {enabled, disabled};
    session.variable_configs = {
        XcpVariableConfig{"gone", XcpDataType::U16, 2, XcpVariableRole::Measurement, XcpEventRate::ms5(), {}},
        XcpVariableConfig{"arr", XcpDataType::U8, 8, XcpVariableRole::Measurement, XcpEventRate::ms5(),
                          {XcpArrayElementConfig{2, XcpVariableRole::Measurement, XcpEventRate::ms5(), std::nullopt,
                                                 std::nullopt, std::nullopt},
                           XcpArrayElementConfig{9, XcpVariableRole::Measurement, XcpEventRate::ms5(), std::nullopt,
                                                 std::nullopt, std::nullopt}}}};
    session.sync_variable_configs();
    // The saved copy still writes every symbol.
    EXPECT_EQ(session.variables.size(), 2u);
    // The entry for arr is rebuilt and comes first, and "gone", which has no variable, is kept
    // after it. The disabled variable gets no entry.
    ASSERT_EQ(session.variable_configs.size(), 2u);
    const auto& arr = session.variable_configs[0];
    EXPECT_EQ(arr.id, "arr");
    EXPECT_EQ(arr.symbol_size, 8u);
    ASSERT_EQ(arr.array_elements.size(), 3u);
    // Neither side held a type or size for this element; they are filled in from the symbol, so a
    // later load can check whether the selection still fits.
    EXPECT_EQ(arr.array_elements[0].data_type, XcpDataType::U8);
    EXPECT_EQ(arr.array_elements[0].size, 1u);
    EXPECT_EQ(arr.array_elements[1].index, 5u);
    EXPECT_EQ(arr.array_elements[2].index, 9u);
    EXPECT_EQ(session.variable_configs[1].id, "gone");
}

}  // namespace
}  // namespace narvo
