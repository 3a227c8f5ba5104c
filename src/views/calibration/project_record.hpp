#pragma once

// The Calibration tab's project part: "xcp_workspace", the sessions of the
// open project, and "graph_selected_xcp_sources", every source each Signal
// Graph plots besides its DBC signals: the XCP variables the calibration
// workspace lists and the system variables and other sources the window lists.

#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

#include "base/console_sink.hpp"
#include "json/record.hpp"
#include "project/config.hpp"
#include "series/source_id_json.hpp"
#include "xcp/session_json.hpp"

namespace narvo {

struct CalibrationState;
struct XcpEngine;

struct CalibrationProjectRecord {
    XcpWorkspace xcp_workspace;
    InstanceMap<std::vector<DataSourceId>> graph_selected_xcp_sources;
};

// Project load: the stored definition paths resolved against the project
// file's folder, then each session prepared as a load leaves it.
void apply_load_rules(CalibrationProjectRecord& record, const std::filesystem::path& project_path);
// Project save: the sessions as saved, their paths written relative to the project file's folder.
void apply_save_rules(CalibrationProjectRecord& record, const std::filesystem::path& project_path);

// The change fingerprint: the sessions as saved but for their variables,
// which come from the definition files; a definition that loads after the
// project leaves the project unchanged, while a change to a selection shows.
void apply_fingerprint_rules(CalibrationProjectRecord& record);

// The record's sessions become the engine's: running workers end, the tab's
// window state starts over and the saved definitions start loading; the XCP
// sources of the graphs go to the engine, the others to `window_sources`.
void apply_calibration_record(const CalibrationProjectRecord& record, XcpEngine& xcp, CalibrationState& tab,
                              std::map<std::uint64_t, std::vector<DataSourceId>>& window_sources,
                              const ConsoleSink& console);
// The window's sessions, and per graph the window's sources followed by the
// engine's XCP variables (graphs with none left out).
void collect_calibration_record(const XcpEngine& xcp,
                                const std::map<std::uint64_t, std::vector<DataSourceId>>& window_sources,
                                CalibrationProjectRecord& record);

}  // namespace narvo

namespace narvo::json {

template <>
struct Record<CalibrationProjectRecord> {
    using R = CalibrationProjectRecord;
    static constexpr std::string_view name = "CalibrationProjectRecord";
    static constexpr auto fields =
        std::make_tuple(field_as<ProjectXcpWorkspace>("xcp_workspace", &R::xcp_workspace, kDefault),
                        field("graph_selected_xcp_sources", &R::graph_selected_xcp_sources, kDefault));
};

}  // namespace narvo::json
