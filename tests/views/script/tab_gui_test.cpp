// Drives the Script tab's real drawing code headless: Dear ImGui activates the
// tab's own buttons and fields by their identities, as a click or Enter would,
// and the workspace shows what the tab did.

#include "views/script/tab.hpp"

#include <algorithm>
#include <cfloat>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "support/dbc_fixtures.hpp"
#include "support/drawn_text.hpp"
#include "support/log_test_support.hpp"
#include "support/headless_gui.hpp"
#include "script/ai_guide.hpp"
#include "views/script/edits.hpp"
#include "views/script/search.hpp"
#include "widgets/metrics.hpp"

namespace narvo {
namespace {

// Fixture shared by the Script tab tests. It owns the state the tab draws from, so a test sets
// fields directly, runs frames through the base class, then reads the same fields back. GoogleTest
// builds a new fixture for each test, so nothing carries over between them.
class ScriptTabGui : public HeadlessGuiBase {
protected:
    void SetUp() override {
        HeadlessGuiBase::SetUp();
        metrics.toolbar_height = 32;
        metrics.table_row_height = 24;
        // KeyMap ties ImGui's named keys to indexes in KeysDown, the array press() writes to.
        // Without these entries ImGui would not recognise Enter, Ctrl+A, Delete or Escape. 127 and
        // 27 are the ASCII codes of Delete and Escape.
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnter;
        ImGui::GetIO().KeyMap[ImGuiKey_A] = 'A';
        ImGui::GetIO().KeyMap[ImGuiKey_Delete] = 127;
        ImGui::GetIO().KeyMap[ImGuiKey_Escape] = 27;
        // Frames must run before a test body starts, because window_named() and id_in() find
        // windows that have already been drawn.
        idle();
    }
    // The host window fills the display without padding, so a test sets the tab's size through
    // DisplaySize. Begin() reads the padding for this window, and popping it straight after leaves
    // the normal padding to the windows the tab opens inside.
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("script", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PopStyleVar();
        show_script_workspace_tab({workspace, tab, dbcs, graphs, sources, graph_signals, metrics});
        ImGui::End();
    }
    // Matches on part of the name because ImGui builds a child window's full name from its
    // parent's name, its own name and an ID. A nested child's name therefore also contains its
    // parent's, and the first match wins. ImGui keeps windows that are no longer drawn, so without
    // the Active test a closed panel would still be found.
    static ImGuiWindow* window_named(std::string_view part) {
        for (ImGuiWindow* candidate : GImGui->Windows)
            if (std::string_view(candidate->Name).find(part) != std::string_view::npos && candidate->Active) return candidate;
        return nullptr;
    }
    // Rebuilds the ID ImGui gives an item: the hash of its whole label, including any part after
    // "##", seeded with the window's ID. This holds for items drawn directly in the window; those
    // under a PushID or in a table need the extra hash steps seen in later tests. A missing window
    // records a failure and gives 0, which activates nothing.
    ImGuiID id_in(std::string_view window, const char* label) {
        ImGuiWindow* found = window_named(window);
        EXPECT_NE(found, nullptr) << window;
        return found ? ImHashStr(label, 0, found->ID) : 0;
    }
    // ActivateItem() only queues the request, and the item reacts when a following frame draws it.
    // The second idle() lets the tab draw what the press changed, such as a newly opened panel.
    void activate(ImGuiID id) {
        ImGui::ActivateItem(id);
        idle();
        idle();
    }
    // The key is down for one frame and up for the next, because ImGui reports a press on the
    // change from up to down. Without the second frame, a repeat of the same key would look like
    // one long hold. The mouse stays off screen at (-100, -100) so that it hovers nothing.
    void press(int key, bool ctrl = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        io.KeysDown[key] = true;
        frame({-100, -100}, false);
        io.KeysDown[key] = false;
        io.KeyCtrl = false;
        frame({-100, -100}, false);
    }
    // Gives a text field the keyboard focus.
    void focus(ImGuiID field) {
        ImGui::ActivateItem(field);
        // ImGui's text field takes such an activation as the start of typing when the input source
        // is the keyboard, so this is set before the frame runs.
        GImGui->NavInputSource = ImGuiInputSource_Keyboard;
        idle();
        // A failed ASSERT leaves just this helper; the calling test carries on.
        ASSERT_EQ(GImGui->ActiveId, field);
    }
    ImGuiID search_field() { return id_in("script_right_column", "##script_search0"); }
    // The match counter as the last frame drew it: the toolbar row's last
    // text (the icon buttons right of it draw no ASCII glyph), the glyphs
    // within the counter's 38-point box.
    static std::string counter() {
        const ImGuiWindow* column = window_named("script_right_column");
        // The texts in brackets can never equal a real count, so a failed comparison also tells
        // why no counter was read.
        if (column == nullptr) return "(no right column)";
        std::vector<std::pair<float, char>> row;
        for (const test::DrawnLine& line : test::drawn_glyph_lines({column->DrawList})) {
            // 32 is the toolbar height given in SetUp(), so the two must change together.
            if (line.top > column->Pos.y + 32.0f) continue;
            for (std::size_t i = 0; i < line.text.size(); ++i) row.emplace_back(line.lefts[i], line.text[i]);
        }
        if (row.empty()) return "(nothing drawn)";
        // Glyphs come in drawing order, which need not run from left to right. Sorting by left
        // edge puts the rightmost glyph last, where the cut below measures from.
        std::sort(row.begin(), row.end());
        std::string text;
        for (const auto& [left, c] : row) {
            // Measured back from the last glyph's left edge: with that glyph at x = 500, glyphs
            // starting right of 462 are kept.
            if (left > row.back().first - 38.0f) text += c;
        }
        return text;
    }

