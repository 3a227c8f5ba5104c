/*
 * Feeds command lines through run_command_lines to a StubHost whose frames, DBCs, statistics and
 * selections each test fills in first, then compares the "[tool_result]" text or the typed outcome
 * with literal expectations. Where the wording matters a test goes through run; where single
 * fields matter it takes the variant from outcome_of or hands a command struct straight to
 * execute_local_command, which skips the parsing of a line. Each test builds its own host, but
 * within a test the host keeps what was added, so later expectations depend on the frames and
 * settings before them. The block texts are compared to the byte, so a changed label, blank or
 * number format shows up here.
 */
#include "command/executor.hpp"

#include <gtest/gtest.h>

#include "command/host_stub.hpp"
#include "command/runner.hpp"
#include "command/tool_blocks.hpp"

namespace narvo {
namespace {

using test_support::frame_at;
using test_support::StubHost;

// The block of one command line.
std::string run(StubHost& host, std::string_view line) { return run_command_lines(host, line).text; }

// Gives the typed outcome of a line that must yield exactly one. The check is an EXPECT because
// gtest's ASSERT macros can't be used in a function that returns a value, so the code below it
// still runs after a failed check.
CommandOutcome outcome_of(StubHost& host, std::string_view line) {
    CommandRunOutput output = run_command_lines(host, line);
    EXPECT_EQ(output.outcomes.size(), 1U) << output.text;
    // front() on an empty vector is undefined behaviour, hence the default outcome. A caller's
    // std::get for another alternative then throws, and the test fails instead of crashing.
    return output.outcomes.empty() ? CommandOutcome{} : output.outcomes.front();
}

// Pins how absence is written: counts are 0, a missing microsecond time is "(none)", a missing
// time in seconds is "-", and an empty list still has a "rows:" line with its own placeholder. No
// DBC is loaded either, so the signal commands have nothing to match.
TEST(CommandExecutor, EmptyDataGivesZeroCountsAndEmptyTexts) {
    StubHost host;
    EXPECT_EQ(run(host, "@log_summary"),
              "[tool_result]\ncommand: log_summary\nframe_count: 0\nrx_count: 0\ntx_count: 0\nerror_count: 0\n"
              "first_timestamp_us: (none)\nlast_timestamp_us: (none)\nfirst_timestamp_s: -\nlast_timestamp_s: -\n"
              "duration_s: -\nbus_count: 0\nunique_id_count: 0");
    EXPECT_EQ(run(host, "@app_health"),
              "[tool_result]\ncommand: app_health\nis_logging: false\nframe_count: 0\ndbc_file_count: 0\nerror_frame_count: 0");
    EXPECT_EQ(run(host, "@dbc_summary"),
              "[tool_result]\ncommand: dbc_summary\nfile_count: 0\nmessage_count: 0\nsignal_count: 0\nrows:\n- (no DBC files)");
    EXPECT_EQ(run(host, "@health"), "[tool_result]\ncommand: health\nrow_count: 0\nrows:\n- (no frames)");
    EXPECT_EQ(run(host, "@log.ids"), "[tool_result]\ncommand: log.ids\nrow_count: 0\nrows:\n- (no IDs)");
    EXPECT_EQ(run(host, "@log.frames"), "[tool_result]\ncommand: log.frames\nrow_count: 0\nmatched: 0\nrows:\n- (no frames)");
    // The prefix sets the width of the searched window: one decimal means a tenth of a second, so
    // 10.1 covers 10.100000s up to 10.200000s. The range is reported even though the log is empty.
    EXPECT_EQ(run(host, "@log.go=10.1"),
              "[tool_result]\ncommand: log.go\nrequested_prefix: 10.1\nstatus: not_found\nsearched_range: "
              "10.100000s..10.200000s\nmessage: no frame timestamp starts with the requested prefix");
    EXPECT_EQ(run(host, "@signal.selected"),
              "[tool_result]\ncommand: signal.selected\nrow_count: 0\nrows:\n- (no selected signals)");
    EXPECT_EQ(run(host, "@signal.tree"), "[tool_result]\ncommand: signal.tree\nrow_count: 0\nrows:\n- (no signals found)");
    EXPECT_EQ(run(host, "@signal.latest"),
              "[tool_result]\ncommand: signal.latest\nstatus: not_found\nmatched_signals: 0\ninspected_frames: 0\nrows:\n"
              "- (no matching decoded samples)");
    // The first "=" ends the key, so "op=>" gives the operator ">". The condition is echoed
    // although no signal was found to test it on.
    EXPECT_EQ(run(host, "@signal.threshold op=> value=1"),
              "[tool_result]\ncommand: signal.threshold\nstatus: not_found\ncondition: > 1\nmatched_signals: 0\nrows:\n- (no "
              "matching DBC signal)");
    EXPECT_EQ(run(host, "@ping"), "[tool_result]\ncommand: ping\nstatus: ok\nrows:\n- pong");
    EXPECT_EQ(run(host, "@dbc.coverage"),
              "[tool_result]\ncommand: dbc.coverage\nrow_count: 0\nlogged_ids: 0\ndbc_ids: 0\nrows:\n- (coverage is clean)");
    EXPECT_EQ(run(host, "@dbc.signals"), "[tool_result]\ncommand: dbc.signals\nrow_count: 0\nrows:\n- (no DBC signals)");
    EXPECT_EQ(run(host, "@signal.stats"), "[tool_result]\ncommand: signal.stats\nrow_count: 0\nrows:\n- (no signal stats)");
    EXPECT_EQ(run(host, "@signal.transitions"),
              "[tool_result]\ncommand: signal.transitions\nrow_count: 0\nmatched_signals: 0\ninspected_frames: 0\nrows:\n"
              "- (no value transitions)");
}

// Frames are added out of time order on purpose. The summary takes the smallest and largest
// timestamps, 1 s and 5 s, not those of the first and last frame added, so the duration is 4 s.
TEST(CommandExecutor, LogSummaryAndHealthCountEveryFrame) {
    StubHost host;
    host.add(frame_at(5'000'000, 0x100, {1, 2}, 1));
    host.add(frame_at(1'000'000, 0x100, {1, 2, 3, 4, 5, 6, 7, 8}, 2));
    // After the bus come the receive flag and the error flag. This frame is an error frame but is
    // still counted as received, and its empty payload adds length 0 to the bus 2 row.
    host.add(frame_at(3'000'000, 0x100, {}, 2, true, true));
    host.add(frame_at(2'000'000, 0x100, {1}, 1, false));
    // The identifier 0x100 occurs on two buses and counts twice: unique_id_count is a count of bus
    // and identifier pairs.
    EXPECT_EQ(run(host, "@log_summary"),
              "[tool_result]\ncommand: log_summary\nframe_count: 4\nrx_count: 3\ntx_count: 1\nerror_count: 1\n"
              "first_timestamp_us: 1000000\nlast_timestamp_us: 5000000\nfirst_timestamp_s: 1.000000\nlast_timestamp_s: "
              "5.000000\nduration_s: 4.000000\nbus_count: 2\nunique_id_count: 2");
    // Equal gaps come out by bus, then id; an older frame makes a gap of 0.
    host.add(frame_at(8'000'000, 0x080, {1}, 3));
    host.add(frame_at(10'000'000, 0x080, {1}, 3));
    // Gaps are measured in log order. Bus 1 goes from 5 s back to 2 s, which gives 0 rather than a
    // wrapped unsigned difference; bus 2 goes from 1 s to 3 s, which gives 2000000us. The lengths
    // are listed in ascending order, not in the order they were met: bus 2 had 8 before 0.
    EXPECT_EQ(run(host, "@health limit=5"),
              "[tool_result]\ncommand: health\nrow_count: 3\nrows:\n"
              "- Bus 2 0x100 count=2 max_gap=2000000us dlcs=[0, 8] rx=2 tx=0 errors=1\n"
              "- Bus 3 0x80 count=2 max_gap=2000000us dlcs=[1] rx=2 tx=0 errors=0\n"
              "- Bus 1 0x100 count=2 max_gap=0us dlcs=[1, 2] rx=1 tx=1 errors=0");
    // A limit of 0 is taken literally and leaves the same block as an empty log, although frames
    // exist.
    EXPECT_EQ(run(host, "@health limit=0"), "[tool_result]\ncommand: health\nrow_count: 0\nrows:\n- (no frames)");
}

TEST(CommandExecutor, LogIdsOrderAndFilters) {
    StubHost host;
    for (int i = 0; i < 5; ++i) {
        host.add(frame_at(static_cast<std::uint64_t>(i), 0x200, {1}, 1));
        // Only the frame with i == 0 is a transmitted one, which is why dir=TX below counts 1 for
        // 0x100 while the unfiltered row counts 5.
        host.add(frame_at(static_cast<std::uint64_t>(i), 0x100, {1}, 1, i != 0));
    }
    // Bit 31 is set in the stored identifier but is no part of the number shown or matched: the
    // rows say 0x300, and id=0x300 finds these frames.
    for (int i = 0; i < 7; ++i) host.add(frame_at(static_cast<std::uint64_t>(i), 0x80000300U, {1}, 2));
    EXPECT_EQ(run(host, "@log.ids"),
              "[tool_result]\ncommand: log.ids\nrow_count: 3\nrows:\n- Bus 2 0x300: 7\n- Bus 1 0x100: 5\n- Bus 1 0x200: 5");
    EXPECT_EQ(run(host, "@log.ids dir=TX"), "[tool_result]\ncommand: log.ids\nrow_count: 1\nrows:\n- Bus 1 0x100: 1");
    // Digits without 0x are not read as hexadecimal here, so 300 doesn't find 0x300. The limit of
    // 1 has no part in the empty result, as it would leave one row.
    EXPECT_EQ(run(host, "@log.ids q=300 limit=1"), "[tool_result]\ncommand: log.ids\nrow_count: 0\nrows:\n- (no IDs)");
    EXPECT_EQ(run(host, "@log.ids q=12C"), "[tool_result]\ncommand: log.ids\nrow_count: 0\nrows:\n- (no IDs)");
    EXPECT_EQ(run(host, "@log.ids ch=2 id=0x300"), "[tool_result]\ncommand: log.ids\nrow_count: 1\nrows:\n- Bus 2 0x300: 7");
    // bus=x is not a number, and the value of ch then decides: only the bus 2 row comes back. A
    // limit far above the number of rows is accepted.
    EXPECT_EQ(run(host, "@log.ids bus=x ch=2 limit=5000"),
              "[tool_result]\ncommand: log.ids\nrow_count: 1\nrows:\n- Bus 2 0x300: 7");
    // Equal counts come out by bus before id: a low id on a later bus stays behind.
    for (int i = 0; i < 5; ++i) host.add(frame_at(static_cast<std::uint64_t>(i), 0x050, {1}, 3));
    EXPECT_EQ(run(host, "@log.ids"), "[tool_result]\ncommand: log.ids\nrow_count: 4\nrows:\n- Bus 2 0x300: 7\n"
                                     "- Bus 1 0x100: 5\n- Bus 1 0x200: 5\n- Bus 3 0x50: 5");
}

// Separates two counts: matched is the number of frames that pass the filters, row_count the
// number left after the limit. Five frames match 0x123 while only two are printed.
TEST(CommandExecutor, LogFramesLimitOrderAndRedaction) {
    StubHost host;
    for (std::uint64_t i = 1; i <= 5; ++i) host.add(frame_at(i * 1'000'000, 0x123, {static_cast<std::uint8_t>(i), 0xAB}, 1));
    host.add(frame_at(6'000'000, 0x7, {1, 2, 3, 4, 5, 6, 7, 8}, 2, true, true));
    EXPECT_EQ(run(host, "@log.frames id=0x123 limit=2"),
              "[tool_result]\ncommand: log.frames\nrow_count: 2\nmatched: 5\nrows:\n"
              "- 1.000000s Bus 1 RX 0x123 [01 AB]\n- 2.000000s Bus 1 RX 0x123 [02 AB]");
    // order=LAST picks the last two matches but still prints them oldest first, frames 4 and 5.
    // The value is accepted in capitals.
    EXPECT_EQ(run(host, "@log.frames id=0x123 limit=2 order=LAST"),
              "[tool_result]\ncommand: log.frames\nrow_count: 2\nmatched: 5\nrows:\n"
              "- 4.000000s Bus 1 RX 0x123 [04 AB]\n- 5.000000s Bus 1 RX 0x123 [05 AB]");
    // Redaction replaces the payload bytes with their number; time, bus, direction, identifier and
    // the ERR mark stay.
    EXPECT_EQ(run(host, "@log.frames bus=2 redact=yes"),
              "[tool_result]\ncommand: log.frames\nrow_count: 1\nmatched: 1\nrows:\n- 6.000000s Bus 2 RX 0x7 [8 bytes redacted] ERR");
    // The host's setting wins over the line: redact=false can't bring the bytes back once the host
    // asks for redaction. It stays on for the rest of this test, so the lines below look at
    // matched only.
    host.redact = true;
    EXPECT_NE(run(host, "@log.frames q=7 redact=false").find("[8 bytes redacted]"), std::string::npos);
    // The end of a frame window is inclusive; the end of a log.go window is not.
    EXPECT_NE(run(host, "@log.frames from=2s to=3s").find("matched: 2"), std::string::npos);
    // A window whose start lies after its end matches nothing; the two bounds are not swapped.
    EXPECT_NE(run(host, "@log.frames from=3s to=2s").find("matched: 0"), std::string::npos);
    // The query loses bit 31 as the logged identifiers do, so 0x80000123 matches 0x123. A limit of
    // 0 hides the rows but leaves matched at 5.
    EXPECT_NE(run(host, "@log.frames q=0x80000123 limit=0").find("matched: 5"), std::string::npos);
    EXPECT_NE(run(host, "@log.frames q=12A").find("matched: 6"), std::string::npos);  // no 0x: decimal only, so absent
}

// The log is not in time order, so the search can't stop at the first frame inside the window.
// Frame 0 at 10.15 s fits the prefix, but frame 1 at 10.12 s is earlier and wins; frame 2 has the
// same time, and the lower index is kept.
TEST(CommandExecutor, LogGoFindsTheEarliestFrameInTheWindow) {
    StubHost host;
    host.add(frame_at(10'150'000, 0x1, {}));
    host.add(frame_at(10'120'000, 0x2, {}));
    host.add(frame_at(10'120'000, 0x3, {}));
    host.add(frame_at(10'200'000, 0x4, {}));
    const auto go = std::get<outcome::LogGo>(outcome_of(host, "@log.go=10.1"));
    EXPECT_EQ(go.frame_index, 1U);
    EXPECT_EQ(go.timestamp_us, 10'120'000U);
    EXPECT_EQ(run(host, "@goto time=10.1"),
              "[tool_result]\ncommand: log.go\nrequested_prefix: 10.1\nstatus: ok\nframe_index: 1\ntimestamp: 10.120000s");
    // The start of the window is inclusive: the frame at exactly 10.200000s is found by 10.2. The
    // index is the position in the log, 3, not a position among the matches.
    EXPECT_NE(run(host, "@log.go=10.2").find("frame_index: 3"), std::string::npos);
    // A frame at the window's end belongs to the next prefix alone.
    StubHost at_end;
    at_end.add(frame_at(10'200'000, 0x4, {}));
    EXPECT_NE(run(at_end, "@log.go=10.1").find("status: not_found"), std::string::npos) << run(at_end, "@log.go=10.1");
}

// The messages logged without a DBC come most logged first, whatever their identifiers.
TEST(CommandExecutor, DbcCoverageListsTheMostLoggedMessagesFirst) {
    // The identifiers are chosen so that neither ascending identifiers nor log order gives the
    // expected rows: 0x99 with 3 frames leads although its bus is the highest, then 0x556 with 2,
    // then 0x555 with 1.
    StubHost host;
    host.load_default_dbcs();
    host.add(frame_at(2, 0x555, {1}, 1));
    for (int i = 0; i < 3; ++i) host.add(frame_at(2, 0x99, {1}, 3));
    for (int i = 0; i < 2; ++i) host.add(frame_at(2, 0x556, {1}, 1));
    // The limit applies to each of the two lists, not to their sum: limit=3 allows three
    // logged_without_dbc rows and three dbc_not_seen rows, hence row_count 6.
    EXPECT_EQ(run(host, "@dbc.coverage limit=3"),
              "[tool_result]\ncommand: dbc.coverage\nrow_count: 6\nlogged_ids: 3\ndbc_ids: 3\nrows:\n"
              "- logged_without_dbc: Bus 3 0x99 count=3\n- logged_without_dbc: Bus 1 0x556 count=2\n"
              "- logged_without_dbc: Bus 1 0x555 count=1\n- dbc_not_seen: Bus 1 0x1A0\n- dbc_not_seen: Bus 1 0x200\n"
              "- dbc_not_seen: Bus 2 0x300");
}

TEST(CommandExecutor, DbcCatalogueCommands) {
    StubHost host;
    host.load_default_dbcs();
    // 0x1A0 on bus 1 is both logged and described, so it appears in neither coverage list. It
    // still counts in both totals: logged_ids is 4 with 0x555, 0x556 and 0x99, and dbc_ids is 3.
    for (int i = 0; i < 3; ++i) host.add(frame_at(1, 0x1A0, {0, 0, 0, 0, 0, 0, 0, 0}, 1));
    host.add(frame_at(2, 0x555, {1}, 1));
    host.add(frame_at(2, 0x556, {1}, 1));
    host.add(frame_at(2, 0x99, {1}, 3));
    EXPECT_EQ(run(host, "@dbc_summary"),
              "[tool_result]\ncommand: dbc_summary\nfile_count: 2\nmessage_count: 3\nsignal_count: 7\nrows:\n"
              "- Bus 1 messages=2 signals=5 path=sample.dbc\n- Bus 2 messages=1 signals=2 path=sample.dbc");
    // Equal counts come out by bus, then id.
    EXPECT_EQ(run(host, "@dbc.coverage"),
              "[tool_result]\ncommand: dbc.coverage\nrow_count: 5\nlogged_ids: 4\ndbc_ids: 3\nrows:\n"
              "- logged_without_dbc: Bus 1 0x555 count=1\n- logged_without_dbc: Bus 1 0x556 count=1\n"
              "- logged_without_dbc: Bus 3 0x99 count=1\n- dbc_not_seen: Bus 1 0x200\n- dbc_not_seen: Bus 2 0x300");
    // The limit shortens the two lists but not the totals: logged_ids and dbc_ids stay at 4 and 3
    // with one row left in each list.
    EXPECT_EQ(run(host, "@dbc.coverage limit=1"),
              "[tool_result]\ncommand: dbc.coverage\nrow_count: 2\nlogged_ids: 4\ndbc_ids: 3\nrows:\n"
              "- logged_without_dbc: Bus 1 0x555 count=1\n- dbc_not_seen: Bus 1 0x200");
    EXPECT_EQ(run(host, "@dbc.messages q=0x1A0"),
              "[tool_result]\ncommand: dbc.messages\nrow_count: 1\nrows:\n- Bus 1 0x1A0 EngineData bytes=8 signals=3");
    // A bare 1a0 works for DBC queries, in either case, unlike the log commands, where digits
    // without 0x are not taken as hexadecimal.
    EXPECT_EQ(run(host, "@dbc.messages q=1a0"), run(host, "@dbc.messages q=0x1A0"));
    EXPECT_EQ(run(host, "@dbc.messages bus=3"), "[tool_result]\ncommand: dbc.messages\nrow_count: 0\nrows:\n- (no DBC messages)");
    // msg and q must both hold. EngineData has three signals, and "speed" leaves out GearState;
    // WheelSpeed would fit the query but belongs to 0x200.
    EXPECT_EQ(run(host, "@dbc.signals msg=1a0 q=speed"),
              "[tool_result]\ncommand: dbc.signals\nrow_count: 2\nrows:\n"
              "- Bus 1 0x1A0 EngineData.EngineSpeed start=0 size=16 order=LittleEndian factor=1 offset=0 unit=rpm\n"
              "- Bus 1 0x1A0 EngineData.VehicleSpeed start=24 size=8 order=LittleEndian factor=0.5 offset=0 unit=km/h");
    EXPECT_NE(run(host, "@dbc.signals q=pressure").find("start=15 size=12 order=BigEndian factor=0.1"), std::string::npos);
    EXPECT_NE(run(host, "@dbc.signals limit=3").find("row_count: 3"), std::string::npos);
}

// Three rows share the range 10, so the tie rules decide: bus 1 before bus 2, then "B" before
// "enginespeed" within one identifier. The range of 3.5 comes last because wider ranges go first.
TEST(CommandExecutor, SignalStatsRankByRangeThenBusIdName) {
    StubHost host;
    host.load_default_dbcs();
    host.stats[{2, 0x1A0, "Zed"}] = {0, 10, 0};
    // The key's spelling differs from the DBC's EngineSpeed, yet the row gets its message name and
    // unit: the lookup ignores case, while the printed name keeps the key's spelling. "B" and
    // "Zed" have no DBC entry and go without both.
    host.stats[{1, 0x1A0, "enginespeed"}] = {100, 110, 0};
    host.stats[{1, 0x1A0, "B"}] = {0, 10, 0};
    host.stats[{9, 0x1A01, "Other"}] = {-1, 2.5, 0};
    EXPECT_EQ(run(host, "@signal.stats"),
              "[tool_result]\ncommand: signal.stats\nrow_count: 4\nrows:\n"
              "- Bus 1 0x1A0 B min=0 max=10 range=10\n"
              "- Bus 1 0x1A0 EngineData.enginespeed min=100 max=110 range=10 unit=rpm\n"
              "- Bus 2 0x1A0 Zed min=0 max=10 range=10\n"
              "- Bus 9 0x1A01 Other min=-1 max=2.5 range=3.5");
    // The query is matched as part of the text, not as a number, so 0x1a0 also finds 0x1A01 and
    // all four rows remain.
    EXPECT_NE(run(host, "@signal.stats q=0x1a0").find("row_count: 4"), std::string::npos);
    // A query with blanks reaches the executor only from the window's own callers.
    const auto bus_two = execute_local_command(host.command_context(), cmd::SignalStats{"bus 2", 50});
    EXPECT_EQ(std::get<outcome::SignalStats>(bus_two).rows.size(), 1U);
}

// Each signal's value comes from the newest usable frame of its message. The walk ends once all
// matched signals have a value, and inspected_frames shows how far it went.
TEST(CommandExecutor, SignalLatestWalksBackFromTheEnd) {
    StubHost host;
    host.load_default_dbcs();
    host.add(frame_at(1'000'000, 0x1A0, {0x10, 0x00, 0x01, 0x14}));
    host.add(frame_at(2'000'000, 0x1A0, {0x20, 0x00, 0x02}));  // short payload: VehicleSpeed reads 0
    // An error frame is the newest here, but it is neither decoded nor counted. The values
    // therefore come from the frame at 2 s, and inspected_frames is 1.
    host.add(frame_at(3'000'000, 0x1A0, {0xFF, 0xFF, 0x00, 0xFF}, 1, true, true));
    EXPECT_EQ(run(host, "@signal.latest q=enginedata"),
              "[tool_result]\ncommand: signal.latest\nstatus: ok\nrow_count: 3\nmatched_signals: 3\ninspected_frames: 1\n"
              "rows:\n"
              "- 2.000000s Bus 1 0x1A0 EngineData.EngineSpeed value=32 rpm [Go to 2.000000s](narvo://log.go/2.000000)\n"
              "- 2.000000s Bus 1 0x1A0 EngineData.GearState value=2 (Reverse) [Go to 2.000000s](narvo://log.go/2.000000)\n"
              "- 2.000000s Bus 1 0x1A0 EngineData.VehicleSpeed value=0 km/h [Go to 2.000000s](narvo://log.go/2.000000)");
    // The end bound moves the start of the walk back: with 1.5 s only the frame at 1 s remains,
    // whose third byte is 1.
    EXPECT_NE(run(host, "@signal.latest q=GearState end=1.5s").find("value=1 (Drive)"), std::string::npos);
    // A candidate whose message never occurs walks to the first frame.
    EXPECT_NE(run(host, "@signal.latest q=speed").find("inspected_frames: 2"), std::string::npos);
    // No signal matches, so there is nothing to look for and the walk over the frames never
    // starts: inspected_frames is 0.
    EXPECT_NE(run(host, "@signal.latest q=nothing").find("status: not_found\nmatched_signals: 0\ninspected_frames: 0"),
              std::string::npos);
}

// The rows come by bus, then identifier, then signal name, whatever order the backward walk met them in; the
// limit cuts that order.
TEST(CommandExecutor, SignalLatestRowsAreSortedAcrossBuses) {
    StubHost host;
    host.load_default_dbcs();
    // The frames run opposite to the expected rows: a backward walk meets 0x200 at 3 s, then 0x300
    // at 2 s, then 0x1A0 at 1 s. With a limit of 4 applied during the walk, the two signals each
    // of 0x200 and 0x300 would fill it and EngineSpeed would be lost.
    host.add(frame_at(1'000'000, 0x1A0, {1, 0, 1, 2}));
    host.add(frame_at(2'000'000, 0x300, {0x03}, 2));
    host.add(frame_at(3'000'000, 0x200, {9}));
    const auto names = [&](std::uint64_t limit) {
        // The outcome needs a name of its own: std::get refers into it, and a temporary in the
        // loop header would be gone before the first pass in language versions before C++23.
        const auto result = execute_local_command(host.command_context(), cmd::SignalLatest{{}, limit});
        std::vector<std::string> out;
        for (const LatestSampleRow& row : std::get<outcome::SignalLatest>(result).rows) {
            out.push_back(fmt::format("{} {:X} {}", row.signal.bus, row.signal.id, row.signal.signal_name));
        }
        return out;
    };
    EXPECT_EQ(names(20), (std::vector<std::string>{"1 1A0 EngineSpeed", "1 1A0 GearState", "1 1A0 VehicleSpeed", "1 200 Pressure",
                                                   "1 200 WheelSpeed", "2 300 DoorState", "2 300 WarningLevel"}));
    EXPECT_EQ(names(4), (std::vector<std::string>{"1 1A0 EngineSpeed", "1 1A0 GearState", "1 1A0 VehicleSpeed",
                                                  "1 200 Pressure"}));
}

// With one DBC on both buses, bus 2's lower identifier, met first by the backward walk, still follows every
// row of bus 1.
TEST(CommandExecutor, SignalLatestRowsOfALaterBusFollowWhateverTheirIdentifier) {
    StubHost host;
    host.load_default_dbcs();
    // Both buses point to the same database, so message and signal names are equal and only the
    // bus tells the rows apart.
    host.dbcs[2] = host.dbcs[1];
    host.add(frame_at(1'000'000, 0x200, {9}));
    host.add(frame_at(2'000'000, 0x1A0, {1, 0, 1, 2}));
    host.add(frame_at(3'000'000, 0x1A0, {2, 0, 3, 4}, 2));
    const auto result = execute_local_command(host.command_context(), cmd::SignalLatest{{}, 20});
    std::vector<std::string> rows;
    for (const LatestSampleRow& row : std::get<outcome::SignalLatest>(result).rows) {
        rows.push_back(fmt::format("{} {:X} {}", row.signal.bus, row.signal.id, row.signal.signal_name));
    }
    // Bus 2 has three rows, not five: 0x200 is described for it too but never logged there, and a
    // signal without a sample gets no row.
    EXPECT_EQ(rows, (std::vector<std::string>{"1 1A0 EngineSpeed", "1 1A0 GearState", "1 1A0 VehicleSpeed", "1 200 Pressure",
                                              "1 200 WheelSpeed", "2 1A0 EngineSpeed", "2 1A0 GearState",
                                              "2 1A0 VehicleSpeed"}));
}

// The label is looked up by raw value, which is recovered from the physical one as (value -
// offset) / factor and then rounded. The arguments are value, factor, offset and the text of the
// table.
TEST(CommandExecutor, LookupValueLabel) {
    // One table holds the accepted line forms: "=" or ":" as separator, a label with or without
    // quotes, and CRLF or LF endings. An empty label gives no result, and a key that isn't a
    // number doesn't disturb the other lines.
    const std::string text = "0 = \"Off\"\r\n1: On\n2 =\nx = bad";
    EXPECT_EQ(lookup_value_label(0, 1, 0, text), "Off");
    EXPECT_EQ(lookup_value_label(1, 1, 0, text), "On");
    EXPECT_EQ(lookup_value_label(2, 1, 0, text), std::nullopt);
    // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3. Rounding to even would give
    // 2 and -2 and find neither label.
    EXPECT_EQ(lookup_value_label(2.5, 1, 0, "3 = Three\n-3 = Minus"), "Three");
    EXPECT_EQ(lookup_value_label(-2.5, 1, 0, "3 = Three\n-3 = Minus"), "Minus");
    // A factor of 0 can't be divided by, so the value itself serves as the key and the offset is
    // ignored: 7 finds "7 = Seven" despite the offset of 100.
    EXPECT_EQ(lookup_value_label(7, 0, 100, "7 = Seven"), "Seven");
    // (25 - 5) / 10 = 2, so the offset has to be taken off before the division.
    EXPECT_EQ(lookup_value_label(25, 10, 5, "2 = Two"), "Two");
}

TEST(CommandExecutor, SignalTransitionsSkipTinyChangesAndStopAtTheLimit) {
    StubHost host;
    host.load_default_dbcs();
    // One gear value a second from 1 s on. The value changes at 3 s (0 to 1), 5 s (1 to 2) and 6 s
    // (2 to 0); the first sample only sets the value to compare with and is no transition.
    const std::uint8_t gears[] = {0, 0, 1, 1, 2, 0};
    for (std::size_t i = 0; i < std::size(gears); ++i) {
        host.add(frame_at((i + 1) * 1'000'000, 0x1A0, {0, 0, gears[i], 0}));
        // Each frame is followed one microsecond later by an error frame with the same data. Those
        // are passed over, so inspected_frames is 6, not 12.
        host.add(frame_at((i + 1) * 1'000'000 + 1, 0x1A0, {0, 0, gears[i], 0}, 1, true, true));
    }
    EXPECT_EQ(run(host, "@signal.transitions q=GearState"),
              "[tool_result]\ncommand: signal.transitions\nrow_count: 3\nmatched_signals: 1\ninspected_frames: 6\nrows:\n"
              "- 3.000000s Bus 1 0x1A0 EngineData.GearState 0 (Park) -> 1 (Drive) [Go to 3.000000s](narvo://log.go/3.000000)\n"
              "- 5.000000s Bus 1 0x1A0 EngineData.GearState 1 (Drive) -> 2 (Reverse) [Go to "
              "5.000000s](narvo://log.go/5.000000)\n"
              "- 6.000000s Bus 1 0x1A0 EngineData.GearState 2 (Reverse) -> 0 (Park) [Go to 6.000000s](narvo://log.go/6.000000)");
    // The walk stops as soon as the limit is filled, at the transition in the third frame, instead
    // of counting on to the end.
    EXPECT_NE(run(host, "@signal.transitions q=GearState limit=1").find("row_count: 1\nmatched_signals: 1\ninspected_frames: 3"),
              std::string::npos);
    // With a limit of 0 the walk still runs up to the first transition and stops there without
    // keeping it, so the frame count is the same as for a limit of 1.
    EXPECT_NE(run(host, "@signal.transitions q=GearState limit=0").find("row_count: 0\nmatched_signals: 1\ninspected_frames: 3"),
              std::string::npos);
    // Within the window the sample at 4 s sets the value 1, and the one at 5 s, exactly on the end
    // bound, changes it to 2. The end is therefore inclusive.
    EXPECT_NE(run(host, "@signal.transitions q=GearState start=4s end=5s").find("row_count: 1"), std::string::npos);
}

// A change is a transition only beyond eight machine epsilons of the larger magnitude, never less than of 1.0:
// 0 to 1e-15 is none, 0 to 1e-14 is one.
TEST(CommandExecutor, SignalTransitionsToleranceNeverFallsBelowEightEpsilons) {
    StubHost host;
    host.dbcs[1] = std::make_shared<const DbcDatabase>(test_support::database_from_text(R"(VERSION ""

BU_: ECU

BO_ 256 Tiny: 8 ECU
 SG_ Femto : 0|8@1+ (1E-15,0) [0|1] "" Vector__XXX
 SG_ Tens : 8|8@1+ (1E-14,0) [0|1] "" Vector__XXX
)"));
    // Both signals go from raw 0 to raw 1, so their steps are their factors. Eight epsilons of 1.0
    // are about 1.8e-15: the step of Femto, 1e-15, lies below that and the step of Tens, 1e-14,
    // above.
    host.add(frame_at(1'000'000, 0x100, {0, 0}));
    host.add(frame_at(2'000'000, 0x100, {1, 1}));
    const auto rows = std::get<outcome::SignalTransitions>(execute_local_command(host.command_context(), cmd::SignalTransitions{{}, 20}));
    ASSERT_EQ(rows.transitions.size(), 1U);
    EXPECT_EQ(rows.transitions[0].signal.signal_name, "Tens");
    EXPECT_EQ(rows.matched_signals, 2U);
}

// A sample's value holds until the signal's next sample, and the last one holds to the end of the
// log. An interval is a stretch of time in which the held value meets the condition.
TEST(CommandExecutor, SignalThresholdIntervals) {
    StubHost host;
    host.load_default_dbcs();
    // VehicleSpeed (factor 0.5): 65 at 5 s, 50 at 12 s, 70 at 20 s; the last frame of any message at 30 s.
    host.add(frame_at(5'000'000, 0x1A0, {0, 0, 0, 130}));
    host.add(frame_at(12'000'000, 0x1A0, {0, 0, 0, 100}));
    host.add(frame_at(20'000'000, 0x1A0, {0, 0, 0, 140}));
    // Although it is an error frame of another message on another bus, this frame sets the end of
    // the log. The value 70 thus holds from 20 s to 30 s, and with 5 s to 12 s the total is 7 + 10
    // = 17 s.
    host.add(frame_at(30'000'000, 0x300, {0}, 2, true, true));
    EXPECT_EQ(run(host, "@signal.threshold q=VehicleSpeed op=> value=60"),
              "[tool_result]\ncommand: signal.threshold\nstatus: ok\nsignal: Bus 1 0x1A0 EngineData.VehicleSpeed\nfactor: "
              "0.5\nunit: km/h\ncondition: > 60\ninspected_frames: 3\nsample_count: 3\nmin: 50\nmax: 70\ninterval_count: "
              "2\nreturned_intervals: 2\ntotal_duration_us: 17000000\ntotal_duration_s: 17.000000\nrows:\n"
              "- 5.000000s..12.000000s duration=7.000000s [Go to 5.000000s](narvo://log.go/5.000000)\n"
              "- 20.000000s..30.000000s duration=10.000000s [Go to 20.000000s](narvo://log.go/20.000000)");
    // The value 65 from 5 s, before the start, still holds at 10 s, so the first interval is cut
    // to 10..12 s instead of being lost. The limit shortens only the returned list: count and
    // total cover both intervals, 2 + 10 = 12 s.
    const auto from_start = std::get<outcome::SignalThreshold>(outcome_of(host, "@threshold q=vehiclespeed op=gt value=60 start=10s limit=1"));
    EXPECT_EQ(from_start.intervals, (std::vector<ThresholdInterval>{{10'000'000, 12'000'000}}));
    EXPECT_EQ(from_start.interval_count, 2U);
    EXPECT_EQ(from_start.total_duration_us, 12'000'000U);
    // The value reaches 70 only at 20 s, which is also the end of the window. Nothing of the
    // stretch lies inside it, so no interval of zero length is counted.
    const auto ended = std::get<outcome::SignalThreshold>(outcome_of(host, "@threshold q=VehicleSpeed op=>= value=70 end=20s"));
    EXPECT_EQ(ended.interval_count, 0U);
    // The signal is resolved apart from the time window: a reversed window leaves no samples, yet
    // the one matching signal is still reported.
    const auto reversed = std::get<outcome::SignalThreshold>(outcome_of(host, "@threshold q=VehicleSpeed op=< value=1 start=9s end=8s"));
    EXPECT_EQ(reversed.sample_count, 0U);
    EXPECT_EQ(reversed.matches.size(), 1U);
    // A condition is evaluated for a single signal only. "speed" fits three, so the block lists
    // the candidates for a narrower query and holds no intervals.
    EXPECT_NE(run(host, "@signal.threshold q=speed op=>= value=1").find("status: ambiguous\ncondition: >= 1\nmatched_signals: 3\nrows:\n"
                                                                        "- Bus 1 0x1A0 EngineData.EngineSpeed factor=1 unit=rpm"),
              std::string::npos);
    // "op===" is the key op with the operator "==", as the key ends at the first "=". Together msg
    // and q leave a single signal, which the ambiguity rule asks for.
    EXPECT_NE(run(host, "@signal.threshold msg=body q=door op=== value=1").find("status: ok"), std::string::npos);
    EXPECT_NE(run(host, "@signal.threshold q=VehicleSpeed op=> value=100").find("- (condition was never satisfied)"),
              std::string::npos);
}

// The tree joins the DBC messages with the identifiers in seen, so a message can come from either
// source. The selected list is separate: it comes from selected and stats.
TEST(CommandExecutor, SignalTreeAndSelected) {
    StubHost host;
    host.load_default_dbcs();
    host.seen.insert({1, 0x1A0});
    host.seen.insert({2, 0x7FF});
    EXPECT_EQ(run(host, "@signal.tree q=0x1A0"),
              "[tool_result]\ncommand: signal.tree\nrow_count: 1\nrows:\n- Bus 1 0x1A0 EngineData: signals=[EngineSpeed [rpm], "
              "GearState {0 = Park; 1 = Drive; 2 = Reverse}, VehicleSpeed [km/h]]");
    // The words of a query are matched one by one and may fit different parts: VehicleSpeed stays
    // because "engine" is in its message name and "speed" in its own, while GearState lacks
    // "speed".
    EXPECT_EQ(format_tool_result(execute_local_command(host.command_context(), cmd::SignalTree{"engine speed", 100, false})),
              "[tool_result]\ncommand: signal.tree\nrow_count: 1\nrows:\n- Bus 1 0x1A0 EngineData: signals=[EngineSpeed [rpm], "
              "VehicleSpeed [km/h]]");
    // With the last field true, 0x300 of bus 2 is left out, as the DBC has it but seen doesn't. An
    // identifier seen without a DBC entry gets a made-up name and an empty signal list.
    EXPECT_EQ(format_tool_result(execute_local_command(host.command_context(), cmd::SignalTree{"bus 2", 100, true})),
              "[tool_result]\ncommand: signal.tree\nrow_count: 1\nrows:\n- Bus 2 0x7FF Logged_0x7FF_No_DBC: signals=[]");
    EXPECT_NE(run(host, "@signal.tree q=pressure").find("WheelData: signals=[Pressure [bar]]"), std::string::npos);

    host.selected = {{1, 0x1A0, "EngineSpeed"}, {2, 0x300, "DoorState"}};
    // The minimum lies above the maximum on purpose: the two values are printed as stored, neither
    // swapped nor checked. DoorState has no entry in stats, so its row ends after the name.
    host.stats[{1, 0x1A0, "EngineSpeed"}] = {1.0, 0.25, 0};
    EXPECT_EQ(run(host, "@selected"),
              "[tool_result]\ncommand: signal.selected\nrow_count: 2\nrows:\n- Bus 1 0x1A0 EngineSpeed min=1 max=0.25\n"
              "- Bus 2 0x300 DoorState");
}

TEST(CommandExecutor, RequestsCarryWhatTheLineSays) {
    StubHost host;
    // A missing path is no error at this stage: the request goes out with status ok and an empty
    // path.
    EXPECT_EQ(run(host, "@log.load"),
              "[tool_result]\nstatus: ok\noperation: LoadLog\nmessage: Log load requested: \npath: ");
    EXPECT_EQ(run(host, "@dbc.load path=a.dbc ch=2"),
              "[tool_result]\nstatus: ok\noperation: LoadDbc\nmessage: DBC load requested for Bus 2: a.dbc\npath: a.dbc");
    EXPECT_EQ(run(host, "@project.save"),
              "[tool_result]\nstatus: ok\noperation: SaveProject\nmessage: Project save requested\npath: (none)");
    // Without a path on the line, a project save takes the host's project path; before this was
    // set, the path was absent and printed as "(none)".
    host.facts.project_path = "/p/x.nrvfg";
    EXPECT_EQ(std::get<outcome::FileRequested>(outcome_of(host, "@save_project")).request.path, "/p/x.nrvfg");
    const auto exported = std::get<outcome::FileRequested>(outcome_of(host, "@log.export path=x.blf"));
    EXPECT_EQ(exported.message, "Log export requested (blf): x.blf");
    // The format named in the message was derived from the extension. The request itself keeps
    // nullopt, so its receiver can tell a derived format from one given on the line.
    EXPECT_EQ(exported.request.format, std::nullopt);
    EXPECT_EQ(std::get<outcome::FileRequested>(outcome_of(host, "@export path=/d.x/log format=BLF")).message,
              "Log export requested (BLF): /d.x/log");
    // The dot belongs to the directory "d.x", not to the file name, so there is no extension and
    // the format falls back to asc.
    EXPECT_EQ(std::get<outcome::FileRequested>(outcome_of(host, "@export path=/d.x/log")).message,
              "Log export requested (asc): /d.x/log");
    EXPECT_EQ(run(host, "@tx.send id=0x1A0 data=A1B2C3"),
              "[tool_result]\nstatus: ok\noperation: SendFrame\nmessage: Frame scheduled for transmission on Bus 1: 0x1A0");
    // The data text becomes one byte for each pair of digits, A1 B2 C3. The bus comes from the
    // line here and is 1 when the line has none, as in the block above.
    EXPECT_EQ(std::get<outcome::ActionRequested>(outcome_of(host, "@send id=0x1A0 bus=2 data=A1B2C3")).action,
              (AiAction{AiActionKind::SendFrame, std::vector<std::uint8_t>{0xA1, 0xB2, 0xC3}, 2, 0x1A0}));
    // Each line yields a block of its own, in the order given, with an empty line between them.
    EXPECT_EQ(run(host, "@app.start\n@stop"),
              "[tool_result]\nstatus: ok\noperation: StartMeasurement\nmessage: Start measurement requested\n\n"
              "[tool_result]\nstatus: ok\noperation: StopMeasurement\nmessage: Stop measurement requested");
    // This outcome is built by hand to reach the error form: the false flag turns the status to
    // error, and the kind still names the operation.
    EXPECT_EQ(format_tool_result(outcome::FileRequested{"Failed", false, {FileRequestKind::ExportLog, {}, {}, {}}}),
              "[tool_result]\nstatus: error\noperation: ExportLog\nmessage: Failed\npath: (none)");
}

// Fixes the number of commands and the first and last entry, so adding, removing or reordering
// commands means changing this test. A command without a description is still listed, with a stock
// sentence in its place.
TEST(CommandExecutor, ListCmdNamesAndDescriptions) {
    StubHost host;
    const std::string text = run(host, "@commands");
    EXPECT_TRUE(text.starts_with("[tool_result]\ncommand: list_cmd\nrow_count: 23\nrows:\n"
                                 "- @ping: Check whether the Narvo command layer is reachable.\n"));
    EXPECT_NE(text.find("- @log.load: No description available."), std::string::npos);
    EXPECT_TRUE(text.ends_with("- @log.export: No description available."));
}

}  // namespace
}  // namespace narvo
