/*
 * Checks how layout settings text turns into a UiTuningConfig and which file it is read from. Text
 * goes straight to the parser except where the file itself matters. Three outcomes are kept apart:
 * unreadable text gives the full defaults, a section of the wrong shape gives that section's
 * defaults, and a single refused value gives its key's default. Section and per-key defaults can
 * differ, so the expected numbers depend on whether the section was present.
 */
#include "app/ui_tuning.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "json/value.hpp"
#include "support/log_test_support.hpp"
#include "support/scoped_env.hpp"

namespace narvo {
namespace {

TEST(UiTuning, MissingOrEmptyFileGivesSectionDefaults) {
    // With the section absent, preview height is 470 and row height 28; the empty transmit section
    // in the next test gives 430 and 22.
    const UiTuningConfig none = load_ui_tuning_config_from("/nonexistent/config/ui_layout.json");
    EXPECT_EQ(none, UiTuningConfig{});
    EXPECT_FLOAT_EQ(none.transmit.preview_height, 470.0f);
    EXPECT_FLOAT_EQ(none.transmit.toolbar_height, 34.0f);
    EXPECT_FLOAT_EQ(none.transmit.detail_panel_height, 150.0f);
    EXPECT_FLOAT_EQ(none.transmit.table_row_height, 28.0f);
    EXPECT_EQ(none.signal_tree.selected_fill_r, 190);
    EXPECT_EQ(parse_ui_tuning_config("{}"), UiTuningConfig{});
    EXPECT_EQ(parse_ui_tuning_config("  {}\n\t"), UiTuningConfig{});
}

TEST(UiTuning, PresentSectionsTakePerKeyDefaults) {
    // The unknown section is skipped without costing the others their values: graph still gets its
    // 600.
    const UiTuningConfig c = parse_ui_tuning_config(R"({"transmit":{},"log_monitor":{"table_row_height":30},"graph":{"sidebar_default_width":600},"mystery":{"a":1}})");
    EXPECT_FLOAT_EQ(c.transmit.preview_height, 430.0f);
    EXPECT_FLOAT_EQ(c.transmit.toolbar_height, 32.0f);
    EXPECT_FLOAT_EQ(c.transmit.detail_panel_height, 0.0f);
    EXPECT_FLOAT_EQ(c.transmit.table_row_height, 22.0f);
    // Comparing the whole record, changed in one key, also shows that the other keys kept their
    // defaults.
    ViewUiMetrics log = ViewUiMetrics::log_monitor_defaults();
    log.table_row_height = 30.0f;
    EXPECT_EQ(c.log_monitor, log);
    EXPECT_FLOAT_EQ(c.graph.sidebar_default_width, 600.0f);
    EXPECT_EQ(c.script, ViewUiMetrics::script_defaults());

    // Sections and keys by position; trailing ones left out take their defaults.
    const UiTuningConfig a = parse_ui_tuning_config(R"([{}, [1, 2]])");
    // The inner array stands second and so fills ai_prompt: 1 and 2 land in its first two keys,
    // and the result limit, past the array's end, stays 8.
    EXPECT_FLOAT_EQ(a.ai_prompt.lookup_popup_offset_x, 1.0f);
    EXPECT_FLOAT_EQ(a.ai_prompt.lookup_popup_gap_y, 2.0f);
    EXPECT_EQ(a.ai_prompt.lookup_popup_max_results, 8u);
    EXPECT_EQ(a.top_panel, TopPanelUiMetrics{});
}

TEST(UiTuning, AnUnreadableTextDiscardsTheWholeFile) {
    // In order: a repeated section, a repeated key, trailing text, nine sections where eight
    // exist, a missing brace, NaN, a number too large for a double, a byte that is not UTF-8, and
    // texts whose top level is no object or array. Several hold a good toolbar height of 50 before
    // the error, so a parser that kept what it had already read would fail here.
    const char* bad[] = {
        R"({"transmit":{"toolbar_height":50},"graph":{},"graph":{}})",
        R"({"transmit":{"toolbar_height":50,"toolbar_height":40}})",
        R"({"transmit":{"toolbar_height":50}} trailing)",
        R"([{},{},{},{},{},{},{},{},{}])",
        R"({"transmit":{"toolbar_height":50})",
        R"({"transmit":{"toolbar_height":NaN}})",
        R"({"transmit":{"toolbar_height":1e999}})",
        "{\"transmit\":{\"toolbar_height\":50},\"x\":\"\xff\"}",
        "5",
        "null",
        "",
    };
    for (const char* text : bad) EXPECT_EQ(parse_ui_tuning_config(text), UiTuningConfig{}) << text;
}

// A value of the wrong type or outside its range takes its key's default; the
// rest of the file still applies.
TEST(UiTuning, ABadValueFallsBackAloneToItsDefault) {
    // Good and bad values share sections on purpose: border_gray 256 falls back to 170 while its
    // neighbour keeps 200, and the limit of -1 must give 8 instead of wrapping to a huge unsigned
    // number. The script array has 19 entries for 18 keys, which refuses the whole section, not
    // just the extra entry.
    const UiTuningConfig c = parse_ui_tuning_config(R"({
        "transmit": {"toolbar_height": 50, "table_row_height": 0},
        "log_monitor": {"border_gray": 256, "panel_fill_gray": 200},
        "ai_prompt": {"lookup_popup_max_results": -1, "lookup_popup_row_height": 2.5, "lookup_popup_gap_y": 9},
        "top_panel": {"button_width": 0, "button_height": -26, "workspace_bar_height": 1e9,
                      "label_font_size": "big", "group_gap": 12, "workspace_button_width": null},
        "graph": null,
        "script": [900, 500, 8, 34, 250, 0, 24, 28, 6, 4, 170, 248, 235, 218, 236, 246, 12, 10.5, 99],
        "app_builder": [true, 480]})");
    EXPECT_FLOAT_EQ(c.transmit.toolbar_height, 50.0f);
    EXPECT_FLOAT_EQ(c.transmit.table_row_height, 22.0f) << "the per-key default in a present section";
    EXPECT_EQ(c.log_monitor.border_gray, 170);
    EXPECT_EQ(c.log_monitor.panel_fill_gray, 200);
    EXPECT_EQ(c.ai_prompt.lookup_popup_max_results, 8u);
    EXPECT_FLOAT_EQ(c.ai_prompt.lookup_popup_row_height, 28.0f) << "2.5 is below the smallest row";
    EXPECT_FLOAT_EQ(c.ai_prompt.lookup_popup_gap_y, 9.0f);
    const TopPanelUiMetrics top;
    EXPECT_FLOAT_EQ(c.top_panel.button_width, top.button_width);
    EXPECT_FLOAT_EQ(c.top_panel.button_height, top.button_height);
    EXPECT_FLOAT_EQ(c.top_panel.workspace_bar_height, top.workspace_bar_height);
    EXPECT_FLOAT_EQ(c.top_panel.label_font_size, top.label_font_size);
    EXPECT_FLOAT_EQ(c.top_panel.workspace_button_width, top.workspace_button_width);
    EXPECT_FLOAT_EQ(c.top_panel.group_gap, 12.0f);
    EXPECT_EQ(c.graph, GraphUiMetrics{}) << "a section of the wrong type takes its section default";
    EXPECT_EQ(c.script, ViewUiMetrics::script_defaults()) << "an array longer than the record";
    EXPECT_FLOAT_EQ(c.app_builder.preview_width, 820.0f) << "a flag where a float is wanted";
    EXPECT_FLOAT_EQ(c.app_builder.preview_height, 480.0f);
    EXPECT_FLOAT_EQ(c.app_builder.side_panel_width, 0.0f) << "left out of a short array: the per-key default";
}

// Every key, given each kind of bad value: the key ends in its range (at its
// default when the value was refused) and a good value elsewhere still applies.
TEST(UiTuning, EveryKeyRefusesZeroNegativeHugeAndWrongTypes) {
    // 141 keys in eight sections, five of them sharing an 18-key layout; adding or removing a key
    // means changing this sum.
    ASSERT_EQ(ui_tuning_keys().size(), 19u + 20u + 5 * 18u + 12u);
    const UiTuningConfig defaults;
    for (const UiTuningKey& key : ui_tuning_keys()) {
        // These are the defaults of absent sections. The per-key ones get their range check below,
        // each time a value is refused.
        const double initial = *ui_tuning_value(defaults, key.section, key.key);
        EXPECT_GE(initial, key.min) << key.section << "." << key.key;
        EXPECT_LE(initial, key.max) << key.section << "." << key.key;
    }
    // Includes the largest 64-bit unsigned number, 1e300, which fits a double but not a float, and
    // a number in quotes, which must not be converted.
    const char* values[] = {"0", "-1", "-26", "-1e9", "1e9", "1e300", "0.5", "256", "18446744073709551615",
                            "true", "null", "\"12\"", "[]", "{}"};
    for (const UiTuningKey& key : ui_tuning_keys()) {
        // The section default and the per-key default differ for the view sections.
        const UiTuningConfig blank = parse_ui_tuning_config(fmt::format(R"({{"{}":{{}}}})", key.section));
        const double per_key_default = *ui_tuning_value(blank, key.section, key.key);
        for (const char* value : values) {
            // The known good value sits in a different section from the key under test. In the
            // same one, the section name would appear twice and the whole text would be discarded.
            const std::string sentinel_section = key.section == "top_panel" ? "graph" : "top_panel";
            const std::string sentinel_key = key.section == "top_panel" ? "splitter_width" : "group_gap";
            // Doubled braces are literal ones in fmt. For transmit, toolbar_height and 0 this
            // gives {"transmit":{"toolbar_height":0},"top_panel":{"group_gap":13}}.
            const std::string text = fmt::format(R"({{"{}":{{"{}":{}}},"{}":{{"{}":13}}}})", key.section, key.key, value,
                                                 sentinel_section, sentinel_key);
            const UiTuningConfig c = parse_ui_tuning_config(text);
            const double got = *ui_tuning_value(c, key.section, key.key);
            EXPECT_GE(got, key.min) << text;
            EXPECT_LE(got, key.max) << text;
            EXPECT_EQ(*ui_tuning_value(c, sentinel_section, sentinel_key), 13.0) << text;
            const auto json = json::parse(value);
            // A float key takes any JSON number; a key that is neither flag nor float needs an
            // unsigned whole number, so -1 and 0.5 have the wrong type there.
            const bool right_type = key.kind == UiTuningValueKind::Flag    ? json->is_bool()
                                    : key.kind == UiTuningValueKind::Float ? json->is_number()
                                                                           : json->kind() == json::Kind::U64;
            // Both ends of the range are allowed. A flag has no range, and testing is_bool first
            // keeps as_double away from it.
            const bool accepted = right_type && (json->is_bool() || (json->as_double() >= key.min && json->as_double() <= key.max));
            // Only refused values are compared exactly; accepted ones are held to the range checks
            // above.
            if (!accepted) {
                EXPECT_EQ(got, per_key_default) << text;
            }
        }
    }
}

TEST(UiTuning, ReadsTheFileFromTheConfigFolderNeverFromTheCurrentFolder) {
    const testing::TempDir own;
    const std::filesystem::path& dir = own.path();
    std::filesystem::create_directories(dir / "xdg" / "Narvo" / "config");
    std::filesystem::create_directories(dir / "cwd" / "config");
    // The two files differ only in the height, 30 here and 60 under the current folder, so the
    // result tells which one was read.
    std::ofstream(dir / "xdg" / "Narvo" / "config" / "ui_layout.json") << R"({"top_panel":{"workspace_bar_height":30}})";
    std::ofstream(dir / "cwd" / "config" / "ui_layout.json") << R"({"top_panel":{"workspace_bar_height":60}})";

    const auto saved_cwd = std::filesystem::current_path();
    // Held in an optional so that reset() can end the override before the checks, not at the end
    // of the test.
    std::optional<test::ScopedEnv> config_home(std::in_place, "XDG_CONFIG_HOME", (dir / "xdg").string());
    std::filesystem::current_path(dir / "cwd");
    const UiTuningConfig c = load_ui_tuning_config();
    // The current folder belongs to the whole process, so it is put back before a failed assertion
    // could leave the test early.
    std::filesystem::current_path(saved_cwd);
    config_home.reset();
    EXPECT_FLOAT_EQ(c.top_panel.workspace_bar_height, 30.0f);

    // Only a regular file of a sensible size is read.
    EXPECT_FLOAT_EQ(load_ui_tuning_config_from(dir / "cwd" / "config" / "ui_layout.json").top_panel.workspace_bar_height, 60.0f);
    EXPECT_EQ(load_ui_tuning_config_from(dir / "cwd" / "config"), UiTuningConfig{});
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a loader
    // that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(load_ui_tuning_config_from(dir / "fifo"), UiTuningConfig{}) << "a FIFO neither blocks nor is read";
    std::string big = R"({"top_panel":{"workspace_bar_height":30}})";
    // Trailing blanks are valid, as the first test shows, so only the size, now past the limit by
    // the length of the JSON, can cause the refusal.
    big.append(kUiTuningFileMaxBytes, ' ');
    std::ofstream(dir / "big.json") << big;
    EXPECT_EQ(load_ui_tuning_config_from(dir / "big.json"), UiTuningConfig{});
}

}  // namespace
}  // namespace narvo
