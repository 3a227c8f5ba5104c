// Numbers as the real program reads them from its command line and from the
// REPL's lines: whole decimal numbers within each option's range; anything
// else is a usage error that names the option and changes nothing.

#include <gtest/gtest.h>

#include <fstream>

#include "logfile/export.hpp"
#include "support/log_test_support.hpp"
#include "support/program_run.hpp"

namespace narvo {
namespace {

using testing::run_narvo;

using testing::has;

// Each test starts the built narvo program through run_narvo and judges it from outside by its
// exit code, standard output and standard error. No parser is called directly, so a number is
// tested together with the option that carries it.
class CliNumbers : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so a build without the program
    // reports these tests as skipped instead of failing on each launch.
    void SetUp() override {
        if (!std::filesystem::exists(NARVO_EXECUTABLE)) GTEST_SKIP() << "the narvo program was not built";
    }
};

// The upper end is 2^64 - 1, the largest unsigned 64-bit value. The wording is matched exactly, so
// both tables below share this one copy.
constexpr const char* kU64Range = "use 0 to 18446744073709551615";

// Many rows sit one step outside a limit, such as 999 and 12000001 for the range 1000 to 12000000,
// so a bound that is off by one shows up here.
TEST_F(CliNumbers, OneShotNumbersOutOfRangeOrNotDecimalAreUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        // Held without its newline; the loop adds one, which makes the match cover the whole first
        // line while leaving later lines free.
        std::string error;  // the first line on standard error
    };
    // Two refusals are kept apart. A signed or oversized integer such as -1 or
    // 99999999999999999999 is "out of range", even when it fits no 64-bit type. Text of another
    // form, such as 1e3, 0x10, 2.5 or nothing, is "not a whole decimal number". The empty value
    // leaves two spaces after the colon because nothing is printed between them.
    const Case cases[] = {
        {{"app-start", "--duration-ms", "99999999999999999999"},
         fmt::format("--duration-ms: 99999999999999999999 is out of range: {}", kU64Range)},
        {{"app-start", "--duration-ms", "18446744073709551616"},
         fmt::format("--duration-ms: 18446744073709551616 is out of range: {}", kU64Range)},
        {{"app-start", "--duration-ms", "-1"}, fmt::format("--duration-ms: -1 is out of range: {}", kU64Range)},
        {{"app-start", "--duration-ms", "1e3"}, "--duration-ms: 1e3 is not a whole decimal number"},
        {{"app-start", "--duration-ms", "0x10"}, "--duration-ms: 0x10 is not a whole decimal number"},
        {{"app-start", "--duration-ms", ""}, "--duration-ms:  is not a whole decimal number"},
        {{"app-start", "--limit", "18446744073709551616"}, fmt::format("--limit: 18446744073709551616 is out of range: {}", kU64Range)},
        {{"app-start", "--limit", "2.5"}, "--limit: 2.5 is not a whole decimal number"},
        {{"app-start", "--bitrate", "0"}, "--bitrate: 0 is out of range: use 1000 to 1000000"},
        {{"app-start", "--bitrate", "1000001"}, "--bitrate: 1000001 is out of range: use 1000 to 1000000"},
        {{"app-start", "--data-bitrate", "999"}, "--data-bitrate: 999 is out of range: use 1000 to 12000000"},
        {{"app-start", "--data-bitrate", "12000001"}, "--data-bitrate: 12000001 is out of range: use 1000 to 12000000"},
        {{"app-start", "--timeout", "0"}, "--timeout: 0 is out of range: use 10 to 5000"},
        {{"app-start", "--timeout", "5001"}, "--timeout: 5001 is out of range: use 10 to 5000"},
        {{"app-start", "--channel", "4294967296"}, "--channel: 4294967296 is out of range: use 0 to 4294967295"},
        {{"app-start", "--serial-baudrate", "-9600"}, "--serial-baudrate: -9600 is out of range: use 0 to 4294967295"},
        {{"tx-send", "--bus", "0", "--id", "1", "--data", ""}, "--bus: 0 is out of range: use 1 to 2147483647"},
        {{"tx-send", "--bus", "-1", "--id", "1", "--data", ""}, "--bus: -1 is out of range: use 1 to 2147483647"},
        {{"tx-send", "--bus", "2147483648", "--id", "1", "--data", ""}, "--bus: 2147483648 is out of range: use 1 to 2147483647"},
        {{"tx-send", "--bitrate", "0", "--id", "1", "--data", "", "--dry-run"}, "--bitrate: 0 is out of range: use 1000 to 1000000"},
        {{"app-run", "-p", "a.nrvapp", "--duration-ms", "99999999999999999999"},
         fmt::format("--duration-ms: 99999999999999999999 is out of range: {}", kU64Range)},
        {{"app-run", "-p", "a.nrvapp", "--trigger-widget", "-1"}, fmt::format("--trigger-widget: -1 is out of range: {}", kU64Range)},
    };
    for (const Case& c : cases) {
        const auto run = run_narvo(c.args);
        // Exit code 2 marks a usage error; the refused stats filter further down ends with 1
        // instead.
        EXPECT_EQ(run.code, 2) << c.error;
        EXPECT_TRUE(run.err.starts_with(c.error + "\n")) << run.err;
        // Empty standard output shows that the command never got as far as its own report, such as
        // the "Captured" line of app-start.
        EXPECT_EQ(run.out, "") << c.error;
    }
}

