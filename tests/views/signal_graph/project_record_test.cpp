/*
 * Checks that the settings of signal graphs survive being collected into a project record, stored
 * in a project, written as text, loaded and applied to a fresh set of graphs. Most tests go
 * through that whole path, so a fault in the collecting, storing, parsing, load rules or applying
 * step shows up as a difference between the graphs put in and those read back. Others call the
 * JSON readers directly to pin exact error messages, or build a record by hand to stand for an
 * older project. Each test makes its own graphs, so no state passes between them.
 */
#include "views/signal_graph/project_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "project/tab_record.hpp"
#include "views/project_records.hpp"

namespace narvo {
namespace {

// The graphs and their colour map as the window holds them.
struct WindowGraphs {
    std::map<std::uint64_t, GraphState> graphs;
    SignalColorMap colors;
    // Uses operator[], so the first access inserts a default state and merely asking for a graph
    // makes it present. References stay valid while further graphs are added, because std::map
    // does not move its nodes; tests hold on to them for that reason.
    GraphState& graph(std::uint64_t instance) { return graphs[instance]; }
};

void collect_graphs(const WindowGraphs& graphs, SignalGraphProjectRecord& record) {
    collect_signal_graph_record(graphs.graphs, graphs.colors, record);
}

WindowGraphs graphs_from(const SignalGraphProjectRecord& record) {
    WindowGraphs out;
    apply_signal_graph_record(record, out.graphs, out.colors);
    return out;
}

// Follows the loading order: parse the text, apply the load rules to the project, then read the
// record out of it. What a test sees has therefore already passed through those rules.
SignalGraphProjectRecord loaded_record(const std::string& text) {
    auto read = ProjectConfig::from_json_value(text, tab_key_reader());
    // EXPECT rather than ASSERT, since an ASSERT can only return from a void function. After a
    // failed parse the helper goes on with an empty project, so later failures in the same test
    // may only be a consequence of this one.
    EXPECT_TRUE(read) << (read ? "" : read.error());
    ProjectConfig project = read.value_or(ProjectConfig{});
    (void)apply_tab_load_rules(project, "p.nrvfg");
    return read_tab_record<SignalGraphProjectRecord>(project);
}

// The window's graph settings, written into a project, saved as text, read
// back through the project loader and taken over again.
WindowGraphs through_project_file(const WindowGraphs& graphs, SignalGraphProjectRecord base = {}) {
    collect_graphs(graphs, base);
    ProjectConfig project;
    store_tab_record(base, project);
    return graphs_from(loaded_record(project_config_to_text(project)));
}

TEST(SignalGraphSettings, EveryStoredSettingSurvivesSaveAndLoad) {
    WindowGraphs graphs;
    GraphState& one = graphs.graph(1);
    // The name with a comma in it has to come back as one string, not be split.
    one.selected_signals = {{1, 256, "EngineSpeed"}, {2, 0x18FEF100, "Wheel speed, front"}};
    one.layout = GraphLayoutMode::StackedLanes;
    one.fit_mode = GraphFitMode::YOnly;
    one.dark = true;
    one.sidebar_width = 420.5F;
    // 13.000001 has no exact binary form, so the equality check below demands that the text
    // carries enough digits to restore the same double. The memo mixes multi-byte UTF-8 with
    // ASCII; the space after the last escape also ends it, as a hex escape takes in every hex
    // digit that follows.
    one.bookmarks = {{12.5, "start"}, {13.000001, "\xEC\x97\x94\xEC\xA7\x84 memo"}};
    one.column_widths[GraphSignalColumn::Name] = 187.25F;
    one.column_widths[GraphSignalColumn::Remove] = 40.0F;
    GraphState& three = graphs.graph(3);
    three.selected_signals = {{1, 257, "Temp"}};
    three.layout = GraphLayoutMode::ValueTiles;
    three.column_widths = {{GraphSignalColumn::Visible, 30.0F}, {GraphSignalColumn::Max, 99.5F}};
    // Graph 2 differs from a new graph only in its layout, and that alone must bring it back as
    // one of the three graphs counted below.
    graphs.graph(2).layout = GraphLayoutMode::OverlayEach;
    graphs.colors[{1, 256, "EngineSpeed"}] = Rgba{1, 2, 3, 255};
    // The lowest 32-bit integer is written as a subtraction because 2147483648 does not fit an
    // int, so negating it directly would give a wider type. The id 0xDEADBEEF lies above the
    // signed 32-bit range and so checks that ids stay unsigned.
    graphs.colors[{bus_from_stored(-2147483647 - 1), 0xDEADBEEF, "XCP::s1::v1"}] = Rgba{200, 100, 50, 255};
    graphs.colors[{bus_from_stored(-2147483647), 42, "SYS::Counter"}] = Rgba{0, 255, 0, 255};

    const WindowGraphs back = through_project_file(graphs);
    // Stops the test on a wrong count, before the loop looks up each instance with at(), which
    // throws for a missing one.
    ASSERT_EQ(back.graphs.size(), 3U);
    for (const auto& [instance, graph] : graphs.graphs) {
        const GraphState& read = back.graphs.at(instance);
        EXPECT_EQ(read.selected_signals, graph.selected_signals) << instance;
        EXPECT_EQ(read.layout, graph.layout) << instance;
        EXPECT_EQ(read.fit_mode, graph.fit_mode) << instance;
        EXPECT_EQ(read.dark, graph.dark) << instance;
        EXPECT_EQ(read.sidebar_width, graph.sidebar_width) << instance;
        EXPECT_EQ(read.bookmarks, graph.bookmarks) << instance;
        EXPECT_EQ(read.column_widths, graph.column_widths) << instance;
    }
    EXPECT_EQ(back.colors, graphs.colors);
    // The single-valued key of older readers holds graph 1's widths.
    SignalGraphProjectRecord written;
    collect_graphs(graphs, written);
    EXPECT_EQ(graph_column_widths_from_value(written.graph_signal_column_widths), one.column_widths);
}

TEST(SignalGraphSettings, ABookmarkAtANonFiniteTimeNeverMakesTheProjectUnloadable) {
    WindowGraphs graphs;
    graphs.graph(1).selected_signals = {{1, 1, "A"}};
    // JSON has no number for NaN or infinity, so these two entries must drop out on the way while
    // the finite one between them stays.
    graphs.graph(1).bookmarks = {{std::numeric_limits<double>::quiet_NaN(), "lost"}, {2.0, "kept"},
                                 {std::numeric_limits<double>::infinity(), ""}};
    const WindowGraphs back = through_project_file(graphs);
    EXPECT_EQ(back.graphs.at(1).bookmarks, (std::vector<DetailedBookmark>{{2.0, "kept"}}));
}

TEST(SignalGraphSettings, SingleValuedKeysFollowGraphOneAndOlderFilesStillRead) {
    WindowGraphs graphs;
    graphs.graph(1).selected_signals = {{1, 256, "Speed"}};
    graphs.graph(1).layout = GraphLayoutMode::OverlayEach;
    SignalGraphProjectRecord p;
    collect_graphs(graphs, p);
    EXPECT_EQ(p.graph_layout_mode, GraphLayoutMode::OverlayEach);
    ASSERT_EQ(p.selected_signals.size(), 1U);

    // An older project: one layout for the window, signals without a bus, bare-number bookmarks.
    SignalGraphProjectRecord stored;
    // Only the single layout is filled in here, with no layout per graph, so the reader has to
    // spread it over the graphs itself.
    stored.graph_layout_mode = GraphLayoutMode::OverlayEach;
    stored.selected_signals = {SavedSignal{std::nullopt, 256, "Speed"}};  // stored as [256, "Speed"]
    stored.graph_bookmarks = InstanceMap<json::Value>{{1, json::parse(R"([3.5, {"time_s": 7, "memo": "x"}])").value()}};
    stored.graph_signal_column_widths = json::parse(R"({"Name": 150.5, "Min": 50})").value();
    ProjectConfig project;
    store_tab_record(stored, project);
    const WindowGraphs read = graphs_from(loaded_record(project_config_to_text(project)));
    // A signal stored without a bus comes back on bus 0.
    EXPECT_EQ(read.graphs.at(1).selected_signals, (std::vector<SignalKey>{{0, 256, "Speed"}}));
    EXPECT_EQ(read.graphs.at(1).bookmarks, (std::vector<DetailedBookmark>{{3.5, ""}, {7.0, "x"}}));
    // The one layout and the one set of column widths reach graphs 1 to 8, although only graph 1
    // has signals or bookmarks here.
    for (std::uint64_t instance = 1; instance <= 8; ++instance) {
        EXPECT_EQ(read.graphs.at(instance).layout, GraphLayoutMode::OverlayEach) << instance;
        EXPECT_EQ(read.graphs.at(instance).column_widths,
                  (GraphColumnWidths{{GraphSignalColumn::Name, 150.5F}, {GraphSignalColumn::Min, 50.0F}}))
            << instance;
    }
}

// A stored signal of neither form fails the read like every other record,
// instead of being dropped; each form says what it expected.
TEST(SignalGraphSettings, AMalformedStoredSignalFailsTheRead) {
    const json::ReadContext ctx{.text_route = false};
    struct Case {
        const char* stored;
        const char* as_new;
    };
    // The elements are bus, id and name. The range cases sit just past the limits: 4294967296 is
    // one more than the largest u32, and 2147483648 one more than the largest i32.
    for (const Case& c : {
             Case{R"([1, 4294967296, "X"])", "invalid value: integer `4294967296`, expected u32"},
             Case{R"([1, 256, "EngineSpeed", 4])", "invalid length 4, expected tuple variant SavedSignal::New with 3 elements"},
             Case{R"([1.5, 256, "EngineSpeed"])", "invalid type: floating point `1.5`, expected i32"},
             Case{R"([2147483648, 256, "EngineSpeed"])", "invalid value: integer `2147483648`, expected i32"},
             Case{R"([1, -256, "EngineSpeed"])", "invalid value: integer `-256`, expected u32"},
             Case{R"("EngineSpeed")", "invalid type: string \"EngineSpeed\", expected tuple variant SavedSignal::New"},
         }) {
        const json::Value value = json::parse(c.stored).value();
        // The reader for the three-element form, called alone, gives the precise reason. The codec
        // that tries both forms replaces it with one general message, checked next.
        const auto as_new = json::read_saved_signal_new(value, ctx);
        ASSERT_FALSE(as_new.has_value()) << c.stored;
        EXPECT_EQ(as_new.error().message, c.as_new) << c.stored;
        const auto either = json::Codec<SavedSignal>::read(value, ctx);
        ASSERT_FALSE(either.has_value()) << c.stored;
        EXPECT_EQ(either.error().message, "data did not match any variant of untagged enum SavedSignal") << c.stored;

        // In a project: the load fails and names the record's problem.
        const std::string text = std::string(R"({"graph_selected_signals": {"1": [[1, 256, "Speed"], )") + c.stored + "]}}";
        // A valid signal stands before the malformed one, so this also shows that one bad entry
        // fails the whole load rather than shortening the list.
        const auto read = ProjectConfig::from_json_value(text, tab_key_reader());
        ASSERT_FALSE(read.has_value()) << c.stored;
        EXPECT_NE(read.error().find("data did not match any variant of untagged enum SavedSignal"), std::string::npos)
            << read.error();
    }
    EXPECT_EQ(json::read_saved_signal_old(json::parse(R"([256])").value(), ctx).error().message,
              "invalid length 1, expected tuple variant SavedSignal::Old with 2 elements");
    // A negative bus is valid, unlike a negative id.
    EXPECT_EQ(json::Codec<SavedSignal>::read(json::parse(R"([-1, 256, "EngineSpeed"])").value(), ctx),
              (SavedSignal{-1, 256, "EngineSpeed"}));
    EXPECT_EQ(json::Codec<SavedSignal>::read(json::parse(R"([256, "EngineSpeed"])").value(), ctx),
              (SavedSignal{std::nullopt, 256, "EngineSpeed"}));
}

// A fit mode is read from its five names, older ones included; any other
// name fails naming all five, and a project holding it does not load.
TEST(SignalGraphSettings, AnUnknownFitModeNamesTheFiveNamesTheReaderTakes) {
    const json::ReadContext ctx{.text_route = false};
    // Each pair deduces to const char* and GraphFitMode whatever the length of the name, which the
    // braced list needs, as its elements must share one type. Five names lead to two modes: All
    // and Each read as XY, and XOnly reads as YOnly.
    for (const auto& [name, mode] : {std::pair{"XY", GraphFitMode::XY}, std::pair{"All", GraphFitMode::XY},
                                     std::pair{"Each", GraphFitMode::XY}, std::pair{"YOnly", GraphFitMode::YOnly},
                                     std::pair{"XOnly", GraphFitMode::YOnly}}) {
        EXPECT_EQ(json::Codec<GraphFitMode>::read(json::Value(name), ctx), mode) << name;
    }
    // Names are matched by case, so "xy" is unknown although "XY" is accepted.
    const auto unknown = json::Codec<GraphFitMode>::read(json::Value("xy"), ctx);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "unknown variant `xy`, expected one of `All`, `Each`, `XY`, `XOnly`, `YOnly`");
    const auto read = ProjectConfig::from_json_value(R"({"graph_fit_modes": {"1": "Fit"}})", tab_key_reader());
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().find("expected one of `All`, `Each`, `XY`, `XOnly`, `YOnly`"), std::string::npos) << read.error();
}

