// The project file as the command line and the window read it: every key,
// the tabs' keys read by their own records.

#include "views/project_records.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>

#include "project/load_save_rules.hpp"
#include "project/tab_record.hpp"
#include "views/app_builder/project_record.hpp"
#include "views/calibration/project_record.hpp"
#include "views/log_monitor/project_record.hpp"
#include "views/log_stream/project_record.hpp"
#include "views/signal_graph/project_record.hpp"
#include "views/signal_tree/project_record.hpp"
#include "views/transmit/project_record.hpp"

namespace narvo {
namespace {

// Checks how a project held as JSON is read, written and adjusted by its load and save rules. Most
// tests send one text down two routes, a reader that reports positions in the text and one that
// works on a parsed value tree, and compare results or error texts. Both routes get the tabs' key
// reader, so a fault in a tab's key surfaces during the read, and typed tab records are then taken
// from the config. The rule tests use the value route and apply the project's rules before the
// tabs' rules. The fingerprint test starts from default tab records and checks which edits count
// as a change.
constexpr std::string_view kMinimal = R"({"hardware_type": "UsbCom", "baudrate": 500000})";

// Passing tab_key_reader() lets a bad value under a tab's key fail this read, instead of surfacing
// later when the tab takes its record.
std::expected<ProjectConfig, std::string> from_text(std::string_view text) {
    return ProjectConfig::from_json_text(text, tab_key_reader());
}
// Works on a parsed tree, so errors found after parsing carry no line or column, and a repeated
// key has already been reduced to its last value.
std::expected<ProjectConfig, std::string> from_value(std::string_view text) {
    return ProjectConfig::from_json_value(text, tab_key_reader());
}

// Gives the word "read" on success, so one table column can hold either an expected error or an
// expected acceptance.
std::string text_error(std::string_view text) {
    auto read = from_text(text);
    return read ? "read" : read.error();
}
std::string value_error(std::string_view text) {
    auto read = from_value(text);
    return read ? "read" : read.error();
}

// This helper and the three after it return the record by value. A record taken before the load or
// save rules run does not show what they change, so take it again afterwards.
LogMonitorProjectRecord log_monitor(const ProjectConfig& project) { return read_tab_record<LogMonitorProjectRecord>(project); }
SignalTreeProjectRecord signal_tree(const ProjectConfig& project) { return read_tab_record<SignalTreeProjectRecord>(project); }
SignalGraphProjectRecord signal_graph(const ProjectConfig& project) { return read_tab_record<SignalGraphProjectRecord>(project); }
TransmitProjectRecord transmit(const ProjectConfig& project) { return read_tab_record<TransmitProjectRecord>(project); }

TEST(ProjectConfigRead, MinimalObjectTakesEveryDefault) {
    // Both routes must fill the same defaults, so the whole list of expectations runs once for
    // each result.
    for (auto read : {from_text(kMinimal), from_value(kMinimal)}) {
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->schema_version, 1u);
        EXPECT_EQ(read->hardware_type, HardwareType::UsbCom);
        EXPECT_EQ(read->protocol, CanProtocol::Can20);
        EXPECT_EQ(read->data_baudrate, 2000000u);
        EXPECT_EQ(read->channel, 0u);
        EXPECT_EQ(read->usb_com_port, "COM3");
        EXPECT_EQ(read->usb_serial_baudrate, 921600u);
        EXPECT_EQ(read->usb_timeout_ms, 100u);
        EXPECT_EQ(read->socketcan_interface, "can0");
        // A tab's defaults come out of its own record, not out of a ProjectConfig member, even
        // though the file never named the key.
        EXPECT_EQ(log_monitor(*read).log_columns, default_log_columns());
        EXPECT_EQ(signal_tree(*read).signal_columns, default_signal_columns());
        EXPECT_EQ(log_monitor(*read).log_column_widths, default_log_column_widths());
        EXPECT_EQ(read_tab_record<CalibrationProjectRecord>(*read).xcp_workspace, XcpWorkspace{});
        EXPECT_EQ(read->log_storage_settings, LogStorageSettings{});
        // These keys have no default value: a file that leaves them out must give an absent value,
        // which the load rules can tell from one that is present but empty.
        EXPECT_FALSE(read->log_path || read->workspaces || read->dock_state || read->window_size || transmit(*read).tx_editors);
    }
}

// Each case: text, what the text reader says, what the value reader says.
struct ErrorCase {
    std::string text;
    std::string from_text;
    std::string from_value;
};

TEST(ProjectConfigRead, RefusalsGiveTheReaderTexts) {
    // Columns count from 1 and point at the last character consumed. In the second row the closing
    // brace is character 27, and in the repeated "log_path" row the second key's closing quote is
    // character 28. The value route drops the position except where parsing itself fails, as with
    // empty input or trailing characters. It also accepts the repeated key, because the tree holds
    // just the later one.
    const std::vector<ErrorCase> cases = {
        {"{}", "missing field `hardware_type` at line 1 column 2", "missing field `hardware_type`"},
        {R"({"hardware_type": "UsbCom"})", "missing field `baudrate` at line 1 column 27", "missing field `baudrate`"},
        {"", "EOF while parsing a value at line 1 column 0", "EOF while parsing a value at line 1 column 0"},
        {"5", "invalid type: integer `5`, expected struct ProjectConfig at line 1 column 1",
         "invalid type: integer `5`, expected struct ProjectConfig"},
        {std::string(kMinimal) + "\n\n{}", "trailing characters at line 3 column 1", "trailing characters at line 3 column 1"},
        {R"({"log_path": "a", "log_path": "b", "hardware_type": "Kvaser", "baudrate": 1})",
         "duplicate field `log_path` at line 1 column 28", "read"},
        {R"({"hardware_type": "Bogus", "baudrate": 1})",
         "unknown variant `Bogus`, expected one of `Simulator`, `Vector`, `Pcan`, `Kvaser`, `SocketCan`, `UsbCom` at line 1 column 25",
         "unknown variant `Bogus`, expected one of `Simulator`, `Vector`, `Pcan`, `Kvaser`, `SocketCan`, `UsbCom`"},
        {R"({"hardware_type": "UsbCom", "baudrate": "fast"})",
         "invalid type: string \"fast\", expected u32 at line 1 column 46", "invalid type: string \"fast\", expected u32"},
        {R"({"hardware_type": "UsbCom", "baudrate": 1, "dbc_paths": {"x": "a.dbc"}})",
         "invalid value: expected key to be a number in quotes at line 1 column 58",
         "invalid value: expected key to be a number in quotes"},
        {R"({"hardware_type": "UsbCom", "baudrate": 1, "log_scroll_lines": {"1": 70000}})",
         "invalid value: integer `70000`, expected u16 at line 1 column 74", "invalid value: integer `70000`, expected u16"},
        {R"({"hardware_type": "UsbCom", "baudrate": 1, "log_paths": null})",
         "invalid type: null, expected a sequence at line 1 column 60", "invalid type: null, expected a sequence"},
        {R"({"hardware_type": "UsbCom", "baudrate": 1, "graph_selected_xcp_sources": {"1": [{"Script": {"name": "v"}}]}})",
         "unknown variant `Script`, expected one of `DbcSignal`, `XcpVariable`, `SystemVariable` at line 1 column 89",
         "unknown variant `Script`, expected one of `DbcSignal`, `XcpVariable`, `SystemVariable`"},
        {"[]", "invalid length 1, expected struct ProjectConfig with 61 elements at line 1 column 2",
         "invalid length 1, expected struct ProjectConfig with 61 elements"},
    };
    // The input is streamed into the failure message, since the line number alone does not tell
    // which row failed.
    for (const auto& c : cases) {
        EXPECT_EQ(text_error(c.text), c.from_text) << c.text;
        EXPECT_EQ(value_error(c.text), c.from_value) << c.text;
    }
}

// A tab's fault is found where the reader meets its key: before later keys
// and missing ones in the text, in byte order among the keys on the window's route.
TEST(ProjectConfigRead, TabKeyFaultsComeInReadingOrder) {
    // In the first row the text route stops at "log_columns" because it comes first in the text,
    // while the value route reports "baudrate", which sorts before "log_columns". The same sorting
    // puts "hardware_type" ahead of "signal_columns". With "log_columns" given twice, the text
    // route fails in both orders, but the value route judges the last value alone: a final [] is
    // read and a final 5 is refused.
    const std::vector<ErrorCase> cases = {
        {R"({"log_columns": 5, "baudrate": "x", "hardware_type": "UsbCom"})",
         "invalid type: integer `5`, expected a sequence at line 1 column 17", "invalid type: string \"x\", expected u32"},
        {R"({"baudrate": "x", "log_columns": 5, "hardware_type": "UsbCom"})",
         "invalid type: string \"x\", expected u32 at line 1 column 16", "invalid type: string \"x\", expected u32"},
        {R"({"graph_layout_mode": "Bogus"})",
         "unknown variant `Bogus`, expected one of `SharedAxis`, `OverlayEach`, `StackedLanes`, `ValueTiles` at line 1 column 29",
         "unknown variant `Bogus`, expected one of `SharedAxis`, `OverlayEach`, `StackedLanes`, `ValueTiles`"},
        {R"({"signal_columns": [1], "hardware_type": "Bogus", "baudrate": 1})",
         "expected value at line 1 column 21",
         "unknown variant `Bogus`, expected one of `Simulator`, `Vector`, `Pcan`, `Kvaser`, `SocketCan`, `UsbCom`"},
        {R"({"log_columns": 5, "log_columns": [], "hardware_type": "UsbCom", "baudrate": 1})",
         "invalid type: integer `5`, expected a sequence at line 1 column 17", "read"},
        {R"({"log_columns": [], "log_columns": 5, "hardware_type": "UsbCom", "baudrate": 1})",
         "duplicate field `log_columns` at line 1 column 33", "invalid type: integer `5`, expected a sequence"},
        {R"({"hardware_type": "UsbCom", "baudrate": 1, "tx_editors": {"x": {}}})",
         "invalid value: expected key to be a number in quotes at line 1 column 59",
         "invalid value: expected key to be a number in quotes"},
        {R"({"hardware_type": "UsbCom", "baudrate": 1, "graph_sidebar_widths": {"1": "wide"}})",
         "invalid type: string \"wide\", expected f32 at line 1 column 79", "invalid type: string \"wide\", expected f32"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_error(c.text), c.from_text) << c.text;
        EXPECT_EQ(value_error(c.text), c.from_value) << c.text;
    }
}

// Every key a tab's record names is a kept key of the project once the tabs
// store their defaults, and no kept key has two owners.
TEST(ProjectConfigRead, EachKeptKeyHasOneTab) {
    // Maps a key to the number of tab records that name it. A count of 2 would mean two tabs write
    // the same key and one overwrites the other.
    std::map<std::string, int> owners;
    // The record argument serves just to pick the type. The fold walks the field list of
    // json::Record for that type and adds one per field name, with operator[] starting a new name
    // at zero.
    const auto note = [&]<typename Record>(const Record&) {
        std::apply([&](const auto&... f) { (++owners[std::string(f.name)], ...); }, json::Record<Record>::fields);
    };
    // A new tab record needs its own line here, or its keys take no part in the ownership check.
    note(LogMonitorProjectRecord{});
    note(SignalTreeProjectRecord{});
    note(SignalGraphProjectRecord{});
    note(TransmitProjectRecord{});
    ProjectConfig project;
    // Must run before the lookups below, because they ask the project for keys that the tabs'
    // defaults put there.
    store_default_tab_records(project);
    for (const auto& [key, count] : owners) {
        EXPECT_NE(project.kept(key), nullptr) << key;
        EXPECT_EQ(count, 1) << key;
    }
    // Counts written members whose key a tab owns, contains() adding 0 or 1 for each. Equality
    // with owners.size() then shows that none of the owned keys was left out of the output,
    // something the kept() lookups alone would not show.
    std::size_t kept = 0;
    const json::Value written = project_config_to_value(project);
    for (const auto& member : written.as_object()) kept += owners.contains(member.key);
    EXPECT_EQ(kept, owners.size()) << "every kept key is written";
}

TEST(ProjectConfigRead, NestingBeyond127LevelsIsRefused) {
    // The outer object is a level too: 1 + 127 arrays makes 128 levels, one beyond the limit. The
    // arrays sit under an unknown key, so the limit holds even for content the project does not
    // use.
    const std::string deep = R"({"hardware_type": "UsbCom", "baudrate": 1, "extra": )" + std::string(127, '[') +
                             std::string(127, ']') + "}";
    EXPECT_NE(text_error(deep).find("recursion limit exceeded"), std::string::npos);
    EXPECT_NE(value_error(deep).find("recursion limit exceeded"), std::string::npos);
    // With 126 arrays inside the object the depth is exactly 127, the deepest input that still
    // reads.
    const std::string fits = R"({"hardware_type": "UsbCom", "baudrate": 1, "extra": )" + std::string(126, '[') +
                             std::string(126, ']') + "}";
    EXPECT_EQ(text_error(fits), "read");
}

// A project with a value of its own under every key ("dbc_path" aside, which is
// read but never written): no two keys hold the same stored value.
constexpr std::string_view kEveryKey = R"({
  "schema_version": 12, "log_path": "/logs/a.blf", "log_paths": ["/logs/a.blf", "/logs/b.asc"],
  "dbc_paths": {"1": "/dbc/body.dbc", "-1": "x.dbc"}, "nrvdbc_paths": {"1": "/dbc/body.nrvdbc"},
  "nrvdbc_documents": {"1": {"version": 1, "categories": ["A"]}}, "channel_aliases": {"1": "Body"},
  "selected_signals": [[1, 256, "Speed"], [257, "Rpm"]], "graph_signal_colors": [{"bus": 1, "id": 256, "signal": "Speed", "rgb": [1, 2, 3]}],
  "workspaces": [{"name": "Bench", "dock_state": {"surfaces": ["Empty"], "focused_surface": null}}],
  "active_workspace_index": 0, "window_size": [1024.0, 768.0], "window_position": [10.0, 20.0],
  "window_maximized": true, "window_fullscreen": false, "gui_app_inspector_width": 300.0,
  "graph_selected_signals": {"1": [[1, 256, "Speed"]]}, "graph_selected_xcp_sources": {"2": [{"SystemVariable": {"name": "v"}}]},
  "xcp_workspace": {"sessions": [{"id": "xcp_1", "name": "ECU", "a2l_path": "ecu.a2l", "variables": [],
  "transport": {"channel": 1, "cro_id": 2016, "dto_id": 2024, "mode": "Classic", "max_cto": 8, "max_dto": 8, "timeout_ms": 500}}]}, "dock_state": {"surfaces": []},
  "vector_dll_path": "/opt/vxlapi64.so", "hardware_type": "Vector", "protocol": "CanFd", "baudrate": 500000,
  "data_baudrate": 4000000, "channel": 2, "usb_com_port": "/dev/ttyUSB0", "usb_serial_baudrate": 115200,
  "usb_timeout_ms": 50, "socketcan_interface": "vcan0",
  "hardware_channels": [{"enabled": true, "name": "CAN 1", "hardware_type": "Simulator", "logical_bus": 1}],
  "log_columns": ["Data", "Time"], "signal_columns": ["Max", "Name"], "log_hidden_columns": ["DLC", "DLC"],
  "signal_hidden_columns": ["Min"], "log_filter_presets": [{"name": "p", "filter": {"start_time_s": "", "end_time_s": "2.5",
  "selected_channels": [1], "id_query": "100", "data_query": "", "include_normal": true, "include_error": false}}],
  "log_column_widths": {"Time": 99.5}, "signal_column_widths": {"Name": 150.0}, "graph_signal_column_widths": {"Name": 200.0},
  "graph_layout_mode": "ValueTiles", "graph_fit_mode": "YOnly", "tx_editor": {"rows": []},
  "script_workspace": {"scripts": []}, "gui_app": {"title": "Panel"}, "graph_layout_modes": {"1": "OverlayEach"},
  "graph_fit_modes": {"1": "XY"}, "tx_editors": {"1": {"rows": []}}, "playback_states": {"1": {"source_paths": ["/l.blf"]}},
  "log_delta_modes": {"3": true}, "log_scroll_lines": {"1": 15}, "log_filters": {"1": {"start_time_s": "1.0", "end_time_s": "",
  "selected_channels": [], "id_query": "", "data_query": "", "include_normal": true, "include_error": true}},
  "log_message_filters": {"1": {"panel_open": true, "pass_messages": [{"bus": 1, "id": 291, "name": "M", "enabled": true}], "stop_messages": []}},
  "log_columns_map": {"1": ["ID"]}, "log_hidden_columns_map": {"1": ["Dir"]}, "log_column_widths_map": {"1": {"ID": 80.0}},
  "graph_signal_column_widths_map": {"1": {"Name": 1.0}}, "graph_sidebar_widths": {"1": 250.5}, "graph_dark_modes": {"1": true},
  "graph_bookmarks": {"1": [1.5, {"time_s": 2.0, "memo": "m"}]},
  "log_storage_settings": {"large_log_threshold_minutes": 5, "chunk_minutes": 6, "chunk_size_mb": 7,
  "ram_retention_minutes": 8, "ram_frame_limit": 9, "temp_directory": "/t", "auto_recover": false}})";

