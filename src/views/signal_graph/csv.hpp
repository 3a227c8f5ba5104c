#pragma once

// What a Signal Graph hands the CSV export: its visible plotted signals, all
// of their points (not only the window shown), in the graph's order.

#include <filesystem>
#include <span>
#include <vector>

#include "loading/csv_export.hpp"
#include "views/signal_graph/plotted.hpp"

namespace narvo {

// The name the save dialog proposes.
inline constexpr const char* kGraphCsvFileName = "narvo_graph_signals.csv";

// One source per plotted signal that is not hidden, sharing its points buffer.
std::vector<CsvSignalSource> graph_csv_sources(std::span<const PlottedSignal> plotted, const SignalKeySet& hidden);

// The chosen path, with ".csv" added when its file name has no extension
// (no dot after the name's first character: ".hidden" becomes ".hidden.csv").
std::filesystem::path graph_csv_target(const std::filesystem::path& chosen);

}  // namespace narvo
