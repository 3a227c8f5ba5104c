#pragma once

// The graph tests' DBC on bus 1: the message Engine (256) with Speed (16 bits,
// rpm), Temp and Gear (8 bits each), all scaled 1:1.

#include <memory>
#include <string_view>

#include "dbc/database.hpp"
#include "dbc/sample_dbc.hpp"

namespace narvo::test_support {

inline constexpr std::string_view kGraphEngineDbc = R"(VERSION ""

NS_ :

BS_:

BU_: ECU

BO_ 256 Engine: 8 ECU
 SG_ Speed : 0|16@1+ (1,0) [0|65535] "rpm" ECU
 SG_ Temp : 16|8@1+ (1,0) [0|255] "degC" ECU
 SG_ Gear : 24|8@1+ (1,0) [0|255] "" ECU
)";

inline std::shared_ptr<const DbcDatabase> graph_engine_database() {
    return std::make_shared<const DbcDatabase>(database_from_text(kGraphEngineDbc));
}

}  // namespace narvo::test_support
