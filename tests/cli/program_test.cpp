// The command line as a user runs it: the real executable as a child process,
// its exit statuses and its standard output and error.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <regex>
#include <string_view>

#include <sys/stat.h>

#include "cli/dbc_listing.hpp"
#include "dbc/sample_dbc.hpp"
#include "hardware/slcan/fake_adapter.hpp"
#include "logfile/export.hpp"
#include "logfile/import.hpp"
#include "logfile/local_time.hpp"
#include "logfile/start_time.hpp"
#include "project/config.hpp"
#include "project/file.hpp"
#include "support/log_test_support.hpp"
#include "support/program_run.hpp"
#include "support/whole_log.hpp"

namespace narvo {
namespace {

using testing::run_narvo;
using testing::TempDir;

using testing::has;

// Runs the built narvo executable as a child process and pins what a user sees: exit status,
// standard output, standard error and the files left behind. Tests derive from one fixture, which
// skips them when the executable is absent and gives them a temporary directory; a single plain
// test calls the listing formatter directly instead. Input logs come from the library's own
// exporter or from python-can, go through the program, and are read back by the importer, by
// python-can, or by both. Across the cases status 0 means success, 1 a command that failed while
// running, and 2 a command line the parser rejected. Much of the expected text is compared
// exactly, so changing a message, a column width or the output stream means changing the matching
// case here.
class CliProgram : public ::testing::Test {
protected:
    // GTEST_SKIP inside SetUp keeps the test body from running, so a build without the executable
    // reports skipped tests instead of a row of failures about a missing process.
    void SetUp() override {
        if (!std::filesystem::exists(NARVO_EXECUTABLE)) GTEST_SKIP() << "the narvo program was not built";
    }
    // GoogleTest constructs a new fixture object for each test, so each one has its own TempDir
    // and names such as example.dbc or out.asc can recur between tests.
    TempDir dir;
};

TEST_F(CliProgram, HelpVersionAndHiddenAliases) {
    const auto help = run_narvo({"--help"});
    EXPECT_EQ(help.code, 0);
    // These words only have to occur somewhere in the help text, so reordering or realigning the
    // command list does not break the check.
    for (const char* word : {"stats", "export", "dbc", "cli", "hw-status", "app-start", "app-run", "app-pack",
                             "register-files", "tx-send", "Narvo Command Line Interface"}) {
        EXPECT_TRUE(has(help.out, word)) << word;
    }
    for (const char* about : {"Show signal statistics from a log file", "Export log file to another format",
                              "List signals in a DBC file", "Enter interactive CLI mode (REPL)",
                              "Show default CLI hardware settings",
                              "Run measurement from the command line and optionally export captured frames",
                              "Run the saved App Builder package inside Narvo Core",
                              "Export only the App Builder package from a project",
                              "Register .nrvfg projects and .nrvapp packages with this Narvo executable",
                              "Transmit one frame from a one-shot CLI invocation"}) {
        EXPECT_TRUE(has(help.out, about)) << about;
    }
    // The patterns are shaped to miss legitimate text. Plain "hardware" occurs in the description
    // "Show default CLI hardware settings", so it is searched as a line start with two spaces of
    // indent; plain "hw" occurs in "hw-status", so it is searched with a comma, as an alias list
    // would print it.
    for (const char* alias : {"\n  hardware", "hw,", "run-app", "pack-app", "register-nrvapp"}) {
        EXPECT_FALSE(has(help.out, alias)) << alias;
    }
    EXPECT_EQ(run_narvo({"help"}).code, 0);
    const auto sub_help = run_narvo({"help", "export"});
    EXPECT_EQ(sub_help.code, 0);
    EXPECT_TRUE(has(sub_help.out, "Export format (asc, blf, or trc)"));
    const auto version = run_narvo({"-V"});
    EXPECT_EQ(version.code, 0);
    // The expected text is built by joining adjacent string literals, so NARVO_VERSION has to be
    // defined as a quoted string.
    EXPECT_TRUE(has(version.out, "narvo " NARVO_VERSION));
}

TEST_F(CliProgram, UsageErrorsExitTwoCommandErrorsExitOne) {
    // Malformed command lines: the parser reports on standard error, status 2.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"export", "-i", "in.blf"}, {"tx-send", "--id", "1"}, {"tx-send", "--data", "01"},
             {"app-start", "--channel", "-1"}, {"app-start", "--channel", "4294967296"}, {"nosuch"},
             {"stats", "--bogus"}}) {
        // The two bad channel values lie just outside an unsigned 32-bit number: -1 is below zero
        // and 4294967296 is 2^32, one above the largest value 4294967295.
        const auto run = run_narvo(args);
        EXPECT_EQ(run.code, 2) << args.front() << " " << args.back();
        EXPECT_FALSE(run.err.empty());
        // Usage errors leave standard output empty, so a caller that pipes the output never
        // mistakes an error message for a result.
        EXPECT_TRUE(run.out.empty());
    }
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // A required option left out is a usage error naming it, for every subcommand.
    const Case missing[] = {
        {{"export", "-o", "out.trc"}, "--input is required"},
        {{"export", "-i", "in.blf"}, "--output is required"},
        {{"dbc"}, "--path is required"},
        {{"stats"}, "--log is required"},
    };
    // Only the option's name and "is required" are searched for, because the parser may print more
    // around them; the status and the empty output are still exact.
    for (const Case& c : missing) {
        const auto run = run_narvo(c.args);
        EXPECT_EQ(run.code, 2) << c.args.front();
        EXPECT_TRUE(has(run.err, c.error)) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    // These lines parse correctly and fail only when the command runs, hence status 1. The file
    // names are relative, so they must not exist in the directory the child runs in. The
    // identifier 0x20000000 is 2^29, one more than 0x1FFFFFFF, the largest 29-bit CAN identifier,
    // and the dry run has to refuse it as well.
    const Case cases[] = {
        {{"run-app", "-p", "demo.nrvapp"}, "Error: Cannot read demo.nrvapp: No such file or directory (os error 2)\n"},
        {{"pack-app", "-p", "p.nrvfg", "-o", "x.nrvapp"}, "Error: Cannot read p.nrvfg: No such file or directory (os error 2)\n"},
        {{"send", "--type", "foo", "--id", "1", "--data", ""},
         "Error: Unknown hardware type: foo (use simulator, usb-com, socketcan, peak, kvaser, vector)\n"},
        {{"tx-send", "--id", "0x20000000", "--data", "", "--dry-run"}, "Error: CAN ID out of range: 0x20000000\n"},
    };
    for (const Case& c : cases) {
        const auto run = run_narvo(c.args);
        EXPECT_EQ(run.code, 1) << c.args.front();
        EXPECT_TRUE(has(run.err, c.error)) << run.err;
    }
}

// The output's extension chooses the export format; -f may only confirm it.
TEST_F(CliProgram, AnExportFormatThatIsUnknownOrDisagreesWithTheOutputIsAUsageError) {
    // One frame is enough here: the accepted cases below only need to find exactly that one frame
    // again in the exported file.
    const auto input = dir.path() / "in.asc";
    const std::vector<std::uint8_t> payload{1, 2};
    const std::vector<CanFrame> frames{new_can_frame(0x100, payload, 1)};
    ASSERT_TRUE(export_frames_to_file(input, frames).has_value());
    const std::string blf = (dir.path() / "f1.blf").string();
    struct Case {
        std::vector<std::string> format;
        int code;
        std::string error;  // the first line on standard error
    };
    const Case cases[] = {
        {{"-f", "asc"}, 2,
         "--format asc disagrees with the output " + blf +
             ": the output's extension chooses the format; name the output .asc or leave --format out"},
        {{"--format", "pdf"}, 2,
         "--format pdf is not an export format (asc, blf, or trc); the output " + blf + " chooses the format by its extension"},
        {{"-f", "BLF"}, 0, ""},
        {{}, 0, ""},
    };
    for (const Case& c : cases) {
        // Two of the cases leave a file behind. Removing it first means that a file found
        // afterwards was made by this run, and that a refused run is known to have made none.
        std::filesystem::remove(blf);
        std::vector<std::string> args{"export", "-i", input.string(), "-o", blf};
        // The format words go last and may be an empty list, which is how the case with no format
        // option at all is run through the same code. The uppercase BLF case shows that a
        // confirming format is compared without regard to case.
        args.insert(args.end(), c.format.begin(), c.format.end());
        const auto run = run_narvo(args);
        EXPECT_EQ(run.code, c.code) << c.error << run.err;
        if (c.code == 2) {
            // The newline in the comparison makes the expected text the whole first line; whatever
            // the parser prints after it is left open.
            EXPECT_TRUE(run.err.starts_with(c.error + "\n")) << run.err;
            EXPECT_FALSE(std::filesystem::exists(blf)) << c.error;
        } else {
            EXPECT_EQ(run_cli_log_import(blf).value().frames.size(), 1u);
        }
    }
}

// The hardware options say which words and values they take: the help names
// the very words that the errors for an unknown word name.
TEST_F(CliProgram, HardwareOptionsNameTheWordsTheyTake) {
    // Cuts out the text between "(use " and the next closing parenthesis; 5 is the length of "(use
    // ". An error ending in "(use can20 or canfd)" yields "can20 or canfd". Without either mark
    // the result is "(none)", which fails the comparisons below and shows up in their output,
    // instead of passing as an empty string that every help text contains.
    const auto named_words = [](const std::string& err) {
        const std::size_t open = err.find("(use ");
        const std::size_t close = err.find(')', open);
        return open == std::string::npos || close == std::string::npos ? std::string("(none)")
                                                                       : err.substr(open + 5, close - open - 5);
    };
    const auto type = run_narvo({"tx-send", "--type", "foo", "--id", "0x100", "--data", "01"});
    EXPECT_EQ(type.code, 1);
    EXPECT_EQ(named_words(type.err), "simulator, usb-com, socketcan, peak, kvaser, vector") << type.err;
    const auto protocol = run_narvo({"tx-send", "--protocol", "fdx", "--id", "0x100", "--data", "01"});
    EXPECT_EQ(protocol.code, 1);
    EXPECT_EQ(named_words(protocol.err), "can20 or canfd") << protocol.err;
    for (const char* command : {"app-start", "tx-send"}) {
        const auto help = run_narvo({command, "--help"});
        EXPECT_EQ(help.code, 0);
        // The lists taken from the real errors are searched for in the help, so a type or protocol
        // added to one and not to the other fails here. "can0" is checked as a fixed word because
        // neither error names it.
        for (const std::string& words : {named_words(type.err), named_words(protocol.err), std::string("can0")}) {
            EXPECT_TRUE(has(help.out, words)) << command << " lacks \"" << words << "\":\n" << help.out;
        }
    }
}

TEST_F(CliProgram, HardwareStatusShowsTheDefaultsUnderEveryAlias) {
    // The last two words are kept out of the help, as the first test checks, yet must go on
    // working and print the same text as the visible command.
    for (const char* word : {"hw-status", "hw", "hardware"}) {
        const auto run = run_narvo({word});
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out,
                  "Hardware: Simulator protocol=Can20 channel=1 bitrate=500000 data_bitrate=2000000 active=false elapsed=-\n"
                  "USB-COM: port=- serial_baudrate=921600 timeout_ms=100\n"
                  "SocketCAN: iface=can0\n");
    }
}

