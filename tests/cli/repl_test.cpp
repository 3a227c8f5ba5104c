// The interactive session run for real: piped standard input, and a
// pseudo-terminal where the line editor, completion and Ctrl-C are live.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "base/printable_text.hpp"
#include "cli/line_input.hpp"
#include "hardware/slcan/fake_adapter.hpp"
#include "logfile/export.hpp"
#include "support/log_test_support.hpp"
#include "support/planted_text.hpp"
#include "support/program_run.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;
using testing::run_narvo;
using testing::TempDir;

using testing::has;

class Repl : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(NARVO_EXECUTABLE)) GTEST_SKIP() << "the narvo program was not built";
        std::vector<CanFrame> frames;
        for (std::uint32_t i = 0; i < 12; ++i) {
            CanFrame frame = new_can_frame(0x100 + (i % 2), std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)}, 1 + i % 3 / 2);
            frame.is_rx = i % 4 != 3;
            frame.timestamp_us = 1'000'000 + i * 1000;
            frames.push_back(frame);
        }
        log = dir / "log.asc";
        ASSERT_TRUE(export_frames_to_file(log, frames).has_value());
        dbc = dir / "one.dbc";
        std::ofstream(dbc) << "VERSION \"\"\n\nBU_: ECU\n\nBO_ 256 First: 8 ECU\n SG_ Counter : 0|8@1+ (1,0) [0|0] \"\" ECU\n";
    }
    TempDir dir;
    std::filesystem::path log;
    std::filesystem::path dbc;
};

