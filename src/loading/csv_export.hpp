#pragma once

// Decoded-signal CSV export: the points of plotted DBC signals written as one
// CSV file ("time_s,bus,id,signal,value", one line per point, source after
// source), on a worker thread that reports over the export channel. The file
// is written to a ".tmp" sibling and renamed over the target when complete,
// so a failed export leaves no partial file and an earlier file untouched.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.hpp"
#include "loading/log_export.hpp"
#include "series/points.hpp"

namespace narvo {

// One plotted signal to write; the points are shared with the graph, read only.
struct CsvSignalSource {
    std::string signal_name;
    std::uint32_t bus = 1;
    std::uint32_t message_id = 0;
    std::shared_ptr<const std::vector<GraphPoint>> points;
};

// What a Signal Graph tab hands the window for one frame: the path chosen in
// its save dialog (default name "narvo_graph_signals.csv") and its sources.
struct GraphCsvExportRequest {
    std::filesystem::path path;
    std::vector<CsvSignalSource> sources;
};

inline constexpr std::string_view kCsvHeader = "time_s,bus,id,signal,value\n";
inline constexpr std::size_t kCsvBufferBytes = 256 * 1024;
inline constexpr std::uint64_t kCsvProgressLines = 16'384;

// The value column: the shortest decimal text that reads back as the same
// double, never in exponent form and without a trailing ".0" (1e21 gives a 1
// and 21 zeros); "NaN", "inf" and "-inf" for the special values.
std::string csv_number_text(double value);
// The signal column: quoted (inner quotes doubled) when the name holds a
// comma, a double quote, CR or LF; as it is otherwise.
std::string csv_field_text(std::string_view name);
// One line with its line end: "{:.6},{},0x{:X},{},{}\n".
std::string csv_signal_line(double time_s, std::uint32_t bus, std::uint32_t message_id, std::string_view field,
                            double value);

// Writes the file; the number of lines (samples) written, or why it failed.
// Progress after every 16,384th line and after the last.
std::expected<std::uint64_t, std::string> export_csv_signals(const std::filesystem::path& target,
                                                             const std::vector<CsvSignalSource>& sources,
                                                             const Sender<FileExportMessage>& sender);

// Thread body: the export and its one final message ("samples").
void run_csv_signal_export(Sender<FileExportMessage> sender, std::filesystem::path target,
                           std::vector<CsvSignalSource> sources);

}  // namespace narvo