// A payload must fit the frame of the session's protocol: up to 8 bytes on
// classic CAN, a CAN FD length on CAN FD; a refusal lists the lengths allowed.
TEST_F(CliProgram, DryRunTransmitPrintsTheFrameThatFitsTheProtocol) {
    // Both refusals hold a {} for the payload length. They are chosen at run time, so they pass
    // through fmt::runtime below; fmt otherwise wants a format string it can check at compile
    // time.
    const std::string classic_refusal = "A classic CAN frame carries 0 to 8 data bytes, not {}; set the protocol to canfd "
                                        "for longer payloads.";
    const std::string fd_refusal = "A CAN FD frame carries 0 to 8, 12, 16, 20, 24, 32, 48 or 64 data bytes, not {}.";
    struct Case {
        const char* protocol;
        std::size_t bytes;
        std::string refusal;  // empty: sent
    };
    // The lengths sit on the edges of what each protocol allows: 8 against 9 on classic CAN, and
    // on CAN FD 9, 33 and 63, which fall between permitted sizes although all are below the
    // maximum of 64.
    const Case cases[] = {
        {"can20", 0, ""},  {"can20", 8, ""},  {"can20", 9, classic_refusal}, {"can20", 64, classic_refusal},
        {"canfd", 8, ""},  {"canfd", 12, ""}, {"canfd", 64, ""},             {"canfd", 9, fd_refusal},
        {"canfd", 33, fd_refusal}, {"canfd", 63, fd_refusal},
    };
    for (const Case& c : cases) {
        std::string data;
        std::string shown;
        // Byte i has the value i + 1, written once packed for the command line and once spaced for
        // the expected output: three bytes give "010203" and "01 02 03". The largest value, 64, is
        // 40 in hexadecimal, so two digits are always enough. Zero bytes leave both strings empty
        // and the expected frame ends in "[]".
        for (std::size_t i = 0; i < c.bytes; ++i) {
            data += fmt::format("{:02X}", i + 1);
            shown += fmt::format("{}{:02X}", i == 0 ? "" : " ", i + 1);
        }
        // The identifier is given in decimal and expected back in hexadecimal, 2048 as 0x800. It
        // is one above 0x7FF, the largest 11-bit identifier. Bus 2 is accepted because a dry run
        // needs no open input.
        const auto run = run_narvo({"tx-send", "--protocol", c.protocol, "--bus", "2", "--id", "2048", "--data", data, "--dry-run"});
        if (c.refusal.empty()) {
            EXPECT_EQ(run.code, 0) << c.protocol << " " << c.bytes << " " << run.err;
            EXPECT_EQ(run.out, "Dry run TX 0.000000s Ch 2 TX 0x800 [" + shown + "]\n");
        } else {
            EXPECT_EQ(run.code, 1) << c.protocol << " " << c.bytes;
            // Standard error is compared whole, so a refused dry run may print the single error
            // line and nothing else.
            EXPECT_EQ(run.err, "Error: " + fmt::format(fmt::runtime(c.refusal), c.bytes) + "\n");
            EXPECT_EQ(run.out, "");
        }
    }
    // A real send is refused the same way: nothing goes on the bus.
    const auto sent = run_narvo({"tx-send", "--id", "0x100", "--data", "010203040506070809"});
    EXPECT_EQ(sent.code, 1);
    // No protocol is given here, so this also fixes that the default one refuses the nine-byte
    // payload with the classic CAN message.
    EXPECT_TRUE(has(sent.err, "Error: " + fmt::format(fmt::runtime(classic_refusal), 9) + "\n")) << sent.err;
    // Looks for "TX " instead of demanding empty output, because a real send can print that the
    // measurement started before the frame is refused.
    EXPECT_FALSE(has(sent.out, "TX ")) << sent.out;
}

