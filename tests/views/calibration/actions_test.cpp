// The Calibration tab's actions as the window applies them: session numbers,
// managed variables and element selections with their tune texts and graph
// sources, unresolved selections, graph visibility, and connect refusals
// while a load runs or the definition file changed.

#include "views/calibration/actions.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/log_test_support.hpp"
#include "xcp/elements.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

// Matches DeviceDiscovery and succeeds with an empty list, so these tests reach no real adapter
// and see no discovery error.
std::expected<std::vector<DiscoveredDevice>, std::string> no_devices(HardwareType) { return std::vector<DiscoveredDevice>{}; }

// Keeps what must outlive one action. A test changes inputs, now or the state between two apply()
// calls, and the next action sees it because each call builds its context anew around these
// members.
struct Window {
    XcpEngine xcp;
    CalibrationState state;
    HardwareSession hardware;
    DeviceDiscovery discover = no_devices;
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    std::vector<HardwareChannelConfig> inputs;
    // Starts at the clock's epoch and moves just when a test adds to it, so the waits for a stable
    // file need no sleeping.
    std::chrono::steady_clock::time_point now{};

    void apply(CalibrationAction::Body body) {
        const CalibrationActionContext context{inputs, hardware, discover, false, ConsoleSink{lines, seen, 100}, now};
        apply_calibration_actions(xcp, state, CalibrationAction{std::move(body)}, context);
    }
    // Needs a session: call it after AddSession, since front() of an empty container is undefined.
    // Calling it again each time also avoids holding a reference while sessions are added or
    // removed.
    XcpSession& session() { return xcp.workspace.sessions.front(); }
};

// Eight bytes of U8 make elements 0 to 7 of one byte each. The variable takes the symbol's id
// because the actions find it by that text.
XcpVariable table_variable() {
    XcpVariable v;
    v.symbol = XcpSymbol{"2000:table", "table", 0x2000, XcpDataType::U8, 8, true, {}};
    v.id = v.symbol.id;
    return v;
}

TEST(CalibrationActions, SessionsAreNumberedFromTheFirstFreeNumber) {
    Window w;
    HardwareChannelConfig fd;
    // Its values differ on purpose from what the new session should get: a session that copied
    // this input would be CAN FD on bus 4.
    fd.enabled = false;
    fd.protocol = CanProtocol::CanFd;
    fd.logical_bus = 4;
    w.inputs = {fd};
    w.apply(CalibrationAction::AddSession{});
    w.apply(CalibrationAction::AddSession{});
    w.apply(CalibrationAction::AddSession{});
    // The sessions are now xcp_1, xcp_2 and xcp_3. Taking out the middle one leaves a gap in the
    // numbers, which the next AddSession fills, while the new session itself goes to the end at
    // position 2.
    w.apply(CalibrationAction::RemoveSession{"xcp_2"});
    w.apply(CalibrationAction::AddSession{});
    ASSERT_EQ(w.xcp.workspace.sessions.size(), 3u);
    EXPECT_EQ(w.xcp.workspace.sessions[2].id, "xcp_2");
    EXPECT_EQ(w.xcp.workspace.sessions[2].name, "ECU2");
    EXPECT_EQ(w.state.selected_session, 2u);
    // Only a disabled CAN FD input: a classic session on bus 1.
    EXPECT_EQ(w.xcp.workspace.sessions[2].transport, (XcpTransportConfig{1, 0, 0, XcpTransportMode::Classic, 8, 8, 500}));
    for (const char* id : {"xcp_1", "xcp_2", "xcp_3"}) w.apply(CalibrationAction::RemoveSession{id});
    EXPECT_TRUE(w.xcp.workspace.sessions.empty());
    // The selection is a position, not an id, so it has to come back to 0 once the list is empty.
    EXPECT_EQ(w.state.selected_session, 0u);
}

