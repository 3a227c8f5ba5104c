/*
 * Checks how an argument list selects the startup mode, a variant whose alternative carries the
 * parsed arguments, and how strictly process ids are read. The mode tests share one helper that
 * supplies the program path, so each case lists only what follows it.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace narvo {
namespace {

StartupMode mode_of(std::vector<std::string> rest) {
    rest.insert(rest.begin(), "/usr/bin/narvo");
    return select_startup_mode(rest);
}

TEST(StartupMode, WatchdogNeedsTheExactSwitch) {
    const auto w = std::get<WatchdogMode>(mode_of({"--narvo-local-ai-watchdog", "100", "+200"}));
    EXPECT_EQ(w.parent_pid, 100u);
    EXPECT_EQ(w.server_pid, 200u);
    // An unreadable server id leaves that field empty but keeps watchdog mode and the parent id;
    // std::get would throw on another mode.
    const auto bad = std::get<WatchdogMode>(mode_of({"--narvo-local-ai-watchdog", "100", "x7"}));
    EXPECT_EQ(bad.parent_pid, 100u);
    EXPECT_FALSE(bad.server_pid.has_value());
    const auto one = std::get<WatchdogMode>(mode_of({"--narvo-local-ai-watchdog", "100"}));
    EXPECT_FALSE(one.server_pid.has_value());
    EXPECT_TRUE(std::holds_alternative<CommandLineMode>(mode_of({"--NARVO-LOCAL-AI-WATCHDOG", "1", "2"})));
}

TEST(StartupMode, FileModeByExtension) {
    struct Case {
        const char* arg;
        bool file;
        bool project;
        bool package;
    };
    // Extensions match in any letter case. A bare ".blf" has no stem before its dot and is
    // refused, while "/logs/x.blf/" counts despite its trailing slash.
    const Case cases[] = {
        {"LOG.BLF", true, false, false},     {"/data/Trace.Asc", true, false, false}, {"x.trc", true, false, false},
        {"Project.NRVFG", true, true, false}, {"a.nrvlog", true, false, false},       {"p.nrvapp", true, false, true},
        {"p.NarvoApp", true, false, true},   {".blf", false, false, false},          {"notes.txt", false, false, false},
        {"dir/..", false, false, false},     {"blf", false, false, false},           {"/logs/x.blf/", true, false, false},
        {"stats", false, false, false},
    };
    for (const Case& c : cases) {
        const StartupMode m = mode_of({c.arg, "bus1.dbc"});
        // ASSERT ends the test on a mismatch, before std::get could throw on the wrong
        // alternative.
        ASSERT_EQ(std::holds_alternative<FileMode>(m), c.file) << c.arg;
        if (!c.file) continue;
        const auto& f = std::get<FileMode>(m);
        EXPECT_EQ(f.file, c.arg);
        EXPECT_EQ(f.second, "bus1.dbc");
        EXPECT_EQ(f.is_project, c.project) << c.arg;
        EXPECT_EQ(f.is_package, c.package) << c.arg;
    }
    EXPECT_TRUE(std::holds_alternative<CommandLineMode>(mode_of({})));
}

TEST(StartupMode, ProcessIds) {
    EXPECT_EQ(parse_process_id("4294967295"), 4294967295u);
    // 4294967296 is one past the 32-bit maximum and must be refused, not wrapped to 0. One leading
    // plus is accepted, as "+200" above, but needs a digit right after it.
    for (const char* bad : {"4294967296", "+", "", "-1", "1 ", "0x10", "++1"}) EXPECT_FALSE(parse_process_id(bad).has_value()) << bad;
}

}  // namespace
}  // namespace narvo