// The one input the command line opens sends on bus 1: a send for another
// bus is refused before it goes out, one-shot and in the REPL, and nothing is
// recorded; a dry run still prints any bus.
TEST_F(CliProgram, ASendForABusThatIsNotOpenIsRefusedAndNotRecorded) {
    const std::string refusal = "Bus 2 is not open; the open input is bus 1.";
    const auto one_shot = run_narvo({"tx-send", "--bus", "2", "--id", "0x100", "--data", "01"});
    EXPECT_EQ(one_shot.code, 1);
    EXPECT_EQ(one_shot.err, "Error: " + refusal + "\n");
    // The one-shot command starts its measurement before it checks the bus, so the start line is
    // expected even though the send fails.
    EXPECT_TRUE(has(one_shot.out, "Measurement started with Simulator.\n")) << one_shot.out;
    EXPECT_FALSE(has(one_shot.out, "TX ")) << one_shot.out;
    const auto on_bus_1 = run_narvo({"tx-send", "--bus", "1", "--id", "0x100", "--data", "01"});
    EXPECT_EQ(on_bus_1.code, 0) << on_bus_1.err;
    // The searched text begins with the "s" that ends the time stamp, which leaves out the time
    // itself, as that differs from run to run.
    EXPECT_TRUE(has(on_bus_1.out, "s Ch 1 TX 0x100 [01]\n")) << on_bus_1.out;

    // The order of the script matters. The dry run comes before start to show that it needs no
    // measurement; the bus 2 send comes after start, so that its refusal is about the bus and not
    // about a measurement that is not running. The frames are listed before stop. There is no exit
    // command: the session ends with its input.
    const auto repl = run_narvo({"cli"}, "tx-send --bus 2 --id 0x100 --data 01 --dry-run\nstart\n"
                                         "tx-send --bus 2 --id 0x100 --data 01\ntx-send --bus 1 --id 0x101 --data 02\n"
                                         "log-frames --dir tx\nstop\n");
    // A refused send inside the REPL does not end the session or change its exit status, unlike
    // the one-shot command above, which exits with 1.
    ASSERT_EQ(repl.code, 0) << repl.err;
    EXPECT_TRUE(has(repl.out, "Dry run TX 0.000000s Ch 2 TX 0x100 [01]\n")) << repl.out;
    EXPECT_TRUE(has(repl.out, "Error transmitting frame: " + refusal + "\n")) << repl.out;
    // Two sends were tried after start and the listing matches one, which shows that the refused
    // frame was not recorded.
    EXPECT_TRUE(has(repl.out, "Frames: showing 1 of 1 matched\n")) << repl.out;
    EXPECT_TRUE(has(repl.out, "s Ch 1 TX 0x101 [02]\n")) << repl.out;
}

// The samples of a capture show its first ten frames, then how many more there were.
TEST_F(CliProgram, CaptureSamplesShowTenFramesThenCountTheRest) {
    // Twelve frames leave 12 - 10 = 2 to be counted in the closing line. Ten is the edge: all are
    // shown, and the null pointer stands for no closing line at all.
    const std::pair<const char*, const char*> cases[] = {{"12", "... 2 more frames\n"}, {"10", nullptr}};
    for (const auto& [limit, more] : cases) {
        // The frame limit is meant to end the capture; the ten-second duration is only a ceiling,
        // and a capture that reached it with fewer frames would fail the count below.
        const auto run = run_narvo({"app-start", "--limit", limit, "--duration-ms", "10000"});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(has(run.out, std::string("Captured ") + limit + " frames in ")) << run.out;
        std::size_t lines = 0;
        // Counts sample lines by their fixed middle part, resuming one character past each hit;
        // find returns npos when there are no more, which ends the loop.
        for (std::size_t at = run.out.find(" Ch 1 RX "); at != std::string::npos; at = run.out.find(" Ch 1 RX ", at + 1)) ++lines;
        EXPECT_EQ(lines, 10u) << run.out;
        EXPECT_EQ(has(run.out, "more frames"), more != nullptr) << run.out;
        if (more) {
            EXPECT_TRUE(has(run.out, more)) << run.out;
        }
    }
}