TEST(CalibrationActions, ElementsVariablesAndTheirKeys) {
    Window w;
    w.apply(CalibrationAction::AddSession{});
    w.session().variables = {table_variable()};
    // This one key names the element in the tune texts, the tune statuses and the graph sources,
    // so dropping the element means clearing it from each of them.
    const std::string key2 = element_key("2000:table", 2);
    w.apply(CalibrationAction::SetVariableEnabled{"xcp_1", "2000:table", true});
    // Element 5 is chosen before element 2, yet 2 is expected first below: the selections are kept
    // in index order, not in the order of the clicks.
    w.apply(CalibrationAction::SetElementSelected{"xcp_1", "2000:table", 5, true});
    w.apply(CalibrationAction::SetElementSelected{"xcp_1", "2000:table", 2, true});
    w.apply(CalibrationAction::SetElementSelected{"xcp_1", "2000:table", 8, true});  // beyond the last element
    ASSERT_EQ(w.session().variables[0].array_elements.size(), 2u);
    EXPECT_EQ(w.session().variables[0].array_elements[0].index, 2u);
    EXPECT_EQ(w.session().variables[0].array_elements[0].path, "[2]");
    // The offset is the index times the element size, here 2 x 1 byte.
    EXPECT_EQ(w.session().variables[0].array_elements[0].offset, 2u);

    w.apply(CalibrationAction::SetGraphVisibility{"xcp_1", key2, 3, true});
    w.apply(CalibrationAction::SetGraphVisibility{"xcp_1", key2, 3, true});
    EXPECT_EQ(w.xcp.graph_selected_xcp_sources[3].size(), 1u) << "added once";
    w.state.tune_inputs[xcp_tune_key("xcp_1", key2)] = "4";
    // The text of element 5 is there to survive: unchecking element 2 must clear that element's
    // key and no other.
    w.state.tune_inputs[xcp_tune_key("xcp_1", element_key("2000:table", 5))] = "5";
    w.xcp.tune_status[{"xcp_1", key2}] = XcpTuneStatus{"x", true};

    // Unchecking one element: the variable stays managed; that element's keys go.
    w.apply(CalibrationAction::SetElementSelected{"xcp_1", "2000:table", 2, false});
    EXPECT_TRUE(w.session().variables[0].enabled);
    EXPECT_TRUE(w.xcp.graph_selected_xcp_sources[3].empty());
    EXPECT_FALSE(w.state.tune_inputs.contains(xcp_tune_key("xcp_1", key2)));
    EXPECT_FALSE(w.xcp.tune_status.contains({"xcp_1", key2}));
    EXPECT_TRUE(w.state.tune_inputs.contains(xcp_tune_key("xcp_1", element_key("2000:table", 5))));

    // VariablesChanged keeps only tunable keys' texts: element 5 is a Watch element.
    w.apply(CalibrationAction::VariablesChanged{"xcp_1"});
    EXPECT_TRUE(w.state.tune_inputs.empty());

    // Removing the variable drops its elements, live value and expanded rows, and the texts,
    // statuses and graph sources of the variable and of each of its elements; another variable's stay.
    const std::string key5 = element_key("2000:table", 5);
    w.apply(CalibrationAction::SetGraphVisibility{"xcp_1", key5, 3, true});
    // Makes sure there is a source to lose; otherwise the check for an empty list after the
    // removal would prove nothing.
    ASSERT_EQ(w.xcp.graph_selected_xcp_sources[3].size(), 1u);
    w.state.tune_inputs[xcp_tune_key("xcp_1", key5)] = "5";
    w.state.tune_inputs[xcp_tune_key("xcp_1", "2000:table")] = "1";
    // This id begins with the whole of "2000:table", so a cleanup that compared bare prefixes
    // would wrongly take it too.
    w.state.tune_inputs[xcp_tune_key("xcp_1", "2000:table2")] = "2";
    w.xcp.tune_status[{"xcp_1", key5}] = XcpTuneStatus{"x", true};
    w.xcp.tune_status[{"xcp_1", "2000:table"}] = XcpTuneStatus{"y", true};
    w.xcp.live_values[{"xcp_1", "2000:table"}] = SampleValue{std::uint64_t{1}};
    w.state.expanded_rows.insert(xcp_tune_key("xcp_1", "2000:table"));
    // A row below the variable has the variable's key, a NUL and then more text. The NUL is what
    // tells such a row from "2000:table2". It is added as a one-character std::string because a
    // "\0" literal would append nothing.
    w.state.expanded_rows.insert(xcp_tune_key("xcp_1", "2000:table") + std::string(1, '\0') + "a");
    w.state.expanded_rows.insert(xcp_tune_key("xcp_1", "2000:table2"));
    w.apply(CalibrationAction::SetVariableEnabled{"xcp_1", "2000:table", false});
    EXPECT_FALSE(w.session().variables[0].enabled);
    EXPECT_TRUE(w.session().variables[0].array_elements.empty());
    EXPECT_TRUE(w.xcp.live_values.empty());
    EXPECT_EQ(w.state.expanded_rows, (std::set<std::string>{xcp_tune_key("xcp_1", "2000:table2")}));
    EXPECT_TRUE(w.xcp.graph_selected_xcp_sources[3].empty());
    EXPECT_TRUE(w.xcp.tune_status.empty());
    EXPECT_EQ(w.state.tune_inputs.size(), 1u);
    EXPECT_TRUE(w.state.tune_inputs.contains(xcp_tune_key("xcp_1", "2000:table2")));
}

