// The inspector's rules apart from its drawing: the table's column limit, the
// Progress mapping line and its warning, the constant a value source starts
// as, the system-variable pick list and a status constant's face.

#include <gtest/gtest.h>

#include <limits>

#include "app_builder/inspector_rules.hpp"

namespace narvo {
namespace {

// The check is asked before each add, so the table's four headings grow to the limit of eight and
// four adds are counted.
TEST(GuiInspectorRules, ATableTakesColumnsUpToEight) {
    GuiResultTable table;  // "No.", "Equation", "Function", "Result"
    std::size_t added = 0;
    // The bound of 20 ends the loop if the check never says no; the count below then fails instead
    // of the test hanging.
    while (gui_table_takes_column(table) && added < 20) {
        add_gui_table_column(table);
        ++added;
    }
    EXPECT_EQ(added, 4u);
    ASSERT_EQ(table.columns.size(), 8u);
    // A new heading takes its number from its position, not from a running counter: the fifth
    // column is "Column 5", and after the clear numbering starts again at "Column 1".
    EXPECT_EQ(table.columns[4], "Column 5");
    EXPECT_EQ(table.columns[7], "Column 8");
    table.columns.clear();
    EXPECT_TRUE(gui_table_takes_column(table));
    add_gui_table_column(table);
    EXPECT_EQ(table.columns, std::vector<std::string>{"Column 1"});
}

TEST(GuiInspectorRules, ProgressMappingLineAndRangeWarning) {
    // Each row holds scale, offset, range start and range end, then the line and whether it warns.
    // Ends as close as machine epsilon still count as equal, while 1e-9 apart does not. Small
    // numbers are written without an exponent, to 17 decimals here.
    const std::tuple<GuiValueTransform, const char*, bool> cases[] = {
        {GuiValueTransform{}, "Progress = clamp(((signal × 1) + 0 - 0) / (100 - 0))", false},
        {GuiValueTransform{0.25, -3.5, 10, 20}, "Progress = clamp(((signal × 0.25) + -3.5 - 10) / (20 - 10))", false},
        {GuiValueTransform{1, 0, 5, 5}, "Progress = clamp(((signal × 1) + 0 - 5) / (5 - 5))", true},
        {GuiValueTransform{1, 0, 0, 1e-17}, "Progress = clamp(((signal × 1) + 0 - 0) / (0.00000000000000001 - 0))", true},
        {GuiValueTransform{1, 0, 0, std::numeric_limits<double>::epsilon()},
         "Progress = clamp(((signal × 1) + 0 - 0) / (0.00000000000000022 - 0))", true},
        {GuiValueTransform{1, 0, 0, 1e-9}, "Progress = clamp(((signal × 1) + 0 - 0) / (0.000000001 - 0))", false},
    };
    for (const auto& [transform, line, warned] : cases) {
        EXPECT_EQ(gui_progress_mapping_text(transform), line);
        // No warning means an absent value, not an empty text.
        EXPECT_EQ(gui_progress_range_warning(transform),
                  warned ? std::optional<std::string_view>("Input range values must be different.") : std::nullopt)
            << line;
    }
}

TEST(GuiInspectorRules, ValueSourceConstantsPickListAndStatusFaces) {
    EXPECT_EQ(gui_constant_source(GuiSourceMode::TextPreferred), GuiValueSource{std::string()});
    EXPECT_EQ(gui_constant_source(GuiSourceMode::General), GuiValueSource{0.0});
    EXPECT_EQ(gui_constant_source(GuiSourceMode::NumericOnly), GuiValueSource{0.0});

    // Repeats are dropped and capitals sort before small letters, so "Crc" precedes "alpha".
    EXPECT_EQ(gui_system_variable_choices({"speed", "Crc", "speed", "alpha", "Crc"}),
              (std::vector<std::string>{"Crc", "alpha", "speed"}));
    EXPECT_TRUE(gui_system_variable_choices({}).empty());

    // A value within a tiny distance of a state shows that state, as 1e-17 does for Idle. Others
    // show three decimals, so 3.0 becomes "3.000".
    const std::pair<double, const char*> faces[] = {
        {0.0, "Idle (0)"}, {1.0, "Running (1)"}, {2.0, "Pass (2)"}, {-1.0, "Fail (-1)"}, {1e-17, "Idle (0)"},
        {1.5, "1.500"},    {0.12345, "0.123"},   {3.0, "3.000"},    {-2.0, "-2.000"},
    };
    for (const auto& [value, face] : faces) EXPECT_EQ(gui_status_constant_face(value), face) << value;
}

}  // namespace
}  // namespace narvo
