/*
 * Checks how playback states keyed by number are read from JSON and written back. Two routes read
 * the same input: one takes the text, the other a tree already built by json::parse, and each has
 * a matching writer. A read result nests twice, an error or an optional, and the optional is empty
 * for JSON null, so the tests dereference it twice to reach the map.
 */
#include "log_stream/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace narvo {
namespace {

// Folds both outcomes into one string: "read" for success, otherwise the error. The text route
// gives display(), which carries the position after the message, so callers compare its beginning;
// the value route gives the bare message.
std::string read_error(std::string_view text, bool text_route) {
    if (text_route) {
        auto read = playback_states_from_text(text);
        return read ? std::string("read") : read.error().display();
    }
    auto parsed = json::parse(text);
    if (!parsed) return "not JSON";
    auto read = playback_states_from_value(*parsed, false);
    return read ? std::string("read") : read.error().message;
}

TEST(LogStreamSettings, ForgivingFormsRead) {
    // A record may be an array filled by position: [false, 2] sets loop_enabled and speed and
    // leaves the rest at their defaults, just as {} and [] do.
    auto empty = playback_states_from_text(R"({"1": {}, "2": [false, 2], "3": []})");
    ASSERT_TRUE(empty) << empty.error().display();
    ASSERT_TRUE(empty->has_value());
    EXPECT_EQ((**empty).at(1), PlaybackState{});
    PlaybackState looped;
    looped.loop_enabled = false;
    looped.speed = 2.0F;
    EXPECT_EQ((**empty).at(2), looped);
    EXPECT_EQ((**empty).at(3), PlaybackState{});

    auto null = playback_states_from_text("null");
    ASSERT_TRUE(null);
    EXPECT_FALSE(null->has_value());

    // Duplicate buses collapse in the set, unknown keys are passed over, and a message filter
    // written without its third field gets true. The integer 3 is accepted as a float speed.
    auto full = playback_states_from_text(R"({"4": {"speed": 3, "blocked_buses": [2, 2, 3], "unknown": {"x": [1]},
        "pass_messages": [{"bus": 1, "id": 256}, [-1, 7, false]],
        "source_filters": [{"path": "/a.blf"}], "include_buses": [-5]}})");
    ASSERT_TRUE(full) << full.error().display();
    const PlaybackState& state = (**full).at(4);
    EXPECT_EQ(state.speed, 3.0F);
    EXPECT_EQ(state.blocked_buses, (std::set<StoredBusNumber>{2, 3}));
    EXPECT_EQ(state.pass_messages,
              (std::vector<PlaybackMessageFilterEntry>{{1, 256, true}, {-1, 7, false}}));
    ASSERT_EQ(state.source_filters.size(), 1u);
    EXPECT_TRUE(state.source_filters[0].pass_messages.empty());
    EXPECT_EQ(state.include_buses, (std::set<StoredBusNumber>{-5}));
}

TEST(LogStreamSettings, BadRecordsFailTheWholeReadWithTheirMessage) {
    // A null text_error asks only that the text route fails. A null value_error asks the same of
    // the value route, while "read" there means that this route must succeed.
    struct Case {
        const char* text;
        const char* text_error;   // the text route's message, before its position
        const char* value_error;  // the value route's, where it differs
    };
    // The routes part in two cases. A repeated key fails only in the text route. An array of 13
    // values, one more than the record takes, is trailing characters to the text route, while the
    // value route can name the length.
    const Case cases[] = {
        {R"({"1": {"speed": 1, "speed": 2}})", "duplicate field `speed`", "read"},
        {R"({"1": {"blocked_buses": [2147483648]}})", "invalid value: integer `2147483648`, expected i32", nullptr},
        {R"({"1": {"pass_messages": [{"bus": 1, "id": -1}]}})", "invalid value: integer `-1`, expected u32", nullptr},
        {R"({"1": {"speed": "1.0"}})", "invalid type: string \"1.0\", expected f32", nullptr},
        {R"({"01": {}})", nullptr, nullptr},
        {R"({"1": [true, 1.0, false, false, [], "", "", [], [], [], [], [], 9]})", "trailing characters", "invalid length 13, expected fewer elements in array"},
        {R"({"1": {"pass_messages": [{"id": 1}]}})", "missing field `bus`", nullptr},
        {R"({"1": {"pass_messages": [[1]]}})", "invalid length 1, expected struct PlaybackMessageFilterEntry with 3 elements", nullptr},
        {R"({"1": {"source_filters": [{}]}})", "missing field `path`", nullptr},
        {R"({"1": {"source_filters": [[]]}})", "invalid length 0, expected struct PlaybackSourceFilter with 3 elements", nullptr},
        {R"({"1": 5})", "invalid type: integer `5`, expected struct PlaybackState", nullptr},
        {R"([1])", "invalid type: sequence, expected a map", nullptr},
        {R"({"1": {"loop_enabled": 1}})", "invalid type: integer `1`, expected a boolean", nullptr},
    };
    for (const auto& c : cases) {
        const std::string text_error = read_error(c.text, true);
        EXPECT_NE(text_error, "read") << c.text;
        if (c.text_error) {
            EXPECT_TRUE(text_error.starts_with(c.text_error)) << c.text << " -> " << text_error;
        }
        const std::string value_error = read_error(c.text, false);
        if (c.value_error && std::string(c.value_error) == "read") {
            EXPECT_EQ(value_error, "read") << c.text;
        } else if (c.value_error) {
            EXPECT_EQ(value_error, c.value_error) << c.text;
        } else {
            EXPECT_NE(value_error, "read") << c.text;
        }
    }
}

