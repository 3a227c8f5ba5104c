/*
 * Checks the rules behind the script tab without drawing a window: sizes and positions, text
 * search and comment colouring, edits to scripts and variables, the message library, the AI
 * dialog's choices and the text cache. Most tests start from the default workspace, pass it with a
 * tab state to free functions and read back the lists, the selection and the status text. The
 * search gives byte ranges, the colouring cuts a text into runs with those ranges, and the cache
 * must give the same results as both after any change to the text, the search or the section.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "script/controls.hpp"
#include "series/source_id.hpp"
#include "support/dbc_fixtures.hpp"
#include "support/log_test_support.hpp"
#include "views/script/ai_dialog.hpp"
#include "views/script/edits.hpp"
#include "views/script/layout.hpp"
#include "views/script/library.hpp"
#include "views/script/search.hpp"
#include "views/script/text_cache.hpp"

namespace narvo {
namespace {

TEST(ScriptTabLayout, LeftWidthClampAndSplit) {
    struct Case {
        float usable, stored, expected;
    };
    // Below 190 the column takes the whole usable width. From 190 on it lies between 90 and the
    // usable width less 78, so 190 allows at most 112 and 400 at most 322. A stored NaN ends at
    // the lower limit of 90 instead of passing through into the layout.
    for (const Case c : {Case{189, 250, 189}, Case{190, 250, 112}, Case{190, 10, 90}, Case{400, 30, 90},
                         Case{400, 1000, 322}, Case{400, 250, 250}, Case{400, std::nanf(""), 90}})
        EXPECT_FLOAT_EQ(clamp_script_left_width(c.stored, c.usable), c.expected) << c.usable << " " << c.stored;
    // At 170 the list keeps the full height and there is no variables part. At 171 a gap of 6
    // leaves 165, of which the list takes its least height, 120, and the variables get 45.
    EXPECT_EQ(split_script_left_column(170), (ScriptLeftSplit{170, std::nullopt}));
    EXPECT_EQ(split_script_left_column(171), (ScriptLeftSplit{120, 45}));
    const ScriptLeftSplit tall = split_script_left_column(606);
    // With more room the list takes 58 percent of what the gap leaves: 606 - 6 = 600, split into
    // 348 and 252.
    EXPECT_FLOAT_EQ(tall.list_height, 348);
    EXPECT_FLOAT_EQ(*tall.variables_height, 252);
}

TEST(ScriptTabLayout, VariableColumnsAndPanels) {
    // The five widths add up to 268, and four gaps of 8 fill the 300 exactly. In the narrow case
    // the second and third columns stop at 36 and 40, so the row needs 190 and runs past the 100
    // offered.
    EXPECT_EQ(system_variable_column_widths(300, 8), (std::array<float, 5>{18, 140, 46, 38, 26}));
    EXPECT_EQ(system_variable_column_widths(100, 8), (std::array<float, 5>{18, 36, 40, 38, 26}));
    const ScriptRect screen{0, 0, 1200, 800};
    // Near the left edge: pushed to the margin and narrowed to the room up to the button's right edge.
    EXPECT_EQ(script_tool_panel_rect({20, 40, 42, 62}, screen, 620, 360), (ScriptRect{8, 66, 42, 426}));
    // Panels hang 4 below the button and share its right edge: the top is 62 + 4 = 66 and the left
    // is 922 - 620 = 302.
    EXPECT_EQ(script_tool_panel_rect({900, 40, 922, 62}, screen, 620, 360), (ScriptRect{302, 66, 922, 426}));
    // Without a height the rectangle has none, its bottom equal to its top. The caller still gets
    // the position and the width.
    EXPECT_EQ(script_tool_panel_rect({900, 40, 922, 62}, screen, 150, std::nullopt), (ScriptRect{772, 66, 922, 66}));
    // Too low on the screen: 790 + 4 would leave no room, so the top is held at 768, which keeps
    // 24 above the bottom margin at 792.
    EXPECT_EQ(script_tool_panel_rect({900, 700, 922, 790}, screen, 460, 420), (ScriptRect{462, 768, 922, 792}));
    // The dialog wants 520 by 390, and neither side of the button has that height here, so it
    // takes the screen's height less a margin of 8 at both ends.
    EXPECT_EQ(script_ai_dialog_rect({100, 50, 200, 70}, {0, 0, 1200, 400}), (ScriptRect{100, 8, 620, 392}));
    // Below the button it would end at 704 + 390 = 1094, past the margin at 892, so it opens above
    // and ends 4 over the button. Its left edge moves from 900 to 672 to keep the right margin.
    EXPECT_EQ(script_ai_dialog_rect({900, 680, 1000, 700}, {0, 0, 1200, 900}), (ScriptRect{672, 286, 1192, 676}));
    EXPECT_EQ(script_ai_dialog_rect({100, 50, 200, 70}, {0, 0, 1200, 900}), (ScriptRect{100, 74, 620, 464}));
}

TEST(ScriptTabSearch, MatchingRule) {
    struct Case {
        const char* text;
        const char* search;
        std::vector<TextRange> expected;
    };
    // Matches do not overlap, so "aaaa" holds "aa" twice, not three times. Case is ignored for
    // ASCII letters alone, and the two-byte capital in the third row does not match its small
    // form. Ranges count bytes: the last match in the fourth row starts at 7, after a two-byte
    // letter, four more letters and a space. Blanks around the search are cut, and a search of
    // blanks finds nothing.
    const Case cases[] = {
        {"aaaa", "aa", {{0, 2}, {2, 4}}},
        {"x = crc8_sae_j1850(a);", "CRC8_SAE", {{4, 12}}},
        {"\xC3\xA4pfel", "\xC3\x84", {}},
        {"\xC3\xA4pfel \xC3\xA4", "\xC3\xA4", {{0, 2}, {7, 9}}},
        {"abc", "   ", {}},
        {"abc ABC", "  b ", {{1, 2}, {5, 6}}},
    };
    for (const Case& c : cases) EXPECT_EQ(find_search_matches(c.text, c.search), c.expected) << c.text << "|" << c.search;
    // A blank search shows a dash, to tell it from a search without hits. The index counts from 0
    // but is shown from 1, and one past the end, such as 9 of 5, is shown as the last.
    EXPECT_EQ(script_search_counter("  ", 0, 0), "-");
    EXPECT_EQ(script_search_counter("zz", 0, 0), "0/0");
    EXPECT_EQ(script_search_counter("a", 0, 5), "1/5");
    EXPECT_EQ(script_search_counter("a", 9, 5), "5/5");

    ScriptItem script;
    script.source_timer = "log(1)";
    script.source_fn = "log(2) log(3)";
    // A match is a section number with a range inside that section's own text, not inside the
    // joined source. The order is by section, then by position.
    EXPECT_EQ(collect_script_search_matches(script, "LOG"),
              (std::vector<ScriptSearchMatch>{{1, {0, 3}}, {3, {0, 3}}, {3, {7, 10}}}));
}

// The comment parts of each line, as [start, end) byte ranges, under the engine's comment rule.
std::vector<TextRange> comment_ranges(std::string_view text) {
    std::vector<TextRange> ranges;
    // No matches are passed, so no marks cut the runs and what remains is the comment colouring
    // alone.
    for (const ScriptTextRun& run : script_editor_runs(text, {}, std::nullopt)) {
        if (!run.comment) continue;
        // Joins comment runs that touch, so a comment delivered in several pieces still counts as
        // one range in the tables.
        if (!ranges.empty() && ranges.back().end == run.range.start) ranges.back().end = run.range.end;
        else ranges.push_back(run.range);
    }
    return ranges;
}

TEST(ScriptTabSearch, CommentColouring) {
    struct Case {
        const char* text;
        std::vector<TextRange> comments;
    };
    // Slashes inside a string are text, and quotes inside a comment open no string. An unclosed
    // string ends with its line, so the next line can start a comment, whose range takes in the
    // line break: 10 to 18 with the break at 17. A slash, a blank and a slash do not make a
    // comment.
    const Case cases[] = {
        {R"(log("a//b"); // note)", {{13, 20}}},
        {R"(x = 1; // say "hi" // there)", {{7, 27}}},
        // A backslash escapes nothing: the second quote ends the string, so the slashes start a comment.
        {R"(log("a\"//b");)", {{8, 14}}},
        {R"(log("a\\"); // c)", {{12, 16}}},
        {"log(\"open\n// next\n", {{10, 18}}},
        {"a / b; a / / b;", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(comment_ranges(c.text), c.comments) << c.text;

    // Runs cover the text; a match across the comment boundary keeps its mark on both sides.
    const std::string text = "ab//cd\nab";
    // The match covers bytes 1 to 5 and the comment starts at 2. A run has one colour and one
    // mark, so the match must be cut in two there.
    const std::vector<TextRange> matches = find_search_matches(text, "b//c");
    const auto runs = script_editor_runs(text, matches, matches.front());
    const std::vector<ScriptTextRun> expected = {
        {{0, 1}, false, ScriptMatchMark::None},
        {{1, 2}, false, ScriptMatchMark::Current},
        {{2, 5}, true, ScriptMatchMark::Current},
        {{5, 7}, true, ScriptMatchMark::None},
        {{7, 9}, false, ScriptMatchMark::None},
    };
    EXPECT_EQ(runs, expected);
    // The two matches touch but stay separate runs, since one is the current match and the other
    // is not.
    const auto others = script_editor_runs("aaaa", find_search_matches("aaaa", "aa"), TextRange{2, 4});
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[0].mark, ScriptMatchMark::Other);
    EXPECT_EQ(others[1].mark, ScriptMatchMark::Current);
}

TEST(ScriptTabSearch, EditorHeight) {
    // An empty text takes the height of the view but not less than 64. A long text grows beyond
    // the view: 100 lines ask for 1810 where 300 are visible.
    EXPECT_FLOAT_EQ(script_editor_height("", 10), 64);
    EXPECT_FLOAT_EQ(script_editor_height("", 300), 300);
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "x\n";
    EXPECT_FLOAT_EQ(script_editor_height(hundred, 300), 1810);
    // A closing line break starts no further line, so both texts count as two.
    EXPECT_EQ(script_section_line_count("a\nb"), 2u);
    EXPECT_EQ(script_section_line_count("a\nb\n"), 2u);
}

// Scripts are addressed by index in the start times, the selection and a pending rename, while
// queued actions refer to a script's identity. Deleting one script must therefore shift or drop
// the first group and leave alone the actions of other scripts.
TEST(ScriptTabEdits, NewRenameDelete) {
    ScriptWorkspaceState workspace = ScriptWorkspaceState::make_default();
    ScriptTabState tab;
    add_new_script(workspace);
    EXPECT_EQ(workspace.scripts.back().name, "Script 4");
    EXPECT_EQ(workspace.selected_script, 3u);
    EXPECT_EQ(workspace.status_text, "New script created.");
    EXPECT_EQ(workspace.scripts.back().source,
              "on start {\n\n}\n\non stop {\n\n}\n\non timer 100ms {\n\n}\n\non message 0x123 {\n\n}\n\n"
              "on signal Message.Signal {\n\n}\n\nfn helper() {\n\n}");

    const auto now = ScriptClock::now();
    workspace.script_start_times = {{0, now}, {1, now + std::chrono::seconds(1)}, {2, now + std::chrono::seconds(2)}};
    // The third action's script bears the deleted one's name: it keeps its action.
    workspace.action_queue = {{"t", "crc_equation", "send_message", "x", 1, workspace.scripts[1].identity},
                              {"t", "crc_func", "send_message", "y", 1, workspace.scripts[2].identity},
                              {"t", "crc_equation", "send_message", "z", 1, workspace.scripts[3].identity}};
    // Opens a rename on the script after the one to be deleted. The deletion has to close it, or
    // the name typed would land on whichever script moves into that index.
    start_script_rename(workspace, tab, 2);
    delete_script_at(workspace, tab, 1);
    EXPECT_EQ(workspace.status_text, "crc_equation deleted.");
    EXPECT_EQ(workspace.selected_script, 1u);
    EXPECT_EQ(workspace.scripts[1].name, "crc_func");
    EXPECT_FALSE(tab.renaming_script);
    // Index 0 stays, the deleted script's time at 1 goes, and the time at 2 moves down to 1 with
    // its script.
    EXPECT_EQ(workspace.script_start_times,
              (std::map<std::size_t, ScriptClock::time_point>{{0, now}, {1, now + std::chrono::seconds(2)}}));
    // The first action is dropped and the third stays, although both carry the name
    // "crc_equation": the identity decides.
    ASSERT_EQ(workspace.action_queue.size(), 2u);
    EXPECT_EQ(workspace.action_queue[0].script_name, "crc_func");
    EXPECT_EQ(workspace.action_queue[1].detail, "z");
    // The name comes from the number of scripts, not from a search for a free one. Three are left
    // after the deletion, so the new one is again "Script 4" and two scripts now share a name.
    add_new_script(workspace);
    EXPECT_EQ(workspace.scripts.back().name, "Script 4");
    EXPECT_EQ(workspace.scripts[2].name, "Script 4");

    start_script_rename(workspace, tab, 0);
    tab.rename_buffer = "  Renamed  ";
    commit_script_rename(workspace, tab, 0);
    EXPECT_EQ(workspace.scripts[0].name, "Renamed");
    start_script_rename(workspace, tab, 0);
    tab.rename_buffer = "   ";
    // A blank name keeps the old one but still ends the rename, so the field does not stay open.
    commit_script_rename(workspace, tab, 0);
    EXPECT_EQ(workspace.scripts[0].name, "Renamed");
    EXPECT_FALSE(tab.renaming_script);
    // An index past the end changes nothing, so there are still 4 scripts.
    delete_script_at(workspace, tab, 9);
    EXPECT_EQ(workspace.scripts.size(), 4u);
    while (!workspace.scripts.empty()) delete_script_at(workspace, tab, workspace.scripts.size() - 1);
    EXPECT_FALSE(workspace.selected_script);
}

TEST(ScriptTabEdits, VariableNameRule) {
    ScriptWorkspaceState workspace = ScriptWorkspaceState::make_default();
    // Put in directly, as the entry that the later "speed" must collide with.
    workspace.system_variables.push_back({"speed", 0});
    struct Case {
        const char* typed;
        bool added;
    };
    // Blanks around a name are cut. What remains must be ASCII letters, digits and underscores,
    // not starting with a digit. The duplicate check is case-sensitive: "Speed" is accepted next
    // to "speed", and a second "speed" is refused.
    for (const Case c : {Case{"  speed_1  ", true}, Case{"1abc", false}, Case{"a-b", false}, Case{"\xC3\xA4pfel", false},
                         Case{"", false}, Case{"   ", false}, Case{"Speed", true}, Case{"speed", false}, Case{"_x9", true}}) {
        ScriptTabState tab;
        tab.system_variable_form_open = true;
        tab.new_system_variable_name = c.typed;
        tab.new_system_variable_initial = 2.5;
        // Taken anew in each round, because accepted names stay in the shared workspace and the
        // list grows through the loop.
        const std::size_t before = workspace.system_variables.size();
        add_system_variable(workspace, tab);
        EXPECT_EQ(workspace.system_variables.size(), before + (c.added ? 1 : 0)) << c.typed;
        EXPECT_EQ(tab.system_variable_form_open, !c.added) << c.typed;
        if (c.added) {
            EXPECT_EQ(workspace.status_text, "System variable added.");
            EXPECT_EQ(workspace.system_variables.back().initial_value, 2.5);
            EXPECT_TRUE(tab.new_system_variable_name.empty());
        } else {
            EXPECT_EQ(workspace.status_text, "Invalid or duplicate system variable name.");
            // On refusal the form stays open with the text as typed, blanks included, so the user
            // can correct it. On success both are cleared.
            EXPECT_EQ(tab.new_system_variable_name, c.typed);
        }
    }
    EXPECT_EQ(workspace.system_variables[5].name, "speed_1");
}

TEST(ScriptTabEdits, VariablesOnGraphs) {
    ScriptWorkspaceState workspace = ScriptWorkspaceState::make_default();
    const DataSourceId eq = SystemVariableId{"crc_eq_val"};
    const DataSourceId other = SignalKey{1, 0x100, "Speed"};
    GraphSelectedSources graphs;
    set_graph_source(graphs, 2, other, true);
    set_graph_source(graphs, 2, eq, true);
    // Set a second time on purpose: a source already on the graph is not added again, as the
    // two-element list below shows.
    set_graph_source(graphs, 2, eq, true);
    set_graph_source(graphs, 7, eq, true);
    EXPECT_EQ(graphs[2], (std::vector<DataSourceId>{other, eq}));
    // Counts within the graph numbers passed in, so graph 7 has no part in the first result even
    // though it shows the variable. Graph 1 has no entry and counts as not showing it.
    EXPECT_EQ(graphs_showing(graphs, {1, 2}, eq), 1u);
    EXPECT_EQ(graphs_showing(graphs, {1, 2, 7}, eq), 2u);

    // Every current value goes back to its initial value on a deletion.
    workspace.cells->store.lock()->insert_or_assign("crc_func_val", 5.0);
    // Index 0 is "crc_eq_val". Deleting a variable takes it off the graphs too, 2 and 7 here,
    // while other sources stay where they were.
    delete_system_variable_at(workspace, 0, graphs);
    EXPECT_EQ(workspace.status_text, "System variable 'crc_eq_val' deleted.");
    EXPECT_EQ(graphs[2], (std::vector<DataSourceId>{other}));
    EXPECT_TRUE(graphs[7].empty());
    EXPECT_EQ(copy_system_variables(workspace).at("crc_func_val"), 0.0);
    EXPECT_FALSE(copy_system_variables(workspace).contains("crc_eq_val"));
    set_graph_source(graphs, 2, other, false);
    EXPECT_TRUE(graphs[2].empty());
}

// A refused number leaves the stored one as it was, so the caller may go on using the value
// whatever the result.
TEST(ScriptTabEdits, NonFiniteNumbersRefused) {
    double value = 1.5;
    EXPECT_FALSE(accept_finite_number(value, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(accept_finite_number(value, std::nan("")));
    EXPECT_EQ(value, 1.5);
    EXPECT_TRUE(accept_finite_number(value, -2.0));
    EXPECT_EQ(value, -2.0);
}

TEST(ScriptTabEdits, Snippets) {
    ScriptWorkspaceState workspace = ScriptWorkspaceState::make_default();
    ScriptItem empty = make_new_script(9);
    empty.source_msg_sig.clear();
    empty.current_section = kSectionMsgSig;
    // The list holds a copy of the script, which is why the checks below read it from the
    // workspace and not from the local variable.
    workspace.scripts.push_back(empty);
    workspace.selected_script = workspace.scripts.size() - 1;
    // Bit 31 is cleared for the script text, so 0x800001AB appears as 0x1AB.
    append_snippet_to_section(workspace, on_message_snippet(0x8000'01AB, "Engine"));
    // Of the two leading line breaks one belongs to the snippet and one is added because the
    // section does not yet end in a line break. The next snippet gets no extra break, since the
    // text already ends in one.
    EXPECT_EQ(workspace.scripts.back().source_msg_sig, "\n\non message 0x1AB {\n    log(\"Engine\");\n}\n");
    append_snippet_to_section(workspace, send_message_snippet("Engine"));
    EXPECT_EQ(workspace.scripts.back().source_msg_sig,
              "\n\non message 0x1AB {\n    log(\"Engine\");\n}\nsend_message(\"Engine\", [0x00]);");
    // Appending to a section also rebuilds the joined source, so the two do not drift apart.
    EXPECT_NE(workspace.scripts.back().source.find("send_message(\"Engine\", [0x00]);"), std::string::npos);
    EXPECT_EQ(on_signal_snippet("M", "S"),
              "\non signal M.S {\n    let value = get_signal(\"M\", \"S\");\n    log(\"M.S changed\");\n}\n");
    // Reading a signal gives a bare expression without a semicolon, for use inside a statement.
    // Setting one gives a whole statement.
    EXPECT_EQ(get_signal_snippet("M", "S"), "get_signal(\"M\", \"S\")");
    EXPECT_EQ(set_signal_snippet("M", "S"), "set_signal(\"M\", \"S\", value);");
    // A selection beyond the list must be ignored: the last script still ends in the semicolon of
    // the earlier snippet, not in "x".
    workspace.selected_script = 99;
    append_snippet_to_section(workspace, "x");
    EXPECT_EQ(workspace.scripts.back().source_msg_sig.back(), ';');
}

TEST(ScriptTabControls, ArmStopCheckOnDefaults) {
    ScriptWorkspaceState workspace = ScriptWorkspaceState::make_default();
    arm_script(workspace, 0);
    EXPECT_EQ(workspace.status_text, "Startup Check armed.");
    EXPECT_TRUE(workspace.scripts[0].running);
    disarm_script(workspace, 0);
    EXPECT_EQ(workspace.status_text, "Startup Check stopped.");
    // Clearing every section leaves an empty script that the check refuses.
    ScriptItem& script = workspace.scripts[1];
    script.source_start_stop.clear();
    script.source_timer.clear();
    script.source_msg_sig.clear();
    script.source_fn.clear();
    script.sync_sections();
    // With the sections empty, splitting the older joined source must not bring text back into
    // them, so the joined source has to be empty by now.
    script.split_legacy_source();
    EXPECT_TRUE(script.source.empty());
    // The refusal comes back as false, and its reason is stored on the script itself.
    EXPECT_FALSE(check_script_syntax_button(workspace, 1));
    EXPECT_EQ(script.error_text, "No script event block found.");
}

// The vehicle DBC on each of `buses`, written into `folder`.
DbcDatabaseMap vehicle_buses(const testing::TempDir& folder, std::initializer_list<BusNumber> buses) {
    const auto shared = test::write_vehicle_dbc(folder.path());
    DbcDatabaseMap dbcs;
    // Gives an empty map if the file could not be loaded, so callers check the size before they
    // rely on the buses.
    if (shared == nullptr) return dbcs;
    // The buses share one loaded database, so it is written and read once however many are asked
    // for.
    for (const BusNumber bus : buses) dbcs[bus] = shared;
    return dbcs;
}

TEST(ScriptTabLibrary, BudgetAndMatching) {
    testing::TempDir folder;
    const DbcDatabaseMap dbcs = vehicle_buses(folder, {1, 2, 3});
    ASSERT_EQ(dbcs.size(), 3u);
    DbcLibraryResults all = search_dbc_library(dbcs, "  ", std::nullopt);
    // One bus alone shows at most 80 messages. With three buses the 80 are shared out and rounded
    // up, 27 for each and 81 in total, so no bus is crowded out by the one before it.
    EXPECT_EQ(all.messages.size(), 81u);
    EXPECT_TRUE(all.more_results);
    for (const BusNumber bus : {1u, 2u, 3u})
        EXPECT_EQ(std::ranges::count_if(all.messages, [&](const auto& m) { return m.bus == bus; }), 27);
    const DbcLibraryResults bus2 = search_dbc_library(dbcs, "", 2);
    EXPECT_EQ(bus2.messages.size(), 80u);
    EXPECT_TRUE(bus2.messages.front().bus == 2);

    const DbcLibraryResults rpm = search_dbc_library(dbcs, "RPM", 1);
    ASSERT_FALSE(rpm.messages.empty());
    EXPECT_FALSE(rpm.more_results);
    // A message can be listed for its label or name, and then its signals need not match, or for
    // its signals, and then the ones listed must contain the text. The loop checks the second
    // kind.
    for (const auto& shown : rpm.messages) {
        const std::string header = dbc_library_message_label(shown.bus, *shown.message) + " " + shown.message->message_name;
        const bool named = header.find("RPM") != std::string::npos;
        if (named) continue;
        for (const std::size_t s : shown.signals) EXPECT_NE(shown.message->signals[s].name.find("RPM"), std::string::npos);
    }
    EXPECT_TRUE(search_dbc_library(dbcs, "no such thing", std::nullopt).messages.empty());
    // The label's bus and identifier are searched too: the one message, with all its signals.
    const DbcLibraryResults by_id = search_dbc_library(dbcs, " Bus 2 0x12a ", std::nullopt);
    // The search is trimmed and ignores case, as "0x12a" is found in a label with capital digits.
    // The hit is on the label, so both signals are listed.
    ASSERT_EQ(by_id.messages.size(), 1u);
    EXPECT_EQ(by_id.messages[0].bus, 2u);
    EXPECT_EQ(by_id.messages[0].message->message_name, "Body42");
    EXPECT_EQ(by_id.messages[0].signals, (std::vector<std::size_t>{0, 1}));
    // A chosen bus that is not loaded falls back to no choice, which the search takes as all
    // buses.
    EXPECT_EQ(settle_dbc_library_bus(5, dbcs), std::nullopt);
    EXPECT_EQ(settle_dbc_library_bus(3, dbcs), 3);

    // An extended message's DBC identifier carries bit 31; the label shows the frame's identifier.
    Message extended;
    extended.message_id.value = 0x80000000u | 0x18FEF100u;
    EXPECT_EQ(dbc_library_message_label(2, extended), "Bus 2 0x18FEF100");
}

TEST(ScriptTabAiDialog, BusSettledAndCopyAllowed) {
    testing::TempDir folder;
    DbcDatabaseMap dbcs = vehicle_buses(folder, {3, 1});
    ASSERT_EQ(dbcs.size(), 2u);
    ScriptWorkspaceState workspace = ScriptWorkspaceState::make_default();
    workspace.ai_dbc_bus = 2;
    settle_ai_dialog_choices(workspace, dbcs);
    // Bus 2 is not loaded, so the choice moves to the lowest loaded bus, 1, although 3 was named
    // first when the map was filled.
    EXPECT_EQ(workspace.ai_dbc_bus, 1);
    workspace.ai_dbc_context = ScriptDbcContext::SpecificBus;
    EXPECT_TRUE(ai_guide_copy_allowed(workspace, dbcs, 0));
    dbcs.erase(1);
    // Bus 3 is still loaded, but the choice is bus 1, which is gone. Copying stays refused until
    // the choice is settled again.
    EXPECT_FALSE(ai_guide_copy_allowed(workspace, dbcs, 0));
    workspace.ai_dbc_context = ScriptDbcContext::GraphSignals;
    // The last argument is the number of signals on graphs. With 2 there is something to include,
    // and with 0 the settling below turns the choice back to None.
    EXPECT_TRUE(ai_guide_copy_allowed(workspace, dbcs, 2));
    settle_ai_graph_choice(workspace, 0);
    EXPECT_EQ(workspace.ai_dbc_context, ScriptDbcContext::None);
    workspace.ai_include_api = workspace.ai_include_script = workspace.ai_include_system_variables = false;
    // With no context and the three other parts switched off, the guide would have no content.
    EXPECT_FALSE(ai_guide_copy_allowed(workspace, dbcs, 0));
    dbcs.clear();
    workspace.ai_dbc_context = ScriptDbcContext::AllLoadedBuses;
    settle_ai_dialog_choices(workspace, dbcs);
    // "All loaded buses" means nothing without a loaded bus, so settling resets it as well.
    EXPECT_EQ(workspace.ai_dbc_context, ScriptDbcContext::None);
}

TEST(ScriptTextCache, GivesWhatTheSearchAndColouringGiveAndFollowsEveryChange) {
    ScriptItem script;
    script.source_start_stop = "a // crc\n\ncrc(1);";
    script.source_fn = "crc";
    ScriptTextCache cache;
    // Compared with the plain function, which stays the reference: the cache may save work but
    // must not differ in its result.
    EXPECT_EQ(cache.matches(script, "crc"), collect_script_search_matches(script, "crc"));
    EXPECT_EQ(cache.matches(script, "crc").size(), 3u);
    const auto matches = find_search_matches(script.source_start_stop, "crc");
    EXPECT_EQ(cache.runs(script, "crc", kSectionStartStop, matches[1]),
              script_editor_runs(script.source_start_stop, matches, matches[1]));
    // The line starts belong to the text given to the latest runs() call, so runs() has to come
    // first. "a // crc" ends at byte 8, so the empty line starts at 9 and the last line at 10.
    EXPECT_EQ(cache.line_starts(), (std::vector<std::size_t>{0, 9, 10}));

    // An edited text, another search or section: the results follow.
    script.source_start_stop = "crc\n";
    EXPECT_EQ(cache.runs(script, "crc", kSectionStartStop, std::nullopt),
              script_editor_runs("crc\n", {TextRange{0, 3}}, std::nullopt));
    // As in the line count, the closing line break opens no new line, so a single start remains.
    EXPECT_EQ(cache.line_starts(), (std::vector<std::size_t>{0}));
    EXPECT_EQ(cache.matches(script, "zz").size(), 0u);
    EXPECT_EQ(cache.runs(script, "crc", 7, std::nullopt), script_editor_runs("crc", {TextRange{0, 3}}, std::nullopt))
        << "sections above fn show fn";
    script.source_fn.clear();
    (void)cache.runs(script, "crc", kSectionFn, std::nullopt);
    // An empty text has no line starts at all, not one at 0, so a user of this list must be ready
    // for an empty one.
    EXPECT_TRUE(cache.line_starts().empty());
}

}  // namespace
}  // namespace narvo
