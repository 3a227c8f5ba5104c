/*
 * Sends command lines through the runner against a stub host, then checks the reply text, the
 * typed outcomes and what reached the host. run_command_lines parses, checks and executes the
 * lines and returns text blocks with a list of outcomes. run_direct_commands goes one step
 * further: it hands the outcomes to the host and works the host's refusals, warnings and
 * navigation notice into the reply. Many expectations are whole strings, so a change of wording,
 * spacing or block order shows up here.
 */
#include "command/runner.hpp"

#include <gtest/gtest.h>

#include "command/host_stub.hpp"
#include "command/syntax.hpp"
#include "command/table.hpp"
#include "command/user_help.hpp"

namespace narvo {
namespace {

using test_support::frame_at;
using test_support::StubHost;

// Written out by hand rather than built from the table, so a change to the hint has to be made
// here too. It names twenty of the table's 28 commands; the loads, the save, the export, tx.send,
// app.start and app.stop are absent.
constexpr std::string_view kUnknownHint =
    "available commands: ping, list_cmd, app_health, log_summary, dbc_summary, project, log.ids, log.frames, log.go, "
    "dbc.coverage, dbc.messages, dbc.signals, signal.stats, signal.latest, signal.transitions, signal.threshold, "
    "signal.selected, health, signal.tree, help";

TEST(CommandRunner, RefusalsAreErrorBlocksWithTheirExactTexts) {
    // Some cases also fix which complaint wins. Of the unknown options foo and zz only foo is
    // named, the alphabetically first. Malformed words are collected, so foo and bar are both
    // listed, and zz=1 on the same line is not mentioned. A bare @tx.send complains about the id
    // before the data. The limits are met just beyond their edge: 0x20000000 is one above the
    // largest CAN id, and 130 hexadecimal digits are 65 bytes, one more than 64.
    const std::pair<std::string, std::string> cases[] = {
        {"@nonsense", fmt::format("[tool_error]\ncommand: @nonsense\nmessage: unknown command. Use @help.\nhint: {}", kUnknownHint)},
        {"@goto=10.1", fmt::format("[tool_error]\ncommand: @goto=10.1\nmessage: unknown command. Use @help.\nhint: {}", kUnknownHint)},
        {"@log.ids bus=1 foo=2 zz=3",
         "[tool_error]\ncommand: @log.ids bus=1 foo=2 zz=3\nmessage: unknown option: foo\nhint: allowed options: bus, ch, id, "
         "dir, limit, q"},
        {"@ping x=1", "[tool_error]\ncommand: @ping x=1\nmessage: unknown option: x\nhint: allowed options: "},
        {"@help foo=1", "[tool_error]\ncommand: @help foo=1\nmessage: unknown option: foo\nhint: allowed options: "},
        {"@log.frames bus=1 foo zz=1 bar",
         "[tool_error]\ncommand: @log.frames bus=1 foo zz=1 bar\nmessage: invalid argument, expected key=value: foo; invalid "
         "argument, expected key=value: bar"},
        {"@log.go", "[tool_error]\ncommand: @log.go\nmessage: missing time prefix\nhint: example: @log.go=10.1"},
        {"@log.go=10.1234567",
         "[tool_error]\ncommand: @log.go=10.1234567\nmessage: invalid time prefix\nhint: use 0 to 6 decimal places, for "
         "example @log.go=10.1"},
        {"@signal.threshold q=Speed value=10",
         "[tool_error]\ncommand: @signal.threshold q=Speed value=10\nmessage: missing or invalid op\nhint: use op=>=, op=>, "
         "op=<=, op=<, op===, or op=!="},
        {"@signal.threshold q=Speed op=gte value=abc",
         "[tool_error]\ncommand: @signal.threshold q=Speed op=gte value=abc\nmessage: missing or invalid value\nhint: use a "
         "numeric value, for example value=390"},
        {"@tx.send", "[tool_error]\ncommand: @tx.send\nmessage: missing or invalid id\nhint: example: @tx.send bus=1 id=0x123 "
                     "data=01,02,03"},
        {"@tx.send id=0x", "[tool_error]\ncommand: @tx.send id=0x\nmessage: missing or invalid id\nhint: example: @tx.send "
                           "bus=1 id=0x123 data=01,02,03"},
        {"@tx.send id=0x123", "[tool_error]\ncommand: @tx.send id=0x123\nmessage: missing or invalid data\nhint: example: "
                              "@tx.send bus=1 id=0x123 data=01,02,03"},
        {"@tx.send id=0x20000000 data=01",
         "[tool_error]\ncommand: @tx.send id=0x20000000 data=01\nmessage: CAN id 0x20000000 is above 0x1FFFFFFF\nhint: "
         "example: @tx.send bus=1 id=0x123 data=01,02,03"},
        {"@tx.send bus=-1 id=1 data=01",
         "[tool_error]\ncommand: @tx.send bus=-1 id=1 data=01\nmessage: invalid bus: -1\nhint: example: @tx.send bus=1 "
         "id=0x123 data=01,02,03"},
        {"@tx.send id=1 data=0x11,0x2G",
         "[tool_error]\ncommand: @tx.send id=1 data=0x11,0x2G\nmessage: invalid data: \"0x2G\" is not a hexadecimal byte (00 "
         "to FF)\nhint: example: @tx.send bus=1 id=0x123 data=01,02,03"},
        {"@tx.send id=1 data=" + std::string(130, 'A'),
         "[tool_error]\ncommand: @tx.send id=1 data=" + std::string(130, 'A') +
             "\nmessage: CAN data cannot exceed 64 bytes.\nhint: example: @tx.send bus=1 id=0x123 data=01,02,03"},
    };
    for (const auto& [line, block] : cases) {
        StubHost host;
        const CommandRunOutput run = run_command_lines(host, line);
        // A refused line still counts as handled: the flag tells that the text held a command
        // line, not that the command succeeded.
        EXPECT_TRUE(run.handled);
        EXPECT_EQ(run.text, block) << line;
        // A refusal leaves no outcome, so there is nothing that could later be applied to a host.
        EXPECT_TRUE(run.outcomes.empty()) << line;
    }
}

TEST(CommandRunner, BlocksOfOneRunAndTheirOutcomes) {
    StubHost host;
    // An @ behind a list dash does not start a command, so this text holds none and the run stays
    // empty.
    const CommandRunOutput none = run_command_lines(host, "just text\n- @ping");
    EXPECT_FALSE(none.handled);
    EXPECT_TRUE(none.text.empty());

    // Four lines give two outcomes: the unknown command leaves only its error block and the help
    // only its text. An index into outcomes is therefore not a line index; @goto is the third line
    // but the second outcome.
    const CommandRunOutput run = run_command_lines(host, "@ping\n@bogus\n@goto time=10.1\n@help");
    ASSERT_EQ(run.outcomes.size(), 2U);
    EXPECT_TRUE(std::holds_alternative<outcome::Ping>(run.outcomes[0]));
    EXPECT_TRUE(std::holds_alternative<outcome::LogGo>(run.outcomes[1]));
    EXPECT_TRUE(run.text.starts_with("[tool_result]\ncommand: ping\nstatus: ok\nrows:\n- pong\n\n[tool_error]\ncommand: @bogus"));
    EXPECT_TRUE(run.text.ends_with("\n\n" + user_help_text()));
    // One context serves all lines of a run. The count is still 1 after two runs on this host, so
    // the earlier text without commands built none.
    EXPECT_EQ(host.contexts_built, 1);
}

// The block joins two sources: the path, input count and protocol come from the project facts,
// while the frame, DBC and signal counts follow the host's own data, here one frame, two databases
// and one selected signal.
TEST(CommandRunner, ProjectBlockFromTheWindowFacts) {
    StubHost host;
    host.load_default_dbcs();
    host.add(frame_at(1, 0x1A0, {1}));
    host.selected = {{1, 0x1A0, "EngineSpeed"}};
    host.facts.enabled_inputs = 2;
    host.facts.protocol = CanProtocol::CanFd;
    EXPECT_EQ(run_command_lines(host, "@project").text,
              "[tool_result]\ncommand: project\nproject_path: (unsaved)\nhardware: 2 input(s)\nprotocol: CanFd\nframes: 1\n"
              "dbc_count: 2\nselected_signals: 1");
    host.facts.project_path = "/tmp/a.nrvfg";
    EXPECT_TRUE(run_command_lines(host, "@project").text.find("project_path: /tmp/a.nrvfg\n") != std::string::npos);
}

// The help text is also test input: its example lines are picked out by the command parser and
// run, so an example that no longer matches the syntax fails here.
TEST(CommandRunner, EveryHelpExampleIsAccepted) {
    const std::string help = user_help_text();
    EXPECT_FALSE(help.starts_with(' '));
    EXPECT_FALSE(help.ends_with('\n'));
    // The marker names that fence the section in its source text must not show up in what the user
    // reads.
    EXPECT_EQ(help.find("USER_HELP"), std::string::npos);
    EXPECT_NE(help.find("@log.load path=\"/home/user/logs/drive.nrvlog\""), std::string::npos);
    EXPECT_NE(help.find("Load an Narvo project."), std::string::npos);
    EXPECT_EQ(help.find("C:\\"), std::string::npos);
    // Its parts, in their order.
    std::size_t at = 0;
    for (const char* part : {"Use `@` at the start of a line to run a local Narvo command.", "Most users can start with these:",
                             "## Terms", "- `Bus`: Narvo's project-level CAN network number.", "## Log Commands",
                             "## DBC And Signal Commands", "## App And Project Commands", "## File And Control Commands",
                             "## Options", "- `redact`: `true` or `false`.", "## Navigation Links",
                             "When Narvo gives a clickable timestamp, it may look like this:",
                             "[Go to 10.123s](narvo://log.go/10.123)", "Clicking the link moves Log Monitor to that timestamp."}) {
        // Each search starts where the previous part was found, so a part that stands only earlier
        // in the text is reported as missing. That is what proves the order.
        const std::size_t found = help.find(part, at);
        ASSERT_NE(found, std::string::npos) << part;
        at = found;
    }
    const std::vector<ParsedCommand> examples = parse_command_lines(help);
    // Pins the number of examples; if the parser stopped finding them, the loop below would pass
    // without checking anything.
    EXPECT_EQ(examples.size(), 37U);
    for (const ParsedCommand& example : examples) {
        // This host has no frames and no DBCs, so an example may well find nothing. Only an error
        // block counts as a failure.
        StubHost host;
        const CommandRunOutput run = run_command_lines(host, example.raw);
        EXPECT_EQ(run.text.find("[tool_error]"), std::string::npos) << example.raw << "\n" << run.text;
    }
    // A text without the markers comes back whole, and with them only the part between them; in
    // both cases the blanks at the ends are trimmed.
    EXPECT_EQ(reference_section("# Title\nno markers ", "USER_HELP"), "# Title\nno markers");
    EXPECT_EQ(reference_section("<!-- X_START --> a <!-- X_END -->", "X"), "a");
}

// A direct run says it asked only for the help when every line names the
// help command, under either name; a text without lines or any other line
// makes it a run of its own.
TEST(CommandRunner, DirectRunSaysWhenEveryLineAskedForTheHelp) {
    StubHost host;
    struct Case {
        std::string text;
        bool help_only;
    };
    // A lone "@" is answered with the help text as well, yet it is not help_only, because no line
    // of it parses as a command.
    for (const Case& c : {Case{"@help", true}, Case{"@manual", true}, Case{"@help\n@manual", true}, Case{"@", false},
                          Case{"@help\n@ping", false}, Case{"@ping", false}, Case{"@bogus", false}}) {
        SCOPED_TRACE(c.text);
        const DirectCommandReply reply = answer_direct_commands(host, c.text);
        EXPECT_EQ(reply.help_only, c.help_only);
        // The text runs a second time on the same host. With no report queued and no refusal or
        // notice set, the stub answers both runs alike.
        EXPECT_EQ(reply.text, run_direct_commands(host, c.text));
    }
}

TEST(CommandRunner, DirectCommandsApplyRequestsAfterEveryLineRan) {
    StubHost host;
    host.add(frame_at(10'150'000, 0x100, {1}));
    EXPECT_EQ(run_direct_commands(host, "@"), user_help_text());
    EXPECT_TRUE(host.applied.empty());

    const std::string reply = run_direct_commands(host, "@app.start\n@app_health\n@log.go=10.1");
    EXPECT_NE(reply.find("is_logging: false"), std::string::npos);
    // Plain answers are handed to the host too, not just requests: three lines make three applied
    // outcomes, the start request first.
    ASSERT_EQ(host.applied.size(), 3U);
    EXPECT_TRUE(std::holds_alternative<outcome::ActionRequested>(host.applied[0]));

    host.applied.clear();
    host.refusal = "Cannot transmit: hardware not started.";
    host.notice = "Current workspace has no Log Monitor.";
    // Only the first line is a request the stub can refuse. The refusal text follows after all the
    // blocks, and the navigation notice comes last.
    const std::string refused = run_direct_commands(host, "@tx.send id=0x123 data=\n@log.go=10.1");
    EXPECT_TRUE(refused.ends_with("\n\n[request_refused]\nCannot transmit: hardware not started.\n\n[navigation_notice]\n"
                                  "Current workspace has no Log Monitor."))
        << refused;
    const auto* send = std::get_if<outcome::ActionRequested>(&host.applied.front());
    ASSERT_NE(send, nullptr);
    // An empty data= asks for a frame of zero bytes, whereas a line without data is refused as an
    // error. A line that names no bus gets bus 1.
    EXPECT_EQ(send->action.data, std::vector<std::uint8_t>{});
    EXPECT_EQ(send->action.id, 0x123U);
    EXPECT_EQ(send->action.bus, 1);

    host.applied.clear();
    EXPECT_NE(run_direct_commands(host, "@bogus\n@ping").find("pong"), std::string::npos);
    // The unknown command neither stops the line after it nor reaches the host.
    ASSERT_EQ(host.applied.size(), 1U);
    EXPECT_TRUE(std::holds_alternative<outcome::Ping>(host.applied[0]));
}

// Each request's own block says what became of it, whatever the other
// blocks hold: of two identical lines only the refused one is marked, a
// request carried out stays "status: ok" with the window's warnings listed
// in its block, and the requests are carried out after every line ran.
TEST(CommandRunner, EachRequestsBlockSaysWhatBecameOfThatRequest) {
    const std::string done = "[tool_result]\nstatus: ok\noperation: LoadLog\nmessage: Log load requested: /a.asc\npath: /a.asc";
    // A refused block keeps its operation and path, but its message only points downwards; the
    // host's own text stands once, at the end of the reply.
    const std::string refused =
        "[tool_result]\nstatus: refused\noperation: LoadLog\nmessage: not done; the refusal follows below\npath: /a.asc";
    const std::string busy = "Cannot load a log while loading a log is in progress.";
    struct Case {
        std::vector<OutcomeReport> reports;
        std::string reply;
    };
    // Reports are listed in the order the stub gives them out. Both lines are identical, so only
    // their position can tell which one was refused; the second case swaps the reports and the
    // marked block moves with them. Warning text is split at its line breaks, one list item for
    // each line. A refusal without text still gets a sentence, so the pointer in its block leads
    // somewhere.
    const std::vector<Case> cases{
        {{{true, ""}, {false, busy}}, done + "\n\n" + refused + "\n\n[request_refused]\n" + busy},
        {{{false, busy}, {true, ""}}, refused + "\n\n" + done + "\n\n[request_refused]\n" + busy},
        {{{true, "Skipped line 6\nSkipped line 9"}, {true, ""}},
         done + "\nwarnings:\n- Skipped line 6\n- Skipped line 9\n\n" + done},
        {{{true, ""}, {true, "Skipped line 6"}}, done + "\n\n" + done + "\nwarnings:\n- Skipped line 6"},
        {{{false, ""}, {true, ""}},
         refused + "\n\n" + done + "\n\n[request_refused]\nThe window did not carry out the request."},
    };
    for (const Case& c : cases) {
        StubHost host;
        host.reports.assign(c.reports.begin(), c.reports.end());
        EXPECT_EQ(run_direct_commands(host, "@log.load path=/a.asc\n@log.load path=/a.asc"), c.reply);
        // Both requests reach the host even when the first is refused.
        EXPECT_EQ(host.applied.size(), 2U);
    }
}

// With frame data redaction on, no error block carries a line's payload: not
// on its command line, however the value is spelt, nor in its message.
TEST(CommandRunner, ErrorBlocksLeaveThePayloadOutWhenRedactionIsOn) {
    struct Case {
        std::string line;
        std::string command_line;  // as the block names it with redaction on
    };
    // The byte count is given only when the value reads as whole bytes: D4E5F6 is 3 and D4E5F6
    // E7F8 is 5, while D4E5F6,11 gets no count. Blanks around the equals sign and inside the value
    // do not end the payload; it runs on to the next key, so zz=1 stays visible.
    const std::vector<Case> cases{
        {"@tx.send id=1 data=D4E5FA,", "command: @tx.send id=1 data=[bytes redacted]"},
        {"@tx.send id=1 data=D4E5F6,11", "command: @tx.send id=1 data=[bytes redacted]"},
        {"@log.frames bus=1 data=D4E5F6", "command: @log.frames bus=1 data=[3 bytes redacted]"},
        {"@log.frames bus=1 data = D4E5F6 E7F8", "command: @log.frames bus=1 data = [5 bytes redacted]"},
        {"@log.frames bus=1 data=D4E5F6, E7F8 zz=1", "command: @log.frames bus=1 data=[bytes redacted] zz=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        StubHost host;
        host.redact = true;
        const std::string redacted = run_command_lines(host, c.line).text;
        EXPECT_TRUE(redacted.starts_with("[tool_error]\n" + c.command_line + "\n")) << redacted;
        // Fragments are searched for rather than whole values, so a payload that is only partly
        // hidden fails as well.
        for (const std::string_view part : {"D4", "E5F6", "E7F8", ",11"}) {
            EXPECT_EQ(redacted.find(part), std::string::npos) << part << " in " << redacted;
        }
        // The same host is asked again, so the setting has to be read for each run and not
        // remembered from the first.
        host.redact = false;
        EXPECT_TRUE(run_command_lines(host, c.line).text.starts_with("[tool_error]\ncommand: " + c.line + "\n"))
            << "the line as written while redaction is off";
    }
}

TEST(CommandRunner, BadInputNeverStopsTheRun) {
    StubHost host;
    // Mixes a name of a mebibyte, a limit of 2^64, bytes that are not UTF-8, a NUL, an infinite
    // time and a repeated option. The explicit length of 2 is needed because a string made from
    // the bare literal would end at the NUL.
    std::string text = "@" + std::string(1 << 20, 'x') + "\n@log.ids limit=18446744073709551616\n@\xFF\xFE bad=\xC3\n@";
    text += std::string("\0\n", 2) + "@log.frames from=1e400s to=-1 id=0x\n@log.ids bus=1 bus=2\n@ping";
    const CommandRunOutput run = run_command_lines(host, text);
    // The four are both @log.ids lines, @log.frames and @ping. The oversized limit, the unreadable
    // id and the repeated bus do not refuse their lines; the other lines name no known command.
    EXPECT_EQ(run.outcomes.size(), 4U);
    EXPECT_TRUE(run.text.ends_with("- pong"));

    std::string many;
    // There is no cap on the number of commands in one run.
    for (int i = 0; i < 10'000; ++i) many += "@ping\n";
    EXPECT_EQ(run_command_lines(host, many).outcomes.size(), 10'000U);
}

}  // namespace
}  // namespace narvo
