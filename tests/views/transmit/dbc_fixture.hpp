#pragma once

// A small DBC shared by the Transmit view tests: signals of every kind the
// signal editor meets, and messages for the picker.

#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "dbc/database.hpp"

namespace narvo::test {

inline constexpr std::string_view kTransmitDbc = R"(VERSION ""

BU_: ECU

BO_ 416 EngineData: 8 ECU
 SG_ Speed : 0|8@1+ (1,0) [0|255] "km/h" Vector__XXX
 SG_ Temp : 8|8@1- (1,0) [-128|127] "C" Vector__XXX
 SG_ Rpm : 16|16@1+ (0.25,0) [0|16383.75] "rpm" Vector__XXX
 SG_ Volt : 32|8@1+ (0.1,-40) [-40|-14.5] "V" Vector__XXX
 SG_ Tail : 52|8@1+ (1,0) [0|255] "" Vector__XXX

BO_ 2147483905 SmallExtended: 8 ECU

BO_ 2047 LastStandard: 8 ECU

BO_ 2048 FirstExtended: 8 ECU

BO_ 1024 Long: 72 ECU
)";

inline std::shared_ptr<const DbcDatabase> transmit_database() {
    auto parsed = parse_dbc_text(kTransmitDbc);
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
    return std::make_shared<const DbcDatabase>(std::move(*parsed), "transmit.dbc", kTransmitDbc);
}

}  // namespace narvo::test