TEST_F(CliNumbers, OneShotNumbersAtTheirLimitsAreTakenAsWritten) {
    // The longest duration is a duration like any other: the capture runs
    // until its frame limit.
    const auto longest = run_narvo({"app-start", "--duration-ms", "18446744073709551615", "--limit", "3", "--quiet"});
    // Only the limit of 3 frames can end this run in reasonable time, since the duration is 2^64 -
    // 1 milliseconds. A duration cut short on the way could end the capture before the third
    // frame.
    EXPECT_EQ(longest.code, 0) << longest.err;
    EXPECT_TRUE(has(longest.out, "Captured 3 frames in ")) << longest.out;
    // Leading zeros and a plus sign are decimal: 010 is ten, not eight.
    const auto padded = run_narvo({"app-start", "--duration-ms", "+010", "--limit", "0", "--bitrate", "1000",
                                   "--data-bitrate", "12000000", "--timeout", "010", "--quiet"});
    // The timeout proves the base: 010 read as decimal is 10, the lowest value allowed, while
    // octal would give 8, below the range 10 to 5000, and a usage error. The two bit rates stand
    // at the lower and upper ends of their ranges.
    EXPECT_EQ(padded.code, 0) << padded.err;
    // A limit of 0 means no frames at all, not an unlimited capture.
    EXPECT_TRUE(has(padded.out, "Captured 0 frames in ")) << padded.out;
    // 2147483647 is 2^31 - 1, the last bus number accepted; the table above refuses the next one.
    const auto bus = run_narvo({"tx-send", "--bus", "2147483647", "--id", "1", "--data", "01", "--dry-run"});
    EXPECT_EQ(bus.code, 0) << bus.err;
    // The whole output is compared, so a bus number that was narrowed or turned negative on its
    // way to the printed line would fail here.
    EXPECT_EQ(bus.out, "Dry run TX 0.000000s Ch 2147483647 TX 0x1 [01]\n");
}

// The stats filter is an identifier: a text that is none is refused, not
// read as identifier 0.
TEST_F(CliNumbers, StatsFilterThatIsNoIdentifierIsRefused) {
    testing::TempDir dir;
    const auto log = dir / "log.asc";
    // The only frame has identifier 0. If a refused filter fell back to 0, it would match this
    // frame and print statistics, which the empty output checks below would catch.
    ASSERT_TRUE(export_frames_to_file(log, std::vector<CanFrame>{new_can_frame(0x0, std::vector<std::uint8_t>{1}, 1)}));
    const auto dbc = dir / "zero.dbc";
    std::ofstream(dbc) << "VERSION \"\"\n\nBU_: ECU\n\nBO_ 0 Zero: 1 ECU\n SG_ Value : 0|8@1+ (1,0) [0|0] \"\" ECU\n";
    // This control run shows that filter 0 does find the signal, so the empty output of the
    // refused filters cannot come from unusable files.
    const auto found = run_narvo({"stats", "-l", log.string(), "-d", dbc.string(), "-i", "0"});
    EXPECT_EQ(found.code, 0) << found.err;
    EXPECT_TRUE(has(found.out, "Value")) << found.out;
    // The filter is read as hexadecimal, so 20000000 means 0x20000000, one above 0x1FFFFFFF, the
    // largest 29-bit identifier.
    for (const auto& [filter, error] : {std::pair{"xyz", "Invalid CAN ID: xyz"}, {"20000000", "CAN ID out of range: 20000000"}}) {
        const auto run = run_narvo({"stats", "-l", log.string(), "-d", dbc.string(), "-i", filter});
        EXPECT_EQ(run.code, 1) << filter;
        EXPECT_TRUE(has(run.err, std::string("Error: ") + error + "\n")) << run.err;
        EXPECT_EQ(run.out, "") << filter;
    }
    // Inside the REPL the same message arrives on standard output, among the answers to the other
    // lines, and not on standard error.
    const auto repl = run_narvo({"cli", "-l", log.string(), "-d", dbc.string()}, "stats -i xyz\nexit\n");
    EXPECT_TRUE(has(repl.out, "Error: Invalid CAN ID: xyz\n")) << repl.out;
}

