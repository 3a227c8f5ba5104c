/*
 * Translates between the graphs in memory and their record in the project, and reads and writes
 * the JSON forms of its signals, fit modes and colours. On load, apply_load_rules first fills the
 * per-graph maps a project lacks from the single-valued keys, and apply_signal_graph_record then
 * rebuilds the graphs and the colour map from those maps. On save, collect_signal_graph_record
 * writes into an existing record, so entries of graphs it is not given survive only if that record
 * is the one loaded before. Both directions use SignalKey as a signal's identity, which makes the
 * two stored signal forms equal once converted.
 */
#include "views/signal_graph/project_record.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "project/load_save_rules.hpp"
#include "base/utf8.hpp"

namespace narvo::json {

// Five names fold into two modes, and the writer knows only those two, so a project holding "Each"
// is saved again as "XY". The list of names serves the error text alone; a new name needs an entry
// there and in the comparisons.
Result<GraphFitMode> Codec<GraphFitMode>::read(const Value& v, const ReadContext& ctx) {
    // Every name the reader takes, older ones included.
    static constexpr std::string_view names[] = {"All", "Each", "XY", "XOnly", "YOnly"};
    if (!v.is_string()) return std::unexpected(invalid_type(ctx, v, "a GraphFitMode name"));
    const std::string& s = v.as_string();
    if (s == "XY" || s == "All" || s == "Each") return GraphFitMode::XY;
    if (s == "YOnly" || s == "XOnly") return GraphFitMode::YOnly;
    return std::unexpected(unknown_variant(ctx, v, s, names, std::size(names)));
}

namespace {

// A tuple variant of `count` elements: bus (New only), message id, signal name.
Result<SavedSignal> read_saved_signal_form(const Value& v, const ReadContext& ctx, bool with_bus) {
    // Both forms share this reader: with_bus chooses the expected length and the wording of the
    // errors together, so the message always names the form that was tried.
    const std::string_view expected = with_bus ? "tuple variant SavedSignal::New" : "tuple variant SavedSignal::Old";
    const std::string_view with_length =
        with_bus ? "tuple variant SavedSignal::New with 3 elements" : "tuple variant SavedSignal::Old with 2 elements";
    if (!v.is_array()) return std::unexpected(invalid_type(ctx, v, expected));
    const auto& items = v.as_array();
    const std::size_t count = with_bus ? 3 : 2;
    // The exact length is checked before an element is touched, which keeps the indexing below in
    // bounds and makes the forms exclude each other: three elements can never pass as the Old
    // form.
    if (items.size() != count) return std::unexpected(invalid_length(ctx, v, items.size(), with_length));
    SavedSignal signal;
    std::size_t at = 0;
    // The index moves past a bus only when there is one. In [2, 291, "Speed"] the id is then read
    // at 1 and the name at 2; in [291, "Speed"] they are at 0 and 1. Without a bus the field stays
    // empty, which marks the Old form.
    if (with_bus) {
        auto bus = Codec<std::int32_t>::read(items[at++], ctx);
        if (!bus) return std::unexpected(bus.error());
        signal.bus = *bus;
    }
    auto id = Codec<std::uint32_t>::read(items[at++], ctx);
    if (!id) return std::unexpected(id.error());
    signal.message_id = *id;
    auto name = Codec<std::string>::read(items[at], ctx);
    if (!name) return std::unexpected(name.error());
    signal.signal_name = std::move(*name);
    return signal;
}

}  // namespace

Result<SavedSignal> read_saved_signal_new(const Value& v, const ReadContext& ctx) {
    return read_saved_signal_form(v, ctx, true);
}

Result<SavedSignal> read_saved_signal_old(const Value& v, const ReadContext& ctx) {
    return read_saved_signal_form(v, ctx, false);
}

// The order of the two attempts does not change the result, since the lengths differ. Their own
// errors are dropped: a three-element array with a bad id reports only the general message, so
// callers wanting the exact reason use the single-form readers.
Result<SavedSignal> Codec<SavedSignal>::read(const Value& v, const ReadContext& ctx) {
    if (auto signal = read_saved_signal_new(v, ctx)) return signal;
    if (auto signal = read_saved_signal_old(v, ctx)) return signal;
    return std::unexpected(make_error(ctx, "data did not match any variant of untagged enum SavedSignal", v.end()));
}

// The bus is written only when set, so a signal keeps the form it was read in: no bus, id 291 and
// "Speed" give [291, "Speed"]. After the load rules every selected signal has a bus and is written
// with three elements.
Value Codec<SavedSignal>::write(const SavedSignal& signal) {
    Value out = Value::array();
    if (signal.bus) out.push(Value(std::int64_t{*signal.bus}));
    out.push(Value(std::uint64_t{signal.message_id}));
    out.push(Value(signal.signal_name));
    return out;
}

}  // namespace narvo::json