// The array form has no key names, so length is what decides whether it can be read. Position 23
// holds the baud rate, the last value without a default, which is why 24 elements are enough and
// 23 are not.
TEST(ProjectConfigRead, ArrayFormNeedsTheFirst24Elements) {
    // The literal holds exactly 24 elements, in the order of kArrayFormKeys: "Pcan" at 21 is the
    // hardware type, "CanFd" at 22 the protocol and 250000 at 23 the baud rate. Adding or removing
    // one here shifts the later values onto other keys.
    const auto array_of = [](std::size_t n) {
        std::string out = "[12, null, [], {}, {}, {}, {}, [], [], null, 0, null, null, false, false, null, null, {}, "
                          "{\"sessions\": []}, null, null, \"Pcan\", \"CanFd\", 250000";
        for (std::size_t i = 24; i < n; ++i) out += ", null";
        return out + "]";
    };
    std::string short_array = array_of(24);
    // Cuts from the last comma on, which takes ", 250000" and the bracket away together. The
    // bracket is then put back, leaving 23 elements.
    short_array.erase(short_array.rfind(','));
    short_array += "]";
    EXPECT_EQ(value_error(short_array), "invalid length 23, expected struct ProjectConfig with 61 elements");
    auto read = from_value(array_of(24));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->hardware_type, HardwareType::Pcan);
    EXPECT_EQ(read->baudrate, 250000u);
    // Position 24 is past the end of this array, so the data baud rate falls back to the same
    // default as in the object form.
    EXPECT_EQ(read->data_baudrate, 2000000u);
    std::string long_array = array_of(24);
    // Takes the closing bracket off so that more elements can follow.
    long_array.pop_back();
    // Adds 17 elements, positions 24 to 40. The loop then adds 18 nulls for positions 41 to 58,
    // and the last step adds either two elements, making 61, or three, making 62.
    long_array += R"(, 2000000, 0, "COM3", 1, 1, "can0", [], [], [], [], [], [], {}, {}, {}, "SharedAxis", "XY")";
    for (int i = 41; i < 59; ++i) long_array += ", null";
    const std::string full = long_array + ", {}, null]";
    long_array += ", {}, null, null]";
    EXPECT_EQ(value_error(full), "read");
    EXPECT_EQ(value_error(long_array), "invalid length 62, expected fewer elements in array");
    // The text route does not count to the end as the value route does: it stops after the 61st
    // element and complains about what follows, so just this part of the message is compared.
    EXPECT_NE(text_error(long_array).find("trailing characters"), std::string::npos) << text_error(long_array);
}

