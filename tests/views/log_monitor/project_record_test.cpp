// Each Log Monitor tab's own filters, pass and stop lists, columns and
// scroll lines travel with the project: saved, loaded, and counted as changes.

#include "views/log_monitor/project_record.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/analyzer_app.hpp"
#include "app/project_flow.hpp"
#include "platform/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_folder.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

// Checks that per-tab Log Monitor settings survive the way through a project file. A test fills or
// creates tabs in one AnalyzerApp, saves it into the scratch folder, and loads the file into
// another app or parses it as JSON. Two tests also edit the saved JSON tree before loading, to
// imitate files with null or older values. The fixture redirects XDG_CONFIG_HOME into the same
// scratch folder while a test body runs.
class LogMonitorProject : public ::testing::Test {
protected:
    void SetUp() override {
        config_home_.emplace("XDG_CONFIG_HOME", (dir.path() / "config").string());
    }
    void TearDown() override {
        config_home_.reset();
    }
    test::ScratchFolder dir;
    // Optional so that the override starts in SetUp and ends in TearDown. It is declared after the
    // folder it points into, so it is also destroyed before it.
    std::optional<test::ScopedEnv> config_home_;
};

// Takes the name last, while the entry itself holds the name before the enabled flag; mind the
// swap when editing calls.
LogMessageFilterEntry entry(BusNumber bus, std::uint32_t id, bool enabled, std::string name) {
    return LogMessageFilterEntry{bus, id, std::move(name), enabled};
}

TEST_F(LogMonitorProject, EveryTabsSettingsAreSavedAndRestored) {
    AnalyzerApp app;
    LogMonitorTabState& first = app.log_monitor.tabs[1];
    first.summary_mode = true;
    first.scroll_lines = 40;
    first.applied_filter.id_query = "1A3, 200-2FF";
    first.applied_filter.include_error = false;
    first.applied_filter.selected_channels = {2};
    first.message_filters.panel_open = true;
    // The second entry covers the less usual values: a disabled entry, an empty name and an id too
    // large for 11 bits.
    first.message_filters.pass_messages = {entry(1, 0x100, true, "EngineData"), entry(2, 0x18FF50E5, false, "")};
    first.message_filters.stop_messages = {entry(1, 0x7E0, true, "Diag")};
    first.message_filters.pass_input = "typed, not stored";
    first.column_order = {LogColumn::ID, LogColumn::Time, LogColumn::CH, LogColumn::Dir, LogColumn::DLC, LogColumn::Data};
    first.hidden_columns = {LogColumn::DLC};
    // 150.5 has an exact binary form, so the widths can be compared for equality after the trip
    // through text.
    first.column_widths[LogColumn::Time] = 150.5f;
    LogMonitorTabState& third = app.log_monitor.tabs[3];
    third.applied_filter.data_query = "AA ?? 10";
    third.scroll_lines = 3;
    app.log_monitor.tabs[4];  // only looked at
    const fs::path path = dir.path() / "tabs.nrvfg";
    ASSERT_TRUE(save_project(app, path));

    // The raw text is searched, because a loader that ignored a stored input would hide that it
    // had been written.
    const std::string text = platform::read_file_bytes(path).value();
    EXPECT_EQ(text.find("typed, not stored"), std::string::npos);
    EXPECT_NE(text.find("\"log_message_filters\""), std::string::npos);

    AnalyzerApp again;
    load_project_into_app(again, path);
    // This has to come before the first use of [], which would insert a default tab and hide that
    // the load produced none.
    ASSERT_TRUE(again.log_monitor.tabs.contains(1));
    const LogMonitorTabState& one = again.log_monitor.tabs[1];
    EXPECT_TRUE(one.summary_mode);
    EXPECT_EQ(one.scroll_lines, 40);
    EXPECT_EQ(one.applied_filter, first.applied_filter);
    // The draft was never set before saving; loading fills it from the applied filter.
    EXPECT_EQ(one.draft_filter, first.applied_filter) << "the editor opens on the applied filter";
    EXPECT_TRUE(one.message_filters.panel_open);
    EXPECT_EQ(one.message_filters.pass_messages, first.message_filters.pass_messages);
    EXPECT_EQ(one.message_filters.stop_messages, first.message_filters.stop_messages);
    EXPECT_EQ(one.message_filters.pass_input, "");
    EXPECT_EQ(one.column_order, first.column_order);
    EXPECT_EQ(one.hidden_columns, first.hidden_columns);
    EXPECT_EQ(one.column_widths, first.column_widths);
    EXPECT_EQ(again.log_monitor.tabs[3].applied_filter.data_query, "AA ?? 10");
    EXPECT_EQ(again.log_monitor.tabs[3].scroll_lines, 3);
    EXPECT_FALSE(project_has_unsaved_changes(again));

    // A tab opened for the first time is no change; a changed filter is.
    again.log_monitor.tabs[6];
    EXPECT_FALSE(project_has_unsaved_changes(again));
    again.log_monitor.tabs[3].applied_filter.data_query = "BB";
    EXPECT_TRUE(project_has_unsaved_changes(again));
}

