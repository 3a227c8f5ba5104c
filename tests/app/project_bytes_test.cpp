// Saved projects stay byte for byte what they are. A few hundred generated
// projects, every key of every tab set in them and odd or refused values
// among them, go through both project readers, the command line's load and
// save, and the window's load, save and second load and save. Digests of everything that comes out (written bytes, console
// lines, printed lines, errors) are compared with project_bytes/digests.txt,
// and the first cases' files with the whole files kept beside it. With
// NARVO_WRITE_PROJECT_BYTES=1 the test writes that folder afresh instead.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/project_flow.hpp"
#include "cli/project_session.hpp"
#include "dbc/sample_dbc.hpp"
#include "platform/read_file.hpp"
#include "project/config.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_folder.hpp"
#include "support/xorshift.hpp"
#include "views/project_records.hpp"
#include "views/tab_kinds.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

// The digest file must hold exactly this many lines, so a new count needs the folder written
// afresh.
constexpr std::size_t kCaseCount = 320;
// These are cases 0 to 3, stored as case_000.txt to case_003.txt, which show a difference as
// readable text where a digest only tells that there is one.
constexpr std::size_t kWholeFileCases = 4;

// The search goes on behind the text just put in, so a replacement that contains the searched text
// is not replaced again: "a" to "aa" turns "aaa" into six letters and stops. The searched text
// must not be empty, as an empty one is found at every place and the loop would not end.
std::string replaced(std::string text, const std::string& from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// One project key with the values a case may give it: the first ones
// ordinary, then odd ones, and values one reader or another refuses.
struct KeyValues {
    std::string_view key;
    // Raw JSON texts, pasted into the project as they stand, so blanks and escapes in them reach
    // the readers unchanged. There must be at least one, since case 0 takes the first and the
    // random pick needs a size above zero.
    std::vector<std::string> values;
    // May be empty; a key without refused values gets an ordinary one even when it is the key
    // chosen for refusal.
    std::vector<std::string> refused;
};

// This and the texts below are built into the cases, so changing even one blank in them changes
// the project text of each case that uses them, and the whole files kept for the first cases.
const std::string kTransmitState =
    R"({"bus": 1, "id_text": "100", "dlc": 8, "data_bytes": ["00", "11", "22", "33", "44", "55", "66", "77"],
        "data_format": "Hex", "is_extended": false, "mode": "Manual", "period_ms": 100, "rows": [],
        "show_raw_data": false, "dry_run": false})";
// The values sit at the edges: 1FFFFFFF is the largest 29-bit id, 4294967295 the largest 32-bit
// number and 18446744073709551615 the largest 64-bit one. The second row also leaves out keys the
// first one has, such as its data bytes and comment.
const std::string kTransmitRows =
    R"({"bus": 2, "id_text": "1FFFFFFF", "dlc": 64, "is_extended": true, "mode": "Periodic", "period_ms": 0,
        "rows": [{"no": 1, "bus": 2, "id": 291, "name": "Heartbeat", "dlc": 2, "data_bytes": ["01", "FF"],
                  "data_format": "Decimal", "auto_increment_bytes": [true, false], "dbc_message": true, "id_set": true,
                  "is_extended": false, "mode": "Periodic", "period_ms": 50, "comment": "odd \u00fc \"q\""},
                 {"bus": -1, "id": 4294967295, "name": "", "dlc": 0, "is_extended": true, "mode": "Manual",
                  "period_ms": 18446744073709551615}],
        "selected_row": 1, "show_raw_data": true, "dry_run": true,
        "column_widths": [1.5, 2, 3, 4, 5, 6, 7.25], "signal_column_widths": [0, 0, 0, 0, 0, 0, 1e30]})";

// Holds a bus listed twice, a negative bus, a message without its "enabled" key, and both relative
// paths and paths under a folder that is not expected to exist.
const std::string kPlaybackState =
    R"({"loop_enabled": false, "speed": 2.5, "dry_run": true, "only_rx": true, "include_buses": [2, 1, 1],
        "include_ids_text": "0x100-0x1FF", "exclude_ids_text": "7FF", "pass_messages": [{"bus": 1, "id": 256}],
        "stop_messages": [{"bus": 2, "id": 291, "enabled": false}], "blocked_buses": [-3],
        "source_filters": [{"path": "logs/a.blf", "pass_messages": [{"bus": 1, "id": 1}]}, {"path": "/nonexistent-narvo/f.asc"}],
        "source_paths": ["logs/a.blf", "/nonexistent-narvo/b.trc", "logs/current-session.nrvlog"]})";

// This piece and the next are not whole values of a key; they are joined into the sessions of
// "xcp_workspace" further down.
const std::string kXcpTransport =
    R"({"channel": 1, "cro_id": 2016, "dto_id": 2024, "mode": "Classic", "max_cto": 8, "max_dto": 8, "timeout_ms": 500})";
const std::string kXcpVariable =
    R"({"id": "1000:a", "symbol": {"id": "1000:a", "name": "engine.speed", "address": 4096, "data_type": "U16", "size": 2,
        "writable": true}, "role": "Measurement", "enabled": true, "event": "Ms10", "prescaler": 1,
        "metadata": {"unit": "rpm"}})";

