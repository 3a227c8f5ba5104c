#include "ai/shared_history.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

TEST(StripLocalFolders, CutsEveryPathToItsFileName) {
    struct Case {
        std::string text, shared;
    };
    const std::vector<Case> cases{
        {"path: /home/ana/logs/run 1/engine.dbc", "path: engine.dbc"},  // a folder with a blank
        {"/home/ana/my logs/run 2.asc and more", "run 2.asc and more"},  // a file name with a blank keeps it
        {"see /home/ana/a.asc b/c", "see a.asc b/c"},                   // a file name ends the path
        {"open ~/traces/old run.asc, ~/x.dbc", "open old run.asc, x.dbc"},
        {"path=logs/run.asc ./a/b.blf ../up/c.dbc", "path=run.asc b.blf c.dbc"},
        {"in 'shared logs/team.asc' and \"my dir/sub/x.dbc\"", "in 'team.asc' and \"x.dbc\""},
        {"unit \"km/h\", ratio 1/2.5, and/or", "unit \"km/h\", ratio 1/2.5, and/or"},
        {"DBC /home/ana/engine.dbc.", "DBC engine.dbc."},
        {"loaded \"/tmp/x/trace.asc\" and (/srv/a/b.blf)", "loaded \"trace.asc\" and (b.blf)"},
        {"path=/home/ana/out/", "path=out"},
        {"/etc", "/etc"},
        {"80 km/h at 1/2 load, see narvo://log.go/12.5s", "80 km/h at 1/2 load, see narvo://log.go/12.5s"},
        {"- /home/ana/a.dbc\n- /home/ana/b.dbc", "- a.dbc\n- b.dbc"},
        // A folder of any script, "@" in a folder, a file:// address, and paths after "<", "{" or ":".
        {"see Kunde_M\u00fcller/x.dbc now", "see x.dbc now"},
        {"from /home/ana@corp/logs/run.asc", "from run.asc"},
        {"open file:///home/ana/logs/run.blf.", "open run.blf."},
        {"<~/logs/a.dbc> {/srv/b.dbc} path:/opt/x/c.asc", "<a.dbc> {b.dbc} path:c.asc"},
        // Windows paths, with a drive or folders before a file name.
        {"C:\\Users\\name\\logs\\run.blf", "run.blf"},
        {"open D:/traces/old.asc, logs\\run.blf and C:\\Users\\ana\\My Logs\\x.dbc", "open old.asc, run.blf and x.dbc"},
        {"in C:\\Users\\ana\\logs.", "in logs."},
        {"logs/run.mf4 or run/trace.7z", "run.mf4 or trace.7z"},
        // Units, one folder before a name without an extension, and other addresses stay.
        {"80 km/h, 3 m/s, 9.81 m/s^2, logs/readme", "80 km/h, 3 m/s, 9.81 m/s^2, logs/readme"},
        // Slashes alone make no path: units, dates, lists of names.
        {"1 m/s/s on 24/12/2026 over CAN/CAN-FD/LIN, a/b/c and a/b/", "1 m/s/s on 24/12/2026 over CAN/CAN-FD/LIN, a/b/c and a/b/"},
        {"\"speed in km/h and m/s\" at https://example.com/a/b.html", "\"speed in km/h and m/s\" at https://example.com/a/b.html"},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_local_folders(c.text), c.shared) << c.text;
}

