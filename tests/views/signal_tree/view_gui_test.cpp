// Drives the Signal Tree's real drawing code without a display, beside the
// Log Monitor's message filter panel: clicks on names, dragging a message
// onto the pass list, the Columns menu, the search marks and the metrics.

#include "dbc/sample_dbc.hpp"
#include "support/drawn_text.hpp"
#include "support/headless_gui.hpp"
#include "support/metrics_file.hpp"
#include "views/log_monitor/popups_gui.hpp"
#include "views/message_drag.hpp"
#include "views/signal_tree/view.hpp"

namespace narvo {
namespace {

constexpr float kTreeWidth = 640.0f;
constexpr std::uint32_t kBatteryStatus = 0x323;  // the first row: bus 2, sorted by label

class SignalTreeHeadless : public HeadlessGuiBase {
protected:
    void SetUp() override {
        HeadlessGuiBase::SetUp();
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        buses.set_database(2, std::make_shared<const DbcDatabase>(test_support::database_from_text(test_support::kSampleDbc)));
        idle();
    }

    void draw() override {
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kTreeWidth, 800));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("tree", nullptr, flags);
        ImGui::PopStyleVar();
        SignalTreeInputs inputs{buses, logged, statistics, graphs, selections};
        inputs.metrics = metrics;
        requests = {};
        show_signal_tree(state, inputs, requests);
        for (const GraphAssignmentRequest& request : requests.graph) graph_requests_seen.push_back(request);
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(660, 0));
        ImGui::SetNextWindowSize(ImVec2(520, 800));
        ImGui::Begin("monitor", nullptr, flags);
        show_message_filter_side_panel(filters, buses.databases(), {2}, {});
        ImGui::End();
        if (other_drag_source) {
            // A drag of another kind, carrying a record of a message drag's size.
            ImGui::SetNextWindowPos(ImVec2(20, 740));
            ImGui::SetNextWindowSize(ImVec2(120, 50));
            ImGui::Begin("other_source", nullptr, flags);
            ImGui::Button("##other", ImVec2(100, 30));
            if (ImGui::BeginDragDropSource()) {
                const SignalTreeMessageDrag drag = SignalTreeMessageDrag::of(2, kBatteryStatus, "BatteryStatus");
                ImGui::SetDragDropPayload("OtherDrag", &drag, sizeof drag, ImGuiCond_Once);
                ImGui::EndDragDropSource();
            }
            ImGui::End();
        }
    }
    // Hovers down the column at x: the y of every distinct item met, top to bottom.
    std::vector<float> items_below(float x, float y0, float y1) {
        std::vector<float> found;
        ImGuiID last = 0;
        for (float y = y0; y < y1; y += 2) {
            frame(ImVec2(x, y), false);
            const ImGuiID id = ImGui::GetCurrentContext()->HoveredIdPreviousFrame;
            if (id != 0 && id != last) found.push_back(y + 2);
            last = id;
        }
        return found;
    }
    // The message rows' names, below the toolbar and the header button.
    std::vector<float> message_rows() {
        std::vector<float> items = items_below(12, 34, 200);
        if (!items.empty()) items.erase(items.begin());
        return items;
    }
    static ImGuiWindow* open_popup() {
        const auto& stack = ImGui::GetCurrentContext()->OpenPopupStack;
        return stack.empty() ? nullptr : stack.back().Window;
    }
    // Vertices drawn in `colour`, over every window.
    static int vertices_in(ImU32 colour) {
        int count = 0;
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (!window->Active) continue;
            for (const ImDrawVert& v : window->DrawList->VtxBuffer) count += v.col == colour ? 1 : 0;
        }
        return count;
    }
    static int yellow_vertices() { return vertices_in(IM_COL32(255, 255, 0, 255)); }

    SignalTreeState state;
    BusCatalogue buses;
    std::set<TreeMessageKey> logged;
    SignalStatsMap statistics;
    std::vector<std::uint64_t> graphs;
    GraphSelections selections;
    ViewUiMetrics metrics = ViewUiMetrics::signal_tree_defaults();
    LogMessageFilterState filters;
    bool other_drag_source = false;
    SignalTreeRequests requests;  // of the last frame
    std::vector<GraphAssignmentRequest> graph_requests_seen;  // of every frame
};

