/*
 * Checks which signals the DBC of a bus really defines. A short DBC text is parsed into a map that
 * holds a database for bus 1 only, and both tests query that map. One filters a list of entries by
 * bus, message id and exact name, keeping their order; the other finds signal names inside a
 * lower-case sentence.
 */
#include "dbc/signal_lookup.hpp"

#include <gtest/gtest.h>

#include "dbc/sample_dbc.hpp"

namespace narvo {
namespace {

// 2147484672 is 0x80000400: bit 31 marks an extended frame, and the id below it is 0x400. The
// entries in the first test use both forms.
constexpr std::string_view kLookupDbc = R"(VERSION ""

NS_ :

BS_:

BU_: ECU

BO_ 256 Engine: 8 ECU
 SG_ EngineSpeed : 0|16@1+ (1,0) [0|65535] "rpm" Vector__XXX
 SG_ Speed : 16|8@1+ (1,0) [0|255] "km/h" Vector__XXX
 SG_ Gear_2 : 24|4@1+ (1,0) [0|15] "" Vector__XXX

BO_ 2147484672 Body: 8 ECU
 SG_ DoorOpen : 0|1@1+ (1,0) [0|1] "" Vector__XXX
)";

DbcDatabaseMap bus_one_map() {
    DbcDatabaseMap map;
    map[1] = std::make_shared<const DbcDatabase>(test_support::database_from_text(kLookupDbc));
    return map;
}

TEST(SignalLookup, RetainsOnlyEntriesTheBusDbcDefines) {
    const std::vector<SignalEntry> entries{
        {1, 0x100, "EngineSpeed"},
        {2, 0x100, "EngineSpeed"},               // bus without a DBC
        {1, 0x100, "enginespeed"},               // differs in letter case only
        {1, 0x101, "EngineSpeed"},               // no such message
        {1, 0x80000400U, "DoorOpen"},            // flag bit kept, masked for the lookup
        {1, 0x400, "DoorOpen"},                  // same message without the flag
        {1, 0x100, "Gear_2"},
        {1, 0x100, "Gear_3"},
    };
    const std::vector<SignalEntry> expected{
        {1, 0x100, "EngineSpeed"},
        {1, 0x80000400U, "DoorOpen"},
        {1, 0x400, "DoorOpen"},
        {1, 0x100, "Gear_2"},
    };
    EXPECT_EQ(retain_ids_in_bus_dbc(entries, bus_one_map()), expected);
}

TEST(SignalLookup, FindsSignalsMentionedInALoweredRequest) {
    const auto map = bus_one_map();
    // "enginespeed" also contains "speed", so both signals are reported: a name need not stand as
    // a word of its own.
    EXPECT_EQ(find_mentioned_signals(map, "plot enginespeed please"),
              (std::vector<std::string>{"EngineSpeed", "Speed"}));
    EXPECT_EQ(find_mentioned_signals(map, "is gear_2 set?"), (std::vector<std::string>{"Gear_2"}));
    EXPECT_TRUE(find_mentioned_signals(map, "nothing here").empty());
    EXPECT_TRUE(find_mentioned_signals(DbcDatabaseMap{}, "enginespeed").empty());
}

}  // namespace
}  // namespace narvo