// The array form as files written that way hold it: position i is the key
// at i here, whatever the order of the records' fields.
constexpr std::array<std::string_view, 61> kArrayFormKeys = {
    "schema_version", "log_path", "log_paths", "dbc_paths", "nrvdbc_paths", "nrvdbc_documents", "channel_aliases",
    "selected_signals", "graph_signal_colors", "workspaces", "active_workspace_index", "window_size", "window_position",
    "window_maximized", "window_fullscreen", "gui_app_inspector_width", "graph_selected_signals",
    "graph_selected_xcp_sources", "xcp_workspace", "dock_state", "vector_dll_path", "hardware_type", "protocol",
    "baudrate", "data_baudrate", "channel", "usb_com_port", "usb_serial_baudrate", "usb_timeout_ms",
    "socketcan_interface", "hardware_channels", "log_columns", "signal_columns", "log_hidden_columns",
    "signal_hidden_columns", "log_filter_presets", "log_column_widths", "signal_column_widths",
    "graph_signal_column_widths", "graph_layout_mode", "graph_fit_mode", "tx_editor", "script_workspace", "gui_app",
    "graph_layout_modes", "graph_fit_modes", "tx_editors", "playback_states", "log_delta_modes", "log_scroll_lines",
    "log_filters", "log_message_filters", "log_columns_map", "log_hidden_columns_map", "log_column_widths_map",
    "graph_signal_column_widths_map", "graph_sidebar_widths", "graph_dark_modes", "graph_bookmarks",
    "log_storage_settings", "dbc_path"};

