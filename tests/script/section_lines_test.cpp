// A syntax error in the joined source names the editor section and the line
// in that section's own text, blank lines above a section's first line included.

#include <gtest/gtest.h>

#include "script/controls.hpp"
#include "script/runtime.hpp"
#include "script/section_lines.hpp"

namespace narvo {
namespace {

// Joined: lines 1-3 start/stop, 4 blank, 5-9 msg/sig (two blank lines above
// it in the editor), 10 blank, 11-13 fn. The timer section is blank.
ScriptItem three_section_script() {
    ScriptItem script;
    script.name = "sections";
    script.sections_known = true;
    script.source_start_stop = "on start {\n  log(\"hi\");\n}";
    script.source_timer = "  \n";
    script.source_msg_sig = "\n\n// the speed\non message 0x100 {\n  let x = 1;\n  y = 2;\n}\n";
    script.source_fn = "fn f() {\n  return 1;\n}";
    script.sync_sections();
    return script;
}

TEST(ScriptSectionLines, JoinedLinesMapToTheSectionsTheEditorShows) {
    const ScriptItem script = three_section_script();
    const std::vector<std::pair<std::size_t, std::optional<ScriptSectionLine>>> cases = {
        {0, std::nullopt},
        {1, ScriptSectionLine{kSectionStartStop, 1}},
        {3, ScriptSectionLine{kSectionStartStop, 3}},
        {4, std::nullopt},
        {5, ScriptSectionLine{kSectionMsgSig, 3}},
        {8, ScriptSectionLine{kSectionMsgSig, 6}},
        {9, ScriptSectionLine{kSectionMsgSig, 7}},
        {10, std::nullopt},
        {11, ScriptSectionLine{kSectionFn, 1}},
        {13, ScriptSectionLine{kSectionFn, 3}},
        {14, std::nullopt},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(script_section_line(script, line), expected) << "line " << line;
    EXPECT_EQ(script_section_label(kSectionMsgSig), "msg/sig");
    EXPECT_EQ(script_section_label(7), "fn");
}

TEST(ScriptSectionLines, TheCheckAndTheRecheckOfArmedScriptsNameTheSection) {
    ScriptWorkspaceState workspace;
    workspace.scripts = {three_section_script()};
    workspace.selected_script = 0;
    EXPECT_FALSE(check_script_syntax_button(workspace, 0));
    EXPECT_EQ(workspace.scripts[0].error_text, "Line 8 (msg/sig, line 6): unknown local variable 'y'. Define it with let first.");

    // The fn section's own first line.
    ScriptItem& script = workspace.scripts[0];
    script.source_msg_sig = "on message 0x100 {\n  let y = 2;\n}";
    script.source_fn = "fn f( {";
    EXPECT_FALSE(check_script_syntax_button(workspace, 0));
    EXPECT_EQ(script.error_text, "Line 9 (fn, line 1): unknown event or function header.")
        << "the joined source before the fn section: 3 + 1 + 3 + 1 lines";

    // An error of no line stays as it is.
    script.source_start_stop = script.source_msg_sig = "";
    script.source_fn = "fn f() {\n  return 1;\n}";
    EXPECT_FALSE(check_script_syntax_button(workspace, 0));
    EXPECT_EQ(script.error_text, "No script event block found.");

    // An armed script checked again before it runs says the same.
    script.source_timer = "on timer 10ms {\n  z = 1;\n}";
    script.running = true;
    recheck_armed_scripts(workspace);
    EXPECT_FALSE(script.running);
    EXPECT_EQ(script.error_text, "Line 2 (timer, line 2): unknown local variable 'z'. Define it with let first.");
}

}  // namespace
}  // namespace narvo