// What app-start prints agrees with the file it writes, read back by
// python-can: the frames that arrive while the capture ends are in the counts
// and in the file alike.
TEST_F(CliProgram, CaptureFileHoldsEveryFrameTheCountsReport) {
    if (!testing::python_with_can()) GTEST_SKIP() << "python3 with python-can is not installed";
    struct Case {
        std::vector<std::string> options;
        const char* file;
        std::optional<std::size_t> limit;
    };
    // Captures ended by time have no predictable frame count, so for them only agreement between
    // the counts is checked; captures ended by a limit must also hold exactly that many. The
    // durations differ and the three file formats are mixed.
    const Case cases[] = {
        {{"--duration-ms", "300"}, "a.asc", std::nullopt}, {{"--duration-ms", "250"}, "b.blf", std::nullopt},
        {{"--duration-ms", "280"}, "c.trc", std::nullopt}, {{"--duration-ms", "330"}, "d.asc", std::nullopt},
        {{"--limit", "7"}, "e.asc", 7},                    {{"--limit", "4", "--duration-ms", "5000"}, "f.blf", 4},
    };
    const std::regex captured(R"(Captured (\d+) frames in [0-9.]+ ms \(total (\d+)\)\.)");
    const std::regex exported(R"(Exported (\d+) frames to )");
    const std::regex stopped(R"(Measurement stopped\. Frames in memory: (\d+))");
    for (const Case& c : cases) {
        const auto file = dir / c.file;
        std::vector<std::string> args = {"app-start", "--quiet", "-o", file.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = run_narvo(args);
        ASSERT_EQ(run.code, 0) << c.file << " " << run.err;
        // std::smatch keeps iterators into the searched string, so run.out must stay alive and
        // unchanged until the groups have been read below.
        std::smatch a, b, d;
        ASSERT_TRUE(std::regex_search(run.out, a, captured)) << run.out;
        ASSERT_TRUE(std::regex_search(run.out, b, exported)) << run.out;
        ASSERT_TRUE(std::regex_search(run.out, d, stopped)) << run.out;
        const auto read = testing::run_python_can_tool({"read", file.string()});
        ASSERT_TRUE(read.has_value()) << c.file;
        const std::size_t in_file = read->size() - 1;  // after the "== FILE" line
        // Guards against an empty agreement: if nothing had been captured, four zeros would match
        // an empty file and the comparison would prove nothing.
        EXPECT_GT(in_file, 0u) << c.file;
        // Four numbers from three messages have to agree with the file: frames captured, the total
        // in brackets, frames exported and frames in memory after the stop. A frame arriving while
        // the capture ends, counted in one place and missed in another, fails here.
        for (const std::string& count : {a[1].str(), a[2].str(), b[1].str(), d[1].str()}) {
            EXPECT_EQ(count, std::to_string(in_file)) << c.file << "\n" << run.out;
        }
        if (c.limit) {
            EXPECT_EQ(in_file, *c.limit) << c.file;
        }
    }
}

// A log without frames exports nothing: no file, the REPL's words, status 1.
TEST_F(CliProgram, AnExportOfALogWithoutFramesMakesNoFileAndFails) {
    const auto input = dir.path() / "empty.asc";
    // The library function does write a log without frames and reports success; refusing to export
    // nothing is the rule of the command, checked below.
    ASSERT_TRUE(export_frames_to_file(input, std::vector<CanFrame>{}).has_value());
    for (const char* output : {"out.blf", "out.asc", "out.trc"}) {
        const auto target = dir.path() / output;
        const auto run = run_narvo({"export", "-i", input.string(), "-o", target.string()});
        EXPECT_EQ(run.code, 1) << output << run.err;
        // The notice goes to standard output without an "Error:" prefix, yet the status is 1, so a
        // script has to look at the status and not at standard error.
        EXPECT_TRUE(run.out.ends_with("No frames to export.\n")) << run.out;
        EXPECT_FALSE(has(run.out, "Exporting to")) << run.out;
        EXPECT_FALSE(has(run.err, "Error:")) << run.err;
        EXPECT_FALSE(std::filesystem::exists(target)) << output;
    }
    // Counting the whole directory also catches leftovers under names the test does not know, such
    // as a temporary file that was never renamed or removed.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);  // the input alone: no temporary left either
}

// An adapter that goes away mid-capture: the summary keeps its form, the back
// end's reason follows on standard error and the command fails.
TEST_F(CliProgram, ACaptureCutShortByTheAdapterFailsWithItsReason) {
    FakeSlcanAdapter adapter;
    // The adapter's path is passed to the program as its serial port, so it has to be usable
    // before the child starts.
    ASSERT_TRUE(adapter.ready());
    // The adapter goes away once the program has started its capture.
    const auto ran = testing::run_narvo_then(
        {"app-start", "--type", "usb-com", "--port", adapter.path(), "--duration-ms", "120000", "--quiet"},
        "Measurement started with USB-COM.\n",
        [&] {
            // One frame in the slcan text form: t for a standard frame, identifier 123, length 2,
            // data AA BB, closed by a carriage return. The hang-up follows immediately, so whether
            // this frame is still counted is not fixed, and the check on the summary accepts any
            // number.
            adapter.send("t1232AABB\r");
            adapter.hang_up();
        },
        std::chrono::seconds(90));
    // The requested capture of 120000 ms is longer than the 90 seconds given to the helper, so a
    // capture that merely ran its full time could not end within that limit.
    EXPECT_EQ(ran.code, 1) << ran.out << ran.err;
    EXPECT_TRUE(std::regex_search(ran.out, std::regex(R"(\nCaptured \d+ frames in [0-9]+\.[0-9] ms \(total \d+\)\.\n)"))) << ran.out;
    // The match stops after the colon because the rest is the reason for the failed read, which
    // depends on the system.
    EXPECT_TRUE(has(ran.err, "Error: USB-COM stopped receiving: reading the serial port failed: ")) << ran.err;
    EXPECT_FALSE(has(ran.out, "stopped receiving")) << ran.out;
}

// An option the parser does not know is named, with the subcommand's usage,
// whatever else the line lacks.
TEST_F(CliProgram, AnUnknownOptionIsNamedWithTheUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string named;
        std::string usage;
    };
    // Three of the four lines also lack a required option. The unknown option must be the one
    // reported, since that is the mistake the user can see; the last case has its log option and
    // shows that the message is the same then.
    const Case cases[] = {
        {{"stats", "--bogus"}, "The following argument was not expected: --bogus", "--log LOG"},
        {{"export", "-i", "in.asc", "--nope"}, "The following argument was not expected: --nope", "--output OUTPUT"},
        {{"dbc", "-z", "x"}, "The following arguments were not expected: x -z", "--path PATH"},
        {{"stats", "-l", "a.asc", "--bogus"}, "The following argument was not expected: --bogus", "--log LOG"},
    };
    for (const Case& c : cases) {
        const auto run = run_narvo(c.args);
        EXPECT_EQ(run.code, 2) << c.named;
        EXPECT_TRUE(run.err.starts_with(c.named + "\n")) << run.err;
        // Keeps the two kinds of usage error apart: a complaint about a missing option must not
        // appear beside the unknown one.
        EXPECT_FALSE(has(run.err, "is required")) << run.err;
        EXPECT_TRUE(has(run.err, "Usage: narvo " + c.args.front())) << run.err;
        EXPECT_TRUE(has(run.err, c.usage)) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

TEST_F(CliProgram, ExportOfAPythonCanBlfReadsBackFrameIdentical) {
    if (!testing::python_with_can()) GTEST_SKIP() << "python3 with python-can is not installed";
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 200; ++i) {
        // Payload lengths cycle through 0 to 8, so empty and full classic frames both occur many
        // times among the 200.
        std::vector<std::uint8_t> data(i % 9);
        // The cast keeps the low eight bits, so values wrap: frame 100 starts at 300, which is
        // stored as 44.
        for (std::size_t b = 0; b < data.size(); ++b) data[b] = static_cast<std::uint8_t>(i * 3 + b);
        // Every third frame is extended and the bus alternates between 1 and 2, so all four
        // pairings of format and bus occur. With i up to 199 the standard identifiers end at
        // 0x1C7, well within 11 bits.
        CanFrame frame = new_can_frame(i % 3 == 0 ? 0x18DAF100 + i : 0x100 + i, data, 1 + i % 2);
        frame.is_extended = i % 3 == 0;
        frame.timestamp_us = 1000 + i * 1250;
        frames.push_back(frame);
    }
    const auto list = dir / "frames.txt";
    {
        // The surrounding block closes the stream, and so writes out its buffer, before python-can
        // opens the list.
        std::ofstream out(list);
        for (const auto& line : testing::frame_lines(frames)) out << line << "\n";
    }
    const auto blf = dir / "python.blf";
    ASSERT_TRUE(testing::run_python_can_tool({"write", blf.string(), list.string()}).has_value());
    const auto asc = dir / "out.asc";
    const auto run = run_narvo({"export", "-i", blf.string(), "-o", asc.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    // Standard output holds just this one line; progress and the result of the analysis go to
    // standard error, where they do not disturb piped output.
    EXPECT_EQ(run.out, "Exporting to " + asc.string() + "...\n");
    EXPECT_TRUE(has(run.err, "Analyzing log frames: " + blf.string()));
    EXPECT_TRUE(has(run.err, "✔ Successfully analyzed 200 frames from " + blf.string()));
    const auto theirs = testing::run_python_can_tool({"read", asc.string()});
    ASSERT_TRUE(theirs.has_value());
    // The first line returned by the tool names the file, so the frames start at the second one.
    const std::vector<std::string> lines(theirs->begin() + 1, theirs->end());
    // What python-can read from its own BLF is what it must read from our ASC.
    const auto original = testing::run_python_can_tool({"read", blf.string()});
    ASSERT_TRUE(original.has_value());
    std::vector<std::string> expected(original->begin() + 1, original->end());
    ASSERT_EQ(lines.size(), 200u);
    // ASC times are relative to the first frame's second; BLF times to the file start.
    auto without_time = [](std::vector<std::string> v) {
        // Drops everything before the first space, which is the time, and keeps the rest including
        // that space. A line without a space would make substr throw, so this is only for frame
        // lines.
        for (auto& line : v) line = line.substr(line.find(' '));
        return v;
    };
    EXPECT_EQ(without_time(lines), without_time(expected));
    // The same two files are compared once more through the program's own importer, this time with
    // the time field kept in the lines.
    EXPECT_EQ(testing::frame_lines(run_cli_log_import(asc).value().frames), testing::frame_lines(run_cli_log_import(blf).value().frames));

    // The extension decides the format; a --format that disagrees is refused.
    const auto trc = dir / "b.trc";
    // This must run before the accepted export to the same name, and it has to stop with the usage
    // status 2, not with a failure from the export itself.
    ASSERT_EQ(run_narvo({"export", "-i", blf.string(), "-o", trc.string(), "-f", "asc"}).code, 2);
    ASSERT_EQ(run_narvo({"export", "-i", blf.string(), "-o", trc.string()}).code, 0);
    EXPECT_TRUE(testing::read_file_text(trc).starts_with(";$FILEVERSION"));
}

// A python-can BLF with error frames on buses 1 and 2, exported to each
// format by the real program: every error frame stays on its bus, and each
// export is dated with the recording's start from the BLF header.
TEST_F(CliProgram, ExportsKeepErrorFramesAndTheRecordingStart) {
    if (!testing::python_with_can()) GTEST_SKIP() << "python3 with python-can is not installed";
    constexpr std::uint64_t kStartUs = 1'709'644'447'123'000;  // 2024-03-05 13:14:07.123 UTC
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 40; ++i) {
        const std::uint8_t data[2] = {static_cast<std::uint8_t>(i), 0x5A};
        CanFrame frame = new_can_frame(0x100 + i, data, 1 + i % 2);
        frame.timestamp_us = kStartUs + i * 1'000;
        // The first condition gives only odd numbers, which fall on bus 2, since 1 + i % 2 is 2
        // for them. Frame 20 is added so that bus 1 has an error as well; with errors on one bus
        // only, an export that put them all on that bus would pass.
        if (i % 8 == 3 || i == 20) {  // errors on bus 2 at 3, 11, 19, 27, 35 and on bus 1 at 20
            // The frame is built anew and not just flagged, so its time has to be set again
            // afterwards.
            frame = new_can_frame(0, {}, 1 + i % 2);
            frame.is_error = true;
            frame.timestamp_us = kStartUs + i * 1'000;
        }
        frames.push_back(frame);
    }
    const std::map<std::string, int> errors_by_bus{{"1", 1}, {"2", 5}};
    const auto list = dir / "frames.txt";
    {
        std::ofstream out(list);
        for (const auto& line : testing::frame_lines(frames)) out << line << "\n";
    }
    const auto blf = dir / "vehicle.blf";
    ASSERT_TRUE(testing::run_python_can_tool({"write", blf.string(), list.string()}).has_value());
    const auto source_start = read_log_start_time(blf);
    ASSERT_TRUE(source_start.has_value());
    const auto recorded =
        local_date_time(std::chrono::sys_time<std::chrono::microseconds>(std::chrono::microseconds(kStartUs)));
    ASSERT_TRUE(recorded.has_value());
    // Checks the starting material: python-can must have written the first frame's time as the
    // recording start, otherwise the comparisons below would test against a wrong date. Both sides
    // are compared as local time in the form that TRC files use.
    ASSERT_EQ(format_trc_start_time(*source_start), format_trc_start_time(*recorded)) << "python-can's header start";

    // Splits each line at white space and counts per bus those whose sixth field is "1". A line
    // with fewer fields leaves that field empty and is not counted. A bus without errors gets no
    // entry at all, so comparing the maps also exposes errors that turned up on an unexpected bus.
    const auto error_counts = [](const std::vector<std::string>& lines) {
        std::map<std::string, int> counts;
        for (const auto& line : lines) {
            std::istringstream fields(line);
            std::string time, bus, id, extended, rx, error;
            fields >> time >> bus >> id >> extended >> rx >> error;
            if (error == "1") ++counts[bus];
        }
        return counts;
    };
    // Separates what differs between formats: whether python-can can confirm the errors, and which
    // text must state the start. An empty text means that the start is not searched as text, as
    // for the binary BLF.
    struct Case {
        const char* format;
        bool python_reads_errors;  // python-can's TRC reader knows only data records
        std::string start_text;    // how the file states its start
    };
    const Case cases[] = {
        {"blf", true, ""},
        {"asc", true, "date " + format_asc_header_date(*source_start) + "\r\n"},
        {"trc", false, ";   Start time: " + format_trc_start_time(*source_start) + "\r\n"},
    };
    for (const auto& c : cases) {
        const auto out = dir / (std::string("out.") + c.format);
        const auto run = run_narvo({"export", "-i", blf.string(), "-o", out.string()});
        ASSERT_EQ(run.code, 0) << c.format << run.err;
        const auto ours = run_cli_log_import(out);
        ASSERT_TRUE(ours.has_value()) << ours.error();
        // The total is checked beside the error counts, so an export that kept the errors but lost
        // data frames would still fail.
        EXPECT_EQ(ours->frames.size(), frames.size()) << c.format;
        EXPECT_EQ(error_counts(testing::frame_lines(ours->frames)), errors_by_bus) << c.format;
        if (c.python_reads_errors) {
            const auto theirs = testing::run_python_can_tool({"read", out.string()});
            ASSERT_TRUE(theirs.has_value());
            EXPECT_EQ(error_counts({theirs->begin() + 1, theirs->end()}), errors_by_bus) << c.format;
        }
        // The start is read back from the exported file itself, so a header written correctly but
        // not understood by the program's own reader fails here.
        const auto start = read_log_start_time(out);
        ASSERT_TRUE(start.has_value()) << c.format;
        EXPECT_EQ(format_trc_start_time(*start), format_trc_start_time(*source_start)) << c.format;
        if (!c.start_text.empty()) {
            EXPECT_TRUE(has(testing::read_file_text(out), c.start_text)) << c.format;
        }
    }
    // The BLF header's start time is the source's, byte for byte.
    const auto source_bytes = testing::read_file_text(blf).substr(40, 16);
    // Comparing raw bytes is stricter than comparing the formatted times above, as it also covers
    // parts of the stored time that the text form might not show.
    EXPECT_EQ(testing::read_file_text(dir / "out.blf").substr(40, 16), source_bytes);
}

TEST_F(CliProgram, LoadFailuresEndOnTheSpinnerLine) {
    const auto run = run_narvo({"export", "-i", (dir / "missing.blf").string(), "-o", (dir / "x.asc").string()});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(has(run.err, "✘ Error: ")) << run.err;
    // A failed load must not leave an output file, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.asc"));
    // The unnamed stream is destroyed at the end of the statement, which closes the file, so its
    // content is complete before the child process reads it.
    std::ofstream(dir / "notes.txt") << "x";
    std::ofstream(dir / "example.dbc") << test_support::kExampleMessageDbc;
    // A valid DBC is given on purpose: without one the command would stop at the missing DBC
    // before it looked at the log.
    const auto unknown = run_narvo({"stats", "-l", (dir / "notes.txt").string(), "-d", (dir / "example.dbc").string()});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_TRUE(has(unknown.err, "✘ Error: Unsupported log format")) << unknown.err;
}

// Every command that reads a log refuses a FIFO (never waiting for a writer)
// and a link to a device (never reading it) at once, naming the file.
TEST_F(CliProgram, EveryLogReaderRefusesAFifoOrADeviceAtOnce) {
    const auto fifo_asc = dir / "live.asc";
    const auto fifo_blf = dir / "live.blf";
    const auto zero_asc = dir / "zero.asc";
    const auto zero_trc = dir / "zero.trc";
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here, so a reader that opens it first would hang.
    ASSERT_EQ(::mkfifo(fifo_asc.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(fifo_blf.c_str(), 0600), 0);
    // /dev/zero never reports an end, so a program that followed the link and read until the end
    // of the file would not finish. The link names carry ordinary log extensions to get past a
    // check of the extension alone.
    std::filesystem::create_symlink("/dev/zero", zero_asc);
    std::filesystem::create_symlink("/dev/zero", zero_trc);
    const auto out = dir / "out.asc";
    const auto dbc = dir / "example.dbc";
    std::ofstream(dbc) << test_support::kExampleMessageDbc;
    for (const auto& log : {fifo_asc, fifo_blf, zero_asc, zero_trc}) {
        const std::string refusal = "Refusing to read " + log.string() + ": it is not a regular file";
        ProjectConfig project;
        // The project only names the log, which sends the same refused path through the loading of
        // a project. The file is rewritten for each log in turn.
        project.schema_version = kProjectSchemaVersion;
        project.log_path = log.string();
        const auto project_path = dir / "p.nrvfg";
        ASSERT_TRUE(write_project_file(project_path, project).has_value());
        struct Command {
            std::vector<std::string> args;
            std::string input;
            int code;
        };
        // The one-shot commands exit with 1, while the REPL reports the refusal and goes on to its
        // exit command, hence 0. The exit line also shows that the session still takes input after
        // the refused load.
        const Command commands[] = {
            {{"stats", "-l", log.string(), "-d", dbc.string()}, "", 1},
            {{"export", "-i", log.string(), "-o", out.string()}, "", 1},
            {{"cli", "-l", log.string()}, "exit\n", 0},
            {{"cli"}, "log-load " + log.string() + "\nexit\n", 0},
            {{"cli"}, "pjt-load " + project_path.string() + "\nexit\n", 0},
        };
        for (const auto& command : commands) {
            // The limit of 20 seconds keeps a command that waits or reads on forever from stalling
            // the whole test run.
            const auto run = run_narvo(command.args, command.input, std::chrono::seconds(20));
            const std::string what = log.filename().string() + ": " + command.args.front() + " " + command.input;
            EXPECT_EQ(run.code, command.code) << what;
            // Both streams are searched together, because this test is about the refusal being
            // reported under every command, whichever stream carries it.
            EXPECT_TRUE(has(run.out + run.err, refusal)) << what << "\n" << run.out << run.err;
        }
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // The refused FIFO must still be there as a FIFO, neither removed nor replaced by a regular
    // file.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo_asc));
}

// An extended message with a multiplexor, and a standard one.
constexpr std::string_view kMultiplexDbc = R"(VERSION ""

BU_:

BO_ 2148676694 Message1: 8 Vector__XXX
 SG_ Multiplexor M : 2|6@1+ (1,0) [0|0] "" Vector__XXX
 SG_ BIT_A m24 : 26|1@1+ (1,0) [0|0] "" Vector__XXX
 SG_ BIT_B m24 : 33|1@1+ (1,0) [0|0] "" Vector__XXX
 SG_ BIT_C m8 : 19|1@1+ (1,0) [0|0] "" Vector__XXX

BO_ 256 Status: 2 Vector__XXX
 SG_ Level : 0|8@1+ (1,0) [0|0] "" Vector__XXX
)";

TEST_F(CliProgram, StatsOfADbcOnBusesOneAndTwo) {
    // ExampleMessage 0x1F0: Temperature 0|12@0- (0.01,250), AverageRadius 6|6@0+ (0.1,0), Enable 7|1@0+.
    const auto dbc = dir / "example.dbc";
    std::ofstream(dbc) << test_support::kExampleMessageDbc;
    const std::vector<std::uint8_t> zeros(8, 0);
    // Worked through the layout above: the first byte 0xFE has bit 7 set, so Enable is 1; its bits
    // 6 to 1 are all ones, 63 * 0.1 = 6.3 for AverageRadius. Temperature takes bit 0 of that byte,
    // all of the second and the top three bits of 0x20, which gives raw 1 and 1 * 0.01 + 250 =
    // 250.01.
    const std::vector<std::uint8_t> set = {0xFE, 0x00, 0x20, 0, 0, 0, 0, 0};
    // Each frame has a purpose: bus 1 gets zeros first and the set values later, so its minimum
    // differs from its maximum; bus 2 gets one frame, so all three columns agree. The frame on bus
    // 3 and the one with identifier 0x100, which the DBC does not define, must not appear in the
    // result.
    std::vector<CanFrame> frames = {new_can_frame(0x1F0, zeros, 1), new_can_frame(0x1F0, set, 3),
                                    new_can_frame(0x1F0, set, 2), new_can_frame(0x1F0, set, 1),
                                    new_can_frame(0x100, zeros, 1)};
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i].timestamp_us = 1000 * (i + 1);
    const auto log = dir / "log.asc";
    ASSERT_TRUE(export_frames_to_file(log, frames).has_value());
    const std::string header = "Bus      ID         Signal                          Min        Max       Last\n" +
                               std::string(78, '-') + "\n";
    // Rows are ordered by bus and, within it, by signal name, not by position in the DBC. Bus 3
    // has no rows even though its frame carries a known message.
    const std::string expected = header +
        "1        0x1F0      AverageRadius                 0.000      6.300      6.300\n"
        "1        0x1F0      Enable                        0.000      1.000      1.000\n"
        "1        0x1F0      Temperature                 250.000    250.010    250.010\n"
        "2        0x1F0      AverageRadius                 6.300      6.300      6.300\n"
        "2        0x1F0      Enable                        1.000      1.000      1.000\n"
        "2        0x1F0      Temperature                 250.010    250.010    250.010\n";
    // An empty word stands for leaving the option out. The other two show that a filter is read as
    // hexadecimal with or without the 0x prefix.
    for (const char* filter : {"", "1F0", "0x1F0"}) {
        std::vector<std::string> args = {"stats", "-l", log.string(), "-d", dbc.string()};
        if (*filter) args.insert(args.end(), {"-i", filter});
        const auto run = run_narvo(args);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out, expected) << filter;
    }
    // Identifier 0x100 is present in the log but not in the DBC, so the filter is valid and simply
    // finds no signal.
    const auto none = run_narvo({"stats", "-l", log.string(), "-d", dbc.string(), "-i", "100"});
    EXPECT_EQ(none.out, "No matching signals found (Check ID or Bus number).\n");
    const auto no_dbc = run_narvo({"stats", "-l", log.string()});
    EXPECT_EQ(no_dbc.code, 1);
    EXPECT_TRUE(has(no_dbc.err, "Error: No DBC was given: signal statistics decode the log with a DBC (-d PATH)\n")) << no_dbc.err;
    EXPECT_FALSE(has(no_dbc.out + no_dbc.err, "No matching signals found")) << "no REPL hint and no empty result";
    EXPECT_FALSE(has(no_dbc.err, "Analyzing log frames")) << "the missing DBC is named before the log is read";
}

TEST_F(CliProgram, DbcListing) {
    const auto example = dir / "example.dbc";
    const auto multiplex = dir / "multiplex.dbc";
    std::ofstream(example) << test_support::kExampleMessageDbc;
    std::ofstream(multiplex) << kMultiplexDbc;
    const std::string header = "ID         Message                          Signals \n" + std::string(50, '-') + "\n";
    const auto run = run_narvo({"dbc", "-p", example.string()});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, header + "0x1F0 ExampleMessage                   3       \n");
    EXPECT_TRUE(has(run.err, "✔ Successfully parsed DBC: " + example.string()));
    // Extended identifiers print their 29 bits; the query ignores case.
    EXPECT_EQ(run_narvo({"dbc", "-p", multiplex.string(), "-q", "MESSAGE"}).out,
              header + "0x123456 Message1                         4       \n");
    // A query that matches nothing prints the header alone.
    EXPECT_EQ(run_narvo({"dbc", "-p", multiplex.string(), "-q", "Speed"}).out, header);
    const auto broken = dir / "broken.dbc";
    std::ofstream(broken) << "BO_ nonsense here\n";
    const auto failed = run_narvo({"dbc", "-p", broken.string()});
    EXPECT_EQ(failed.code, 1);
    EXPECT_TRUE(has(failed.err, "✘ Error: "));
}