// Builds the array from kArrayFormKeys and the values of an object-form project, reads it back and
// looks each value up by key. If a position were tied to the wrong key, the value would turn up
// under another name.
TEST(ProjectConfigRead, ArrayFormPutsEveryPositionOnItsKey) {
    auto stored = from_text(kEveryKey);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    const json::Value written = project_config_to_value(*stored);
    // Each position holds the value the object form stores under its key,
    // "dbc_path" a path of its own.
    json::Value array(json::Value::Array{});
    // A key that the writer does not put out gets a stand-alone path. By the rule stated above
    // kEveryKey this is "dbc_path", the last position.
    for (const std::string_view key : kArrayFormKeys) {
        const json::Value* value = written.find(key);
        array.as_array().push_back(value ? *value : json::Value("/dbc/older.dbc"));
    }
    // Compares each pair of positions. If two held equal values, a swap of their keys would pass
    // the checks below unnoticed, so the test stops here instead. A new key in kEveryKey therefore
    // needs a value unlike the others.
    for (std::size_t i = 0; i < array.as_array().size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) ASSERT_NE(array.as_array()[i], array.as_array()[j]) << kArrayFormKeys[i];
    }
    const std::string text = json::write_compact(array);
    for (auto read : {from_text(text), from_value(text)}) {
        ASSERT_TRUE(read.has_value()) << read.error();
        // Checked on the member, because the writer leaves this key out and it cannot be looked up
        // in the written value.
        EXPECT_EQ(read->dbc_path, "/dbc/older.dbc");
        const json::Value again = project_config_to_value(*read);
        // Runs to the last position but one: position 60 is "dbc_path", which was checked above
        // and has no written value to find.
        for (std::size_t i = 0; i + 1 < kArrayFormKeys.size(); ++i) {
            const json::Value* value = again.find(kArrayFormKeys[i]);
            ASSERT_NE(value, nullptr) << kArrayFormKeys[i];
            EXPECT_EQ(*value, array.as_array()[i]) << "position " << i << " lands on " << kArrayFormKeys[i];
        }
    }
}

