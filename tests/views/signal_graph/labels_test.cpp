/*
 * Checks the texts drawn on a graph: value descriptions looked up in "number = text" lines, the
 * labels shown when hovering or snapping to a point, and lane titles cut to the height of their
 * band. Snap labels build on the description lookup, while hover labels turn a normalized value
 * back into the real one. All are compared as exact strings, so spacing and decimals count.
 */
#include "views/signal_graph/labels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace narvo {
namespace {

// The value is rounded to a whole number before the lookup, so 1.5 becomes 2 and -0.5 becomes -1,
// neither of which has a line. Lines that cannot be read, or whose text is empty after cleaning,
// are passed over and the search continues.
TEST(ValueDescription, LookupTable) {
    struct Case {
        const char* text;
        double value;
        std::optional<std::string> expected;
    };
    // Must outlive the table below, which keeps only the c_str() pointer.
    const std::string on_off = "0 = Off\n1 = On";
    const Case cases[] = {
        {on_off.c_str(), 0.4, "Off"},
        {on_off.c_str(), 0.5, "On"},  // halves round away from zero
        {on_off.c_str(), 1.3, "On"},
        {on_off.c_str(), 1.5, std::nullopt},
        {on_off.c_str(), -0.5, std::nullopt},
        {on_off.c_str(), std::nan(""), std::nullopt},
        {"0 = Off\r\n1 = On\r\n", 1.0, "On"},
        {"2: \"Ready\"", 2.0, "Ready"},
        {"3 = ----\n3 = Idle", 3.0, "Idle"},  // nothing left of the first: the search goes on
        {"1:Low=2", 1.0, std::nullopt},       // the separator is the "=", and "1:Low" is no number
        {"1.0 = One", 1.0, "One"},
        {"1e0 = One", 1.0, "One"},
        {"25 = 25 \xC2\xB0" "C", 25.0, "25 C"},
        {"4 = \xC2\xB0\xC2\xB0", 4.0, std::nullopt},
        {"5 = bad \xEF\xBF\xBD", 5.0, std::nullopt},
        {"6 = \xEC\x97\x94\xEC\xA7\x84", 6.0, "\xEC\x97\x94\xEC\xA7\x84"},
        {"no separator\n7 = Seven", 7.0, "Seven"},
    };
    for (const Case& c : cases) EXPECT_EQ(value_description_for(c.text, c.value), c.expected) << c.text << " @ " << c.value;
}

TEST(HoverLabel, NormalizedPlotsShowTheRealValue) {
    // A normalized 0.5 in the range 10..30 is 10 + 0.5 x 20 = 20. A signal without a range shows
    // the value as given, and an empty name gives an empty label.
    const std::map<std::string, std::pair<double, double>> ranges{{"Speed", {10.0, 30.0}}};
    EXPECT_EQ(format_hover_label(ranges, true, "Speed", {1.5, 0.5}), "Speed\nTime 1.500000s\nValue 20.000");
    EXPECT_EQ(format_hover_label(ranges, false, "Speed", {1.5, 0.5}), "Speed\nTime 1.500000s\nValue 0.500");
    EXPECT_EQ(format_hover_label(ranges, true, "Other", {1.5, 0.5}), "Other\nTime 1.500000s\nValue 0.500");
    EXPECT_EQ(format_hover_label(ranges, true, "", {1.5, 0.5}), "");
}

TEST(SnapLabel, ValueKindDescriptionAndUnit) {
    // The first line is the display label, which names the bus.
    PlottedSignal speed;
    speed.label = "Engine::Speed";
    speed.hover_text = "Engine::Speed [Bus 2]";
    speed.value_kind = PlotValueKind::Unsigned;
    speed.unit = "  km/h  ";
    // An unsigned signal shows no decimals, so 2.5 is rounded to 3, and the spaces around the unit
    // are trimmed.
    EXPECT_EQ(format_snap_label(speed, 1.234, 2.5), "Engine::Speed [Bus 2]\nTime 1.234000s\nValue 3 km/h");

    PlottedSignal gear;
    gear.hover_text = "Gear";
    gear.value_kind = PlotValueKind::Signed;
    gear.value_descriptions = "0 = Park\n1 = Drive";
    // The description follows the number in brackets; without a unit nothing else is added.
    EXPECT_EQ(format_snap_label(gear, 2.0, 1.0), "Gear\nTime 2.000000s\nValue 1 (Drive)");

    PlottedSignal temp;
    temp.hover_text = "Temp";
    temp.value_kind = PlotValueKind::Float;
    // Float signals get three decimals, so 21.4567 becomes 21.457.
    EXPECT_EQ(format_snap_label(temp, 0.5, 21.4567), "Temp\nTime 0.500000s\nValue 21.457");
}

// A lane title: none below 42 points, size 10 below 58 points, else 11, with
// at most clamp(floor((band - 18) / (size x 0.62)), 4, 18) characters and "..."
// after a cut name.
TEST(LaneTitle, SizeAndCharactersFollowTheBandHeight) {
    struct Case {
        float band;
        std::string_view name;
        std::optional<std::string> text;
        float size;
    };
    // The limit counts characters of the name and leaves out the dots. At 120 points floor(102 /
    // 6.82) = 14 covers all 13 characters, so nothing is cut; at 400 points the result 56 is held
    // to 18.
    const Case cases[] = {
        {41.0F, "Engine::Speed", std::nullopt, 0.0F},
        {42.0F, "Engine::Speed", "Engi...", 10.0F},        // floor(24 / 6.2) = 3, at least 4
        {50.0F, "Engine::Speed", "Engin...", 10.0F},       // floor(32 / 6.2) = 5
        {57.9F, "Engine::Speed", "Engine...", 10.0F},      // floor(39.9 / 6.2) = 6
        {58.0F, "Engine::Speed", "Engin...", 11.0F},       // floor(40 / 6.82) = 5
        {120.0F, "Engine::Speed", "Engine::Speed", 11.0F},  // 14 characters fit
        {400.0F, "Powertrain::EngineSpeedFiltered", "Powertrain::Engine...", 11.0F},  // at most 18
        {50.0F, "Öl::Tempé", "Öl::T...", 10.0F},           // characters, not bytes
    };
    for (const Case& c : cases) {
        const auto title = lane_title(c.name, c.band);
        ASSERT_EQ(title.has_value(), c.text.has_value()) << c.band;
        // Rows without a title end here, so their size of 0 is never compared.
        if (!title) continue;
        EXPECT_EQ(title->text, *c.text) << c.band;
        EXPECT_FLOAT_EQ(title->font_size, c.size) << c.band;
    }
}

}  // namespace
}  // namespace narvo
