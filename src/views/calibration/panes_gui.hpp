#pragma once

// The parts of the Calibration tab's body, drawn by tab_gui.cpp in this
// order: the settings grid with its definition rows, the available-variables
// pane, and the managed-variables pane with its element rows, tune editors and
// graph cells. Each raises at most one action in the state's slot.

#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "hardware/config.hpp"
#include "views/calibration/state.hpp"

namespace narvo {

// The selected session and what the tab derived for it this frame.
struct CalibrationPane {
    XcpEngine& xcp;
    CalibrationState& state;
    XcpSession& session;
    XcpSessionRuntimeView& view;
    bool editable = false;  // Disconnected or Failed
    bool live = false;      // Connected, DaqReady or DaqRunning
    std::vector<XcpDaqEventInfo> events;  // discovered events usable for DAQ
};

inline const ImVec4 kCalibrationRed(1.0f, 128.0f / 255.0f, 128.0f / 255.0f, 1.0f);

// The action replaces whatever the slot holds.
void raise_calibration_action(CalibrationState& state, CalibrationAction action);
// A hover text, also over a disabled item.
void calibration_hover(const std::string& text);
// A label centred in a cell of the given size.
void centred_label(const char* text, ImVec2 cell, bool strong = false);

void draw_xcp_session_settings(CalibrationPane& pane, std::span<const HardwareChannelConfig> inputs);
// The Cmd/Data Id field: "0x7E0" until clicked, then hexadecimal text committed on Enter or focus loss.
bool draw_xcp_hex_id_field(CalibrationState& state, const std::string& salt, std::uint32_t& value);

void draw_no_definition_hint();
void draw_available_variables(CalibrationPane& pane);
void draw_managed_variables_area(CalibrationPane& pane);

// The tune text field; true when Enter (not a key repeat) was pressed while editing.
bool draw_tune_value_editor(CalibrationState& state, const std::string& key, std::string& text, bool ok, XcpDataType access);

// The Graph cell of a row, with the graphs that plot each XCP source; `graphable` false shows a disabled "+".
void draw_managed_graph_cell(CalibrationState& state, const XcpGraphSources& shown_in, const std::string& session_id,
                             const std::string& variable_key, bool graphable);

}  // namespace narvo