TEST(SignalGraphSettings, AGraphOnlyLookedAtAddsNothingToTheProject) {
    WindowGraphs graphs;
    graphs.graph(4);  // drawn once, nothing changed
    SignalGraphProjectRecord p;
    collect_graphs(graphs, p);
    // The entry for graph 4 exists by now, so the collector has to judge by content, not presence,
    // and leave these optional maps unset.
    EXPECT_FALSE(p.graph_selected_signals.has_value());
    EXPECT_FALSE(p.graph_bookmarks.has_value());
}

// A project saves the layout each graph shows, a graph without settings of
// its own included, and a project without the keys reads as a new graph's.
TEST(SignalGraphSettings, TheLayoutShownIsTheLayoutSavedAndReopened) {
    const GraphLayoutMode fresh = GraphState{}.layout;
    EXPECT_EQ(fresh, GraphLayoutMode::SharedAxis);
    struct Case {
        const char* name;
        std::map<std::uint64_t, GraphLayoutMode> set;  // graphs given a layout of their own
    };
    const Case cases[] = {
        {"no graph touched", {}},
        {"graph 1 looked at only", {{1, fresh}}},
        {"only graph 2 set", {{2, GraphLayoutMode::StackedLanes}}},
        {"graph 1 set", {{1, GraphLayoutMode::ValueTiles}, {3, GraphLayoutMode::OverlayEach}}},
    };
    for (const Case& c : cases) {
        WindowGraphs graphs;
        for (const auto& [instance, mode] : c.set) graphs.graph(instance).layout = mode;
        const WindowGraphs back = through_project_file(graphs);
        // Graph 1's layout also fills the single-valued key, which an older project spreads over
        // all eight graphs. In the last case graph 1 shows ValueTiles and graph 3 OverlayEach, so
        // graphs 2 and 4 to 8 must still come back as SharedAxis and not pick up ValueTiles.
        for (std::uint64_t instance = 1; instance <= 8; ++instance) {
            const auto set = c.set.find(instance);
            const GraphLayoutMode shown = set != c.set.end() ? set->second : fresh;
            const auto read = back.graphs.find(instance);
            // A graph missing after the load counts as a new one, since it would get the default
            // state on first use.
            EXPECT_EQ(read != back.graphs.end() ? read->second.layout : fresh, shown) << c.name << ", graph " << instance;
        }
    }
    const WindowGraphs bare = graphs_from(loaded_record(project_config_to_text(ProjectConfig{})));
    for (std::uint64_t instance = 1; instance <= 8; ++instance) {
        const auto read = bare.graphs.find(instance);
        EXPECT_EQ(read != bare.graphs.end() ? read->second.layout : fresh, GraphLayoutMode::SharedAxis) << instance;
    }
}

