/*
 * Adapts each stored tab's own record functions to one common set of function pointers, so that
 * project code can load, check, collect and apply a tab without knowing its types. A binding names
 * a record and the hooks its tab needs; Part fills in the missing hooks at compile time and wraps
 * the others in reading and storing the record. Collecting carries state from TabStates through a
 * record into the project's tab keys, and applying carries it back. The parts sit in one constant
 * list indexed by stored code, and static assertions stop the build when codes, menu places or
 * array positions clash.
 */
#include "views/tab_kinds.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <iterator>

#include "project/tab_record.hpp"
#include "script/workspace.hpp"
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
// in a project written as an array of values (`kArrayPositions`, for the keys
// that form had), stores the tab's state in it (`collect`), replaces the state
// with it (`apply`) and may add `check`, `check_written`, `load_rules`,
// `save_rules`, `fingerprint_rules` and `fresh_record` (the record a project
// made without the window stores; a default record where none is given). A
// binding whose `collect` completes a record read from the project (keeping
// the entries of tab instances the window does not hold) says
// `kCollectsIntoStored`. A binding lists in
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
            // A binding without the list keeps its nulls, so a key stored as null stays in the
            // project as null.
            return false;
        }
    }
    // Drops the stored nulls of the keys left out when null.
    static void drop_left_out_nulls(ProjectConfig& project) {
        // The loop walks the keys of every tab, but only names in this binding's list can match,
        // so another tab's null stays. The value is tested for presence before it is asked whether
        // it is null. Erasing hands back the next iterator, so the loop must not step forward
        // itself after a drop.
        for (auto key = project.tab_keys.begin(); key != project.tab_keys.end();) {
            const bool drop = key->second.value && key->second.value->is_null() && left_out_when_null(key->first);
            key = drop ? project.tab_keys.erase(key) : std::next(key);
        }
    }
    template <typename Change>
    static void update(ProjectConfig& project, Change&& change) {
        update_tab_record<Record>(project, std::forward<Change>(change));
        // This comes after the change because storing the record can put a null back under a key
        // that is left out when null.
        drop_left_out_nulls(project);
    }

    static std::optional<json::Result<json::Kept>> read_key(std::string_view key, const json::Value& stored,
                                                            const json::ReadContext& ctx) {
        auto read = read_tab_key<Record>(key, stored, ctx);
        // The tests go from the outside in: an empty optional means the key belongs to another
        // tab, a failed result carries a read error, and both are returned untouched. Only a
        // successful read of a listed key that gave null becomes an empty Kept. A null tx_editor
        // is therefore still recognised as a Transmit key, and differs from the nullopt given for
        // an unknown key.
        if (read && *read && (*read)->value->is_null() && left_out_when_null(key)) return json::Kept{};
        return read;
    }
    static std::optional<json::Error> check_written(const json::Value& document) {
        // With no hook in the binding the answer is nullopt, which means no objection, so callers
        // can call the pointer on every part without asking first.
        if constexpr (requires { Binding::check_written(document); }) return Binding::check_written(document);
        else return std::nullopt;
    }
    // Works on a record read out of the project and changes neither the project nor the tab
    // states, so a refusal here leaves nothing to undo.
    static std::optional<json::Error> check(const ProjectConfig& project) {
        if constexpr (requires(const Record& r) { Binding::check(r); }) return Binding::check(read_tab_record<Record>(project));
        else return std::nullopt;
    }
    static void load_rules(ProjectConfig& project, const std::filesystem::path& path, std::vector<std::string>& warnings) {
        // The whole update stands inside the test: for a tab without load rules the record is not
        // read and stored again, and its keys stay exactly as they were.
        if constexpr (requires(Record& r) { Binding::load_rules(r, path, warnings); }) {
            update(project, [&](Record& record) { Binding::load_rules(record, path, warnings); });
        }
    }
    static void save_rules(ProjectConfig& project, const std::filesystem::path& path, std::vector<std::string>& warnings) {
        if constexpr (requires(Record& r) { Binding::save_rules(r, path, warnings); }) {
            update(project, [&](Record& record) { Binding::save_rules(record, path, warnings); });
        }
    }
    // Edits the project it is given, so a caller that still needs the complete record must pass a
    // copy.
    static void fingerprint_rules(ProjectConfig& project) {
        if constexpr (requires(Record& r) { Binding::fingerprint_rules(r); }) {
            update(project, [](Record& record) { Binding::fingerprint_rules(record); });
        }
    }
    static void collect(const TabStates& states, ProjectConfig& project) {
        // Only the presence of the constant is tested, not its value: writing it as false in a
        // binding would still choose this branch. The binding then receives the record already in
        // the project and has to overwrite what the window holds while leaving the other entries
        // alone.
        if constexpr (requires { Binding::kCollectsIntoStored; }) {
            update(project, [&](Record& record) { Binding::collect(states, record); });
        } else {
            // Starting from a default record means nothing of the earlier stored record is carried
            // over: a field that the binding does not fill is stored with its default.
            Record record;
            Binding::collect(states, record);
            store_tab_record(record, project);
            drop_left_out_nulls(project);
        }
    }
    static void apply(const ProjectConfig& project, TabStates& states, const ConsoleSink& console) {
        Binding::apply(read_tab_record<Record>(project), states, console);
    }
    // Goes through the same storing and null dropping as a collect, so a project made without the
    // window follows the same rule about left-out keys as one saved from it.
    static void store_default(ProjectConfig& project) {
        if constexpr (requires { Binding::fresh_record(); }) store_tab_record(Binding::fresh_record(), project);
        else store_tab_record(Record{}, project);
        drop_left_out_nulls(project);
    }

    static constexpr auto kKeys = json::field_names<Record>();
    static_assert(std::ranges::all_of(Binding::kArrayPositions,
                                      [](const ArrayPosition& place) {
                                          // The first count is 0 for a misspelt key and the second
                                          // is 2 for a key listed twice, and either stops the
                                          // build. The test runs one way only: a key of the record
                                          // that has no array position is accepted here.
                                          return std::ranges::count(kKeys, place.key) == 1 &&
                                                 std::ranges::count(Binding::kArrayPositions, place.key, &ArrayPosition::key) == 1;
                                      }),
                  "each positioned key of the array form is a key of the tab, positioned once");

    // The initialisers are matched to the fields of TabProjectPart by order alone. load_rules and
    // save_rules have the same signature, as do fingerprint_rules and store_default, so swapping
    // either pair would still compile and run the wrong rules. The two spans at the end point at
    // static constants and stay valid for the whole run.
    static constexpr TabProjectPart part{&read_key,   &check_written,     &check,   &load_rules, &save_rules,
                                         &fingerprint_rules, &collect, &apply, &store_default, kKeys, Binding::kArrayPositions};
};

