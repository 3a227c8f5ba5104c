// Driving an app through a host that records what it is asked to do: clicks,
// frames, timers and requests, Safe Preview, actions waiting for the user's
// consent to hardware, the checks on frames to send and the console's share of
// the log.

#include "app_builder/demo.hpp"
#include "app_builder/document_json.hpp"
#include "app_builder/finite_fields.hpp"
#include "app_builder/hardware_consent.hpp"
#include "app_builder/safe_preview.hpp"
#include "app_builder/runtime.hpp"
#include "app_builder/values.hpp"
#include "app_builder/widget_effect.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

namespace narvo {
namespace {

// Counts or stores each call instead of acting on it, so a test reads the members afterwards to
// see what the app reached. The public members are also the inputs: variables, package and
// save_error decide what the host answers on the next call.
struct RecordingHost : GuiAppHost {
    SystemVariableValues variables;
    DbcDatabaseMap no_dbcs;
    int starts = 0;
    int stops = 0;
    std::vector<CanFrame> sent;
    std::vector<std::string> scripts_run;
    std::vector<std::pair<ConsoleLevel, std::string>> console_lines;
    std::optional<GuiAppWorkspaceState> package;
    std::optional<std::string> save_error;

    SystemVariableValues system_variables() override { return variables; }
    const DbcDatabaseMap& dbcs() override { return no_dbcs; }
    void start_measurement() override { ++starts; }
    void stop_measurement() override { ++stops; }
    void transmit(CanFrame frame) override { sent.push_back(std::move(frame)); }
    // The name is recorded before it is judged, so scripts_run also holds names that were not
    // found. The comparison is case sensitive, which the "CRC_FUNC" case of the effects test
    // depends on.
    bool run_script(std::string_view name) override {
        scripts_run.emplace_back(name);
        return name == "crc_func" || name == "crc_equation";
    }
    void console(ConsoleLevel level, std::string text) override { console_lines.emplace_back(level, std::move(text)); }
    // Neither the path nor the document is looked at; the result depends on save_error alone. A
    // test that needs the stored document has to override this again.
    std::expected<void, std::string> save_package(const std::string&, const GuiAppWorkspaceState&) override {
        if (save_error) return std::unexpected(*save_error);
        return {};
    }
    // Returns a copy, so the same package can be opened more than once and changes to the running
    // app do not reach it.
    std::expected<GuiAppWorkspaceState, std::string> open_package(const std::string& path) override {
        if (!package) return std::unexpected(path + ": no such package");
        return *package;
    }
};

GuiBlock runtime_block(std::uint64_t id, GuiBlockKind kind) {
    GuiBlock b;
    b.id = id;
    b.name = "b" + std::to_string(id);
    b.kind = std::move(kind);
    return b;
}

// Leaves the direction and error flags at their defaults. Tests that need an own or an error frame
// set those flags on the result.
CanFrame frame(BusNumber bus, std::uint32_t id, std::vector<std::uint8_t> data) {
    CanFrame f;
    f.bus = bus;
    f.id = id;
    f.set_data(data);
    return f;
}

// The whole message has to match, not a part of it, so a change of wording or punctuation in a log
// line fails the test that looks for it.
bool logged(const GuiAppWorkspaceState& document, std::string_view message) {
    return std::ranges::any_of(document.event_log, [&](const GuiAppLogEntry& e) { return e.message == message; });
}

// Works only for documents laid out like the demo app, whose third widget is a label; std::get
// throws if that widget is of another kind.
std::string label_text(const GuiAppWorkspaceState& document) { return std::get<GuiLabel>(document.widgets[2].kind).text; }

TEST(GuiAppRuntime, DemoStartButtonRunsLiveAndIsHeldBackInSafePreview) {
    for (const bool safe : {false, true}) {
        GuiAppWorkspaceState document = GuiAppWorkspaceState::make_default();
        document.is_preview = true;
        document.external_actions_disabled = safe;
        GuiAppDriver driver;
        RecordingHost host;
        // Widget 1 is the demo's start button. Queuing a click does nothing by itself; processing
        // the queue is what runs the flow.
        document.pending_requests.push_back(GuiWidgetClickRequest{1});
        process_gui_app_requests(document, driver, host);
        if (!safe) {
            EXPECT_EQ(host.starts, 1);
            EXPECT_EQ(host.scripts_run, (std::vector<std::string>{"crc_equation", "crc_func"}));
            EXPECT_EQ(label_text(document), "Running");
            EXPECT_TRUE(logged(document, "Start measurement requested."));
        } else {
            EXPECT_EQ(host.starts, 0);
            EXPECT_TRUE(host.scripts_run.empty());
            // The label still reads "Stopped", as in the untouched demo. What Safe Preview holds
            // back therefore includes the label change, so the panel does not claim a measurement
            // that never started.
            EXPECT_EQ(label_text(document), "Stopped");
            EXPECT_TRUE(logged(document, "Safe Preview blocked: Run script 'crc_equation'."));
            EXPECT_TRUE(logged(document, "Safe Preview blocked: Start measurement."));
            EXPECT_TRUE(logged(document, "Click 'Approve Actions' to allow this flow, then try again."));
        }
    }
}

TEST(GuiAppRuntime, DemoTableFillsFromTheScriptsVariables) {
    GuiAppWorkspaceState document = GuiAppWorkspaceState::make_default();
    document.is_preview = true;
    GuiAppDriver driver;
    RecordingHost host;
    // Each round sets the variables first and then delivers the frame, because the run reads
    // whatever the host holds at that moment.
    for (int count = 1; count <= 12; ++count) {
        host.variables = {{"crc_func_count", count}, {"crc_eq_val", 7.0}, {"crc_func_val", 7.0}};
        trigger_gui_app_frame(document, driver, host, frame(1, 0x100, {0x40, 0x1F}));
    }
    // The first column is the script's count. Twelve frames leave the rows for counts 1 to 10:
    // counts 11 and 12 neither add a row nor push out the oldest one, which appending would have
    // done.
    const auto& rows = std::get<GuiResultTable>(document.widgets[4].kind).rows;
    ASSERT_EQ(rows.size(), 10u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i], (std::vector<std::string>{std::to_string(i + 1), "7", "7", "OK"}));
    }
    // The gauge shows the snapshot's value of the newest 0x100 frame: 0x1F40 * 0.25.
    refresh_gui_widget_values(driver.latest_frames, host.dbcs(), document.widgets);
    EXPECT_EQ(std::get<GuiGauge>(document.widgets[3].kind).value, 2000.0);
}

