#include "ai/shared_history.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

TEST(StripLocalFolders, CutsEveryAbsolutePathToItsFileName) {
    struct Case {
        std::string text, shared;
    };
    const std::vector<Case> cases{
        {"path: /home/ana/logs/run 1/engine.dbc", "path: run 1/engine.dbc"},  // a blank ends the path
        {"DBC /home/ana/engine.dbc.", "DBC engine.dbc."},
        {"loaded \"/tmp/x/trace.asc\" and (/srv/a/b.blf)", "loaded \"trace.asc\" and (b.blf)"},
        {"path=/home/ana/out/", "path=out"},
        {"/etc", "/etc"},
        {"80 km/h at 1/2 load, see narvo://log.go/12.5s", "80 km/h at 1/2 load, see narvo://log.go/12.5s"},
        {"- /home/ana/a.dbc\n- /home/ana/b.dbc", "- a.dbc\n- b.dbc"},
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

    ChatMessage question{"Why 0x1A0?", "10:00:00", std::nullopt, true, false};
    EXPECT_EQ(shareable_entry_text(question, AiProvider::ChatGpt, true), "Why 0x1A0?") << "the user's own words stay";
}

}  // namespace
}  // namespace narvo