struct LogMonitorBinding {
    using Record = LogMonitorProjectRecord;
    // The number is the key's index in the array form, so the order of the rows has no effect.
    // Changing a number makes the same array element load into a different key.
    static constexpr std::array<ArrayPosition, 11> kArrayPositions{{{"log_columns", 31},
                                                                    {"log_hidden_columns", 33},
                                                                    {"log_filter_presets", 35},
                                                                    {"log_column_widths", 36},
                                                                    {"log_delta_modes", 48},
                                                                    {"log_scroll_lines", 49},
                                                                    {"log_filters", 50},
                                                                    {"log_message_filters", 51},
                                                                    {"log_columns_map", 52},
                                                                    {"log_hidden_columns_map", 53},
                                                                    {"log_column_widths_map", 54}}};
    static constexpr bool kCollectsIntoStored = true;
    static void load_rules(Record& r, const std::filesystem::path&, std::vector<std::string>& warnings) {
        // The warnings are gathered before the rules run, because they describe the values as they
        // were read and the rules may then change them.
        for (std::string& line : out_of_range_scroll_lines(r)) warnings.push_back(std::move(line));
        apply_load_rules(r);
    }
    static void save_rules(Record& r, const std::filesystem::path&, std::vector<std::string>&) { apply_save_rules(r); }
    // A project made afresh holds the per-tab maps as a save writes them:
    // empty objects, never null.
    static Record fresh_record() {
        Record r;
        apply_save_rules(r);
        return r;
    }
    static void collect(const TabStates& s, Record& r) { collect_log_monitor_record(s.log_monitor, r); }
    static void apply(const Record& r, TabStates& s, const ConsoleSink&) { apply_log_monitor_record(r, s.log_monitor); }
};

struct TransmitBinding {
    using Record = TransmitProjectRecord;
    static constexpr std::array<ArrayPosition, 2> kArrayPositions{{{"tx_editor", 41}, {"tx_editors", 46}}};
    static constexpr std::array<std::string_view, 1> kLeftOutWhenNull = {"tx_editor"};
    // Tries the conversion from record to tab states and throws the states away; only the error is
    // of use. A record that cannot be converted is thus refused while the current tabs are still
    // intact.
    static std::optional<json::Error> check(const Record& r) {
        auto states = transmit_states(r);
        return states ? std::nullopt : std::optional(std::move(states.error()));
    }
    static void load_rules(Record& r, const std::filesystem::path&, std::vector<std::string>&) { apply_load_rules(r); }
    static void save_rules(Record& r, const std::filesystem::path&, std::vector<std::string>&) { apply_save_rules(r); }
    // A fresh window has no tab state: tab 1's key holds the default state.
    static Record fresh_record() {
        Record r;
        store_transmit_states({}, r);
        return r;
    }
    static void collect(const TabStates& s, Record& r) { collect_transmit_record(s.transmit, r); }
    static void apply(const Record& r, TabStates& s, const ConsoleSink&) { apply_transmit_record(r, s.transmit); }
    // A Transmit tab's first drawing makes its state.
    static void first_draw(TabStates& s, std::span<const std::uint64_t> open) {
        // Indexing is what makes the entry for an instance that has none yet; the returned
        // reference is not needed, hence the cast to void.
        for (const std::uint64_t instance : open) (void)s.transmit.tx_editor_states[instance];
    }
};

