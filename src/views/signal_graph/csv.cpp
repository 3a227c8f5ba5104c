/*
 * Turns a graph's plotted signals into sources for the CSV export and settles the path they are
 * saved under.
 */
#include "views/signal_graph/csv.hpp"

namespace narvo {

std::vector<CsvSignalSource> graph_csv_sources(std::span<const PlottedSignal> plotted, const SignalKeySet& hidden) {
    std::vector<CsvSignalSource> sources;
    for (const PlottedSignal& s : plotted) {
        if (hidden.contains(s.key)) continue;
        // A signal without a points buffer gets an empty one, so it keeps its place and its source
        // never holds null.
        sources.push_back(CsvSignalSource{s.name, static_cast<std::uint32_t>(s.key.bus), s.key.message_id,
                                          s.points ? s.points : std::make_shared<const GraphPoints>()});
    }
    return sources;
}

std::filesystem::path graph_csv_target(const std::filesystem::path& chosen) {
    const std::string name = chosen.filename().string();
    if (name.size() > 1 && name.find('.', 1) != std::string::npos) return chosen;
    return chosen.parent_path() / (name + ".csv");
}

}  // namespace narvo
