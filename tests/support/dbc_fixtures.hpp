#pragma once

// Small DBC files a test writes into its own folder and reads back with the
// program's loader, for tests that need a database only to carry signals.

#include <filesystem>
#include <memory>
#include <string>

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

}  // namespace narvo::test