struct LogStreamBinding {
    using Record = LogStreamProjectRecord;
    static constexpr std::array<ArrayPosition, 1> kArrayPositions{{{"playback_states", 47}}};
    // Takes the whole parsed document instead of a record, since a record has one field per key
    // and could not show that a key was written twice.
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
    static constexpr std::array<ArrayPosition, 1> kArrayPositions{{{"script_workspace", 42}}};
    static constexpr std::array<std::string_view, 1> kLeftOutWhenNull = {"script_workspace"};
    static Record fresh_record() { return Record{ScriptWorkspaceState::make_default().record()}; }
    static void collect(const TabStates& s, Record& r) { collect_script_record(s.scripts, r); }
    // Applying also hands over the Script tabs' shared view state, while collecting reads the
    // engine alone, so nothing from script_tab reaches the project.
    static void apply(const Record& r, TabStates& s, const ConsoleSink&) {
        apply_script_record(r, s.scripts, s.script_tab);
    }
};

struct AppBuilderBinding {
    using Record = AppBuilderProjectRecord;
    static constexpr std::array<ArrayPosition, 2> kArrayPositions{{{"gui_app", 43}, {"gui_app_inspector_width", 15}}};
    static constexpr std::array<std::string_view, 1> kLeftOutWhenNull = {"gui_app"};
    static constexpr bool kCollectsIntoStored = true;
    // Of the save rules in these bindings, this is the one that passes the warnings on.
    static void save_rules(Record& r, const std::filesystem::path&, std::vector<std::string>& warnings) {
        apply_save_rules(r, warnings);
    }
    // Clearing the width keeps a mere change of the inspector's size from counting as an unsaved
    // change.
    static void fingerprint_rules(Record& r) { r.gui_app_inspector_width.reset(); }
    static Record fresh_record() {
        Record r;
        // Uses the same default workspace that TabStates starts with and the same collecting
        // function as a save, so a fresh project and an untouched window describe the same
        // document.
        collect_app_builder_record(GuiAppWorkspaceState::make_default(), r);
        return r;
    }
    static void collect(const TabStates& s, Record& r) { collect_app_builder_record(s.gui_app, r); }
    static void apply(const Record& r, TabStates& s, const ConsoleSink&) { apply_app_builder_record(r, s.gui_app); }
};

// Gives no rules or checks of its own, so loading, saving and fingerprinting leave these keys as
// they are. Only the tree member of the Signal Tree state is stored and replaced.
struct SignalTreeBinding {
    using Record = SignalTreeProjectRecord;
    static constexpr std::array<ArrayPosition, 3> kArrayPositions{
        {{"signal_columns", 32}, {"signal_hidden_columns", 34}, {"signal_column_widths", 37}}};
    static void collect(const TabStates& s, Record& r) { collect_signal_tree_record(s.signal_tree.tree, r); }
    static void apply(const Record& r, TabStates& s, const ConsoleSink&) { apply_signal_tree_record(r, s.signal_tree.tree); }
};

struct SignalGraphBinding {
    using Record = SignalGraphProjectRecord;
    static constexpr std::array<ArrayPosition, 12> kArrayPositions{{{"selected_signals", 7},
                                                                    {"graph_signal_colors", 8},
                                                                    {"graph_selected_signals", 16},
                                                                    {"graph_signal_column_widths", 38},
                                                                    {"graph_layout_mode", 39},
                                                                    {"graph_fit_mode", 40},
                                                                    {"graph_layout_modes", 44},
                                                                    {"graph_fit_modes", 45},
                                                                    {"graph_signal_column_widths_map", 55},
                                                                    {"graph_sidebar_widths", 56},
                                                                    {"graph_dark_modes", 57},
                                                                    {"graph_bookmarks", 58}}};
    static constexpr bool kCollectsIntoStored = true;
    static void load_rules(Record& r, const std::filesystem::path&, std::vector<std::string>&) { apply_load_rules(r); }
    static void save_rules(Record& r, const std::filesystem::path&, std::vector<std::string>&) { apply_save_rules(r); }
    static void collect(const TabStates& s, Record& r) {
        collect_signal_graph_record(s.signal_graphs.graphs, s.signal_graphs.colors, r);
    }
    static void apply(const Record& r, TabStates& s, const ConsoleSink&) {
        // The reset must come first: without it, whatever the previous project left in the graphs
        // and the record does not mention could survive the load. It clears everything in
        // SignalGraphs, while the lists of plotted sources live elsewhere in TabStates and are not
        // touched.
        s.signal_graphs = SignalGraphs{};
        apply_signal_graph_record(r, s.signal_graphs.graphs, s.signal_graphs.colors);
    }
    // A graph's first drawing gives every signal and source it plots a colour.
    static void first_draw(TabStates& s, std::span<const std::uint64_t> /*open*/) {
        // Reads source lists that the Calibration part's apply is given to work on, and that part
        // stands later in the list of kinds. The hook therefore belongs after every part has been
        // applied; run earlier, it could miss sources and leave them without a colour. It works on
        // all graphs, whichever instances are open.
        assign_first_draw_colors(s.signal_graphs, s.xcp.graph_selected_xcp_sources, s.graph_selected_sources);
    }
};