// An app that counts 0x100 frames and, at 20, labels itself and answers with 0x321.
GuiAppWorkspaceState counting_app() {
    GuiAppWorkspaceState document;
    document.is_preview = true;
    GuiWidget label;
    label.id = 1;
    label.kind = GuiLabel{"waiting"};
    document.widgets.push_back(label);
    // The fallback of 1 is what starts the count: on the first frame variable 2 has no value, so
    // the formula falls back to 1, and from the second frame on it adds 1 to the stored value.
    const GuiVariableFormula plus_one{GuiVariableRef{2}, {GuiFormulaStep{GuiFormulaOp::Add, GuiValueSource{1.0}}}, 1.0};
    // Equal, not greater or equal: the branch opens on the twentieth frame only, so later frames
    // do not send the answer again.
    const GuiCondition at_twenty{std::nullopt, GuiVariableRef{2}, GuiCompareOp::Equal, GuiValueSource{20.0}, 0.0};
    document.blocks = {runtime_block(1, GuiOnFrameReceived{1, 0x100}), runtime_block(2, GuiVariableBlock{"count", plus_one}),
                       runtime_block(3, GuiConditionBlock{"twenty", at_twenty}),
                       runtime_block(4, GuiSetBlock{GuiSetConfig{GuiSetTarget::WidgetText, 1, GuiValueSource{std::string("done")}}}),
                       runtime_block(5, GuiActionBlock{GuiSendFrameAction{1, 0x321, {20}}})};
    document.connections = {{1, 2}, {2, 3}, {3, 4, GuiBranch::True}, {4, 5}};
    // Must come after the block list is assigned, since the index of frame triggers is built from
    // it. The same call follows in each test here that fills in frame blocks by hand.
    document.rebuild_frame_triggers();
    return document;
}

TEST(GuiAppRuntime, FramesCountedAnswerOnceAndOwnFramesStartNothing) {
    GuiAppWorkspaceState document = counting_app();
    GuiAppDriver driver;
    RecordingHost host;
    // A frame counts as the app's own only when its direction is known and it is not received.
    // Without this filter, an app that sends the identifier it listens to would trigger itself
    // endlessly.
    CanFrame own = frame(1, 0x100, {});
    own.direction_known = true;
    own.is_rx = false;
    CanFrame error = frame(1, 0x100, {});
    error.is_error = true;
    // Each round delivers four frames with the same identifier, of which only the first may count.
    // The own frame, the error frame and the one on bus 2 must leave the variable alone, so 100
    // frames give 25 and not 50 or more.
    for (int i = 0; i < 25; ++i) {
        trigger_gui_app_frame(document, driver, host, frame(1, 0x100, {}));
        trigger_gui_app_frame(document, driver, host, own);
        trigger_gui_app_frame(document, driver, host, error);
        trigger_gui_app_frame(document, driver, host, frame(2, 0x100, {}));
    }
    EXPECT_EQ(document.variable_values.at(2), 25.0);
    EXPECT_EQ(std::get<GuiLabel>(document.widgets[0].kind).text, "done");
    // The count passes 20 once in 25 rounds, so exactly one answer goes out. Its data byte is a
    // constant of the block, not the variable's value.
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].id, 0x321u);
    EXPECT_EQ(host.sent[0].bus, 1u);
    EXPECT_EQ(std::vector<std::uint8_t>(host.sent[0].data().begin(), host.sent[0].data().end()), std::vector<std::uint8_t>{20});

    // Outside preview nothing runs.
    document.is_preview = false;
    // A matching frame would raise the count to 26 if the preview flag were not checked.
    trigger_gui_app_frame(document, driver, host, frame(1, 0x100, {}));
    EXPECT_EQ(document.variable_values.at(2), 25.0);
}

// A frame that starts a block of its bus and a block of any bus runs both in one run, the bus's chain first,
// whatever their order in the document.
TEST(GuiAppRuntime, TheBusSpecificChainRunsBeforeTheAnyBusOne) {
    GuiAppWorkspaceState document;
    document.is_preview = true;
    // The any-bus block is listed first and sends 0xA, the bus 1 block sends 0xB. List order would
    // give 0xA, 0xB, so the expected 0xB, 0xA can only come from putting the specific bus first.
    document.blocks = {runtime_block(1, GuiOnFrameReceived{std::nullopt, 0x100}),
                       runtime_block(2, GuiActionBlock{GuiSendFrameAction{1, 0xA, {}}}),
                       runtime_block(3, GuiOnFrameReceived{1, 0x100}),
                       runtime_block(4, GuiActionBlock{GuiSendFrameAction{1, 0xB, {}}})};
    document.connections = {{1, 2}, {3, 4}};
    document.rebuild_frame_triggers();
    GuiAppDriver driver;
    RecordingHost host;
    trigger_gui_app_frame(document, driver, host, frame(1, 0x100, {}));
    std::vector<std::uint32_t> sent;
    for (const CanFrame& f : host.sent) sent.push_back(f.id);
    EXPECT_EQ(sent, (std::vector<std::uint32_t>{0xB, 0xA}));
    // Emptied so that the frame on bus 2 is judged by what it sends alone.
    host.sent.clear();
    trigger_gui_app_frame(document, driver, host, frame(2, 0x100, {}));
    ASSERT_EQ(host.sent.size(), 1u) << "on another bus only the any-bus chain";
    EXPECT_EQ(host.sent[0].id, 0xAu);
}

// A sent frame is extended from identifier 0x800 and CAN FD beyond 8 bytes; 64 bytes still go out.
TEST(GuiAppRuntime, SentFramesAreExtendedFrom0x800AndFdBeyondEightBytes) {
    // The rows sit on the edges. 0x7FF with 8 bytes is the last that stays a standard classic
    // frame, 0x800 with 9 bytes crosses both limits at once, 0x1FFFFFFF with 64 bytes is the
    // largest allowed, and identifier 0 without data is a valid frame too.
    const std::tuple<std::uint32_t, std::size_t, bool, bool> cases[] = {
        {0x7FF, 8, false, false}, {0x800, 9, true, true}, {0x1FFFFFFF, 64, true, true}, {0x0, 0, false, false}};
    for (const auto& [id, length, extended, fd] : cases) {
        GuiAppWorkspaceState document;
        document.blocks = {runtime_block(1, GuiOnAppStart{}), runtime_block(2, GuiActionBlock{GuiSendFrameAction{3, id, std::vector<std::uint8_t>(length, 7)}})};
        document.connections = {{1, 2}};
        document.pending_requests.push_back(GuiAppStartRequest{});
        GuiAppDriver driver;
        RecordingHost host;
        process_gui_app_requests(document, driver, host);
        ASSERT_EQ(host.sent.size(), 1u) << id;
        EXPECT_EQ(host.sent[0].id, id);
        EXPECT_EQ(host.sent[0].bus, 3u);
        EXPECT_EQ(host.sent[0].data().size(), length) << id;
        EXPECT_EQ(host.sent[0].is_extended, extended) << id;
        EXPECT_EQ(host.sent[0].is_fd, fd) << id;
    }
}

