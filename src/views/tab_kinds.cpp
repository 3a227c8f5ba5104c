#include "views/tab_kinds.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <iterator>

#include "project/tab_record.hpp"
#include "views/app_builder/project_record.hpp"
#include "views/calibration/project_record.hpp"
#include "views/log_monitor/project_record.hpp"
#include "views/log_stream/project_record.hpp"
#include "views/script/project_record.hpp"
#include "views/signal_graph/project_record.hpp"
#include "views/signal_graph/tabs.hpp"
#include "views/signal_tree/project_record.hpp"
#include "views/tab_states.hpp"
#include "views/transmit/project_record.hpp"

namespace narvo {

namespace {

// How a tab's project part meets the window: a binding names the record
// (`Record`, whose fields are the keys the tab owns), gives each key's place
// in a project written as an array of values (`kArraySlots`, in the order of
// the record's fields), stores the tab's state in it (`collect`), replaces the state
// with it (`apply`) and may add `check`, `check_written`, `load_rules`,
// `save_rules` and `fingerprint_rules`. A binding whose `collect` completes a
// record read from the project (keeping the entries of tab instances the
// window does not hold) says `kCollectsIntoStored`. A binding lists in
// `kLeftOutWhenNull` the keys whose null it leaves out of the file (the tab
// gives its own default when the project holds none): such a key read as
// null, or stored as null, is not kept.
template <typename Binding>
struct Part {
    using Record = typename Binding::Record;

    static bool left_out_when_null(std::string_view key) {
        if constexpr (requires { Binding::kLeftOutWhenNull; }) {
            return std::ranges::find(Binding::kLeftOutWhenNull, key) != std::ranges::end(Binding::kLeftOutWhenNull);
        } else {
            return false;
        }
    }
    // Drops the stored nulls of the keys left out when null.
    static void drop_left_out_nulls(ProjectConfig& project) {
        for (auto key = project.tab_keys.begin(); key != project.tab_keys.end();) {
            const bool drop = key->second.value && key->second.value->is_null() && left_out_when_null(key->first);
            key = drop ? project.tab_keys.erase(key) : std::next(key);
        }
    }
    template <typename Change>
    static void update(ProjectConfig& project, Change&& change) {
        update_tab_record<Record>(project, std::forward<Change>(change));
        drop_left_out_nulls(project);
    }

    static std::optional<json::Result<json::Kept>> read_key(std::string_view key, const json::Value& stored,
                                                            const json::ReadContext& ctx) {
        auto read = read_tab_key<Record>(key, stored, ctx);
        if (read && *read && (*read)->value->is_null() && left_out_when_null(key)) return json::Kept{};
        return read;
    }
    static std::optional<json::Error> check_written(const json::Value& document) {
        if constexpr (requires { Binding::check_written(document); }) return Binding::check_written(document);
        else return std::nullopt;
    }
    static std::optional<json::Error> check(const ProjectConfig& project) {
        if constexpr (requires(const Record& r) { Binding::check(r); }) return Binding::check(read_tab_record<Record>(project));
        else return std::nullopt;
    }
    static void load_rules(ProjectConfig& project, const std::filesystem::path& path, std::vector<std::string>& warnings) {
        if constexpr (requires(Record& r) { Binding::load_rules(r, path, warnings); }) {
            update(project, [&](Record& record) { Binding::load_rules(record, path, warnings); });
        }
    }
    static void save_rules(ProjectConfig& project, const std::filesystem::path& path, std::vector<std::string>& warnings) {
        if constexpr (requires(Record& r) { Binding::save_rules(r, path, warnings); }) {
            update(project, [&](Record& record) { Binding::save_rules(record, path, warnings); });
        }
    }
    static void fingerprint_rules(ProjectConfig& project) {
        if constexpr (requires(Record& r) { Binding::fingerprint_rules(r); }) {
            update(project, [](Record& record) { Binding::fingerprint_rules(record); });
        }
    }
    static void collect(const TabStates& states, ProjectConfig& project) {
        if constexpr (requires { Binding::kCollectsIntoStored; }) {
            update(project, [&](Record& record) { Binding::collect(states, record); });
        } else {
            Record record;
            Binding::collect(states, record);
            store_tab_record(record, project);
            drop_left_out_nulls(project);
        }
    }
    static void apply(const ProjectConfig& project, TabStates& states, const ConsoleSink& console) {
        Binding::apply(read_tab_record<Record>(project), states, console);
    }
    static void store_default(ProjectConfig& project) {
        store_tab_record(Record{}, project);
        drop_left_out_nulls(project);
    }

    static constexpr auto kKeys = json::field_names<Record>();
    static_assert(Binding::kArraySlots.size() == kKeys.size(), "each key of the tab has one array slot");