    // The tests rely on the default content: three scripts, the first named "Startup Check" and
    // the third "crc_func", and four system variables, the first being crc_eq_val.
    ScriptWorkspaceState workspace = ScriptWorkspaceState::make_default();
    ScriptTabState tab;
    DbcDatabaseMap dbcs;
    std::vector<std::uint64_t> graphs;
    // Maps a graph's number to the data sources shown on it. It may hold graphs that are not
    // listed in the graphs field, as the removal test uses.
    GraphSelectedSources sources;
    std::vector<SignalEntry> graph_signals;
    ViewUiMetrics metrics;
};

TEST_F(ScriptTabGui, ArmStopAndCheck) {
    ScriptItem& script = workspace.scripts[0];
    const std::string good = script.source_fn;
    // The unclosed parenthesis makes the script fail to parse, so arming must be refused and the
    // error kept on the script.
    script.source_fn = "fn broken( {";
    activate(id_in("script_right_column", "Arm"));
    EXPECT_FALSE(script.running);
    EXPECT_EQ(workspace.status_text, "Script syntax error.");
    ASSERT_TRUE(script.error_text.has_value());

    script.source_fn = good;
    // A value other than the expected 0.0 makes the reset on arming visible. The lock is a
    // temporary that ends with this statement, so it is not held while the frames below run.
    workspace.cells->store.lock()->insert_or_assign("crc_eq_val", 7.0);
    activate(id_in("script_right_column", "Arm"));
    EXPECT_TRUE(script.running);
    EXPECT_EQ(workspace.status_text, "Startup Check armed.");
    // A successful arm must also clear the error left by the failed attempt above.
    EXPECT_FALSE(script.error_text.has_value());
    EXPECT_EQ(copy_system_variables(workspace).at("crc_eq_val"), 0.0) << "arming resets every variable";

    // Chk on an armed script that is now broken disarms it.
    script.source_fn = "fn broken( {";
    activate(id_in("script_right_column", "Chk"));
    EXPECT_FALSE(script.running);
    EXPECT_EQ(workspace.status_text, "Script syntax error.");
    script.source_fn = good;
    activate(id_in("script_right_column", "Chk"));
    EXPECT_EQ(workspace.status_text, "Script syntax ok.");
    // The failed check disarmed the script, so it is armed again to give Stop something to stop.
    activate(id_in("script_right_column", "Arm"));
    activate(id_in("script_right_column", "Stop"));
    EXPECT_EQ(workspace.status_text, "Startup Check stopped.");
    EXPECT_FALSE(script.running);
}

TEST_F(ScriptTabGui, NarrowTabShowsOnlyTheLeftColumn) {
    ImGui::GetIO().DisplaySize = ImVec2(193, 600);
    idle();
    // At 193 px the left column takes the whole width less 4 px: 193 - 4 = 189. One pixel more
    // brings the right column back.
    EXPECT_FLOAT_EQ(workspace.left_width, 189);
    EXPECT_EQ(window_named("script_right_column"), nullptr);
    ImGui::GetIO().DisplaySize = ImVec2(194, 600);
    // Wider than the whole window, so the 112 expected below can only come from the tab limiting
    // the stored width.
    workspace.left_width = 250;
    idle();
    EXPECT_FLOAT_EQ(workspace.left_width, 112);
    EXPECT_NE(window_named("script_right_column"), nullptr);
}

TEST_F(ScriptTabGui, SearchCountsMovesAndWraps) {
    ScriptItem& script = workspace.scripts[0];
    script.source_start_stop = "on start {\n}\n";
    script.source_timer = "on timer 100ms {\n}\n";
    // The matches are spread on purpose: none in the first two sections, two here and four in the
    // function section (its name and three in the comment), six in all. The first match is thus
    // not in the first section.
    script.source_msg_sig = "on message 0x100 {\n  log(\"zq\"); log(\"zq\");\n}\n";
    script.source_fn = "fn zq() {\n  return 1; // zq zq zq\n}\n";
    idle();
    EXPECT_EQ(counter(), "-");
    focus(search_field());
    // Upper case against lower-case sources shows that the search ignores case. The characters are
    // queued and the next frame hands them to the focused field.
    for (const char c : std::string_view("ZQ")) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
    idle();
    EXPECT_EQ(tab.script_search_text, "ZQ");
    EXPECT_EQ(counter(), "1/6");
    EXPECT_EQ(script.current_section, kSectionMsgSig) << "typing shows the first match's section";
    press(kEnter);
    EXPECT_EQ(counter(), "2/6");
    // Five more steps from 2/6 go through 3, 4, 5 and 6 and wrap to 1. Enter ends the editing of
    // ImGui's single-line field, so each round focuses it again.
    for (int i = 0; i < 5; ++i) {
        focus(search_field());
        press(kEnter);
    }
    EXPECT_EQ(counter(), "1/6");
    // Written straight into the state while the field is not being edited; an active ImGui text
    // field would keep its own copy of the text.
    tab.script_search_text = "nothing here";
    idle();
    EXPECT_EQ(counter(), "0/0");
}

// Ctrl+F leaves a request in the tab's state. It has to survive the frames in which the field is
// not drawn and be cleared once the field takes the focus, or it would keep pulling the focus
// back.
TEST_F(ScriptTabGui, CtrlFWaitsForTheSearchField) {
    ImGui::GetIO().DisplaySize = ImVec2(420, 600);
    workspace.left_width = 90;
    idle();
    press('F', true);
    EXPECT_TRUE(tab.focus_script_search) << "the search field is left out of a narrow toolbar";
    ImGui::GetIO().DisplaySize = ImVec2(1200, 800);
    idle();
    EXPECT_FALSE(tab.focus_script_search);
    EXPECT_EQ(GImGui->ActiveId, search_field());
}

TEST_F(ScriptTabGui, ClearingTheEditorLeavesAnEmptyScript) {
    ScriptItem& script = workspace.scripts[1];
    // The editor shows the selected script, and its field IDs hold the script's index and the
    // section number, as in "##script_editor_1_" followed by the section.
    workspace.selected_script = 1;
    idle();
    for (ScriptSection section = kSectionStartStop; section <= kSectionFn; ++section) {
        script.current_section = section;
        idle();
        const std::string id = "##script_editor_1_" + std::to_string(section);
        focus(id_in("script_editor_scroll", id.c_str()));
        press('A', true);
        press(127);
        // Ends the edit before the loop moves on, so that the next section's field starts without
        // the previous one still holding the keyboard.
        ImGui::ClearActiveID();
        idle();
        EXPECT_TRUE(script_section_text(script, section).empty()) << int(section);
    }
    // The combined source has to follow the edits made to the single sections; once all of them
    // are empty, no separators or old text may remain.
    EXPECT_TRUE(script.source.empty());
    activate(id_in("script_right_column", "Chk"));
    EXPECT_EQ(script.error_text, "No script event block found.");
}

TEST_F(ScriptTabGui, PanelsOneAtATimeAndMaxLogsBounded) {
    workspace.max_runtime_logs = 10;
    idle();
    // No panel has been opened yet, so drawing the tab is enough to raise the limit to its minimum
    // of 50.
    EXPECT_EQ(workspace.max_runtime_logs, 50u);
    activate(id_in("script_right_column", "\u2699##settings"));
    EXPECT_EQ(tab.open_panel, ScriptToolPanel::Settings);
    activate(id_in("script_right_column", "Log"));
    EXPECT_EQ(tab.open_panel, ScriptToolPanel::Runtime);
    EXPECT_NE(window_named("script_runtime_panel"), nullptr);
    EXPECT_EQ(window_named("script_settings_panel"), nullptr);
    click(ImVec2(900, 700));
    EXPECT_EQ(tab.open_panel, ScriptToolPanel::None) << "a press outside closes the panel";
}

// The Runtime panel lists the newest 80 log lines at most, newest first.
TEST_F(ScriptTabGui, RuntimePanelListsTheNewestEightyNewestFirst) {
    // Fills the log with runs 1 to entries, oldest first, and returns the height of the drawn
    // rows. The Runtime panel must already be open; otherwise the result is -1.
    const auto rows_height = [&](std::uint64_t entries) {
        workspace.runtime_log.clear();
        for (std::uint64_t run = 1; run <= entries; ++run) workspace.runtime_log.push_back({"12:00:00", "s", "m", run, ScriptLogKind::Info});
        idle();
        const ImGuiWindow* rows = window_named("script_runtime_rows");
        return rows != nullptr ? rows->ContentSize.y : -1.0F;
    };
    activate(id_in("script_right_column", "Log"));
    const float eighty = rows_height(80);
    // One row fewer must be lower. Without this check, the equality below would also pass if the
    // height never depended on the number of rows.
    EXPECT_LT(rows_height(79), eighty);
    EXPECT_EQ(rows_height(100), eighty) << "rows beyond the newest 80 are not built";
    const ImGuiWindow* rows = window_named("script_runtime_rows");
    ASSERT_NE(rows, nullptr);
    const std::vector<std::string> lines = test::drawn_lines(std::vector<const ImDrawList*>{rows->DrawList});
    ASSERT_FALSE(lines.empty());
    // The log still holds 100 entries here, so the top row is run 100. Spaces draw no glyph, which
    // is why the parts read back joined together.
    EXPECT_EQ(lines.front(), "12:00:00#100[s]m");

    // With an empty log but an action, only the "Action Queue" part.
    workspace.runtime_log.clear();
    workspace.action_queue = {{"12:00:01", "s", "mark_event", "x", 3}};
    idle();
    EXPECT_TRUE(test::drawn("script_runtime_rows", "Action Queue"));
    EXPECT_TRUE(test::drawn("script_runtime_rows", "12:00:01 #3 [s] mark_event -> x"));
}

// The header names the selected script's run state: Active, Armed, Idle or Disabled.
TEST_F(ScriptTabGui, HeaderNamesTheRunState) {
    ScriptItem& script = workspace.scripts[0];
    struct Case {
        bool enabled, running, active;
        const char* word;
    };
    // The last case sets active on a script that is not enabled: active outranks both other flags.
    // Armed likewise takes precedence over Idle.
    for (const Case c : {Case{false, false, false, "Disabled"}, Case{true, false, false, "Idle"}, Case{true, true, false, "Armed"},
                         Case{false, true, true, "Active"}}) {
        script.enabled = c.enabled;
        script.running = c.running;
        script.active = c.active;
        idle();
        // Looks for all four words each time, so a header showing two states at once fails as
        // well.
        for (const char* other : {"Disabled", "Idle", "Armed", "Active"})
            EXPECT_EQ(test::drawn("script_right_column", other), std::string_view(other) == c.word) << c.word << " / " << other;
    }
}

TEST_F(ScriptTabGui, MaxLogsDragsAQuarterPerPixel) {
    activate(id_in("script_right_column", "\u2699##settings"));
    const ImGuiWindow* panel = window_named("script_settings_panel");
    ASSERT_NE(panel, nullptr);
    // The 72-point field ends at the panel's right padding (8).
    const ImVec2 field(panel->Pos.x + panel->Size.x - 8 - 36, panel->Pos.y + 6 + ImGui::GetFrameHeight() / 2);
    const std::uint64_t before = workspace.max_runtime_logs;
    // 40 px at a quarter per pixel gives 10. The drag ends 4 px past the field's right edge but
    // still 4 px inside the panel, so it must not count as a press outside.
    drag(field, ImVec2(field.x + 40, field.y));
    EXPECT_NEAR(static_cast<double>(workspace.max_runtime_logs), static_cast<double>(before + 10), 1.0);
    EXPECT_EQ(tab.open_panel, ScriptToolPanel::Settings);
}

TEST_F(ScriptTabGui, NewScriptFromTheListHeader) {
    // The label is hashed whole, so the ID depends on the icon character too, not just on the part
    // after "##".
    activate(id_in("script_left_column", "\u2795##new_script"));
    ASSERT_EQ(workspace.scripts.size(), 4u);
    EXPECT_EQ(workspace.scripts[3].name, "Script 4");
    // Three scripts exist before, so the new one gets index 3 and the number 4 in its name, and
    // becomes the selection.
    EXPECT_EQ(workspace.selected_script, 3u);
    EXPECT_EQ(workspace.status_text, "New script created.");
}

// A selection past the list, as a loaded workspace may hold, becomes the first script.
TEST_F(ScriptTabGui, ASelectionPastTheListSelectsTheFirstScript) {
    ASSERT_EQ(workspace.scripts.size(), 3u);
    workspace.selected_script = 7;
    idle();
    EXPECT_EQ(workspace.selected_script, 0u);
}

TEST_F(ScriptTabGui, CopyGuidePutsTheBuiltGuideOnTheClipboard) {
    workspace.selected_script = 2;
    activate(id_in("script_right_column", "\uFF1F##api"));
    ASSERT_EQ(tab.open_panel, ScriptToolPanel::ApiReference);
    activate(id_in("script_api_panel", "Copy AI Guide"));
    // The dialog takes the place of the panel it was opened from; both must not be open together.
    ASSERT_TRUE(tab.ai_dialog_open);
    EXPECT_EQ(tab.open_panel, ScriptToolPanel::None);
    EXPECT_EQ(workspace.ai_dbc_context, ScriptDbcContext::None) << "no DBC is loaded";
    ASSERT_NE(window_named("script_ai_dialog"), nullptr);
    // Changes one option from its default, so the comparison below would show if the dialog
    // ignored the workspace's settings.
    workspace.ai_include_api = false;
    idle();
    activate(id_in("script_ai_dialog", "Copy Guide"));
    EXPECT_EQ(workspace.status_text, "crc_func AI guide copied.");
    EXPECT_FALSE(tab.ai_dialog_open);
    // Repeats the dialog's choices by hand and builds the guide with the same function. The test
    // thus checks which inputs the tab passes on, not the wording of the guide.
    const ScriptGuideInputs expected{
        .script = workspace.scripts[2],
        .system_variables = workspace.system_variables,
        .dbcs = &dbcs,
        .context_signals = {},
        .include_api = false,
        .include_script = true,
        .include_system_variables = true,
        .dbc_context = ScriptDbcContext::None,
        .chosen_bus = std::nullopt,
    };
    // Building a std::string from a null pointer is undefined behaviour, so a missing clipboard
    // text has to end the test here.
    ASSERT_NE(ImGui::GetClipboardText(), nullptr);
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), build_script_ai_guide(expected));
}