// The per-tab maps are written as objects, never as null: empty while no tab
// has an entry, one member per tab that has one.
TEST_F(LogMonitorProject, ThePerTabMapsAreSavedAsObjects) {
    constexpr std::string_view kMaps[] = {"log_columns_map", "log_hidden_columns_map", "log_column_widths_map",
                                          "log_scroll_lines",  "log_filters",            "log_message_filters"};
    AnalyzerApp app;
    const fs::path path = dir.path() / "fresh.nrvfg";
    ASSERT_TRUE(save_project(app, path));
    json::Value project = json::parse_value_tree(platform::read_file_bytes(path).value()).value();
    for (std::string_view key : kMaps) {
        const json::Value* map = project.find(key);
        ASSERT_NE(map, nullptr) << key;
        ASSERT_TRUE(map->is_object()) << key;
        EXPECT_TRUE(map->as_object().empty()) << key;
    }
    // One changed setting in tab 2 is enough to give all six maps a member "2", including those
    // whose settings were left alone.
    app.log_monitor.tabs[2].scroll_lines = 30;
    ASSERT_TRUE(save_project(app, path));
    project = json::parse_value_tree(platform::read_file_bytes(path).value()).value();
    for (std::string_view key : kMaps) {
        const json::Value* map = project.find(key);
        // The pointer is tested first, so a missing key fails the assertion instead of being
        // dereferenced.
        ASSERT_TRUE(map != nullptr && map->is_object()) << key;
        ASSERT_EQ(map->as_object().size(), 1u) << key;
        EXPECT_EQ(map->as_object()[0].key, "2") << key;
    }
}

// A project whose per-tab maps are null, as command-line saves wrote them
// before, loads without a message with every tab at its defaults, and the
// next save writes objects.
TEST_F(LogMonitorProject, NullPerTabMapsLoadAsEmpty) {
    constexpr std::string_view kMaps[] = {"log_columns_map", "log_hidden_columns_map", "log_column_widths_map",
                                          "log_scroll_lines",  "log_filters",            "log_message_filters"};
    const fs::path path = dir.path() / "nulls.nrvfg";
    {
        // A real save supplies a complete project, so the six nulls set below are the only
        // difference from it.
        AnalyzerApp writer;
        ASSERT_TRUE(save_project(writer, path));
    }
    json::Value project = json::parse_value_tree(platform::read_file_bytes(path).value()).value();
    for (std::string_view key : kMaps) project.set(key, json::Value());
    {
        // The inner scope closes the stream, so the whole text is on disk before the load reads
        // it.
        std::ofstream out(path);
        out << json::write_pretty(project);
    }
    AnalyzerApp app;
    load_project_into_app(app, path);
    // Without this stop, a load that failed would go unnoticed below, since an untouched app has
    // default tabs too.
    ASSERT_EQ(app.project_path, path);
    // Levels are ordered: lines below Warning are accepted, Warning and above fail.
    for (const auto& line : app.console_lines) EXPECT_LT(line.level, ConsoleLevel::Warning) << line.text;
    // Expected values come from a default-constructed tab, so the test follows when a default
    // changes.
    const LogMonitorTabState fresh;
    for (const auto& [instance, tab] : app.log_monitor.tabs) {
        EXPECT_EQ(tab.scroll_lines, fresh.scroll_lines) << instance;
        EXPECT_EQ(tab.applied_filter, fresh.applied_filter) << instance;
        EXPECT_EQ(tab.message_filters, fresh.message_filters) << instance;
        EXPECT_EQ(tab.column_order, fresh.column_order) << instance;
        EXPECT_EQ(tab.hidden_columns, fresh.hidden_columns) << instance;
        EXPECT_EQ(tab.column_widths, fresh.column_widths) << instance;
    }
    EXPECT_FALSE(project_has_unsaved_changes(app));
    ASSERT_TRUE(save_project(app, path));
    project = json::parse_value_tree(platform::read_file_bytes(path).value()).value();
    for (std::string_view key : kMaps) {
        const json::Value* map = project.find(key);
        ASSERT_NE(map, nullptr) << key;
        EXPECT_TRUE(map->is_object()) << key;
    }
}

