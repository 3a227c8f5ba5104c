#pragma once

// The Log Stream tab: a control bar (Arm or Stop, Loop, Skip Tx, Speed), the
// state line and, in a scroll area, the Source Logs, the bus and source
// filter tables and the Summary (drawing code). The tab edits its settings in
// place and hands the window at most one request per frame.

#include <cstdint>
#include <optional>
#include <string>

#include "can/bus_number.hpp"
#include "dbc/database.hpp"
#include "log_stream/control.hpp"
#include "log_stream/tab_state.hpp"

namespace narvo {

struct LogStreamTabContext {
    LogStreamTabState& state;
    std::uint64_t instance = 1;
    const DbcDatabaseMap& databases;
    const BusAliasMap& aliases;
    float toolbar_height = 32.0f;
};

struct LogStreamTabOutput {
    std::optional<LogStreamRequestKind> request;
    bool pick_source_logs = false;  // "+": the window asks for Source Logs
    std::optional<std::string> warning;  // for the console
};

LogStreamTabOutput show_log_stream_tab(const LogStreamTabContext& context);

}  // namespace narvo