TEST_F(Repl, PipedSessionLoadsListsFiltersAndEndsOnEndOfInput) {
    const std::string script =
        "   \n"
        "status\n"
        "log-load '" + log.string() + "'\n"
        "dbc-load " + dbc.string() + " 2\n"
        "dbc-l " + dbc.string() + "\n"
        "ls\n"
        "frames --limit 5 --tail --bus 1\n"
        "frames --limit 5 --tail\n"
        "frames --limit 5\n"
        "frames --dir RX --id 0x101 --limit 2\n"
        "frames --dir up\n"
        "frames --limit 0\n"
        "stats\n"
        "stats -i 101\n"
        "dbc-info -q first\n"
        "send --id 0x100 --data 0102\n"
        "send --id 0x100 --data 0102 --dry-run\n"
        "log-export " + (dir / "copy.trc").string() + "\n"
        "log-export " + (dir / "copy.xyz").string() + "\n"
        "hw-set --type kvaser --protocol fdx\n"
        "hw\n"
        "log-load \"unterminated\n"
        "# only a comment\n"
        "nosuch\n"
        "watch\n"
        "pjt-save\n"
        "clear\n"
        "status\n";
    const auto run = run_narvo({"cli"}, script);
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string& out = run.out;
    EXPECT_TRUE(out.starts_with("Welcome to Narvo CLI!\nType 'help' for available commands, 'exit' to quit.\n"));
    EXPECT_TRUE(has(out, "--- Session Status ---\nLog: (none) (0 frames in memory)\nDBC: (none)\nHardware: Simulator"));
    EXPECT_TRUE(has(out, "Log: " + log.string() + " (12 frames)\nDBC Bus 1: " + dbc.string() + "\nDBC Bus 2: " + dbc.string()));
    // Bus 1 holds frames 0,1,4,5,8,9 (i % 3 / 2 == 0 for i % 3 != 2... ) : the last five of them.
    // A DBC loaded beside a log says which bus it went to and which buses the log has.
    const std::string other_bus = "; 'dbc-load PATH BUS' binds a DBC to another bus.\n";
    EXPECT_TRUE(has(out, "DBC bound to Bus 2.\nThe loaded log has frames on Bus 1, 2" + other_bus));
    EXPECT_TRUE(has(out, "DBC bound to Bus 1.\nThe loaded log has frames on Bus 1, 2" + other_bus));
    EXPECT_TRUE(has(out, "Frames: showing 5 of "));
    EXPECT_TRUE(has(out, "Frames: showing 2 of "));
    // Of the twelve frames (data 00 to 0B), --tail lists the last five, else the first five, in log order.
    std::vector<std::string> listed;
    const std::string five = "Frames: showing 5 of 12 matched\n";
    for (std::size_t at = out.find(five); at != std::string::npos; at = out.find(five, at + 1)) {
        std::istringstream lines(out.substr(at + five.size()));
        std::string data;
        std::string line;
        for (int i = 0; i < 5 && std::getline(lines, line); ++i) data += line.substr(line.find('['));
        listed.push_back(data);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"[07][08][09][0A][0B]", "[00][01][02][03][04]"}));
    EXPECT_TRUE(has(out, "Error showing frames: Unknown direction: up (use rx or tx)\n"));
    EXPECT_TRUE(has(out, "Frames: showing 0 of 12 matched\n(no frames)\n"));
    EXPECT_TRUE(has(out, "1        0x100      Counter  "));
    EXPECT_TRUE(has(out, "No matching signals found (Check ID or Bus number).\n"));
    EXPECT_TRUE(has(out, "0x100 First "));
    EXPECT_TRUE(has(out, "Error transmitting frame: Start measurement before transmitting, or use --dry-run.\n"));
    EXPECT_TRUE(has(out, "Dry run TX 0.000000s Ch 1 TX 0x100 [01 02]\n"));
    EXPECT_TRUE(has(out, "Export successful to " + (dir / "copy.trc").string() + "\n"));
    EXPECT_TRUE(has(out, "Export failed: Unsupported export format. Use .asc, .blf or .trc"));
    EXPECT_TRUE(has(out, "Error: Unknown protocol: fdx (use can20 or canfd)\nNarvo CLI > Hardware: Kvaser protocol=Can20"));
    EXPECT_TRUE(has(out, "Invalid input: unmatched quotes\n"));
    EXPECT_TRUE(has(out, "Error saving project: No save path provided\n"));
    EXPECT_TRUE(has(out, "Session cleared.\n"));
    EXPECT_TRUE(has(out, "Narvo CLI > Usage: [OPTIONS] SUBCOMMAND"));  // the comment line: help
    EXPECT_TRUE(has(out, "error: unrecognized subcommand 'nosuch'"));
    EXPECT_TRUE(has(out, "Error watching frames: Start measurement before watching frames.\n"));
    EXPECT_TRUE(out.ends_with("Hardware: Kvaser protocol=Can20 channel=1 bitrate=500000 data_bitrate=2000000 active=false elapsed=-\n"
                              "USB-COM: port=- serial_baudrate=921600 timeout_ms=100\nSocketCAN: iface=can0\nNarvo CLI > CTRL-D\n"))
        << out;
    EXPECT_TRUE(std::filesystem::exists(dir / "copy.trc"));
    EXPECT_FALSE(std::filesystem::exists(dir / "copy.xyz"));
    EXPECT_TRUE(has(run.err, "✔ Successfully analyzed 12 frames from " + log.string()));
}