TEST_F(LogMonitorProject, OlderSingleKeysAndOutOfRangeValuesAreRepaired) {
    // A project as an older version wrote it: single-valued column keys only,
    // and per-tab values out of range.
    const fs::path path = dir.path() / "older.nrvfg";
    {
        AnalyzerApp writer;
        ASSERT_TRUE(save_project(writer, path));
    }
    json::Value project = json::parse_value_tree(platform::read_file_bytes(path).value()).value();
    // Removes the three per-tab column maps, leaving the single-valued keys set below as the
    // source for the columns. The scroll line and message filter keys do not end in "_map"; they
    // are overwritten instead.
    std::erase_if(project.as_object(), [](const json::Member& member) { return member.key.ends_with("_map"); });
    const auto set = [&](std::string_view key, std::string_view text) { project.set(key, json::parse_value_tree(text).value()); };
    set("log_columns", R"(["ID", "Time"])");
    set("log_hidden_columns", R"(["Data"])");
    set("log_scroll_lines", R"({"1": 0, "2": 500, "0": 9})");
    set("log_message_filters", R"({"1": {"panel_open": true, "pass_messages": [
            {"bus": 1, "id": 4294967295, "name": "A", "enabled": true},
            {"bus": 1, "id": 536870911, "name": "B", "enabled": false}]}})");
    {
        std::ofstream out(path);
        out << json::write_pretty(project);
    }
    AnalyzerApp app;
    load_project_into_app(app, path);
    // Counted before any [] below could add a tab; it also ensures the loop has tabs to check.
    ASSERT_EQ(app.log_monitor.tabs.size(), 8u) << "the older single keys stand for tabs 1 to 8";
    // The file has scroll lines for a tab "0", yet no such tab may appear.
    EXPECT_FALSE(app.log_monitor.tabs.contains(0));
    for (const auto& [instance, tab] : app.log_monitor.tabs) {
        EXPECT_EQ(tab.column_order, (std::vector<LogColumn>{LogColumn::ID, LogColumn::Time})) << instance;
        EXPECT_EQ(tab.hidden_columns, std::set<LogColumn>{LogColumn::Data}) << instance;
    }
    // The stored 0 is raised to 1, and the 500 of tab 2 is lowered to 200.
    EXPECT_EQ(app.log_monitor.tabs[1].scroll_lines, 1);
    EXPECT_EQ(app.log_monitor.tabs[2].scroll_lines, 200);
    // 4294967295 is 0xFFFFFFFF and is brought down to 0x1FFFFFFF, the largest 29-bit id. That
    // equals the second entry's 536870911 on the same bus, so the two collide and the first, "A",
    // is kept.
    ASSERT_EQ(app.log_monitor.tabs[1].message_filters.pass_messages.size(), 1u) << "one entry per (bus, id)";
    EXPECT_EQ(app.log_monitor.tabs[1].message_filters.pass_messages[0].id, 0x1FFF'FFFFu);
    EXPECT_EQ(app.log_monitor.tabs[1].message_filters.pass_messages[0].name, "A");
    // Values repaired while loading do not count as the user's changes, although the file still
    // holds the old ones.
    EXPECT_FALSE(project_has_unsaved_changes(app));
}

}  // namespace
}  // namespace narvo