// A table keeps its newest max_rows rows, at least 1 and at most 100.
TEST(GuiAppRuntime, ATableKeepsItsNewestRowsUpToItsLimit) {
    // The limit is clamped rather than refused: 0 still keeps one row, and 101 or a million keep
    // 100.
    const std::pair<std::uint64_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {99, 99}, {100, 100}, {101, 100}, {1'000'000, 100}};
    for (const auto& [max_rows, kept] : cases) {
        GuiWidget widget;
        widget.id = 4;
        widget.kind = GuiResultTable{{"n"}, max_rows, 120.0F, {}};
        std::vector<GuiWidget> widgets{widget};
        for (int i = 1; i <= 150; ++i) apply_gui_widget_effect(widgets, gui_effect::AppendTableRow{{std::to_string(i)}, 4});
        const auto& rows = std::get<GuiResultTable>(widgets[0].kind).rows;
        ASSERT_EQ(rows.size(), kept) << max_rows;
        EXPECT_EQ(rows.back(), std::vector<std::string>{"150"});
        // Of rows 1 to 150 the newest remain, so the oldest kept row is 151 - kept: 52 when 99 are
        // kept, 51 for 100, and 150 itself when only one is.
        EXPECT_EQ(rows.front(), std::vector<std::string>{std::to_string(151 - kept)});
    }
}

// Each widget effect changes only the kinds it fits, by its own rule.
TEST(GuiAppRuntime, WidgetEffectsChangeTheKindsTheyFit) {
    // Puts one widget with id 4 of the given kind in a list, applies the effects in order and
    // returns the kind as it ended up. An effect has to name id 4 to reach it.
    const auto after = [](GuiWidgetKind kind, const std::vector<GuiRuntimeEffect>& effects) {
        GuiWidget widget;
        widget.id = 4;
        widget.kind = std::move(kind);
        std::vector<GuiWidget> widgets{widget};
        for (const GuiRuntimeEffect& effect : effects) apply_gui_widget_effect(widgets, effect);
        return widgets[0].kind;
    };
    using namespace gui_effect;
    // A value on a Progress is a percentage; a progress is a fraction, clamped.
    EXPECT_EQ(std::get<GuiProgress>(after(GuiProgress{}, {SetWidgetValue{4, 0.5}})).value, 0.005F);
    EXPECT_EQ(std::get<GuiProgress>(after(GuiProgress{}, {SetWidgetProgress{4, 0.5F}})).value, 0.5F);
    EXPECT_EQ(std::get<GuiProgress>(after(GuiProgress{}, {SetWidgetProgress{4, 3.0F}})).value, 1.0F);
    // Only the sign of the value decides the light: below zero is Fail, above is Pass, zero is
    // Idle, and NaN, which is neither below nor above, is Idle as well. The light starts as
    // Running, so each expected state is a real change.
    for (const auto& [value, state] : {std::pair{-3.0, GuiStatusState::Fail}, std::pair{0.0, GuiStatusState::Idle},
                                       std::pair{2.0, GuiStatusState::Pass}, std::pair{std::nan(""), GuiStatusState::Idle}}) {
        EXPECT_EQ(std::get<GuiStatusLight>(after(GuiStatusLight{"s", GuiStatusState::Running}, {SetWidgetValue{4, value}})).state,
                  state)
            << value;
    }
    // The toggle tests for zero with a small tolerance and ignores the sign: 1e-17 switches it
    // off, -0.5 switches it on.
    EXPECT_FALSE(std::get<GuiToggle>(after(GuiToggle{"t", true}, {SetWidgetValue{4, 1e-17}})).value);
    EXPECT_TRUE(std::get<GuiToggle>(after(GuiToggle{"t", false}, {SetWidgetValue{4, -0.5}})).value);
    EXPECT_EQ(std::get<GuiMetric>(after(GuiMetric{"m", 1.0, "V"}, {SetWidgetValue{4, -7.25}})).value, -7.25);
    // Text goes to a Label's or Textbox's text and to the other kinds' label; a status only to a StatusLight.
    EXPECT_EQ(std::get<GuiLabel>(after(GuiLabel{"old"}, {SetWidgetText{"new", 4}})).text, "new");
    EXPECT_EQ(std::get<GuiButton>(after(GuiButton{"old"}, {SetWidgetText{"new", 4}})).label, "new");
    EXPECT_EQ(std::get<GuiGauge>(after(GuiGauge{"g", 3.0, 0.0, 10.0}, {SetWidgetStatus{4, GuiStatusState::Pass}})).value, 3.0);
    EXPECT_EQ(std::get<GuiStatusLight>(after(GuiStatusLight{}, {SetWidgetStatus{4, GuiStatusState::Fail}})).state,
              GuiStatusState::Fail);
    // A row set at r leaves r + 1 rows; at or beyond the row limit it changes nothing.
    const auto rows_of = [](const GuiWidgetKind& kind) { return std::get<GuiResultTable>(kind).rows; };
    GuiResultTable five;
    five.rows = {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}};
    // Setting index 2 in a table of five rows cuts rows 4 and 5 off. Refilling a table from the
    // top therefore does not leave rows of an earlier, longer pass below the new ones.
    EXPECT_EQ(rows_of(after(five, {SetTableRow{{"x"}, 4, 2}})),
              (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"x"}}));
    // Rows that do not exist yet are filled in as empty ones, so index 2 in an empty table gives
    // two blank rows and then the new one.
    EXPECT_EQ(rows_of(after(GuiResultTable{}, {SetTableRow{{"x"}, 4, 2}})),
              (std::vector<std::vector<std::string>>{{}, {}, {"x"}}));
    // The default limit is 10 rows, so index 9 is the last one allowed. Index 10 is ignored as a
    // whole: the table is not even shortened.
    EXPECT_EQ(rows_of(after(five, {SetTableRow{{"x"}, 4, 10}})), five.rows);
    EXPECT_TRUE(rows_of(after(five, {ClearTableRows{4}})).empty());
    // An effect for another widget id changes nothing.
    EXPECT_EQ(std::get<GuiLabel>(after(GuiLabel{"old"}, {SetWidgetText{"new", 5}})).text, "old");
}