// Covers three kinds of null. Lower-case "x" and "y" inside a dock state become 0.0 at any depth
// tried here, upper-case "X" and "scroll" stay null, and a null outside the dock state, the app's
// "selected_widget", stays an empty optional.
TEST(ProjectConfigRead, ValueRouteRepairsNullDockCoordinatesOnly) {
    const std::string text = R"({"hardware_type": "UsbCom", "baudrate": 1, "baudrate": 2,
        "workspaces": [[], {"name": "A", "dock_state": {"r": {"min": {"x": null, "y": null}, "X": null, "scroll": null}}}],
        "dock_state": {"x": null}, "gui_app": {"selected_widget": null}})";
    auto read = from_value(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->baudrate, 2u);  // the later key wins
    // Index 1, because the list starts with an empty array. That odd entry must neither fail the
    // read nor move the entries after it.
    const json::Value& layout = *read->workspaces->as_array()[1].find("dock_state");
    EXPECT_EQ(*layout.find("r")->find("min")->find("x"), json::Value(0.0));
    EXPECT_TRUE(layout.find("r")->find("X")->is_null());
    EXPECT_TRUE(layout.find("r")->find("scroll")->is_null());
    EXPECT_EQ(*read->dock_state->find("x"), json::Value(0.0));
    EXPECT_EQ(read_tab_record<AppBuilderProjectRecord>(*read).gui_app->selected_widget, std::nullopt);
}

