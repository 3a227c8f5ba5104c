/*
 * Converts the Signal Graph state to and from its stored form in the project. Loading gathers
 * every instance number the per-graph maps mention, rebuilds a state for each, and then reads the
 * colours, which all graphs share. Saving writes the per-graph maps first and derives the older
 * single-valued keys from them, so that order must stay. Both directions use the same small
 * converters for signal keys and colours. Malformed signal or colour entries are skipped one by
 * one, so a damaged entry costs only itself.
 */
#include "app/signal_graphs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace narvo {

namespace {

// The limits are kept in 64 bits so a stored number can be compared before it is narrowed.
constexpr std::int64_t kMinBus = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMaxBus = std::numeric_limits<std::int32_t>::max();

// Accepts both integer kinds of the JSON value. An unsigned number above the signed 64-bit maximum
// gives nothing instead of turning negative, and so do fractions, strings and other kinds.
std::optional<std::int64_t> integer_of(const json::Value& v) {
    if (v.kind() == json::Kind::U64) {
        return v.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::nullopt
                   : std::optional<std::int64_t>(static_cast<std::int64_t>(v.as_u64()));
    }
    if (v.kind() == json::Kind::I64) return v.as_i64();
    return std::nullopt;
}

// [bus, id, name], or [id, name] for bus 0.
std::optional<SignalKey> saved_signal(const json::Value& v) {
    if (!v.is_array()) return std::nullopt;
    const auto& items = v.as_array();
    const std::size_t n = items.size();
    if (n != 2 && n != 3) return std::nullopt;
    const auto bus = n == 3 ? integer_of(items[0]) : std::optional<std::int64_t>(0);
    // Counting from the end finds the identifier in both forms: [2, 291, "Speed"] reads index 1,
    // [291, "Speed"] reads index 0 and takes bus 0.
    const auto id = integer_of(items[n - 2]);
    // All ranges are checked before the casts below, which would otherwise silently cut a large
    // value down to a different bus or message.
    if (!bus || !id || *bus < kMinBus || *bus > kMaxBus || *id < 0 || *id > 0xFFFFFFFF || !items[n - 1].is_string()) {
        return std::nullopt;
    }
    return SignalKey{bus_from_stored(static_cast<StoredBusNumber>(*bus)), static_cast<std::uint32_t>(*id),
                     items[n - 1].as_string()};
}

// Writes the three-element form even for bus 0, so the short form is only ever read.
json::Value saved_signal_value(const SignalKey& key) {
    json::Value out = json::Value::array();
    out.push(json::Value(std::int64_t{stored_bus(key.bus)}));
    out.push(json::Value(std::uint64_t{key.message_id}));
    out.push(json::Value(key.signal_name));
    return out;
}

std::optional<std::pair<SignalKey, SignalColor>> saved_color(const json::Value& v) {
    if (!v.is_object()) return std::nullopt;
    const json::Value* bus = v.find("bus");
    const json::Value* id = v.find("id");
    const json::Value* signal = v.find("signal");
    const json::Value* rgb = v.find("rgb");
    if (!bus || !id || !signal || !rgb || !signal->is_string() || !rgb->is_array() || rgb->as_array().size() != 3) {
        return std::nullopt;
    }
    // The members are rearranged into the array form so that saved_signal applies the same checks
    // to a colour's key as to a selected signal.
    json::Value triple = json::Value::array();
    triple.push(*bus);
    triple.push(*id);
    triple.push(*signal);
    const auto key = saved_signal(triple);
    if (!key) return std::nullopt;
    SignalColor color;
    std::uint8_t* channels[3] = {&color.r, &color.g, &color.b};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto c = integer_of(rgb->as_array()[i]);
        // One channel outside 0 to 255 rejects the whole entry, not just that channel.
        if (!c || *c < 0 || *c > 255) return std::nullopt;
        *channels[i] = static_cast<std::uint8_t>(*c);
    }
    return std::pair{*key, color};
}