TEST(ShareableEntryText, WithholdsLocalEntriesAndUnredactedOutputs) {
    ChatMessage local{"@log.frames\n0x1A0 [01 02]", "10:00:00", std::nullopt, false, false};
    local.stays_local = true;
    EXPECT_EQ(shareable_entry_text(local, AiProvider::Claude, false), kLocalEntryWithheld);
    EXPECT_EQ(shareable_entry_text(local, AiProvider::Local, false), local.text);

    ChatMessage hosted{"0x1A0 [01 02] in /home/ana/x.asc", "10:00:00", std::nullopt, false, false};
    EXPECT_EQ(shareable_entry_text(hosted, AiProvider::ChatGpt, false), "0x1A0 [01 02] in x.asc");
    EXPECT_EQ(shareable_entry_text(hosted, AiProvider::ChatGpt, true), kUnredactedEntryWithheld);
    hosted.frame_bytes_redacted = true;
    EXPECT_EQ(shareable_entry_text(hosted, AiProvider::ChatGpt, true), "0x1A0 [01 02] in x.asc");

    // A command's error block, made with redaction on, loses the payload it quotes.
    ChatMessage error{"[tool_error]\ncommand: @tx.send id=0x123 data=A1 B2 C3\nmessage: invalid argument, expected "
                      "key=value: B2; invalid argument, expected key=value: C3\n\n[tool_result]\ncommand: @log.ids\n- B2",
                      "10:00:00", std::nullopt, false, false};
    error.frame_bytes_redacted = true;
    EXPECT_EQ(shareable_entry_text(error, AiProvider::ChatGpt, true),
              "[tool_error]\ncommand: @tx.send id=0x123 data=[3 bytes redacted]\nmessage: invalid argument, expected "
              "key=value: [bytes redacted]; invalid argument, expected key=value: [bytes redacted]\n\n[tool_result]\n"
              "command: @log.ids\n- B2");

    // So does the error block of a line that does not parse, and each word of the payload its message quotes.
    ChatMessage loose{"[tool_error]\ncommand: @tx.send id=0x123 data = D4E5F6\nmessage: invalid argument, expected "
                      "key=value: =; invalid argument, expected key=value: D4E5F6",
                      "10:00:00", std::nullopt, false, false};
    loose.frame_bytes_redacted = true;
    EXPECT_EQ(shareable_entry_text(loose, AiProvider::ChatGpt, true),
              "[tool_error]\ncommand: @tx.send id=0x123 data = [3 bytes redacted]\nmessage: invalid argument, expected "
              "key=value: =; invalid argument, expected key=value: [bytes redacted]");

    ChatMessage question{"Why 0x1A0?", "10:00:00", std::nullopt, true, false};
    EXPECT_EQ(shareable_entry_text(question, AiProvider::ChatGpt, true), "Why 0x1A0?") << "the user's own words stay";
}

// With Redact on, the payload a user typed into an earlier "@" line goes out
// as tool results do: its byte count only. Everything else of the entry stays.
TEST(ShareableEntryText, RedactsThePayloadOfTheUsersCommandLines) {
    struct Case {
        std::string typed, shared;
    };
    const std::vector<Case> cases{
        {"@tx.send bus=1 id=0x123 data=A1B2C3", "@tx.send bus=1 id=0x123 data=[3 bytes redacted]"},
        {"@tx.send id=0x7FF DATA=0x0a,0x0B,ff bus=2", "@tx.send id=0x7FF DATA=[3 bytes redacted] bus=2"},
        {"  `@tx.send data=\"01 02 03 04\" id=1`", "  `@tx.send data=[4 bytes redacted] id=1`"},
        {"@tx.send id=1 data=01 02 bus=1", "@tx.send id=1 data=[2 bytes redacted] bus=1"},
        {"@tx.send id=1 data=A1B2C", "@tx.send id=1 data=[bytes redacted]"},
        {"send these:\r\n@tx.send id=1 data=DEAD\r\n@tx.send id=2 data=BEEF", "send these:\r\n@tx.send id=1 data=[2 bytes "
                                                                           "redacted]\r\n@tx.send id=2 data=[2 bytes redacted]"},
        {"@log.frames id=0x123 limit=5\nwhy is data=A1B2 odd?", "@log.frames id=0x123 limit=5\nwhy is data=A1B2 odd?"},
        {"@dbc.load path=/home/ana/data=AA.dbc", "@dbc.load path=data=AA.dbc"},
        // A line that does not parse loses the value of its data key, and nothing else.
        {"@tx.send id=0x123 data = D4E5F6", "@tx.send id=0x123 data = [3 bytes redacted]"},
        {"@tx.send id = 0x123 data =D4 E5 bus = 1", "@tx.send id = 0x123 data =[2 bytes redacted] bus = 1"},
        {"`@tx.send data= 0xD4,0xE5 id = 7`", "`@tx.send data= [2 bytes redacted] id = 7`"},
        {"@tx.send id=1 data = XYZ", "@tx.send id=1 data = [bytes redacted]"},
    };
    for (const Case& c : cases) {
        const ChatMessage typed{c.typed, "10:00:00", std::nullopt, true, false};
        EXPECT_EQ(shareable_entry_text(typed, AiProvider::Claude, true), c.shared) << c.typed;
        EXPECT_EQ(shareable_entry_text(typed, AiProvider::Claude, false), strip_local_folders(c.typed)) << "Redact off";
    }
}

}  // namespace
}  // namespace narvo