// Older names are translated on reading: "XOnly" becomes YOnly, while "Each" and "All" both become
// XY. Unknown keys are skipped whatever they contain.
TEST(ProjectConfigRead, OlderModeNamesAndUnknownKeys) {
    auto read = from_text(R"({"hardware_type": "UsbCom", "baudrate": 1, "graph_fit_mode": "XOnly",
        "graph_fit_modes": {"1": "Each", "2": "All"}, "Baudrate": 7, "future": {"a": [1, {"b": null}]}})");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(signal_graph(*read).graph_fit_mode, GraphFitMode::YOnly);
    EXPECT_EQ(signal_graph(*read).graph_fit_modes->at(1), GraphFitMode::XY);
    EXPECT_EQ(signal_graph(*read).graph_fit_modes->at(2), GraphFitMode::XY);
    // Key names are case-sensitive: "Baudrate": 7 is an unknown key and leaves the 1 given under
    // "baudrate" alone.
    EXPECT_EQ(read->baudrate, 1u);
    const json::Value written = project_config_to_value(*read);
    // Writing uses the present name, so an older file is moved to it by one load and save.
    EXPECT_EQ(*written.find("graph_fit_mode"), json::Value("YOnly"));
    EXPECT_EQ(text_error(R"({"hardware_type": "UsbCom", "Baudrate": 1})"), "missing field `baudrate` at line 1 column 42");
}

TEST(ProjectConfigWrite, SortedKeysFloatFormAndNoLegacyDbcKey) {
    auto read = from_text(R"({"hardware_type": "Vector", "baudrate": 500000, "dbc_path": "old.dbc",
        "dbc_paths": {"10": "b.dbc", "2": "a.dbc"}, "window_size": [1000.5, 700],
        "gui_app_inspector_width": 0.7, "log_scroll_lines": {"1": 3}})");
    ASSERT_TRUE(read.has_value()) << read.error();
    const std::string text = project_config_to_text(*read);
    // The first 31 characters are the brace, the line break, two spaces of indent and the first
    // key with its value. They fix both the indent and the sorting, since "active_workspace_index"
    // is not the first key in the array form.
    EXPECT_EQ(text.substr(0, 31), "{\n  \"active_workspace_index\": 0");
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(text.find("\"dbc_path\""), std::string::npos);
    // The width is held as a float. Widened to double for writing, 0.7 comes out as
    // 0.699999988079071, so the digits checked here are those of the nearest float.
    EXPECT_NE(text.find("\"gui_app_inspector_width\": 0.699999988079071"), std::string::npos);
    // Map keys are sorted as strings, not as numbers, which puts "10" before "2".
    EXPECT_NE(text.find("\"dbc_paths\": {\n    \"10\": \"b.dbc\",\n    \"2\": \"a.dbc\"\n  }"), std::string::npos) << text;
    // A whole number in a float field keeps its ".0", so the 700 from the input is written as
    // 700.0.
    EXPECT_NE(text.find("1000.5,\n    700.0"), std::string::npos);
    EXPECT_LT(text.find("\"vector_dll_path\""), text.find("\"xcp_workspace\""));
    // The index runs over the project's own keys, without those of the tabs. "dbc_path" sits at
    // 26, and a name that is not found, such as "Baudrate" with a capital, gives 27, one past it.
    EXPECT_EQ(project_config_field_index("dbc_path"), 26u);
    EXPECT_EQ(project_config_field_index("schema_version"), 0u);
    EXPECT_EQ(project_config_field_index("Baudrate"), 27u);
}