TEST_F(CliNumbers, ReplNumbersOutOfRangeAreRefusedAndChangeNothing) {
    struct Case {
        std::string line;
        std::string error;
    };
    // The same option name can have different ranges: frames takes the full signed 32-bit range
    // for --bus, while send starts at 1. The bus of dbc-load is positional, so its error names BUS
    // without dashes.
    const Case cases[] = {
        {"start --duration-ms 99999999999999999999", fmt::format("--duration-ms: 99999999999999999999 is out of range: {}", kU64Range)},
        {"start --limit -3", fmt::format("--limit: -3 is out of range: {}", kU64Range)},
        {"watch --duration-ms 1.5", "--duration-ms: 1.5 is not a whole decimal number"},
        {"watch --limit 18446744073709551616", fmt::format("--limit: 18446744073709551616 is out of range: {}", kU64Range)},
        {"frames --limit 0x14", "--limit: 0x14 is not a whole decimal number"},
        {"frames --bus 2147483648", "--bus: 2147483648 is out of range: use -2147483648 to 2147483647"},
        {"dbc-load a.dbc 99999999999", "BUS: 99999999999 is out of range: use -2147483648 to 2147483647"},
        {"hw-set --bitrate 0", "--bitrate: 0 is out of range: use 1000 to 1000000"},
        {"hw-set --data-bitrate 20000000", "--data-bitrate: 20000000 is out of range: use 1000 to 12000000"},
        {"hw-set --timeout 1", "--timeout: 1 is out of range: use 10 to 5000"},
        {"hw-set --channel 1e2", "--channel: 1e2 is not a whole decimal number"},
        {"send --bus 0 --id 1 --data 01 --dry-run", "--bus: 0 is out of range: use 1 to 2147483647"},
    };
    std::string script;
    // All refused lines go through one session, so a setting changed by one of them would still be
    // there when hw-status runs.
    for (const Case& c : cases) script += c.line + "\n";
    // These lines must follow the refused ones to see what they left behind. The nine data bytes
    // of the send line fit CAN FD but not classic CAN, so its refusal also shows that the protocol
    // is still can20.
    script += "hw-status\nsend --id 1 --data 010203040506070809 --dry-run\nexit\n";
    const auto run = run_narvo({"cli"}, script);
    // A refused line does not end the session or spoil its exit code; the script runs on to exit.
    EXPECT_EQ(run.code, 0) << run.err;
    // The leading "> " is the end of the prompt, so the error must be the first thing printed in
    // answer to a line.
    for (const Case& c : cases) EXPECT_TRUE(has(run.out, "> " + c.error + "\n")) << c.line << "\n" << run.out;
    // No refused line changed a setting, started a measurement or loaded a file.
    EXPECT_TRUE(has(run.out, "Hardware: Simulator protocol=Can20 channel=1 bitrate=500000 data_bitrate=2000000 active=false "
                             "elapsed=-\nUSB-COM: port=- serial_baudrate=921600 timeout_ms=100\n"))
        << run.out;
    // The start, watch and dbc-load rows would leave these traces if a bad number were noticed
    // only after the command had begun.
    EXPECT_FALSE(has(run.out, "Measurement started")) << run.out;
    EXPECT_FALSE(has(run.err, "Parsing DBC")) << run.err;
    EXPECT_TRUE(has(run.out, "Error transmitting frame: A classic CAN frame carries 0 to 8 data bytes, not 9; set the "
                             "protocol to canfd for longer payloads.\n"))
        << run.out;
}

}  // namespace
}  // namespace narvo
