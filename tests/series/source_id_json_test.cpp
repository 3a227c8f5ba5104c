// The stored form of data source identities: one member named after the kind,
// holding the kind's fields; every kind reads back as it was written, and a
// wrong entry fails with the reader's message rather than being guessed at.

#include "series/source_id_json.hpp"

#include <gtest/gtest.h>

#include <unordered_map>

namespace narvo {
namespace {

TEST(DataSourceIdJson, EveryKindReadsBackAsWritten) {
    const std::vector<DataSourceId> sources = {SignalKey{bus_from_stored(-1), 0x80000100, "Speed"}, XcpVariableId{"ECU 1", "rpm[3]"},
                                               SystemVariableId{"Gear"}};
    const json::Value written = json::to_value(sources);
    EXPECT_EQ(json::write_compact(written),
              R"([{"DbcSignal":{"bus":-1,"message_id":2147483904,"signal":"Speed"}},)"
              R"({"XcpVariable":{"session_id":"ECU 1","variable_id":"rpm[3]"}},{"SystemVariable":{"name":"Gear"}}])");
    for (const auto& read : {json::read_text<std::vector<DataSourceId>>(json::write_compact(written)),
                             json::read_value<std::vector<DataSourceId>>(written)}) {
        ASSERT_TRUE(read.has_value()) << read.error().display();
        EXPECT_EQ(*read, sources);
    }
}

TEST(DataSourceIdJson, WrongEntriesFailWithTheReadersMessage) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {R"({"Script": {"name": "v"}})",
         "unknown variant `Script`, expected one of `DbcSignal`, `XcpVariable`, `SystemVariable` at line 1 column 9"},
        {R"("SystemVariable")", "invalid type: string \"SystemVariable\", expected struct variant DataSourceId::SystemVariable"},
        {R"({"SystemVariable": {"name": "v"}, "DbcSignal": {}})", "expected value at line 1 column 32"},
        {R"({"DbcSignal": {"bus": 1, "message_id": -5, "signal": "S"}})", "invalid value: integer `-5`, expected u32"},
        {R"({"XcpVariable": {"session_id": "ECU"}})", "missing field `variable_id`"},
        {"[1]", "expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        const auto read = json::read_text<DataSourceId>(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_TRUE(read.error().display().starts_with(c.message)) << c.text << "\n" << read.error().display();
    }
}

// A parsed value: fields only as an object, an enumeration only as a string or a one-key object.
TEST(DataSourceIdJson, ParsedValuesTakeOnlyTheObjectForms) {
    const auto from_text = json::read_text<DataSourceId>(R"({"XcpVariable": ["ECU", "rpm"]})");
    ASSERT_TRUE(from_text.has_value()) << from_text.error().display();
    EXPECT_EQ(*from_text, DataSourceId(XcpVariableId{"ECU", "rpm"}));
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {R"({"XcpVariable": ["ECU", "rpm"]})", "invalid type: sequence, expected struct variant DataSourceId::XcpVariable"},
        {R"({"SystemVariable": {"name": "v"}, "DbcSignal": {}})", "invalid value: map, expected map with a single key"},
        {"{}", "invalid value: map, expected map with a single key"},
        {"[1]", "invalid type: sequence, expected string or map"},
        {"7", "invalid type: integer `7`, expected string or map"},
    };
    for (const Case& c : cases) {
        const auto value = json::parse(c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        const auto read = json::read_value<DataSourceId>(*value);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error().display(), c.message) << c.text;
    }
}

// Maps keyed by `DataSourceId` find a DBC signal by its key, and tell kinds apart
// even where their texts agree.
TEST(DataSourceId, DbcSignalKeysFindTheirSourceAndKindsStayApart) {
    std::unordered_map<DataSourceId, int, DataSourceIdHasher, DataSourceIdEqual> map;
    map[SignalKey{1, 256, "rpm"}] = 1;
    map[SystemVariableId{"rpm"}] = 2;
    map[XcpVariableId{"", "rpm"}] = 3;
    EXPECT_EQ(map.size(), 3u);
    const auto found = map.find(SignalKey{1, 256, "rpm"});
    ASSERT_NE(found, map.end());
    EXPECT_EQ(found->second, 1);
    EXPECT_EQ(map.find(SignalKey{2, 256, "rpm"}), map.end());
    EXPECT_EQ(map.at(SystemVariableId{"rpm"}), 2);
    EXPECT_EQ(DataSourceIdHasher{}(DataSourceId{SignalKey{1, 256, "rpm"}}), DataSourceIdHasher{}(SignalKey{1, 256, "rpm"}));
}

}  // namespace
}  // namespace narvo
