/*
 * Runs the commands that an AI writes into its reply, under the rules that keep such replies
 * read-only. Command lines are first collected from the text, and one that is not allowed blocks
 * the entire reply before anything runs. The rest are dropped if RepeatMemory already covers them,
 * sharpened with the bus, ID and message taken from the DBCs and the request, and run up to a
 * limit of sixteen. The memory belongs to the caller and grows from call to call, so the tests
 * clear or replace it wherever an earlier command must not count as a repeat.
 */
#include "ai/tool_loop/reply_tool_calls.hpp"

#include <gtest/gtest.h>

#include "command/host_stub.hpp"

namespace narvo {
namespace {

using test_support::StubHost;

// The parse result is dereferenced unchecked, so the line must be a valid command.
ParsedCommand parsed(std::string_view line) { return *parse_command_line(line); }

TEST(ReplyToolCalls, AnyStateChangingCommandBlocksTheWholeReply) {
    // Full names and their short forms are both listed. The unknown command at the end is blocked
    // as well, so a name has to be known as read-only to run.
    const std::string_view changing[] = {"@log.load path=a", "@load_log path=a", "@dbc.load path=a", "@load_dbc path=a",
                                         "@project.load path=a", "@load_project path=a", "@project.save", "@save_project",
                                         "@log.export path=a", "@export path=a", "@tx.send id=1 data=01", "@send id=1 data=01",
                                         "@app.start", "@start", "@app.stop", "@stop", "@unknown.cmd"};
    for (std::string_view command : changing) {
        // A fresh host and memory for each command, so the emptiness checks below speak about this
        // reply alone.
        StubHost host;
        RepeatMemory memory;
        // The harmless @log.ids comes first on purpose: it must not run either, which the empty
        // memory confirms.
        const std::string reply = "Let me look.\n@log.ids limit=5\n" + std::string(command);
        const ReplyToolOutcome outcome = run_reply_tool_calls(host, reply, "", memory);
        const auto* blocked = std::get_if<reply::Blocked>(&outcome);
        ASSERT_NE(blocked, nullptr) << command;
        EXPECT_EQ(blocked->text, "[tool_blocked]\nNarvo blocked state-changing command(s) requested by the AI:\n" +
                                     std::string(command) +
                                     "\nFor safety, AI responses may run read-only analysis commands only. A user may "
                                     "enter a control command directly after reviewing it.");
        EXPECT_TRUE(host.applied.empty()) << command;
        EXPECT_TRUE(memory.empty());
        EXPECT_EQ(host.contexts_built, 0);
    }
}

TEST(ReplyToolCalls, FindsCommandsInBulletsCodeAndImitatedBlocks) {
    StubHost host;
    RepeatMemory memory;
    // The third line repeats the second with its arguments in another order, so it is dropped and
    // the first spelling is kept.
    const auto ran = std::get<reply::Ran>(run_reply_tool_calls(host, "- `@log.ids limit=5`\n@signal.stats limit=10 q=rpm\n"
                                                                       "@signal.stats q=rpm limit=10", "", memory));
    EXPECT_EQ(ran.commands, "@log.ids limit=5\n@signal.stats limit=10 q=rpm");
    // Trailing asterisks are not stripped, so the name read is ping**, which is unknown and
    // therefore blocked.
    EXPECT_TRUE(std::holds_alternative<reply::Blocked>(run_reply_tool_calls(host, "**@ping**", "", memory)));

    // Needs its own memory, since @log.ids limit=5 has already run with the first one.
    RepeatMemory fresh;
    const auto imitated = std::get<reply::Ran>(run_reply_tool_calls(host, "[tool_result]\nCommand: log.ids\nlimit=5", "", fresh));
    EXPECT_EQ(imitated.commands, "@log.ids limit=5");
    RepeatMemory second;
    // The name may stand on the line after command:, but limit=3 x is not a clean argument line
    // and is left out.
    const auto next_line = std::get<reply::Ran>(run_reply_tool_calls(host, "[tool_error]\ncommand:\nhealth\nlimit=3 x", "", second));
    EXPECT_EQ(next_line.commands, "@health");
    // Without the bracketed block header the same two lines are ordinary text.
    EXPECT_TRUE(std::holds_alternative<reply::NoCommands>(run_reply_tool_calls(host, "command: log.ids\nlimit=5", "", second)));
    EXPECT_TRUE(std::holds_alternative<reply::NoCommands>(run_reply_tool_calls(host, "", "", second)));
}

TEST(ReplyToolCalls, RepeatRules) {
    struct Case {
        std::string_view earlier;
        std::string_view now;
        bool repeated;
    };
    // A request is a repeat when the earlier one already covered it: limit 20 fits within 100, but
    // 200 does not. An omitted limit stands for a default that depends on the command, so 50 is
    // covered for log.frames while 13 is not for health. Short names and the =1 form are compared
    // as their full equivalents.
    const Case cases[] = {
        {"@log.frames id=0x100 limit=100", "@log.frames id=0x100 limit=20", true},
        {"@log.frames id=0x100 limit=100", "@log.frames id=0x100 limit=200", false},
        {"@log.frames id=0x100 limit=100", "@log.frames id=0x100", true},
        {"@log.frames id=0x100", "@frames id=0x100 limit=50", true},
        {"@log.frames id=0x100", "@log.frames id=0x101", false},
        {"@ping", "@ping", true},
        {"@log.go=1", "@log.go time=1", true},
        {"@log.go=1", "@log.go=2", false},
        {"@signal.tree q=a", "@tree q=a limit=99", true},
        {"@health", "@health limit=13", false},
    };
    for (const Case& c : cases) {
        RepeatMemory memory{canonical_command_text(parsed(c.earlier))};
        EXPECT_EQ(is_repeated_request(parsed(c.now), memory), c.repeated) << c.earlier << " then " << c.now;
    }
    // Known arguments come first in a fixed order, here q, bus and limit, and the others follow
    // alphabetically.
    EXPECT_EQ(ordered_command_text(parsed("@x zz=1 limit=2 bus=1 q=a aa=3")), "@x q=a bus=1 limit=2 aa=3 zz=1");
    EXPECT_EQ(clean_reply_line("  `-*-@ping**`  "), "@ping**");
    EXPECT_EQ(clean_reply_line("- * @ping"), "* @ping");
}

TEST(ReplyToolCalls, RepeatedCommandsAndMemory) {
    StubHost host;
    RepeatMemory memory;
    std::get<reply::Ran>(run_reply_tool_calls(host, "@ping", "", memory));
    EXPECT_EQ(memory, (RepeatMemory{"@ping"}));
    // When nothing new is left, the reply gets an error block that points back to the earlier
    // results instead of a second run.
    const auto again = std::get<reply::Ran>(run_reply_tool_calls(host, "@ping", "", memory));
    EXPECT_EQ(again.output,
              "[tool_error]\ncommand: repeated_request\nerror: These commands were already executed and their results are "
              "present in the round memory.\nrepeated:\n@ping\nhint: Do not request them again. Use the remembered results "
              "to answer, or request a different command that provides genuinely missing data.");
    // In a mixed reply the repeated command is left out and the new one still runs.
    const auto mixed = std::get<reply::Ran>(run_reply_tool_calls(host, "@ping\n@health", "", memory));
    EXPECT_EQ(mixed.commands, "@health");
    EXPECT_TRUE(mixed.output.starts_with("[tool_result]\ncommand: health"));
}

TEST(ReplyToolCalls, SharpensSignalCommandsWithTheDbcsAndTheRequest) {
    StubHost host;
    RepeatMemory memory;
    // No DBC is loaded, so only the request helps: its bus 2 replaces the ch=1 given by the AI.
    EXPECT_EQ(std::get<reply::Ran>(run_reply_tool_calls(host, "@signal.latest q=rpm ch=1", "what is it on bus 2", memory)).commands,
              "@signal.latest q=rpm bus=2");
    host.load_default_dbcs();
    memory.clear();
    // The signal is found regardless of case, and its DBC entry overrides ch=3 and adds the ID and
    // message. The q text and the short command name stay as written.
    EXPECT_EQ(std::get<reply::Ran>(run_reply_tool_calls(host, "@latest q=gearstate ch=3", "", memory)).commands,
              "@latest q=gearstate bus=1 id=0x1A0 msg=EngineData");
    memory.clear();
    EXPECT_EQ(std::get<reply::Ran>(run_reply_tool_calls(host, "@signal.threshold signal=DoorState op== value=1", "BUS: 2 door", memory))
                  .commands,
              "@signal.threshold signal=DoorState op== value=1 bus=2 id=0x300 msg=Body");
    // signal.stats is left as written, even for bus#4, from which the transitions command below
    // does take its bus.
    const std::pair<std::string_view, std::string_view> buses[] = {
        {"buses 3", "@signal.stats q=x"}, {"bus#4", "@signal.stats q=x"}, {"abus 5", "@signal.stats q=x"}};
    for (const auto& [request, command] : buses) {
        memory.clear();
        EXPECT_EQ(std::get<reply::Ran>(run_reply_tool_calls(host, command, request, memory)).commands, command) << request;
    }
    memory.clear();
    // The first bus number in the request wins over the later bus 5.
    EXPECT_EQ(std::get<reply::Ran>(run_reply_tool_calls(host, "@transitions q=nothing", "bus#4 and bus 5", memory)).commands,
              "@transitions q=nothing bus=4");
}

TEST(ReplyToolCalls, RunsAtMostSixteenCommandsAndPassesTheNotice) {
    StubHost host;
    host.notice = "Current workspace has no Log Monitor.";
    RepeatMemory memory;
    std::string reply;
    // Each limit is larger than the one before, so none of these counts as a repeat. With @log.go
    // there are 19 commands: 16 run, the error names the seventeenth, limit=17000, and 3 are
    // reported as not run.
    for (int i = 1; i <= 18; ++i) reply += fmt::format("@log.ids limit={}\n", i * 1000);
    reply += "@log.go=1";
    const auto ran = std::get<reply::Ran>(run_reply_tool_calls(host, reply, "", memory));
    // Commands beyond the limit are not remembered, so they can be requested again in a later
    // reply.
    EXPECT_EQ(memory.size(), 16U);
    EXPECT_NE(ran.output.find("[tool_error]\ncommand: @log.ids limit=17000\nmessage: too many commands in one reply (limit "
                              "16)\nhint: not run: 3 command(s)"),
              std::string::npos);
    // The host's notice is placed after all command output, including the error about the limit.
    EXPECT_TRUE(ran.output.ends_with("\n\n[navigation_notice]\nCurrent workspace has no Log Monitor."));
}

}  // namespace
}  // namespace narvo