namespace narvo {

namespace {

// An unsigned value above the signed maximum gives none, as the cast would otherwise turn it
// negative. A value of any other kind, a string for instance, gives none too.
std::optional<std::int64_t> integer_of(const json::Value& v) {
    if (v.kind() == json::Kind::U64) {
        return v.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::nullopt
                   : std::optional<std::int64_t>(static_cast<std::int64_t>(v.as_u64()));
    }
    if (v.kind() == json::Kind::I64) return v.as_i64();
    return std::nullopt;
}

// The Old form is bus 0's.
SignalKey saved_signal(const SavedSignal& signal) {
    // bus_from_stored here and stored_bus in saved_signal_value have to stay inverse to each
    // other, or a signal would come back from a save under another key and lose its colour.
    return SignalKey{bus_from_stored(static_cast<StoredBusNumber>(signal.bus.value_or(0))), signal.message_id,
                     signal.signal_name};
}

// The bus is set even when it is 0, so keys coming from the graphs are always stored in the New
// form.
SavedSignal saved_signal_value(const SignalKey& key) {
    return SavedSignal{static_cast<std::int32_t>(stored_bus(key.bus)), key.message_id, key.signal_name};
}

// Gives none for an entry with a missing or malformed member, so that the caller can pass over one
// bad colour and keep the rest.
std::optional<std::pair<SignalKey, Rgba>> saved_color(const json::Value& v) {
    if (!v.is_object()) return std::nullopt;
    const json::Value* bus = v.find("bus");
    const json::Value* id = v.find("id");
    const json::Value* signal = v.find("signal");
    const json::Value* rgb = v.find("rgb");
    // The pointers are tested before they are used, and the count of three has to hold because the
    // channel loop indexes 0 to 2 without a check of its own.
    if (!bus || !id || !signal || !rgb || !signal->is_string() || !rgb->is_array() || rgb->as_array().size() != 3) {
        return std::nullopt;
    }
    // The members are repacked as [bus, id, signal] so that colours go through the same reader,
    // and the same integer limits, as selected signals. Its error is not passed on, so an empty
    // context is enough.
    json::Value triple = json::Value::array();
    triple.push(*bus);
    triple.push(*id);
    triple.push(*signal);
    const auto stored = json::read_saved_signal_new(triple, json::ReadContext{});
    if (!stored) return std::nullopt;
    const std::optional<SignalKey> key = saved_signal(*stored);
    Rgba color;
    // The pointers tie each array position to its channel: [255, 128, 0] sets r to 255, g to 128
    // and b to 0.
    std::uint8_t* channels[3] = {&color.r, &color.g, &color.b};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto c = integer_of(rgb->as_array()[i]);
        // A channel out of range rejects the whole entry. Without this test 256 would wrap to 0 in
        // the cast and show a wrong colour.
        if (!c || *c < 0 || *c > 255) return std::nullopt;
        *channels[i] = static_cast<std::uint8_t>(*c);
    }
    return std::pair{*key, color};
}

// The counterpart of saved_color: member names and channel order have to match what it looks up.
json::Value saved_color_value(const SignalKey& key, const Rgba& color) {
    json::Value out = json::Value::object();
    out.push_member("bus", json::Value(std::int64_t{stored_bus(key.bus)}));
    out.push_member("id", json::Value(std::uint64_t{key.message_id}));
    out.push_member("signal", json::Value(key.signal_name));
    json::Value rgb = json::Value::array();
    for (std::uint8_t c : {color.r, color.g, color.b}) rgb.push(json::Value(std::uint64_t{c}));
    out.push_member("rgb", std::move(rgb));
    return out;
}

// A signal of the Old form [id, name] is bus 0's.
SavedSignal with_bus(SavedSignal signal) {
    // Only a missing bus is filled in; a stored one is kept, so running this twice changes
    // nothing.
    if (!signal.bus) signal.bus = 0;
    return signal;
}

// A bookmark is a bare number or an object with a numeric "time_s": 12.5 and {"time_s": 12.5} both
// give 12.5. The range is left to the caller.
std::optional<double> bookmark_time(const json::Value& bookmark) {
    if (bookmark.is_number()) return bookmark.as_double();
    const json::Value* time = bookmark.is_object() ? bookmark.find("time_s") : nullptr;
    if (time && time->is_number()) return time->as_double();
    return std::nullopt;
}

// Older readers know one graph: the single-valued keys follow graph 1.
void follow_graph_one(SignalGraphProjectRecord& r) {
    // Without an entry for graph 1 the widths come from a fresh record, so a value left from an
    // earlier load or save does not linger in the key.
    const auto* widths = instance_value(r.graph_signal_column_widths_map, 1);
    r.graph_signal_column_widths = widths ? *widths : SignalGraphProjectRecord{}.graph_signal_column_widths;
    // A graph 1 without an entry shows a new graph's layout and fit, so the keys say those.
    const GraphState shown;
    const auto* layout = instance_value(r.graph_layout_modes, 1);
    r.graph_layout_mode = layout ? *layout : shown.layout;
    const auto* fit = instance_value(r.graph_fit_modes, 1);
    r.graph_fit_mode = fit ? *fit : shown.fit_mode;
}

}  // namespace