TEST_F(Repl, AnEmptySessionSaysWhatIsMissingAndWritesNothing) {
    const std::filesystem::path target = dir / "empty.asc";
    const auto run = run_narvo({"cli"}, "log-export " + target.string() + "\ndbc-info\nstats\n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(has(run.out, "Narvo CLI > No frames to export.\n")) << run.out;
    EXPECT_TRUE(has(run.out, "Narvo CLI > No DBC loaded. Use 'dbc-load <path>'.\n")) << run.out;
    EXPECT_TRUE(has(run.out, "Narvo CLI > Error: No log frames loaded. Use 'log-load <path>' or 'pjt-load <path>'\n"))
        << run.out;
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(Repl, AStartThatFailsSaysWhyAndWatchesNothing) {
    // A serial adapter without a port cannot open.
    const auto run = run_narvo({"cli"}, "hw-set --type usb\napp-start --duration-ms 100\n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(has(run.out, "Narvo CLI > Error starting measurement: ")) << run.out;
    EXPECT_FALSE(has(run.out, "Error watching frames")) << run.out;
}

TEST_F(Repl, CommandLineFilesPreloadTheSessionAndExitEndsIt) {
    const auto run = run_narvo({"cli", "-l", log.string(), "-d", dbc.string()}, "status\nexit\nstatus\n");
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(has(run.out, "DBC Bus 1: " + dbc.string() + "\nDBC Bus 2: " + dbc.string()));
    EXPECT_TRUE(run.out.ends_with("Narvo CLI > "));
    const auto missing = run_narvo({"cli", "-l", (dir / "missing.blf").string()}, "ls\n");
    EXPECT_EQ(missing.code, 0);
    EXPECT_TRUE(has(missing.out, "Log: (none) (0 frames in memory)"));
    EXPECT_TRUE(has(missing.err, "✘ Error: "));
    const auto invalid = run_narvo({"cli"}, "status\n\xff\xfe\n");
    EXPECT_TRUE(invalid.out.ends_with("Error: stream did not contain valid UTF-8\n")) << invalid.out;
}

// Piped input holding a line of 3 MiB: the session ends at the cap, as it does
// at any other line it cannot read, and runs nothing of it or after it.
TEST_F(Repl, APipedLineLongerThanTheCapEndsTheSession) {
    const std::string input = "status\n" + std::string(3 * 1024 * 1024, 'x') + "\nstatus\nexit\n";
    const auto run = run_narvo({"cli"}, input);
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.out.ends_with("Error: an input line is longer than 1 MiB\n")) << run.out.substr(0, 2'000);
    EXPECT_EQ(run.out.find("xxxx"), std::string::npos);
}

// A REPL on a pseudo-terminal, driven like a user at a console.
class PtyRepl {
public:
    PtyRepl() {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::execl(NARVO_EXECUTABLE, NARVO_EXECUTABLE, "cli", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~PtyRepl() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    bool started() const { return pid_ > 0; }
    void type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }
    // Reads until `text` has appeared in the output since the last wait.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto found = seen_.find(text, consumed_);
            if (found != std::string::npos) {
                consumed_ = found + text.size();
                return true;
            }
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n <= 0) break;
                seen_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return false;
    }
    // Waits for the prompt, then for the terminal to leave line mode: the line
    // editor draws the prompt before it switches the terminal to single keys,
    // and a key typed in between goes through the terminal's own line
    // handling, where Ctrl-D is lost in the switch.
    bool wait_for_prompt() {
        if (!wait_for("Narvo CLI > ")) return false;
        const int terminal = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        if (terminal < 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        bool editing = false;
        termios mode{};
        while (!editing && std::chrono::steady_clock::now() < deadline) {
            editing = ::tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
            if (!editing) std::this_thread::sleep_for(2ms);
        }
        ::close(terminal);
        return editing;
    }
    int wait_exit() {
        // Keeps draining the terminal so the child never blocks on output. Once the
        // child closes its side, poll reports a hang-up at once, so the wait is
        // bounded by the clock, not by a count of polls.
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            char buffer[4096];
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, 50) > 0 && ::read(master_, buffer, sizeof buffer) > 0) continue;
            std::this_thread::sleep_for(10ms);
        }
        return -2;
    }
    const std::string& output() const { return seen_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    std::string seen_;
    std::size_t consumed_ = 0;
};

TEST(ReplBrackets, ThePartnerOfTheBracketAtOrBeforeTheCursor) {
    struct Case {
        const char* line;
        std::size_t cursor;
        std::optional<std::size_t> partner;
    };
    for (const Case& c : {Case{"(a)", 3, 0}, Case{"(a)", 0, 2}, Case{"(a)", 1, 2}, Case{"f([x], {y})", 1, 10},
                          Case{"f([x], {y})", 5, 2}, Case{"((a)", 0, std::nullopt}, Case{"((a)", 4, 1},
                          Case{"a b", 2, std::nullopt}, Case{"", 0, std::nullopt}, Case{"{[}]", 1, 3}, Case{"(]", 2, std::nullopt},
                          Case{"[[]]", 4, 0}}) {
        EXPECT_EQ(matching_bracket(c.line, c.cursor), c.partner) << c.line << " at " << c.cursor;
    }
}

// On a terminal the partner of the bracket just typed is drawn in bold blue,
// and drawn plain again once the cursor leaves it.
TEST_F(Repl, TerminalMarksTheMatchingBracket) {
    PtyRepl repl;
    ASSERT_TRUE(repl.started());
    ASSERT_TRUE(repl.wait_for_prompt()) << repl.output();
    repl.type("(a)");
    ASSERT_TRUE(repl.wait_for("\x1b[1;34m(\x1b[0m")) << ::testing::PrintToString(repl.output());
    repl.type(" ");
    ASSERT_TRUE(repl.wait_for("\r\x1b[12C(\0338")) << ::testing::PrintToString(repl.output());
    repl.type("\x15");
    bool ended = false;
    for (int attempt = 0; attempt < 5 && !ended; ++attempt) {
        repl.type("\x03");
        ended = repl.wait_for("CTRL-C", 4s);
    }
    ASSERT_TRUE(ended) << repl.output();
    EXPECT_EQ(repl.wait_exit(), 0);
}

TEST_F(Repl, TerminalCompletionHistoryAndCtrlC) {
    PtyRepl repl;
    ASSERT_TRUE(repl.started());
    ASSERT_TRUE(repl.wait_for_prompt()) << repl.output();
    // Tab completes the shared prefix of the command words: "hw-s" -> "hw-st" is not
    // unique, "hw-sta" + Tab completes to "hw-status".
    repl.type("hw-sta\t\r");
    ASSERT_TRUE(repl.wait_for("SocketCAN: iface=can0")) << repl.output();
    ASSERT_TRUE(repl.wait_for_prompt());
    // The history recalls the previous line with the up arrow.
    repl.type("\x1b[A\r");
    ASSERT_TRUE(repl.wait_for("SocketCAN: iface=can0")) << repl.output();
    ASSERT_TRUE(repl.wait_for_prompt());
    // A second Tab lists the candidates.
    repl.type("pjt-\t\t");
    ASSERT_TRUE(repl.wait_for("pjt-save")) << repl.output();
    // The listing ends with the prompt and the line drawn again; keys typed
    // before that may reach the editor while it still draws.
    ASSERT_TRUE(repl.wait_for("Narvo CLI > pjt-")) << repl.output();
    repl.type("\x15");  // clear the line
    // On a loaded machine a key can reach the terminal while the editor is
    // still settling after the listing and be dropped: Ctrl-C is pressed
    // again, as a user would, until the session ends.
    bool ended = false;
    for (int attempt = 0; attempt < 5 && !ended; ++attempt) {
        repl.type("\x03");
        ended = repl.wait_for("CTRL-C", 4s);
    }
    ASSERT_TRUE(ended) << repl.output();
    EXPECT_EQ(repl.wait_exit(), 0);
}

// Tab completion lists a file name that holds control or format characters
// escaped and puts none of them into the edit line, which the editor echoes:
// the planted bytes never reach the terminal.
TEST_F(Repl, TabCompletionListsPlantedNamesEscapedAndInsertsNoneOfThem) {
    for (const test::Plant& plant : test::kPlants) {
        SCOPED_TRACE(plant.name);
        const auto folder = dir / "tab";
        std::filesystem::create_directories(folder);
        for (const char* end : {".asc", "2.asc"}) std::ofstream(folder / ("F" + plant.raw + end)) << "";
        PtyRepl repl;
        ASSERT_TRUE(repl.started());
        ASSERT_TRUE(repl.wait_for_prompt()) << repl.output();
        // The first Tabs complete what may be inserted and beep; the next lists.
        repl.type("log-load " + (folder / "F").string() + "\t\t\t");
        std::string listed = "F";  // as the list shows it: escaped, its blanks after a backslash
        for (const char c : plant.shown) listed += c == ' ' ? std::string("\\ ") : std::string(1, c);
        ASSERT_TRUE(repl.wait_for(listed + "2.asc")) << printable_text(repl.output());
        ASSERT_TRUE(repl.wait_for("Narvo CLI > log-load ")) << printable_text(repl.output());
        EXPECT_TRUE(has(repl.output(), listed + ".asc")) << printable_text(repl.output());
        EXPECT_EQ(repl.output().find(plant.raw), std::string::npos) << printable_text(repl.output());
        repl.type("\x15");
        bool ended = false;
        for (int attempt = 0; attempt < 5 && !ended; ++attempt) {
            repl.type("\x03");
            ended = repl.wait_for("CTRL-C", 4s);
        }
        ASSERT_TRUE(ended) << printable_text(repl.output());
        EXPECT_EQ(repl.wait_exit(), 0);
        EXPECT_EQ(repl.output().find(plant.raw), std::string::npos) << printable_text(repl.output());
        std::filesystem::remove_all(folder);
    }
}

// A line typed again right after itself is kept once in the history: two up
// arrows past a repeated line reach the line before it.
TEST_F(Repl, TerminalHistoryKeepsARepeatedLineOnce) {
    PtyRepl repl;
    ASSERT_TRUE(repl.started());
    ASSERT_TRUE(repl.wait_for_prompt()) << repl.output();
    repl.type("hw-status\r");
    ASSERT_TRUE(repl.wait_for("SocketCAN: iface=can0")) << repl.output();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(repl.wait_for_prompt());
        repl.type("stats\r");
        ASSERT_TRUE(repl.wait_for("No log frames loaded")) << repl.output();
    }
    ASSERT_TRUE(repl.wait_for_prompt());
    repl.type("\x1b[A\x1b[A\r");
    ASSERT_TRUE(repl.wait_for("SocketCAN: iface=can0")) << repl.output();
    ASSERT_TRUE(repl.wait_for_prompt());
    repl.type("exit\r");
    EXPECT_EQ(repl.wait_exit(), 0);
}