// Compares the second writing with the first, not with the original text, because reading already
// tidies some values. What has been written once must then come back unchanged by either route.
TEST(ProjectConfigWrite, EveryRecordSurvivesBothRoutes) {
    const std::string original(kEveryKey);
    auto first = from_text(original);
    ASSERT_TRUE(first.has_value()) << first.error();
    const std::string written = project_config_to_text(*first);
    for (auto again : {from_text(written), from_value(written)}) {
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ(project_config_to_text(*again), written);
    }
    // Spot checks that the stored data of the other tabs is kept whole.
    const json::Value value = project_config_to_value(*first);
    EXPECT_EQ(*value.find("gui_app")->find("title"), json::Value("Panel"));
    // The input lists "DLC" twice. Reading keeps one, which is one reason the round trip cannot be
    // compared with the original text.
    EXPECT_EQ(json::write_compact(*value.find("log_hidden_columns")), R"(["DLC"])");
    // A bookmark may be a bare number or an object, and both forms survive. The object's keys come
    // out sorted, "memo" before "time_s", although the input has them the other way round.
    EXPECT_EQ(json::write_compact(*value.find("graph_bookmarks")), R"({"1":[1.5,{"memo":"m","time_s":2.0}]})");
    EXPECT_EQ(json::write_compact(*value.find("graph_selected_xcp_sources")), R"({"2":[{"SystemVariable":{"name":"v"}}]})");
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

TEST(ProjectConfigRead, NullSignalColumnWidthsReadAsAbsent) {
    ProjectConfig config;
    SignalTreeProjectRecord tree;
    // JSON has no NaN, so the writer puts null in its place. This is how a null width can get into
    // a file.
    tree.signal_column_widths = {{SignalColumn::Name, std::numeric_limits<float>::quiet_NaN()}, {SignalColumn::ID, 64.5f}};
    store_tab_record(tree, config);
    const std::string text = project_config_to_text(config);
    // Must hold first: without a null in the text, the reads below would show nothing about how
    // null is treated.
    ASSERT_NE(text.find("\"Name\": null"), std::string::npos) << text;
    for (auto read : {from_text(text), from_value(text)}) {
        ASSERT_TRUE(read.has_value()) << read.error();
        // The null entry is dropped rather than replaced by a default width, and its neighbour is
        // kept. 64.5 is exact in binary, so comparing floats for equality is sound.
        EXPECT_EQ(signal_tree(*read).signal_column_widths, (SignalColumnWidths{{SignalColumn::ID, 64.5f}}));
    }
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// A refused text is reported as a failure, but the test goes on with a default project, so later
// failures in the same test may merely follow from this one.
ProjectConfig read_for_rules(std::string_view text) {
    auto config = from_value(text);
    EXPECT_TRUE(config.has_value()) << (config ? "" : config.error());
    return config.value_or(ProjectConfig{});
}

// The project file here uses the older single-value keys and some out-of-range entries. The checks
// show which values are spread over instances 1 to 8, which go to instance 1 alone, and which are
// corrected or dropped.
TEST(ProjectLoadRules, OlderKeysFillEveryInstance) {
    ProjectConfig p = read_for_rules(R"({"hardware_type": "Kvaser", "baudrate": 250000, "socketcan_interface": "can7",
        "dbc_path": "old.dbc", "dbc_paths": {"1": "dbc/body.dbc"}, "graph_layout_mode": "OverlayEach",
        "log_columns": [], "selected_signals": [[256, "Speed"]], "tx_editor": {"rows": []},
        "log_paths": ["logs/a.blf", "/t/current-session.nrvlog"],
        "graph_sidebar_widths": {"0": 300, "1": 0, "2": -5, "3": 250.5},
        "log_scroll_lines": {"0": 5, "1": 0, "2": 7, "3": 500},
        "log_message_filters": {"1": {"pass_messages": [{"bus": 1, "id": 2147483939, "name": "A"}, {"bus": 1, "id": 291, "name": "B"}]}},
        "playback_states": {"2": {"source_paths": ["l.blf"], "source_filters": [{"path": "f.blf"}]}}})");
    apply_project_load_rules(p, "/proj/car.nrvfg");
    (void)apply_tab_load_rules(p, "/proj/car.nrvfg");
    const SignalGraphProjectRecord graph = signal_graph(p);
    const LogMonitorProjectRecord log = log_monitor(p);
    // The older single path joins the map under bus 0, next to the entry for bus 1. Relative paths
    // are resolved against the project file's folder, /proj.
    EXPECT_EQ(p.dbc_paths, (BusMap<std::string>{{0, "/proj/old.dbc"}, {1, "/proj/dbc/body.dbc"}}));
    // The session's own recording, current-session.nrvlog, is taken out of the list and not
    // reopened with the project.
    EXPECT_EQ(p.log_paths, std::vector<std::string>{"/proj/logs/a.blf"});
    ASSERT_EQ(graph.graph_layout_modes->size(), 8u);
    EXPECT_EQ(graph.graph_layout_modes->at(8), GraphLayoutMode::OverlayEach);
    // An empty column list is a choice, not an absent value: it reaches log 3 as empty instead of
    // being replaced by the default columns.
    EXPECT_TRUE(log.log_columns_map->at(3).empty());
    EXPECT_EQ(graph.graph_dark_modes->at(1), false);
    EXPECT_EQ(transmit(p).tx_editors->size(), 8u);
    // An older entry has just an identifier and a name. It gets bus 0 in front, and it goes to
    // graph 1 alone, unlike the layout, which goes to 8 graphs.
    EXPECT_EQ(json::write_compact(json::Codec<std::vector<SavedSignal>>::write(graph.graph_selected_signals->at(1))), R"([[0,256,"Speed"]])");
    EXPECT_EQ(graph.graph_selected_signals->size(), 1u);
    // Widths that are not positive are dropped, and so is the entry for instance 0 although its
    // 300 would be a usable width: instances start at 1.
    EXPECT_EQ(*graph.graph_sidebar_widths, (InstanceMap<float>{{3, 250.5f}}));
    // Line counts are limited to 1 to 200 rather than dropped, so 0 becomes 1, 500 becomes 200 and
    // 7 stays. The entry for instance 0 goes here too.
    EXPECT_EQ(*log.log_scroll_lines, (InstanceMap<std::uint16_t>{{1, 1}, {2, 7}, {3, 200}}));
    const auto& pass = log.log_message_filters->at(1).pass_messages;
    // 2147483939 is 0x80000123. With bit 31 cleared it is 0x123, the same as the second entry's
    // 291, so the two are duplicates on bus 1 and the first, "A", is the one kept.
    ASSERT_EQ(pass.size(), 1u);
    EXPECT_EQ(pass[0].id, 0x123u);
    EXPECT_EQ(pass[0].name, "A");
    EXPECT_EQ(json::write_compact(read_tab_record<LogStreamProjectRecord>(p).playback_states->at(2)),
              R"({"source_filters":[{"path":"/proj/f.blf"}],"source_paths":["/proj/l.blf"]})");
    // The file lists no channels, so one is made from the older single hardware keys, with their
    // type and baud rate.
    ASSERT_EQ(p.hardware_channels.size(), 1u);
    EXPECT_EQ(p.hardware_channels[0].hardware_type, HardwareType::Kvaser);
    EXPECT_EQ(p.hardware_channels[0].baudrate, 250000u);
}

// Whether the newer key is present decides, not whether it has content. An empty map must stay
// empty, and a map that names graph 2 alone must not gain graph 1 from the older key.
TEST(ProjectLoadRules, PresentNewerKeysWinEvenWhenEmpty) {
    ProjectConfig p = read_for_rules(R"({"hardware_type": "UsbCom", "baudrate": 1, "graph_layout_mode": "OverlayEach",
        "graph_layout_modes": {}, "graph_selected_signals": {"2": [[300, "Rpm"]]}, "selected_signals": [[1, 2, "x"]]})");
    apply_project_load_rules(p, "p.nrvfg");
    (void)apply_tab_load_rules(p, "p.nrvfg");
    const SignalGraphProjectRecord graph = signal_graph(p);
    EXPECT_TRUE(graph.graph_layout_modes->empty());
    EXPECT_FALSE(graph.graph_selected_signals->contains(1));
    // The two-element form also occurs under the newer key, and it gets bus 0 there as well.
    EXPECT_EQ(json::write_compact(json::Codec<std::vector<SavedSignal>>::write(graph.graph_selected_signals->at(2))), R"([[0,300,"Rpm"]])");
}