void apply_load_rules(SignalGraphProjectRecord& r) {
    // This has to come before the per-graph map is filled below, because that step copies this
    // list as graph 1's and the copies need their bus already.
    for (auto& signal : r.selected_signals) signal = with_bus(signal);
    if (r.graph_selected_signals) {
        for (auto& [instance, list] : *r.graph_selected_signals) {
            for (auto& signal : list) signal = with_bus(signal);
        }
    } else {
        r.graph_selected_signals = InstanceMap<std::vector<SavedSignal>>{{1, r.selected_signals}};
    }
    // Only a wholly absent map is filled. Where the project has one, its entries win over the
    // single-valued key, even if some graphs are not in it.
    if (!r.graph_layout_modes) r.graph_layout_modes = for_all_instances(r.graph_layout_mode);
    if (!r.graph_fit_modes) r.graph_fit_modes = for_all_instances(r.graph_fit_mode);
    if (!r.graph_signal_column_widths_map) r.graph_signal_column_widths_map = for_all_instances(r.graph_signal_column_widths);
    // Dark mode has no single-valued key to take over, so a project without the map starts with it
    // off.
    if (!r.graph_dark_modes) r.graph_dark_modes = for_all_instances(false);

    // The map is built anew from the usable entries: instance 0 and widths that are zero,
    // negative, infinite or NaN fall out. Afterwards the map is always present, though it may be
    // empty.
    InstanceMap<float> widths;
    for (const auto& [instance, width] : r.graph_sidebar_widths.value_or(InstanceMap<float>{})) {
        if (instance != 0 && std::isfinite(width) && width > 0.0f) widths.emplace(instance, width);
    }
    r.graph_sidebar_widths = std::move(widths);
    if (r.graph_bookmarks) {
        for (auto& [instance, list] : *r.graph_bookmarks) list = sanitize_graph_bookmarks(list);
    }
}

// Reads only graph 1's map entries and writes only the single-valued keys, so it does no harm
// after collect_signal_graph_record, which ends its graph part with the same step.
void apply_save_rules(SignalGraphProjectRecord& r) { follow_graph_one(r); }

