#include "app/ui_tuning.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace narvo {
namespace {

TEST(UiTuning, MissingOrEmptyFileGivesSectionDefaults) {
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
    const UiTuningConfig c = parse_ui_tuning_config(R"({"transmit":{},"log_monitor":{"table_row_height":30},"graph":{"sidebar_default_width":600},"mystery":{"a":1}})");
    EXPECT_FLOAT_EQ(c.transmit.preview_height, 430.0f);
    EXPECT_FLOAT_EQ(c.transmit.toolbar_height, 32.0f);
    EXPECT_FLOAT_EQ(c.transmit.detail_panel_height, 0.0f);
    EXPECT_FLOAT_EQ(c.transmit.table_row_height, 22.0f);
    ViewUiMetrics log = ViewUiMetrics::log_monitor_defaults();
    log.table_row_height = 30.0f;
    EXPECT_EQ(c.log_monitor, log);
    EXPECT_FLOAT_EQ(c.graph.sidebar_default_width, 600.0f);
    EXPECT_EQ(c.script, ViewUiMetrics::script_defaults());

    // Sections and keys by position; trailing ones left out take their defaults.
    const UiTuningConfig a = parse_ui_tuning_config(R"([{}, [1, 2]])");
    EXPECT_FLOAT_EQ(a.ai_prompt.lookup_popup_offset_x, 1.0f);
    EXPECT_FLOAT_EQ(a.ai_prompt.lookup_popup_gap_y, 2.0f);
    EXPECT_EQ(a.ai_prompt.lookup_popup_max_results, 8u);
    EXPECT_EQ(a.top_panel, TopPanelUiMetrics{});
}

TEST(UiTuning, AnyBadPartDiscardsTheWholeFile) {
    const char* bad[] = {
        R"({"transmit":{"toolbar_height":50},"log_monitor":{"border_gray":256}})",
        R"({"transmit":{"toolbar_height":50},"ai_prompt":{"lookup_popup_max_results":-1}})",
        R"({"transmit":{"toolbar_height":50},"ai_prompt":{"lookup_popup_max_results":2.5}})",
        R"({"transmit":{"toolbar_height":50},"graph":null})",
        R"({"transmit":{"toolbar_height":50},"graph":{},"graph":{}})",
        R"({"transmit":{"toolbar_height":50}} trailing)",
        R"({"transmit":{"toolbar_height":50},"top_panel":{"label_font_size":"big"}})",
        R"([{},{},{},{},{},{},{},{},{}])",
        R"({"transmit":{"toolbar_height":50})",
        "{\"transmit\":{\"toolbar_height\":50},\"x\":\"\xff\"}",
        "5",
    };
    for (const char* text : bad) EXPECT_EQ(parse_ui_tuning_config(text), UiTuningConfig{}) << text;
}

TEST(UiTuning, ReadsTheFileFromDisk) {
    const auto dir = std::filesystem::path(NARVO_TEST_BINARY_DIR) / "ui_tuning_test";
    std::filesystem::create_directories(dir);
    const auto file = dir / "ui_layout.json";
    std::ofstream(file) << R"({"top_panel":{"workspace_bar_height":30}})";
    EXPECT_FLOAT_EQ(load_ui_tuning_config_from(file).top_panel.workspace_bar_height, 30.0f);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace narvo