TEST_F(Repl, TerminalMeasurementOnTheSimulator) {
    PtyRepl repl;
    ASSERT_TRUE(repl.started());
    ASSERT_TRUE(repl.wait_for_prompt());
    repl.type("start --duration-ms 3000 --limit 3\r");
    ASSERT_TRUE(repl.wait_for("Measurement started with Simulator.")) << repl.output();
    ASSERT_TRUE(repl.wait_for("Captured 3 frames in ")) << repl.output();
    ASSERT_TRUE(repl.wait_for("Ch 1 RX 0x100 [")) << repl.output();
    repl.type("hw-set --type usb\r");
    ASSERT_TRUE(repl.wait_for("Error: Stop measurement before changing hardware settings.")) << repl.output();
    repl.type("hw\r");
    ASSERT_TRUE(repl.wait_for("active=true elapsed=")) << repl.output();
    repl.type("send --id 0x7FF --data 01\r");
    ASSERT_TRUE(repl.wait_for("TX ")) << repl.output();
    ASSERT_TRUE(repl.wait_for("Ch 1 TX 0x7FF [01]")) << repl.output();
    repl.type("exit\r");
    ASSERT_TRUE(repl.wait_for("Measurement stopped. Frames in memory: ")) << repl.output();
    EXPECT_EQ(repl.wait_exit(), 0);
}

