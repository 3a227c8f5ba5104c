// The program's own entry: modes that end without a window.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/child_process.hpp"
#include "platform/process_info.hpp"
#include "support/program_run.hpp"
#include "support/scratch_folder.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

// The code stays -1 when the program was ended by a signal or did not end in time, so neither can
// pass for a real exit status.
struct ProgramRun {
    int code = -1;
    std::string out;
    // Stays empty in runs made by the helper below, which discards the error stream.
    std::string err;
};

ProgramRun run_narvo(std::vector<std::string> args) {
    args.insert(args.begin(), NARVO_EXECUTABLE);
    platform::SpawnOptions options;
    options.stdout_stream = platform::StdStream::Pipe;
    options.stderr_stream = platform::StdStream::Null;
    auto child = platform::spawn_process(args, options);
    EXPECT_TRUE(child.has_value());
    ProgramRun run;
    // The output is read to its end before the wait, since a child that fills the pipe blocks
    // until it is read. The 20 seconds therefore count from the end of the output.
    run.out = platform::read_to_end(child->stdout_pipe.get()).value_or("");
    const auto status = child->wait_for(20s);
    // The outer value is missing when the wait failed, the inner one when time ran out, and the
    // code when no exit status was given.
    if (status && *status && (*status)->code) run.code = *(*status)->code;
    if (!status || !*status) {
        child->kill_group(SIGKILL);
        // The killed child is still waited for, so it does not stay behind as a zombie.
        child->wait();
    }
    return run;
}

TEST(ProgramEntry, VersionHelpAndUsageErrors) {
    if (!std::filesystem::exists(NARVO_EXECUTABLE)) GTEST_SKIP() << "the narvo program was not built";
    const ProgramRun version = run_narvo({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_NE(version.out.find("1.1.0"), std::string::npos);
    EXPECT_EQ(run_narvo({"--help"}).code, 0);
    // Neither a file of a known kind nor a known switch: a usage error, no window.
    for (const char* arg : {"notes.txt", ".blf", "--NARVO-LOCAL-AI-WATCHDOG", "stat"}) EXPECT_EQ(run_narvo({arg}).code, 2) << arg;
}

// A package that cannot be loaded opens no window: the program says why,
// naming the file, and ends with status 1; a second argument changes nothing.
TEST(ProgramEntry, APackageThatCannotBeLoadedEndsWithStatusOne) {
    if (!std::filesystem::exists(NARVO_EXECUTABLE)) GTEST_SKIP() << "the narvo program was not built";
    test::ScratchFolder dir;
    // The program's runtime, state and config folders all lie in the scratch folder, and both
    // display names are empty, so a run neither touches the user's files nor finds a screen.
    const testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    const testing::ScopedEnv state("XDG_STATE_HOME", (dir.path() / "state").string());
    const testing::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
    const testing::ScopedEnv display("DISPLAY", "");
    const testing::ScopedEnv wayland("WAYLAND_DISPLAY", "");
    const testing::ScopedEnv no_dialog("NARVO_NO_ERROR_DIALOG", "1");
    {
        // The inner block closes the file, and so flushes it, before the program reads it. Its
        // JSON is well formed, but the title is a number.
        std::ofstream broken(dir.path() / "Broken.NARVOAPP");
        broken << "{\"title\": 5}";
    }
    // A folder with a package's extension exists as a path but cannot be read as a file.
    std::filesystem::create_directory(dir.path() / "folder.nrvapp");
    for (const char* name : {"missing.nrvapp", "Broken.NARVOAPP", "folder.nrvapp"}) {
        const std::string path = (dir.path() / name).string();
        // This is the support library's runner, which also returns the error stream.
        const auto run = testing::run_narvo({path, "second.dbc"}, "", 20s);
        EXPECT_EQ(run.code, 1) << name;
        EXPECT_TRUE(run.err.starts_with("App package load failed: ")) << run.err;
        EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
    }
    const auto broken = testing::run_narvo({(dir.path() / "Broken.NARVOAPP").string()}, "", 20s);
    EXPECT_NE(broken.err.find("line 1 column"), std::string::npos) << broken.err;
}

TEST(ProgramEntry, WatchdogWithBadIdsEndsAtOnce) {
    if (!std::filesystem::exists(NARVO_EXECUTABLE)) GTEST_SKIP() << "the narvo program was not built";
    const std::vector<std::string> sleeper = {"sleep", "30"};
    // A real process stands in as the server, so a watchdog that ended it wrongly would be noticed
    // by the checks that it is alive.
    auto server = platform::spawn_process(sleeper).value();
    EXPECT_EQ(run_narvo({"--narvo-local-ai-watchdog", "1", "notanumber"}).code, 0);
    EXPECT_EQ(run_narvo({"--narvo-local-ai-watchdog", std::to_string(server.pid())}).code, 0);
    EXPECT_TRUE(platform::is_process_alive(server.pid()));
    // Ids that would address a process group or every process name nothing.
    EXPECT_EQ(run_narvo({"--narvo-local-ai-watchdog", "1", "4294967295"}).code, 0);
    // As a signed 32-bit process id 4294967295 becomes -1, which kill takes as every process it
    // may signal, and 0 means the caller's own group.
    EXPECT_EQ(run_narvo({"--narvo-local-ai-watchdog", "1", "0"}).code, 0);
    EXPECT_TRUE(platform::is_process_alive(server.pid()));
    // A parent that is gone: the server's group is ended.
    auto parent = platform::spawn_process(sleeper).value();
    parent.kill_group(SIGKILL);
    // The wait matters: a killed process that is not yet reaped still has its id and could look
    // alive to the watchdog.
    parent.wait();
    EXPECT_EQ(run_narvo({"--narvo-local-ai-watchdog", std::to_string(parent.pid()), std::to_string(server.pid())}).code, 0);
    // The server is this test's own child, so the signal that ended it can be read here.
    const auto status = server.wait_for(5s);
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->signal, SIGKILL);
}

}  // namespace
}  // namespace narvo