TEST(GuiAppRuntime, FramesThatCannotBeSentAreNamedOnTheConsole) {
    GuiAppWorkspaceState document;
    // Two kinds of block can send, the send action and the send-frame block, and the list mixes
    // them because both must pass the same checks. Block 9 and block 12 are the two that are
    // valid.
    document.blocks = {runtime_block(1, GuiOnAppStart{}), runtime_block(7, GuiActionBlock{GuiSendFrameAction{0, 0x10, {1}}}),
                       runtime_block(8, GuiSendFrameBlock{2, 0x11, std::vector<std::uint8_t>(65, 0xAA)}),
                       runtime_block(9, GuiActionBlock{GuiSendFrameAction{2, 0x900, std::vector<std::uint8_t>(12, 1)}}),
                       runtime_block(10, GuiActionBlock{GuiSendFrameAction{1, 0xFFFFFFFF, {1}}}),
                       runtime_block(11, GuiSendFrameBlock{1, 0x20000000, {}}),
                       runtime_block(12, GuiActionBlock{GuiSendFrameAction{1, 0x1FFFFFFF, {2}}})};
    // All blocks hang directly on the trigger rather than in a chain, and the refused ones come
    // between the valid ones, so this also shows that a refusal does not end the run.
    document.connections = {{1, 7}, {1, 8}, {1, 9}, {1, 10}, {1, 11}, {1, 12}};
    document.pending_requests.push_back(GuiAppStartRequest{});
    GuiAppDriver driver;
    RecordingHost host;
    process_gui_app_requests(document, driver, host);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_TRUE(host.sent[0].is_extended);
    EXPECT_TRUE(host.sent[0].is_fd);
    EXPECT_EQ(host.sent[0].data().size(), 12u);
    // The highest identifier goes as it is; those above it are refused, never masked into another frame.
    EXPECT_EQ(host.sent[1].id, 0x1FFFFFFFu);
    EXPECT_TRUE(host.sent[1].is_extended);
    std::vector<std::string> warnings;
    // The console also gets copies of the app's log lines, so only the warnings are compared. Each
    // one names the block id, the bus, the identifier and the length, which is enough to find the
    // block to correct.
    for (const auto& [level, text] : host.console_lines) {
        if (level == ConsoleLevel::Warning) warnings.push_back(text);
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "App Builder block #7 did not send Ch 0 0x10 with 1 bytes: buses are counted from 1.",
                            "App Builder block #8 did not send Ch 2 0x11 with 65 bytes: a frame carries at most 64 bytes.",
                            "App Builder block #10 did not send Ch 1 0xFFFFFFFF with 1 bytes: identifiers end at 0x1FFFFFFF.",
                            "App Builder block #11 did not send Ch 1 0x20000000 with 0 bytes: identifiers end at 0x1FFFFFFF."}));
}

TEST(GuiAppRuntime, RequestsBehindAnOpenedPackageAreDropped) {
    GuiAppWorkspaceState document = counting_app();
    // A value of the old app under an id that the next app could use as well. It must not survive
    // the change of document.
    document.variable_values[2] = 5.0;
    GuiAppDriver driver;
    RecordingHost host;
    host.package = GuiAppWorkspaceState::make_default();
    host.package->is_preview = true;
    // The open request stands first. The click and the app start behind it were meant for the
    // document that is being replaced, and widget ids are not unique across apps: id 1 exists in
    // both.
    document.pending_requests = {GuiOpenPackageRequest{"next.nrvapp"}, GuiWidgetClickRequest{1}, GuiAppStartRequest{}};
    process_gui_app_requests(document, driver, host);
    EXPECT_EQ(host.starts, 0);  // widget 1 of the new app starts measurement; its click was for the old app
    EXPECT_TRUE(document.pending_requests.empty());
    EXPECT_TRUE(document.variable_values.empty());
    EXPECT_EQ(document.blocks.size(), 17u);
    EXPECT_EQ(label_text(document), "Stopped");
    EXPECT_EQ(document.frame_trigger_index.size(), 1u);
}

TEST(GuiAppRuntime, APackageSaveIsLoggedOrItsFailureGoesToTheConsole) {
    GuiAppWorkspaceState document;
    GuiAppDriver driver;
    RecordingHost host;
    document.pending_requests = {GuiSavePackageRequest{"/tmp/x/panel.nrvapp"}};
    process_gui_app_requests(document, driver, host);
    EXPECT_TRUE(logged(document, "App package saved: /tmp/x/panel.nrvapp"));
    // A successful save is written to the event log only and is not copied to the console.
    EXPECT_TRUE(host.console_lines.empty());

    // Cleared so that the next check can prove a failed save writes nothing to the event log. Its
    // only trace is the console line at Error level, which carries the host's reason.
    document.event_log.clear();
    host.save_error = "Permission denied";
    document.pending_requests = {GuiSavePackageRequest{"/tmp/x/panel.nrvapp"}};
    process_gui_app_requests(document, driver, host);
    EXPECT_TRUE(document.event_log.empty());
    EXPECT_EQ(host.console_lines,
              (std::vector<std::pair<ConsoleLevel, std::string>>{{ConsoleLevel::Error, "App package save failed: Permission denied"}}));
}

TEST(GuiAppRuntime, TimersFireAfterTheirPeriodAndSaturate) {
    GuiAppWorkspaceState document;
    document.is_preview = true;
    // Covers both ends of the period: 10 ms is raised to the minimum of 50 ms, and the largest
    // 64-bit count would overflow the clock if it were simply added to the current time. Block 3
    // has an ordinary period but is switched off below.
    document.blocks = {runtime_block(1, GuiTimerBlock{10}), runtime_block(2, GuiTimerBlock{std::numeric_limits<std::uint64_t>::max()}),
                       runtime_block(3, GuiTimerBlock{100})};
    document.timer_running[3] = false;
    const GuiClock::time_point start{std::chrono::hours(1)};
    // The first step only works out when each timer is due. Block 1 becomes due at start + 50 ms,
    // and nothing fires at once.
    step_gui_app_timers(document, start);
    EXPECT_TRUE(document.pending_requests.empty());
    // The due time stops at the clock's maximum. Wrapping around would put it in the past and make
    // the slowest timer fire at every step.
    EXPECT_EQ(document.timer_next_due.at(2), GuiClock::time_point::max());
    step_gui_app_timers(document, start + std::chrono::milliseconds(49));
    EXPECT_TRUE(document.pending_requests.empty());  // at least 50 ms
    step_gui_app_timers(document, start + std::chrono::milliseconds(50));
    // An elapsed timer is only queued here; its blocks run when the requests are processed. The
    // stopped timer 3 never gets a due time.
    EXPECT_EQ(document.pending_requests, (std::vector<GuiAppRuntimeRequest>{GuiTimerElapsedRequest{1}}));
    EXPECT_FALSE(document.timer_next_due.contains(3));
    document.is_preview = false;
    // Leaving preview forgets all due times, so a later preview starts each period afresh instead
    // of firing timers that became due in between.
    step_gui_app_timers(document, start + std::chrono::seconds(5));
    EXPECT_TRUE(document.timer_next_due.empty());
}