// The three scripts differ in what a load must cope with: one is not running, one is marked as
// running and also has the separate source keys, all empty, and one is marked as running with a
// source that does not parse.
const std::string kScriptWorkspace =
    R"({"scripts": [{"name": "Startup Check", "enabled": true, "running": false, "source": "let x = 1;"},
                    {"name": "Armed \u00e9", "enabled": true, "running": true, "source": "on start { }",
                     "source_start_stop": "", "source_timer": "", "source_msg_sig": "", "source_fn": ""},
                    {"name": "broken", "running": true, "source": "let = ;"}],
        "selected_script": 1, "library_search": "rpm", "max_runtime_logs": 0, "left_width": 321.5,
        "system_variables": [{"name": "crc_eq_val", "initial_value": 2.5}, {"name": "v", "initial_value": null}]})";

// The selection names block 7, twice in the list, although there are no blocks, and next_id is the
// largest 64-bit number, so adding one to it would wrap to 0.
const std::string kGuiApp =
    R"({"title": "Panel \u2603", "is_preview": true, "widgets": [], "blocks": [], "connections": [],
        "selected_widget": null, "selected_widgets": [], "selected_block": 7, "selected_blocks": [7, 7],
        "next_id": 18446744073709551615})";

// A filter with its keys filled in, shared by the filter presets and the filters kept per tab. The
// times are texts, and the end time is an empty one.
const std::string kLogFilter =
    R"({"start_time_s": "1.0", "end_time_s": "", "selected_channels": [2, 1], "id_query": "100-1FF", "data_query": "FF ??",
        "include_normal": true, "include_error": false})";

// The nodes form a binary tree laid out flat: the children of node i are at 2i+1 and 2i+2. Node 0
// splits into 1 and 2, node 1 into the leaves 3 and 4, and the leaf at 2 has the two "Empty"
// entries at 5 and 6. The raw string needs its own delimiter j, because a tab name such as
// SignalGraph(2) followed by a quote would end a plain one.
const std::string kDockLayout =
    R"j({"surfaces": [{"Main": {"nodes": [{"Vertical": {"rect": {"min": {"x": null, "y": null}, "max": {"x": 10.5, "y": null}},
        "fraction": 0.7}}, {"Horizontal": {"rect": {"min": {"x": 0.0, "y": 0.0}, "max": {"x": 1.0, "y": 1.0}}, "fraction": 0.25}},
        {"Leaf": {"rect": {"min": {"x": null, "y": null}, "max": {"x": null, "y": null}},
                  "viewport": {"min": {"x": null, "y": null}, "max": {"x": null, "y": null}},
                  "tabs": ["SignalGraph(2)", "Console(1)", "Playback(2)", "Script(1)"], "active": 1, "scroll": 3.5}},
        {"Leaf": {"rect": {"min": {"x": null, "y": null}, "max": {"x": null, "y": null}},
                  "viewport": {"min": {"x": null, "y": null}, "max": {"x": null, "y": null}},
                  "tabs": ["SignalView(1)", "Calibration(1)", "AppBuilder(1)", "AiAssistant(1)"], "active": 0, "scroll": 0.0}},
        {"Leaf": {"rect": {"min": {"x": null, "y": null}, "max": {"x": null, "y": null}},
                  "viewport": {"min": {"x": null, "y": null}, "max": {"x": null, "y": null}},
                  "tabs": ["LogView(1)", "Transmit(3)", "Transmit(1)", "SignalGraph(1)", "Statistics", "Bogus(4)"],
                  "active": 0, "scroll": 0.0}}, "Empty", "Empty"], "focused_node": 2}}],
        "focused_surface": 0,
        "translations": {"tab_context_menu": {"close_button": "Close", "eject_button": "Eject"},
                         "window": {"close_button_tooltip": "This window contains non-closable tabs."}}})j";

// A layout without surfaces, and so without tabs, whose tooltip text also differs from the one
// above.
const std::string kEmptyLayout =
    R"({"surfaces": [], "translations": {"tab_context_menu": {"close_button": "Close", "eject_button": "Eject"},
        "window": {"close_button_tooltip": "x"}}})";