json::Value saved_color_value(const SignalKey& key, const SignalColor& color) {
    json::Value out = json::Value::object();
    out.push_member("bus", json::Value(std::int64_t{stored_bus(key.bus)}));
    out.push_member("id", json::Value(std::uint64_t{key.message_id}));
    out.push_member("signal", json::Value(key.signal_name));
    json::Value rgb = json::Value::array();
    for (std::uint8_t c : {color.r, color.g, color.b}) rgb.push(json::Value(std::uint64_t{c}));
    out.push_member("rgb", std::move(rgb));
    return out;
}

}  // namespace

SignalGraphs signal_graphs_from_project(const ProjectConfig& p) {
    SignalGraphs out;
    std::vector<std::uint64_t> instances;
    // Collects each instance once. All seven maps are searched because a graph may have stored,
    // say, only a sidebar width and no signals.
    const auto note = [&](std::uint64_t instance) {
        if (std::find(instances.begin(), instances.end(), instance) == instances.end()) instances.push_back(instance);
    };
    if (p.graph_selected_signals) for (const auto& [instance, list] : *p.graph_selected_signals) note(instance);
    if (p.graph_layout_modes) for (const auto& [instance, mode] : *p.graph_layout_modes) note(instance);
    if (p.graph_fit_modes) for (const auto& [instance, mode] : *p.graph_fit_modes) note(instance);
    if (p.graph_bookmarks) for (const auto& [instance, list] : *p.graph_bookmarks) note(instance);
    if (p.graph_sidebar_widths) for (const auto& [instance, width] : *p.graph_sidebar_widths) note(instance);
    if (p.graph_dark_modes) for (const auto& [instance, dark] : *p.graph_dark_modes) note(instance);
    if (p.graph_signal_column_widths_map) for (const auto& [instance, widths] : *p.graph_signal_column_widths_map) note(instance);

    for (std::uint64_t instance : instances) {
        GraphState& graph = out.graph(instance);
        if (const json::Value* list = instance_value(p.graph_selected_signals, instance); list && list->is_array()) {
            for (const json::Value& entry : list->as_array()) {
                // A repeated signal is dropped and the first one keeps its place, so the stored
                // order of the selection survives.
                if (auto key = saved_signal(entry); key && std::find(graph.selected_signals.begin(), graph.selected_signals.end(), *key) == graph.selected_signals.end()) {
                    graph.selected_signals.push_back(std::move(*key));
                }
            }
        }
        if (const auto* mode = instance_value(p.graph_layout_modes, instance)) graph.layout = *mode;
        if (const auto* mode = instance_value(p.graph_fit_modes, instance)) graph.fit_mode = *mode;
        // A width that is infinite or not a number leaves the default in place.
        if (const auto* width = instance_value(p.graph_sidebar_widths, instance); width && std::isfinite(*width)) {
            graph.sidebar_width = *width;
        }
        if (const auto* dark = instance_value(p.graph_dark_modes, instance)) graph.dark = *dark;
        if (const json::Value* list = instance_value(p.graph_bookmarks, instance)) graph.bookmarks = read_detailed_bookmarks(*list);
        if (const json::Value* widths = instance_value(p.graph_signal_column_widths_map, instance)) {
            graph.column_widths = graph_column_widths_from_value(*widths);
        }
    }
    for (const json::Value& entry : p.graph_signal_colors) {
        // When two entries name the same signal, the later one wins.
        if (auto color = saved_color(entry)) out.colors[color->first] = color->second;
    }
    return out;
}

