/*
 * Checks the table that ties each command name and its aliases to the function that types its
 * line. The path is the same throughout: parse the line, look up the entry by the parsed name,
 * then call its check_line with the settings. The result is an error, a LocalCommand for the
 * executor, or a marker for a line that the runner answers itself. Option defaults, row limits and
 * the settings take effect in that step, so they can be tested without running a command.
 */
#include "command/table.hpp"

#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "command/host_stub.hpp"
#include "command/runner.hpp"

namespace narvo {
namespace {

TEST(CommandTable, NamesAndAliasesResolveOnce) {
    // A new table entry changes this count and also needs a case in the typing test below.
    EXPECT_EQ(command_table().size(), 28U);
    std::set<std::string_view> names;
    for (const CommandSpec& spec : command_table()) {
        // Names and aliases share one set, so an alias that repeats another entry's name fails
        // just like a repeated name.
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
        for (std::string_view alias : spec.aliases) EXPECT_TRUE(names.insert(alias).second) << alias;
    }
    EXPECT_EQ(find_command_spec("signal.changes")->name, "signal.transitions");
    // The lookup compares case exactly. Typed commands still work in capitals because the line
    // parser lowers the name first.
    EXPECT_FALSE(find_command_spec("LOG.IDS"));
    // Aliases are resolved before the answer, so ids is true and send is false. A name the table
    // does not know counts as not read-only.
    const std::pair<std::string_view, bool> read_only[] = {
        {"ids", true},       {"help", true},    {"log.go", true},        {"log.load", false}, {"load_dbc", false},
        {"project.load", false}, {"save_project", false}, {"export", false}, {"send", false}, {"start", false},
        {"app.stop", false}, {"nonsense", false}, {"LOG.IDS", false},
    };
    for (const auto& [name, expected] : read_only) EXPECT_EQ(is_read_only_command(name), expected) << name;
}

// Two variants are nested here: the checked line must hold a LocalCommand, and that must hold the
// wanted type. The order of the tests matters, since std::get throws when the other alternative is
// held.
template <typename Command>
bool types_to(const LineCheck& checked) {
    return checked && std::holds_alternative<LocalCommand>(*checked) &&
           std::holds_alternative<Command>(std::get<LocalCommand>(*checked));
}

// For help and project, which never become a LocalCommand and so cannot be tested with types_to.
template <typename Line>
bool answered_by_runner(const LineCheck& checked) {
    return checked && std::holds_alternative<Line>(*checked);
}

TEST(CommandTable, EachEntryTypesItsOwnCommand) {
    // Arguments appear only where the check refuses a line without them, as for @log.go,
    // @signal.threshold and @tx.send. A bare @log.load passes this step even though it names no
    // path.
    const std::pair<std::string_view, bool (*)(const LineCheck&)> cases[] = {
        {"@help", answered_by_runner<line::Help>},
        {"@ping", types_to<cmd::Ping>},
        {"@list_cmd", types_to<cmd::ListCmd>},
        {"@app_health", types_to<cmd::AppHealth>},
        {"@log_summary", types_to<cmd::LogSummary>},
        {"@dbc_summary", types_to<cmd::DbcSummary>},
        {"@project", answered_by_runner<line::Project>},
        {"@log.ids", types_to<cmd::LogIds>},
        {"@log.frames", types_to<cmd::LogFrames>},
        {"@log.go=1", types_to<cmd::LogGo>},
        {"@dbc.coverage", types_to<cmd::DbcCoverage>},
        {"@dbc.messages", types_to<cmd::DbcMessages>},
        {"@dbc.signals", types_to<cmd::DbcSignals>},
        {"@signal.stats", types_to<cmd::SignalStats>},
        {"@signal.latest", types_to<cmd::SignalLatest>},
        {"@signal.transitions", types_to<cmd::SignalTransitions>},
        {"@signal.threshold op=> value=1", types_to<cmd::SignalThreshold>},
        {"@signal.selected", types_to<cmd::SignalSelected>},
        {"@health", types_to<cmd::Health>},
        {"@signal.tree", types_to<cmd::SignalTree>},
        {"@log.load", types_to<cmd::LogLoad>},
        {"@dbc.load", types_to<cmd::DbcLoad>},
        {"@project.load", types_to<cmd::ProjectLoad>},
        {"@project.save", types_to<cmd::ProjectSave>},
        {"@log.export", types_to<cmd::LogExport>},
        {"@tx.send id=1 data=01", types_to<cmd::TxSend>},
        {"@app.start", types_to<cmd::AppStart>},
        {"@app.stop", types_to<cmd::AppStop>},
    };
    std::set<std::string_view> covered;
    for (const auto& [line, typed] : cases) {
        const ParsedCommand parsed = *parse_command_line(line);
        const std::optional<CommandSpec> spec = find_command_spec(parsed.name);
        ASSERT_TRUE(spec) << line;
        // Forces each case to use the entry's main name, not an alias, so that the count of
        // covered names below can be compared with the table.
        EXPECT_EQ(spec->name, parsed.name);
        EXPECT_TRUE(typed(spec->check_line(parsed, {}))) << line;
        covered.insert(spec->name);
    }
    // Fails when a table entry has no case above. The set counts a repeated line once, so
    // duplicates cannot hide a gap.
    EXPECT_EQ(covered.size(), command_table().size());
}

// Each listing command's row limit: its own default when none is given, and
// its own largest value for any larger one.
TEST(CommandTable, EachListingCommandHasItsOwnDefaultAndLargestLimit) {
    // Each row holds the line, the default limit and the largest limit, in that order.
    const std::tuple<std::string_view, std::uint64_t, std::uint64_t> cases[] = {
        {"@log.ids", 30, 200},          {"@log.frames", 50, 500},       {"@dbc.coverage", 30, 200},
        {"@dbc.messages", 50, 500},     {"@dbc.signals", 80, 800},      {"@signal.stats", 50, 500},
        {"@signal.latest", 20, 200},    {"@signal.transitions", 20, 200}, {"@signal.threshold op=> value=1", 50, 500},
        {"@health", 12, 100},           {"@signal.tree", 100, 1000},
    };
    // std::visit compiles the inner lambda for each command type, including those without a limit
    // member, so the requires test has to be made at compile time. A line that is refused or has
    // no limit gives nullopt, which then fails the comparison.
    const auto limit_of = [](const std::string& line) -> std::optional<std::uint64_t> {
        const ParsedCommand parsed = *parse_command_line(line);
        const LineCheck checked = find_command_spec(parsed.name)->check_line(parsed, {});
        if (!checked || !std::holds_alternative<LocalCommand>(*checked)) return std::nullopt;
        return std::visit(
            [](const auto& command) -> std::optional<std::uint64_t> {
                if constexpr (requires { command.limit; }) return command.limit;
                else return std::nullopt;
            },
            std::get<LocalCommand>(*checked));
    };
    for (const auto& [line, fallback, largest] : cases) {
        EXPECT_EQ(limit_of(std::string(line)), fallback) << line;
        // A limit that is too large is lowered, not refused: @log.ids limit=1000000 gives 200.
        EXPECT_EQ(limit_of(std::string(line) + " limit=1000000"), largest) << line;
        // 7 lies below the smallest default, 12, so it can only come from the line itself.
        EXPECT_EQ(limit_of(std::string(line) + " limit=7"), 7u) << line;
    }
}

TEST(CommandTable, SettingsReachTheCommandsThatReadThem) {
    const CommandSettings settings{true, "/p/x.nrvfg"};
    // The result is returned by value, so it outlives the temporary LineCheck it is taken from. A
    // refused line would make std::get or the dereference invalid, so only lines that type to a
    // LocalCommand belong here.
    const auto typed = [&](std::string_view line) {
        const ParsedCommand parsed = *parse_command_line(line);
        return std::get<LocalCommand>(*find_command_spec(parsed.name)->check_line(parsed, settings));
    };
    // A line cannot switch redaction off while the setting is on.
    EXPECT_TRUE(std::get<cmd::LogFrames>(typed("@log.frames redact=off")).redact);
    // Without a path the save goes to the path from the settings; a path on the line takes
    // precedence, as the next check shows.
    EXPECT_EQ(std::get<cmd::ProjectSave>(typed("@save_project")).path, "/p/x.nrvfg");
    EXPECT_EQ(std::get<cmd::ProjectSave>(typed("@project.save path=/q.nrvfg")).path, "/q.nrvfg");
}

TEST(CommandTable, ListCmdAnswersWithTheListedCommandsInTheirPlaces) {
    test_support::StubHost host;
    // Lists 23 of the 28 entries: project, help, tx.send, app.start and app.stop are left out. The
    // order is the listing's own; dbc_summary follows log.go here, while the hint for unknown
    // commands has it right after log_summary. An entry without a description is still listed,
    // with a fixed text in its place.
    EXPECT_EQ(run_command_lines(host, "@list_cmd").text,
              "[tool_result]\n"
              "command: list_cmd\n"
              "row_count: 23\n"
              "rows:\n"
              "- @ping: Check whether the Narvo command layer is reachable.\n"
              "- @list_cmd: List available Narvo commands.\n"
              "- @app_health: Show app-level state such as logging, frame count, DBC count, and error count.\n"
              "- @log_summary: Summarize the loaded log: RX/TX/error counts, time range, buses, and unique IDs.\n"
              "- @log.ids: List CAN IDs seen in the loaded log, sorted by frame count.\n"
              "- @log.frames: Return matching log frames with Bus, direction, ID, timestamp, and data.\n"
              "- @log.go: Move the Log Monitor to the nearest frame matching a time prefix.\n"
              "- @dbc_summary: Summarize loaded DBC files, message count, and signal count.\n"
              "- @dbc.coverage: Compare logged CAN IDs against DBC to find unmapped messages.\n"
              "- @dbc.messages: Search and list messages defined in DBC files.\n"
              "- @dbc.signals: Search and list signals defined in DBC files.\n"
              "- @signal.stats: Show min/max statistics for signals seen in the log.\n"
              "- @signal.latest: Decode and return the final recorded sample of matching DBC signals.\n"
              "- @signal.transitions: Decode a DBC signal over time and list each value transition with its timestamp.\n"
              "- @signal.threshold: Calculate exact time intervals and total duration where one decoded signal satisfies a "
              "threshold.\n"
              "- @signal.selected: List currently selected signals for analysis.\n"
              "- @health: Show health issues for each message ID.\n"
              "- @signal.tree: Search and browse signal tree by message and signal names.\n"
              "- @log.load: No description available.\n"
              "- @dbc.load: No description available.\n"
              "- @project.load: No description available.\n"
              "- @project.save: No description available.\n"
              "- @log.export: No description available.");
}

}  // namespace
}  // namespace narvo