TEST_F(SignalTreeHeadless, AClickExpandsAMessageAndADragAddsItToTheLogMonitorOnce) {
    const std::vector<float> rows = message_rows();
    // BatteryStatus, EngineData, Flags; Heartbeat has no signals: listed, but its name is plain text.
    ASSERT_EQ(rows.size(), 3u);
    const ImVec2 first(14, rows[0]);
    click(first);
    EXPECT_EQ(state.expanded_messages, (std::set<TreeMessageKey>{{2, kBatteryStatus}}));

    drag(first, ImVec2(720, 52));
    ASSERT_EQ(filters.pass_messages.size(), 1u);
    EXPECT_EQ(filters.pass_messages[0].bus, 2);
    EXPECT_EQ(filters.pass_messages[0].id, kBatteryStatus);
    EXPECT_EQ(filters.pass_messages[0].name, "BatteryStatus");
    // Dragging is not a click: the message stays expanded.
    EXPECT_EQ(state.expanded_messages, (std::set<TreeMessageKey>{{2, kBatteryStatus}}));

    drag(first, ImVec2(720, 52));
    EXPECT_EQ(filters.pass_messages.size(), 1u);
    // Dropped elsewhere, nothing happens.
    drag(first, ImVec2(1000, 700));
    EXPECT_EQ(filters.pass_messages.size(), 1u);
    EXPECT_TRUE(filters.stop_messages.empty());
}

// The Log Monitor's drop zone takes a Signal Tree message only: a drag of
// another kind dropped there adds nothing.
TEST_F(SignalTreeHeadless, TheLogMonitorsDropZoneIgnoresOtherDragKinds) {
    other_drag_source = true;
    idle();
    drag(ImVec2(60, 755), ImVec2(720, 52));
    EXPECT_TRUE(filters.pass_messages.empty());
    EXPECT_TRUE(filters.stop_messages.empty());
    // The same drop from the tree is taken, so the zone was where the drag ended.
    drag(ImVec2(14, message_rows()[0]), ImVec2(720, 52));
    EXPECT_EQ(filters.pass_messages.size(), 1u);
}

TEST_F(SignalTreeHeadless, WithTheNameColumnHiddenARowOffersNoExpansionOrDrag) {
    state.columns.hidden = {SignalColumn::Name};
    frame({-100, -100}, false);
    // The first column is now "Bus": its header sorts, the cells below are plain text.
    EXPECT_TRUE(message_rows().empty());
}

TEST_F(SignalTreeHeadless, TheColumnsMenuHidesAndMovesColumns) {
    // "☰" sits left of "⚙" at the right end of the 32-point toolbar row.
    const ImVec2 columns_button(kTreeWidth - 6 - 22 - ImGui::GetStyle().ItemSpacing.x - 11, 16);
    click(columns_button);
    ImGuiWindow* popup = open_popup();
    ASSERT_NE(popup, nullptr);
    const ImVec2 at = popup->Pos;
    const std::vector<float> boxes = items_below(at.x + 14, at.y, at.y + popup->Size.y);
    ASSERT_EQ(boxes.size(), 5u);

    click(ImVec2(at.x + 14, boxes[3]));  // "Min"
    EXPECT_EQ(state.columns.hidden, (std::set{SignalColumn::Min}));
    ASSERT_NE(open_popup(), nullptr) << "a click inside the menu keeps it open";

    // The first row's right end holds only "⬇": Name moves below Bus.
    const float right = popup->Pos.x + popup->Size.x - popup->WindowPadding.x - 6;
    click(ImVec2(right, boxes[0]));
    EXPECT_EQ(state.columns.order,
              (std::vector{SignalColumn::CH, SignalColumn::Name, SignalColumn::ID, SignalColumn::Min, SignalColumn::Max}));

    // With one column left visible its box cannot be unticked.
    state.columns.hidden = {SignalColumn::Name, SignalColumn::ID, SignalColumn::Min, SignalColumn::Max};
    frame({-100, -100}, false);
    click(ImVec2(at.x + 14, boxes[0]));  // "Bus", first now
    EXPECT_EQ(state.columns.hidden, (std::set{SignalColumn::Name, SignalColumn::ID, SignalColumn::Min, SignalColumn::Max}))
        << "Bus stays the one column shown";

    click(ImVec2(5, 700));
    EXPECT_EQ(open_popup(), nullptr);
}

TEST_F(SignalTreeHeadless, SearchMatchesAreMarkedInYellow) {
    EXPECT_EQ(yellow_vertices(), 0);
    state.search_text = "engine";
    frame({-100, -100}, false);
    EXPECT_GT(yellow_vertices(), 0);
    state.search_text = "zzz";
    frame({-100, -100}, false);
    EXPECT_EQ(yellow_vertices(), 0);
}

