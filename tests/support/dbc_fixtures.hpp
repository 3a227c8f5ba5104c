#pragma once

// Small DBC files a test writes into its own folder and reads back with the
// program's loader, and small DBC texts a test parses in place, for tests that
// need a database only to carry signals.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "dbc/database.hpp"

namespace narvo::test {

// The VERSION and NS_ lines a DBC text starts with.
inline const std::string kDbcHead = "VERSION \"\"\nNS_ :\n";

// Two messages: 0x64 TestMessage (DLC 3) with the unsigned signals
// SignalWithBoth (km/h), SignalWithOnlyMax and SignalNoBounds, and 0xC8
// SensorMessage (DLC 1) with the signed, scaled Temp (degC).
std::shared_ptr<const DbcDatabase> write_two_message_dbc(const std::filesystem::path& folder);

// 100 messages of 8 bytes from 0x100, each with a 16-bit and an 8-bit signal;
// message 0x128 carries the signal EngineRPM and message 0x146 is named Engine_RPM.
std::shared_ptr<const DbcDatabase> write_vehicle_dbc(const std::filesystem::path& folder);

// 0x100 Engine (8 bytes) with the unsigned 16-bit Speed from bit 0, scaled 1:1, without a unit.
inline constexpr std::string_view kEngineSpeedDbc =
    "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\nBO_ 256 Engine: 8 ECU\n SG_ Speed : 0|16@1+ (1,0) [0|65535] \"\" ECU\n";

// 0x100 EngineData (8 bytes) with the unsigned 16-bit EngineSpeed from bit 0,
// 0.25 rpm a step. The text ends with that signal's line, so a test may add
// signals of EngineData and further messages after it.
inline constexpr std::string_view kEngineRampDbc = R"(VERSION ""

BU_: ECU

BO_ 256 EngineData: 8 ECU
 SG_ EngineSpeed : 0|16@1+ (0.25,0) [0|16383.75] "rpm" ECU
)";

// 0x1A0 EngineData (8 bytes) with EngineSpeed (16 bits, rpm, 0..8000), and
// EngineTemp (degC, offset -40) and EngineLoad (%) of 8 bits each.
inline constexpr std::string_view kEngineDataDbc = R"(VERSION ""
BS_:
BU_: ECU
BO_ 416 EngineData: 8 ECU
 SG_ EngineSpeed : 0|16@1+ (1,0) [0|8000] "rpm" ECU
 SG_ EngineTemp : 16|8@1+ (1,-40) [-40|215] "degC" ECU
 SG_ EngineLoad : 24|8@1+ (1,0) [0|100] "%" ECU
)";

// 0x1A0 EngineData (8 bytes) with six 8-bit signals, some named inside
// others' names: Speed, VehicleSpeed, Gear, GearLever, Rpm and Torque.
inline constexpr std::string_view kNestedNamesDbc = R"(VERSION ""
BS_:
BU_: ECU
BO_ 416 EngineData: 8 ECU
 SG_ Speed : 0|8@1+ (1,0) [0|255] "" Vector__XXX
 SG_ VehicleSpeed : 8|8@1+ (1,0) [0|255] "" Vector__XXX
 SG_ Gear : 16|8@1+ (1,0) [0|255] "" Vector__XXX
 SG_ GearLever : 24|8@1+ (1,0) [0|255] "" Vector__XXX
 SG_ Rpm : 32|8@1+ (1,0) [0|255] "" Vector__XXX
 SG_ Torque : 40|8@1+ (1,0) [0|255] "" Vector__XXX
)";

// 0x100 Plain with the scaled Speed; 0x200 Muxed, whose multiplexor Selector
// selects PageA at 0 and PageB at 3; 0x400 Floats with the 32-bit float Value.
inline constexpr std::string_view kPlainMuxedDbc = R"(VERSION ""

BU_: ECU

BO_ 256 Plain: 8 ECU
 SG_ Speed : 0|16@1+ (0.5,0) [0|0] "" ECU

BO_ 512 Muxed: 8 ECU
 SG_ Selector M : 0|8@1+ (1,0) [0|0] "" ECU
 SG_ PageA m0 : 8|8@1+ (1,0) [0|0] "" ECU
 SG_ PageB m3 : 8|8@1+ (1,0) [0|0] "" ECU

BO_ 1024 Floats: 8 ECU
 SG_ Value : 0|32@1- (1,0) [0|0] "" ECU

SIG_VALTYPE_ 1024 Value : 1;
)";

// `text` parsed into a database that keeps `file_name` and the text, as a
// loaded file's does; a text that does not parse fails the test and gives none.
std::shared_ptr<const DbcDatabase> dbc_from_text(std::string_view text, const std::filesystem::path& file_name);

}  // namespace narvo::test