// The list numbers its rows from 1; an empty list says "No scripts.".
TEST_F(ScriptTabGui, TheListNumbersRowsFromOneAndSaysWhenItIsEmpty) {
    ASSERT_FALSE(workspace.scripts.empty());
    std::vector<const ImDrawList*> lists;
    // Nested child windows draw into lists of their own, so the lists of all active windows under
    // the left column are collected.
    for (const ImGuiWindow* window : GImGui->Windows) {
        if (window->Active && std::string_view(window->Name).find("script_left_column") != std::string_view::npos) {
            lists.push_back(window->DrawList);
        }
    }
    const std::vector<std::string> lines = test::drawn_lines(lists);
    const auto starts = [&](std::string_view number) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(number); });
    };
    EXPECT_TRUE(starts("1.")) << ::testing::PrintToString(lines);
    // Rows counted from zero would still contain a "1.", so the absence of "0." is what proves the
    // numbering starts at one.
    EXPECT_FALSE(starts("0.")) << ::testing::PrintToString(lines);
    EXPECT_FALSE(test::drawn("script_left_column", "No scripts."));
    workspace.scripts.clear();
    idle();
    EXPECT_TRUE(test::drawn("script_left_column", "No scripts."));
}

// The rows get their rename and delete buttons once the list inside its frame is 96 px wide, not before.
TEST_F(ScriptTabGui, TheRowButtonsShowFromANinetySixPixelList) {
    // Sets the width, draws, and reads the column count of the table as it was last built. ASSERT
    // cannot be used in a lambda that returns a value, so a missing table records a failure and
    // gives 0.
    const auto columns = [&](float left_width) {
        workspace.left_width = left_width;
        idle();
        const ImGuiWindow* column = window_named("script_left_column");
        EXPECT_NE(column, nullptr);
        const ImGuiTable* table = column ? ImGui::TableFindByID(ImHashStr("script_table", 0, column->ID)) : nullptr;
        EXPECT_NE(table, nullptr);
        return table ? table->ColumnsCount : 0;
    };
    // The frame around the list takes 12 px: 107 - 12 = 95 and 108 - 12 = 96, the two sides of the
    // limit.
    EXPECT_EQ(columns(107.0F), 2) << "a 95 px list has no row buttons";
    EXPECT_EQ(columns(108.0F), 3) << "a 96 px list has them";
}

