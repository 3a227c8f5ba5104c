#pragma once

// A DBC whose frames decode right only when the frame's format and the extended
// multiplexing are both taken into account: a standard and an extended message
// with identifier 0x100 and different layouts, and a message whose signals are
// selected by SG_MUL_VAL_ ranges and a nested multiplexor. With it, the frames
// that every place decoding signals must read the same way, and what they hold.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "can/frame.hpp"
#include "dbc/sample_dbc.hpp"

namespace narvo::test_support {

inline constexpr std::string_view kFrameFormsDbc = R"(VERSION ""

NS_ :

BS_:

BU_: A

BO_ 256 Std: 8 A
 SG_ StdByte : 0|8@1+ (1,0) [0|0] "" A

BO_ 2147483904 Ext: 8 A
 SG_ ExtWord : 0|16@1+ (1,0) [0|0] "" A

BO_ 512 Mux: 8 A
 SG_ Sel M : 0|8@1+ (1,0) [0|0] "" A
 SG_ Sub m1M : 8|8@1+ (1,0) [0|0] "" A
 SG_ Range m2 : 16|8@1+ (1,0) [0|0] "" A
 SG_ Deep m5 : 24|8@1+ (1,0) [0|0] "" A

SG_MUL_VAL_ 512 Sub Sel 1-1;
SG_MUL_VAL_ 512 Range Sel 2-4;
SG_MUL_VAL_ 512 Deep Sub 5-6;
)";

struct FrameFormsCase {
    std::uint32_t id = 0;
    bool extended = false;
    std::vector<std::uint8_t> payload;
    std::string message;  // empty: no message decodes this frame
    // The signals the frame carries, in the order of the message, with their values.
    std::vector<std::pair<std::string, double>> signals;
};

inline const std::vector<FrameFormsCase>& frame_forms_cases() {
    static const std::vector<FrameFormsCase> cases = {
        {0x100, false, {1, 2, 0, 0, 0, 0, 0, 0}, "Std", {{"StdByte", 1}}},
        {0x100, true, {1, 2, 0, 0, 0, 0, 0, 0}, "Ext", {{"ExtWord", 513}}},
        // Sel 3 lies in Range's 2-4; Sub needs Sel 1, and Deep needs Sub.
        {0x200, false, {3, 5, 7, 9, 0, 0, 0, 0}, "Mux", {{"Sel", 3}, {"Range", 7}}},
        {0x200, false, {1, 6, 7, 9, 0, 0, 0, 0}, "Mux", {{"Sel", 1}, {"Sub", 6}, {"Deep", 9}}},
        {0x200, false, {1, 7, 7, 9, 0, 0, 0, 0}, "Mux", {{"Sel", 1}, {"Sub", 7}}},
        {0x200, true, {1, 6, 7, 9, 0, 0, 0, 0}, "", {}},
    };
    return cases;
}

// Signal name -> its values in the frames of the cases, in order. A graph
// series names its message by the 29-bit identifier, which finds Ext rather
// than Std for 0x100: StdByte has no series.
inline std::map<std::string, std::vector<double>> frame_forms_series_values() {
    std::map<std::string, std::vector<double>> values;
    for (const FrameFormsCase& c : frame_forms_cases()) {
        for (const auto& [name, value] : c.signals) {
            if (name != "StdByte") values[name].push_back(value);
        }
    }
    return values;
}

inline CanFrame frame_forms_frame(const FrameFormsCase& c, std::uint32_t bus = 1, std::uint64_t timestamp_us = 0) {
    CanFrame frame = new_can_frame(c.id, c.payload, bus);
    frame.is_extended = c.extended;
    frame.timestamp_us = timestamp_us;
    return frame;
}

inline std::shared_ptr<const DbcDatabase> frame_forms_database() {
    return std::make_shared<const DbcDatabase>(database_from_text(kFrameFormsDbc, "frame_forms.dbc"));
}

}  // namespace narvo::test_support