TEST(GuiAppRuntime, TimerWidgetTableAndScriptEffectsChangeTheirTargetsAndSaySo) {
    struct Case {
        GuiRuntimeEffect effect;
        std::map<std::uint64_t, bool> running;
        std::vector<std::uint64_t> still_due;
        std::string line;
    };
    // Starting or stopping a timer also removes its due time, so a started one gets a full new
    // period at the next step. "All timers" covers the timer blocks 1 and 2 only, which is why the
    // due time of 3 stays. The log counts table rows from 1, so index 2 is "row 3", and it prints
    // a progress of 0.5 as 50%. A script name in the wrong case is not found.
    const std::vector<Case> cases = {
        {gui_effect::Timer{2, false}, {{2, false}}, {1, 3}, "Timer 2 stopped."},
        {gui_effect::Timer{std::nullopt, true}, {{1, true}, {2, true}}, {3}, "All timers started."},
        {gui_effect::SetWidgetStatus{7, GuiStatusState::Pass}, {}, {1, 2, 3}, "Widget 7 status set to Pass."},
        {gui_effect::SetWidgetStatus{7, GuiStatusState::Fail}, {}, {1, 2, 3}, "Widget 7 status set to Fail."},
        // The widget lines are written whether or not widget 7 exists.
        {gui_effect::SetWidgetText{"t", 7}, {}, {1, 2, 3}, "Widget 7 text updated."},
        {gui_effect::SetWidgetProgress{7, 0.5F}, {}, {1, 2, 3}, "Widget 7 progress set to 50%."},
        {gui_effect::SetWidgetValue{7, 0.5}, {}, {1, 2, 3}, "Widget 7 value set to 0.500."},
        {gui_effect::AppendTableRow{{"a"}, 7}, {}, {1, 2, 3}, "Table 7 row appended."},
        {gui_effect::SetTableRow{{"a"}, 7, 2}, {}, {1, 2, 3}, "Table 7 row 3 updated."},
        {gui_effect::ClearTableRows{7}, {}, {1, 2, 3}, "Table 7 rows cleared."},
        {gui_effect::RunScript{"crc_func"}, {}, {1, 2, 3}, "Script 'crc_func' run requested."},
        {gui_effect::RunScript{"CRC_FUNC"}, {}, {1, 2, 3}, "Script 'CRC_FUNC' was not found."},
    };
    for (const Case& c : cases) {
        GuiAppWorkspaceState document;
        document.blocks = {runtime_block(1, GuiTimerBlock{100}), runtime_block(2, GuiTimerBlock{200}), runtime_block(3, GuiOnAppStart{})};
        // Block 3 is no timer but gets a due time as well, to show that the effects leave entries
        // of other blocks alone.
        for (const std::uint64_t id : std::initializer_list<std::uint64_t>{1, 2, 3}) document.timer_next_due[id] = GuiClock::time_point{};
        GuiAppDriver driver;
        RecordingHost host;
        // Only the list of effects is filled. This skips the run and tests just how a finished
        // outcome is carried out on the document, the driver and the host.
        apply_gui_run_outcome(document, driver, host, GuiRunOutcome{{c.effect}, {}, {}, {}});
        EXPECT_EQ(document.timer_running, c.running) << c.line;
        std::vector<std::uint64_t> due;
        for (const auto& [id, when] : document.timer_next_due) due.push_back(id);
        EXPECT_EQ(due, c.still_due) << c.line;
        EXPECT_TRUE(logged(document, c.line)) << c.line;
    }
}

TEST(GuiAppRuntime, TheEventLogKeepsTheLatestFiveHundredStampedLines) {
    GuiAppWorkspaceState document;
    // One line more than the limit, so exactly the first one has to go.
    for (int i = 1; i <= 501; ++i) document.push_log(std::to_string(i));
    ASSERT_EQ(document.event_log.size(), 500u);
    EXPECT_EQ(document.event_log.front().message, "2");
    EXPECT_EQ(document.event_log.back().message, "501");
    // "%H:%M:%S": two digits each.
    const std::string& time = document.event_log.back().time;
    ASSERT_EQ(time.size(), 8u) << time;
    for (const std::size_t at : {0u, 1u, 3u, 4u, 6u, 7u}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(time[at]))) << time;
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
}

TEST(GuiAppRuntime, ConsoleGetsTwentyLinesASecondAndTheLogKeepsAll) {
    GuiAppWorkspaceState document;
    // One trigger with thirty log actions hanging on it, all within a single run, gives 31 log
    // lines in far less than a second.
    document.blocks = {runtime_block(1, GuiOnAppStart{})};
    for (std::uint64_t id = 2; id <= 31; ++id) {
        document.blocks.push_back(runtime_block(id, GuiActionBlock{GuiWriteLogAction{"line " + std::to_string(id)}}));
        document.connections.push_back({1, id});
    }
    GuiAppDriver driver;
    RecordingHost host;
    document.pending_requests.push_back(GuiAppStartRequest{});
    process_gui_app_requests(document, driver, host);
    EXPECT_EQ(host.console_lines.size(), 20u);
    EXPECT_EQ(document.event_log.size(), 31u);  // the trigger's line and thirty more
    // The console took 20 of the 31 lines, which leaves 11 held back. This refused call is counted
    // as the twelfth, which is why the summary says 12. The checks assume that the run and this
    // call fall within the same second.
    EXPECT_FALSE(driver.console_throttle.admit(host, GuiClock::now()));
    // The first line admitted in a new second makes the throttle itself write the summary to the
    // console before the caller writes anything.
    EXPECT_TRUE(driver.console_throttle.admit(host, GuiClock::now() + std::chrono::seconds(2)));
    EXPECT_EQ(host.console_lines.back().second, "App Builder: 12 more log lines in the last second (see its event log).");
}