TEST_F(ScriptTabGui, WithoutScriptsNoToolbarOrPanel) {
    workspace.scripts.clear();
    // An open panel is left over in the state, as when the last script is removed while the panel
    // shows.
    tab.open_panel = ScriptToolPanel::ApiReference;
    idle();
    EXPECT_EQ(window_named("script_api_panel"), nullptr) << "no toolbar and no panel without scripts";
}

TEST_F(ScriptTabGui, DbcLibrarySnippetIntoTheShownSection) {
    testing::TempDir folder;
    const auto shared = test::write_vehicle_dbc(folder.path());
    ASSERT_NE(shared, nullptr);
    for (const BusNumber bus : {1u, 2u, 3u}) dbcs[bus] = shared;
    ScriptItem& script = workspace.scripts[0];
    script.source_msg_sig.clear();
    script.current_section = kSectionMsgSig;
    activate(id_in("script_right_column", "\U0001F50D##library"));
    ASSERT_EQ(tab.open_panel, ScriptToolPanel::DbcLibrary);
    ImGuiWindow* results = window_named("library_results");
    ASSERT_NE(results, nullptr);
    int first = 0;
    // Each result row has its own PushID(int), so the row number is hashed onto the window's ID
    // first and the button's label after it. ImHashData over the int's bytes gives the same value
    // as PushID.
    activate(ImHashStr("on message", 0, ImHashData(&first, sizeof first, results->ID)));
    const Message& message = shared->dbc.messages.front();
    // The snippet itself begins with a line break, and the insertion puts one more before it, even
    // when the section is empty. The next check spells out the resulting two breaks.
    EXPECT_EQ(script.source_msg_sig, "\n" + on_message_snippet(message.message_id.value, message.message_name));
    EXPECT_TRUE(script.source_msg_sig.starts_with("\n\non message 0x"));
    // The insertion must reach the combined source as well as the section's own text.
    EXPECT_NE(script.source.find("on message 0x"), std::string::npos);
    EXPECT_EQ(tab.open_panel, ScriptToolPanel::DbcLibrary) << "a click inside the panel keeps it open";
}

