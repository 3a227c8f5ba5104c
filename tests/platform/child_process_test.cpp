#include "platform/child_process.hpp"

#include "test_support.hpp"

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace narvo::platform {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Runs argv to the end with stdout and stderr piped; small outputs only.
struct Finished {
    std::string out;
    std::string err;
    ExitStatus status;
};

Finished run(std::vector<std::string> argv, SpawnOptions options = {}) {
    options.stdout_stream = StdStream::Pipe;
    options.stderr_stream = StdStream::Pipe;
    auto child = spawn_process(argv, options);
    EXPECT_TRUE(child) << child.error();
    if (!child) return {};
    Finished result;
    result.out = read_to_end(child->stdout_pipe.get()).value_or("<read failed>");
    result.err = read_to_end(child->stderr_pipe.get()).value_or("<read failed>");
    result.status = child->wait().value_or(ExitStatus{});
    return result;
}

TEST(ChildProcess, RunsArgvWithoutAShell) {
    TempDir tmp;
    struct Case {
        std::vector<std::string> argv;
        std::string working_dir;
        std::string out;
        std::string err;
        std::optional<int> code;
        std::optional<int> signal;
    };
    const Case cases[] = {
        {{"echo", "a  b", "$HOME;|*", "`x`"}, "", "a  b $HOME;|* `x`\n", "", 0, {}},
        {{"false"}, "", "", "", 1, {}},
        {{"/bin/sh", "-c", "echo oops >&2; exit 3"}, "", "", "oops\n", 3, {}},
        {{"/bin/sh", "-c", "kill -TERM $$"}, "", "", "", {}, SIGTERM},
        {{"pwd"}, tmp.path().string(), tmp.path().string() + "\n", "", 0, {}},
    };
    for (const auto& c : cases) {
        const auto result = run(c.argv, SpawnOptions{.working_dir = c.working_dir});
        EXPECT_EQ(result.out, c.out) << c.argv.front();
        EXPECT_EQ(result.err, c.err) << c.argv.front();
        EXPECT_EQ(result.status.code, c.code) << c.argv.front();
        EXPECT_EQ(result.status.signal, c.signal) << c.argv.front();
        EXPECT_EQ(result.status.success(), c.code == 0);
    }
}

TEST(ChildProcess, StartFailuresAreErrors) {
    struct Case {
        std::vector<std::string> argv;
        SpawnOptions options;
        std::string message;
    };
    const Case cases[] = {
        {{}, {}, "No program to start was given"},
        {{"/nonexistent/program"}, {}, "Cannot start /nonexistent/program: No such file or directory (os error 2)"},
        {{"narvo-no-such-program"}, {}, "Cannot start narvo-no-such-program: No such file or directory (os error 2)"},
        {{"echo", std::string("a\0b", 3)}, {}, "Cannot start echo: an argument holds a NUL character"},
        {{"pwd"}, SpawnOptions{.working_dir = "/nonexistent"},
         "Cannot start pwd: the working folder /nonexistent does not exist or is not a folder"},
    };
    for (const auto& c : cases) {
        const auto child = spawn_process(c.argv, c.options);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error(), c.message);
    }
}

TEST(ChildProcess, EmptyAndRelativePathElementsNeverReachTheWorkingFolder) {
    TempDir tmp;
    const auto planted = tmp.path() / "narvo-planted";
    test::write_text(planted, "#!/bin/sh\necho planted\n");
    ::chmod(planted.c_str(), 0755);
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    for (const char* path : {"/usr/bin:/bin:", ":/usr/bin", "/usr/bin::/bin", ".:/usr/bin", "bin-relative:/usr/bin"}) {
        test::ScopedEnv env("PATH", path);
        const std::string argv[] = {"narvo-planted"};
        const auto child = spawn_process(argv);
        ASSERT_FALSE(child) << path;
        EXPECT_EQ(child.error(), "Cannot start narvo-planted: No such file or directory (os error 2)") << path;
        const auto result = run({"echo", "found"});  // absolute elements still serve
        EXPECT_EQ(result.out, "found\n") << path;
    }
    std::filesystem::current_path(old_cwd);
}

TEST(ChildProcess, PipesCarryInputAndOutput) {
    const std::string argv[] = {"cat"};
    auto child = spawn_process(argv, {.stdin_stream = StdStream::Pipe, .stdout_stream = StdStream::Pipe});
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(write_all(child->stdin_pipe.get(), "hello\nworld"));
    child->stdin_pipe.reset();  // end of input
    EXPECT_EQ(read_to_end(child->stdout_pipe.get()).value(), "hello\nworld");
    EXPECT_EQ(child->wait().value().code, 0);
}

TEST(ChildProcess, UnpipedInputIsTheNullDevice) {
    // cat must see end of input at once instead of waiting on this process's stdin.
    const auto result = run({"cat"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status.code, 0);
}

TEST(ChildProcess, WritingToAGoneReaderIsAnErrorNotASignal) {
    const std::string argv[] = {"true"};
    auto child = spawn_process(argv, {.stdin_stream = StdStream::Pipe});
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->wait());
    const auto written = write_all(child->stdin_pipe.get(), std::string(1 << 20, 'x'));
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("Broken pipe"), std::string::npos) << written.error();
    // Still here: SIGPIPE was neither delivered nor left pending.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ChildProcess, ChildGetsNoStrayDescriptors) {
    UniqueFd stray(::open("/dev/null", O_RDONLY));  // no close-on-exec on purpose
    ASSERT_TRUE(stray);
    ASSERT_EQ(::dup2(stray.get(), 57), 57);
    UniqueFd high(57);
    const auto result = run({"/bin/sh", "-c", "test -e /proc/self/fd/57 && echo leaked || echo clean"});
    EXPECT_EQ(result.out, "clean\n");
}

TEST(ChildProcess, WaitTimesOutThenKillEndsTheWholeGroup) {
    // The shell prints its background sleeper's pid, then waits for it.
    auto child = spawn_process(std::vector<std::string>{"/bin/sh", "-c", "sleep 30 & echo $!; wait"},
                               {.stdout_stream = StdStream::Pipe});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(::getpgid(child->pid()), child->pid()) << "the child leads its own process group";
    EXPECT_NE(::getpgid(child->pid()), ::getpgid(0));

    std::string line;
    char c;
    while (::read(child->stdout_pipe.get(), &c, 1) == 1 && c != '\n') line += c;
    const pid_t sleeper = std::stoi(line);
    const auto sleeper_identity = process_identity(sleeper);
    ASSERT_TRUE(sleeper_identity);
    EXPECT_TRUE(is_same_process_alive(*sleeper_identity));

    const auto early = child->wait_for(20ms);
    ASSERT_TRUE(early) << early.error();
    EXPECT_FALSE(early->has_value());
    EXPECT_FALSE(child->exit_status());

    ASSERT_TRUE(child->kill_group(SIGKILL));
    const auto ended = child->wait_for(10s);
    ASSERT_TRUE(ended && ended->has_value());
    EXPECT_EQ((*ended)->signal, SIGKILL);
    EXPECT_EQ(child->exit_status()->signal, SIGKILL);

    // The grandchild went with the group (it may linger as a zombie until reaped).
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (is_same_process_alive(*sleeper_identity) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(is_same_process_alive(*sleeper_identity));

    EXPECT_TRUE(child->kill_group(SIGKILL)) << "after the wait, killing is a harmless no-op";
    EXPECT_EQ(child->wait_for(0ms).value()->signal, SIGKILL);
}

} // namespace
} // namespace narvo::platform