TEST(CalibrationActions, UnresolvedSelectionsRemovedByPathIndexOrWhole) {
    XcpVariableConfig config{"9:gain", XcpDataType::U8, 4, XcpVariableRole::Measurement, {}, {}};
    // One element has a path and the other just an index, so that both ways of naming a selection
    // are covered.
    config.array_elements = {XcpArrayElementConfig{1, XcpVariableRole::Measurement, {}, "a.b", {}, {}},
                             XcpArrayElementConfig{2, XcpVariableRole::Measurement, {}, std::nullopt, {}, {}}};
    // keeps_unresolved_selection edits the config it is given and returns whether the config
    // should stay, so the checks work on a copy and the original serves again below.
    XcpVariableConfig copy = config;
    EXPECT_TRUE(keeps_unresolved_selection(copy, "other", std::nullopt, std::nullopt));
    // Taking out "a.b" leaves element 2, so the config stays. Taking out element 2 next leaves no
    // element, and the result turns false.
    EXPECT_TRUE(keeps_unresolved_selection(copy, "9:gain", std::string("a.b"), 1));
    EXPECT_EQ(copy.array_elements.size(), 1u);
    EXPECT_FALSE(keeps_unresolved_selection(copy, "9:gain", std::nullopt, 2));
    copy = config;
    // With neither path nor index the whole selection goes, even though both elements are still in
    // it.
    EXPECT_FALSE(keeps_unresolved_selection(copy, "9:gain", std::nullopt, std::nullopt));

    testing::TempDir dir;
    // The content is not a real ELF and need not be: no action in this test loads it, and the file
    // just has to exist.
    std::ofstream(dir / "ecu.elf") << "x";
    Window w;
    w.apply(CalibrationAction::AddSession{});
    w.session().variable_configs = {config};
    // The reference is used across several actions, so it relies on the view staying in place
    // while they run.
    XcpSessionRuntimeView& view = session_view(w.xcp, "xcp_1");
    refresh_definition_state(view.definition, view.problem, dir / "ecu.elf", true, w.now);
    EXPECT_TRUE(view.definition.connect_blocked);
    w.apply(CalibrationAction::RemoveUnresolvedSelection{"xcp_1", "9:gain", std::string("a.b"), 1});
    // Element 2 is still unresolved, so the block remains. It is lifted with the last unresolved
    // selection, without a reload.
    EXPECT_TRUE(view.definition.connect_blocked);
    w.apply(CalibrationAction::RemoveUnresolvedSelection{"xcp_1", "9:gain", std::nullopt, 2});
    EXPECT_TRUE(w.session().variable_configs.empty());
    EXPECT_FALSE(view.definition.connect_blocked);
    EXPECT_FALSE(view.problem.has_value());
}