TEST_F(ScriptTabGui, TypedInfinityIsRefusedByTheInitialField) {
    ImGuiWindow* variables = window_named("system_variables");
    ImGuiWindow* table = window_named("system_variable_table");
    ASSERT_NE(variables, nullptr);
    ASSERT_NE(table, nullptr);
    // The table is drawn in a scrolling window of its own, but its items are seeded with the
    // table's ID, which comes from the outer window. From there the chain goes on with the row
    // number and the field's label.
    const ImGuiID table_id = ImHashStr("system_variable_table", 0, variables->ID);
    int row = 1;
    const ImGuiID field = ImHashStr("##initial", 0, ImHashData(&row, sizeof row, table_id));
    // A value known to differ from what is typed, so an unchanged 2.5 at the end shows that the
    // entry was refused.
    workspace.system_variables[1].initial_value = 2.5;
    // Keyboard navigation onto the field, then its text input.
    ImGui::SetFocusID(field, table);
    // ImGui ignores navigation input on the focused item while the navigation highlight is off.
    GImGui->NavDisableHighlight = false;
    ImGui::GetIO().NavInputs[ImGuiNavInput_Input] = 1.0f;
    frame({-100, -100}, false);
    ImGui::GetIO().NavInputs[ImGuiNavInput_Input] = 0.0f;
    idle();
    ASSERT_EQ(GImGui->ActiveId, field);
    // Selects the number already in the field, so the typed text replaces it.
    press('A', true);
    // 1e999 is beyond the range of a double, which ends near 1.8e308, so parsing it gives
    // infinity.
    for (const char c : std::string_view("1e999")) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
    idle();
    press(kEnter);
    idle();
    EXPECT_EQ(workspace.system_variables[1].initial_value, 2.5);
}