// The demo app a new window shows, as it is stored.
const std::string kGuiAppDemo =
    R"j({"title":"Engine Measurement Monitor","app_style":{"background_color":[248,248,248,255]},"is_preview":false,"widgets":[{"id":1,"name":"Start_Measurement_Button","kind":{"Button":{"label":"Start Measurement"}},"position":[24.0,40.0],"size":[160.0,48.0],"style":{"font_scale":1.0,"visual_scale":1.0,"horizontal_align":"Center","vertical_align":"Middle","background_color":null,"text_color":null,"accent_color":null,"border_color":null,"border_width":1,"corner_radius":4.0},"binding":{"bus":null,"message_id":null,"signal":null,"signal_snapshot":null},"value_transform":{"scale":1.0,"offset":0.0,"range_min":0.0,"range_max":100.0}},{"id":4,"name":"EngineSpeed_Gauge","kind":{"Gauge":{"label":"Engine Speed (RPM)","value":0.0,"min":0.0,"max":5000.0}},"position":[24.0,184.0],"size":[336.0,220.0],"style":{"font_scale":1.0,"visual_scale":1.0,"horizontal_align":"Center","vertical_align":"Middle","background_color":null,"text_color":null,"accent_color":null,"border_color":null,"border_width":1,"corner_radius":4.0},"binding":{"bus":1,"message_id":256,"signal":"EngineSpeed","signal_snapshot":{"display_name":"EngineSpeed","start_bit":0,"bit_len":16,"byte_order":"LittleEndian","value_type":"Unsigned","factor":0.25,"offset":0.0,"unit":"RPM"}},"value_transform":{"scale":1.0,"offset":0.0,"range_min":0.0,"range_max":5000.0}}],"blocks":[{"id":100,"name":"Initialize_Measurement_Status","kind":"OnAppStart","position":[24.0,24.0],"size":[180.0,48.0],"enabled":true},{"id":102,"name":"When_Start_Button_Clicked","kind":{"OnWidgetClick":{"widget_id":1}},"position":[24.0,96.0],"size":[180.0,48.0],"enabled":true},{"id":103,"name":"Start_Measurement","kind":{"Action":{"action":{"Measurement":{"operation":"Start"}}}},"position":[944.0,96.0],"size":[180.0,48.0],"enabled":true},{"id":111,"name":"When_PT_Status_Frame_Received","kind":{"OnFrameReceived":{"bus":1,"id":256}},"position":[24.0,240.0],"size":[200.0,48.0],"enabled":true}],"connections":[{"from":102,"to":103,"branch":"Always"}],"selected_widget":1,"selected_widgets":[],"selected_block":null,"selected_blocks":[],"selected_connection":null,"next_id":200})j";