// Rows by identifier as stored, so extended ones follow every standard one, twins in file order; the
// identifier shown with its 29 bits, at least three digits.
TEST(DbcListingRows, ComeByStoredIdentifierWithThreeDigitsAtLeast) {
    // The extended message is written first and the twins are separated by another message, so the
    // expected order cannot come from the file order alone. 2147483939 is 0x80000123: it is shown
    // as 0x123 but sorts by the stored value, after 0x200.
    const DbcDatabase dbc = test_support::database_from_text(R"(VERSION ""

BU_: ECU

BO_ 2147483939 Extended: 8 ECU
 SG_ A : 0|8@1+ (1,0) [0|0] "" Vector__XXX
BO_ 512 Later: 8 ECU
 SG_ B : 0|8@1+ (1,0) [0|0] "" Vector__XXX
 SG_ C : 8|8@1+ (1,0) [0|0] "" Vector__XXX
BO_ 5 Five: 1 ECU
BO_ 512 LaterTwin: 8 ECU
)");
    const std::string header = "ID         Message                          Signals \n" + std::string(50, '-') + "\n";
    // Without a query all messages are listed. Identifier 5 is padded to 0x005, and messages
    // without signals stay in the list with a count of 0.
    EXPECT_EQ(format_dbc_messages(dbc.dbc.messages, std::nullopt),
              header + "0x005 Five                             0       \n"
                       "0x200 Later                            2       \n"
                       "0x200 LaterTwin                        0       \n"
                       "0x123 Extended                         1       \n");
    // The query matches part of a name whatever its case, so it finds both twins and keeps them in
    // file order.
    EXPECT_EQ(format_dbc_messages(dbc.dbc.messages, "LATER"),
              header + "0x200 Later                            2       \n"
                       "0x200 LaterTwin                        0       \n");
}

