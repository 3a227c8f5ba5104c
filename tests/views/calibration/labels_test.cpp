// The texts and orders the Calibration tab's panes share, and the tune checks.

#include "views/calibration/labels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "views/calibration/available.hpp"
#include "views/calibration/tab.hpp"
#include "views/calibration/tune.hpp"

namespace narvo {
namespace {

// The id is the plain name, so the tests can write tune keys such as "u" directly. The address
// defaults to 0, which makes variables tie on it unless a test sets one.
XcpVariable variable(const std::string& name, XcpDataType type, std::uint64_t size, bool writable, std::uint64_t address = 0) {
    XcpVariable v;
    v.symbol = XcpSymbol{"", name, address, type, size, writable, {}};
    v.id = name;
    return v;
}

TEST(CalibrationLabels, TypeTexts) {
    EXPECT_EQ(xcp_type_short_label(variable("a", XcpDataType::U8, 4, true)), "U8 [W]");
    // The byte count appears because 4 bytes are more than one U8. The U16 of 2 bytes below is
    // exactly one value, so its text leaves the count out. The escapes are the UTF-8 bytes of a
    // middle dot.
    EXPECT_EQ(xcp_type_label(variable("a", XcpDataType::U8, 4, true)), "Unsigned 8-bit integer \xC2\xB7 4 bytes \xC2\xB7 Writable");
    EXPECT_EQ(xcp_type_label(variable("b", XcpDataType::U16, 2, false)), "Unsigned 16-bit integer \xC2\xB7 Read-only");
    XcpVariable array = variable("c", XcpDataType::U8, 3, false);
    std::vector<XcpSymbolNode> slots;
    for (int i = 0; i < 3; ++i) slots.push_back(XcpSymbolNode{"[" + std::to_string(i) + "]", 0, XcpDataType::U8, 1, {}});
    array.symbol.children = slots;
    EXPECT_EQ(xcp_type_short_label(array), "Array [R]");
    // One child whose name is not an index is enough to turn the array into a structure. The
    // children were copied into the symbol, so they have to be assigned again.
    slots[1].name = "x";
    array.symbol.children = slots;
    EXPECT_EQ(xcp_type_short_label(array), "Struct [R]");
    EXPECT_EQ(xcp_type_label(array), "Structure \xC2\xB7 3 bytes \xC2\xB7 Read-only");
}

// Every data type's name as the Type column's hover shows it.
TEST(CalibrationLabels, EveryDataTypeHasItsLongName) {
    const std::vector<std::pair<XcpDataType, std::string_view>> names = {
        {XcpDataType::U8, "Unsigned 8-bit integer"},   {XcpDataType::I8, "Signed 8-bit integer"},
        {XcpDataType::U16, "Unsigned 16-bit integer"}, {XcpDataType::I16, "Signed 16-bit integer"},
        {XcpDataType::U32, "Unsigned 32-bit integer"}, {XcpDataType::I32, "Signed 32-bit integer"},
        {XcpDataType::U64, "Unsigned 64-bit integer"}, {XcpDataType::I64, "Signed 64-bit integer"},
        {XcpDataType::F32, "32-bit floating point"},   {XcpDataType::F64, "64-bit floating point"},
        {XcpDataType::Bytes, "Raw byte array"}};
    // Checks just the types listed above; a new data type is covered once it gets a row there.
    for (const auto& [type, name] : names) EXPECT_EQ(xcp_data_type_long_name(type), name);
}

TEST(CalibrationLabels, SortOrdersAndHeaderCycle) {
    std::vector<XcpVariable> vs;
    for (const auto type : {XcpDataType::U8, XcpDataType::Bytes, XcpDataType::I16, XcpDataType::F32, XcpDataType::U16}) {
        vs.push_back(variable(std::string(xcp_data_type_name(type)), type, 8, true));
    }
    // Column 1 is the type and direction 0 is ascending. Types are ordered by the text of their
    // names, not by width, so U16 comes before U8 because '1' sorts before '8'.
    TableSortState by_type{1, 0};
    std::ranges::stable_sort(vs, [&](const XcpVariable& a, const XcpVariable& b) { return compare_managed_variables(a, b, by_type); });
    std::vector<std::string> names;
    for (const auto& v : vs) names.push_back(v.symbol.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Bytes", "F32", "I16", "U16", "U8"}));

    // Equal keys: name then address ascending, whatever the direction.
    const XcpVariable upper = variable("ABC", XcpDataType::U8, 1, true);
    const XcpVariable lower = variable("abc", XcpDataType::U8, 1, true);
    // The names differ in case alone, and byte order decides: 'A' (0x41) comes before 'a' (0x61).
    EXPECT_TRUE(compare_managed_variables(upper, lower, TableSortState{0, 0}));
    EXPECT_TRUE(compare_managed_variables(upper, lower, TableSortState{1, 1}));
    EXPECT_TRUE(compare_available_variables(variable("x", XcpDataType::U8, 1, true, 9), variable("y", XcpDataType::U8, 1, true, 2),
                                            TableSortState{2, 1}));

    XcpVariable tune = variable("t", XcpDataType::U8, 1, true);
    tune.role = XcpVariableRole::Parameter;
    EXPECT_TRUE(compare_managed_variables(tune, variable("w", XcpDataType::U8, 1, true), TableSortState{2, 0}));
    XcpVariable ms10 = variable("a", XcpDataType::U8, 1, true);
    XcpVariable ms100 = ms10;
    ms100.event = XcpEventRate::ms100();
    XcpVariable ms5 = ms10;
    ms5.event = XcpEventRate::ms5();
    EXPECT_TRUE(compare_managed_variables(ms10, ms100, TableSortState{3, 0}));
    // Events are not ordered by duration: 100 ms comes before 5 ms, as it would in a text sort.
    EXPECT_TRUE(compare_managed_variables(ms100, ms5, TableSortState{3, 0}));

    TableSortState sort;
    click_sort_header(sort, 1);
    EXPECT_EQ(sort_header_text("Type", sort, 1), "Type \xE2\x96\xB2");
    // A click on another column starts again at ascending. Further clicks on the same column go to
    // descending and then to direction 2, which shows no arrow. The escapes are the UTF-8 up and
    // down triangles.
    click_sort_header(sort, 2);
    EXPECT_EQ(sort_header_text("Role", sort, 2), "Role \xE2\x96\xB2");
    EXPECT_EQ(sort_header_text("Type", sort, 1), "Type");
    click_sort_header(sort, 2);
    EXPECT_EQ(sort_header_text("Role", sort, 2), "Role \xE2\x96\xBC");
    click_sort_header(sort, 2);
    EXPECT_EQ(sort.direction, 2);
    EXPECT_EQ(sort_header_text("Role", sort, 2), "Role");
}

TEST(CalibrationLabels, EventTexts) {
    // A cycle of 10 in time unit 6, which is 1 ms in XCP, gives the "10 ms" in the text below.
    const std::vector<XcpDaqEventInfo> events = {XcpDaqEventInfo{"Fast", 1, 0x04, 1, 10, 6, 0},
                                                 XcpDaqEventInfo{"Slow", 3, 0x04, 1, 0, 0, 0}};
    EXPECT_EQ(xcp_event_text(XcpEventRate::ms10(), events), "Fast (10 ms)");
    // Channel 7 is not among the events, so the user is asked to choose. With an empty list there
    // is nothing to choose from, and a dash text stands there instead.
    EXPECT_EQ(xcp_event_text(XcpEventRate::ecu_channel(7), events), "Select event");
    EXPECT_EQ(xcp_event_text(XcpEventRate::ecu_channel(7), {}), "---");
    std::vector<XcpDaqEventInfo> all = events;
    // Lacks the 0x04 bit, which marks an event as usable for DAQ. The next one has the bit but
    // allows no DAQ lists. An event needs both to be offered.
    all.push_back(XcpDaqEventInfo{"No DAQ", 4, 0x00, 1, 0, 0, 0});
    all.push_back(XcpDaqEventInfo{"No lists", 5, 0x04, 0, 0, 0, 0});
    EXPECT_EQ(usable_daq_events(all), events);
}

TEST(CalibrationTune, ChecksAndHexForms) {
    const TuneTarget u16{"speed", 0x1000, 2, true, false};
    EXPECT_EQ(check_tune_text("  ", XcpDataType::U16, u16, false).state, TuneCheck::State::Blank);
    EXPECT_EQ(check_tune_text("12", XcpDataType::U16, u16, false).state, TuneCheck::State::Valid);
    EXPECT_EQ(check_tune_text("1", XcpDataType::U32, u16, false).message, "Tune access is 4 bytes, but speed is only 2 bytes.");
    // Two bytes from 0xFFFFFFFF would end at 0x100000000, one past the last 32-bit address. The
    // size check passes here, so the address is what fails.
    EXPECT_EQ(check_tune_text("1", XcpDataType::U16, TuneTarget{"top", 0xFFFFFFFF, 2, true, false}, false).message,
              "Tune access for top exceeds XCP 32-bit addressing.");
    EXPECT_EQ(check_tune_text("1", XcpDataType::U32, TuneTarget{"e", 0xFFFFFFFE, 4, true, true}, false).message,
              "Tune access for e exceeds XCP 32-bit addressing.");
    EXPECT_EQ(check_tune_text("1", XcpDataType::U8, TuneTarget{"ro[1]", 0x10, 1, false, true}, false).message, "ro[1] is read-only.");
    // 300 is above 255, the largest U8. In hex mode below, "ff" is exactly 255 and is accepted
    // without a 0x prefix.
    EXPECT_EQ(check_tune_text("300", XcpDataType::U8, TuneTarget{"b", 0x10, 1, true, false}, false).state, TuneCheck::State::Invalid);
    EXPECT_EQ(check_tune_text("ff", XcpDataType::U8, TuneTarget{"b", 0x10, 1, true, false}, true).state, TuneCheck::State::Valid);

    EXPECT_EQ(normalize_hex_digits(" 0x1a "), "1A");
    EXPECT_EQ(normalize_hex_digits("  "), "");
    std::string text = "ff";
    // The result tells whether the text was rewritten. Floating-point text stays as typed even in
    // hex mode, and with hex off "0x10" is left alone.
    EXPECT_TRUE(canonicalize_tune_text(text, XcpDataType::U8, true));
    EXPECT_EQ(text, "0xFF");
    text = "1.5";
    EXPECT_FALSE(canonicalize_tune_text(text, XcpDataType::F32, true));
    EXPECT_EQ(text, "1.5");
    text = "0x10";
    EXPECT_FALSE(canonicalize_tune_text(text, XcpDataType::U8, false));
}

TEST(CalibrationTab, CatalogWidthAndRadixConversion) {
    EXPECT_FLOAT_EQ(catalog_pane_width(1000.0f, std::nullopt), 340.0f);
    EXPECT_FLOAT_EQ(catalog_pane_width(500.0f, std::nullopt), 260.0f);
    // A requested 900 is cut to 672, which leaves 328 for the rest of the window. At the other end
    // 260 is the floor, for a request of 10 as well as for the default in a window 500 wide.
    EXPECT_FLOAT_EQ(catalog_pane_width(1000.0f, 900.0f), 672.0f);
    EXPECT_FLOAT_EQ(catalog_pane_width(1000.0f, 10.0f), 260.0f);

    XcpEngine xcp;

    CalibrationState state;
    (void)add_calibration_session(xcp, state, {});
    xcp.workspace.sessions[0].variables = {variable("u", XcpDataType::U16, 2, true), variable("f", XcpDataType::F32, 4, true)};
    state.tune_inputs[xcp_tune_key("xcp_1", "u")] = "26";
    state.tune_inputs[xcp_tune_key("xcp_1", "f")] = "1.5";
    // This key and the next three have no variable behind them, or not even a session. Without a
    // type there is nothing to convert by, so such texts must neither change nor disturb the
    // others.
    state.tune_inputs[xcp_tune_key("xcp_1", "missing")] = "7";
    state.tune_inputs[xcp_tune_key("xcp_9", "u")] = "5";
    state.tune_inputs[xcp_tune_key("xcp_1", "x")] = "  ";
    state.tune_inputs[xcp_tune_key("xcp_1", "bad")] = "zz";
    state.hex_display = true;
    // The new mode is already in hex_display, and the last argument is the mode the texts were
    // typed in. So "26" is read as decimal and written as 0x1A (16 + 10), and the second call
    // turns it back.
    convert_tune_inputs_radix(xcp, state, false);
    EXPECT_EQ(state.tune_inputs[xcp_tune_key("xcp_1", "u")], "0x1A");
    EXPECT_EQ(state.tune_inputs[xcp_tune_key("xcp_1", "f")], "1.5");
    EXPECT_EQ(state.tune_inputs[xcp_tune_key("xcp_1", "missing")], "7");
    EXPECT_EQ(state.tune_inputs[xcp_tune_key("xcp_9", "u")], "5");
    state.hex_display = false;
    convert_tune_inputs_radix(xcp, state, true);
    EXPECT_EQ(state.tune_inputs[xcp_tune_key("xcp_1", "u")], "26");
}

TEST(CalibrationAvailable, SearchSystemSymbolsAndCachedListing) {
    std::vector<XcpVariable> vs = {variable("AdcRaw", XcpDataType::U8, 1, true), variable("g_adc_value", XcpDataType::U8, 1, true),
                                   variable("_impure_ptr", XcpDataType::U8, 1, true), variable("__malloc_lock", XcpDataType::U8, 1, true),
                                   variable("speed\xC3\xA4", XcpDataType::U8, 1, true)};
    // The two names with a leading underscore count as system symbols and are hidden unless the
    // second argument asks for them.
    EXPECT_EQ(filter_available_variables(vs, false, ""), (std::vector<std::size_t>{0, 1, 4}));
    EXPECT_EQ(filter_available_variables(vs, true, "").size(), 5u);
    // The key is trimmed and lowered, and it matches anywhere in a name regardless of case:
    // "AdcRaw" as well as "g_adc_value".
    EXPECT_EQ(filter_available_variables(vs, false, available_search_key(" ADC ")), (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(filter_available_variables(vs, false, available_search_key("\xC3\x84")).empty()) << "only A-Z fold";
    // Spaces alone trim to an empty key, which matches whatever is listed.
    EXPECT_EQ(filter_available_variables(vs, false, available_search_key("  ")).size(), 3u);

    XcpEngine xcp;

    CalibrationState state;
    (void)add_calibration_session(xcp, state, {});
    xcp.workspace.sessions[0].variables = vs;
    state.catalog_search = "adc";
    const auto& listing = available_listing(state, xcp.workspace.sessions[0], xcp.definition_generation);
    EXPECT_EQ(listing.total, 3u) << "the count ignores the search";
    EXPECT_EQ(listing.rows.size(), 2u);
    // Column 1 of this table is the name and direction 1 is descending, so "g_adc_value" (row 1)
    // comes before "AdcRaw" (row 0). The rows are indexes into the session's variables, which keep
    // their own order.
    state.catalog_sort = TableSortState{1, 1};
    EXPECT_EQ(available_listing(state, xcp.workspace.sessions[0], xcp.definition_generation).rows, (std::vector<std::size_t>{1, 0}));
    // A typed letter narrows the sorted rows; a deleted one widens them again, sorted.
    state.catalog_search = "adc_";
    EXPECT_EQ(available_listing(state, xcp.workspace.sessions[0], xcp.definition_generation).rows, (std::vector<std::size_t>{1}));
    state.catalog_search = "d";
    // "d" also matches "speed", which the earlier searches had dropped, so narrowing the previous
    // rows is not enough here.
    EXPECT_EQ(available_listing(state, xcp.workspace.sessions[0], xcp.definition_generation).rows, (std::vector<std::size_t>{4, 1, 0}));
}

}  // namespace
}  // namespace narvo