TEST_F(Repl, OneShotTransmissionOverTheSlcanEmulator) {
    FakeSlcanAdapter adapter;
    ASSERT_TRUE(adapter.ready());
    const auto run = run_narvo({"tx-send", "--type", "usb-com", "--port", adapter.path(), "--timeout", "2000", "--id", "0x123", "--data", "01,02"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("Measurement started with USB-COM.\nTX ")) << run.out;
    EXPECT_TRUE(has(run.out, "s Ch 1 TX 0x123 [01 02]\nMeasurement stopped. Frames in memory: 1\n")) << run.out;
    // What the program wrote just before it ended may still wait in the terminal.
    EXPECT_TRUE(adapter.wait_for_commands_where(
        [](const std::vector<std::string>& commands) { return std::ranges::find(commands, "t12320102") != commands.end(); },
        10s))
        << ::testing::PrintToString(adapter.commands());
}

TEST_F(Repl, TerminalCtrlDEndsTheSession) {
    PtyRepl repl;
    ASSERT_TRUE(repl.started());
    ASSERT_TRUE(repl.wait_for_prompt());
    repl.type("\x04");
    ASSERT_TRUE(repl.wait_for("CTRL-D")) << repl.output();
    EXPECT_EQ(repl.wait_exit(), 0);
}

}  // namespace
}  // namespace narvo
