// Signal analysis against an independent reader: python-can writes the log,
// canmatrix decodes it; the commands over the same file find the same
// transitions, intervals and latest value.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "command/executor.hpp"
#include "command/host_stub.hpp"
#include "logfile/import.hpp"
#include "session/test_support.hpp"
#include "support/log_test_support.hpp"
#include "support/whole_log.hpp"

namespace narvo {
namespace {

// The filters of the signal commands with only a query.
cmd::SignalFilter query_filter(std::string query) {
    cmd::SignalFilter filter;
    filter.query = std::move(query);
    return filter;
}

// Hands the script both paths: the DBC must already exist, while the log is written by the script
// itself. The result is its standard output split into lines, or nullopt when no Python is found,
// the pipe cannot be opened or the script ends with a non-zero status.
std::optional<std::vector<std::string>> run_oracle(const std::filesystem::path& dbc, const std::filesystem::path& asc) {
    const auto python = testing::python_with_can();
    if (!python) return std::nullopt;
    // The single quotes keep a path with spaces in one shell word.
    const std::string command = *python + " " NARVO_SOURCE_DIR "/tests/command/signal_oracle.py '" + dbc.string() + "' '" +
                                asc.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    // The exit status is known only after the output was read to its end; a failed script's
    // partial output is dropped here rather than compared.
    if (::pclose(pipe) != 0) return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(CommandOracle, TransitionsIntervalsAndLatestMatchAnIndependentDecoder) {
    test::ScratchFolder dir;
    const auto dbc = dir.path() / "engine.dbc";
    test::write_text(dbc, std::string(test_support::kCommandDbcBus1));
    const auto asc = dir.path() / "drive.asc";
    // Has to come before the import below, because this call creates the log file.
    const auto expected = run_oracle(dbc, asc);
    if (!expected) GTEST_SKIP() << "python-can and canmatrix are needed";

    auto imported = run_cli_log_import(asc);
    ASSERT_TRUE(imported) << imported.error();
    test_support::StubHost host;
    host.load_default_dbcs();
    // add() also records each frame's bus and id as seen. The context comes after the loop because
    // it takes the frame count when it is built.
    for (CanFrame& frame : imported->frames) host.add(std::move(frame));
    const CommandContext context = host.command_context();

    // Lines are gathered in the order the script prints them, since the final check compares the
    // two vectors element by element, number formatting included.
    std::vector<std::string> ours;
    const auto transitions = std::get<outcome::SignalTransitions>(
        execute_local_command(context, cmd::SignalTransitions{query_filter("GearState"), 200}));
    for (const TransitionRow& row : transitions.transitions) {
        ours.push_back(fmt::format("transition {} {} {}", row.timestamp_us, row.from_value, row.to_value));
    }
    const auto threshold = std::get<outcome::SignalThreshold>(
        execute_local_command(context, cmd::SignalThreshold{query_filter("EngineSpeed"), 3000, 500, ThresholdOp::Gt}));
    for (const ThresholdInterval& interval : threshold.intervals) {
        ours.push_back(fmt::format("interval {} {}", interval.start_us, interval.end_us));
    }
    const auto latest =
        std::get<outcome::SignalLatest>(execute_local_command(context, cmd::SignalLatest{query_filter("EngineSpeed"), 20}));
    ASSERT_EQ(latest.rows.size(), 1U);
    ours.push_back(fmt::format("latest {} {}", latest.rows[0].timestamp_us, latest.rows[0].value));
    // Without these floors two empty lists would agree and the comparison would prove little.
    EXPECT_GT(transitions.transitions.size(), 3U);
    EXPECT_GT(threshold.interval_count, 3U);
    EXPECT_EQ(ours, *expected);
}

}  // namespace
}  // namespace narvo