// A value that is not an array is handed back unchanged. Otherwise the bookmarks keep their stored
// order; nothing is sorted or merged.
json::Value sanitize_graph_bookmarks(const json::Value& bookmarks) {
    if (!bookmarks.is_array()) return bookmarks;
    json::Value out = json::Value::array();
    for (const auto& bookmark : bookmarks.as_array()) {
        const auto time = bookmark_time(bookmark);
        // The finite test is needed beside the comparison, since NaN < 0.0 is false and would let
        // NaN through. A time of exactly 0 is kept.
        if (!time || !std::isfinite(*time) || *time < 0.0) continue;
        json::Value kept = bookmark;
        // The memo is shortened in the copy, as the input is const. The pointer leads into that
        // copy, so the new text must be in place before the copy is moved out. Bare numbers have
        // no memo and pass as they are.
        if (json::Value* memo = kept.is_object() ? kept.find("memo") : nullptr; memo && memo->is_string()) {
            std::string text = memo->as_string();
            truncate_to_display_width(text);
            *memo = json::Value(std::move(text));
        }
        out.push(std::move(kept));
        // Counting the kept entries, not those read, means dropped bookmarks do not use up places;
        // after the 99th the rest of the list is ignored.
        if (out.as_array().size() == 99) break;
    }
    return out;
}

void apply_signal_graph_record(const SignalGraphProjectRecord& r, std::map<std::uint64_t, GraphState>& graphs,
                               SignalColorMap& colors) {
    graphs.clear();
    colors.clear();
    // Collects each instance named in at least one map, so a graph that has only a dark mode entry
    // is still created. The maps need not cover the same graphs.
    std::vector<std::uint64_t> instances;
    const auto note = [&](std::uint64_t instance) {
        if (std::find(instances.begin(), instances.end(), instance) == instances.end()) instances.push_back(instance);
    };
    if (r.graph_selected_signals) for (const auto& [instance, list] : *r.graph_selected_signals) note(instance);
    if (r.graph_layout_modes) for (const auto& [instance, mode] : *r.graph_layout_modes) note(instance);
    if (r.graph_fit_modes) for (const auto& [instance, mode] : *r.graph_fit_modes) note(instance);
    if (r.graph_bookmarks) for (const auto& [instance, list] : *r.graph_bookmarks) note(instance);
    if (r.graph_sidebar_widths) for (const auto& [instance, width] : *r.graph_sidebar_widths) note(instance);
    if (r.graph_dark_modes) for (const auto& [instance, dark] : *r.graph_dark_modes) note(instance);
    if (r.graph_signal_column_widths_map) for (const auto& [instance, widths] : *r.graph_signal_column_widths_map) note(instance);

    for (std::uint64_t instance : instances) {
        // The lookup creates a graph with default values, and each setting below is replaced only
        // if the record has one for this instance.
        GraphState& graph = graphs[instance];
        if (const auto* list = instance_value(r.graph_selected_signals, instance)) {
            for (const SavedSignal& entry : *list) {
                SignalKey key = saved_signal(entry);
                // A repeated signal keeps its first position. The comparison is made on converted
                // keys, so [291, "Speed"] and [0, 291, "Speed"] count as the same signal.
                if (std::find(graph.selected_signals.begin(), graph.selected_signals.end(), key) == graph.selected_signals.end()) {
                    graph.selected_signals.push_back(std::move(key));
                }
            }
        }
        if (const auto* mode = instance_value(r.graph_layout_modes, instance)) graph.layout = *mode;
        if (const auto* mode = instance_value(r.graph_fit_modes, instance)) graph.fit_mode = *mode;
        // A non-finite width leaves the default in place, also for a record that did not go
        // through the load rules.
        if (const auto* width = instance_value(r.graph_sidebar_widths, instance); width && std::isfinite(*width)) {
            graph.sidebar_width = *width;
        }
        if (const auto* dark = instance_value(r.graph_dark_modes, instance)) graph.dark = *dark;
        if (const json::Value* list = instance_value(r.graph_bookmarks, instance)) graph.bookmarks = read_detailed_bookmarks(*list);
        if (const json::Value* widths = instance_value(r.graph_signal_column_widths_map, instance)) {
            graph.column_widths = graph_column_widths_from_value(*widths);
        }
    }
    for (const json::Value& entry : r.graph_signal_colors) {
        // Assignment lets the last of several entries for one signal win; an unreadable entry is
        // skipped.
        if (auto color = saved_color(entry)) colors[color->first] = color->second;
    }
}