TEST(GuiAppRuntime, ValuesThatAreNotFiniteLeaveWidgetsAsTheyAre) {
    GuiAppWorkspaceState document;
    GuiWidget gauge;
    gauge.id = 4;
    gauge.kind = GuiGauge{"g", 12.0, 0.0, 100.0};
    document.widgets.push_back(gauge);
    GuiAppDriver driver;
    RecordingHost host;
    GuiRunOutcome outcome;
    outcome.effects = {gui_effect::SetWidgetValue{4, std::nan("")}, gui_effect::SetWidgetValue{4, INFINITY}};
    apply_gui_run_outcome(document, driver, host, outcome);
    EXPECT_EQ(std::get<GuiGauge>(document.widgets[0].kind).value, 12.0);
    // The log line is written even though the gauge ignored the value, so a formula that goes
    // wrong can still be noticed.
    EXPECT_TRUE(logged(document, "Widget 4 value set to nan."));

    // A signal whose value is not finite leaves the bound gauge too.
    document.widgets[0].binding = GuiWidgetBinding{1, 0x10, std::nullopt,
                                                   GuiSignalSnapshot{{0, 8, ByteOrder::LittleEndian, ValueType::Unsigned, INFINITY, 0.0}, "s", ""}};
    driver.latest_frames.add(frame(1, 0x10, {1}));
    refresh_gui_widget_values(driver.latest_frames, host.dbcs(), document.widgets);
    EXPECT_EQ(std::get<GuiGauge>(document.widgets[0].kind).value, 12.0);
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

TEST(GuiAppRuntime, AnOpenedAppInPreviewStartsWithExternalActionsDisabled) {
    // The document is stored once as running in preview and once not. Only the first would act
    // right after opening, so only that one is guarded and says so in its log.
    for (const bool preview : {true, false}) {
        GuiAppWorkspaceState document;
        GuiAppDriver driver;
        RecordingHost host;
        host.package = GuiAppWorkspaceState::make_default();
        host.package->is_preview = preview;
        document.pending_requests = {GuiOpenPackageRequest{"pasted.nrvapp"}};
        process_gui_app_requests(document, driver, host);
        EXPECT_EQ(document.external_actions_disabled, preview);
        EXPECT_EQ(logged(document, "External actions disabled for safety (Safe Preview)."), preview);
        // Its start button is then held back.
        document.pending_requests = {GuiWidgetClickRequest{1}};
        process_gui_app_requests(document, driver, host);
        EXPECT_EQ(host.starts, preview ? 0 : 1);
    }
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// Stored JSON writes a number that is not finite as null, which no reader takes
// back: a save sets each one to its field's default and names it.
TEST(GuiAppRuntime, SavedAppsHoldOnlyFiniteNumbers) {
    GuiAppWorkspaceState document = GuiAppWorkspaceState::make_default();
    // Damages three places of different sorts: a widget's value, a layout coordinate and a number
    // inside a block's condition.
    std::get<GuiGauge>(document.widgets[3].kind).value = std::nan("");
    document.widgets[0].position[0] = INFINITY;
    std::get<GuiConditionBlock>(document.blocks[12].kind).condition.right = GuiValueSource{-INFINITY};
    const std::vector<std::string> lines = replace_non_finite_gui_fields(document);
    // Widgets are reported before blocks and each in document order, whatever order the fields
    // were damaged in. The replacement is the field's own default, so the position becomes 24 and
    // not 0.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "App Builder: widget #1 position was not a finite number; saved as 24.",
                         "App Builder: widget #4 value was not a finite number; saved as 0.",
                         "App Builder: block #112 right value was not a finite number; saved as 0.",
                     }));
    EXPECT_TRUE(deserialize_gui_app_text(serialize_gui_app_text(document)).has_value());

    // The save request stores the repaired copy and says so on the console.
    struct SavingHost : RecordingHost {
        std::optional<GuiAppWorkspaceState> saved;
        std::expected<void, std::string> save_package(const std::string&, const GuiAppWorkspaceState& d) override {
            saved = d;
            return {};
        }
    } host;
    GuiAppWorkspaceState live = GuiAppWorkspaceState::make_default();
    std::get<GuiGauge>(live.widgets[3].kind).value = INFINITY;
    live.pending_requests = {GuiSavePackageRequest{"a.nrvapp"}};
    GuiAppDriver driver;
    process_gui_app_requests(live, driver, host);
    ASSERT_TRUE(host.saved.has_value());
    EXPECT_EQ(std::get<GuiGauge>(host.saved->widgets[3].kind).value, 0.0);
    // One damaged field gives one line. The successful save adds none, as it goes to the event
    // log.
    ASSERT_EQ(host.console_lines.size(), 1u);
    EXPECT_EQ(host.console_lines[0].first, ConsoleLevel::Warning);
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// Measurement effects raised while the measurement polls wait until it
// returns, in order; a start raised while it drains at stop is dropped.
TEST(GuiAppRuntime, MeasurementEffectsRaisedInsideTheMeasurementWait) {
    GuiAppWorkspaceState document;
    document.is_preview = true;
    document.blocks = {runtime_block(1, GuiOnFrameReceived{std::nullopt, 0x10}),
                       runtime_block(2, GuiActionBlock{GuiMeasurementAction{GuiRunOperation::Stop}}),
                       runtime_block(3, GuiActionBlock{GuiMeasurementAction{GuiRunOperation::Start}})};
    // The frame stops the measurement first and starts it again after, so a mix-up in the order
    // would leave the measurement stopped.
    document.connections = {{1, 2}, {2, 3}};
    document.rebuild_frame_triggers();
    GuiAppDriver driver;
    RecordingHost host;
    // Stands for a frame that arrives while the measurement is polling. Stopping or starting it
    // from inside its own poll would change it under its own feet, so the driver only takes note.
    driver.intake = GuiFrameIntake::Poll;
    trigger_gui_app_frame(document, driver, host, frame(1, 0x10, {}));
    EXPECT_EQ(host.starts + host.stops, 0);
    // In this queue false is a stop and true is a start, in the order the blocks raised them.
    EXPECT_EQ(driver.deferred_measurement, (std::vector<bool>{false, true}));
    // The intake goes back to Direct before the queue is worked off, as it would once the poll has
    // returned. Afterwards the queue is empty, so a second call would not repeat anything.
    driver.intake = GuiFrameIntake::Direct;
    run_deferred_gui_measurement(driver, host);
    EXPECT_EQ(host.stops, 1);
    EXPECT_EQ(host.starts, 1);
    EXPECT_TRUE(driver.deferred_measurement.empty());

    // The same frame during the final drain. Starting again now would undo the stop the user is
    // waiting for, so the start is dropped with a log line instead of being queued, and the count
    // stays at 1.
    driver.intake = GuiFrameIntake::StopDrain;
    trigger_gui_app_frame(document, driver, host, frame(1, 0x10, {}));
    driver.intake = GuiFrameIntake::Direct;
    run_deferred_gui_measurement(driver, host);
    EXPECT_EQ(host.starts, 1);
    EXPECT_TRUE(logged(document, "Start measurement dropped: the measurement is stopping."));
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// On a click: a label, a measurement start, a frame, a script armed, and a stop.
GuiAppWorkspaceState reaching_app() {
    GuiAppWorkspaceState document;
    document.is_preview = true;
    GuiWidget label;
    label.id = 1;
    label.kind = GuiLabel{"idle"};
    document.widgets.push_back(label);
    // The order of the chain is the point of this app. The label comes before anything that
    // reaches hardware, so it can go ahead while the rest waits. The stop comes last, so it shows
    // whether a harmless action overtakes those held before it.
    document.blocks = {runtime_block(10, GuiOnWidgetClick{1}),
                       runtime_block(11, GuiSetBlock{GuiSetConfig{GuiSetTarget::WidgetText, 1, GuiValueSource{std::string("clicked")}, GuiStatusState::Idle}}),
                       runtime_block(12, GuiActionBlock{GuiMeasurementAction{GuiRunOperation::Start}}),
                       runtime_block(13, GuiActionBlock{GuiSendFrameAction{1, 0x321, {1, 2}}}),
                       runtime_block(14, GuiActionBlock{GuiRunScriptAction{"crc_func"}}),
                       runtime_block(15, GuiActionBlock{GuiMeasurementAction{GuiRunOperation::Stop}})};
    document.connections = {{10, 11, GuiBranch::Always}, {11, 12, GuiBranch::Always}, {12, 13, GuiBranch::Always},
                            {13, 14, GuiBranch::Always}, {14, 15, GuiBranch::Always}};
    document.rebuild_frame_triggers();
    return document;
}

std::vector<std::string> warnings(const RecordingHost& host) {
    std::vector<std::string> lines;
    for (const auto& [level, text] : host.console_lines) {
        if (level == ConsoleLevel::Warning) lines.push_back(text);
    }
    return lines;
}

// Also empties the queue, so each call is one complete run of the click flow on the given driver.
// What that run leaves waiting stays in the driver for the next call.
void click(GuiAppWorkspaceState& document, GuiAppDriver& driver, RecordingHost& host) {
    document.pending_requests.push_back(GuiWidgetClickRequest{1});
    process_gui_app_requests(document, driver, host);
}

// Given: everything runs. Awaited: the start, the frame and the script wait in
// order, each named in the log, and the stop that follows them in the flow
// waits behind them, while the label set before them goes ahead. Refused:
// they are dropped, named in the log, nothing waits and the stop goes ahead.
TEST(GuiAppHardwareConsent, ActionsThatReachHardwareWaitOrAreDroppedTheRestRuns) {
    struct Case {
        GuiHardwareConsent consent;
        int starts;
        std::size_t sent;
        std::size_t held;
        int stops;
        const char* line;
    };
    // One run holds a start, a frame, a script and a stop. While consent is awaited all four are
    // held, the stop included: carried out at once, it would come before the start it is meant to
    // end. After a refusal there is nothing left to wait for, so the stop runs.
    for (const Case& c : {Case{GuiHardwareConsent::Given, 1, 1, 0, 1, "Start measurement requested."},
                          Case{GuiHardwareConsent::Awaited, 0, 0, 4, 0, "Waiting for approval: Start measurement."},
                          Case{GuiHardwareConsent::Refused, 0, 0, 0, 1, "Not allowed: Start measurement."}}) {
        GuiAppWorkspaceState document = reaching_app();
        document.hardware_consent = c.consent;
        GuiAppDriver driver;
        RecordingHost host;
        click(document, driver, host);
        const int consent = static_cast<int>(c.consent);
        EXPECT_EQ(host.starts, c.starts) << consent;
        EXPECT_EQ(host.sent.size(), c.sent) << consent;
        // The flow has one frame and one script, so the same number is expected for both.
        EXPECT_EQ(host.scripts_run.size(), c.sent) << consent;
        EXPECT_EQ(host.stops, c.stops) << consent;
        EXPECT_EQ(std::get<GuiLabel>(document.widgets[0].kind).text, "clicked") << consent;
        EXPECT_EQ(driver.held_effects.size(), c.held) << consent;
        EXPECT_TRUE(logged(document, c.line)) << consent;
        if (c.consent == GuiHardwareConsent::Awaited) {
            ASSERT_EQ(driver.held_effects.size(), 4u);
            EXPECT_EQ(driver.held_effects[0], GuiRuntimeEffect(gui_effect::StartMeasurement{}));
            // The last field is the id of the block that sends, 13, so a frame that is refused
            // later can still be traced back to its block.
            EXPECT_EQ(driver.held_effects[1], GuiRuntimeEffect(gui_effect::SendFrame{{1, 2}, 1, 0x321, 13}));
            EXPECT_EQ(driver.held_effects[2], GuiRuntimeEffect(gui_effect::RunScript{"crc_func"}));
            EXPECT_EQ(driver.held_effects[3], GuiRuntimeEffect(gui_effect::StopMeasurement{}));
            EXPECT_TRUE(logged(document, "Waiting for approval: Transmit CAN frame on Bus 1, ID 0x321."));
            EXPECT_TRUE(logged(document, "Waiting for approval: Run script 'crc_func'."));
        }
        EXPECT_TRUE(warnings(host).empty()) << consent;
    }
}

// Allow carries the waiting actions out in order and lets later runs through;
// Cancel drops them with one console line and later ones are dropped too.
TEST(GuiAppHardwareConsent, AllowCarriesOutWhatWaitedCancelDropsIt) {
    for (const bool allow : {true, false}) {
        GuiAppWorkspaceState document = reaching_app();
        await_gui_hardware_consent(document);
        GuiAppDriver driver;
        RecordingHost host;
        click(document, driver, host);
        ASSERT_EQ(driver.held_effects.size(), 4u);
        // Set by hand in place of a prompt on the screen. Either answer has to clear it, or the
        // question would never be put again.
        driver.consent_asked = true;
        answer_gui_hardware_consent(document, driver, host, allow);
        EXPECT_TRUE(driver.held_effects.empty());
        EXPECT_FALSE(driver.consent_asked);
        if (allow) {
            EXPECT_EQ(document.hardware_consent, GuiHardwareConsent::Given);
            EXPECT_EQ(host.starts, 1);
            ASSERT_EQ(host.sent.size(), 1u);
            EXPECT_EQ(host.sent[0].id, 0x321u);
            EXPECT_EQ(host.sent[0].data_hex(), "01 02");
            EXPECT_EQ(host.scripts_run, std::vector<std::string>{"crc_func"});
            EXPECT_EQ(host.stops, 1);
            EXPECT_TRUE(logged(document, "Hardware actions allowed."));
        } else {
            EXPECT_EQ(document.hardware_consent, GuiHardwareConsent::Refused);
            EXPECT_EQ(host.starts, 0);
            EXPECT_TRUE(host.sent.empty());
            EXPECT_TRUE(host.scripts_run.empty());
            // The dropped actions are named in the order they waited. Everything goes into one
            // line, so a long queue cannot flood the console.
            EXPECT_EQ(warnings(host),
                      std::vector<std::string>{"App Builder: hardware actions not allowed; dropped 4 waiting action(s): Start measurement; Transmit CAN "
                      "frame on Bus 1, ID 0x321; Run script 'crc_func'; Stop measurement."});
        }
        // The answer outlasts the actions it was given for. After Allow a second click runs
        // straight through, making two starts and two frames; after Cancel it is dropped without
        // being held again.
        click(document, driver, host);
        EXPECT_EQ(host.starts, allow ? 2 : 0);
        EXPECT_EQ(host.sent.size(), allow ? 2u : 0u);
        EXPECT_TRUE(driver.held_effects.empty());
    }
}

// A timer that sends while the prompt waits holds a bounded number of frames;
// the rest are counted and named when the answer comes.
TEST(GuiAppHardwareConsent, WaitingActionsAreBounded) {
    GuiAppWorkspaceState document = reaching_app();
    await_gui_hardware_consent(document);
    GuiAppDriver driver;
    RecordingHost host;
    // Each click raises four actions that wait, so 100 clicks raise 400. The first ones are kept
    // and those beyond the limit are only counted.
    for (std::size_t i = 0; i < 100; ++i) click(document, driver, host);
    EXPECT_EQ(driver.held_effects.size(), kGuiHeldEffectLimit);
    EXPECT_EQ(driver.held_beyond_limit, 400 - kGuiHeldEffectLimit);
    answer_gui_hardware_consent(document, driver, host, true);
    // Every fourth held action is a start, beginning with the first. Adding 3 before dividing
    // rounds up, so a last group cut off by the limit still counts its start; with 256 held that
    // gives 64.
    EXPECT_EQ(host.starts, static_cast<int>((kGuiHeldEffectLimit + 3) / 4));
    // The 144 is 400 - 256. Both numbers are written out here, so changing the limit means
    // changing this text too.
    EXPECT_EQ(warnings(host), std::vector<std::string>{"App Builder: 144 more that waited beyond the first 256 were dropped."});
    EXPECT_EQ(driver.held_beyond_limit, 0u);
}

// An app opened from a file in preview awaits consent (and an opened package
// drops what the replaced app left waiting); the user's own Play gives it.
TEST(GuiAppHardwareConsent, OpenedAppsInPreviewAwaitIt) {
    for (const bool preview : {true, false}) {
        GuiAppWorkspaceState document = GuiAppWorkspaceState::make_default();
        document.is_preview = preview;
        // Consent is only withheld from an app that would run as soon as it is opened, which is
        // one stored in preview.
        guard_opened_gui_app(document);
        EXPECT_EQ(document.hardware_consent, preview ? GuiHardwareConsent::Awaited : GuiHardwareConsent::Given);
    }
    GuiAppWorkspaceState document = reaching_app();
    await_gui_hardware_consent(document);
    GuiAppDriver driver;
    RecordingHost host;
    click(document, driver, host);
    // The new package is the same app again, so the four actions left waiting would fit it
    // perfectly. They must be dropped all the same, because they were raised by the document that
    // is replaced.
    host.package = reaching_app();
    document.pending_requests = {GuiOpenPackageRequest{"other.nrvapp"}};
    process_gui_app_requests(document, driver, host);
    EXPECT_TRUE(driver.held_effects.empty());
    ASSERT_EQ(warnings(host).size(), 1u);
    EXPECT_TRUE(warnings(host)[0].starts_with("App Builder: hardware actions not allowed; dropped 4 waiting")) << warnings(host)[0];
    EXPECT_EQ(document.hardware_consent, GuiHardwareConsent::Awaited) << "the opened app asks again";
    EXPECT_EQ(host.starts, 0);
}

TEST(GuiAppHardwareConsent, TheQuestionNamesTheInputsAndWhatWaits) {
    const std::vector<std::string> can0{"SocketCAN can0 (CAN 1)"};
    GuiAppWorkspaceState starts_and_sends = reaching_app();
    // The two frames differ only in their data, which the description leaves out, so they are
    // listed once.
    const std::vector<GuiRuntimeEffect> held{gui_effect::StartMeasurement{}, gui_effect::SendFrame{{1}, 1, 0x321, 13},
                                             gui_effect::SendFrame{{2}, 1, 0x321, 13}};
    EXPECT_EQ(gui_hardware_consent_question(starts_and_sends, held, can0),
              "This app starts a measurement on SocketCAN can0 (CAN 1) and may transmit. Allow?\n\n"
              "Waiting: Start measurement; Transmit CAN frame on Bus 1, ID 0x321.");

    GuiAppWorkspaceState sends_only = reaching_app();
    // Removes block 12, the measurement start. Its links stay behind, so the send block can no
    // longer be reached from the click, and yet the question still says the app may transmit.
    sends_only.blocks.erase(sends_only.blocks.begin() + 2);
    const std::vector<GuiRuntimeEffect> one_frame{gui_effect::SendFrame{{1}, 2, 0x7FF, 13}};
    EXPECT_EQ(gui_hardware_consent_question(sends_only, one_frame, {}),
              "This app may transmit on no hardware input. Allow?\n\nWaiting: Transmit CAN frame on Bus 2, ID 0x7FF.");

    // A single start block is enough for the question to mention a measurement, even with nothing
    // held. The part about what is waiting is then left out, and several inputs are joined with
    // commas.
    GuiAppWorkspaceState starts_only;
    starts_only.blocks = {runtime_block(1, GuiStartMeasurement{})};
    const std::vector<std::string> two{"Simulator Ch 1", "PCAN Ch 2 (Body)"};
    EXPECT_EQ(gui_hardware_consent_question(starts_only, {}, two), "This app starts a measurement on Simulator Ch 1, PCAN Ch 2 (Body). Allow?");

    // Seven different frames are two more than the list spells out: five are named and the rest
    // are only counted, which keeps the question readable.
    std::vector<GuiRuntimeEffect> many;
    for (std::uint32_t id = 1; id <= 7; ++id) many.emplace_back(gui_effect::SendFrame{{}, 1, id, 13});
    EXPECT_EQ(describe_held_gui_effects(many),
              "Transmit CAN frame on Bus 1, ID 0x1; Transmit CAN frame on Bus 1, ID 0x2; Transmit CAN frame on Bus 1, ID 0x3; "
              "Transmit CAN frame on Bus 1, ID 0x4; Transmit CAN frame on Bus 1, ID 0x5 and 2 more");
}

}  // namespace
}  // namespace narvo