// Saving as A2L keeps the file as the session's A2L path and says what was
// written; a file that cannot be written leaves the path as it was.
TEST(CalibrationActions, SavingAnA2lKeepsItsPathAndNamesIt) {
    testing::TempDir dir;
    Window w;
    w.apply(CalibrationAction::AddSession{});
    w.session().variables = {table_variable()};
    const auto target = dir / "ecu.a2l";
    w.apply(CalibrationAction::SaveA2l{"xcp_1", target});
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
    EXPECT_EQ(w.session().a2l_path, target.string());
    ASSERT_FALSE(w.lines.empty());
    // The prefix shows the session's name, ECU1, and not its id, xcp_1. The noun stays plural for
    // a count of one.
    EXPECT_EQ(w.lines.back().text, "[XCP][ECU1] Saved 1 variables to " + target.string() + ".");
    EXPECT_EQ(w.lines.back().level, ConsoleLevel::Normal);
    EXPECT_FALSE(session_view(w.xcp, "xcp_1").problem.has_value());

    // The directory "missing" is never created, so the file cannot be opened for writing.
    w.apply(CalibrationAction::SaveA2l{"xcp_1", dir / "missing" / "other.a2l"});
    EXPECT_EQ(w.session().a2l_path, target.string());
    EXPECT_TRUE(session_view(w.xcp, "xcp_1").problem.has_value());
    EXPECT_EQ(w.lines.back().level, ConsoleLevel::Error);
}

TEST(CalibrationActions, ConnectRefusedWhileLoadingOrWhileTheDefinitionChanged) {
    testing::TempDir dir;
    const auto file = dir / "ecu.a2l";
    std::ofstream(file) << "one";
    Window w;
    w.apply(CalibrationAction::AddSession{});
    w.session().a2l_path = file.string();
    w.session().definition_source = XcpDefinitionSource::A2l;
    XcpSessionRuntimeView& view = session_view(w.xcp, "xcp_1");
    // Records the file as it is now; the later change of its time is judged against this state.
    refresh_definition_state(view.definition, view.problem, file, false, w.now);

    auto [sender, receiver] = unbounded_channel<DefinitionLoadResult>();
    // A receiver without a result is how a running load looks to the actions. Nothing is sent, so
    // the load counts as busy until the reset below.
    w.xcp.definition_loader = std::move(receiver);
    w.apply(CalibrationAction::SendRequest{"xcp_1", XcpRequest{XcpRequest::Connect{}}});
    EXPECT_EQ(view.problem, "Wait for definition loading to finish before connecting.");
    // This file does not exist, but the refusal comes before any attempt to open it. Each refusal
    // also replaces the message of the one before, which is why problem is not reset in between.
    w.apply(CalibrationAction::LoadElf{"xcp_1", dir / "x.elf"});
    EXPECT_EQ(view.problem, "Disconnect before loading definitions.");
    w.apply(CalibrationAction::SaveA2l{"xcp_1", dir / "out.a2l"});
    EXPECT_EQ(view.problem, "Disconnect and wait for definition loading to finish before saving A2L.");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.a2l"));
    w.apply(CalibrationAction::ReloadDefinition{"xcp_1"});
    EXPECT_EQ(view.problem, "Disconnect before reloading definitions.");
    w.xcp.definition_loader.reset();
    // A connected session loads no definition either.
    view.problem.reset();
    view.connection = XcpConnectionState::Connected;
    w.apply(CalibrationAction::LoadA2l{"xcp_1", file});
    EXPECT_EQ(view.problem, "Disconnect before loading definitions.");
    // The load was turned down before it started, so no loader was left behind.
    EXPECT_FALSE(w.xcp.definition_busy());
    view.connection = XcpConnectionState::Disconnected;
    view.problem.reset();

    // The content stays "one" and just the modification time moves, which is enough to count as a
    // change.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + 1ns);
    w.now += 1s;
    w.apply(CalibrationAction::SendRequest{"xcp_1", XcpRequest{XcpRequest::Connect{}}});
    EXPECT_EQ(view.problem, "Definition file change detected; waiting for one stable confirmation before Reload is enabled.");
    // The first attempt noticed the change but did not confirm it. Finding the file in the same
    // state 3 s later confirms it, and the message changes while Connect remains refused.
    w.now += 3s;
    w.apply(CalibrationAction::SendRequest{"xcp_1", XcpRequest{XcpRequest::Connect{}}});
    EXPECT_TRUE(view.definition.change_confirmed);
    EXPECT_EQ(view.problem, "Definition file changed, is unavailable, or has unresolved Managed selections. Reload and resolve "
                            "them before connecting.");
    // The refused attempts ended before a worker was started or the hardware opened.
    EXPECT_TRUE(w.xcp.runtimes.empty());
    EXPECT_FALSE(w.hardware.is_open());

    // Disconnect without a worker only resets the state.
    view.connection = XcpConnectionState::Failed;
    w.apply(CalibrationAction::SendRequest{"xcp_1", XcpRequest{XcpRequest::Disconnect{}}});
    EXPECT_EQ(view.connection, XcpConnectionState::Disconnected);
    EXPECT_FALSE(view.problem.has_value());

    // A transport change keeps the first problem of the new settings.
    w.session().transport.cro_id = 0x7E0;
    // Equal to the CRO identifier set just above, which is the conflict TransportChanged has to
    // report.
    w.session().transport.dto_id = 0x7E0;
    w.apply(CalibrationAction::TransportChanged{"xcp_1"});
    EXPECT_EQ(view.problem, "XCP CRO and DTO identifiers must differ.");
    // Reload with no source path.
    w.session().definition_source.reset();
    // a2l_path is still set here. Without a definition_source to say which path counts, the reload
    // finds none to use.
    w.apply(CalibrationAction::ReloadDefinition{"xcp_1"});
    EXPECT_EQ(view.problem, "No ELF/AXF or A2L source path is available.");
}

