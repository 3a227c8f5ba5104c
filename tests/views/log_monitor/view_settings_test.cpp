/*
 * Checks the log monitor's frame filtering and its JSON readers and writers, largely through
 * tables of cases run by a loop. Two small helpers build frames and filters in memory, and
 * frame_passes_log_filter judges them, with the pass and stop lists handed in as a third argument.
 * The JSON tests read literal text and compare either the value or the exact error, so wording,
 * line and column are fixed by these tests. Tests share no state, but several change a local step
 * by step, so the order of statements inside a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "views/columns.hpp"
#include "views/log_monitor/columns.hpp"
#include "views/log_monitor/filter.hpp"
#include "session/storage_settings_json.hpp"
#include "views/log_monitor/view_json.hpp"

namespace narvo {
namespace {

// Time is set after construction and counts microseconds, which lets a case sit exactly on a bound
// or one step beside it: 1'500'000 is 1.5 s.
CanFrame frame_with(std::uint32_t id, std::vector<std::uint8_t> data, std::uint32_t bus = 1, std::uint64_t t = 0) {
    CanFrame f = new_can_frame(id, data, bus);
    f.timestamp_us = t;
    return f;
}

// The defaults set no criterion and admit both normal and error frames, so a case spells out only
// what it changes. Values are handed on by position, and start and end are both strings, so
// swapping them would still compile.
LogFilter f(std::string start = "", std::string end = "", std::set<BusNumber> buses = {}, std::string id = "",
            std::string data = "", bool normal = true, bool error = true) {
    return LogFilter{std::move(start), std::move(end), std::move(buses), std::move(id), std::move(data), normal, error};
}

// Start and end count together as one criterion, and so do the two kind flags once either is
// false. Hence the full filter gives 5: time, buses, id, data and kind. Blank text counts as
// nothing, while "abc" counts even though it sets no time bound when frames are tested.
TEST(LogFilter, ActiveCriteriaCount) {
    struct Case {
        LogFilter filter;
        std::uint32_t count;
    };
    LogFilter full{"1", "2", {1}, "100", "DE", false, true};
    const std::vector<Case> cases = {
        {{}, 0},
        {{"   ", "", {}, "", "", true, true}, 0},
        {{"abc", "", {}, "", "", true, true}, 1},
        {{"1", "2", {}, "", "", true, true}, 1},
        {{"", "", {}, " 1 ", "x", true, true}, 2},
        {{"", "", {}, "", "", false, false}, 1},
        {full, 5},
    };
    for (const auto& c : cases) EXPECT_EQ(c.filter.active_criteria_count(), c.count) << c.filter.start_time_s;
    // Bus sets compare equal whatever the insertion order, but the query text is compared as
    // typed, so a leading space makes two filters differ.
    EXPECT_TRUE(f("", "", {1, 2}).eq(f("", "", {2, 1})));
    EXPECT_FALSE(f("", "", {}, "1").eq(f("", "", {}, " 1")));
}

TEST(LogFilter, FrameTests) {
    struct Case {
        const char* name;
        LogFilter filter;
        CanFrame frame;
        bool passes;
    };
    // The query 123 can match this frame only through nearby_id, since its own identifier is 0x5.
    CanFrame error = frame_with(0x5, {1, 2});
    error.is_error = true;
    error.nearby_id = 0x123;
    const std::vector<Case> cases = {
        {"default", f(), frame_with(0x1, {}), true},
        {"no kind", f("", "", {}, "", "", false, false), frame_with(0x1, {}), false},
        {"error only hides normal", f("", "", {}, "", "", false, true), frame_with(0x1, {}), false},
        {"bus set", f("", "", {2}), frame_with(0x1, {}, 1), false},
        {"start 1.5 s", f("1.5"), frame_with(0x1, {}, 1, 1'500'000), true},
        {"before start", f("1.5"), frame_with(0x1, {}, 1, 1'499'999), false},
        {"end inclusive", f("", "2"), frame_with(0x1, {}, 1, 2'000'000), true},
        {"after end", f("", "2"), frame_with(0x1, {}, 1, 2'000'001), false},
        {"abc sets no bound", f("abc"), frame_with(0x1, {}, 1, 0), true},
        {"negative sets no bound", f("-1"), frame_with(0x1, {}, 1, 0), true},
        {"range low", f("", "", {}, "100-1FF"), frame_with(0x100, {}), true},
        {"range high", f("", "", {}, "100-1FF"), frame_with(0x1FF, {}), true},
        {"outside range", f("", "", {}, "100-1FF"), frame_with(0x200, {}), false},
        {"list", f("", "", {}, "0x7E0, 7e8"), frame_with(0x7E8, {}), true},
        {"plus", f("", "", {}, "+100"), frame_with(0x100, {}), true},
        {"lone comma", f("", "", {}, ","), frame_with(0x100, {}), false},
        {"over 32 bits", f("", "", {}, "100000000"), frame_with(0x0, {}), false},
        {"neighbour id", f("", "", {}, "123"), error, true},
        {"data pair", f("", "", {}, "", "DE AD"), frame_with(1, {0, 0xDE, 0xAD}), true},
        {"data pair apart", f("", "", {}, "", "DE AD"), frame_with(1, {0xDE, 0, 0xAD}), false},
        {"wildcard", f("", "", {}, "", "?? 01"), frame_with(1, {0x01, 0x01}), true},
        {"wildcard needs offset 1", f("", "", {}, "", "?? 01"), frame_with(1, {0x01, 0x02}), false},
        {"0x0x12", f("", "", {}, "", "0x0x12"), frame_with(1, {0x12}), true},
        {"unreadable token", f("", "", {}, "", "XYZ"), frame_with(1, {}), true},
        {"pattern longer than payload", f("", "", {}, "", "1 2 3"), frame_with(1, {1, 2}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_passes_log_filter(c.frame, c.filter, {}), c.passes) << c.name;
}

TEST(LogMessageFilter, PassAndStopLists) {
    const LogMessageFilterEntry pass{1, 0x100, "A", true};
    LogMessageFilterState state;
    // One enabled entry is enough to make the pass list restrictive. Bus and identifier must both
    // match it, and the disabled entry B does not admit 0x200.
    state.pass_messages = {pass, {1, 0x200, "B", false}};
    EXPECT_TRUE(frame_passes_log_filter(frame_with(0x100, {}, 1), {}, state));
    EXPECT_FALSE(frame_passes_log_filter(frame_with(0x100, {}, 2), {}, state));
    EXPECT_FALSE(frame_passes_log_filter(frame_with(0x200, {}, 1), {}, state));
    // With the same entry in both lists, the stop list wins.
    state.stop_messages = {pass};
    EXPECT_FALSE(frame_passes_log_filter(frame_with(0x100, {}, 1), {}, state));
    CanFrame error = frame_with(0x300, {}, 1);
    error.is_error = true;
    error.nearby_id = 0x100;  // the frame's own identifier counts here
    // Cleared so that the refusal below can come only from the pass list. With the stop entry
    // still there, a match on nearby_id 0x100 would be refused as well, and the check would not
    // tell the two apart.
    state.stop_messages.clear();
    EXPECT_FALSE(frame_passes_log_filter(error, {}, state));

    // A pass list holding only disabled entries restricts nothing, just like an empty one.
    state.pass_messages = {{1, 0, "", false}};
    EXPECT_TRUE(frame_passes_log_filter(frame_with(0x5, {}), {}, state));
    state.panel_open = true;
    state.pass_messages = {pass, pass};
    state.stop_messages = {pass};
    // The count adds up both lists and includes duplicates: two pass entries plus one stop entry
    // make 3. With nothing active the label carries no count.
    EXPECT_EQ(message_filter_toggle_label(state), "Collapse Pass/Stop filters (3 active)");
    EXPECT_EQ(message_filter_toggle_label({}), "Expand Pass/Stop filters");

    // 0x9FFFFFFF comes down to 0x1FFFFFFF, the largest 29-bit CAN identifier, and only then equals
    // the second entry on bus 1. The first of the two survives with its own name and disabled
    // state, so limiting has to come before removing duplicates. The same identifier on bus 2 is a
    // separate entry.
    std::vector<LogMessageFilterEntry> list = {{1, 0x9FFFFFFF, "x", false}, {1, 0x1FFFFFFF, "y", true}, {2, 0x1FFFFFFF, "z", true}};
    normalize_message_filter_list(list);
    EXPECT_EQ(list, (std::vector<LogMessageFilterEntry>{{1, 0x1FFFFFFF, "x", false}, {2, 0x1FFFFFFF, "z", true}}));
}

// Returns "ok" for a successful read, so an unexpected success shows up as a plain text mismatch
// instead of an access to an error that is not there.
template <typename T>
std::string read_error(std::string_view text) {
    auto result = json::read_text<T>(text);
    return result ? std::string("ok") : result.error().display();
}

TEST(LogMonitorJson, FilterPresetAndEntryReaders) {
    // The unknown key "extra" is ignored, and the repeated channel collapses in the set.
    const std::string filter = R"({"start_time_s":"","end_time_s":"","selected_channels":[1,1],"id_query":"",)"
                               R"("data_query":"","include_normal":true,"include_error":false,"extra":0})";
    auto read = json::read_text<LogFilter>(filter);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->selected_channels, std::set<BusNumber>{1});
    EXPECT_FALSE(read->include_error);
    EXPECT_EQ(json::read_text<LogFilter>(json::write_compact(json::to_value(*read))), *read);

    // A missing field is noticed only at the end of the object, so the column is that of the
    // closing brace. A wrong type is reported at once, at the last character of the value, before
    // missing fields are considered.
    EXPECT_EQ(read_error<LogFilter>(R"({"start_time_s":"","end_time_s":"","selected_channels":[],"id_query":"","data_query":"","include_normal":true})"),
              "missing field `include_error` at line 1 column 110");
    EXPECT_EQ(read_error<LogFilter>(R"({"selected_channels":[1.5]})"),
              "invalid type: floating point `1.5`, expected i32 at line 1 column 25");
    EXPECT_EQ(read_error<LogFilter>(R"(["",""])"), "invalid length 2, expected struct LogFilter with 7 elements at line 1 column 7");
    EXPECT_EQ(read_error<LogFilterPreset>(R"(["a"])"),
              "invalid length 1, expected struct LogFilterPreset with 2 elements at line 1 column 5");
    EXPECT_EQ(read_error<LogMessageFilterEntry>(R"({"bus":1,"id":2})"), "missing field `name` at line 1 column 16");
    EXPECT_EQ(read_error<LogMessageFilterEntry>(R"([1,2])"),
              "invalid length 2, expected struct LogMessageFilterEntry with 4 elements at line 1 column 5");
    // The reader takes an identifier beyond 29 bits; bringing it into range is left to
    // normalize_message_filter_list. Of the entry's fields, "enabled" may be absent and then reads
    // as true, while "name" is required.
    auto entry = json::read_text<LogMessageFilterEntry>(R"({"bus":-1,"id":4294967295,"name":"n"})");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->enabled);
    EXPECT_EQ(json::read_text<LogMessageFilterState>("{}"), LogMessageFilterState{});
    auto filters = json::read_text<std::map<std::uint64_t, LogFilter>>(R"({"x":{}})");
    ASSERT_FALSE(filters);
}

TEST(LogMonitorJson, ColumnsWidthsAndScrollLines) {
    EXPECT_EQ(log_columns_text(default_log_columns()), "[Time, CH, Dir, ID, DLC, Data]");
    EXPECT_EQ(log_columns_text({}), "[]");
    // Column names are case-sensitive, and the column points at the closing quote of the bad name.
    EXPECT_EQ(read_error<std::vector<LogColumn>>(R"(["ID","time"])"),
              "unknown variant `time`, expected one of `Time`, `CH`, `Dir`, `ID`, `DLC`, `Data` at line 1 column 12");
    auto hidden = json::read_text<std::set<LogColumn>>(R"(["Dir","Dir"])");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(*hidden, std::set<LogColumn>{LogColumn::Dir});
    EXPECT_EQ(visible_columns(default_log_columns(), *hidden).size(), 5u);

    // A width of 130 reads back as 130 and is written again as 130.0; a width
    // that is not finite is stored as the column's default so that it reads back.
    auto widths = json::read_text<LogColumnWidths>(R"({"Time":130,"Data":1.5})");
    ASSERT_TRUE(widths);
    (*widths)[LogColumn::ID] = std::numeric_limits<float>::quiet_NaN();
    (*widths)[LogColumn::DLC] = std::numeric_limits<float>::infinity();
    // JSON has no number for NaN or infinity, and a null in their place would be refused on
    // reading, as the last width check shows. Keys come out as Time, ID, DLC, Data although Data
    // was present before ID was added.
    const std::string written = json::write_compact(json::to_value(*widths));
    EXPECT_EQ(written, R"({"Time":130.0,"ID":100.0,"DLC":50.0,"Data":1.5})");
    EXPECT_TRUE(json::read_text<LogColumnWidths>(written));
    EXPECT_EQ(read_error<LogColumnWidths>(R"({"Time":null})"), "invalid type: null, expected f32 at line 1 column 12");

    auto lines = json::read_text<std::map<std::uint64_t, std::uint16_t>>(R"({"0":5,"1":0,"2":500})");
    ASSERT_TRUE(lines);
    // Instance 0 is dropped, and the other values are held within 1 to 200: 0 becomes 1 and 500
    // becomes 200.
    EXPECT_EQ(normalize_scroll_lines_map(*lines), (std::map<std::uint64_t, std::uint16_t>{{1, 1}, {2, 200}}));
    // 65536 is one more than 16 bits can hold; the read must fail rather than wrap to 0.
    EXPECT_FALSE((json::read_text<std::map<std::uint64_t, std::uint16_t>>(R"({"1":65536})")));

    // With no per-instance map, the single value is copied to eight instances. Finding key 8 in a
    // map of size 8 rules out numbering from 0 to 7.
    const auto single = per_instance_or_single<std::vector<LogColumn>>(std::nullopt, {LogColumn::ID, LogColumn::Data});
    EXPECT_EQ(single.size(), 8u);
    EXPECT_EQ(single.at(8), (std::vector<LogColumn>{LogColumn::ID, LogColumn::Data}));
}

TEST(LogStorageSettingsJson, ReaderRulesAndTexts) {
    struct Case {
        std::string text;
        std::string error;  // empty: reads
    };
    // Every field is optional, even in the array form, where [30] fills just the first one. An
    // eighth element is refused as trailing characters because there are seven fields. A negative
    // or too large integer is an invalid value, while a fraction is an invalid type. A repeated
    // key is an error here, reported at the end of its second occurrence, unlike in the value
    // route further down.
    const std::vector<Case> cases = {
        {"{}", ""},
        {R"({"chunk_minutes":5,"log_path":"x"})", ""},
        {"[30]", ""},
        {R"(["x"])", "invalid type: string \"x\", expected u32 at line 1 column 4"},
        {R"({"ram_frame_limit":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 21"},
        {R"({"ram_frame_limit":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 22"},
        {R"({"chunk_size_mb":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
        {R"({"auto_recover":null})", "invalid type: null, expected a boolean at line 1 column 20"},
        {R"({"chunk_minutes":1,"chunk_minutes":2})", "duplicate field `chunk_minutes` at line 1 column 34"},
        {"[1,2,3,4,5,\"\",true,8]", "trailing characters at line 1 column 20"},
        {"null", "invalid type: null, expected struct LogStorageSettings at line 1 column 4"},
    };
    for (const auto& c : cases) {
        auto read = deserialize_log_storage_settings_text(c.text);
        // Success is mapped to an empty string so that it matches the empty error of the cases
        // that must read.
        EXPECT_EQ(read ? std::string() : read.error().display(), c.error) << c.text;
    }
    EXPECT_EQ(deserialize_log_storage_settings_text("{}"), LogStorageSettings{});
    EXPECT_EQ(deserialize_log_storage_settings_text(R"({"chunk_minutes":5})")->chunk_minutes, 5u);
    EXPECT_EQ(deserialize_log_storage_settings_text("[30]")->large_log_threshold_minutes, 30u);
    EXPECT_EQ(deserialize_log_storage_settings_text(R"({"ram_frame_limit":500})")->ram_frame_limit, 500u);

    // The value route: a repeated key keeps its last value.
    auto tree = json::parse_value_tree(R"({"chunk_minutes":1,"chunk_minutes":2})");
    ASSERT_TRUE(tree);
    EXPECT_EQ(deserialize_log_storage_settings_value(*tree)->chunk_minutes, 2u);

    json::Value project = json::Value::object();
    LogStorageSettings settings;
    // The quotes in the path check that escaping works in writing. The settings land under their
    // own key in the project object, and reading that part back must give an equal value.
    settings.temp_directory = "/data/\"logs\"";
    serialize_log_storage_settings_value(project, settings);
    EXPECT_EQ(json::write_compact(project),
              R"({"log_storage_settings":{"large_log_threshold_minutes":60,"chunk_minutes":60,"chunk_size_mb":1024,)"
              R"("ram_retention_minutes":10,"ram_frame_limit":1000000,"temp_directory":"/data/\"logs\"","auto_recover":true}})");
    EXPECT_EQ(deserialize_log_storage_settings_value(*project.find("log_storage_settings")), settings);
}

}  // namespace
}  // namespace narvo