TEST(ProjectSaveRules, PathsStoredRelativeAndOlderKeysFromInstanceOne) {
    ProjectConfig p = read_for_rules(R"({"hardware_type": "UsbCom", "baudrate": 1, "dbc_paths": {"1": "/proj/dbc/a.dbc", "2": "/d/a.dbc"},
        "graph_layout_modes": {"2": "OverlayEach"}, "log_paths": ["/proj/a.blf", "/t/current-session.nrvlog"],
        "tx_editors": {"1": {"rows": [1]}}})");
    p.dbc_path = "legacy.dbc";
    apply_project_save_rules(p, "/proj/p.nrvfg");
    (void)apply_tab_save_rules(p, "/proj/p.nrvfg");
    // A path inside the project's folder is shortened to a relative one, so the folder can be
    // moved. A path outside it, /d/a.dbc, stays absolute.
    EXPECT_EQ(p.dbc_paths, (BusMap<std::string>{{1, "dbc/a.dbc"}, {2, "/d/a.dbc"}}));
    EXPECT_EQ(p.log_paths, std::vector<std::string>{"a.blf"});
    EXPECT_EQ(signal_graph(p).graph_layout_mode, GraphLayoutMode::SharedAxis);  // graph 1 shows a new graph's layout
    // The older single key is written from instance 1's editor, for programs that read just that
    // key.
    EXPECT_EQ(json::write_compact(*transmit(p).tx_editor), R"({"rows":[1]})");
    // The file gave no version and so was read as 1. Saving stamps it with 12.
    EXPECT_EQ(p.schema_version, 12u);
    // The older path set by hand above is cleared, in line with the writer, which does not put out
    // this key.
    EXPECT_FALSE(p.dbc_path);
}


// What the tabs' fingerprint rules leave out is no change: the App Builder's
// inspector width, and a Log Stream tab's record that is still a new tab's.
TEST(TabProjectFingerprint, TheTabsRulesLeaveOutWhatIsNoChange) {
    ProjectConfig base = read_for_rules(kMinimal);
    // The base needs the tabs' defaults stored first, so that a difference below comes from the
    // edit and not from keys that were not yet there.
    store_default_tab_records(base);
    const auto fp = tab_project_fingerprint(base);
    // Edits a copy of the base, so the checks do not build on one another and may stand in any
    // order.
    const auto changed = [&](auto change) {
        ProjectConfig copy = base;
        change(copy);
        return tab_project_fingerprint(copy) != fp;
    };
    EXPECT_FALSE(changed([](ProjectConfig& p) { p.tab_keys["gui_app_inspector_width"].value = json::Value(5.0f); }));
    const auto log_stream_tab = [](json::Value state) {
        // The returned function captures the state by copy, because it is called after
        // log_stream_tab has returned and its parameter is gone.
        return [state](ProjectConfig& p) {
            LogStreamProjectRecord record;
            record.playback_states = InstanceMap<json::Value>{{3, state}};
            store_tab_record(record, p);
        };
    };
    const json::Value fresh = playback_state_to_value(PlaybackState{});
    EXPECT_FALSE(changed(log_stream_tab(fresh)));
    json::Value faster = fresh;
    // One differing field is enough to make the record count, so it is compared as a whole with a
    // new tab's state.
    faster.set("speed", json::Value(2.0));
    EXPECT_TRUE(changed(log_stream_tab(faster)));
    // Here an entry for a new instance counts as a change even when it is empty. The exception for
    // a new tab's state belongs to the Log Stream record and does not extend to these keys.
    EXPECT_TRUE(changed([](ProjectConfig& p) { p.tab_keys["tx_editors"].value = json::parse_value_tree(R"({"2": {}})").value(); }));
    EXPECT_TRUE(changed([](ProjectConfig& p) { p.tab_keys["graph_selected_xcp_sources"].value = json::parse_value_tree(R"({"2": []})").value(); }));
}

}  // namespace
}  // namespace narvo