// The order of the keys and of the values in each list is part of the test. Random cases pick by
// position, so adding, removing or moving an entry changes what later cases contain and calls for
// new digests. New values for a key are best weighed with that in mind, even when the key itself
// is old.
std::vector<KeyValues> key_values() {
    return {
        {"schema_version", {"12", "1", "0", "13", "4294967295"}, {"-1", "\"12\"", "1.5"}},
        {"log_path", {"\"logs/a.blf\"", "null", "\"/nonexistent-narvo/b.asc\"", "\"logs/current-session.nrvlog\"", "\"\""}, {"5"}},
        {"log_paths",
         {R"(["logs/a.blf", "/nonexistent-narvo/b.asc"])", "[]", R"(["logs/current-session.nrvlog", "x \u00fc.trc"])"},
         {"null", "[1]"}},
        {"dbc_paths",
         {R"({"1": "dbc/body.dbc"})", "{}", R"({"0": "dbc/body.dbc", "2": "/nonexistent-narvo/x.dbc", "-1": "dbc/body.dbc"})"},
         {R"({"x": "a.dbc"})"}},
        {"nrvdbc_paths", {R"({"1": "dbc/body.nrvdbc"})", "{}", R"({"3": "/nonexistent-narvo/a.nrvdbc"})"}, {"[]"}},
        {"nrvdbc_documents",
         {R"({"1": {"version": 1, "categories": [{"name": "Powertrain", "color": [1, 2, 3]}], "ecu_columns": ["VCU"]}})", "{}",
          R"({"1": {"version": 1}, "7": {"version": 2, "dbc_file": "odd.dbc", "ecu_columns": []}})"},
         {R"({"1": {"version": "one"}})"}},
        {"channel_aliases", {R"({"1": "Body"})", "{}", R"({"1": "", "2147483647": "Max \u00e9", "-2": "neg"})"}, {R"({"1": 5})"}},
        {"selected_signals",
         {R"([[1, 256, "Speed"], [257, "Rpm"]])", "[]", R"([[0, 4294967295, ""], [2, 416, "EngineSpeed"]])"},
         {R"([[1]])", R"("x")"}},
        {"graph_signal_colors",
         {R"([{"bus": 1, "id": 256, "signal": "Speed", "rgb": [1, 2, 3]}])", "[]", R"([5, "odd", {"bus": 1}])"},
         {"{}"}},
        {"workspaces",
         {"[{\"name\": \"Bench\", \"dock_state\": " + kDockLayout + "}, {\"name\": \"\", \"dock_state\": " + kEmptyLayout + "}]",
          "null", "[]"},
         {"5", R"([{"name": 1}])"}},
        {"active_workspace_index", {"0", "1", "99"}, {"-1"}},
        {"window_size", {"[1024.0, 768.0]", "[0.5, -3]", "[1e30, 5]"}, {"[1]", "[\"a\", 1]"}},
        {"window_position", {"[10.0, 20.0]", "[-5, 1000000]", "null"}, {"[1, 2, 3]"}},
        {"window_maximized", {"true", "false"}, {"1"}},
        {"window_fullscreen", {"false", "true"}, {"null"}},
        {"gui_app_inspector_width", {"300.0", "null", "0.7", "-1", "1e30"}, {"\"wide\""}},
        {"graph_selected_signals",
         {R"({"1": [[1, 256, "Speed"]]})", "{}", R"({"2": [[257, "Rpm"], [2, 416, "EngineSpeed"]], "9": [], "0": [[1, 1, "a"]]})",
          "null"},
         {R"({"1": [[1, 2, 3]]})"}},
        {"graph_selected_xcp_sources",
         {R"({"2": [{"SystemVariable": {"name": "crc_eq_val"}}]})", "{}",
          R"({"1": [{"XcpVariable": {"session_id": "xcp_1", "variable_id": "1000:a"}}, {"SystemVariable": {"name": "nope"}}],
              "3": [], "4": [{"DbcSignal": {"bus": 1, "message_id": 256, "signal": "Speed"}}]})"},
         {R"({"1": [{"Script": {"name": "v"}}]})"}},
        {"xcp_workspace",
         {"{\"sessions\": [{\"id\": \"xcp_1\", \"name\": \"ECU\", \"a2l_path\": \"ecu.a2l\", \"transport\": " + kXcpTransport +
              ", \"variables\": [" + kXcpVariable + "]}]}",
          R"({"sessions": []})",
          "{\"sessions\": [{\"id\": \"xcp_2\", \"name\": \"\", \"symbol_path\": \"/nonexistent-narvo/e.elf\", \"definition_source\": "
          "\"Elf\", \"transport\": " +
              kXcpTransport +
              ", \"variables\": [], \"variable_configs\": [{\"id\": \"9:z\", \"data_type\": \"U8\", \"role\": \"Parameter\", "
              "\"event\": \"Ms5\"}]}]}"},
         {R"({"sessions": [{"id": 1}]})", R"({})"}},
        {"dock_state", {"null", kDockLayout, kEmptyLayout}, {R"({"surfaces": [], "x": null})"}},
        {"vector_dll_path", {"null", "\"/opt/vxlapi64.so\"", "\"  \""}, {"1"}},
        {"hardware_type", {"\"Simulator\"", "\"Vector\"", "\"UsbCom\"", "\"SocketCan\"", "\"Pcan\"", "\"Kvaser\""}, {"\"Bogus\""}},
        {"protocol", {"\"Can20\"", "\"CanFd\""}, {"\"Fd\""}},
        {"baudrate", {"500000", "0", "4294967295"}, {"\"fast\"", "4294967296"}},
        {"data_baudrate", {"2000000", "0"}, {"-5"}},
        {"channel", {"0", "3"}, {"1.5"}},
        {"usb_com_port", {"\"/dev/ttyUSB0\"", "\"COM3\"", "\"\""}, {"null"}},
        {"usb_serial_baudrate", {"921600", "1"}, {}},
        {"usb_timeout_ms", {"100", "0"}, {}},
        {"socketcan_interface", {"\"vcan0\"", "\"\""}, {}},
        {"hardware_channels",
         {R"([{"enabled": true, "name": "CAN 1", "hardware_type": "Simulator", "logical_bus": 1}])", "[]",
          R"([{"enabled": false, "name": "Off", "hardware_type": "Vector", "device": " /opt/x.so ", "logical_bus": 2},
              {"enabled": true, "name": "Serial", "hardware_type": "UsbCom", "device": "/dev/ttyACM0", "logical_bus": 3,
               "protocol": "CanFd", "baudrate": 250000, "data_baudrate": 5000000, "serial_baudrate": 115200, "timeout_ms": 7}])"},
         {R"([{"hardware_type": "Bogus"}])"}},
        {"log_columns", {R"(["Data", "Time"])", "[]", R"(["ID", "ID", "DLC", "Dir", "CH", "Time", "Data"])"}, {"5", R"(["Bogus"])"}},
        {"signal_columns", {R"(["Max", "Name"])", "[]"}, {"[1]"}},
        {"log_hidden_columns", {R"(["DLC", "DLC"])", "[]", R"(["Time", "CH", "Dir", "ID", "DLC", "Data"])"}, {R"(["x"])"}},
        {"signal_hidden_columns", {R"(["Min"])", "[]"}, {"{}"}},
        {"log_filter_presets",
         {"[{\"name\": \"p\", \"filter\": " + kLogFilter + "}]", "[]",
          "[{\"name\": \"\", \"filter\": " + kLogFilter + "}, {\"name\": \"p\", \"filter\": " + kLogFilter + "}]"},
         {R"([{"name": "p"}])"}},
        {"log_column_widths", {R"({"Time": 99.5})", "{}", R"({"ID": -4, "Data": 1e30})"}, {R"({"Bogus": 1})", R"({"DLC": null})"}},
        {"signal_column_widths", {R"({"Name": 150.0})", "{}", R"({"Name": null, "ID": 64.5})"}, {R"({"Name": "w"})"}},
        {"graph_signal_column_widths", {R"({"Name": 200.0})", "{}", R"({"x": [1, 2]})"}, {}},
        {"graph_layout_mode", {"\"ValueTiles\"", "\"SharedAxis\"", "\"OverlayEach\"", "\"StackedLanes\""}, {"\"Bogus\""}},
        {"graph_fit_mode", {"\"YOnly\"", "\"XY\"", "\"All\"", "\"Each\"", "\"XOnly\""}, {"\"Some\""}},
        {"tx_editor", {kTransmitState, "null", kTransmitRows}, {R"({"rows": []})", "[]"}},
        {"script_workspace", {kScriptWorkspace, "null", R"({"scripts": []})", "{}"}, {R"({"scripts": 5})", "7"}},
        {"gui_app",
         {kGuiAppDemo, "null", kGuiApp, "{}", R"({"title": "", "next_id": 0})",
          replaced(kGuiAppDemo, "\"position\":[24.0,40.0]", "\"position\":[1e39,-0.0]")},
         {R"({"widgets": 5})"}},
        {"graph_layout_modes", {R"({"1": "OverlayEach"})", "{}", "null", R"({"2": "ValueTiles", "8": "StackedLanes"})"}, {R"({"1": 1})"}},
        {"graph_fit_modes", {R"({"1": "XY"})", "{}", R"({"1": "Each", "2": "All", "3": "XOnly"})"}, {R"({"x": "XY"})"}},
        {"tx_editors",
         {"{\"1\": " + kTransmitState + "}", "{}", "null", "{\"2\": " + kTransmitRows + ", \"0\": " + kTransmitState + "}"},
         {R"({"x": {}})", R"({"1": {"rows": 3}})"}},
        {"playback_states",
         {"{\"1\": " + kPlaybackState + "}", "null", "{}", R"({"2": {"speed": 100.0}, "3": {}, "5": {"speed": 0.0}})"},
         {R"({"1": {"speed": 1.0, "speed": 2.0}})", R"({"1": {"speed": "fast"}})", R"({"1": 5})"}},
        {"log_delta_modes", {R"({"1": true})", "{}", "null", R"({"2": false, "3": true})"}, {R"({"1": "yes"})"}},
        {"log_scroll_lines", {R"({"1": 15})", "{}", R"({"0": 5, "1": 0, "2": 7, "3": 500})"}, {R"({"1": 70000})"}},
        {"log_filters", {"{\"1\": " + kLogFilter + "}", "{}", "null"}, {R"({"1": {}})"}},
        {"log_message_filters",
         {R"({"1": {"panel_open": true, "pass_messages": [{"bus": 1, "id": 291, "name": "M", "enabled": true}], "stop_messages": []}})",
          "{}",
          R"({"2": {"pass_messages": [{"bus": 1, "id": 2147483939, "name": "A"}, {"bus": 1, "id": 291, "name": "B"}],
              "stop_messages": [{"bus": 3, "id": 1, "name": "", "enabled": false}]}})"},
         {R"({"1": {"pass_messages": 1}})"}},
        {"log_columns_map", {R"({"1": ["ID"]})", "{}", R"({"2": [], "3": ["Data", "Data"]})"}, {R"({"1": ["Nope"]})"}},
        {"log_hidden_columns_map", {R"({"1": ["Dir"]})", "{}", "null"}, {R"({"1": "Dir"})"}},
        {"log_column_widths_map", {R"({"1": {"ID": 80.0}})", "{}", R"({"4": {"Time": 0, "Data": 1e30}})"}, {R"({"1": {"ID": "x"}})"}},
        {"graph_signal_column_widths_map", {R"({"1": {"Name": 1.0}})", "{}", R"({"3": [1], "1": null})"}, {}},
        {"graph_sidebar_widths", {R"({"1": 250.5})", "{}", R"({"0": 300, "1": 0, "2": -5, "3": 1e30})"}, {R"({"1": "wide"})"}},
        {"graph_dark_modes", {R"({"1": true})", "{}", R"({"2": false})"}, {R"({"1": 0})"}},
        {"graph_bookmarks",
         {R"({"1": [1.5, {"time_s": 2.0, "memo": "m"}]})", "{}",
          R"({"2": [-1, {"time_s": 3.0, "memo": "a very long memo that runs well past forty columns of text"}, "x", 1e300]})"},
         {}},
        {"log_storage_settings",
         {R"({"large_log_threshold_minutes": 5, "chunk_minutes": 6, "chunk_size_mb": 7, "ram_retention_minutes": 8,
              "ram_frame_limit": 9, "temp_directory": "/nonexistent-narvo/t", "auto_recover": false})",
          "{}", R"({"chunk_minutes": 0, "chunk_size_mb": 4294967295, "ram_frame_limit": 18446744073709551615})"},
         {R"({"chunk_minutes": -1})"}},
        {"dbc_path", {"\"dbc/body.dbc\"", "\"old.dbc\""}, {"3"}},
        {"future_key", {R"({"a": [1, {"b": null}]})"}, {}},
    };
}