TEST(ProjectLoadRules, BookmarksAreCleaned) {
    json::Value list = json::Value::array();
    // Entries 0 to 29 hold the negative time -1 and entries 30 to 149 their own index, which
    // leaves 120 with a usable time.
    for (int i = 0; i < 150; ++i) list.push(json::Value(i < 30 ? -1.0 : double(i)));
    list.as_array()[40] = json::parse_value_tree(R"({"time_s": 40.0, "memo": ")" + std::string(60, 'a') + R"("})").value();
    list.as_array()[41] = json::parse_value_tree(R"({"time_s": 41.0, "memo": "가나다라마바사아자차카타파하가나다라마바사아"})").value();
    const json::Value cleaned = sanitize_graph_bookmarks(list);
    // The 30 negative times go and the remaining 120 are cut to 99. The first one kept is 30.0, so
    // raw entry 40 is found at index 10 and raw entry 41 at index 11.
    ASSERT_EQ(cleaned.as_array().size(), 99u);
    EXPECT_EQ(cleaned.as_array()[0], json::Value(30.0));
    EXPECT_EQ(cleaned.as_array()[10].find("memo")->as_string(), std::string(40, 'a'));
    // The 22 syllables are cut to 20, at 3 bytes each in UTF-8, while the ASCII memo keeps 40
    // letters. Both fit a limit of 40 columns with a Hangul syllable counted as two, and neither a
    // plain byte limit nor a plain character limit would give both results.
    EXPECT_EQ(cleaned.as_array()[11].find("memo")->as_string().size(), 20u * 3u);
}

}  // namespace
}  // namespace narvo
