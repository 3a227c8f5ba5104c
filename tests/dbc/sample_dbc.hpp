#pragma once

// A small DBC used by the metadata, bus loading and workbook tests: comments,
// value descriptions, ENUM message attributes, an extended message, a message
// without signals and one without transmitter.

#include <string_view>

#include <gtest/gtest.h>

#include "dbc/database.hpp"

namespace narvo::test_support {

inline constexpr std::string_view kSampleDbc = R"(VERSION ""

NS_ :

BS_:

BU_: VCU BMS MCU

BO_ 416 EngineData: 8 VCU
 SG_ EngineSpeed : 0|16@1+ (1,0) [0|65535] "rpm" BMS,MCU
 SG_ EngineTemp : 16|8@1+ (1,-40) [-40|215] "degC" bms
 SG_ Mode : 24|2@1+ (1,0) [0|3] "" MCU

BO_ 2147484451 BatteryStatus: 8 BMS
 SG_ Voltage : 0|16@1+ (0.1,0) [0|6553.5] "V" VCU

BO_ 291 Heartbeat: 2 Vector__XXX

BO_ 292 Flags: 1 Vector__XXX
 SG_ Flag : 0|1@1+ (1,0) [0|1] "" Vector__XXX

CM_ BO_ 416 "Engine data frame";
CM_ SG_ 416 EngineSpeed "Crankshaft speed";
BA_DEF_ BO_ "GenMsgSendType" ENUM "Off","On","Error";
BA_DEF_ BO_ "GenMsgCycleTime" INT 0 10000;
BA_ "GenMsgSendType" BO_ 416 2;
BA_ "GenMsgCycleTime" BO_ 416 100;
VAL_ 416 Mode 0 "Idle" 1 "Run" 2 "Fault" ;
)";

// One message, 0x1F0 ExampleMessage, with big-endian signals: a signed
// temperature with scale and offset, a radius, and an enable bit with value texts.
inline constexpr std::string_view kExampleMessageDbc = R"(VERSION ""

NS_ :

BS_:

BU_: PCM1 FOO

BO_ 496 ExampleMessage: 8 PCM1
 SG_ Temperature : 0|12@0- (0.01,250) [229.52|270.47] "degK" PCM1,FOO
 SG_ AverageRadius : 6|6@0+ (0.1,0) [0|5] "m" Vector__XXX
 SG_ Enable : 7|1@0+ (1,0) [0|0] "-" Vector__XXX

VAL_ 496 Enable 0 "Disabled" 1 "Enabled" ;
)";

inline DbcDatabase database_from_text(std::string_view text, const std::filesystem::path& path = "sample.dbc") {
    auto parsed = parse_dbc_text(text);
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
    return parsed ? DbcDatabase(std::move(*parsed), path, text) : DbcDatabase{};
}

}  // namespace narvo::test_support