// The keys that name files the command line would read before it answers.
bool names_files(std::string_view key) {
    // Only these four keys are taken out of the command line's text. Other keys that hold paths,
    // such as "nrvdbc_paths", stay in it.
    return key == "log_path" || key == "log_paths" || key == "dbc_paths" || key == "dbc_path";
}

struct ProjectCase {
    std::string text;      // the project file
    std::string cli_text;  // the same without the keys that name logs and DBCs
};

// Case 0 sets every key to its first value, case 1 to its second (or first),
// later cases draw each key's presence, value and place at random; every
// fifth of those gives one key a refused value.
ProjectCase make_case(std::size_t index) {
    // The members are collected as pairs of key and raw value first and joined only at the end, so
    // that both texts of a case come from the same draws in the same order.
    const std::vector<KeyValues> keys = key_values();
    // The seed depends on the index alone, so a case is the same in each run, whichever shard
    // makes it and whatever ran before. For index 0 the product is 0 and the seed is the constant
    // with its lowest bit flipped.
    test::Xorshift64 random{0x9E3779B97F4A7C15ull ^ (index * 0x100000001B3ull + 1)};
    std::vector<std::pair<std::string, std::string>> members;
    // The size of the list stands for "no key", as no k reaches it. With 320 cases the refused
    // ones are 5, 10, 15 and so on up to 315, which makes 63; the first two cases are kept out by
    // the test for 2.
    const std::size_t refused_key = index >= 2 && index % 5 == 0 ? random.below(keys.size()) : keys.size();
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const KeyValues& entry = keys[k];
        // These two keys are never left out of a case, though either may still be the one that
        // gets a refused value.
        const bool required = entry.key == "hardware_type" || entry.key == "baudrate";
        // A chosen key is put in without the draw that could leave it out, so the refused value
        // does reach the readers. If the key has none, the code goes on as for any other key.
        if (k == refused_key && !entry.refused.empty()) {
            members.emplace_back(entry.key, entry.refused[random.below(entry.refused.size())]);
            continue;
        }
        // About one key in five is left out. The draw comes last in the condition and so is made
        // only for random cases and optional keys; moving it forward would use up numbers and
        // change each later pick of the case.
        if (index >= 2 && !required && random.below(5) == 0) continue;
        // Case 1 takes the second value where there is one: for a key with a single value, such as
        // "future_key", the smaller of 1 and 0 is 0. A third value is reached only by the random
        // cases.
        const std::size_t pick = index < 2 ? std::min(index, entry.values.size() - 1) : random.below(entry.values.size());
        members.emplace_back(entry.key, entry.values[pick]);
    }
    if (index >= 2) {
        // A Fisher-Yates shuffle from the back: place i-1 is swapped with one of the places up to
        // itself, so the keys can come in any order.
        for (std::size_t i = members.size(); i > 1; --i) std::swap(members[i - 1], members[random.below(i)]);
        // About one random case in ten repeats one of its members at the end, so the readers meet
        // the same key twice in one object.
        if (random.below(10) == 0 && !members.empty()) members.push_back(members[random.below(members.size())]);
    }
    ProjectCase out;
    const auto join = [&](bool cli) {
        std::string text = "{";
        // The comma hangs on this flag and not on the position, because the command line's text
        // may skip the very first member.
        bool first = true;
        for (const auto& [key, value] : members) {
            if (cli && names_files(key)) continue;
            text += fmt::format("{}\n  \"{}\": {}", first ? "" : ",", key, value);
            first = false;
        }
        return text + "\n}";
    };
    out.text = join(false);
    out.cli_text = join(true);
    return out;
}

