// The Signal Tree's rows: search terms, logged messages and bit spans.

#include "dbc/signal_tree_rows.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

// Row limit far above the four messages of the DBC, so it cuts nothing.
constexpr std::size_t kEveryRow = 1000;

// Chassis declares its signals out of bit order, to show that the rows sort them. Its id 419 is
// 0x1A3, the form the queries use. The bytes C3 96 are a capital O umlaut in UTF-8, so a search
// has to fold case beyond ASCII.
constexpr std::string_view kDbc =
    "BU_: ECU\n\n"
    "BO_ 419 Chassis: 8 ECU\n"
    " SG_ VehicleSpeed : 16|16@1+ (0.1,0) [0|250] \"km/h\" ECU\n"
    " SG_ Flag : 5|1@1+ (1,0) [0|1] \"\" ECU\n"
    " SG_ Motor : 7|12@0+ (1,0) [0|1] \"\" ECU\n\n"
    "BO_ 256 Engine: 8 ECU\n SG_ EngineSpeed : 0|16@1+ (1,0) [0|8000] \"rpm\" ECU\n\n"
    "BO_ 512 Empty: 8 ECU\n\n"
    "BO_ 513 Pumpe: 8 ECU\n SG_ \xC3\x96lDruck : 0|8@1+ (1,0) [0|255] \"bar\" ECU\n\n"
    "VAL_ 419 Flag 0 \"Off\" 1 \"On\" ;\n";

// The database sits under bus 2, which the keys of the logged messages must match.
DbcDatabaseMap databases() {
    auto parsed = parse_dbc_text(kDbc);
    EXPECT_TRUE(parsed.has_value());
    return {{2, std::make_shared<const DbcDatabase>(*parsed, "", kDbc)}};
}

// Flattens each row to "label: signal signal" so a whole tree compares as strings; a message
// without signals ends at its colon.
std::vector<std::string> labels(const std::vector<SignalTreeMessageRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        std::string line = row.label + ":";
        for (const auto& signal : row.signals) line += " " + signal.name;
        out.push_back(line);
    }
    return out;
}

TEST(SignalTreeRows, SearchTermsAndLoggedMessages) {
    const DbcDatabaseMap dbs = databases();
    // Every term of a query must match, be it on the message or on the signal: "speed 1a3" finds
    // the message by its id and then keeps only VehicleSpeed. A leading 0x is dropped, even twice,
    // so "0x" alone filters nothing.
    const struct {
        const char* query;
        bool logged_only;
        std::vector<std::string> expected;
    } cases[] = {
        {"", false, {"Chassis: Motor Flag VehicleSpeed", "Engine: EngineSpeed", "Empty:", "Pumpe: \xC3\x96lDruck"}},
        {"   ", false, {"Chassis: Motor Flag VehicleSpeed", "Engine: EngineSpeed", "Empty:", "Pumpe: \xC3\x96lDruck"}},
        {"0x", false, {"Chassis: Motor Flag VehicleSpeed", "Engine: EngineSpeed", "Empty:", "Pumpe: \xC3\x96lDruck"}},
        {"\xC3\xB6ldruck", false, {"Pumpe: \xC3\x96lDruck"}},
        {"speed 1a3", false, {"Chassis: VehicleSpeed"}},
        {"0X1A3", false, {"Chassis: Motor Flag VehicleSpeed"}},
        {"0x0x1a3", false, {"Chassis: Motor Flag VehicleSpeed"}},
        {"1a3 0x2b", false, {}},
        {"engine", false, {"Engine: EngineSpeed"}},
        {"", true, {"Engine: EngineSpeed", "Logged_0x7FF_No_DBC:"}},
        {"bus 2", true, {"Logged_0x7FF_No_DBC:"}},
    };
    // Id 256 is in the DBC and 0x7FF is not. The latter gets a placeholder row, and only when
    // logged messages alone are asked for.
    const std::set<TreeMessageKey> logged{{2, 256}, {2, 0x7FF}};
    for (const auto& c : cases) {
        EXPECT_EQ(labels(signal_tree_rows(dbs, logged, c.query, c.logged_only, kEveryRow)), c.expected) << c.query;
    }
    EXPECT_EQ(signal_tree_rows(dbs, logged, "", false, 2).size(), 2u);
    const auto rows = signal_tree_rows(dbs, {}, "flag", false, kEveryRow);
    EXPECT_EQ(rows[0].signals.at(0).value_descriptions, "0 = Off; 1 = On");
}

TEST(SignalTreeRows, BitSpans) {
    const auto rows = signal_tree_rows(databases(), {}, "chassis", false, kEveryRow);
    ASSERT_EQ(rows[0].signals.size(), 3u);
    // Signals are ordered by their lowest occupied bit, not by their start bit: Motor starts at 7
    // but reaches down to 0, so it comes before Flag at 5.
    const auto span = [&](std::size_t i) { return std::pair(rows[0].signals[i].min_bit, rows[0].signals[i].max_bit); };
    EXPECT_EQ(span(0), (std::pair<std::uint64_t, std::uint64_t>(0, 15)));    // Motorola 7|12: bits 7..0, then 15..12
    EXPECT_EQ(span(1), (std::pair<std::uint64_t, std::uint64_t>(5, 5)));     // Flag
    EXPECT_EQ(span(2), (std::pair<std::uint64_t, std::uint64_t>(16, 31)));  // VehicleSpeed
}

}  // namespace
}  // namespace narvo