// The "signal_tree" section of the metrics file sets the row height and the
// fill behind a plotted signal's name.
TEST_F(SignalTreeHeadless, AMetricsFileSetsTheRowHeightAndThePlottedSignalsFill) {
    graphs = {1};
    selections[1] = {SignalKey{2, kBatteryStatus, "Voltage"}};
    state.expanded_messages = {{2, kBatteryStatus}};
    const ImU32 default_fill = IM_COL32(190, 235, 205, 255);
    frame({-100, -100}, false);
    EXPECT_GT(vertices_in(default_fill), 0);
    // BatteryStatus, its signal Voltage (not met by the scan), EngineData, Flags.
    const std::vector<float> before = message_rows();
    ASSERT_EQ(before.size(), 3u);
    EXPECT_NEAR(before[2] - before[1], 24.0f, 2.0f);

    metrics = test::read_metrics_file("signal_tree_metrics_file", R"({"signal_tree": {"table_row_height": 40,
        "selected_fill_r": 250, "selected_fill_g": 120, "selected_fill_b": 30}})")
                  .signal_tree;
    frame({-100, -100}, false);
    EXPECT_GT(vertices_in(IM_COL32(250, 120, 30, 255)), 0);
    EXPECT_EQ(vertices_in(default_fill), 0);
    const std::vector<float> after = message_rows();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_NEAR(after[2] - after[1], 40.0f, 2.0f);
    EXPECT_NEAR(after[1] - after[0], 80.0f, 2.0f) << "the signal row between them is as high";
}

// The cells of an expanded message: its identifier, and per signal the bits it
// occupies and its observed range with two decimals, "-" while none is known.
TEST_F(SignalTreeHeadless, SignalRowsShowTheirBitsAndObservedRange) {
    const auto tree_text = [] {
        std::string text;
        for (const std::string& line : test::drawn_lines(test::lists_of("tree"))) text += line + "\n";
        return text;
    };
    state.expanded_messages = {{2, kBatteryStatus}};
    frame({-100, -100}, false);
    EXPECT_NE(tree_text().find("BatteryStatusBus2323\nVoltage16[b0-15]--\n"), std::string::npos) << tree_text();
    statistics[SignalStatsKey{2, kBatteryStatus, "Voltage"}] = SignalRange{-0.5, 12.3456, 0.0};
    frame({-100, -100}, false);
    EXPECT_NE(tree_text().find("Voltage16[b0-15]-0.5012.35\n"), std::string::npos) << tree_text();
}

// The popup beside a clicked signal name lists every graph; a click on a row
// asks for that graph, a click outside or the mouse wheel closes it.
TEST_F(SignalTreeHeadless, TheAssignmentPopupListsEveryGraphAndClosesOnAClickOutsideOrAScroll) {
    const SignalKey voltage{2, kBatteryStatus, "Voltage"};
    graphs = {2, 5};
    selections[5] = {voltage};
    const auto open = [&] {
        state.pending = PendingGraphAssignment{voltage, 100, 300, 200, 320};
        idle();  // a new popup sizes itself in its first frame and shows in the next
    };
    open();
    const std::vector<ImVec2> second = test::drawn_at("signal_assign_popup", "add to graph(2)");
    const std::vector<ImVec2> fifth = test::drawn_at("signal_assign_popup", "add to graph(5)");
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(fifth.size(), 1u);
    EXPECT_LT(second[0].y, fifth[0].y) << "graphs in the order of their list";
    EXPECT_NEAR(second[0].y, 300.0f, 12.0f) << "the popup starts at the anchor's top";
    EXPECT_GT(second[0].x, 206.0f) << "right of the anchor";

    click(ImVec2(fifth[0].x + 10, fifth[0].y + 4));
    ASSERT_EQ(graph_requests_seen.size(), 1u);
    EXPECT_EQ(graph_requests_seen[0].signal, voltage);
    EXPECT_EQ(graph_requests_seen[0].graph_instance, 5u);
    EXPECT_TRUE(state.pending.has_value()) << "a click on a row keeps the popup";
    click(ImVec2(150, 310));
    EXPECT_TRUE(state.pending.has_value()) << "a click on the anchor keeps the popup";

    click(ImVec2(900, 700));
    EXPECT_FALSE(state.pending.has_value());
    open();
    ImGui::GetIO().MouseWheel = -1.0f;
    frame({-100, -100}, false);
    EXPECT_FALSE(state.pending.has_value());
}

TEST_F(SignalTreeHeadless, ThePlaceholderOffersTheDbcBusSettings) {
    buses.drop_all_dbcs();
    frame({-100, -100}, false);
    const std::vector<float> items = items_below(40, 30, 120);
    ASSERT_EQ(items.size(), 1u);
    frame(ImVec2(40, items[0]), false);
    frame(ImVec2(40, items[0]), true);
    frame(ImVec2(40, items[0]), false);
    EXPECT_TRUE(requests.open_dbc_popup);
    EXPECT_FALSE(requests.toggle_dbc_popup);
}

}  // namespace
}  // namespace narvo
