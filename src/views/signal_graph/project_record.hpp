#pragma once

// The Signal Graph's keys in the project file: per graph its signals, layout,
// fit mode, sidebar width, dark mode, bookmarks and signal list widths, the
// colour map every graph shares, and the older single-valued keys older
// readers know ("selected_signals", "graph_layout_mode", ...).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "project/config.hpp"
#include "views/signal_graph/colors.hpp"
#include "views/signal_graph/state.hpp"

namespace narvo {

// One signal selected for plotting as stored: [bus, id, name] (the New
// form), or [id, name] (the Old form, bus 0's).
struct SavedSignal {
    std::optional<std::int32_t> bus;  // none: the Old form
    std::uint32_t message_id = 0;
    std::string signal_name;
    friend bool operator==(const SavedSignal&, const SavedSignal&) = default;
};

struct SignalGraphProjectRecord {
    std::vector<SavedSignal> selected_signals;
    std::vector<json::Value> graph_signal_colors;
    std::optional<InstanceMap<std::vector<SavedSignal>>> graph_selected_signals;
    json::Value graph_signal_column_widths = graph_column_widths_value(default_graph_column_widths());
    GraphLayoutMode graph_layout_mode = GraphLayoutMode::SharedAxis;
    GraphFitMode graph_fit_mode = GraphFitMode::XY;
    std::optional<InstanceMap<GraphLayoutMode>> graph_layout_modes;
    std::optional<InstanceMap<GraphFitMode>> graph_fit_modes;
    std::optional<InstanceMap<json::Value>> graph_signal_column_widths_map;
    std::optional<InstanceMap<float>> graph_sidebar_widths;
    std::optional<InstanceMap<bool>> graph_dark_modes;
    std::optional<InstanceMap<json::Value>> graph_bookmarks;
};

// Project load: signals without a bus are bus 0's, the older single-valued
// keys fill the per-graph maps they stand for, sidebar widths and bookmarks are cleaned.
void apply_load_rules(SignalGraphProjectRecord& record);
// Project save: the single-valued widths, layout and fit mode follow graph 1.
void apply_save_rules(SignalGraphProjectRecord& record);

// Bookmarks of one graph: negative or non-finite times removed, memos cut to
// 40 display columns, at most 99 kept.
json::Value sanitize_graph_bookmarks(const json::Value& bookmarks);

// Replaces the graphs and the colour map with the record's (after its load
// rules). Entries that cannot be read are skipped.
void apply_signal_graph_record(const SignalGraphProjectRecord& record, std::map<std::uint64_t, GraphState>& graphs,
                               SignalColorMap& colors);
// Stores per-graph entries for the graphs given (stored entries of other
// graphs kept), the older single list of every graph's signals, the
// single-valued keys from graph 1, and the colour map.
void collect_signal_graph_record(const std::map<std::uint64_t, GraphState>& graphs, const SignalColorMap& colors,
                                 SignalGraphProjectRecord& record);

}  // namespace narvo

namespace narvo::json {

// The two stored forms, each with the reader's errors for a value of another
// shape: "invalid length 4, expected tuple variant SavedSignal::New with 3
// elements" and the like.
Result<SavedSignal> read_saved_signal_new(const Value& v, const ReadContext& ctx);
Result<SavedSignal> read_saved_signal_old(const Value& v, const ReadContext& ctx);

// Either form; neither fails with "data did not match any variant of untagged enum SavedSignal".
template <>
struct Codec<SavedSignal> {
    static Result<SavedSignal> read(const Value& v, const ReadContext& ctx);
    static Value write(const SavedSignal& signal);
};

template <>
struct Enum<GraphLayoutMode> {
    static constexpr std::string_view name = "GraphLayoutMode";
    static constexpr std::array variants = {
        variant("SharedAxis", GraphLayoutMode::SharedAxis), variant("OverlayEach", GraphLayoutMode::OverlayEach),
        variant("StackedLanes", GraphLayoutMode::StackedLanes), variant("ValueTiles", GraphLayoutMode::ValueTiles),
    };
};

// Written as "XY" / "YOnly"; older files say "All" or "Each" for XY and "XOnly" for YOnly.
template <>
struct Codec<GraphFitMode> {
    static Result<GraphFitMode> read(const Value& v, const ReadContext& ctx);
    static Value write(GraphFitMode mode) { return Value(mode == GraphFitMode::XY ? "XY" : "YOnly"); }
};

template <>
struct Record<SignalGraphProjectRecord> {
    using R = SignalGraphProjectRecord;
    static constexpr std::string_view name = "SignalGraphProjectRecord";
    static constexpr auto fields = std::make_tuple(
        field("selected_signals", &R::selected_signals, kDefault),
        field("graph_signal_colors", &R::graph_signal_colors, kDefault),
        field("graph_selected_signals", &R::graph_selected_signals, kOptional),
        field("graph_signal_column_widths", &R::graph_signal_column_widths, kDefault),
        field("graph_layout_mode", &R::graph_layout_mode, kDefault), field("graph_fit_mode", &R::graph_fit_mode, kDefault),
        field("graph_layout_modes", &R::graph_layout_modes, kOptional),
        field("graph_fit_modes", &R::graph_fit_modes, kOptional),
        field("graph_signal_column_widths_map", &R::graph_signal_column_widths_map, kOptional),
        field("graph_sidebar_widths", &R::graph_sidebar_widths, kOptional),
        field("graph_dark_modes", &R::graph_dark_modes, kOptional), field("graph_bookmarks", &R::graph_bookmarks, kOptional));
};

}  // namespace narvo::json
