#pragma once

// The window record's buses: a DBC loaded into one of them, the way the top
// panel's file dialog, the project load and "@dbc.load" all do it.

#include <string>

#include "can/frame.hpp"

namespace narvo {

class AnalyzerApp;

// Loads a DBC into a bus and reports on the console; caches decoded with the
// old database are emptied. Whether the DBC was loaded.
bool load_dbc_into_bus(AnalyzerApp& app, const std::string& path, BusNumber bus);

}  // namespace narvo
