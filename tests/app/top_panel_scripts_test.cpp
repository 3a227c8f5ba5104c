/*
 * Checks that the top panel's inputs name the armed scripts, and that the measurement button's
 * hover text repeats those names.
 */
#include <gtest/gtest.h>

#include "app/analyzer_app.hpp"
#include "app/top_panel.hpp"
#include "script/controls.hpp"
#include "ui/top_panel/model.hpp"

namespace narvo {
namespace {

TEST(TopPanelScripts, ArmedScriptsNamedInListOrder) {
    AnalyzerApp app;
    EXPECT_TRUE(top_panel_inputs(app).armed.script_names.empty());
    // Armed in reverse, so the expected order can come only from the list; clearing enabled on
    // entry 2 then drops crc_func alone.
    arm_script(app.scripts.workspace, 2);
    arm_script(app.scripts.workspace, 1);
    EXPECT_EQ(top_panel_inputs(app).armed.script_names, (std::vector<std::string>{"crc_equation", "crc_func"}));
    app.scripts.workspace.scripts[2].enabled = false;
    EXPECT_EQ(top_panel_inputs(app).armed.script_names, (std::vector<std::string>{"crc_equation"}));
    const MeasurementButtonState button = measurement_button_state(false, false, top_panel_inputs(app).armed);
    EXPECT_NE(button.hover.find("Script Armed: crc_equation"), std::string::npos);
}

}  // namespace
}  // namespace narvo
