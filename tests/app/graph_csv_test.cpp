// The Signal Graph's CSV button in the window record: the save dialog's
// answer becomes the pending request with the graph's visible signals (all
// their points), and the export writes them.

#include "app/signal_graph.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/file_export.hpp"
#include "support/log_test_support.hpp"
#include "support/null_window.hpp"
#include "support/scratch_folder.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

// Drives the CSV export from the dialog to the finished file without drawing a window. The fixture
// puts one database and ready-made points into the app. Each test then queues the save dialog,
// answers it and delivers the answer, after which the pending request can be read. The exporting
// tests hand that request to the export and poll until its receiver is gone, and only then read
// the file.
constexpr const char* kGraphCsvDbc =
    "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\nBO_ 2047 Gearbox: 8 ECU\n SG_ Gear : 0|8@1+ (1,0) [0|0] \"\" ECU\n"
    " SG_ Hidden : 16|8@1+ (1,0) [0|0] \"\" ECU\n";

// Graph 1 on bus 2 with one visible and one hidden signal. Both keys use id 0x7FF, which is the
// 2047 of the DBC's message, so they name signals the database really holds.
class GraphCsvButton : public ::testing::Test {
protected:
    void SetUp() override {
        auto parsed = parse_dbc_text(kGraphCsvDbc);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        app.buses.set_database(2, std::make_shared<const DbcDatabase>(std::move(*parsed), "t.dbc", kGraphCsvDbc));
        GraphState& graph = app.signal_graphs.graph(1);
        graph.selected_signals = {gear, hidden};
        graph.hidden_signals = {hidden};
        // Points are pairs of seconds and value, set directly so that no log has to be loaded. The
        // hidden signal gets a point too: if it leaked into the export, the file would gain a row
        // with value 9.
        app.signal_graphs.series[gear].points = std::make_shared<GraphPoints>(GraphPoints{{1.5, 3.0}, {2.25, 4.0}});
        app.signal_graphs.series[hidden].points = std::make_shared<GraphPoints>(GraphPoints{{1.0, 9.0}});
    }

    // Declared before the app, so it is destroyed after it and outlives whatever the app still
    // holds.
    ScratchFolder dir;
    AnalyzerApp app;
    const SignalKey gear{2, 0x7FF, "Gear"};
    const SignalKey hidden{2, 0x7FF, "Hidden"};
};

TEST_F(GraphCsvButton, TheChosenPathBecomesTheRequestThatTheExportWrites) {
    choose_graph_csv_path(app.dialogs, app.file_export.last_export_folder, 1);
    const auto* dialog = app.dialogs.front();
    ASSERT_NE(dialog, nullptr);
    const auto& request = std::get<ModalDialogs::FileDialog>(*dialog).request;
    EXPECT_EQ(request.file_name, "narvo_graph_signals.csv");
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{"csv"});

    // The answer has no extension; the request's path below ends in signals.csv, so it is added on
    // the way.
    ASSERT_TRUE(app.dialogs.answer_files({dir.path() / "signals"}));
    app.dialogs.deliver(app);
    ASSERT_TRUE(app.signal_graphs.csv_request.has_value());
    GraphCsvExportRequest pending = *app.signal_graphs.csv_request;
    EXPECT_EQ(pending.path, dir.path() / "signals.csv");
    ASSERT_EQ(pending.sources.size(), 1u) << "the hidden signal is left out";
    // Pointer equality, not equal contents: the request shares the graph's points instead of
    // copying them.
    EXPECT_EQ(pending.sources[0].points.get(), app.signal_graphs.series[gear].points.get());

    start_csv_signal_export(app, std::move(pending));
    NullWindow window;
    // The export finishes through polling, so the loop must keep calling it; the deadline keeps a
    // stuck export from hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app.file_export.receiver && std::chrono::steady_clock::now() < deadline) {
        poll_file_export(app, window);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const fs::path target = dir.path() / "signals.csv";
    EXPECT_EQ(app.console_lines.back().text, "Exported 2 samples to " + target.string());
    // Times have six decimals and values only the digits they need: the point {1.5, 3.0} becomes
    // 1.500000 and 3.
    EXPECT_EQ(testing::read_file_text(target), "time_s,bus,id,signal,value\n1.500000,2,0x7FF,Gear,3\n2.250000,2,0x7FF,Gear,4\n");
}

// A system variable and an XCP variable the graph plots follow its DBC
// signals into the file, each under its own name and its marker bus.
TEST_F(GraphCsvButton, PlottedVariablesAreExportedUnderTheirOwnNames) {
    XcpSession session;
    session.id = "s1";
    session.name = "ECU";
    XcpVariable temp;
    temp.id = "v1";
    temp.symbol = XcpSymbol{"v1", "EngineTemp", 0x1000, XcpDataType::U8, 1, false, {}};
    session.variables = {temp};
    app.xcp.workspace.sessions = {session};
    const DataSourceId xcp = XcpVariableId{"s1", "v1"};
    const DataSourceId speed = SystemVariableId{"speed"};
    // The index is the graph's number, the same 1 that is passed to the dialog below.
    app.xcp.graph_selected_xcp_sources[1] = {xcp};
    app.scripts.workspace.system_variables = {SystemVariable{"speed", 0.0}};
    app.graph_selected_sources[1] = {speed};
    app.signal_graphs.series[xcp].points = std::make_shared<GraphPoints>(GraphPoints{{0.5, 80.0}});
    app.signal_graphs.series[speed].points = std::make_shared<GraphPoints>(GraphPoints{{0.25, 12.5}});

    choose_graph_csv_path(app.dialogs, app.file_export.last_export_folder, 1);
    ASSERT_TRUE(app.dialogs.answer_files({dir.path() / "all.csv"}));
    app.dialogs.deliver(app);
    ASSERT_TRUE(app.signal_graphs.csv_request.has_value());
    start_csv_signal_export(app, std::move(*app.signal_graphs.csv_request));
    NullWindow window;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app.file_export.receiver && std::chrono::steady_clock::now() < deadline) {
        poll_file_export(app, window);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const SignalKey xcp_key = graph_signal_key_of_source(xcp);
    const SignalKey speed_key = graph_signal_key_of_source(speed);
    // Rows are grouped by source, not sorted by time: 0.5 and 0.25 come after 2.25. The marker
    // buses are 2147483648 (0x80000000) for XCP and one more for system variables. The ids are
    // taken from the derived keys, so the test doesn't pin their values.
    EXPECT_EQ(testing::read_file_text(dir.path() / "all.csv"),
              fmt::format("time_s,bus,id,signal,value\n1.500000,2,0x7FF,Gear,3\n2.250000,2,0x7FF,Gear,4\n"
                          "0.500000,2147483648,0x{:X},EngineTemp,80\n0.250000,2147483649,0x{:X},speed,12.5\n",
                          xcp_key.message_id, speed_key.message_id));
}

TEST_F(GraphCsvButton, ACancelledDialogDropsAPendingRequest) {
    // A request left from an earlier choice, so the test can tell clearing it from merely adding
    // none.
    app.signal_graphs.csv_request = GraphCsvExportRequest{dir.path() / "old.csv", {}};
    choose_graph_csv_path(app.dialogs, app.file_export.last_export_folder, 1);
    // An empty list of paths is how a cancelled dialog answers.
    ASSERT_TRUE(app.dialogs.answer_files({}));
    app.dialogs.deliver(app);
    EXPECT_FALSE(app.signal_graphs.csv_request.has_value());
    EXPECT_FALSE(fs::exists(dir.path() / "old.csv"));
}

}  // namespace
}  // namespace narvo
