/*
 * Checks how a script workspace is turned into JSON and back, with GoogleTest. Records go through
 * two writers and two readers, one pair working on text and the other on a parsed JSON value, and
 * both readers are held to the same defaults. Hand-written records cover missing keys, null
 * numbers, the positional array form, malformed input and items that hold only a joined source.
 * The last test uses the value writer as a yardstick, comparing a snapshot with its workspace by
 * their compact JSON.
 */
#include <gtest/gtest.h>

#include "json/value.hpp"
#include "script/stored_form.hpp"

namespace narvo {
namespace {

TEST(ScriptStoredForm, DefaultsOfMissingKeys) {
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // two lambdas have different types and the braced list has no common element type to loop
    // over.
    for (const auto reader : {+[](std::string_view t) { return deserialize_script_workspace_text(t); },
                              +[](std::string_view t) { return deserialize_script_workspace_value(*json::parse(t)); }}) {
        // An absent key does not always mean the value a new window gets. Missing scripts bring
        // back the three demonstration ones, but the selection stays unset, the variables and
        // status text stay empty and ai_include_api is off, where make_default() fills them in.
        const auto empty = reader("{}");
        ASSERT_TRUE(empty) << empty.error();
        EXPECT_EQ(empty->scripts.size(), 3u);
        EXPECT_EQ(empty->scripts[0].name, "Startup Check");
        EXPECT_FALSE(empty->selected_script);
        EXPECT_EQ(empty->max_runtime_logs, 500u);
        EXPECT_EQ(empty->left_width, 250.0f);
        EXPECT_TRUE(empty->system_variables.empty());
        EXPECT_EQ(empty->status_text, "");
        EXPECT_FALSE(empty->ai_include_api);

        // A key that is present wins even when its list is empty, so no demonstration scripts
        // return. The reader does not hold the selection to the script count: 7 is kept with zero
        // scripts, so code that indexes by it needs its own range check.
        const auto none = reader(R"({"scripts": [], "selected_script": 7, "left_width": 300})");
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->scripts.empty());
        EXPECT_EQ(none->selected_script, 7u);
        EXPECT_EQ(none->left_width, 300.0f);

        // A record may also be an array read by position: [] is the scripts, 1 the selection, and
        // the fields after the end take their defaults.
        const auto array = reader(R"([[], 1])");
        ASSERT_TRUE(array);
        EXPECT_EQ(array->selected_script, 1u);
        EXPECT_EQ(array->max_runtime_logs, 500u);

        // Null numbers (written for values that are not finite) read as their defaults.
        const auto nulls = reader(R"({"left_width": null, "system_variables": [{"name": "v", "initial_value": null}]})");
        ASSERT_TRUE(nulls) << nulls.error();
        EXPECT_EQ(nulls->left_width, 250.0f);
        EXPECT_EQ(nulls->system_variables[0].initial_value, 0.0);
        EXPECT_EQ(nulls->cells->store.lock()->at("v"), 0.0);  // the reader resets the store
    }
}

// A new window's workspace: the three demonstration scripts, the variables the
// CRC ones use, and the guide's choices all on; a stored one starts them off.
TEST(ScriptStoredForm, TheDefaultWorkspace) {
    const ScriptWorkspaceState workspace = ScriptWorkspaceState::make_default();
    ASSERT_EQ(workspace.scripts.size(), 3u);
    const struct {
        const char* name;
        bool enabled;
        ScriptSection section;
    } scripts[] = {{"Startup Check", true, kSectionStartStop}, {"crc_equation", false, kSectionMsgSig}, {"crc_func", false, kSectionMsgSig}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(workspace.scripts[i].name, scripts[i].name);
        EXPECT_EQ(workspace.scripts[i].enabled, scripts[i].enabled) << scripts[i].name;
        EXPECT_FALSE(workspace.scripts[i].running) << scripts[i].name;
        EXPECT_EQ(workspace.scripts[i].current_section, scripts[i].section) << scripts[i].name;
    }
    EXPECT_EQ(workspace.selected_script, 0u);
    EXPECT_EQ(workspace.declared_names(), (std::vector<std::string>{"crc_eq_val", "crc_func_val", "crc_eq_count", "crc_func_count"}));
    EXPECT_EQ(workspace.max_runtime_logs, 500u);
    EXPECT_EQ(workspace.left_width, 250.0f);
    EXPECT_EQ(workspace.status_text, "Script runtime is not attached yet.");
    EXPECT_TRUE(workspace.ai_include_api && workspace.ai_include_script && workspace.ai_include_system_variables);
    EXPECT_EQ(workspace.ai_dbc_context, ScriptDbcContext::AllLoadedBuses);
    EXPECT_FALSE(workspace.ai_dbc_bus.has_value());
}

TEST(ScriptStoredForm, ReaderErrors) {
    // Each message is only searched for inside the error, so the reader may add text around it. In
    // the positional form six values are taken, from the scripts to the system variables, and the
    // seventh is refused as trailing.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({"scripts": [{"name": "a", "source_fn": "x"}]})", "missing field `source`"},
        {R"({"scripts": [{"source": "a"}]})", "missing field `name`"},
        {R"({"max_runtime_logs": 10.5})", "invalid type"},
        {R"({"scripts": 5})", "invalid type"},
        {R"(5)", "struct ScriptWorkspaceState"},
        {R"([[], null, "", 500, 250, [], 7])", "trailing characters"},
        {R"({"scripts": [["a"]]})", "invalid length 3, expected struct ScriptItem with 8 elements"},
        {R"({"system_variables": [[]]})", "invalid length 0, expected struct SystemVariable with 2 elements"},
        {R"({"left_width": 1, "left_width": 2})", "duplicate field `left_width`"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const auto read = deserialize_script_workspace_text(text);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().find(message), std::string::npos) << read.error();
    }
}