TEST(LogStreamSettings, BothWritersReadBackAndDifferOnlyInOrderAndSpeed) {
    PlaybackState state;
    state.speed = 1.1F;
    state.blocked_buses = {-1, 3};
    state.pass_messages = {{2, 0x1A0, false}};
    state.source_filters = {{"/logs/a.blf", {{1, 5, true}}, {}}};
    state.source_paths = {"/logs/a.blf", "/logs/b.nrvlog"};
    const PlaybackStates states{{2, state}, {10, PlaybackState{}}};

    // The tree is sorted by key as text, so "10" precedes "2", and its speed is the float 1.1F
    // widened to double, 1.100000023841858. The text writer prints the short 1.1 and puts
    // loop_enabled before blocked_buses.
    const std::string window = json::write_pretty(json::sorted_tree(playback_states_to_value(states)));
    EXPECT_NE(window.find("\"speed\": 1.100000023841858"), std::string::npos) << window;
    EXPECT_LT(window.find("\"blocked_buses\""), window.find("\"dry_run\""));
    EXPECT_LT(window.find("\"10\""), window.find("\"2\""));
    const std::string command_line = playback_states_to_text(states);
    EXPECT_NE(command_line.find("\"speed\": 1.1,"), std::string::npos) << command_line;
    EXPECT_LT(command_line.find("\"loop_enabled\""), command_line.find("\"blocked_buses\""));
    // Both spellings of the speed narrow to the same float, so an exact comparison holds.
    for (const auto& text : {window, command_line}) {
        auto read = playback_states_from_text(text);
        ASSERT_TRUE(read) << read.error().display();
        EXPECT_EQ(**read, states);
    }
    EXPECT_EQ(playback_states_to_text(std::nullopt), "null");
    EXPECT_TRUE(playback_states_to_value(std::nullopt).is_null());
}

TEST(LogStreamSettings, SpeedIsBoundedWhenReadAndNeverWrittenAsNull) {
    PlaybackState state;
    // JSON has no number for NaN or infinity, so the writers must put a finite one in their place.
    // Searching the whole text for null also covers the other fields.
    for (const float speed : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 50.0F, 0.0F}) {
        state.speed = speed;
        const PlaybackStates states{{1, state}};
        for (const auto& text : {json::write_pretty(playback_states_to_value(states)), playback_states_to_text(states)}) {
            EXPECT_EQ(text.find("null"), std::string::npos) << text;
            auto read = playback_states_from_text(text);
            ASSERT_TRUE(read) << read.error().display();
            EXPECT_EQ((**read).at(1).speed, bounded_log_stream_speed(speed));
        }
    }
    // 1e300 does not fit a float and still ends at the upper bound of 20, while 0.01 is raised to
    // 0.1.
    auto read = playback_states_from_text(R"({"1": {"speed": 1e300}, "2": {"speed": 0.01}})");
    ASSERT_TRUE(read);
    EXPECT_EQ((**read).at(1).speed, 20.0F);
    EXPECT_EQ((**read).at(2).speed, 0.1F);
}

}  // namespace
}  // namespace narvo