TEST_F(ScriptTabGui, GraphControlAndVariableRemoval) {
    // Computes the ID of an item in a table row: table ID, then row number, then label. The window
    // is looked up on every call, so the lambda stays usable after the layout changes.
    const auto row_item = [&](int row, const char* label) {
        ImGuiWindow* variables = window_named("system_variables");
        EXPECT_NE(variables, nullptr);
        const ImGuiID table_id = ImHashStr("system_variable_table", 0, variables ? variables->ID : 0);
        return ImHashStr(label, 0, ImHashData(&row, sizeof row, table_id));
    };
    const DataSourceId eq = SystemVariableId{"crc_eq_val"};
    // No Signal Graph: a disabled "+" that does nothing.
    activate(row_item(0, "+"));
    EXPECT_TRUE(sources.empty());
    // One graph: a toggle.
    graphs = {2};
    idle();
    activate(row_item(0, "+"));
    EXPECT_EQ(sources[2], (std::vector<DataSourceId>{eq}));
    activate(row_item(0, "+"));
    EXPECT_TRUE(sources[2].empty());
    // Several graphs: a menu listing each.
    graphs = {1, 2};
    idle();
    // With several graphs the button has another label and so another ID; the plain "+" of the
    // toggle would no longer be found.
    activate(row_item(0, "+##graph_menu"));
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
    ImGuiWindow* menu = GImGui->OpenPopupStack[0].Window;
    // The popup is a window of its own, so the IDs of its entries are seeded with its ID and not
    // with the table row's.
    ASSERT_NE(menu, nullptr);
    activate(ImHashStr("Graph 2", 0, menu->ID));
    EXPECT_EQ(sources[2], (std::vector<DataSourceId>{eq}));
    // operator[] creates an empty entry if the graph has none, so this passes whether or not the
    // tab ever touched graph 1.
    EXPECT_TRUE(sources[1].empty());
    // The menu stays open: a second entry switches its graph in the same go.
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1) << "the menu stays open after a click";
    activate(ImHashStr("Graph 1", 0, menu->ID));
    EXPECT_EQ(sources[1], (std::vector<DataSourceId>{eq}));
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
    activate(ImHashStr("Graph 1", 0, menu->ID));
    EXPECT_TRUE(sources[1].empty());
    frame({1, 1}, true);  // a click outside closes it
    frame({1, 1}, false);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);

    // Removal through the row's popup takes the variable off every graph.
    sources[7] = {eq};
    activate(row_item(0, "##delete_variable"));
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
    ImGuiWindow* popup = GImGui->OpenPopupStack[0].Window;
    ASSERT_NE(popup, nullptr);
    activate(ImHashStr("Remove", 0, popup->ID));
    EXPECT_EQ(workspace.status_text, "System variable 'crc_eq_val' deleted.");
    EXPECT_EQ(workspace.system_variables.size(), 3u);
    EXPECT_TRUE(sources[2].empty());
    EXPECT_TRUE(sources[7].empty());
}