// What a DBC holds that cannot be decoded as written reaches standard error,
// one line each, at most 20 with a count of the rest; the listing still runs.
TEST_F(CliProgram, DbcWarningsAreShownCappedAfterTheResultLine) {
    std::string text = "VERSION \"\"\nNS_ :\nBU_: A\nBO_ 256 Std: 8 A\nBO_ 2147483904 Ext: 8 A\n";
    // The signals are appended after Ext and so belong to it. With the 25 of length 0 and the
    // identifier used in both formats there are 26 warnings; 20 are shown and the last line counts
    // the other 6.
    for (int i = 0; i < 25; ++i) text += " SG_ Z" + std::to_string(i) + " : 0|0@1+ (1,0) [0|0] \"\" A\n";
    const auto path = dir / "warned.dbc";
    std::ofstream(path) << text;
    const auto run = run_narvo({"dbc", "-p", path.string()});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(has(run.out, "0x100 Ext")) << run.out;
    const std::size_t parsed = run.err.find("✔ Successfully parsed DBC: ");
    const std::size_t first = run.err.find("⚠ DBC holds identifier 0x100 both as a standard frame (Std) and as an "
                                           "extended frame (Ext); frames are decoded by their format\n");
    // Both positions must be found before they are compared: npos is the largest value, so a
    // missing warning would otherwise satisfy the order check.
    ASSERT_NE(parsed, std::string::npos) << run.err;
    ASSERT_NE(first, std::string::npos) << run.err;
    EXPECT_LT(parsed, first);
    std::size_t lines = 0;
    for (std::size_t at = run.err.find("⚠ "); at != std::string::npos; at = run.err.find("⚠ ", at + 1)) ++lines;
    // Twenty warnings and the closing count make 21 lines with the sign. The identifier warning
    // takes one of the twenty places, which leaves 19 for the signals, Z0 to Z18, so Z18 is the
    // last one named.
    EXPECT_EQ(lines, 21u) << run.err;
    EXPECT_TRUE(has(run.err, "⚠ Signal Ext.Z18 has length 0 and decodes to its offset\n")) << run.err;
    EXPECT_TRUE(has(run.err, "⚠ ... and 6 more DBC warnings\n")) << run.err;
}

}  // namespace
}  // namespace narvo