// The 64-bit FNV-1a hash: each byte is mixed in by xor, then the hash is multiplied, wrapping at
// 64 bits. An empty text gives the start value. The stored digests rest on both constants and on
// this order of steps.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        // The cast keeps a byte from 0x80 up from being widened with its sign: where char is
        // signed, 0xC3 would otherwise flip the upper 56 bits as well, and the digests would
        // differ between platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// A file that cannot be read gives a fixed text instead of an error, so "nothing was written"
// becomes part of the outcome and is compared like any other result.
std::string file_bytes(const fs::path& path) {
    auto bytes = platform::read_file_bytes(path);
    return bytes ? *bytes : "(no file)";
}

// The folder the case folder is made in. A line quotes a path cut after
// kQuotedNameCharacters characters, so the case folder is kept short enough
// that every path of a case is quoted whole and "<dir>" stands for it,
// whatever the length of the system temp folder's name: a temp folder whose
// name is longer than this gives way to /tmp.
fs::path short_temp_root() {
    constexpr std::size_t kLongestRoot = 20;
    const fs::path temp = fs::temp_directory_path();
    // A name of exactly 20 characters is still used.
    return temp.string().size() <= kLongestRoot ? temp : fs::path("/tmp");
}

// What one case gives, each part as text with the case folder named "<dir>"
// (a path that names the folder itself is written whole).
struct Outcome {
    // Either "read" or the error's text; what was read shows only later, in the saved files.
    std::string text_reader;
    std::string value_reader;
    // Also holds the results of the saves and the unsaved-changes flags, and ends with the whole
    // bytes of the second save.
    std::string window;  // console lines, then the saved files
    // Stays empty when the window did not take the project, as nothing is saved then.
    std::string window_saved;
    std::string cli;
    // The saved bytes, or the error when the save failed.
    std::string cli_saved;
};

// The parameter is the number of a shard. One fixture serves all cases of its shard, so they share
// one folder, and each case has to clear or overwrite what the one before it left.
class ProjectBytes : public ::testing::TestWithParam<std::size_t> {
protected:
    // Lays out the files that the cases name by relative paths. The DBC and its companion file
    // exist, while the logs folder stays empty, so "logs/a.blf" is a path to a missing file.
    // Config and state folders are moved into the scratch folder, which keeps the user's own
    // settings out of the results.
    void SetUp() override {
        fs::create_directories(dir_ / "dbc");
        fs::create_directories(dir_ / "logs");
        std::ofstream(dir_ / "dbc" / "body.dbc") << test_support::kSampleDbc;
        std::ofstream(dir_ / "dbc" / "body.nrvdbc")
            << R"({"version": 1, "dbc_file": "body.dbc", "categories": [], "messages": {}, "signals": {}, "ecu_columns": ["VCU", "BMS"]})";
        config_home_.emplace("XDG_CONFIG_HOME", (dir_ / "config").string());
        state_home_.emplace("XDG_STATE_HOME", (dir_ / "state").string());
    }
    // The environment gets its old values back here, while the scratch folder still exists.
    void TearDown() override {
        config_home_.reset();
        state_home_.reset();
    }