void write_signal_graphs_to_project(const SignalGraphs& graphs, ProjectConfig& p) {
    const GraphState defaults;
    // Only instances present in graphs are written; entries the project holds for other instances
    // stay as they are.
    for (const auto& [instance, graph] : graphs.graphs) {
        // A graph tab that was only looked at adds nothing to a project that never stored it.
        const bool stored_before = instance_value(p.graph_selected_signals, instance) != nullptr;
        const bool untouched = graph.selected_signals.empty() && graph.layout == defaults.layout &&
                               graph.fit_mode == defaults.fit_mode && graph.dark == defaults.dark &&
                               graph.sidebar_width == defaults.sidebar_width && graph.bookmarks.empty() &&
                               graph.column_widths == defaults.column_widths;
        // A graph back at its defaults is still written if the project had stored it. Otherwise a
        // selection the user emptied would return with the next load.
        if (untouched && !stored_before) continue;
        json::Value selected = json::Value::array();
        for (const SignalKey& key : graph.selected_signals) selected.push(saved_signal_value(key));
        set_instance(p.graph_selected_signals, instance, std::move(selected));
        set_instance(p.graph_layout_modes, instance, graph.layout);
        set_instance(p.graph_fit_modes, instance, graph.fit_mode);
        set_instance(p.graph_sidebar_widths, instance, graph.sidebar_width);
        set_instance(p.graph_dark_modes, instance, graph.dark);
        set_instance(p.graph_bookmarks, instance, write_detailed_bookmarks(graph.bookmarks));
        set_instance(p.graph_signal_column_widths_map, instance, graph_column_widths_value(graph.column_widths));
    }
    // The older single list holds every graph's signals once, sorted by bus,
    // message identifier and name; the other single-valued keys follow graph 1.
    if (p.graph_selected_signals) {
        // The list is built from the project's map, not from graphs, so it also covers stored
        // instances the loop above did not touch. Without that map the older list is left alone.
        std::vector<SignalKey> all;
        for (const auto& [instance, list] : *p.graph_selected_signals) {
            if (!list.is_array()) continue;
            for (const json::Value& entry : list.as_array()) {
                if (auto key = saved_signal(entry)) all.push_back(std::move(*key));
            }
        }
        // The tuple holds references into the key, so the parameter must stay a reference; a copy
        // would be gone before the comparison.
        const auto order = [](const SignalKey& k) { return std::tie(k.bus, k.message_id, k.signal_name); };
        std::sort(all.begin(), all.end(), [&](const SignalKey& a, const SignalKey& b) { return order(a) < order(b); });
        // unique removes only neighbours that are equal, so it relies on the sort before it. A
        // signal plotted in graphs 1 and 2 ends up here once.
        all.erase(std::unique(all.begin(), all.end()), all.end());
        p.selected_signals.clear();
        for (const SignalKey& key : all) p.selected_signals.push_back(saved_signal_value(key));
    }
    // The single-valued keys are written on each save; when graph 1 has no entry they fall back to
    // fixed defaults, not to another graph's values.
    const auto* widths = instance_value(p.graph_signal_column_widths_map, 1);
    p.graph_signal_column_widths = widths ? *widths : ProjectConfig::default_graph_signal_column_widths();
    const auto* layout = instance_value(p.graph_layout_modes, 1);
    p.graph_layout_mode = layout ? *layout : GraphLayoutMode::StackedLanes;
    const auto* fit = instance_value(p.graph_fit_modes, 1);
    p.graph_fit_mode = fit ? *fit : GraphFitMode::XY;

    // One colour entry per key, in a stable order so the project text does not churn.
    std::vector<std::pair<SignalKey, SignalColor>> colors(graphs.colors.begin(), graphs.colors.end());
    std::sort(colors.begin(), colors.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first.bus, a.first.message_id, a.first.signal_name) <
               std::tie(b.first.bus, b.first.message_id, b.first.signal_name);
    });
    // The list is rebuilt from scratch, so stored colours that graphs no longer holds disappear
    // from the project.
    p.graph_signal_colors.clear();
    for (const auto& [key, color] : colors) p.graph_signal_colors.push_back(saved_color_value(key, color));
}

}  // namespace narvo
