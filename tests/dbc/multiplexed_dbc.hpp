#pragma once

// A multiplexed message for the App Builder's branch tests: 0x321 holds Low in
// the frames whose Mode is 1 and High in those whose Mode is 2; the revised
// DBC renamed both, so a stored snapshot no longer finds them by name.

#include <string_view>

namespace narvo::test_support {

inline constexpr std::string_view kMultiplexedDbc = R"(VERSION ""

NS_ :

BS_:

BU_: A

BO_ 801 Mux: 8 A
 SG_ Mode M : 0|8@1+ (1,0) [0|0] "" A
 SG_ Low m1 : 8|8@1+ (1,0) [0|0] "" A
 SG_ High m2 : 8|8@1+ (1,0) [0|0] "" A
)";

inline constexpr std::string_view kRenamedMultiplexedDbc = R"(VERSION ""

NS_ :

BS_:

BU_: A

BO_ 801 Mux: 8 A
 SG_ Mode M : 0|8@1+ (1,0) [0|0] "" A
 SG_ LowLevel m1 : 8|8@1+ (1,0) [0|0] "" A
 SG_ HighLevel m2 : 8|8@1+ (1,0) [0|0] "" A
)";

}  // namespace narvo::test_support