    // The case folder's path is not the same in each run, so leaving it in a text would change the
    // digests. Each part that can quote a path goes through here before it is hashed.
    std::string local(std::string text) const { return replaced(std::move(text), dir_.string(), "<dir>"); }

    // Gives the console lines from the given position on, each with its level as a number, so a
    // changed level shows up as well as a changed text. The caller passes an earlier line count to
    // get only what was added since.
    static std::string console_of(const AnalyzerApp& app, std::size_t from) {
        std::string out;
        for (std::size_t i = from; i < app.console_lines.size(); ++i) {
            out += fmt::format("{} {}\n", static_cast<int>(app.console_lines[i].level), app.console_lines[i].text);
        }
        return out;
    }

    // Takes one case through the two readers, then the window's load and save, then the command
    // line's. The window and the command line use the same project path one after the other, so
    // the order of the blocks matters.
    Outcome run(const ProjectCase& c) {
        Outcome out;
        // Runs one reader on the full text. Both readers get the same key reader for the tabs'
        // parts, so a difference between their results comes from the readers themselves.
        const auto readers = [&](auto read) {
            auto project = read(c.text, tab_key_reader());
            return project ? std::string("read") : "error: " + project.error();
        };
        out.text_reader = readers([](auto&&... a) { return ProjectConfig::from_json_text(a...); });
        out.value_reader = readers([](auto&&... a) { return ProjectConfig::from_json_value(a...); });

        const fs::path path = dir_ / "case.nrvfg";
        const fs::path saved = dir_ / "saved.nrvfg";
        const fs::path resaved = dir_ / "resaved.nrvfg";
        // Files of the case before are removed first. Otherwise a save that fails would leave the
        // old file in place, and its bytes would be taken for this case's result.
        fs::remove(saved);
        fs::remove(resaved);
        // Binary mode keeps the bytes as they are. The stream is a temporary and closes at the end
        // of the statement, so the file is complete before it is loaded.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        {
            // Each case gets a fresh app, so no console lines or settings come over from another
            // one.
            AnalyzerApp app;
            load_project_into_app(app, path);
            out.window = console_of(app, 0);
            out.window += fmt::format("unsaved after load: {}\n", project_has_unsaved_changes(app));
            // The app has this path only when it took the project. For a refused project the
            // console lines and the flag are the whole result, and no save is tried.
            if (app.project_path == path) {
                // Marks the end of the load's lines, so those written by the save are added
                // without repeating the earlier ones.
                const std::size_t before = app.console_lines.size();
                out.window += fmt::format("saved: {}\n", save_project(app, saved));
                out.window += console_of(app, before);
                out.window += fmt::format("unsaved after save: {}\n", project_has_unsaved_changes(app));
                out.window_saved = file_bytes(saved);
                // A second app loads what the first one saved and saves it under another name, so
                // the first file stays as it was. This pins whether a saved project survives
                // another round unchanged.
                AnalyzerApp again;
                load_project_into_app(again, saved);
                out.window += fmt::format("again: {}", save_project(again, resaved));
                out.window += "\n" + file_bytes(resaved);
            }
        }
        out.window = local(out.window);
        out.window_saved = local(out.window_saved);

        // The same file now gets the shorter text, without the keys that name logs and DBCs.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.cli_text;
        {
            CliSession session;
            ::testing::internal::CaptureStdout();
            // What the load prints is caught first and its result is added behind it, so the text
            // keeps the order in which a user would see it.
            auto loaded = load_project_into_session(session, path.string());
            out.cli = ::testing::internal::GetCapturedStdout();
            out.cli += loaded ? "loaded\n" : "error: " + loaded.error() + "\n";
            const fs::path cli_saved = dir_ / "cli.nrvfg";
            fs::remove(cli_saved);
            ::testing::internal::CaptureStdout();
            // The save is tried even after a failed load, which pins what a session writes in that
            // state too.
            auto written = save_session_project(session, cli_saved.string());
            out.cli += ::testing::internal::GetCapturedStdout();
            // An error takes the place of the bytes, so a failed save also has a digest of its
            // own.
            out.cli_saved = written ? file_bytes(cli_saved) : "error: " + written.error();
        }
        out.cli = local(out.cli);
        out.cli_saved = local(out.cli_saved);
        return out;
    }

    // Must stay above dir_, which takes its path from it: members are set up in the order of their
    // declaration. It is also destroyed last, after the members that use the folder.
    test::ScratchFolder scratch_{short_temp_root()};
    const fs::path dir_ = scratch_.path();
    // Optional, since the variables are set only in SetUp, once the folders exist, and are given
    // back in TearDown.
    std::optional<test::ScopedEnv> config_home_;
    std::optional<test::ScopedEnv> state_home_;
};