// The System Variables table's header row is 18 px high, its headings in the
// small text (10 px), "Graph" centred across its cell.
TEST_F(ScriptTabGui, TheVariableTableHeaderIsEighteenPixelsOfSmallText) {
    idle();
    ImGuiWindow* variables = window_named("system_variables");
    ASSERT_NE(variables, nullptr);
    const ImGuiTable* table = ImGui::TableFindByID(ImHashStr("system_variable_table", 0, variables->ID));
    ASSERT_NE(table, nullptr);
    std::vector<const ImDrawList*> lists;
    for (const ImGuiWindow* w : GImGui->Windows) {
        if (w->Active && std::string_view(w->Name).find("system_variable_table") != std::string_view::npos) lists.push_back(w->DrawList);
    }
    // The outer window's list is added too, so the header is found whichever of the windows draws
    // it.
    lists.push_back(variables->DrawList);
    std::optional<test::DrawnLine> header;
    for (const test::DrawnLine& line : test::drawn_glyph_lines(lists)) {
        if (line.text.starts_with("No.Name")) header = line;
    }
    ASSERT_TRUE(header) << "the header row";
    EXPECT_EQ(header->text, "No.NameInitialGraph");
    EXPECT_NEAR(header->size, 10.0F, 0.01F);
    const float top = table->OuterRect.Min.y;
    // Compares centres: 5 is half the 10 px text and 9 is half the 18 px row, so the text should
    // start about 4 px below the table's top.
    EXPECT_NEAR(header->top + 5.0F, top + 9.0F, 1.0F) << "centred in an 18 px row";
    // "Graph" in its 38 px column, centred.
    const ImGuiTableColumn& graph = table->Columns[3];
    // lefts runs parallel to text, so the position of "Graph" in the string is also the index of
    // its first glyph's left edge.
    const float graph_left = header->lefts[header->text.find("Graph")];
    const float graph_right = graph_left + ImGui::GetFont()->CalcTextSizeA(10.0F, FLT_MAX, 0.0F, "Graph").x;
    // Centred means that the gap on the left equals the gap on the right, to within a pixel.
    EXPECT_NEAR(graph_left - graph.ClipRect.Min.x, graph.ClipRect.Max.x - graph_right, 1.0F);
    // The first row starts 18 px down: its number's line lies below.
    const auto lines = test::drawn_glyph_lines(lists);
    const auto first = std::find_if(lines.begin(), lines.end(), [](const test::DrawnLine& l) { return l.text.starts_with("1"); });
    ASSERT_NE(first, lines.end());
    EXPECT_GE(first->top, top + 18.0F);
}