TEST(CalibrationActions, SaveA2lRefusedWhileConnectedOrLoadingElseWrittenAndNamed) {
    testing::TempDir dir;
    const auto file = dir / "ecu.a2l";
    Window w;
    w.apply(CalibrationAction::AddSession{});
    w.session().variables = {table_variable()};
    XcpSessionRuntimeView& view = session_view(w.xcp, "xcp_1");
    const std::string refusal = "Disconnect and wait for definition loading to finish before saving A2L.";

    view.connection = XcpConnectionState::Connected;
    w.apply(CalibrationAction::SaveA2l{"xcp_1", file});
    EXPECT_EQ(view.problem, refusal);
    view.connection = XcpConnectionState::Disconnected;
    // Both refusals have the same text, so the old one must be cleared or the second check would
    // pass without a new refusal.
    view.problem.reset();
    auto [sender, receiver] = unbounded_channel<DefinitionLoadResult>();
    w.xcp.definition_loader = std::move(receiver);
    w.apply(CalibrationAction::SaveA2l{"xcp_1", file});
    EXPECT_EQ(view.problem, refusal);
    EXPECT_FALSE(std::filesystem::exists(file));
    // A refused save must not leave the session pointing at a file that was never written.
    EXPECT_FALSE(w.session().a2l_path.has_value());

    w.xcp.definition_loader.reset();
    view.problem.reset();
    w.apply(CalibrationAction::SaveA2l{"xcp_1", file});
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(w.session().a2l_path, file.string());
    EXPECT_FALSE(view.problem.has_value());
    ASSERT_FALSE(w.lines.empty());
    EXPECT_EQ(w.lines.back().text, fmt::format("[XCP][ECU1] Saved 1 variables to {}.", file.string()));
}

}  // namespace
}  // namespace narvo
