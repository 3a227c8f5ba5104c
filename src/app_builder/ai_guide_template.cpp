/*
 * Holds the guide's fixed text as one compile-time string. It runs from the title, task and rules
 * through the shape reference to the current package, and build_app_builder_ai_guide relies on
 * that order when it cuts the text at the two markers. The rules at the top go into every guide,
 * while the shape lines and the package section can each be left out by an option. The examples
 * share ids across lines, such as Variable block 103 and Timer 104, but each line stands alone and
 * together they form no complete package.
 */
#include "app_builder/ai_guide.hpp"

namespace narvo {

namespace {

// Every line of the shape reference is one JSON object whose single key names
// the record it shows; a test reads each with the program's own readers.
constexpr std::string_view kTemplate = R"GUIDE(Narvo App Builder AI Guide

Task: create or modify a Narvo App Builder package (.nrvapp) using the native JSON schema below.
Return exactly one JSON object: the whole package. Write no explanations and no Markdown fences.

Rules:
- Keep "schema_version" at 2.
- Widget ids and block ids are unique numbers. Every widget, Variable block, Timer block and link end that a field refers to must exist.
- "next_id" is greater than every widget id and every block id.
- Positions are [x, y] and sizes are [width, height], in canvas points; (0, 0) is the top-left corner of a canvas.
- Arrange widgets and blocks in clear rows or columns; rectangles never overlap and stand at least 16 px apart unless the user asks otherwise.
- A Condition block needs both a True and a False outgoing link.
- Frame payload "data" holds byte values 0 to 255, at most 64 bytes.
- Keep field names and enum names exactly as written in the current package and below. Invent no fields and no variants.
- Measurement, SendFrame and RunScript actions are external actions: an imported app opens in Safe Preview and runs them only after the user approves them.
- Use a Set block for every widget update and an Action block for every command. Never generate the older kinds SetWidgetText, SetWidgetStatus, SetWidgetProgress, Log, StartMeasurement, StopMeasurement or SendFrame blocks.
- Result table rows are 1-based. SetRow refuses a zero, negative, fractional or too large row with a runtime warning. AppendRow is read only from old packages; do not generate it.
- Keep "channel_aliases", "hardware_channels" and "log_storage_settings" as they are unless the user asks to change them.
- .nrvapp (the App Builder's JSON package) and .narvo (Script code) are separate formats edited in separate editors: deliver them as separate documents.
- When a flow uses a Script or system variables, tell the user which scripts to create, which system variables to declare with which initial values, and how blocks and scripts exchange values.

Native schema reference (JSON shapes):
{"app_style": {"background_color": [248, 248, 248, 255]}}
{"widget": {"id": 1, "name": "Start_Button", "kind": {"Button": {"label": "Start"}}, "position": [24.0, 48.0], "size": [120.0, 40.0], "style": {"font_scale": 1.0, "visual_scale": 1.0, "horizontal_align": "Center", "vertical_align": "Middle", "border_width": 1, "corner_radius": 4.0}, "binding": {"bus": null, "message_id": null, "signal": null}, "value_transform": {"scale": 1.0, "offset": 0.0, "range_min": 0.0, "range_max": 100.0}}}
{"widget_style": {"font_scale": 1.0, "visual_scale": 1.0, "horizontal_align": "Left", "vertical_align": "Top", "background_color": [255, 255, 255, 255], "text_color": [20, 20, 20, 255], "accent_color": [0, 191, 255, 255], "border_color": [130, 145, 160, 255], "border_width": 1, "corner_radius": 4.0}}
{"widget_kind": {"Button": {"label": "Start"}}}
{"widget_kind": {"Label": {"text": "Ready"}}}
{"widget_kind": {"Toggle": {"label": "Enable", "value": false}}}
{"widget_kind": {"Gauge": {"label": "Engine Speed", "value": 0.0, "min": 0.0, "max": 8000.0}}}
{"widget_kind": {"StatusLight": {"label": "Inspection", "state": "Idle"}}}
{"widget_kind": {"Metric": {"label": "Torque", "value": 0.0, "unit": "Nm"}}}
{"widget_kind": {"Progress": {"label": "Progress", "value": 0.0}}}
{"widget_kind": {"ResultTable": {"columns": ["No.", "Result"], "max_rows": 10, "column_width": 120.0}}}
{"widget_kind": {"Shape": {"shape": "Rectangle", "stroke_width": 2.0}}}
{"widget_kind": {"Textbox": {"mode": "Output", "text": "Text"}}}
{"widget_kind": {"Line": {"stroke_width": 2.0, "style": "Solid", "left_edge": "None", "right_edge": "Arrow", "rotation_deg": 0.0}}}
{"binding": {"bus": 1, "message_id": 256, "signal": "EngineSpeed", "signal_snapshot": {"display_name": "EngineSpeed", "start_bit": 0, "bit_len": 16, "byte_order": "LittleEndian", "value_type": "Unsigned", "factor": 1.0, "offset": 0.0, "unit": "rpm"}}}
{"block": {"id": 100, "name": "Startup_1", "kind": "OnAppStart", "position": [32.0, 72.0], "size": [120.0, 40.0], "enabled": true}}
{"block_kind": "OnAppStart"}
{"block_kind": {"OnWidgetClick": {"widget_id": 1}}}
{"block_kind": {"OnFrameReceived": {"bus": 1, "id": 256}}}
{"block_kind": {"Timer": {"period_ms": 1000}}}
{"block_kind": {"Variable": {"output": "count", "formula": {"initial": {"Variable": 103}, "steps": [{"op": "Add", "source": {"ConstantNumber": 1.0}}], "fallback": 0.0}}}}
{"block_kind": {"Condition": {"label": "Speed high?", "condition": {"left": {"Widget": 4}, "op": "GreaterOrEqual", "right": {"ConstantNumber": 3000.0}, "value": 0.0}}}}
{"block_kind": {"Set": {"config": {"target": "WidgetText", "widget_id": 3, "value": {"ConstantText": "Running"}, "status": "Idle"}}}}
{"block_kind": {"Action": {"action": {"WriteLog": {"message": "Hello from App Builder"}}}}}
{"block_kind": "End"}
{"value_source": {"ConstantNumber": 0.0}}
{"value_source": {"ConstantText": "OK"}}
{"value_source": {"ConstantBool": true}}
{"value_source": {"Widget": 4}}
{"value_source": {"Variable": 103}}
{"value_source": {"SystemVariable": "crc_result"}}
{"value_source": {"Signal": {"bus": 1, "message_id": 256, "signal": "EngineSpeed"}}}
{"action": {"WriteLog": {"message": "Started"}}}
{"action": {"Measurement": {"operation": "Start"}}}
{"action": {"Timer": {"timer_id": 104, "operation": "Stop"}}}
{"action": {"SendFrame": {"bus": 1, "id": 291, "data": [1, 2, 3, 4, 5, 6, 7, 8]}}}
{"action": {"RunScript": {"script_name": "crc_equation"}}}
{"action": {"Table": {"widget_id": 5, "operation": "SetRow", "row": {"Variable": 103}, "values": [{"Variable": 103}, {"ConstantText": "OK"}]}}}
{"action": {"Table": {"widget_id": 5, "operation": "ClearRows", "row": {"ConstantNumber": 1.0}, "values": []}}}
{"connection": {"from": 100, "to": 101, "branch": "Always"}}
{"connection": {"from": 102, "to": 103, "branch": "True"}}
{"connection": {"from": 102, "to": 104, "branch": "False"}}

==================== CURRENT .NRVAPP SCHEMA ====================

Current .nrvapp package:
{}
)GUIDE";

}  // namespace

// The view refers to static storage, so it stays valid for the whole run, also as a default
// argument. Whoever edits the text must keep both marker lines identical to kGuideSchemaMarker and
// kGuideCurrentAppMarker, or building the guide returns an error. The package replaces the last
// "{}" in the text, so no such pair may follow the placeholder. Other braces need no doubling,
// because the text is filled by plain replacement and not by a format call. The closing sequence
// of the raw string must not occur within the text.
std::string_view app_builder_guide_template() { return kTemplate; }

}  // namespace narvo