// The removal popup alone, under a 20 px anchor at (100, 100).
class RemovalPopupGui : public HeadlessGuiBase {
protected:
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(ImVec2(100, 100));
        const bool clicked = row_icon_button("##anchor", "x", kDeleteGlyphSize, false, "Delete", true);
        // The anchor's click is passed on to open or close the popup, and a true result means the
        // removal was confirmed in this frame. Counting the results, rather than setting a flag,
        // would reveal a confirmation reported twice.
        if (show_removal_confirmation_popup("confirm", clicked, "Remove this Script?", "crc_func")) ++removed;
        ImGui::End();
    }
    bool open() const { return GImGui->OpenPopupStack.Size > 0; }
    // Null while no popup is open, so callers assert open() before they use the window.
    ImGuiWindow* popup() const { return open() ? GImGui->OpenPopupStack[0].Window : nullptr; }
    int removed = 0;
};

TEST_F(RemovalPopupGui, ToggleEscapeCancelOutsideAndRemove) {
    // This fixture does not share the other one's SetUp(), so it needs its own mapping for Escape.
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = 27;
    const ImVec2 anchor(110, 110);
    click(anchor);
    ASSERT_TRUE(open());
    EXPECT_GE(popup()->Size.x, 220.0f);
    // The anchor starts at y = 100 and is 20 px high, so the popup sits directly below it at 120.
    EXPECT_FLOAT_EQ(popup()->Pos.y, 120.0f);
    // ImGui closes a popup on a press outside it, and the anchor lies outside. The same click must
    // not then open it again.
    click(anchor);
    EXPECT_FALSE(open()) << "a second click on the anchor closes it";
    click(anchor);
    ImGui::GetIO().KeysDown[27] = true;
    frame({-100, -100}, false);
    ImGui::GetIO().KeysDown[27] = false;
    frame({-100, -100}, false);
    EXPECT_FALSE(open()) << "Escape closes it";
    click(anchor);
    click(ImVec2(600, 600));
    EXPECT_FALSE(open()) << "a click elsewhere closes it";
    // Closing in any of the three ways above must not count as a confirmation.
    EXPECT_EQ(removed, 0);
    click(anchor);
    ASSERT_TRUE(open());
    const ImGuiID remove = ImHashStr("Remove", 0, popup()->ID);
    ImGui::ActivateItem(remove);
    // The extra frames give the press time to act and the popup time to close, and would show a
    // removal that repeats from frame to frame.
    for (int i = 0; i < 4; ++i) frame({-100, -100}, false);
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(open());
}

}  // namespace
}  // namespace narvo