// One line of digests.txt: the index with at least three digits, then six hashes of 16 hex digits
// each. Their order is fixed by the stored file, so a part that is added or moved makes each
// stored line differ.
std::string digest_line(std::size_t index, const Outcome& out) {
    return fmt::format("{:03} {:016x} {:016x} {:016x} {:016x} {:016x} {:016x}", index, fnv1a(out.text_reader),
                       fnv1a(out.value_reader), fnv1a(out.window), fnv1a(out.window_saved), fnv1a(out.cli),
                       fnv1a(out.cli_saved));
}

// The whole outcome of one case, as kept beside the digests.
std::string whole(const ProjectCase& c, const Outcome& out) {
    // Only the full project text is shown, not the command line's shorter one, which follows from
    // it by dropping the keys that name files.
    return fmt::format("== project\n{}\n== text reader\n{}\n== value reader\n{}\n== window\n{}\n== window saved\n{}\n"
                       "== command line\n{}\n== command line saved\n{}\n",
                       c.text, out.text_reader, out.value_reader, out.window, out.window_saved, out.cli, out.cli_saved);
}

// Every key the project owns itself and every key a tab's part owns has
// values in the cases, so no key is saved without its bytes pinned.
TEST(ProjectBytesKeys, EveryOwnedKeyIsInTheCases) {
    // The set holds views, not copies. They stay valid after the temporary list is gone because
    // the keys are string literals.
    std::set<std::string_view> pinned;
    for (const KeyValues& entry : key_values()) pinned.insert(entry.key);
    // The check goes one way: a key without a case is reported, but a key in the cases that nobody
    // owns is not.
    for (const std::string_view key : project_config_keys()) EXPECT_TRUE(pinned.contains(key)) << key << " is in no case";
    for (const TabKindInfo& kind : tab_kinds()) {
        // A kind of tab without a project part has no keys to check.
        if (!kind.project) continue;
        for (const std::string_view key : kind.project->keys) EXPECT_TRUE(pinned.contains(key)) << key << " is in no case";
    }
}

// The cases run in shards, each a test of its own, so no one test runs long;
// shard k runs the cases whose index leaves k over kShards.
constexpr std::size_t kShards = 8;

// The last line break does not give an empty line at the end, so a file of 320 lines, each ended
// by a break, gives 320 entries.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_P(ProjectBytes, GeneratedProjectsWriteTheBytesTheyAlwaysWrote) {
    const std::size_t shard = GetParam();
    const fs::path golden = fs::path(NARVO_SOURCE_DIR) / "tests" / "app" / "project_bytes";
    const auto whole_path = [&](std::size_t i) { return golden / fmt::format("case_{:03}.txt", i); };
    // Only whether the variable is set counts, not its value: 0 or an empty text starts the
    // writing as well.
    if (std::getenv("NARVO_WRITE_PROJECT_BYTES") != nullptr) {
        // The other shards must not write, since they may run at the same time and would replace
        // the same files.
        if (shard != 0) GTEST_SKIP() << "the first shard writes every case";
        fs::create_directories(golden);
        std::string digests;
        for (std::size_t i = 0; i < kCaseCount; ++i) {
            const ProjectCase c = make_case(i);
            const Outcome out = run(c);
            digests += digest_line(i, out) + "\n";
            if (i < kWholeFileCases) std::ofstream(whole_path(i), std::ios::binary | std::ios::trunc) << whole(c, out);
        }
        // The digests are written in one go after the loop, so a run that stops halfway leaves the
        // old file as it was.
        std::ofstream(golden / "digests.txt", std::ios::binary | std::ios::trunc) << digests;
        // Ends as skipped rather than passed, because nothing was compared.
        GTEST_SKIP() << "wrote " << golden;
    }
    const std::vector<std::string> expected = lines_of(file_bytes(golden / "digests.txt"));
    // Stops here when the count is wrong, as the loop below indexes this list by case. A missing
    // file reads as the single line "(no file)" and ends here too.
    ASSERT_EQ(expected.size(), kCaseCount) << golden / "digests.txt";
    // Shard 3, for example, runs the cases 3, 11, 19 and so on up to 315; each of the 8 shards
    // gets 40.
    for (std::size_t i = shard; i < kCaseCount; i += kShards) {
        const ProjectCase c = make_case(i);
        const Outcome out = run(c);
        if (i < kWholeFileCases) {
            // The four whole files fall to shards 0 to 3. A mismatch here does not end the case,
            // so its digest is still compared below.
            EXPECT_EQ(whole(c, out), file_bytes(whole_path(i))) << "case " << i;
        }
        // The lines are compared as text, index included, so a digest file with its lines in
        // another order fails as well.
        if (digest_line(i, out) != expected[i]) {
            ADD_FAILURE() << "case " << i << " differs from " << (golden / "digests.txt") << "\n got: " << digest_line(i, out)
                          << "\nwant: " << expected[i] << "\n"
                          << whole(c, out);
            // The first differing case ends the shard, since its whole outcome has already been
            // printed. One run therefore reports at most one such case per shard, and others may
            // show up after it is dealt with.
            return;
        }
    }
}

// The end of the range is left out, so the parameters are 0 to 7, one for each shard, and together
// they cover all cases.
INSTANTIATE_TEST_SUITE_P(Shards, ProjectBytes, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace narvo