struct CalibrationBinding {
    using Record = CalibrationProjectRecord;
    // The list of XCP sources plotted in graphs is a key of this tab, not of the Signal Graph,
    // because it is kept in the XCP state.
    static constexpr std::array<ArrayPosition, 2> kArrayPositions{{{"xcp_workspace", 18}, {"graph_selected_xcp_sources", 17}}};
    static void load_rules(Record& r, const std::filesystem::path& path, std::vector<std::string>&) {
        apply_load_rules(r, path);
    }
    static void save_rules(Record& r, const std::filesystem::path& path, std::vector<std::string>&) {
        apply_save_rules(r, path);
    }
    static void fingerprint_rules(Record& r) { apply_fingerprint_rules(r); }
    static void collect(const TabStates& s, Record& r) { collect_calibration_record(s.xcp, s.graph_selected_sources, r); }
    // The one apply among these bindings that uses the console; the others accept the argument
    // only to fit the common signature.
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

// Looking up a kind indexes the list by its code, so a row in the wrong place would silently give
// another tab's part. Swapping Script (3) and AppBuilder (4) fails at index 3, which would hold
// code 4. A forgotten row fails too: the array keeps ten elements, and the zero-filled last one
// has code 0 at index 9.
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
        // The range is tested first, so the lookup in taken never runs past its end. Ten kinds
        // with ten different places below 10 must fill 0 to 9, so the menu has no gap although
        // only range and repeats are tested.
        if (kind.menu.position >= taken.size() || taken[kind.menu.position]) return false;
        taken[kind.menu.position] = true;
    }
    return true;
}
static_assert(one_button_per_place(), "each View menu place holds one kind");

// The array form is frozen: the positions the project and the bindings name
// fill its 61 places once each, with no repeat and no gap. The check reads the
// bindings' own position lists: the sanitizers' build cannot test a part's
// address in a constant expression.
template <typename... Bindings>
constexpr bool array_positions_fill_the_array() {
    // The extra list holds the positions of the project's own keys. The eight bindings supply 34
    // positions, which leaves 27 of the 61 places for the project.
    const std::array<std::span<const ArrayPosition>, sizeof...(Bindings) + 1> lists{
        std::span<const ArrayPosition>(kProjectConfigArrayPositions), std::span<const ArrayPosition>(Bindings::kArrayPositions)...};
    std::array<std::size_t, kProjectArrayLength> held{};
    for (const std::span<const ArrayPosition> list : lists) {
        for (const ArrayPosition& place : list) {
            // A position past the end is refused before it is used as an index into the counters.
            if (place.position >= held.size()) return false;
            ++held[place.position];
        }
    }
    // A count of 0 is a gap and a count of 2 is a place claimed by two keys. Both fail, so a key
    // can be moved to another place only by trading with the key that holds it.
    return std::ranges::all_of(held, [](std::size_t keys) { return keys == 1; });
}
// The bindings are named by hand here, separately from the list of kinds. Leaving out
// ScriptBinding, for example, would leave place 42 empty and stop the build.
static_assert(array_positions_fill_the_array<LogMonitorBinding, TransmitBinding, LogStreamBinding, ScriptBinding, AppBuilderBinding,
                                             SignalTreeBinding, SignalGraphBinding, CalibrationBinding>(),
              "the project's and the tabs' positions fill the array form once each");

}  // namespace

std::span<const TabKindInfo> tab_kinds() { return kTabKinds; }

// There is no range test, so the kind must be one of the ten enumerators; a number from outside
// has to be checked before it is cast to TabKind.
const TabKindInfo& tab_kind_info(TabKind kind) { return kTabKinds[static_cast<std::size_t>(kind)]; }

}  // namespace narvo