    static constexpr TabProjectPart part{&read_key,   &check_written,     &check,   &load_rules, &save_rules,
                                         &fingerprint_rules, &collect, &apply, &store_default, kKeys, Binding::kArraySlots};
};

struct LogMonitorBinding {
    using Record = LogMonitorProjectRecord;
    static constexpr std::array<std::size_t, 11> kArraySlots{31, 33, 35, 36, 48, 49, 50, 51, 52, 53, 54};
    static constexpr bool kCollectsIntoStored = true;
    static void load_rules(Record& r, const std::filesystem::path&, std::vector<std::string>& warnings) {
        for (std::string& line : out_of_range_scroll_lines(r)) warnings.push_back(std::move(line));
        apply_load_rules(r);
    }
    static void save_rules(Record& r, const std::filesystem::path&, std::vector<std::string>&) { apply_save_rules(r); }
    static void collect(const TabStates& s, Record& r) { collect_log_monitor_record(s.log_monitor, r); }
    static void apply(const Record& r, TabStates& s, const ConsoleSink&) { apply_log_monitor_record(r, s.log_monitor); }
};

struct TransmitBinding {
    using Record = TransmitProjectRecord;
    static constexpr std::array<std::size_t, 2> kArraySlots{41, 46};
    static constexpr std::array<std::string_view, 1> kLeftOutWhenNull = {"tx_editor"};
    static std::optional<json::Error> check(const Record& r) {
        auto states = transmit_states(r);
        return states ? std::nullopt : std::optional(std::move(states.error()));
    }
    static void load_rules(Record& r, const std::filesystem::path&, std::vector<std::string>&) { apply_load_rules(r); }
    static void save_rules(Record& r, const std::filesystem::path&, std::vector<std::string>&) { apply_save_rules(r); }
    static void collect(const TabStates& s, Record& r) { collect_transmit_record(s.transmit, r); }
    static void apply(const Record& r, TabStates& s, const ConsoleSink&) { apply_transmit_record(r, s.transmit); }
    // A Transmit tab's first drawing makes its state.
    static void first_draw(TabStates& s, std::span<const std::uint64_t> open) {
        for (const std::uint64_t instance : open) (void)s.transmit.tx_editor_states[instance];
    }
};

struct LogStreamBinding {
    using Record = LogStreamProjectRecord;
    static constexpr std::array<std::size_t, 1> kArraySlots{47};
    static std::optional<json::Error> check_written(const json::Value& document) {
        return check_written_playback_states(document);
    }
    static void load_rules(Record& r, const std::filesystem::path& path, std::vector<std::string>&) {
        apply_load_rules(r, path);
    }
    static void save_rules(Record& r, const std::filesystem::path& path, std::vector<std::string>&) {
        apply_save_rules(r, path);
    }
    static void fingerprint_rules(Record& r) { leave_out_fresh_tabs(r); }
    static void collect(const TabStates& s, Record& r) { collect_log_stream_record(s.log_stream, r); }
    static void apply(const Record& r, TabStates& s, const ConsoleSink&) { apply_log_stream_record(r, s.log_stream); }
};

struct ScriptBinding {
    using Record = ScriptProjectRecord;
    static constexpr std::array<std::size_t, 1> kArraySlots{42};
    static constexpr std::array<std::string_view, 1> kLeftOutWhenNull = {"script_workspace"};
    static void collect(const TabStates& s, Record& r) { collect_script_record(s.scripts, r); }
    static void apply(const Record& r, TabStates& s, const ConsoleSink&) {
        apply_script_record(r, s.scripts, s.script_tab);
    }
};

struct AppBuilderBinding {
    using Record = AppBuilderProjectRecord;
    static constexpr std::array<std::size_t, 2> kArraySlots{43, 15};
    static constexpr std::array<std::string_view, 1> kLeftOutWhenNull = {"gui_app"};
    static constexpr bool kCollectsIntoStored = true;
    static void save_rules(Record& r, const std::filesystem::path&, std::vector<std::string>& warnings) {
        apply_save_rules(r, warnings);
    }
    static void fingerprint_rules(Record& r) { r.gui_app_inspector_width.reset(); }
    static void collect(const TabStates& s, Record& r) { collect_app_builder_record(s.gui_app, r); }
    static void apply(const Record& r, TabStates& s, const ConsoleSink&) { apply_app_builder_record(r, s.gui_app); }
};

struct SignalTreeBinding {
    using Record = SignalTreeProjectRecord;
    static constexpr std::array<std::size_t, 3> kArraySlots{32, 34, 37};
    static void collect(const TabStates& s, Record& r) { collect_signal_tree_record(s.signal_tree.tree, r); }
    static void apply(const Record& r, TabStates& s, const ConsoleSink&) { apply_signal_tree_record(r, s.signal_tree.tree); }
};

struct SignalGraphBinding {
    using Record = SignalGraphProjectRecord;
    static constexpr std::array<std::size_t, 12> kArraySlots{7, 8, 16, 38, 39, 40, 44, 45, 55, 56, 57, 58};
    static constexpr bool kCollectsIntoStored = true;
    static void load_rules(Record& r, const std::filesystem::path&, std::vector<std::string>&) { apply_load_rules(r); }
    static void save_rules(Record& r, const std::filesystem::path&, std::vector<std::string>&) { apply_save_rules(r); }
    static void collect(const TabStates& s, Record& r) {
        collect_signal_graph_record(s.signal_graphs.graphs, s.signal_graphs.colors, r);
    }
    static void apply(const Record& r, TabStates& s, const ConsoleSink&) {
        s.signal_graphs = SignalGraphs{};
        apply_signal_graph_record(r, s.signal_graphs.graphs, s.signal_graphs.colors);
    }
    // A graph's first drawing gives every signal and source it plots a colour.
    static void first_draw(TabStates& s, std::span<const std::uint64_t> /*open*/) {
        assign_first_draw_colors(s.signal_graphs, s.xcp.graph_selected_xcp_sources, s.graph_selected_sources);
    }
};

struct CalibrationBinding {
    using Record = CalibrationProjectRecord;
    static constexpr std::array<std::size_t, 2> kArraySlots{18, 17};
    static void load_rules(Record& r, const std::filesystem::path& path, std::vector<std::string>&) {
        apply_load_rules(r, path);
    }
    static void save_rules(Record& r, const std::filesystem::path& path, std::vector<std::string>&) {
        apply_save_rules(r, path);
    }
    static void collect(const TabStates& s, Record& r) { collect_calibration_record(s.xcp, s.graph_selected_sources, r); }
    static void apply(const Record& r, TabStates& s, const ConsoleSink& console) {
        apply_calibration_record(r, s.xcp, s.calibration, s.graph_selected_sources, console);
    }
};

// Each row: kind, View menu place, project part, first-draw hook.
constexpr std::array<TabKindInfo, kTabKindCount> kTabKinds = {{
    {TabKind::LogMonitor, {0, false}, &Part<LogMonitorBinding>::part, nullptr},
    {TabKind::Transmit, {4, false}, &Part<TransmitBinding>::part, &TransmitBinding::first_draw},
    {TabKind::LogStream, {6, true}, &Part<LogStreamBinding>::part, nullptr},
    {TabKind::Script, {5, false}, &Part<ScriptBinding>::part, nullptr},
    {TabKind::AppBuilder, {8, false}, &Part<AppBuilderBinding>::part, nullptr},
    {TabKind::AiAssistant, {9, false}, nullptr, nullptr},
    {TabKind::SignalTree, {2, true}, &Part<SignalTreeBinding>::part, nullptr},
    {TabKind::SignalGraph, {3, true}, &Part<SignalGraphBinding>::part, &SignalGraphBinding::first_draw},
    {TabKind::Console, {1, false}, nullptr, nullptr},
    {TabKind::Calibration, {7, false}, &Part<CalibrationBinding>::part, nullptr},
}};

constexpr bool in_code_order() {
    for (std::size_t code = 0; code < kTabKinds.size(); ++code) {
        if (static_cast<std::size_t>(kTabKinds[code].kind) != code) return false;
    }
    return true;
}
static_assert(in_code_order(), "the list holds each kind at its stored code");

constexpr bool one_button_per_place() {
    std::array<bool, kTabKinds.size()> taken{};
    for (const TabKindInfo& kind : kTabKinds) {
        if (kind.menu.position >= taken.size() || taken[kind.menu.position]) return false;
        taken[kind.menu.position] = true;
    }
    return true;
}
static_assert(one_button_per_place(), "each View menu place holds one kind");

// A project written as an array of values holds the project's own keys and
// every tab's keys: each tab key's slot lies within the array and no two
// share one, so the project's own keys fill the places left, each once. The
// check reads the bindings' own slot lists: the sanitizers' build cannot test
// a part's address in a constant expression.
template <typename... Bindings>
constexpr bool array_slots_fill_the_array() {
    const std::array<std::span<const std::size_t>, sizeof...(Bindings)> lists{std::span<const std::size_t>(Bindings::kArraySlots)...};
    std::size_t slots = 0;
    for (const std::span<const std::size_t> list : lists) slots += list.size();
    std::size_t placed = 0;
    for (std::size_t position = 0; position < kProjectConfigKeyCount + slots; ++position) {
        std::size_t here = 0;
        for (const std::span<const std::size_t> list : lists) here += static_cast<std::size_t>(std::ranges::count(list, position));
        if (here > 1) return false;
        placed += here;
    }
    return placed == slots;
}
static_assert(array_slots_fill_the_array<LogMonitorBinding, TransmitBinding, LogStreamBinding, ScriptBinding, AppBuilderBinding,
                                         SignalTreeBinding, SignalGraphBinding, CalibrationBinding>(),
              "the array slots and the project's own keys fill the array form once each");

}  // namespace

std::span<const TabKindInfo> tab_kinds() { return kTabKinds; }

const TabKindInfo& tab_kind_info(TabKind kind) { return kTabKinds[static_cast<std::size_t>(kind)]; }

}  // namespace narvo