TEST(ScriptStoredForm, BothWritersRoundTrip) {
    auto workspace = ScriptWorkspaceState::make_default();
    workspace.scripts[1].running = true;
    workspace.library_search = "rpm \"quoted\"";
    workspace.max_runtime_logs = 12;
    workspace.left_width = 317.5f;
    // The default workspace already declares four variables, so these two land at indexes 4 and 5,
    // which the checks below rely on.
    workspace.system_variables.push_back({"limit", 2.5});
    // JSON has no NaN: the text writer puts null here, and reading gives 0.0, so this value does
    // not survive the round trip.
    workspace.system_variables.push_back({"broken", std::nan("")});

    const std::string text = serialize_script_workspace_text(workspace);
    EXPECT_LT(text.find("\"scripts\""), text.find("\"system_variables\""));
    EXPECT_NE(text.find("\"initial_value\": null"), std::string::npos);
    const auto from_text = deserialize_script_workspace_text(text);
    ASSERT_TRUE(from_text) << from_text.error();
    const auto from_value = deserialize_script_workspace_value(serialize_script_workspace_value(workspace));
    ASSERT_TRUE(from_value) << from_value.error();
    for (const auto* read : {&*from_text, &*from_value}) {
        ASSERT_EQ(read->scripts.size(), 3u);
        EXPECT_EQ(read->scripts[2].source, workspace.scripts[2].source);
        EXPECT_EQ(read->scripts[2].source_msg_sig, workspace.scripts[2].source_msg_sig);
        EXPECT_TRUE(read->scripts[1].running);
        EXPECT_EQ(read->library_search, workspace.library_search);
        EXPECT_EQ(read->max_runtime_logs, 12u);
        EXPECT_EQ(read->left_width, 317.5f);
        EXPECT_EQ(read->system_variables[4].name, "limit");
        EXPECT_EQ(read->system_variables[5].initial_value, 0.0);
        EXPECT_EQ(read->scripts[0].run_number, 0u);
    }
}

TEST(ScriptStoredForm, LegacyItemIsSplitOnFirstUse) {
    const auto read = deserialize_script_workspace_text(
        R"({"scripts": [{"name": "old", "source": "on start {\n  log(1);\n}\nfn f() {\n  return 1;\n}"}]})");
    ASSERT_TRUE(read);
    // The record read is const, and sync_sections() changes the item, so the split is done on a
    // copy.
    auto item = read->scripts[0];
    EXPECT_EQ(item.source_start_stop, "");
    // Reading leaves the sections empty; this call fills them from the joined source. Each block
    // goes to its own section without the newline that stood between the two.
    item.sync_sections();
    EXPECT_EQ(item.source_start_stop, "on start {\n  log(1);\n}");
    EXPECT_EQ(item.source_fn, "fn f() {\n  return 1;\n}");
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// A copy for another thread takes the whole stored record (every stored field
// set apart from its default) and leaves the window's runtime lists behind.
TEST(ScriptWorkspaceRecord, ASnapshotTakesTheWholeRecord) {
    ScriptWorkspaceState workspace = ScriptWorkspaceState::make_default();
    workspace.scripts[1].name = "Renamed";
    workspace.selected_script = 2;
    workspace.library_search = "rpm";
    workspace.max_runtime_logs = 777;
    workspace.left_width = 321.5f;
    workspace.system_variables.push_back(SystemVariable{"extra", 2.5});
    // Gives the workspace a log entry, so that the empty log of the copy below shows that it was
    // left behind.
    push_script_log(workspace, 1, "Renamed", ScriptLogKind::Info, "ran");
    const ScriptWorkspaceState copy = workspace.snapshot();
    EXPECT_EQ(json::write_compact(serialize_script_workspace_value(copy)),
              json::write_compact(serialize_script_workspace_value(workspace)));
    // Shows that the changes above reach the stored form; otherwise the equality before it could
    // hold between two records that both look like the default.
    EXPECT_NE(json::write_compact(serialize_script_workspace_value(copy)),
              json::write_compact(serialize_script_workspace_value(ScriptWorkspaceState::make_default())));
    EXPECT_TRUE(copy.runtime_log.empty());
    EXPECT_EQ(copy.cells, workspace.cells);
}

}  // namespace
}  // namespace narvo