void collect_signal_graph_record(const std::map<std::uint64_t, GraphState>& graphs, const SignalColorMap& colors,
                                 SignalGraphProjectRecord& r) {
    const GraphState defaults;
    for (const auto& [instance, graph] : graphs) {
        // A graph tab that was only looked at adds nothing to a project that never stored it.
        const bool stored_before = instance_value(r.graph_selected_signals, instance) != nullptr;
        const bool untouched = graph.selected_signals.empty() && graph.layout == defaults.layout &&
                               graph.fit_mode == defaults.fit_mode && graph.dark == defaults.dark &&
                               graph.sidebar_width == defaults.sidebar_width && graph.bookmarks.empty() &&
                               graph.column_widths == defaults.column_widths;
        // A graph stored before is written even when it is back at its defaults; otherwise its old
        // signals would stay in the record and return at the next load.
        if (untouched && !stored_before) continue;
        std::vector<SavedSignal> selected;
        for (const SignalKey& key : graph.selected_signals) selected.push_back(saved_signal_value(key));
        // The selection is stored even when empty, which is also what marks the graph as stored
        // for the test above on later saves.
        set_instance(r.graph_selected_signals, instance, std::move(selected));
        set_instance(r.graph_layout_modes, instance, graph.layout);
        set_instance(r.graph_fit_modes, instance, graph.fit_mode);
        set_instance(r.graph_sidebar_widths, instance, graph.sidebar_width);
        set_instance(r.graph_dark_modes, instance, graph.dark);
        set_instance(r.graph_bookmarks, instance, write_detailed_bookmarks(graph.bookmarks));
        set_instance(r.graph_signal_column_widths_map, instance, graph_column_widths_value(graph.column_widths));
    }
    // The older single list holds every graph's signals once, sorted by bus,
    // message identifier and name; the other single-valued keys follow graph 1.
    if (r.graph_selected_signals) {
        // The keys are gathered from the record and not from the graphs given, so signals of
        // stored graphs that are not open now stay in the older list.
        std::vector<SignalKey> all;
        for (const auto& [instance, list] : *r.graph_selected_signals) {
            for (const SavedSignal& entry : list) all.push_back(saved_signal(entry));
        }
        const auto order = [](const SignalKey& k) { return std::tie(k.bus, k.message_id, k.signal_name); };
        // std::unique removes only neighbours, so the sort has to come first. If graph 1 shows A
        // and graph 2 shows A and B, the list ends up with A and B.
        std::sort(all.begin(), all.end(), [&](const SignalKey& a, const SignalKey& b) { return order(a) < order(b); });
        all.erase(std::unique(all.begin(), all.end()), all.end());
        r.selected_signals.clear();
        for (const SignalKey& key : all) r.selected_signals.push_back(saved_signal_value(key));
    }
    // Has to follow the loop above, because it reads the maps that loop fills.
    follow_graph_one(r);

    // One colour entry per key, in a stable order so the project text does not churn.
    std::vector<std::pair<SignalKey, Rgba>> sorted(colors.begin(), colors.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first.bus, a.first.message_id, a.first.signal_name) <
               std::tie(b.first.bus, b.first.message_id, b.first.signal_name);
    });
    // Colours are replaced as a whole, unlike the per-graph entries: one no longer in the map
    // disappears from the project.
    r.graph_signal_colors.clear();
    for (const auto& [key, color] : sorted) r.graph_signal_colors.push_back(saved_color_value(key, color));
}

}  // namespace narvo
